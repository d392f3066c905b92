/**
 * How fast a large subscription is read: a generated calendar of about N MiB
 * (single events plus one series in twenty, with exceptions and moved
 * occurrences) parsed with `parseIcsEvents` and expanded with `expandIcs`
 * over a month and over a year, with the heap after each step; then
 * `expandRrule` for a daily rule from 2015 into a 2025 window and for a
 * weekly rule over thirty years. Prints figures; asserts nothing.
 *
 * Run: bench/run.sh ics [N]   (default N = 5)
 */
import { parseIcsEvents } from '../web/src/calendar/model/icsCodec.ts';
import { expandIcs } from '../web/src/calendar/model/icsExpand.ts';
import { expandRrule, parseRrule } from '../web/src/calendar/model/rrule.ts';

const DAY = 86_400_000;
const stamp = (ms: number) => new Date(ms).toISOString().replace(/\.\d{3}/, '').replace(/[-:]/g, '');

function calendar(mebibytes: number): { text: string; events: number; series: number } {
  const lines = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//bench//DE', 'X-WR-TIMEZONE:Europe/Berlin'];
  const target = mebibytes * 1024 * 1024;
  let size = 0;
  let events = 0;
  let series = 0;
  const base = Date.UTC(2024, 0, 1, 8);
  while (size < target) {
    const start = base + (events % 700) * DAY + (events % 9) * 3_600_000;
    const block = ['BEGIN:VEVENT', `UID:bench-${events}@example.org`, `DTSTAMP:${stamp(base)}`];
    if (events % 20 === 0) {
      series += 1;
      block.push(
        `DTSTART;TZID=Europe/Berlin:${stamp(start).slice(0, 15)}`,
        `DTEND;TZID=Europe/Berlin:${stamp(start + 3_600_000).slice(0, 15)}`,
        `RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR;INTERVAL=${1 + (events % 3)}`,
        `EXDATE;TZID=Europe/Berlin:${stamp(start + 14 * DAY).slice(0, 15)}`,
      );
    } else {
      block.push(`DTSTART:${stamp(start)}`, `DTEND:${stamp(start + 5_400_000)}`);
    }
    block.push(
      `SUMMARY:Termin ${events} – Abstimmung\\, Planung und Nachbereitung`,
      `LOCATION:Raum ${events % 40}\\, Gebäude ${events % 7}`,
      'DESCRIPTION:' + 'Tagesordnung und Unterlagen folgen. '.repeat(8),
      'END:VEVENT',
    );
    const text = block.join('\r\n') + '\r\n';
    lines.push(text.slice(0, -2));
    size += text.length;
    events += 1;
  }
  lines.push('END:VCALENDAR');
  return { text: lines.join('\r\n'), events, series };
}

/** Times a step; the heap is read after it while its result is still held (the work is synchronous, so no sampling can run during it). */
function measured<T>(label: string, run: () => T): T {
  (globalThis as { gc?: () => void }).gc?.();
  const before = process.memoryUsage().heapUsed;
  const started = performance.now();
  const result = run();
  const ms = performance.now() - started;
  const after = process.memoryUsage().heapUsed;
  console.log(`${label}: ${ms.toFixed(0)} ms, heap ${(after / 1048576).toFixed(0)} MiB (${((after - before) / 1048576).toFixed(0)} MiB held by the result)`);
  return result;
}

export async function main(): Promise<void> {
  const mebibytes = Number(process.argv[2] ?? '') || 5;
  const { text, events, series } = calendar(mebibytes);
  console.log(`calendar: ${(text.length / 1048576).toFixed(1)} MiB, ${events} events, ${series} series`);
  const parsed = measured('parseIcsEvents', () => parseIcsEvents(text));
  console.log(`  ${parsed.length} events read`);
  const month = measured('expandIcs, one month', () => expandIcs(text, '2024-06-01T00:00:00Z', '2024-07-01T00:00:00Z', { calendarId: 'bench' }));
  console.log(`  ${month.length} occurrences`);
  const year = measured('expandIcs, one year', () => expandIcs(text, '2024-01-01T00:00:00Z', '2025-01-01T00:00:00Z', { calendarId: 'bench' }));
  console.log(`  ${year.length} occurrences (at most 5000)`);

  const daily = parseRrule('FREQ=DAILY')!;
  const found = measured('expandRrule, daily from 2015 into a week of 2025', () =>
    expandRrule(daily, {
      startWall: Date.UTC(2015, 0, 1, 9),
      toUtc: (wall) => wall,
      durationMs: 3_600_000,
      fromMs: Date.UTC(2025, 2, 3),
      toMs: Date.UTC(2025, 2, 10),
    }),
  );
  console.log(`  ${found.length} occurrences`);
  const weekly = parseRrule('FREQ=WEEKLY;BYDAY=TU,TH')!;
  const thirty = measured('expandRrule, weekly over thirty years', () =>
    expandRrule(weekly, {
      startWall: Date.UTC(2000, 0, 4, 9),
      toUtc: (wall) => wall,
      durationMs: 3_600_000,
      fromMs: Date.UTC(2000, 0, 1),
      toMs: Date.UTC(2030, 0, 1),
      maxResults: 5000,
    }),
  );
  console.log(`  ${thirty.length} occurrences`);
  await Promise.resolve();
}

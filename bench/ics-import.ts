/**
 * How long the calendar step of the move-over wizard takes for a large ICS
 * export: a generated calendar of N events (default 10,000, of them 300
 * series, a few cancelled, a few moved occurrences) is planned with
 * `icsToNewEvents` through the step's preview and then written event by
 * event into a local calendar on an in-memory IndexedDB, as the step does.
 * Prints the time of both phases and the peak JS heap; asserts nothing.
 *
 * Run: bench/run.sh ics-import [N]   (default N = 10000)
 */
import { createRequire } from 'node:module';
import { LocalCalendar } from '../web/src/calendar/model/localCalendar.ts';
import { indexedDbEventStore } from '../web/src/calendar/model/localStore.ts';
import { calendarPreview, createPlannedEvents } from '../web/src/import/migration/actions.ts';
import { watchHeap } from './heap.ts';

// The in-memory IndexedDB comes from the web package's own dependencies.
const memoryDb = createRequire(new URL('../web/package.json', import.meta.url))('fake-indexeddb') as { indexedDB: IDBFactory; IDBKeyRange: typeof IDBKeyRange };
const DAY = 86_400_000;
const SERIES = 300;
const stamp = (ms: number) => new Date(ms).toISOString().replace(/\.\d{3}/, '').replace(/[-:]/g, '');

function calendar(count: number, now: number): string {
  const lines = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//bench//DE'];
  const every = Math.max(1, Math.floor(count / SERIES));
  const base = now + DAY;
  for (let i = 0; i < count; i++) {
    const start = base + (i % 900) * DAY + (i % 9) * 3_600_000;
    lines.push('BEGIN:VEVENT', `UID:bench-${i}@example.org`, `DTSTAMP:${stamp(now)}`, `DTSTART:${stamp(start)}`, `DTEND:${stamp(start + 3_600_000)}`);
    lines.push(`SUMMARY:Termin ${i} – Abstimmung\\, Planung`, 'LOCATION:Raum 2', 'DESCRIPTION:Tagesordnung folgt.', `ATTENDEE;CN=Gast ${i}:mailto:gast${i}@example.org`);
    if (i % every === 0 && i / every < SERIES) lines.push(i % (every * 5) === 0 ? 'RRULE:FREQ=WEEKLY;BYDAY=MO,WE' : 'RRULE:FREQ=WEEKLY;INTERVAL=2');
    if (i % 997 === 1) lines.push('STATUS:CANCELLED');
    lines.push('END:VEVENT');
    if (i % 1999 === 2) lines.push('BEGIN:VEVENT', `UID:bench-${i - 2}@example.org`, `RECURRENCE-ID:${stamp(start)}`, `DTSTART:${stamp(start + 7_200_000)}`, `DTEND:${stamp(start + 10_800_000)}`, 'END:VEVENT');
  }
  lines.push('END:VCALENDAR', '');
  return lines.join('\r\n');
}

export async function main(): Promise<void> {
  const count = Number(process.argv.slice(2).find((arg) => /^\d+$/.test(arg)) ?? 10_000);
  const now = new Date();
  const text = calendar(count, now.getTime());
  const target = new LocalCalendar('ics-bench', undefined, indexedDbEventStore('ics-bench', memoryDb));

  const heap = watchHeap();
  const planStart = performance.now();
  const preview = calendarPreview('bench.ics', text, false, now);
  const planMs = performance.now() - planStart;
  heap.sample();
  const writeStart = performance.now();
  const logged = await createPlannedEvents({ calendar: target }, preview, (i) => {
    if (i % 100 === 0) heap.sample();
  });
  const writeMs = performance.now() - writeStart;
  const heapLine = heap.stop();

  const mb = (bytes: number) => `${(bytes / 1024 / 1024).toFixed(1)} MB`;
  const { plan } = preview;
  console.log(`ics-import: ${count} events in the file (${SERIES} series), ${mb(text.length)}`);
  console.log(`  plan: ${plan.events.length} to create, ${plan.simplified} series simplified, ${plan.exceptions} moved occurrences, ${plan.cancelled} cancelled – ${planMs.toFixed(0)} ms`);
  console.log(`  write: ${logged.text} – ${(writeMs / 1000).toFixed(1)} s (${((plan.events.length / writeMs) * 1000).toFixed(0)} events/s)`);
  console.log(`  total ${((planMs + writeMs) / 1000).toFixed(1)} s, ${heapLine}`);
}

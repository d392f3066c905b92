/**
 * Thunderbird's local calendar database (calendar-data/local.sqlite) as one
 * iCalendar text per calendar: the events with their properties, recurrence
 * lines and alarms. Times are stored in microseconds; a "floating" zone is a
 * wall-clock time and is written without "Z", every other zone as UTC, which
 * is what the stored number means. Occurrence overrides (rows with a
 * recurrence_id) are left out.
 */
import type { SqliteReader, SqliteValue } from '../readers/sqlite.ts';

export const PRODID = '-//Quorvel.app//Thunderbird-Uebernahme//DE';

type Row = Record<string, SqliteValue>;

const text = (v: SqliteValue | undefined): string => (v === null || v === undefined || v instanceof Uint8Array ? '' : String(v));
const num = (v: SqliteValue | undefined): number | undefined => {
  if (typeof v === 'number') return v;
  if (typeof v === 'bigint') return Number(v);
  if (typeof v === 'string' && /^-?\d+$/.test(v.trim())) return Number(v);
  return undefined;
};
const hasRecurrenceId = (row: Row) => row.recurrence_id !== null && row.recurrence_id !== undefined && text(row.recurrence_id) !== '';

const escape = (value: string) => value.replace(/\\/g, '\\\\').replace(/;/g, '\\;').replace(/,/g, '\\,').replace(/\r\n|\r|\n/g, '\\n');
const flat = (value: string) => value.replace(/\r\n|\r|\n/g, ' ');
const pad = (n: number, w = 2) => String(n).padStart(w, '0');

function stamp(micro: number, allDay: boolean, floating: boolean): string {
  const d = new Date(Math.floor(micro / 1000));
  const date = `${pad(d.getUTCFullYear(), 4)}${pad(d.getUTCMonth() + 1)}${pad(d.getUTCDate())}`;
  if (allDay) return `;VALUE=DATE:${date}`;
  return `:${date}T${pad(d.getUTCHours())}${pad(d.getUTCMinutes())}${pad(d.getUTCSeconds())}${floating ? '' : 'Z'}`;
}

const rowsOf = (reader: SqliteReader, table: string): Row[] => reader.objects(table);

function group(rows: Row[], itemKey: string): Map<string, Row[]> {
  const out = new Map<string, Row[]>();
  for (const row of rows) {
    if (hasRecurrenceId(row)) continue;
    const key = `${text(row.cal_id)}\u0000${text(row[itemKey])}`;
    const list = out.get(key);
    if (list) list.push(row);
    else out.set(key, [row]);
  }
  return out;
}

/** The calendars of the database by calendar id: the iCalendar text and the number of events. */
export function localCalendarIcs(reader: SqliteReader): Map<string, { ics: string; events: number }> {
  const props = group(rowsOf(reader, 'cal_properties'), 'item_id');
  const recur = group(rowsOf(reader, 'cal_recurrence'), 'item_id');
  const alarms = group(rowsOf(reader, 'cal_alarms'), 'item_id');
  const byCalendar = new Map<string, string[][]>();
  for (const row of rowsOf(reader, 'cal_events')) {
    const cal = text(row.cal_id);
    const id = text(row.id);
    const start = num(row.event_start);
    if (!cal || !id || start === undefined || hasRecurrenceId(row)) continue;
    const key = `${cal}\u0000${id}`;
    const allDay = ((num(row.flags) ?? 0) & 8) !== 0;
    const startZone = text(row.event_start_tz);
    const endZone = text(row.event_end_tz) || startZone;
    const lines = ['BEGIN:VEVENT', `UID:${id}`];
    const title = text(row.title);
    if (title) lines.push(`SUMMARY:${escape(title)}`);
    lines.push('DTSTART' + stamp(start, allDay, startZone === 'floating'));
    lines.push('DTEND' + stamp(num(row.event_end) ?? start, allDay, endZone === 'floating'));
    const status = text(row.ical_status);
    if (status) lines.push(`STATUS:${status}`);
    for (const p of props.get(key) ?? []) {
      const name = text(p.key).toUpperCase();
      const value = text(p.value);
      if (name === 'DESCRIPTION' || name === 'LOCATION') lines.push(`${name}:${escape(value)}`);
      else if (['CATEGORIES', 'URL', 'TRANSP', 'CLASS'].includes(name)) lines.push(`${name}:${flat(value)}`);
    }
    for (const r of recur.get(key) ?? [])
      for (const line of text(r.icalString).split(/\r\n|\r|\n/))
        if (/^(RRULE|EXDATE|RDATE)[:;]/i.test(line)) lines.push(line);
    for (const a of alarms.get(key) ?? []) {
      const alarm = text(a.icalString).trim();
      if (alarm.startsWith('BEGIN:VALARM')) lines.push(...alarm.split(/\r\n|\r|\n/).filter((l) => l !== ''));
    }
    lines.push('END:VEVENT');
    const list = byCalendar.get(cal);
    if (list) list.push(lines);
    else byCalendar.set(cal, [lines]);
  }
  const out = new Map<string, { ics: string; events: number }>();
  for (const [cal, events] of byCalendar) {
    const lines = ['BEGIN:VCALENDAR', 'VERSION:2.0', `PRODID:${PRODID}`, ...events.flat(), 'END:VCALENDAR'];
    out.set(cal, { ics: lines.join('\r\n') + '\r\n', events: events.length });
  }
  return out;
}

/**
 * Day, range and grid arithmetic of the calendar views. Days are local
 * midnights of the page's own time zone and are always built from year,
 * month and day (never by adding 24 hours), so that days of 23 and 25 hours
 * at the daylight-saving changes come out right. The time grid places
 * timed events by wall-clock time: an appointment at 10:00 sits in the
 * 10:00 row on every day. All-day events carry UTC midnights and are
 * compared by their UTC dates.
 */
import type { CalendarEvent } from './types.ts';

export type CalendarViewKind = 'day' | 'workweek' | 'week' | 'month' | 'agenda';
export const VIEW_KINDS: readonly CalendarViewKind[] = ['day', 'workweek', 'week', 'month', 'agenda'];

export const MINUTES_PER_DAY = 24 * 60;
export const AGENDA_DAYS = 30;

export function startOfDay(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate());
}

export function addDays(date: Date, days: number): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days);
}

/** The Monday of the week that holds `date` (weeks start on Monday). */
export function mondayOf(date: Date): Date {
  return addDays(date, -((date.getDay() + 6) % 7));
}

function pad(value: number): string {
  return String(value).padStart(2, '0');
}

/** The local date as YYYY-MM-DD. */
export function dayKey(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** The UTC date of an instant as YYYY-MM-DD ("" for an unreadable one). */
export function utcDayKey(iso: string): string {
  const ms = Date.parse(iso);
  return Number.isNaN(ms) ? '' : new Date(ms).toISOString().slice(0, 10);
}

/** The days a view shows for an anchor date. */
export function visibleDays(view: CalendarViewKind, anchor: Date): Date[] {
  const day = startOfDay(anchor);
  const run = (first: Date, count: number) => Array.from({ length: count }, (_, index) => addDays(first, index));
  switch (view) {
    case 'day':
      return [day];
    case 'agenda':
      return run(day, AGENDA_DAYS);
    case 'month':
      return run(mondayOf(new Date(day.getFullYear(), day.getMonth(), 1)), 42);
    case 'week':
      return run(mondayOf(day), 7);
    case 'workweek': {
      const weekend = day.getDay() === 0 || day.getDay() === 6;
      return run(weekend ? addDays(mondayOf(day), 7) : mondayOf(day), 5);
    }
  }
}

/** The anchor one page forward (+1) or back (−1). */
export function pageAnchor(view: CalendarViewKind, anchor: Date, direction: 1 | -1): Date {
  switch (view) {
    case 'day':
      return addDays(anchor, direction);
    case 'agenda':
      return addDays(anchor, AGENDA_DAYS * direction);
    case 'month':
      return new Date(anchor.getFullYear(), anchor.getMonth() + direction, 1);
    case 'week':
    case 'workweek':
      return addDays(anchor, 7 * direction);
  }
}

/** The ISO 8601 week number of a date. */
export function isoWeek(date: Date): number {
  const utc = new Date(Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()));
  const weekday = utc.getUTCDay() || 7;
  utc.setUTCDate(utc.getUTCDate() + 4 - weekday);
  const yearStart = Date.UTC(utc.getUTCFullYear(), 0, 1);
  return Math.ceil(((utc.getTime() - yearStart) / 86_400_000 + 1) / 7);
}

/** The instants to load for visible days: the first day's midnight to the midnight after the last. */
export function loadRange(days: readonly Date[]): { from: string; to: string } {
  const first = days[0] ?? startOfDay(new Date());
  const last = days[days.length - 1] ?? first;
  return { from: first.toISOString(), to: addDays(last, 1).toISOString() };
}

/** Whether an event belongs to a local day. */
export function eventOnDay(event: Pick<CalendarEvent, 'start' | 'end' | 'isAllDay'>, day: Date): boolean {
  if (event.isAllDay) {
    const key = dayKey(day);
    const first = utcDayKey(event.start);
    const end = utcDayKey(event.end);
    if (first === end) return key === first;
    return first <= key && key < end;
  }
  const dayStart = startOfDay(day).getTime();
  const dayEnd = addDays(day, 1).getTime();
  const start = Date.parse(event.start);
  const end = Date.parse(event.end);
  if (end <= start) return start >= dayStart && start < dayEnd;
  return start < dayEnd && end > dayStart;
}

/** Events of a day for the month cell and the agenda: all-day first, then by start. */
export function eventsOfDay<E extends Pick<CalendarEvent, 'start' | 'end' | 'isAllDay'>>(events: readonly E[], day: Date): E[] {
  return events
    .filter((event) => eventOnDay(event, day))
    .sort((a, b) => Number(!!b.isAllDay) - Number(!!a.isAllDay) || Date.parse(a.start) - Date.parse(b.start));
}

/** Minutes since local midnight by the clock on the wall. */
export function wallMinutes(date: Date): number {
  return date.getHours() * 60 + date.getMinutes();
}

export interface PlacedEvent<E> {
  event: E;
  /** Minutes from midnight of the day. */
  top: number;
  bottom: number;
  column: number;
  columns: number;
  /** How many columns the event covers, from its own to the right. */
  span: number;
}

const MIN_HEIGHT = 30;

/** Lays the timed events of one day out in columns (clusters of transitively overlapping events). */
export function layoutDay<E extends Pick<CalendarEvent, 'start' | 'end'>>(events: readonly E[], day: Date): PlacedEvent<E>[] {
  const dayStart = startOfDay(day).getTime();
  const nextDay = addDays(day, 1).getTime();
  const boxes = events.map((event) => {
    const start = Date.parse(event.start);
    const end = Date.parse(event.end);
    const top = start <= dayStart ? 0 : wallMinutes(new Date(start));
    let bottom = end >= nextDay ? MINUTES_PER_DAY : wallMinutes(new Date(end));
    bottom = Math.min(MINUTES_PER_DAY, Math.max(bottom, top + MIN_HEIGHT));
    return { event, top, bottom, column: 0, columns: 1, span: 1 };
  });
  boxes.sort((a, b) => a.top - b.top || b.bottom - b.top - (a.bottom - a.top));
  const overlaps = (a: { top: number; bottom: number }, b: { top: number; bottom: number }) =>
    a.top < b.bottom && b.top < a.bottom;

  let cluster: typeof boxes = [];
  let clusterEnd = -1;
  const finish = () => {
    const columns = Math.max(0, ...cluster.map((box) => box.column)) + 1;
    for (const box of cluster) {
      box.columns = columns;
      let span = 1;
      while (
        box.column + span < columns &&
        !cluster.some((other) => other !== box && other.column === box.column + span && overlaps(box, other))
      ) {
        span += 1;
      }
      box.span = span;
    }
    cluster = [];
  };
  for (const box of boxes) {
    if (cluster.length > 0 && box.top >= clusterEnd) finish();
    let column = 0;
    while (cluster.some((other) => other.column === column && overlaps(box, other))) column += 1;
    box.column = column;
    cluster.push(box);
    clusterEnd = Math.max(clusterEnd, box.bottom);
  }
  if (cluster.length > 0) finish();
  return boxes;
}

/** The instant at a wall-clock minute of a local day. */
export function atMinute(day: Date, minute: number): Date {
  return new Date(day.getFullYear(), day.getMonth(), day.getDate(), 0, minute);
}

export const DRAG_STEP = 15;

export function snap(minutes: number, step = DRAG_STEP): number {
  return Math.round(minutes / step) * step;
}

/**
 * Where a dragged event lands: its start at `startMinute` of `day` (snapped
 * to 15 minutes), its duration kept as elapsed time, and the whole event
 * within the day: it starts at 00:00 at the earliest and ends by midnight.
 */
export function movedTimes(day: Date, startMinute: number, durationMinutes: number): { start: Date; end: Date } {
  const dayStart = startOfDay(day).getTime();
  const dayEnd = addDays(day, 1).getTime();
  const duration = durationMinutes * 60_000;
  let start = atMinute(day, Math.min(MINUTES_PER_DAY, Math.max(0, snap(startMinute)))).getTime();
  if (start + duration > dayEnd) start = dayEnd - duration;
  if (start < dayStart) start = dayStart;
  return { start: new Date(start), end: new Date(start + duration) };
}

/** The new end of an event whose bottom handle was dragged: at least 15 minutes, at most midnight. */
export function resizedEnd(day: Date, startMinute: number, endMinute: number): Date {
  const minute = Math.min(MINUTES_PER_DAY, Math.max(startMinute + DRAG_STEP, snap(endMinute)));
  return minute >= MINUTES_PER_DAY ? addDays(day, 1) : atMinute(day, minute);
}

/** Whether an event can be dragged in the time grid: timed, and starting and ending on the same local day. */
export function draggableInGrid(event: Pick<CalendarEvent, 'start' | 'end' | 'isAllDay'>): boolean {
  if (event.isAllDay) return false;
  const start = new Date(event.start);
  const end = new Date(event.end);
  if (Number.isNaN(start.getTime()) || Number.isNaN(end.getTime()) || end < start) return false;
  return dayKey(start) === dayKey(end) || end.getTime() === addDays(start, 1).getTime();
}

/**
 * An event moved by whole days (month view): all-day events by calendar
 * date, timed events keep their local wall-clock times.
 */
export function shiftedByDays(event: Pick<CalendarEvent, 'start' | 'end' | 'isAllDay'>, days: number): { start: string; end: string } {
  const start = new Date(event.start);
  const end = new Date(event.end);
  if (event.isAllDay) {
    const utc = (date: Date) =>
      new Date(Date.UTC(date.getUTCFullYear(), date.getUTCMonth(), date.getUTCDate() + days, date.getUTCHours(), date.getUTCMinutes())).toISOString();
    return { start: utc(start), end: utc(end) };
  }
  const local = (date: Date) =>
    new Date(date.getFullYear(), date.getMonth(), date.getDate() + days, date.getHours(), date.getMinutes(), date.getSeconds()).toISOString();
  return { start: local(start), end: local(end) };
}

/** Whole local days from `from` to `to` (both taken at their midnights). */
export function daysBetween(from: Date, to: Date): number {
  const a = Date.UTC(from.getFullYear(), from.getMonth(), from.getDate());
  const b = Date.UTC(to.getFullYear(), to.getMonth(), to.getDate());
  return Math.round((b - a) / 86_400_000);
}

/**
 * The paging direction of a horizontal swipe: +1 (forward) for leftwards,
 * −1 for rightwards, 0 when the gesture is too short, too slow (over 800 ms)
 * or not horizontal enough (less than 1.5 times the vertical distance).
 */
export function swipeDirection(dx: number, dy: number, ms: number, minDistance = 60): -1 | 0 | 1 {
  if (Math.abs(dx) < minDistance || Math.abs(dx) < 1.5 * Math.abs(dy) || ms > 800) return 0;
  return dx < 0 ? 1 : -1;
}

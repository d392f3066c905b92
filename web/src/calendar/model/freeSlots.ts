/**
 * Free time ranges on the next workdays, from a list of events: the short
 * list the composer's availability text and the booking slots are made of.
 * Days and working hours are the page's local time; all-day events carry
 * UTC dates and block the local day of the same date. At most 30 calendar
 * days are looked at.
 */
import type { CalendarEvent } from './types.ts';

export interface FreeSlot {
  start: Date;
  end: Date;
}

export interface FreeSlotOptions {
  from: Date;
  workdays?: number;
  durationMinutes?: number;
  workStartHour?: number;
  workEndHour?: number;
  maxPerDay?: number;
  maxSlots?: number;
  leadMinutes?: number;
  /** Dates (YYYY-MM-DD) that are no workdays. */
  holidays?: ReadonlySet<string>;
}

const DAY = 86_400_000;
const HALF_HOUR = 30 * 60_000;

/** Up to the next :00 or :30 (unchanged when already on one). */
function roundUp(ms: number): number {
  return Math.ceil(ms / HALF_HOUR) * HALF_HOUR;
}

function localKey(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** The UTC dates an all-day event covers: its start date and every date up to its end. */
function blockedDates(event: CalendarEvent, into: Set<string>): void {
  const start = Date.parse(event.start.slice(0, 10) + 'T00:00:00Z');
  const end = Date.parse(event.end.slice(0, 10) + 'T00:00:00Z');
  if (Number.isNaN(start)) return;
  into.add(event.start.slice(0, 10));
  for (let day = start + DAY; !Number.isNaN(end) && day < end && day - start < 366 * DAY; day += DAY) {
    into.add(new Date(day).toISOString().slice(0, 10));
  }
}

export function suggestFreeSlots(events: readonly CalendarEvent[], options: FreeSlotOptions): FreeSlot[] {
  const {
    from,
    workdays = 5,
    durationMinutes = 30,
    workStartHour = 9,
    workEndHour = 17,
    maxPerDay = 2,
    maxSlots = 6,
    leadMinutes = 120,
    holidays,
  } = options;
  const need = durationMinutes * 60_000;
  const lead = new Date(from.getTime() + leadMinutes * 60_000);
  lead.setSeconds(0, 0);
  const earliest = roundUp(lead.getTime());

  const blocked = new Set<string>();
  const busy: [number, number][] = [];
  for (const event of events) {
    if (event.showAs === 'free') continue;
    if (event.isAllDay) {
      if (event.showAs === 'oof' || event.showAs === 'busy') blockedDates(event, blocked);
      continue;
    }
    const start = Date.parse(event.start);
    const end = Date.parse(event.end);
    if (!Number.isNaN(start) && !Number.isNaN(end)) busy.push([start, end]);
  }
  busy.sort((a, b) => a[0] - b[0]);

  const slots: FreeSlot[] = [];
  let taken = 0;
  for (let offset = 0; offset < 30 && taken < workdays && slots.length < maxSlots; offset++) {
    const day = new Date(from.getFullYear(), from.getMonth(), from.getDate() + offset);
    if (day.getDay() === 0 || day.getDay() === 6) continue;
    const key = localKey(day);
    if (holidays?.has(key)) continue;
    taken += 1;
    if (blocked.has(key)) continue;
    const windowStart = new Date(day.getFullYear(), day.getMonth(), day.getDate(), workStartHour).getTime();
    const windowEnd = new Date(day.getFullYear(), day.getMonth(), day.getDate(), workEndHour).getTime();
    let cursor = Math.max(windowStart, earliest);
    let today = 0;
    const add = (start: number, end: number) => {
      slots.push({ start: new Date(start), end: new Date(end) });
      today += 1;
    };
    for (const [start, end] of busy) {
      if (today >= maxPerDay || slots.length >= maxSlots) break;
      if (end <= cursor) continue;
      if (start >= windowEnd) break;
      const gapEnd = Math.min(start, windowEnd);
      if (gapEnd - cursor >= need) add(cursor, gapEnd);
      cursor = Math.max(cursor, roundUp(end));
    }
    if (today < maxPerDay && slots.length < maxSlots && windowEnd - cursor >= need) add(cursor, windowEnd);
  }
  return slots;
}

/**
 * The computations behind planning a meeting: the default start of a new
 * event (the next sensible free time in the working day), the working-hours
 * window of a person on a day in that person's own zone, and the search for
 * common free times over everybody's free/busy. Pure functions of their
 * inputs (the clock and the device's zone are the only outside facts), so
 * the scheduling assistant, the event editor and the tests share them.
 */
import type { ScheduleInfo, WorkingHours } from './types.ts';
import { windowsZone } from './icsZones.ts';

const MINUTE = 60_000;
const DAY = 86_400_000;
const WORK_DAYS = [1, 2, 3, 4, 5];


/** The IANA zone of a free/busy zone name; undefined for none or an unknown one. */
export function scheduleZone(name: string | undefined): string | undefined {
  if (!name) return undefined;
  if (name.includes('/') || name === 'UTC') return name;
  return windowsZone(name);
}

function wallParts(at: number, zone: string): number[] {
  const parts = new Intl.DateTimeFormat('en-US', { timeZone: zone, hourCycle: 'h23', year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric' }).formatToParts(new Date(at));
  const get = (type: string) => Number(parts.find((p) => p.type === type)?.value ?? 0);
  return [get('year'), get('month'), get('day'), get('hour'), get('minute')];
}

/** The instant of a wall-clock time in a zone (the device's zone without one). */
function wallInstant(year: number, month: number, day: number, hour: number, minute: number, zone?: string): number {
  if (!zone) return new Date(year, month - 1, day, hour, minute).getTime();
  const wanted = Date.UTC(year, month - 1, day, hour, minute);
  let at = wanted;
  for (let i = 0; i < 2; i += 1) {
    const [y, mo, d, h, mi] = wallParts(at, zone) as [number, number, number, number, number];
    at += wanted - Date.UTC(y, mo - 1, d, h, mi);
  }
  return at;
}

const localDay = (date: Date) => new Date(date.getFullYear(), date.getMonth(), date.getDate());
const addDays = (date: Date, n: number) => new Date(date.getFullYear(), date.getMonth(), date.getDate() + n);
const atHour = (day: Date, hour: number) => new Date(day.getFullYear(), day.getMonth(), day.getDate(), hour);

/** Rounded up to the next full or half hour (seconds first up to the minute). */
function upToHalfHour(at: Date): Date {
  const minute = Math.ceil(at.getTime() / MINUTE) * MINUTE;
  const date = new Date(minute);
  const rest = date.getMinutes() % 30;
  return rest === 0 ? date : new Date(minute + (30 - rest) * MINUTE);
}

export interface DefaultStartOptions {
  start?: Date;
  day?: Date;
  workStart?: number;
  workEnd?: number;
  workDays?: number[];
  busy?: { start: string; end: string }[];
  durationMinutes?: number;
}

/** The start a new event gets when none is chosen: the next free time of the working day. */
export function defaultEventStart(now: Date, options: DefaultStartOptions = {}): Date {
  if (options.start) return options.start;
  const workStart = options.workStart ?? 8;
  const workEnd = options.workEnd !== undefined && options.workEnd > workStart ? options.workEnd : Math.min(24, workStart + 9);
  const workDays = options.workDays ?? WORK_DAYS;
  const preferred = Math.min(Math.max(9, Math.min(23, Math.max(0, workStart))), Math.min(24, Math.max(workStart + 1, workEnd)) - 1);
  const isWorkDay = (day: Date) => workDays.includes(day.getDay());
  const nextWorkDay = (day: Date) => {
    let next = addDays(day, 1);
    for (let i = 0; i < 7 && !isWorkDay(next); i += 1) next = addDays(next, 1);
    return next;
  };
  const today = localDay(now);
  let first: Date;
  if (options.day && localDay(options.day) > today) first = atHour(localDay(options.day), preferred);
  else if (!isWorkDay(today)) first = atHour(nextWorkDay(today), preferred);
  else {
    const rounded = upToHalfHour(now);
    if (rounded < atHour(today, workStart)) first = atHour(today, preferred);
    else if (rounded.getTime() + 30 * MINUTE > atHour(today, workEnd).getTime() || localDay(rounded) > today) first = atHour(nextWorkDay(today), preferred);
    else first = rounded;
  }
  const busy = options.busy ?? [];
  if (busy.length === 0) return first;
  const duration = Math.max(15, options.durationMinutes ?? 30) * MINUTE;
  const firstDay = localDay(first);
  const limit = first.getTime() + 14 * DAY;
  let candidate = first;
  while (candidate.getTime() <= limit) {
    const day = localDay(candidate);
    const usable = isWorkDay(day) || day.getTime() === firstDay.getTime();
    const start = candidate.getTime();
    if (usable && candidate >= atHour(day, workStart) && start + duration <= atHour(day, workEnd).getTime()) {
      const hit = busy.find((entry) => Date.parse(entry.start) < start + duration && start < Date.parse(entry.end));
      if (!hit) return candidate;
      candidate = upToHalfHour(new Date(Date.parse(hit.end)));
      continue;
    }
    candidate = usable && candidate < atHour(day, preferred) ? atHour(day, preferred) : atHour(nextWorkDay(day), preferred);
  }
  return first;
}

/** The working-hours window of a person on a day, in the person's zone; undefined on a day off. */
export function workingWindow(hours: WorkingHours | undefined, day: Date): { start: Date; end: Date } | undefined {
  if (!(hours?.days ?? WORK_DAYS).includes(day.getDay())) return undefined;
  const zone = scheduleZone(hours?.timeZone);
  const time = (text: string) => text.split(':').map(Number) as [number, number];
  const [sh, sm] = time(hours?.start ?? '08:00');
  const [eh, em] = time(hours?.end ?? '18:00');
  const y = day.getFullYear();
  const m = day.getMonth() + 1;
  const d = day.getDate();
  const start = new Date(wallInstant(y, m, d, sh, sm, zone));
  const end = new Date(wallInstant(y, m, d, eh, em, zone));
  return end > start ? { start, end } : undefined;
}

export interface MeetingSlotSuggestion {
  start: Date;
  end: Date;
  optionalBusy: string[];
  /** Only on fallbacks: the required people busy then. */
  requiredBusy?: string[];
}

export interface SlotOptions {
  from: Date;
  durationMinutes: number;
  count: number;
  days: number;
  stepMinutes?: number;
  maxPerDay?: number;
  optional?: string[];
}

const busyAt = (schedule: ScheduleInfo, start: number, end: number) =>
  schedule.busy.some((entry) => Date.parse(entry.start) < end && start < Date.parse(entry.end));

/** Common free times of the schedules, best first by time; fallbacks with the fewest conflicts when nobody is free together. */
export function findMeetingSlots(schedules: readonly ScheduleInfo[], options: SlotOptions): MeetingSlotSuggestion[] {
  const step = (options.stepMinutes ?? 30) * MINUTE;
  const maxPerDay = options.maxPerDay ?? 2;
  const duration = Math.max(5, options.durationMinutes) * MINUTE;
  const optionalSet = new Set((options.optional ?? []).map((address) => address.toLowerCase()));
  const known = schedules.filter((schedule) => !schedule.unavailable);
  const required = known.filter((schedule) => !optionalSet.has(schedule.address.toLowerCase()));
  const optional = known.filter((schedule) => optionalSet.has(schedule.address.toLowerCase()));
  const free: MeetingSlotSuggestion[] = [];
  const optionalBusy: MeetingSlotSuggestion[] = [];
  const fallbacks: MeetingSlotSuggestion[] = [];
  const up = (at: number) => Math.ceil(at / step) * step;
  const firstDay = localDay(options.from);
  for (let n = 0; n < options.days && free.length < options.count; n += 1) {
    const day = addDays(firstDay, n);
    const windows = required.length > 0 ? required.map((schedule) => workingWindow(schedule.workingHours, day)) : [workingWindow(undefined, day)];
    if (windows.some((window) => !window)) continue;
    const windowStart = Math.max(...windows.map((window) => window!.start.getTime()));
    const windowEnd = Math.min(...windows.map((window) => window!.end.getTime()));
    if (windowEnd - windowStart < duration) continue;
    let dayFree = 0;
    let dayOptional = 0;
    let fallback: MeetingSlotSuggestion | undefined;
    for (let start = up(Math.max(windowStart, up(options.from.getTime()))); start + duration <= windowEnd; start += step) {
      const end = start + duration;
      const busyRequired = required.filter((schedule) => busyAt(schedule, start, end)).map((schedule) => schedule.address);
      if (busyRequired.length > 0) {
        if (!fallback || busyRequired.length < fallback.requiredBusy!.length) {
          fallback = { start: new Date(start), end: new Date(end), optionalBusy: [], requiredBusy: busyRequired };
        }
        continue;
      }
      const busyOptional = optional.filter((schedule) => busyAt(schedule, start, end)).map((schedule) => schedule.address);
      if (busyOptional.length > 0) {
        if (dayOptional < maxPerDay) {
          optionalBusy.push({ start: new Date(start), end: new Date(end), optionalBusy: busyOptional });
          dayOptional += 1;
        }
        continue;
      }
      if (dayFree < maxPerDay) {
        free.push({ start: new Date(start), end: new Date(end), optionalBusy: [] });
        dayFree += 1;
        start += duration - step;
      }
      if (dayFree >= maxPerDay) break;
    }
    if (fallback) fallbacks.push(fallback);
  }
  const result = free.slice(0, options.count);
  for (const slot of optionalBusy) {
    if (result.length >= options.count) break;
    if (!result.some((entry) => entry.start.getTime() === slot.start.getTime())) result.push(slot);
  }
  if (result.length === 0 && required.length >= 2) {
    result.push(
      ...fallbacks
        .sort((a, b) => a.requiredBusy!.length - b.requiredBusy!.length || a.start.getTime() - b.start.getTime())
        .slice(0, options.count),
    );
  }
  return result.sort((a, b) => a.start.getTime() - b.start.getTime());
}

/**
 * The events of an iCalendar text inside a time window: single events,
 * series expanded with `expandRrule`, moved occurrences (RECURRENCE-ID),
 * excluded ones (EXDATE) and extra dates (RDATE). Times with a TZID are read
 * in that zone, floating times in the calendar's zone (X-WR-TIMEZONE, else
 * the device's); all-day values stay dates. At most `maxEvents` events are
 * made per call, so a huge or endless calendar stays cheap.
 */
import { parseIcsEvents, readIcsDate, durationMs, type ContentLine, type IcsDate } from './icsCodec.ts';
import { knownZone, resolveTimeZone, wallToUtc } from './icsZones.ts';
import { expandRrule, parseRrule } from './rrule.ts';
import type { CalendarEvent } from './types.ts';

export interface ExpandIcsOptions {
  calendarId: string;
  accountId?: string;
  tidyTitles?: boolean;
  maxEvents?: number;
  defaultTimeZone?: string;
}

const DAY = 86_400_000;

/** Drops trailing groups such as "(BY)" or "[SN, TH]" from a title; an empty result keeps the title. */
export function tidyTitle(title: string): string {
  let out = title;
  for (let i = 0; i < 3; i++) out = out.replace(/\s*[([][A-ZÄÖÜ0-9 ,-]+[)\]]\s*$/, '');
  out = out.trim();
  return out === '' ? title : out;
}

function deviceZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

interface Moment {
  /** Wall time as written. */
  wall: number;
  /** The instant; for all-day values the wall time itself. */
  at: number;
  allDay: boolean;
}

export function expandIcs(text: string, fromIso: string, toIso: string, options: ExpandIcsOptions): CalendarEvent[] {
  const fromMs = Date.parse(fromIso);
  const toMs = Date.parse(toIso);
  if (Number.isNaN(fromMs) || Number.isNaN(toMs)) return [];
  const maxEvents = options.maxEvents ?? 5000;
  const header = /^X-WR-TIMEZONE[^:\r\n]*:(.*)$/im.exec(text.slice(0, 20_000));
  const defaultZone = options.defaultTimeZone ?? (header ? resolveTimeZone(header[1]!) : undefined) ?? deviceZone();
  const accountId = options.accountId ?? 'ics';
  const firstDate = new Date(fromMs).toISOString().slice(0, 10);
  const lastDate = new Date(toMs - 1).toISOString().slice(0, 10);

  const zoneOf = (date: IcsDate, fallback?: string) => {
    if (date.zone === 'UTC') return 'UTC';
    if (date.zone && knownZone(date.zone)) return date.zone;
    return fallback ?? defaultZone;
  };
  const moment = (date: IcsDate, zone: string): Moment => ({
    wall: date.wall,
    at: date.allDay || zone === 'UTC' ? date.wall : wallToUtc(date.wall, zone),
    allDay: date.allDay,
  });
  /** The values of EXDATE or RDATE lines, read in the given zone unless they carry their own. */
  const listed = (lines: readonly ContentLine[], name: string, zone: string): Moment[] =>
    lines
      .filter((line) => line.name === name)
      .flatMap((line) =>
        line.value.split(',').flatMap((value) => {
          const read = readIcsDate({ params: line.params, value: value.split('/')[0]! });
          return read ? [moment(read, line.params.TZID ? zoneOf(read) : zone)] : [];
        }),
      );

  const entries = parseIcsEvents(text);
  const replaced = new Map<string, Set<number>>();
  for (const { event, lines } of entries) {
    const line = lines.find((item) => item.name === 'RECURRENCE-ID');
    const read = line ? readIcsDate(line) : undefined;
    if (!read || !event.uid) continue;
    const set = replaced.get(event.uid) ?? new Set<number>();
    set.add(moment(read, zoneOf(read)).at);
    replaced.set(event.uid, set);
  }

  const out: CalendarEvent[] = [];
  for (const { event, lines } of entries) {
    if (out.length >= maxEvents) break;
    const own = lines.slice(0, Math.max(0, lines.findIndex((line) => line.name === 'BEGIN')) || lines.length);
    const first = (name: string) => own.find((line) => line.name === name);
    if (first('STATUS')?.value.trim().toUpperCase() === 'CANCELLED') continue;
    const startLine = first('DTSTART');
    const startRead = startLine ? readIcsDate(startLine) : undefined;
    if (!startRead) continue;
    const zone = zoneOf(startRead);
    const start = moment(startRead, zone);
    const endLine = first('DTEND');
    const endRead = endLine ? readIcsDate(endLine) : undefined;
    let duration: number | undefined;
    if (endRead) duration = start.allDay ? endRead.wall - start.wall : moment(endRead, zoneOf(endRead, zone)).at - start.at;
    else {
      const given = durationMs(first('DURATION')?.value ?? '');
      if (given !== undefined) duration = Math.max(0, given);
    }
    if (duration === undefined || duration < 0) duration = start.allDay ? DAY : 0;
    if (start.allDay) duration = Math.max(DAY, duration);
    const days = Math.max(1, Math.round(duration / DAY));

    const subject = (options.tidyTitles ? tidyTitle(event.subject) : event.subject).trim() || '(ohne Titel)';
    const key = event.uid || subject + '-' + new Date(start.wall).toISOString();
    const base: CalendarEvent = {
      id: '',
      accountId,
      calendarId: options.calendarId,
      subject,
      start: '',
      end: '',
      isAllDay: start.allDay,
      attendees: [],
      showAs: event.showAs,
      reminderMinutes: null,
    };
    if (event.location !== undefined) base.location = event.location;
    if (event.body !== undefined) base.body = event.body;
    if (event.categories) base.categories = event.categories;

    /** The occurrence starting at a moment, or undefined outside the window. */
    const occurrence = (at: Moment, isRecurring: boolean): CalendarEvent | undefined => {
      if (start.allDay) {
        const date = new Date(at.wall).toISOString().slice(0, 10);
        const end = new Date(Date.UTC(Number(date.slice(0, 4)), Number(date.slice(5, 7)) - 1, Number(date.slice(8, 10)) + days));
        if (date > lastDate || end.toISOString().slice(0, 10) <= firstDate) return undefined;
        return { ...base, id: `${options.calendarId}:${key}:${date}`, start: date + 'T00:00:00.000Z', end: end.toISOString(), isRecurring };
      }
      if (!(at.at < toMs && at.at + Math.max(1, duration) > fromMs)) return undefined;
      const iso = new Date(at.at).toISOString();
      return { ...base, id: `${options.calendarId}:${key}:${iso}`, start: iso, end: new Date(at.at + duration).toISOString(), isRecurring };
    };

    const rule = parseRrule(first('RRULE')?.value ?? '');
    const isOverride = !!first('RECURRENCE-ID');
    if (!rule || isOverride) {
      const one = occurrence(start, isOverride);
      if (one) out.push(one);
      continue;
    }
    const toUtc = start.allDay || zone === 'UTC' ? (wall: number) => wall : (wall: number) => wallToUtc(wall, zone);
    const widen = start.allDay ? DAY : 0;
    const walls = expandRrule(rule, {
      startWall: start.wall,
      toUtc,
      durationMs: Math.max(1, duration),
      fromMs: fromMs - widen,
      toMs: toMs + widen,
      maxResults: Math.max(1, maxEvents - out.length),
    });
    const moments = walls.map((wall) => ({ wall, at: toUtc(wall), allDay: start.allDay }));
    const timeOfDay = start.wall - Math.floor(start.wall / DAY) * DAY;
    for (const extra of listed(own, 'RDATE', zone)) {
      const wall = extra.allDay && !start.allDay ? extra.wall + timeOfDay : extra.wall;
      const at = start.allDay ? wall : extra.allDay ? toUtc(wall) : extra.at;
      if (!moments.some((item) => item.at === at)) moments.push({ wall, at, allDay: start.allDay });
    }
    moments.sort((a, b) => a.at - b.at);
    const excluded = listed(own, 'EXDATE', zone);
    const excludedDates = new Set(excluded.filter((item) => item.allDay).map((item) => new Date(item.wall).toISOString().slice(0, 10)));
    const excludedAt = new Set(excluded.filter((item) => !item.allDay).map((item) => item.at));
    const overrides = event.uid ? replaced.get(event.uid) : undefined;
    for (const item of moments) {
      if (out.length >= maxEvents) break;
      if (excludedDates.has(new Date(item.wall).toISOString().slice(0, 10))) continue;
      if (excludedAt.has(item.at) || overrides?.has(item.at)) continue;
      const one = occurrence(item, true);
      if (one) out.push(one);
    }
  }
  return out.sort((a, b) => Date.parse(a.start) - Date.parse(b.start));
}

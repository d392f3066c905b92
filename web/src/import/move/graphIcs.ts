/**
 * Microsoft 365 events and To Do tasks as iCalendar objects for a CalDAV
 * server. A series becomes its master with RRULE, EXDATE for each occurrence
 * the instance list no longer holds, and one VEVENT with RECURRENCE-ID per
 * moved or changed occurrence, so the new calendar shows what Outlook shows.
 *
 * Graph is read with UTC times (Prefer outlook.timezone="UTC"); the event's
 * own zone (originalStartTimeZone, a Windows or IANA name) decides how the
 * times are written: local times with TZID and a VTIMEZONE built from the
 * platform's zone data, so a weekly 09:00 stays 09:00 across daylight saving.
 *
 * Organizer and attendees are written with SCHEDULE-AGENT=CLIENT: the
 * target server must not send invitations for events it only receives.
 */
import { escapeText, foldLine, uidDomain } from '../../calendar/model/icsCodec.ts';
import { resolveTimeZone, utcToWall, vtimezoneLines, wallText, wallToUtc } from '../../calendar/model/icsZones.ts';
import { expandRrule, parseRrule } from '../../calendar/model/rrule.ts';
import { htmlToText } from '../../core/htmlText.ts';
import { t } from '../../core/i18n.ts';
import { MOVE_PRODID, TEXT_UNTITLED, type DavObject } from './davObjects.ts';

interface GraphTime {
  dateTime?: string;
  timeZone?: string;
}

interface GraphAddress {
  emailAddress?: { name?: string; address?: string };
}

interface GraphRecurrence {
  pattern?: {
    type?: string;
    interval?: number;
    month?: number;
    dayOfMonth?: number;
    daysOfWeek?: string[];
    firstDayOfWeek?: string;
    index?: string;
  };
  range?: { type?: string; startDate?: string; endDate?: string; numberOfOccurrences?: number };
}

/** An event as the move reads it from Graph (events and instances). */
export interface GraphMoveEvent {
  id: string;
  iCalUId?: string;
  type?: string;
  subject?: string | null;
  body?: { contentType?: string; content?: string };
  start?: GraphTime;
  end?: GraphTime;
  originalStartTimeZone?: string;
  /** Instances only: the start the occurrence had in the series. */
  originalStart?: string;
  isAllDay?: boolean;
  isCancelled?: boolean;
  location?: { displayName?: string };
  showAs?: string;
  sensitivity?: string;
  categories?: string[];
  isReminderOn?: boolean;
  reminderMinutesBeforeStart?: number;
  organizer?: GraphAddress;
  attendees?: (GraphAddress & { type?: string; status?: { response?: string } })[];
  recurrence?: GraphRecurrence | null;
  onlineMeeting?: { joinUrl?: string } | null;
  seriesMasterId?: string | null;
}

/** A To Do task as the move reads it. */
export interface GraphMoveTask {
  id: string;
  title?: string;
  status?: string;
  importance?: string;
  body?: { content?: string; contentType?: string };
  dueDateTime?: GraphTime;
  completedDateTime?: GraphTime;
  isReminderOn?: boolean;
  reminderDateTime?: GraphTime;
  categories?: string[];
}

interface EventIcsOptions {
  defaultTimeZone?: string;
  now?: number;
  horizonMs?: number;
}

const DAY = 86_400_000;
const HORIZON_MS = 730 * DAY;
const MAX_EXDATE_OCCURRENCES = 5000;
const WEEKDAYS: Record<string, string> = {
  sunday: 'SU',
  monday: 'MO',
  tuesday: 'TU',
  wednesday: 'WE',
  thursday: 'TH',
  friday: 'FR',
  saturday: 'SA',
};
const INDEX: Record<string, number> = { first: 1, second: 2, third: 3, fourth: 4, last: -1 };
const PARTSTAT: Record<string, string> = {
  accepted: 'ACCEPTED',
  tentativelyAccepted: 'TENTATIVE',
  declined: 'DECLINED',
  organizer: 'ACCEPTED',
};

/** How the times of one event are written. */
type TimeForm = { kind: 'date' } | { kind: 'utc' } | { kind: 'zone'; zone: string };

function systemZone(): string | undefined {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || undefined;
  } catch {
    return undefined;
  }
}

/** A Graph time as an instant; Graph's UTC answers carry neither "Z" nor an offset. */
function graphMs(time: GraphTime | undefined): number {
  const text = (time?.dateTime ?? '').replace(/(\.\d{3})\d+/, '$1');
  if (text === '') return NaN;
  if (/[zZ]|[+-]\d\d:\d\d$/.test(text)) return Date.parse(text);
  const zone = resolveTimeZone(time?.timeZone ?? 'UTC') ?? 'UTC';
  const wall = Date.parse(text + 'Z');
  return zone === 'UTC' ? wall : wallToUtc(wall, zone);
}

/** The "Z" or offset form of an instant text such as originalStart. */
function instantMs(text: string | undefined): number {
  if (!text) return NaN;
  return /[zZ]|[+-]\d\d:?\d\d$/.test(text) ? Date.parse(text) : Date.parse(text + 'Z');
}

const utcText = (ms: number) => new Date(ms).toISOString().slice(0, 19).replace(/[-:]/g, '') + 'Z';
const dateText = (ms: number) => new Date(ms).toISOString().slice(0, 10).replace(/-/g, '');

/** The date of an all-day Graph time (its own date, whatever the zone). */
function graphDate(time: GraphTime | undefined): number {
  return Date.parse((time?.dateTime ?? '').slice(0, 10) + 'T00:00:00Z');
}

function timeProperty(name: string, ms: number, form: TimeForm): string {
  if (form.kind === 'date') return `${name};VALUE=DATE:${dateText(ms)}`;
  if (form.kind === 'utc') return `${name}:${utcText(ms)}`;
  return `${name};TZID=${form.zone}:${wallText(utcToWall(ms, form.zone))}`;
}

function quotedCn(value: string): string {
  return '"' + value.replace(/["\r\n]+/g, ' ') + '"';
}

function cleanAddress(value: string): string {
  // eslint-disable-next-line no-control-regex
  return value.replace(/[\u0000-\u0020\u007f<>"]/g, '');
}

function ruleDays(days: readonly string[] | undefined): string[] {
  return (days ?? []).map((day) => WEEKDAYS[day.toLowerCase()]).filter((day): day is string => day !== undefined);
}

/** The RRULE value of a Graph recurrence, or undefined for a pattern it cannot express. */
function graphRrule(recurrence: GraphRecurrence, form: TimeForm): string | undefined {
  const pattern = recurrence.pattern ?? {};
  const parts: string[] = [];
  const days = ruleDays(pattern.daysOfWeek);
  const index = INDEX[pattern.index ?? 'first'] ?? 1;
  const relative = () => {
    if (days.length === 0) return false;
    if (days.length === 1) parts.push('BYDAY=' + index + days[0]);
    else parts.push('BYDAY=' + days.join(','), 'BYSETPOS=' + index);
    return true;
  };
  switch (pattern.type) {
    case 'daily':
      parts.push('FREQ=DAILY');
      break;
    case 'weekly':
      parts.push('FREQ=WEEKLY');
      if (days.length > 0) parts.push('BYDAY=' + days.join(','));
      if (pattern.firstDayOfWeek && WEEKDAYS[pattern.firstDayOfWeek.toLowerCase()]) parts.push('WKST=' + WEEKDAYS[pattern.firstDayOfWeek.toLowerCase()]);
      break;
    case 'absoluteMonthly':
      parts.push('FREQ=MONTHLY', 'BYMONTHDAY=' + (pattern.dayOfMonth || 1));
      break;
    case 'relativeMonthly':
      parts.push('FREQ=MONTHLY');
      if (!relative()) return undefined;
      break;
    case 'absoluteYearly':
      parts.push('FREQ=YEARLY', 'BYMONTH=' + (pattern.month || 1), 'BYMONTHDAY=' + (pattern.dayOfMonth || 1));
      break;
    case 'relativeYearly':
      parts.push('FREQ=YEARLY', 'BYMONTH=' + (pattern.month || 1));
      if (!relative()) return undefined;
      break;
    default:
      return undefined;
  }
  const interval = pattern.interval ?? 1;
  if (interval > 1) parts.splice(1, 0, 'INTERVAL=' + Math.floor(interval));
  const range = recurrence.range ?? {};
  if (range.type === 'numbered' && (range.numberOfOccurrences ?? 0) > 0) parts.push('COUNT=' + range.numberOfOccurrences);
  else if (range.type === 'endDate' && range.endDate) {
    const end = Date.parse(range.endDate.slice(0, 10) + 'T00:00:00Z');
    if (Number.isFinite(end)) {
      if (form.kind === 'date') parts.push('UNTIL=' + dateText(end));
      else {
        // the whole last day counts, in the event's own zone
        const lastWall = end + DAY - 1000;
        parts.push('UNTIL=' + utcText(form.kind === 'zone' ? wallToUtc(lastWall, form.zone) : lastWall));
      }
    }
  }
  return parts.join(';');
}

function minuteKey(ms: number): number {
  return Math.floor(ms / 60_000);
}

/** The occurrences of the series that the instance list no longer holds. */
function deletedOccurrences(rule: string, startMs: number, form: TimeForm, instances: readonly GraphMoveEvent[], horizon: number): number[] {
  const parsed = parseRrule(rule);
  const originals = instances.map((instance) => instanceStart(instance, form)).filter((ms) => Number.isFinite(ms));
  // Without an instance list nothing can be told apart: no occurrence counts as deleted.
  if (!parsed || originals.length === 0) return [];
  const last = Math.min(horizon, Math.max(...originals));
  const zone = form.kind === 'zone' ? form.zone : undefined;
  const startWall = zone ? utcToWall(startMs, zone) : startMs;
  const walls = expandRrule(parsed, {
    startWall,
    toUtc: zone ? (wall) => wallToUtc(wall, zone) : (wall) => wall,
    durationMs: 1,
    fromMs: startMs,
    toMs: last + 1,
    maxResults: MAX_EXDATE_OCCURRENCES,
  });
  const kept = new Set(originals.map(minuteKey));
  return walls.map((wall) => (zone ? wallToUtc(wall, zone) : wall)).filter((ms) => !kept.has(minuteKey(ms)));
}

/** The series slot of an instance: its originalStart, for all-day events as that date. */
function instanceStart(instance: GraphMoveEvent, form: TimeForm): number {
  const text = instance.originalStart ?? '';
  if (form.kind === 'date') return Date.parse(text.slice(0, 10) + 'T00:00:00Z');
  return instantMs(text);
}

function timeFormOf(event: GraphMoveEvent, options: EventIcsOptions): TimeForm {
  if (event.isAllDay) return { kind: 'date' };
  const zone =
    (event.originalStartTimeZone ? resolveTimeZone(event.originalStartTimeZone) : undefined) ??
    (options.defaultTimeZone ? resolveTimeZone(options.defaultTimeZone) : undefined) ??
    systemZone() ??
    'UTC';
  return zone === 'UTC' ? { kind: 'utc' } : { kind: 'zone', zone };
}

function eventTimes(event: GraphMoveEvent, form: TimeForm): { start: number; end: number } {
  if (form.kind === 'date') {
    const start = graphDate(event.start);
    const end = graphDate(event.end);
    return { start, end: Number.isFinite(end) && end > start ? end : start + DAY };
  }
  const start = graphMs(event.start);
  const end = graphMs(event.end);
  return { start, end: Number.isFinite(end) && end >= start ? end : start };
}

function description(event: GraphMoveEvent): string {
  const content = event.body?.content ?? '';
  let text = (event.body?.contentType ?? '').toLowerCase() === 'html' ? htmlToText(content) : content;
  text = text.replace(/\r\n?/g, '\n').trim();
  const join = event.onlineMeeting?.joinUrl;
  if (join && !text.includes(join)) text = text ? text + '\n\n' + join : join;
  return text;
}

function peopleLines(event: GraphMoveEvent): string[] {
  const attendees = (event.attendees ?? []).filter((a) => cleanAddress(a.emailAddress?.address ?? '') !== '');
  const lines: string[] = [];
  const organizer = cleanAddress(event.organizer?.emailAddress?.address ?? '');
  if (organizer && attendees.length > 0) {
    const cn = event.organizer?.emailAddress?.name || organizer;
    lines.push(`ORGANIZER;CN=${quotedCn(cn)};SCHEDULE-AGENT=CLIENT:mailto:${organizer}`);
  }
  for (const attendee of attendees) {
    const address = cleanAddress(attendee.emailAddress!.address!);
    const role =
      attendee.type === 'optional' ? 'ROLE=OPT-PARTICIPANT' : attendee.type === 'resource' ? 'ROLE=NON-PARTICIPANT;CUTYPE=RESOURCE' : 'ROLE=REQ-PARTICIPANT';
    const partstat = PARTSTAT[attendee.status?.response ?? ''] ?? 'NEEDS-ACTION';
    lines.push(`ATTENDEE;CN=${quotedCn(attendee.emailAddress?.name || address)};${role};PARTSTAT=${partstat};SCHEDULE-AGENT=CLIENT:mailto:${address}`);
  }
  return lines;
}

function veventLines(event: GraphMoveEvent, uid: string, form: TimeForm, stamp: string, extra: readonly string[], people: readonly string[]): string[] {
  const { start, end } = eventTimes(event, form);
  const lines = ['BEGIN:VEVENT', 'UID:' + uid, 'DTSTAMP:' + stamp, ...extra, timeProperty('DTSTART', start, form), timeProperty('DTEND', end, form)];
  if (event.subject) lines.push('SUMMARY:' + escapeText(event.subject));
  const location = event.location?.displayName;
  if (location) lines.push('LOCATION:' + escapeText(location));
  const text = description(event);
  if (text) lines.push('DESCRIPTION:' + escapeText(text));
  const join = event.onlineMeeting?.joinUrl;
  if (join) lines.push('URL:' + cleanAddress(join));
  lines.push('TRANSP:' + (event.showAs === 'free' ? 'TRANSPARENT' : 'OPAQUE'));
  if (event.showAs === 'tentative') lines.push('STATUS:TENTATIVE');
  else if (event.isCancelled) lines.push('STATUS:CANCELLED');
  if (event.sensitivity === 'private' || event.sensitivity === 'confidential') lines.push('CLASS:PRIVATE');
  const categories = (event.categories ?? []).filter((c) => c.trim() !== '');
  if (categories.length > 0) lines.push('CATEGORIES:' + categories.map(escapeText).join(','));
  lines.push(...people);
  const minutes = event.reminderMinutesBeforeStart;
  if (event.isReminderOn && typeof minutes === 'number' && minutes >= 0) {
    lines.push(
      'BEGIN:VALARM',
      'ACTION:DISPLAY',
      'DESCRIPTION:' + escapeText(event.subject || 'Erinnerung'),
      'TRIGGER:-PT' + Math.floor(minutes) + 'M',
      'END:VALARM',
    );
  }
  lines.push('END:VEVENT');
  return lines;
}

function calendarText(lines: readonly string[]): string {
  return lines.map(foldLine).join('\r\n') + '\r\n';
}

/** One Graph event (a series with its instances) as one iCalendar object. */
export function graphEventToIcs(event: GraphMoveEvent, instances: readonly GraphMoveEvent[], options: EventIcsOptions = {}): DavObject {
  const now = options.now ?? Date.now();
  const horizon = now + (options.horizonMs ?? HORIZON_MS);
  const form = timeFormOf(event, options);
  const uid = event.iCalUId || event.id;
  const stamp = utcText(now);
  const masterPeople = peopleLines(event);
  const extra: string[] = [];
  const rule = event.type === 'seriesMaster' && event.recurrence ? graphRrule(event.recurrence, form) : undefined;
  if (rule) {
    extra.push('RRULE:' + rule);
    const { start } = eventTimes(event, form);
    for (const ms of deletedOccurrences(rule, start, form, instances, horizon)) extra.push(timeProperty('EXDATE', ms, form));
  }
  const lines = ['BEGIN:VCALENDAR', 'VERSION:2.0', MOVE_PRODID, 'CALSCALE:GREGORIAN'];
  if (form.kind === 'zone') {
    const year = new Date(utcToWall(eventTimes(event, form).start, form.zone)).getUTCFullYear();
    lines.push(...vtimezoneLines(form.zone, Number.isFinite(year) ? year : new Date(now).getUTCFullYear()));
  }
  lines.push(...veventLines(event, uid, form, stamp, extra, masterPeople));
  if (rule) {
    for (const instance of instances) {
      if (instance.type !== 'exception') continue;
      const slot = instanceStart(instance, form);
      if (!Number.isFinite(slot)) continue;
      const own = peopleLines(instance);
      const exceptionForm: TimeForm = instance.isAllDay === event.isAllDay ? form : timeFormOf(instance, options);
      const recurrenceId = timeProperty('RECURRENCE-ID', slot, form);
      lines.push(...veventLines(instance, uid, exceptionForm, stamp, [recurrenceId], own.length > 0 ? own : masterPeople));
    }
  }
  lines.push('END:VCALENDAR');
  return { uid, data: calendarText(lines), label: event.subject || t(TEXT_UNTITLED) };
}

/** One To Do task as an iCalendar object with one VTODO. */
export function graphTaskToIcs(task: GraphMoveTask, listName: string, options: { now?: number } = {}): DavObject {
  const now = options.now ?? Date.now();
  const uid = 'todo-' + task.id.replace(/[^A-Za-z0-9-]/g, '').slice(-60) + '@' + uidDomain;
  const lines = ['BEGIN:VCALENDAR', 'VERSION:2.0', MOVE_PRODID, 'BEGIN:VTODO', 'UID:' + uid, 'DTSTAMP:' + utcText(now)];
  if (task.title) lines.push('SUMMARY:' + escapeText(task.title));
  const content = task.body?.content ?? '';
  const body = ((task.body?.contentType ?? '').toLowerCase() === 'html' ? htmlToText(content) : content).trim();
  if (body) lines.push('DESCRIPTION:' + escapeText(body));
  const due = graphDate(task.dueDateTime);
  if (Number.isFinite(due)) lines.push('DUE;VALUE=DATE:' + dateText(due));
  lines.push('STATUS:' + (task.status === 'completed' ? 'COMPLETED' : task.status === 'inProgress' ? 'IN-PROCESS' : 'NEEDS-ACTION'));
  const completed = graphMs(task.completedDateTime);
  if (task.status === 'completed' && Number.isFinite(completed)) lines.push('COMPLETED:' + utcText(completed));
  lines.push('PRIORITY:' + (task.importance === 'high' ? 1 : task.importance === 'low' ? 9 : 5));
  const categories = [listName, ...(task.categories ?? [])].filter((c) => c.trim() !== '');
  if (categories.length > 0) lines.push('CATEGORIES:' + categories.map(escapeText).join(','));
  const reminder = graphMs(task.reminderDateTime);
  if (task.isReminderOn && Number.isFinite(reminder)) {
    lines.push('BEGIN:VALARM', 'ACTION:DISPLAY', 'DESCRIPTION:Erinnerung', 'TRIGGER;VALUE=DATE-TIME:' + utcText(reminder), 'END:VALARM');
  }
  lines.push('END:VTODO', 'END:VCALENDAR');
  return { uid, data: calendarText(lines), label: task.title || t(TEXT_UNTITLED) };
}

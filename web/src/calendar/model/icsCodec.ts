/**
 * The iCalendar reader and writer every calendar feature shares (CalDAV,
 * invitations, imports, subscriptions): content lines, TEXT escaping, the
 * VEVENT reader `parseIcsEvents` and the one-event writer `buildIcsEvent`.
 *
 * The writer treats every value as outside input: TEXT values are escaped,
 * parameters and addresses lose their control characters, so no value can
 * start a line of its own, and lines are folded at code-point boundaries
 * within 75 octets. A series in a zone other than UTC is written in local
 * times with a VTIMEZONE, so that it keeps its wall-clock time across
 * daylight-saving changes.
 */
import type { EventDraft, Person, ShowAs } from './types.ts';
import { resolveTimeZone, utcToWall, vtimezoneLines, wallText, wallToUtc } from './icsZones.ts';

/** The domain after the at sign of every UID the program makes for calendar and address-book objects. */
export const uidDomain = 'quorvel.app';

export interface ContentLine {
  name: string;
  params: Record<string, string>;
  value: string;
}

export interface ParsedIcsEvent {
  uid: string;
  subject: string;
  start: string;
  end: string;
  isAllDay: boolean;
  location?: string;
  body?: string;
  attendees: Person[];
  isRecurring: boolean;
  showAs: ShowAs;
  reminderMinutes?: number;
  categories?: string[];
  recurrenceId?: string;
}

export interface ParsedIcsEntry {
  event: ParsedIcsEvent;
  lines: ContentLine[];
}

/** Splits at a separator outside double quotes. */
function splitOutsideQuotes(text: string, separator: string): string[] {
  const parts: string[] = [];
  let quoted = false;
  let from = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') quoted = !quoted;
    else if (c === separator && !quoted) {
      parts.push(text.slice(from, i));
      from = i + 1;
    }
  }
  parts.push(text.slice(from));
  return parts;
}

/** One unfolded line; undefined without a colon outside quotes. */
function contentLine(raw: string): ContentLine | undefined {
  let quoted = false;
  let colon = -1;
  for (let i = 0; i < raw.length; i++) {
    if (raw[i] === '"') quoted = !quoted;
    else if (raw[i] === ':' && !quoted) {
      colon = i;
      break;
    }
  }
  if (colon < 0) return undefined;
  const [head = '', ...rest] = splitOutsideQuotes(raw.slice(0, colon), ';');
  const params: Record<string, string> = {};
  for (const part of rest) {
    const at = part.indexOf('=');
    if (at < 0) {
      params.TYPE = params.TYPE ? params.TYPE + ',' + part : part;
      continue;
    }
    params[part.slice(0, at).trim().toUpperCase()] = part.slice(at + 1).replace(/^"(.*)"$/, '$1');
  }
  return { name: head.slice(head.indexOf('.') + 1).trim().toUpperCase(), params, value: raw.slice(colon + 1) };
}

export function readContentLines(text: string): ContentLine[] {
  return text
    .replace(/\r?\n[ \t]/g, '')
    .split(/\r?\n|\r/)
    .filter((line) => line.trim() !== '')
    .map(contentLine)
    .filter((line): line is ContentLine => line !== undefined);
}

export function unescapeText(value: string): string {
  return value.replace(/\\([nN,;\\])/g, (_, c: string) => (c === 'n' || c === 'N' ? '\n' : c));
}

/** A TEXT value: backslash, semicolon, comma and line breaks escaped, other control characters dropped. */
export function escapeText(value: string): string {
  return value
    .replace(/\r\n?/g, '\n')
    .replace(/\\/g, '\\\\')
    .replace(/;/g, '\\;')
    .replace(/,/g, '\\,')
    .replace(/\n/g, '\\n')
    // eslint-disable-next-line no-control-regex
    .replace(/[\u0000-\u001f\u007f]/g, '');
}

/** A parameter value or address: no control characters, no characters that end a parameter. */
function cleanParam(value: string): string {
  // eslint-disable-next-line no-control-regex
  return value.replace(/[\u0000-\u001f\u007f]+/g, ' ').replace(/[";:,]/g, ' ').replace(/\s+/g, ' ').trim();
}

function cleanAddress(value: string): string {
  // eslint-disable-next-line no-control-regex
  return value.replace(/[\u0000-\u0020\u007f<>"]/g, '');
}

/** Folds a line into pieces of at most 75 octets, never inside a character. */
export function foldLine(line: string): string {
  const encoder = new TextEncoder();
  const pieces: string[] = [];
  let piece = '';
  let octets = 0;
  for (const char of line) {
    const size = encoder.encode(char).length;
    const limit = pieces.length === 0 ? 75 : 74;
    if (octets + size > limit) {
      pieces.push(piece);
      piece = '';
      octets = 0;
    }
    piece += char;
    octets += size;
  }
  pieces.push(piece);
  return pieces.join('\r\n ');
}

// --- reading events ------------------------------------------------------------------

const DAY = 86_400_000;

/** A duration value (weeks, days, hours, minutes, seconds) in milliseconds, or undefined. */
export function durationMs(value: string): number | undefined {
  const match = /^([+-])?P(?:(\d+)W)?(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+)S)?)?$/i.exec(value.trim());
  if (!match || value.trim().length < 3) return undefined;
  const [, sign, w, d, h, m, s] = match;
  const ms = (((Number(w ?? 0) * 7 + Number(d ?? 0)) * 24 + Number(h ?? 0)) * 60 + Number(m ?? 0)) * 60_000 + Number(s ?? 0) * 1000;
  return sign === '-' ? -ms : ms;
}

export interface IcsDate {
  /** The date and time as written, as UTC milliseconds. */
  wall: number;
  allDay: boolean;
  /** "UTC" for a value with Z, the resolved (else raw) TZID, or undefined for a floating value. */
  zone?: string;
}

/** Reads a DATE or DATE-TIME value with its parameters; undefined when unreadable. */
export function readIcsDate(line: Pick<ContentLine, 'params' | 'value'>): IcsDate | undefined {
  const value = line.value.trim();
  const date = /^(\d{4})(\d{2})(\d{2})$/.exec(value);
  if (date || line.params.VALUE?.toUpperCase() === 'DATE') {
    const digits = date ?? /^(\d{4})(\d{2})(\d{2})/.exec(value);
    if (!digits) return undefined;
    const wall = Date.UTC(Number(digits[1]), Number(digits[2]) - 1, Number(digits[3]));
    return Number.isNaN(wall) ? undefined : { wall, allDay: true };
  }
  const time = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})(Z?)$/i.exec(value);
  if (!time) return undefined;
  const [, y, mo, d, h, mi, s, z] = time;
  if (Number(mo) < 1 || Number(mo) > 12 || Number(d) < 1 || Number(d) > 31 || Number(h) > 23 || Number(mi) > 59 || Number(s) > 60) return undefined;
  const wall = Date.UTC(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Math.min(59, Number(s)));
  if (Number.isNaN(wall)) return undefined;
  if (z) return { wall, allDay: false, zone: 'UTC' };
  const tzid = line.params.TZID;
  if (tzid) return { wall, allDay: false, zone: resolveTimeZone(tzid) ?? tzid };
  return { wall, allDay: false };
}

/** The instant of a read date: all-day and floating values as UTC, zoned ones converted. */
function instantOf(date: IcsDate): number {
  return date.zone && date.zone !== 'UTC' ? wallToUtc(date.wall, date.zone) : date.wall;
}

function readDate(line: ContentLine | undefined): { ms: number; allDay: boolean } | undefined {
  if (!line) return undefined;
  const read = readIcsDate(line);
  if (read) return { ms: instantOf(read), allDay: read.allDay };
  const general = Date.parse(line.value);
  return Number.isNaN(general) ? undefined : { ms: general, allDay: false };
}

function reminderOf(lines: readonly ContentLine[]): number | undefined {
  const trigger = lines.find((line) => line.name === 'TRIGGER' && /^-P/i.test(line.value.trim()));
  if (!trigger) return undefined;
  const ms = durationMs(trigger.value);
  return ms === undefined ? undefined : Math.round(-ms / 60_000);
}

function eventOf(lines: ContentLine[]): ParsedIcsEvent {
  // the event's own properties come before its first nested component
  const nested = lines.findIndex((line) => line.name === 'BEGIN');
  const own = nested < 0 ? lines : lines.slice(0, nested);
  const first = (name: string) => own.find((line) => line.name === name);
  const text = (name: string) => {
    const line = first(name);
    return line ? unescapeText(line.value) : undefined;
  };
  const start = readDate(first('DTSTART')) ?? { ms: Date.now(), allDay: false };
  const endLine = readDate(first('DTEND'));
  const duration = durationMs(first('DURATION')?.value ?? '') ?? (start.allDay ? DAY : 3_600_000);
  const end = endLine ? endLine.ms : start.ms + duration;
  const transp = first('TRANSP')?.value.trim().toUpperCase();
  const status = first('STATUS')?.value.trim().toUpperCase();
  const event: ParsedIcsEvent = {
    uid: first('UID')?.value.trim() ?? '',
    subject: text('SUMMARY') ?? '',
    start: new Date(start.ms).toISOString(),
    end: new Date(Number.isNaN(end) ? start.ms : end).toISOString(),
    isAllDay: start.allDay,
    attendees: own
      .filter((line) => line.name === 'ATTENDEE')
      .map((line) => {
        const address = line.value.trim().replace(/^mailto:/i, '');
        return { name: line.params.CN || address, address };
      }),
    isRecurring: own.some((line) => line.name === 'RRULE' || line.name === 'RECURRENCE-ID'),
    showAs: transp === 'TRANSPARENT' ? 'free' : status === 'TENTATIVE' ? 'tentative' : 'busy',
  };
  const location = text('LOCATION');
  if (location !== undefined) event.location = location;
  const body = text('DESCRIPTION');
  if (body !== undefined) event.body = body;
  const reminder = reminderOf(lines);
  if (reminder !== undefined) event.reminderMinutes = reminder;
  const categories = first('CATEGORIES');
  if (categories) {
    event.categories = categories.value
      .split(/(?<!\\),/)
      .map((item) => unescapeText(item).trim())
      .filter(Boolean);
  }
  const recurrenceId = first('RECURRENCE-ID');
  if (recurrenceId) event.recurrenceId = recurrenceId.value.trim();
  return event;
}

/** The VEVENTs of a text, each with its content lines (nested components included). */
export function parseIcsEvents(text: string): ParsedIcsEntry[] {
  const out: ParsedIcsEntry[] = [];
  let current: ContentLine[] | null = null;
  let level = 0;
  for (const line of readContentLines(text)) {
    const value = line.value.trim().toUpperCase();
    if (current === null) {
      if (line.name === 'BEGIN' && value === 'VEVENT') {
        current = [];
        level = 0;
      }
      continue;
    }
    if (line.name === 'BEGIN') {
      level += 1;
      current.push(line);
    } else if (line.name === 'END' && value === 'VEVENT' && level === 0) {
      out.push({ event: eventOf(current), lines: current });
      current = null;
    } else {
      if (line.name === 'END') level = Math.max(0, level - 1);
      current.push(line);
    }
  }
  return out;
}

export function parseIcs(text: string): ParsedIcsEvent[] {
  return parseIcsEvents(text).map((entry) => entry.event);
}

/** The calendar's own name (X-WR-CALNAME) near the start of a text. */
export function icsCalendarName(text: string): string | undefined {
  const match = /^X-WR-CALNAME[^:\r\n]*:(.*)$/im.exec(text.slice(0, 20_000));
  const name = match?.[1]?.trim().replace(/\\([,;])/g, '$1');
  return name ? name : undefined;
}

export function isIcsText(text: string): boolean {
  return /^\ufeff?\s*BEGIN:VCALENDAR/i.test(text);
}

// --- writing one event -------------------------------------------------------------------

const utcText = (ms: number) => new Date(ms).toISOString().replace(/\.\d{3}/, '').replace(/[-:]/g, '');
const dateDigits = (iso: string) => iso.slice(0, 10).replace(/-/g, '');

function attendeeLine(person: Person, role: string): string | undefined {
  const address = cleanAddress(person.address);
  if (address === '') return undefined;
  const name = cleanParam(person.name || address) || address;
  return `ATTENDEE;CN=${name};${role};PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:${address}`;
}

/** A one-event calendar for a draft, lines folded and ended with CR LF. */
export function buildIcsEvent(uid: string, data: EventDraft, organizer?: Person): string {
  const start = Date.parse(data.start);
  const end = Date.parse(data.end);
  const zone = resolveTimeZone(data.timeZone ?? '');
  const zoned = !!data.recurrence && !data.isAllDay && !!zone && zone !== 'UTC';
  const lines = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//quorvel.app//DE', 'CALSCALE:GREGORIAN'];
  if (zoned) lines.push(...vtimezoneLines(zone, new Date(start).getUTCFullYear()));
  lines.push('BEGIN:VEVENT', 'UID:' + escapeText(uid), 'DTSTAMP:' + utcText(Date.now()));
  if (data.isAllDay) {
    lines.push('DTSTART;VALUE=DATE:' + dateDigits(data.start), 'DTEND;VALUE=DATE:' + dateDigits(data.end));
  } else if (zoned) {
    lines.push(`DTSTART;TZID=${zone}:${wallText(utcToWall(start, zone))}`, `DTEND;TZID=${zone}:${wallText(utcToWall(end, zone))}`);
  } else {
    lines.push('DTSTART:' + utcText(start), 'DTEND:' + utcText(end));
  }
  lines.push('SUMMARY:' + escapeText(data.subject));
  const location = data.location || (data.rooms ?? []).map((room) => room.name).join(', ');
  if (location) lines.push('LOCATION:' + escapeText(location));
  if (data.body) lines.push('DESCRIPTION:' + escapeText(data.body));
  lines.push(data.showAs === 'free' ? 'TRANSP:TRANSPARENT' : 'TRANSP:OPAQUE');
  if (data.isPrivate) lines.push('CLASS:PRIVATE');
  if (data.categories && data.categories.length > 0) lines.push('CATEGORIES:' + data.categories.map(escapeText).join(','));
  const optional = data.optionalAttendees ?? [];
  const rooms = data.rooms ?? [];
  if (organizer && data.attendees.length + optional.length + rooms.length > 0 && cleanAddress(organizer.address)) {
    const address = cleanAddress(organizer.address);
    lines.push(`ORGANIZER;CN=${cleanParam(organizer.name || address) || address}:mailto:${address}`);
  }
  const attendees = [
    ...data.attendees.map((person) => attendeeLine(person, 'ROLE=REQ-PARTICIPANT')),
    ...optional.map((person) => attendeeLine(person, 'ROLE=OPT-PARTICIPANT')),
    ...rooms.map((room) => attendeeLine(room, `CUTYPE=${room.kind === 'resource' ? 'RESOURCE' : 'ROOM'};ROLE=NON-PARTICIPANT`)),
  ];
  for (const line of attendees) if (line) lines.push(line);
  if (data.recurrence) {
    const freq = { daily: 'DAILY', weekly: 'WEEKLY', monthly: 'MONTHLY', yearly: 'YEARLY' }[data.recurrence.pattern];
    let rule = `RRULE:FREQ=${freq};INTERVAL=${Math.max(1, Math.floor(data.recurrence.interval) || 1)}`;
    const until = /^(\d{4})-(\d{2})-(\d{2})/.exec(data.recurrence.until ?? '');
    if (until) {
      const endOfDay = Date.UTC(Number(until[1]), Number(until[2]) - 1, Number(until[3]), 23, 59, 59);
      rule += ';UNTIL=' + (zoned ? utcText(wallToUtc(endOfDay, zone)) : until[1]! + until[2]! + until[3]! + 'T235959Z');
    }
    lines.push(rule);
  }
  if (data.reminderMinutes !== null && data.reminderMinutes !== undefined && Number.isFinite(data.reminderMinutes)) {
    lines.push('BEGIN:VALARM', 'ACTION:DISPLAY', 'DESCRIPTION:Erinnerung', `TRIGGER:-PT${Math.max(0, Math.round(data.reminderMinutes))}M`, 'END:VALARM');
  }
  lines.push('END:VEVENT', 'END:VCALENDAR');
  return lines.map(foldLine).join('\r\n') + '\r\n';
}

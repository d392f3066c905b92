/**
 * The event editor's form as plain data: its initial values from an
 * existing event or a request, the event data it stands for, the patch of
 * an edited event against the snapshot taken when the editor opened, and
 * the pieces the dialog shows beside the fields (reminder choices,
 * conflicts, the quick-entry line, the delete question).
 *
 * Wall-clock fields are kept as the texts of the date and time inputs
 * ("2026-05-03", "10:00"); only `formRange` turns them into instants, in
 * the zone the form names. Kept apart from the dialog so that each rule can
 * be tested without rendering.
 */
import { t } from '../core/i18n.ts';
import { formatAddress, parseAddressList } from '../compose/text.ts';
import { quickEntryRange, type QuickEntry } from './model/quickEntry.ts';
import { utcToWall, wallToUtc } from './model/icsZones.ts';
import { HOLIDAYS_CALENDAR_ID } from './model/holidays.ts';
import { format, timeText } from './viewParts.tsx';
import type { CalendarEvent, EventDraft, EventRequest, Person, Recurrence, RoomInfo, ShowAs } from './model/types.ts';

export const UNTITLED = '(ohne Titel)';
export const DURATIONS = [15, 30, 45, 60, 90, 120] as const;
const REMINDER_STEPS = [0, 5, 10, 15, 30, 60, 120, 1440, 10080];

/** Offered when the account keeps no categories of its own. */
export const FALLBACK_CATEGORIES: readonly { name: string; color: string }[] = [
  { name: 'Wichtig', color: '#e74856' },
  { name: 'Kunde', color: '#0078d4' },
  { name: 'Intern', color: '#16c60c' },
  { name: 'Privat', color: '#0063b1' },
  { name: 'Reise', color: '#ffb900' },
];

export interface EventForm {
  title: string;
  allDay: boolean;
  startDate: string;
  startTime: string;
  endDate: string;
  endTime: string;
  timeZone: string;
  attendees: string;
  optional: string;
  rooms: RoomInfo[];
  location: string;
  description: string;
  /** The chosen meeting provider's id, "" for none. */
  meeting: string;
  showAs: ShowAs;
  /** Minutes as text, "" for no reminder. */
  reminder: string;
  pattern: '' | Recurrence['pattern'];
  until: string;
  isPrivate: boolean;
  calendarId: string;
  categories: string[];
  wholeSeries: boolean;
  teams: boolean;
}

export function deviceZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
}

const pad = (n: number) => String(n).padStart(2, '0');

/** The wall-clock date and time of an instant in a zone, as input texts. */
export function wallClock(iso: string | number, zone: string): { date: string; time: string } {
  const wall = new Date(utcToWall(typeof iso === 'number' ? iso : Date.parse(iso), zone));
  return {
    date: `${wall.getUTCFullYear()}-${pad(wall.getUTCMonth() + 1)}-${pad(wall.getUTCDate())}`,
    time: `${pad(wall.getUTCHours())}:${pad(wall.getUTCMinutes())}`,
  };
}

function wallNumber(date: string, time = '00:00'): number {
  const [y, m, d] = date.split('-').map(Number) as [number, number, number];
  const [hh, mm] = time.split(':').map(Number) as [number, number];
  return Date.UTC(y, m - 1, d, hh || 0, mm || 0);
}

/** The instant of a wall-clock date and time in a zone (two passes around a change of daylight saving). */
export function zonedToUtc(date: string, time: string, zone: string): number {
  return wallToUtc(wallNumber(date, time), zone);
}

/** A date text moved by whole days. */
export function shiftDate(date: string, days: number): string {
  const moved = new Date(wallNumber(date) + days * 86_400_000);
  return `${moved.getUTCFullYear()}-${pad(moved.getUTCMonth() + 1)}-${pad(moved.getUTCDate())}`;
}

/** The form's start and end as instants; all-day events end at midnight UTC after the last day. */
export function formRange(form: Pick<EventForm, 'allDay' | 'startDate' | 'startTime' | 'endDate' | 'endTime' | 'timeZone'>): { start: number; end: number } {
  if (form.allDay) return { start: wallNumber(form.startDate), end: wallNumber(shiftDate(form.endDate, 1)) };
  return { start: zonedToUtc(form.startDate, form.startTime, form.timeZone), end: zonedToUtc(form.endDate, form.endTime, form.timeZone) };
}

export function minutesBetween(form: EventForm): number {
  const { start, end } = formRange({ ...form, allDay: false });
  return Math.round((end - start) / 60_000);
}

/** The form with a new start; the duration stays (a negative one counts as none). */
export function withStart(form: EventForm, date: string, time: string): EventForm {
  if (form.allDay) {
    const endDate = form.endDate < date ? date : form.endDate;
    return { ...form, startDate: date, startTime: time, endDate };
  }
  const length = Math.max(0, minutesBetween(form));
  const start = zonedToUtc(date, time, form.timeZone);
  const end = wallClock(start + length * 60_000, form.timeZone);
  return { ...form, startDate: date, startTime: time, endDate: end.date, endTime: end.time };
}

/** The form with the end at start + minutes. */
export function withDuration(form: EventForm, minutes: number): EventForm {
  const start = zonedToUtc(form.startDate, form.startTime, form.timeZone);
  const end = wallClock(start + minutes * 60_000, form.timeZone);
  return { ...form, endDate: end.date, endTime: end.time };
}

const personText = (people: readonly Person[]) => people.map((person) => formatAddress(person)).join(', ');

export interface FormInputs {
  request: EventRequest;
  existing?: CalendarEvent | undefined;
  /** The default start of a new event (scheduling's default start). */
  defaultStart: Date;
  /** The preference defaultDuration in minutes. */
  defaultDuration: number;
  /** The preference defaultReminder in minutes. */
  defaultReminder: number;
  defaultCalendarId: string;
  /** The provider a new meeting starts with, "" for none. */
  defaultMeeting: string;
  zone?: string;
}

export function initialForm(inputs: FormInputs): EventForm {
  const { existing, request } = inputs;
  const zone = inputs.zone ?? deviceZone();
  const status = existing?.attendeeStatus;
  const required = status?.filter((entry) => entry.type === 'required') ?? [];
  const attendees = required.length > 0 ? required : (existing?.attendees ?? request.attendees ?? []);
  const optional = status?.filter((entry) => entry.type === 'optional') ?? [];
  const rooms = (status?.filter((entry) => entry.type === 'resource') ?? []).map((entry) => ({ name: entry.name || entry.address, address: entry.address }));
  let times: Pick<EventForm, 'startDate' | 'startTime' | 'endDate' | 'endTime'>;
  if (existing?.isAllDay) {
    const start = existing.start.slice(0, 10);
    const lastDay = shiftDate(existing.end.slice(0, 10), -1);
    times = { startDate: start, startTime: '09:00', endDate: lastDay < start ? start : lastDay, endTime: '10:00' };
  } else if (existing) {
    const start = wallClock(existing.start, zone);
    const end = wallClock(existing.end, zone);
    times = { startDate: start.date, startTime: start.time, endDate: end.date, endTime: end.time };
  } else {
    const duration = request.kind === 'meeting' ? 30 : inputs.defaultDuration;
    const start = wallClock(inputs.defaultStart.getTime(), zone);
    const end = wallClock(inputs.defaultStart.getTime() + duration * 60_000, zone);
    times = { startDate: start.date, startTime: start.time, endDate: end.date, endTime: end.time };
  }
  const reminder = existing ? (existing.reminderMinutes === null ? '' : String(existing.reminderMinutes ?? inputs.defaultReminder)) : String(inputs.defaultReminder);
  return {
    title: existing?.subject ?? request.subject ?? '',
    allDay: !!existing?.isAllDay,
    ...times,
    timeZone: zone,
    attendees: personText(attendees),
    optional: personText(optional),
    rooms,
    location: existing?.location ?? '',
    description: existing?.body ?? request.body ?? '',
    meeting: !existing && request.kind === 'meeting' ? inputs.defaultMeeting : '',
    showAs: existing?.showAs ?? 'busy',
    reminder,
    pattern: '',
    until: '',
    isPrivate: false,
    calendarId: existing?.calendarId ?? inputs.defaultCalendarId,
    categories: [...(existing?.categories ?? [])],
    wholeSeries: false,
    teams: false,
  };
}

const people = (text: string): Person[] => parseAddressList(text).map((entry) => ({ name: entry.name === entry.address ? '' : entry.name, address: entry.address }));

/** The event data the form describes. */
export function draftOf(form: EventForm, defaultCalendarId: string): EventDraft {
  const { start, end } = formRange(form);
  const draft: EventDraft = {
    subject: form.title.trim() || UNTITLED,
    start: new Date(start).toISOString(),
    end: new Date(end).toISOString(),
    timeZone: form.timeZone,
    attendees: people(form.attendees),
    optionalAttendees: people(form.optional),
    rooms: form.rooms,
    body: form.description,
    location: form.location.trim(),
    isAllDay: form.allDay,
    showAs: form.showAs,
    reminderMinutes: form.reminder === '' ? null : Number(form.reminder),
    isPrivate: form.isPrivate,
    categories: form.categories,
  };
  if (form.pattern) draft.recurrence = { pattern: form.pattern, interval: 1, ...(form.until ? { until: form.until } : {}) };
  if (form.calendarId && form.calendarId !== defaultCalendarId) draft.calendarId = form.calendarId;
  return draft;
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** Only what changed against the snapshot; timeZone whenever anything did. */
export function patchOf(draft: EventDraft, snapshot: EventDraft, firstBody: string, teams: boolean): Partial<EventDraft> {
  const patch: Partial<EventDraft> = {};
  const put = <K extends keyof EventDraft>(key: K) => {
    patch[key] = draft[key];
  };
  for (const key of ['subject', 'location', 'showAs', 'reminderMinutes', 'isPrivate', 'categories'] as const) if (!same(draft[key], snapshot[key])) put(key);
  if (!same(draft.start, snapshot.start) || !same(draft.end, snapshot.end) || !same(draft.isAllDay, snapshot.isAllDay)) {
    put('start');
    put('end');
    put('isAllDay');
  }
  if (!same(draft.attendees, snapshot.attendees) || !same(draft.optionalAttendees, snapshot.optionalAttendees) || !same(draft.rooms, snapshot.rooms)) {
    put('attendees');
    put('optionalAttendees');
    put('rooms');
    put('location');
  }
  if (draft.body !== firstBody) put('body');
  if (teams) patch.teamsMeeting = true;
  if (Object.keys(patch).length > 0) put('timeZone');
  return patch;
}

/** An event the user organises that has people (not rooms) invited. */
export function isMeetingWithAttendees(event: CalendarEvent): boolean {
  if (event.isOrganizer === false) return false;
  if (event.attendeeStatus?.length) return event.attendeeStatus.some((entry) => entry.type !== 'resource');
  return event.attendees.length > 0;
}

/** Whether saving the patch sends the attendees an update. */
export function sendsUpdate(event: CalendarEvent, patch: Partial<EventDraft>): boolean {
  return isMeetingWithAttendees(event) && ['subject', 'start', 'location', 'attendees', 'body', 'teamsMeeting'].some((key) => key in patch);
}

export function reminderLabel(minutes: number): string {
  if (minutes === 0) return t('Zu Beginn');
  if (minutes < 60) return t('{n} Minuten vorher', { n: minutes });
  if (minutes === 60) return t('1 Stunde vorher');
  if (minutes < 1440) return t('{n} Stunden vorher', { n: String(Math.round((minutes / 60) * 10) / 10).replace('.', ',') });
  if (minutes === 1440) return t('1 Tag vorher');
  if (minutes === 10080) return t('1 Woche vorher');
  return t('{n} Tage vorher', { n: Math.round(minutes / 1440) });
}

/** The reminder steps plus the current value, ascending. */
export function reminderChoices(current: string): number[] {
  const list = new Set(REMINDER_STEPS);
  if (current !== '' && Number.isFinite(Number(current))) list.add(Number(current));
  return [...list].sort((a, b) => a - b);
}

export function durationLabel(minutes: number): string {
  if (minutes === 60) return t('1 Std.');
  if (minutes === 90) return t('1,5 Std.');
  if (minutes === 120) return t('2 Std.');
  return t('{n} Min.', { n: minutes });
}


/** "Dieser Termin überschneidet sich mit: …" for the loaded events in the chosen time, or "". */
export function conflictText(events: readonly CalendarEvent[], selfId: string | undefined, range: { start: number; end: number }, allDay: boolean): string {
  const hits = events.filter(
    (event) =>
      event.id !== selfId &&
      event.calendarId !== HOLIDAYS_CALENDAR_ID &&
      event.showAs !== 'free' &&
      !!event.isAllDay === allDay &&
      Date.parse(event.start) < range.end &&
      range.start < Date.parse(event.end),
  );
  if (hits.length === 0) return '';
  const names = hits.slice(0, 3).map((event) => (event.isAllDay ? event.subject : `${event.subject} (${timeText(event.start)})`));
  const rest = hits.length > 3 ? ' ' + t('und weitere: {n}', { n: hits.length - 3 }) : '';
  return t('Dieser Termin überschneidet sich mit: {list}', { list: names.join(', ') }) + rest;
}

const minuteText = (minutes: number) => `${pad(Math.floor(minutes / 60))}:${pad(minutes % 60)}`;

/** Whether a quick entry found anything worth offering. */
export function quickFound(entry: QuickEntry): boolean {
  return !!entry.date || entry.people.length > 0 || entry.durationMinutes !== undefined || !!entry.location || !!entry.allDay || entry.startMinutes !== undefined;
}

/** "Erkannt: …" without the prefix: date · time · people · place. */
export function quickSummary(entry: QuickEntry, defaultMinutes: number): string {
  const parts: string[] = [];
  if (entry.date) parts.push(format(entry.date, { weekday: 'short', day: 'numeric', month: 'short' }));
  if (entry.allDay) parts.push(t('Ganztägig'));
  else if (entry.startMinutes !== undefined) {
    const end = entry.endMinutes ?? entry.startMinutes + (entry.durationMinutes ?? defaultMinutes);
    parts.push(`${minuteText(entry.startMinutes)}–${minuteText(end % 1440)}`);
  } else if (entry.durationMinutes !== undefined) parts.push(t('{n} Min.', { n: entry.durationMinutes }));
  if (entry.people.length > 0) parts.push(t('mit {names}', { names: entry.people.join(', ') }));
  if (entry.location) parts.push('@ ' + entry.location);
  return parts.join(' · ');
}

const localDateText = (date: Date) => `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;

/**
 * Applies a quick entry: times, place, the people found among the address
 * suggestions; names without a hit stay in the title as "mit {names}".
 */
export function applyQuickEntry(form: EventForm, entry: QuickEntry, defaultMinutes: number, lookup: (name: string) => Person | undefined): EventForm {
  let next = { ...form };
  const range = quickEntryRange(entry, defaultMinutes);
  if (entry.allDay && entry.date) {
    const day = localDateText(entry.date);
    next = { ...next, allDay: true, startDate: day, endDate: day };
  } else if (range) {
    // the entry's times are read as wall-clock times of the chosen zone
    const start = localDateText(range.start);
    const end = localDateText(range.end);
    const time = (date: Date) => `${pad(date.getHours())}:${pad(date.getMinutes())}`;
    next = { ...next, allDay: false, startDate: start, startTime: time(range.start), endDate: end, endTime: time(range.end) };
  } else if (entry.date) {
    next = withStart(next, localDateText(entry.date), next.startTime);
  } else if (entry.durationMinutes !== undefined) {
    next = withDuration(next, entry.durationMinutes);
  }
  if (entry.location) next.location = entry.location;
  const found: Person[] = [];
  const missing: string[] = [];
  for (const name of entry.people) {
    const hit = lookup(name);
    if (hit) found.push(hit);
    else missing.push(name);
  }
  if (found.length > 0) next.attendees = [next.attendees.trim(), personText(found)].filter(Boolean).join(', ');
  const phrase = missing.length > 0 ? t('mit {names}', { names: missing.join(', ') }) : '';
  next.title = [entry.subject, phrase].filter(Boolean).join(' ');
  return next;
}

/** The question before deleting an event the editor shows; null when the cancel panel takes over. */
export function deleteQuestion(subject: string, wholeSeries: boolean, attendees: boolean, informs: boolean): { message: string; confirmLabel: string } {
  if (wholeSeries) return { message: t('Ganze Serie „{subject}“ löschen?', { subject }), confirmLabel: t('Serie löschen') };
  if (attendees) {
    return informs
      ? { message: t('Termin „{subject}“ löschen? Die Teilnehmenden erhalten eine Absage.', { subject }), confirmLabel: t('Löschen') }
      : { message: t('Termin „{subject}“ löschen? Die Teilnehmenden werden darüber nicht informiert.', { subject }), confirmLabel: t('Löschen') };
  }
  return { message: t('Termin „{subject}“ löschen?', { subject }), confirmLabel: t('Löschen') };
}

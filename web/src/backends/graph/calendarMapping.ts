/**
 * The translation between Microsoft Graph's calendar records and the
 * calendar contract's: events, reminders, permissions and schedules read
 * from Graph, and `toGraph`, the Graph body of event data. Kept apart from
 * the request path in calendar.ts, so each side can be read (and tested)
 * without the other.
 *
 * Graph is asked for UTC times (Prefer outlook.timezone="UTC"), and answers
 * them without "Z" and with seven fraction digits; `graphInstant` makes
 * them the contract's ISO instants.
 */
import { findMeetingLink, meetingLabel, meetingProviderOf, meetingText } from '../../calendar/model/meetings.ts';
import { zonedTime } from '../../calendar/model/meetingProviders.ts';
import {
  SHARE_ROLES,
  type AttendeeResponse,
  type AttendeeStatus,
  type CalendarEvent,
  type CalendarReminder,
  type CalendarShare,
  type EventDraft,
  type ScheduleInfo,
  type ShareRole,
  type ShowAs,
} from '../../calendar/model/types.ts';

export interface GraphDateTime {
  dateTime?: string;
  timeZone?: string;
}

interface GraphEmail {
  emailAddress?: { name?: string; address?: string };
}

export interface GraphEvent {
  id: string;
  subject?: string | null;
  start?: GraphDateTime;
  end?: GraphDateTime;
  isAllDay?: boolean;
  showAs?: string;
  type?: string;
  location?: { displayName?: string };
  attendees?: (GraphEmail & { type?: string; status?: { response?: string } })[];
  seriesMasterId?: string | null;
  categories?: string[];
  bodyPreview?: string;
  onlineMeeting?: { joinUrl?: string } | null;
  isReminderOn?: boolean;
  reminderMinutesBeforeStart?: number;
  isCancelled?: boolean;
  isOrganizer?: boolean;
  organizer?: GraphEmail;
  responseStatus?: { response?: string };
}

/** A Graph time as an ISO instant: midnight UTC of the date for all-day events, else without fraction and with "Z". */
export function graphInstant(value: GraphDateTime | undefined, allDay: boolean): string {
  const text = value?.dateTime ?? '';
  if (allDay) return text.slice(0, 10) + 'T00:00:00Z';
  if (text.endsWith('Z')) return text;
  return text.replace(/\.\d+$/, '') + 'Z';
}

const RESPONSES: Record<string, AttendeeResponse> = {
  organizer: 'accepted',
  accepted: 'accepted',
  tentativelyAccepted: 'tentative',
  declined: 'declined',
};
const response = (value: string | undefined): AttendeeResponse => RESPONSES[value ?? ''] ?? 'none';
const SHOW_AS: readonly string[] = ['free', 'tentative', 'busy', 'oof', 'workingElsewhere'];

export function mapGraphEvent(e: GraphEvent, accountId: string, calendarId: string | undefined): CalendarEvent {
  const allDay = e.isAllDay ?? false;
  const attendees = e.attendees ?? [];
  const event: CalendarEvent = {
    id: accountId + ':' + e.id,
    subject: e.subject || '(ohne Titel)',
    accountId,
    start: graphInstant(e.start, allDay),
    end: graphInstant(e.end, allDay),
    isAllDay: allDay,
    isRecurring: e.type === 'occurrence' || e.type === 'exception',
    attendees: attendees.map((a) => ({ name: a.emailAddress?.name || a.emailAddress?.address || '', address: a.emailAddress?.address ?? '' })),
  };
  if (calendarId !== undefined) event.calendarId = calendarId;
  if (e.showAs && e.showAs !== 'unknown' && SHOW_AS.includes(e.showAs)) event.showAs = e.showAs as ShowAs;
  const location = e.location?.displayName;
  if (location) event.location = location;
  if (attendees.length > 0) {
    event.attendeeStatus = attendees.map(
      (a): AttendeeStatus => ({
        name: a.emailAddress?.name || a.emailAddress?.address || '',
        address: a.emailAddress?.address ?? '',
        type: a.type === 'optional' ? 'optional' : a.type === 'resource' ? 'resource' : 'required',
        response: response(a.status?.response),
      }),
    );
  }
  if (e.seriesMasterId) event.seriesMasterId = e.seriesMasterId;
  if (e.categories && e.categories.length > 0) event.categories = e.categories;
  const preview = e.bodyPreview?.trim();
  if (preview) event.body = preview;
  const joinUrl = e.onlineMeeting?.joinUrl;
  const meeting = joinUrl ? { provider: meetingProviderOf(joinUrl), joinUrl } : findMeetingLink(`${location ?? ''} ${e.bodyPreview ?? ''}`);
  if (meeting) event.onlineMeeting = meeting;
  if (e.isReminderOn === false || e.isCancelled === true) event.reminderMinutes = null;
  else if (typeof e.reminderMinutesBeforeStart === 'number') event.reminderMinutes = e.reminderMinutesBeforeStart;
  if (e.isCancelled === true) event.isCancelled = true;
  if (typeof e.isOrganizer === 'boolean') event.isOrganizer = e.isOrganizer;
  if (e.isOrganizer === false) {
    const organizer = e.organizer?.emailAddress;
    if (organizer?.address) event.organizer = { name: organizer.name || organizer.address, address: organizer.address };
    event.response = response(e.responseStatus?.response);
  }
  return event;
}

export interface GraphReminder {
  eventId: string;
  eventSubject?: string;
  eventStartTime?: GraphDateTime;
  eventEndTime?: GraphDateTime;
  eventLocation?: { displayName?: string };
  eventWebLink?: string;
  reminderFireTime?: GraphDateTime;
}

export function mapGraphReminder(r: GraphReminder, accountId: string): CalendarReminder {
  const reminder: CalendarReminder = {
    eventId: accountId + ':' + r.eventId,
    accountId,
    subject: r.eventSubject || '(ohne Titel)',
    start: graphInstant(r.eventStartTime, false),
    end: graphInstant(r.eventEndTime, false),
    fireAt: graphInstant(r.reminderFireTime, false),
  };
  if (r.eventLocation?.displayName) reminder.location = r.eventLocation.displayName;
  if (r.eventWebLink) reminder.webLink = r.eventWebLink;
  return reminder;
}

export interface GraphPermission {
  id: string;
  role?: string;
  allowedRoles?: string[];
  isRemovable?: boolean;
  isInsideOrganization?: boolean;
  emailAddress?: { name?: string; address?: string };
}

const ALL_ROLES: readonly string[] = [...SHARE_ROLES, 'none', 'custom'];

export function mapGraphPermission(p: GraphPermission): CalendarShare {
  const share: CalendarShare = {
    id: p.id,
    role: ALL_ROLES.includes(p.role ?? '') ? (p.role as ShareRole) : 'custom',
    allowedRoles: (p.allowedRoles ?? []).filter((role): role is ShareRole => SHARE_ROLES.includes(role as ShareRole)),
    removable: p.isRemovable !== false,
  };
  if (p.emailAddress?.name) share.name = p.emailAddress.name;
  if (p.emailAddress?.address) share.email = p.emailAddress.address;
  if (typeof p.isInsideOrganization === 'boolean') share.insideOrganization = p.isInsideOrganization;
  return share;
}

export interface GraphSchedule {
  scheduleId: string;
  error?: unknown;
  scheduleItems?: { status?: string; start?: GraphDateTime; end?: GraphDateTime }[];
  workingHours?: { daysOfWeek?: string[]; startTime?: string; endTime?: string; timeZone?: { name?: string } };
}

const DAYS = ['sunday', 'monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday'];
const BUSY: readonly string[] = ['busy', 'tentative', 'oof', 'workingElsewhere'];

export function mapGraphSchedule(s: GraphSchedule): ScheduleInfo {
  const info: ScheduleInfo = {
    address: s.scheduleId,
    busy: (s.scheduleItems ?? [])
      .filter((item) => item.status !== 'free')
      .map((item) => ({
        start: graphInstant(item.start, false),
        end: graphInstant(item.end, false),
        status: (BUSY.includes(item.status ?? '') ? item.status : 'busy') as ScheduleInfo['busy'][number]['status'],
      })),
  };
  if (s.error) info.unavailable = true;
  const hours = s.workingHours;
  if (hours?.startTime && hours.endTime) {
    info.workingHours = {
      start: hours.startTime.slice(0, 5),
      end: hours.endTime.slice(0, 5),
      days: (hours.daysOfWeek ?? []).map((day) => DAYS.indexOf(day.toLowerCase())).filter((n) => n >= 0),
    };
    if (hours.timeZone?.name) info.workingHours.timeZone = hours.timeZone.name;
  }
  return info;
}

/** An instant as Graph's UTC dateTime: without "Z" and fraction. */
export function graphUtc(iso: string): string {
  return new Date(iso).toISOString().slice(0, 19);
}

function knownZone(zone: string): boolean {
  try {
    new Intl.DateTimeFormat('en-US', { timeZone: zone });
    return true;
  } catch {
    return false;
  }
}

/** The Graph body of event data; wall-clock times in the data's zone only with `withZone` (default: with a recurrence). */
export function toGraph(data: Partial<EventDraft>, withZone = data.recurrence !== undefined): Record<string, unknown> {
  const body: Record<string, unknown> = {};
  if (data.subject !== undefined) body.subject = data.subject;
  if (data.isAllDay !== undefined) body.isAllDay = data.isAllDay;
  const allDay = data.isAllDay === true;
  const zone = withZone && !allDay && data.timeZone && data.timeZone !== 'UTC' && knownZone(data.timeZone) ? data.timeZone : '';
  const timeZone = allDay ? data.timeZone || 'UTC' : zone || 'UTC';
  const time = (iso: string) => (allDay ? iso.slice(0, 10) + 'T00:00:00' : zone ? zonedTime(iso, zone).slice(0, 19) : graphUtc(iso));
  if (data.start !== undefined) body.start = { dateTime: time(data.start), timeZone };
  if (data.end !== undefined) body.end = { dateTime: time(data.end), timeZone };
  const meeting = data.onlineMeeting;
  if (data.location !== undefined || meeting) body.location = { displayName: meeting ? meetingLabel(meeting.provider) : (data.location ?? '') };
  if (data.body !== undefined) body.body = { contentType: 'Text', content: meeting ? `${data.body}\n\n${meetingText(meeting)}` : data.body };
  if (data.attendees !== undefined || data.optionalAttendees !== undefined || data.rooms !== undefined) {
    const person = (type: string) => (p: { name: string; address: string }) => ({ type, emailAddress: { address: p.address, name: p.name } });
    body.attendees = [
      ...(data.attendees ?? []).map(person('required')),
      ...(data.optionalAttendees ?? []).map(person('optional')),
      ...(data.rooms ?? []).map(person('resource')),
    ];
  }
  if (data.rooms && data.rooms.length > 0 && !meeting) {
    body.locations = data.rooms.map((room) => ({ displayName: room.name, locationEmailAddress: room.address, locationType: 'conferenceRoom' }));
    body.location = { displayName: data.location?.trim() || data.rooms.map((room) => room.name).join('; ') };
  }
  if (data.teamsMeeting) {
    body.isOnlineMeeting = true;
    body.onlineMeetingProvider = 'teamsForBusiness';
  }
  if (data.showAs !== undefined) body.showAs = data.showAs;
  if (data.reminderMinutes !== undefined) {
    body.isReminderOn = data.reminderMinutes !== null;
    if (data.reminderMinutes !== null) body.reminderMinutesBeforeStart = data.reminderMinutes;
  }
  if (data.isPrivate !== undefined) body.sensitivity = data.isPrivate ? 'private' : 'normal';
  if (data.categories !== undefined) body.categories = data.categories;
  if (data.recurrence && data.start !== undefined) {
    const startDate = zone ? zonedTime(data.start, zone).slice(0, 10) : new Date(data.start).toISOString().slice(0, 10);
    const [y, m, d] = startDate.split('-').map(Number) as [number, number, number];
    const weekday = DAYS[new Date(Date.UTC(y, m - 1, d)).getUTCDay()]!;
    const { pattern: kind, interval, until } = data.recurrence;
    const pattern: Record<string, unknown> = { interval: Math.max(1, interval) };
    if (kind === 'daily') pattern.type = 'daily';
    else if (kind === 'weekly') Object.assign(pattern, { type: 'weekly', daysOfWeek: [weekday], firstDayOfWeek: 'monday' });
    else if (kind === 'monthly') Object.assign(pattern, { type: 'absoluteMonthly', dayOfMonth: d });
    else Object.assign(pattern, { type: 'absoluteYearly', dayOfMonth: d, month: m });
    body.recurrence = { pattern, range: until ? { type: 'endDate', startDate, endDate: until.slice(0, 10) } : { type: 'noEnd', startDate } };
  }
  return body;
}

/**
 * The records that travel between the calendar views and the calendar
 * back-ends, and the `CalendarBackend` interface itself. Every ability beyond
 * listing events is an optional member: a view tests for it and hides or
 * disables the control that needs it.
 *
 * Times are ISO 8601 instants in UTC. All-day events run from midnight UTC
 * of their first day to midnight UTC of the day after their last day.
 */

export type ShowAs = 'free' | 'tentative' | 'busy' | 'oof' | 'workingElsewhere';
export type AttendeeResponse = 'accepted' | 'tentative' | 'declined' | 'none';

export interface Person {
  name: string;
  address: string;
}

export interface AttendeeStatus extends Person {
  type: 'required' | 'optional' | 'resource';
  response: AttendeeResponse;
}

export type MeetingProviderId =
  | 'webex'
  | 'teams'
  | 'google'
  | 'zoom'
  | 'jitsi'
  | 'opentalk'
  | 'bigbluebutton'
  | 'alfaview'
  | 'goto'
  | 'odoo'
  | 'other';

export interface OnlineMeeting {
  provider: MeetingProviderId;
  joinUrl: string;
  meetingNumber?: string;
  password?: string;
  sipAddress?: string;
}

/** One event, or one occurrence of a series, as every back-end returns it. */
export interface CalendarEvent {
  id: string;
  accountId: string;
  calendarId?: string;
  subject: string;
  start: string;
  end: string;
  isAllDay?: boolean;
  showAs?: ShowAs;
  isRecurring?: boolean;
  seriesMasterId?: string;
  location?: string;
  attendees: Person[];
  attendeeStatus?: AttendeeStatus[];
  categories?: string[];
  body?: string;
  onlineMeeting?: OnlineMeeting;
  reminderMinutes?: number | null;
  isCancelled?: boolean;
  isOrganizer?: boolean;
  organizer?: Person;
  response?: AttendeeResponse;
}

export interface RoomInfo {
  name: string;
  address: string;
  kind?: 'room' | 'resource';
  capacity?: number;
  building?: string;
}

export interface Recurrence {
  pattern: 'daily' | 'weekly' | 'monthly' | 'yearly';
  interval: number;
  until?: string;
}

/** Input of createEvent; any subset of it is the patch of updateEvent. */
export interface EventDraft {
  subject: string;
  start: string;
  end: string;
  timeZone: string;
  isAllDay?: boolean;
  location?: string;
  body: string;
  attendees: Person[];
  optionalAttendees?: Person[];
  rooms?: RoomInfo[];
  teamsMeeting?: boolean;
  showAs?: ShowAs;
  reminderMinutes?: number | null;
  isPrivate?: boolean;
  categories?: string[];
  recurrence?: Recurrence;
  calendarId?: string;
  onlineMeeting?: OnlineMeeting;
}

export interface CalendarInfo {
  id: string;
  name: string;
  color?: string;
  isDefault?: boolean;
  canEdit?: boolean;
  owner?: string;
  isPerson?: boolean;
  canShare?: boolean;
}

export interface BusySlot {
  start: string;
  end: string;
  status: 'busy' | 'tentative' | 'oof' | 'workingElsewhere';
}

export interface WorkingHours {
  start: string;
  end: string;
  days: number[];
  timeZone?: string;
}

/** Free/busy of one address. */
export interface ScheduleInfo {
  address: string;
  busy: BusySlot[];
  unavailable?: boolean;
  workingHours?: WorkingHours;
}

export type ShareRole =
  | 'freeBusyRead'
  | 'limitedRead'
  | 'read'
  | 'write'
  | 'delegateWithoutPrivateEventAccess'
  | 'delegateWithPrivateEventAccess'
  | 'none'
  | 'custom';

export const SHARE_ROLES: readonly ShareRole[] = [
  'freeBusyRead',
  'limitedRead',
  'read',
  'write',
  'delegateWithoutPrivateEventAccess',
  'delegateWithPrivateEventAccess',
];

export interface CalendarShare {
  id: string;
  role: ShareRole;
  allowedRoles: ShareRole[];
  removable: boolean;
  name?: string;
  email?: string;
  insideOrganization?: boolean;
}

export interface CalendarReminder {
  eventId: string;
  accountId: string;
  subject: string;
  start: string;
  end: string;
  location?: string;
  webLink?: string;
  fireAt: string;
}

/** What other views hand to the event editor to propose an appointment or meeting. */
export interface EventRequest {
  kind: 'appointment' | 'meeting';
  start?: Date;
  subject?: string;
  body?: string;
  attendees?: Person[];
  /** Told once the editor created the event. */
  onCreated?: (event: CalendarEvent) => void;
}

export interface SeriesOption {
  series: boolean;
}

/** One calendar back-end: Microsoft 365, Exchange, CalDAV, Odoo, local or a subscription. */
export interface CalendarBackend {
  /** "graph", "ews", "odoo", "dav", "local" or "ics". */
  readonly kind: string;
  /** The account the calendar belongs to. */
  readonly ownerId: string;
  /** Addresses whose calendars are listed as person calendars. */
  personAddresses?: () => string[];
  shareRoles?: readonly ShareRole[];
  shareProvider?: string;

  listCalendars?(): Promise<CalendarInfo[]>;
  openPersonCalendar?(address: string): Promise<CalendarInfo>;
  listEvents(fromIso: string, toIso: string, calendarId?: string): Promise<CalendarEvent[]>;
  getEventBody?(event: CalendarEvent): Promise<{ contentType: 'html' | 'text'; content: string }>;
  createEvent?(draft: EventDraft): Promise<CalendarEvent>;
  updateEvent?(event: CalendarEvent, patch: Partial<EventDraft>, options?: SeriesOption): Promise<CalendarEvent>;
  cancelEvent?(event: CalendarEvent, comment: string, options?: SeriesOption): Promise<void>;
  deleteEvent?(event: CalendarEvent): Promise<void>;
  respondToEvent?(event: CalendarEvent, response: Exclude<AttendeeResponse, 'none'>, comment?: string): Promise<void>;
  getSchedule?(addresses: string[], fromIso: string, toIso: string): Promise<ScheduleInfo[]>;
  listRooms?(): Promise<RoomInfo[]>;
  searchDirectory?(query: string): Promise<Person[]>;
  listReminders?(fromIso: string, toIso: string): Promise<CalendarReminder[]>;
  dismissReminder?(event: CalendarReminder): Promise<void>;
  snoozeReminder?(event: CalendarReminder, until: Date): Promise<void>;
  listShares?(calendarId?: string): Promise<CalendarShare[]>;
  share?(calendarId: string | undefined, person: { email: string; name?: string }, role: ShareRole): Promise<CalendarShare>;
  updateShare?(calendarId: string | undefined, shareId: string, role: ShareRole): Promise<void>;
  unshare?(calendarId: string | undefined, shareId: string): Promise<void>;
}

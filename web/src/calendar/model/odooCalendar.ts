/**
 * The user's appointments of an Odoo system behind the calendar interface,
 * through the Odoo connector. Odoo offers no calendar list: the views show
 * one calendar named by the calendar label.
 */
import { meetingLabel, meetingProviderOf, meetingText } from './meetings.ts';
import type { CalendarBackend, CalendarEvent, EventDraft, ShowAs } from './types.ts';

/** A calendar row as the Odoo connector returns it. */
export interface OdooCalendarRow {
  id: number | string;
  name: string;
  start: string;
  stop: string;
  allday?: boolean;
  show_as?: string;
  recurring?: boolean;
  location?: string | false;
  videocall_location?: string | false;
  attendees?: { name: string; email: string }[];
  url?: string;
}

export interface OdooCalendarCreate {
  name: string;
  start: string;
  stop: string;
  description: string;
  attendee_emails: string[];
  location: string;
  videocall_location: string;
}

/** What the calendar needs of the Odoo connector. */
export interface OdooCalendarClient {
  calendarList?(fromIso: string, toIso: string): Promise<OdooCalendarRow[]>;
  calendarCreate?(data: OdooCalendarCreate): Promise<OdooCalendarRow>;
}

const SHOW_AS: readonly string[] = ['free', 'tentative', 'busy', 'oof', 'workingElsewhere'];

/** The invitation text appended to the description of an event with an online meeting. */
export function meetingInvitation(meeting: NonNullable<EventDraft['onlineMeeting']>): string {
  return meetingText(meeting);
}

export class OdooCalendar implements CalendarBackend {
  readonly kind = 'odoo';

  constructor(
    readonly client: OdooCalendarClient,
    readonly accountId = 'odoo',
  ) {}

  /** The connector the calendar was built over. */
  get connector(): OdooCalendarClient {
    return this.client;
  }

  get ownerId(): string {
    return this.accountId;
  }

  /** Maps one connector row. */
  toEvent(row: OdooCalendarRow): CalendarEvent {
    const event: CalendarEvent = {
      id: `${this.accountId}:${row.id}`,
      accountId: this.accountId,
      calendarId: 'main',
      subject: row.name?.trim() || '(ohne Titel)',
      start: row.start,
      end: row.stop,
      isAllDay: row.allday ?? false,
      isRecurring: row.recurring ?? false,
      attendees: (row.attendees ?? []).map((attendee) => ({ name: attendee.name, address: attendee.email })),
    };
    if (row.show_as && SHOW_AS.includes(row.show_as)) event.showAs = row.show_as as ShowAs;
    if (typeof row.location === 'string' && row.location !== '') event.location = row.location;
    if (typeof row.videocall_location === 'string' && row.videocall_location !== '') {
      event.onlineMeeting = { provider: meetingProviderOf(row.videocall_location), joinUrl: row.videocall_location };
    }
    return event;
  }

  async listEvents(fromIso: string, toIso: string): Promise<CalendarEvent[]> {
    if (!this.client.calendarList) return [];
    const rows = await this.client.calendarList(fromIso, toIso);
    return rows.map((row) => this.toEvent(row));
  }

  async createEvent(data: EventDraft): Promise<CalendarEvent> {
    if (!this.client.calendarCreate) throw new Error('Odoo calendar cannot create events');
    const meeting = data.onlineMeeting;
    const row = await this.client.calendarCreate({
      name: data.subject,
      start: data.start,
      stop: data.end,
      description: meeting ? `${data.body}\n\n${meetingInvitation(meeting)}` : data.body,
      attendee_emails: data.attendees.map((attendee) => attendee.address),
      location: meeting ? meetingLabel(meeting.provider) : (data.location ?? ''),
      videocall_location: meeting?.joinUrl ?? '',
    });
    const event = this.toEvent(row);
    if (meeting) event.onlineMeeting = meeting;
    return event;
  }
}

/**
 * The calendar kept on this device, loaded on first use. The services are
 * built at start, the calendar's code (event store, demo week, free/busy
 * examples) is only needed once something lists or changes events: this
 * stand-in answers every call of the device calendar by loading it once and
 * handing the call on, so callers see the same calendar in every respect.
 */
import type { LocalCalendar as DeviceCalendar } from './localCalendar.ts';
import type {
  AttendeeResponse,
  CalendarBackend,
  CalendarEvent,
  CalendarInfo,
  CalendarShare,
  EventDraft,
  ScheduleInfo,
  SeriesOption,
  ShareRole,
} from './types.ts';

/** The callable members of a type: every one of them must be handed on. */
type Methods<T> = { [K in keyof T]-?: T[K] extends (...args: never[]) => unknown ? K : never }[keyof T];

export class LazyLocalCalendar implements CalendarBackend, Pick<DeviceCalendar, Methods<DeviceCalendar>> {
  readonly kind = 'local';
  personAddresses: () => string[] = () => [];
  private calendar: Promise<DeviceCalendar> | undefined;

  constructor(
    readonly accountId = 'demo',
    readonly seedDate?: Date,
  ) {}

  get ownerId(): string {
    return this.accountId;
  }

  /** The device calendar, loaded once; a failed load is tried again on the next call. */
  private loaded(): Promise<DeviceCalendar> {
    this.calendar ??= import('./localCalendar.ts').then(
      ({ LocalCalendar }) => {
        const calendar = new LocalCalendar(this.accountId, this.seedDate);
        calendar.personAddresses = () => this.personAddresses();
        return calendar;
      },
      (err: unknown) => {
        this.calendar = undefined;
        throw err;
      },
    );
    return this.calendar;
  }

  async listCalendars(): Promise<CalendarInfo[]> {
    return (await this.loaded()).listCalendars();
  }
  async openPersonCalendar(address: string): Promise<CalendarInfo> {
    return (await this.loaded()).openPersonCalendar(address);
  }
  async listEvents(fromIso: string, toIso: string, calendarId?: string): Promise<CalendarEvent[]> {
    return (await this.loaded()).listEvents(fromIso, toIso, calendarId);
  }
  async createEvent(draft: EventDraft): Promise<CalendarEvent> {
    return (await this.loaded()).createEvent(draft);
  }
  async updateEvent(event: CalendarEvent, patch: Partial<EventDraft>, options?: SeriesOption): Promise<CalendarEvent> {
    return (await this.loaded()).updateEvent(event, patch, options);
  }
  async cancelEvent(event: CalendarEvent, comment: string, options?: SeriesOption): Promise<void> {
    return (await this.loaded()).cancelEvent(event, comment, options);
  }
  async deleteEvent(event: CalendarEvent): Promise<void> {
    return (await this.loaded()).deleteEvent(event);
  }
  async respondToEvent(event: CalendarEvent, response: Exclude<AttendeeResponse, 'none'>): Promise<void> {
    return (await this.loaded()).respondToEvent(event, response);
  }
  async getSchedule(addresses: string[], fromIso: string, toIso: string): Promise<ScheduleInfo[]> {
    return (await this.loaded()).getSchedule(addresses, fromIso, toIso);
  }
  async listShares(calendarId?: string): Promise<CalendarShare[]> {
    return (await this.loaded()).listShares(calendarId);
  }
  async share(calendarId: string | undefined, person: { email: string; name?: string }, role: ShareRole): Promise<CalendarShare> {
    return (await this.loaded()).share(calendarId, person, role);
  }
  async updateShare(calendarId: string | undefined, shareId: string, role: ShareRole): Promise<void> {
    return (await this.loaded()).updateShare(calendarId, shareId, role);
  }
  async unshare(calendarId: string | undefined, shareId: string): Promise<void> {
    return (await this.loaded()).unshare(calendarId, shareId);
  }
}

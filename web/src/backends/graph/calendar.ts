/**
 * The Microsoft 365 calendar over the Graph calendar API: calendars and
 * other people's calendars, events through calendarView, bodies, writing
 * with series handling, cancelling, answers, free/busy in groups of 20,
 * the server's reminders and sharing through calendar permissions.
 *
 * One request path: the account token (the shared-calendar token for
 * "/users/…" paths when one is set), UTC answers, and every failure as
 * "Kalender-Fehler {status}: {details}". Next links are followed only under
 * the configured Graph root, so no token goes to another server, and a
 * calendarView that needs more than four pages fails as incomplete instead
 * of showing part of the range as all of it.
 */
import { NotFoundError, TransientError, markText, withText } from '../../core/errors.ts';
import { desktopFetch, isDesktop } from '../../core/gateway.ts';
import type {
  AttendeeResponse,
  CalendarBackend,
  CalendarEvent,
  CalendarInfo,
  CalendarReminder,
  CalendarShare,
  EventDraft,
  ScheduleInfo,
  SeriesOption,
  ShareRole,
} from '../../calendar/model/types.ts';
import {
  graphUtc,
  mapGraphEvent,
  mapGraphPermission,
  mapGraphReminder,
  mapGraphSchedule,
  toGraph,
  type GraphEvent,
  type GraphPermission,
  type GraphReminder,
  type GraphSchedule,
} from './calendarMapping.ts';
import { PROVIDER, TEXT_FOREIGN_LINK, TEXT_NETWORK, graphRoot } from './request.ts';

export const TEXT_CALENDAR_ERROR = markText('Kalender-Fehler {status}: {details}');
export const TEXT_CALENDAR_INCOMPLETE = markText('Der Kalender ist in diesem Zeitraum unvollständig: mehr als {count} Termine. Bitte eine kürzere Ansicht wählen.');
const VIEW_PAGES = 4;
const SCHEDULE_GROUP = 20;

type Token = () => Promise<string>;
type Fetch = (url: string, init: RequestInit) => Promise<Response>;

function calendarError(status: number | string, details: string, notFound = false, retryAfterMs?: number): Error {
  const text = `Kalender-Fehler ${status}: ${details}`;
  const error = notFound ? new NotFoundError(text) : retryAfterMs !== undefined || status === 429 || (typeof status === 'number' && status >= 500) ? new TransientError(text, retryAfterMs) : new Error(text);
  return withText(error, TEXT_CALENDAR_ERROR, { status, details });
}

const enc = encodeURIComponent;

export class GraphCalendar implements CalendarBackend {
  readonly kind = 'graph';
  personAddresses?: () => string[];
  sharedToken?: Token;
  private readonly fetchFn: Fetch;

  constructor(
    readonly ownerId: string,
    private readonly token: Token,
    /** The signed-in Microsoft account's address: calendars owned by others carry their owner. */
    private readonly address = '',
    fetchFn?: Fetch,
  ) {
    this.fetchFn = fetchFn ?? (isDesktop() ? (url, init) => desktopFetch(url, init) : (url, init) => fetch(url, init));
  }

  // --- the one request path ---------------------------------------------------------

  private async send(method: string, path: string, body?: unknown): Promise<Response> {
    const root = graphRoot();
    let url: string;
    if (/^https?:/i.test(path)) {
      // a next link: only under the configured root, else nothing is sent
      if (!path.startsWith(root + '/')) {
        const host = /^https?:\/\/([^/]*)/i.exec(path)?.[1] ?? '';
        throw withText(new Error('foreign link ' + host), TEXT_FOREIGN_LINK, { provider: PROVIDER, host });
      }
      url = path;
    } else url = root + path;
    const relative = url.slice(root.length);
    const bearer = await (relative.startsWith('/users/') && this.sharedToken ? this.sharedToken() : this.token());
    let response: Response;
    try {
      response = await this.fetchFn(url, {
        method,
        headers: { Authorization: 'Bearer ' + bearer, 'Content-Type': 'application/json', Prefer: 'outlook.timezone="UTC"' },
        ...(body === undefined ? {} : { body: JSON.stringify(body) }),
      });
    } catch (err) {
      const details = err instanceof Error ? err.message : String(err);
      throw withText(new TransientError('Netzwerkfehler: ' + details), TEXT_NETWORK, { details });
    }
    return response;
  }

  private async call<T>(method: string, path: string, body?: unknown, okWhenMissing = false): Promise<T | undefined> {
    const response = await this.send(method, path, body);
    if (okWhenMissing && response.status === 404) return undefined;
    const text = await response.text();
    if (!response.ok) {
      const seconds = Number(response.headers.get('Retry-After'));
      throw calendarError(response.status, text.slice(0, 300), response.status === 404, Number.isFinite(seconds) && seconds > 0 ? seconds * 1000 : undefined);
    }
    return text === '' ? undefined : (JSON.parse(text) as T);
  }

  private get<T>(path: string): Promise<T> {
    return this.call<T>('GET', path) as Promise<T>;
  }

  // --- paths ------------------------------------------------------------------------

  private calendarPath(calendarId?: string): string {
    if (calendarId?.startsWith('person:')) return '/users/' + enc(calendarId.slice(7)) + '/calendar';
    return calendarId ? '/me/calendars/' + enc(calendarId) : '/me/calendar';
  }

  private graphId(id: string): string {
    const prefix = this.ownerId + ':';
    return id.startsWith(prefix) ? id.slice(prefix.length) : id;
  }

  private eventPath(event: Pick<CalendarEvent, 'id' | 'calendarId'>): string {
    const base = event.calendarId?.startsWith('person:') ? '/users/' + enc(event.calendarId.slice(7)) : '/me';
    return base + '/events/' + enc(this.graphId(event.id));
  }

  private permissionsPath(calendarId?: string): string {
    return (calendarId ? '/me/calendars/' + enc(calendarId) : '/me/calendar') + '/calendarPermissions';
  }

  // --- calendars --------------------------------------------------------------------

  async listCalendars(): Promise<CalendarInfo[]> {
    const answer = await this.get<{ value: { id: string; name: string; hexColor?: string; isDefaultCalendar?: boolean; canEdit?: boolean; owner?: { name?: string; address?: string } }[] }>('/me/calendars?$top=100');
    const own = this.address.toLowerCase();
    const list: CalendarInfo[] = answer.value.map((c) => {
      const info: CalendarInfo = { id: c.id, name: c.name, isDefault: c.isDefaultCalendar ?? false, canEdit: c.canEdit ?? false };
      if (c.hexColor) info.color = c.hexColor;
      const ownerAddress = c.owner?.address?.toLowerCase();
      if (ownerAddress && ownerAddress !== own) info.owner = c.owner?.name || c.owner?.address;
      return info;
    });
    const people = await Promise.all((this.personAddresses?.() ?? []).map((address) => this.openPersonCalendar(address).catch(() => null)));
    return [...list, ...people.filter((info): info is CalendarInfo => info !== null)];
  }

  async openPersonCalendar(address: string): Promise<CalendarInfo> {
    const clean = address.trim().toLowerCase();
    const c = await this.get<{ name?: string; hexColor?: string; canEdit?: boolean; owner?: { name?: string; address?: string } }>(
      '/users/' + enc(clean) + '/calendar?$select=name,hexColor,canEdit,owner',
    );
    const info: CalendarInfo = {
      id: 'person:' + clean,
      name: c.owner?.name || c.owner?.address || clean,
      canEdit: c.canEdit ?? false,
      owner: c.owner?.address || clean,
      isPerson: true,
    };
    if (c.hexColor) info.color = c.hexColor;
    return info;
  }

  // --- events -----------------------------------------------------------------------

  async listEvents(fromIso: string, toIso: string, calendarId?: string): Promise<CalendarEvent[]> {
    const base = calendarId ? this.calendarPath(calendarId) + '/calendarView' : '/me/calendarView';
    let next: string | undefined = `${base}?startDateTime=${enc(fromIso)}&endDateTime=${enc(toIso)}&$top=250&$orderby=start/dateTime`;
    const events: CalendarEvent[] = [];
    for (let page = 0; next; page += 1) {
      if (page === VIEW_PAGES) {
        const count = VIEW_PAGES * 250;
        throw withText(new Error(`Der Kalender ist in diesem Zeitraum unvollständig: mehr als ${count} Termine.`), TEXT_CALENDAR_INCOMPLETE, { count });
      }
      const answer: { value: GraphEvent[]; '@odata.nextLink'?: string } = await this.get(next);
      for (const e of answer.value) events.push(mapGraphEvent(e, this.ownerId, calendarId));
      next = answer['@odata.nextLink'];
    }
    return events;
  }

  async getEventBody(event: CalendarEvent): Promise<{ contentType: 'html' | 'text'; content: string }> {
    const answer = await this.get<{ body?: { contentType?: string; content?: string } }>(this.eventPath(event) + '?$select=body');
    return { contentType: /^html$/i.test(answer.body?.contentType ?? '') ? 'html' : 'text', content: answer.body?.content ?? '' };
  }

  async createEvent(data: EventDraft): Promise<CalendarEvent> {
    const path = data.calendarId ? this.calendarPath(data.calendarId) + '/events' : '/me/events';
    const created = (await this.call<GraphEvent>('POST', path, toGraph(data)))!;
    const event = mapGraphEvent(created, this.ownerId, data.calendarId);
    if (data.onlineMeeting) event.onlineMeeting = data.onlineMeeting;
    return event;
  }

  async updateEvent(event: CalendarEvent, patch: Partial<EventDraft>, options?: SeriesOption): Promise<CalendarEvent> {
    const master = options?.series === true && !!event.seriesMasterId;
    const target = master ? { ...event, id: event.seriesMasterId! } : event;
    let body: Partial<EventDraft> = patch;
    if (master && (patch.start !== undefined || patch.end !== undefined)) {
      const current = await this.get<GraphEvent>(this.eventPath(target) + '?$select=start,end,isAllDay');
      const mapped = mapGraphEvent({ ...current, id: target.id }, this.ownerId, undefined);
      const startShift = patch.start !== undefined ? Date.parse(patch.start) - Date.parse(event.start) : 0;
      const endShift = patch.end !== undefined ? Date.parse(patch.end) - Date.parse(event.end) : 0;
      const { recurrence: _dropped, ...rest } = patch;
      body = {
        ...rest,
        start: new Date(Date.parse(mapped.start) + startShift).toISOString(),
        end: new Date(Date.parse(mapped.end) + endShift).toISOString(),
        timeZone: patch.timeZone ?? Intl.DateTimeFormat().resolvedOptions().timeZone,
      };
      if (current.isAllDay !== undefined && body.isAllDay === undefined) body.isAllDay = current.isAllDay;
    }
    const withZone = master || (event.isRecurring === true && !event.seriesMasterId) || patch.recurrence !== undefined;
    const answer = (await this.call<GraphEvent>('PATCH', this.eventPath(target), toGraph(body, withZone)))!;
    const result = mapGraphEvent(answer, this.ownerId, event.calendarId);
    if (!master) return result;
    return { ...result, id: event.id, start: patch.start ?? event.start, end: patch.end ?? event.end, seriesMasterId: event.seriesMasterId!, isRecurring: true };
  }

  async cancelEvent(event: CalendarEvent, comment: string, options?: SeriesOption): Promise<void> {
    const target = options?.series === true && event.seriesMasterId ? { ...event, id: event.seriesMasterId } : event;
    await this.call('POST', this.eventPath(target) + '/cancel', { comment });
  }

  async deleteEvent(event: CalendarEvent): Promise<void> {
    await this.call('DELETE', this.eventPath(event), undefined, true);
  }

  async respondToEvent(event: CalendarEvent, answer: Exclude<AttendeeResponse, 'none'>, comment?: string): Promise<void> {
    const verb = answer === 'accepted' ? 'accept' : answer === 'tentative' ? 'tentativelyAccept' : 'decline';
    await this.call('POST', this.eventPath(event) + '/' + verb, { sendResponse: true, ...(comment ? { comment } : {}) });
  }

  // --- free/busy ----------------------------------------------------------------------

  async getSchedule(addresses: string[], fromIso: string, toIso: string): Promise<ScheduleInfo[]> {
    const result: ScheduleInfo[] = [];
    for (let i = 0; i < addresses.length; i += SCHEDULE_GROUP) {
      const answer = await this.call<{ value: GraphSchedule[] }>('POST', '/me/calendar/getSchedule', {
        schedules: addresses.slice(i, i + SCHEDULE_GROUP),
        startTime: { dateTime: graphUtc(fromIso), timeZone: 'UTC' },
        endTime: { dateTime: graphUtc(toIso), timeZone: 'UTC' },
        availabilityViewInterval: 15,
      });
      for (const value of answer?.value ?? []) result.push(mapGraphSchedule(value));
    }
    return result;
  }

  // --- reminders ----------------------------------------------------------------------

  async listReminders(fromIso: string, toIso: string): Promise<CalendarReminder[]> {
    const answer = await this.get<{ value: GraphReminder[] }>(
      `/me/reminderView(startDateTime='${enc(fromIso.slice(0, 19))}',endDateTime='${enc(toIso.slice(0, 19))}')`,
    );
    return answer.value.map((r) => mapGraphReminder(r, this.ownerId));
  }

  // The reminder window hands over the reminder, or the loaded event it belongs to.
  private reminderPath(item: CalendarReminder | CalendarEvent): string {
    return 'eventId' in item ? this.eventPath({ id: item.eventId }) : this.eventPath(item);
  }

  async dismissReminder(reminder: CalendarReminder | CalendarEvent): Promise<void> {
    await this.call('POST', this.reminderPath(reminder) + '/dismissReminder', undefined, true);
  }

  async snoozeReminder(reminder: CalendarReminder | CalendarEvent, until: Date): Promise<void> {
    await this.call('POST', this.reminderPath(reminder) + '/snoozeReminder', { newReminderTime: { dateTime: until.toISOString().slice(0, 19), timeZone: 'UTC' } }, true);
  }

  // --- sharing ------------------------------------------------------------------------

  async listShares(calendarId?: string): Promise<CalendarShare[]> {
    const answer = await this.get<{ value: GraphPermission[] }>(this.permissionsPath(calendarId));
    return answer.value.map(mapGraphPermission);
  }

  async share(calendarId: string | undefined, person: { email: string; name?: string }, role: ShareRole): Promise<CalendarShare> {
    const answer = await this.call<GraphPermission>('POST', this.permissionsPath(calendarId), {
      emailAddress: { address: person.email, name: person.name || person.email },
      isRemovable: true,
      role,
    });
    return mapGraphPermission(answer!);
  }

  async updateShare(calendarId: string | undefined, shareId: string, role: ShareRole): Promise<void> {
    await this.call('PATCH', this.permissionsPath(calendarId) + '/' + enc(shareId), { role });
  }

  async unshare(calendarId: string | undefined, shareId: string): Promise<void> {
    await this.call('DELETE', this.permissionsPath(calendarId) + '/' + enc(shareId), undefined, true);
  }
}

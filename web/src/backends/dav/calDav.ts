/**
 * The calendar back-end over a CalDAV server: the calendars of the calendar
 * home, events through calendar-query, and create, change and delete of ICS
 * resources guarded by their ETags.
 *
 * The query asks the server to expand series, but servers that ignore the
 * request send the master with its RRULE; such data is expanded here for
 * the asked window. An edit changes only what was edited in the stored
 * resource (see icsPatch.ts), so the organizer, the attendees' answers and
 * everything else another program wrote stay.
 */
import { buildIcsEvent, parseIcsEvents, uidDomain, type ContentLine } from '../../calendar/model/icsCodec.ts';
import { expandIcs } from '../../calendar/model/icsExpand.ts';
import type { AttendeeResponse, CalendarBackend, CalendarShare, ShareRole, CalendarEvent, CalendarInfo, EventDraft, Person } from '../../calendar/model/types.ts';
import { DavPrincipals, utcBasic } from './calDavPrincipals.ts';
import { markText, withText } from '../../core/errors.ts';
import { DavClient, DavStatusError, hasElement, unescapeXml, type DavFetch } from './davClient.ts';
import { patchIcsEvent } from './icsPatch.ts';
import { DavSharing, SHARE_ROLES_DAV, sharingDialect, type SharingDialect } from './calDavSharing.ts';

const TEXT_NO_CALENDAR = markText('Auf dem Server wurde kein Kalender gefunden.');
const TEXT_EVENT_UNKNOWN = markText('Termin nicht gefunden – bitte Kalender neu laden.');
const TEXT_SERIES_ELSEWHERE = markText('Serientermine bitte im Kalender des Anbieters ändern.');
const TEXT_EVENT_CHANGED = markText('Der Termin wurde inzwischen woanders geändert – bitte neu laden.');
const TEXT_UNTITLED = markText('(ohne Titel)');
const TEXT_CALENDAR = markText('Kalender');
const TEXT_NO_PERSON_CALENDAR = markText('Für {address} wurde kein Kalender gefunden oder er ist nicht für Sie freigegeben.');

/** The server's optional abilities as the account stored them; a false one is left out of the calendar. */
export interface DavFeatures {
  freeBusy: boolean;
  autoSchedule: boolean;
  rooms: boolean;
  directory: boolean;
  sharing: boolean;
}

interface DavCalendarInfo extends CalendarInfo {
  url: string;
}

function randomId(): string {
  let out = '';
  for (let i = 0; i < 8; i++) out += Math.floor(Math.random() * 36).toString(36);
  return Date.now().toString(36) + '-' + out;
}

function lastSegment(href: string): string {
  return href.replace(/\/+$/, '').split('/').pop() ?? '';
}

const PARTSTAT: Record<string, AttendeeResponse> = { ACCEPTED: 'accepted', TENTATIVE: 'tentative', DECLINED: 'declined' };

function personOf(line: ContentLine): Person {
  const address = line.value.replace(/^mailto:/i, '').trim();
  return { name: (line.params.CN ?? '').trim() || address, address };
}

export class CalDavCalendar implements CalendarBackend {
  readonly kind = 'dav';
  readonly client: DavClient;
  personAddresses?: () => string[];
  getSchedule?: CalendarBackend['getSchedule'];
  listRooms?: CalendarBackend['listRooms'];
  searchDirectory?: CalendarBackend['searchDirectory'];
  listShares?: CalendarBackend['listShares'];
  share?: CalendarBackend['share'];
  updateShare?: CalendarBackend['updateShare'];
  unshare?: CalendarBackend['unshare'];
  readonly shareRoles = SHARE_ROLES_DAV;
  readonly shareProvider = 'Kalender-Server';
  private calendars: Promise<DavCalendarInfo[]> | null = null;
  private readonly persons: DavCalendarInfo[] = [];
  private readonly resources = new Map<string, { url: string; etag?: string }>();
  private readonly principals: DavPrincipals;
  /** Calendar URL → the sharing dialect it speaks. */
  private readonly dialects = new Map<string, SharingDialect | null>();

  constructor(
    readonly ownerId: string,
    readonly home: string,
    user: string,
    password: string,
    readonly me: Person,
    fetcher: DavFetch,
    features?: DavFeatures,
  ) {
    this.client = new DavClient(user, password, fetcher, [home]);
    this.principals = new DavPrincipals(this.client, home, me);
    if (features?.freeBusy !== false) this.getSchedule = (addresses, fromIso, toIso) => this.principals.schedule(addresses, fromIso, toIso);
    if (features?.rooms !== false) this.listRooms = () => this.principals.rooms();
    if (features?.directory !== false) this.searchDirectory = (query) => this.principals.directory(query);
    if (features?.sharing !== false) {
      const sharing = new DavSharing(this.client, this.principals);
      this.listShares = async (calendarId) => sharing.list((await this.sharedCalendar(calendarId)).url);
      this.share = async (calendarId, person, role): Promise<CalendarShare> => {
        const calendar = await this.sharedCalendar(calendarId);
        return sharing.share(calendar.url, this.dialects.get(calendar.url) ?? null, person, role);
      };
      this.updateShare = async (calendarId, shareId, role: ShareRole) => {
        const calendar = await this.sharedCalendar(calendarId);
        await sharing.update(calendar.url, this.dialects.get(calendar.url) ?? null, shareId, role);
      };
      this.unshare = async (calendarId, shareId) => {
        const calendar = await this.sharedCalendar(calendarId);
        await sharing.remove(calendar.url, this.dialects.get(calendar.url) ?? null, shareId);
      };
    }
  }

  /** Which optional abilities the server has, for the account to store. */
  async detectFeatures(): Promise<DavFeatures> {
    const principal = await this.principals.principal().catch(() => null);
    const calendars = await this.allCalendars().catch(() => []);
    const rooms = principal ? (await this.principals.rooms()).length > 0 : false;
    let directory = !!principal?.directory;
    if (principal && !directory) {
      const probe = principal.addresses[0]?.split('@')[0] || principal.name.slice(0, 3);
      directory = probe !== '' && (await this.principals.directory(probe)).length > 0;
    }
    const outbox = !!principal?.outbox;
    return { freeBusy: outbox, autoSchedule: outbox, rooms, directory, sharing: calendars.some((entry) => entry.canShare !== false) };
  }

  private async calendarsIn(url: string): Promise<DavCalendarInfo[]> {
    const found = await this.client.propfind(url, '1', [
      'd:resourcetype', 'd:displayname', 'ic:calendar-color', 'c:supported-calendar-component-set', 'd:current-user-privilege-set',
      'cs:allowed-sharing-modes', 'cs:invite', 'oc:invite', 'd:owner',
    ]);
    const out: DavCalendarInfo[] = [];
    for (const entry of found) {
      if (!hasElement(entry.props.resourcetype, 'calendar')) continue;
      const components = entry.props['supported-calendar-component-set'];
      if (components !== undefined && !/VEVENT/i.test(entry.raw)) continue;
      let resolved: string;
      try {
        resolved = this.client.resolve(url, entry.href);
      } catch {
        continue;
      }
      const privileges = entry.props['current-user-privilege-set'];
      const dialect = sharingDialect(entry.props, entry.raw);
      this.dialects.set(resolved, dialect);
      const info: DavCalendarInfo = {
        id: entry.href,
        url: resolved,
        name: unescapeXml(entry.props.displayname ?? '').trim() || lastSegment(entry.href) || TEXT_CALENDAR,
        canEdit: privileges === undefined || hasElement(privileges, 'write') || hasElement(privileges, 'write-content'),
        canShare: dialect !== null && !entry.href.includes('shared_by'),
      };
      const color = unescapeXml(entry.props['calendar-color'] ?? '').trim();
      if (color !== '') info.color = color.slice(0, 7);
      out.push(info);
    }
    return out;
  }

  private allCalendars(): Promise<DavCalendarInfo[]> {
    this.calendars ??= this.calendarsIn(this.home).then((list) => list.map((entry, i) => (i === 0 ? { ...entry, isDefault: true } : entry)));
    // A failed load is tried again on the next call.
    this.calendars.catch(() => (this.calendars = null));
    return this.calendars;
  }

  async listCalendars(): Promise<CalendarInfo[]> {
    const own = await this.allCalendars();
    for (const address of this.personAddresses?.() ?? []) {
      if (this.persons.some((entry) => entry.owner === address.toLowerCase())) continue;
      await this.personCalendar(address).catch(() => undefined);
    }
    return [...own, ...this.persons].map(({ url: _url, ...info }) => info);
  }

  private async personCalendar(address: string): Promise<DavCalendarInfo> {
    const wanted = address.trim().toLowerCase();
    const known = this.persons.find((entry) => entry.owner === wanted);
    if (known) return known;
    const principal = await this.principals.byAddress(wanted).catch(() => null);
    const home = principal?.calendarHome ? this.client.resolve(principal.href, principal.calendarHome) : null;
    const first = home ? (await this.calendarsIn(home).catch(() => []))[0] : undefined;
    if (!principal || !first) throw withText(new Error(), TEXT_NO_PERSON_CALENDAR, { address: wanted });
    const info: DavCalendarInfo = { ...first, id: 'person:' + wanted, name: principal.name || wanted, owner: wanted, isPerson: true, canShare: false, isDefault: false };
    this.persons.push(info);
    return info;
  }

  async openPersonCalendar(address: string): Promise<CalendarInfo> {
    const { url: _url, ...info } = await this.personCalendar(address);
    return info;
  }

  /** The calendar a share call means: the asked one, else the default one. */
  private async sharedCalendar(calendarId: string | undefined): Promise<DavCalendarInfo> {
    const calendars = await this.allCalendars();
    return (calendarId !== undefined ? calendars.find((entry) => entry.id === calendarId) : calendars.find((entry) => entry.isDefault)) ?? failNoCalendar();
  }

  private queryBody(fromIso: string, toIso: string): string {
    const range = `start="${utcBasic(fromIso)}" end="${utcBasic(toIso)}"`;
    return (
      '<?xml version="1.0" encoding="utf-8"?>' +
      '<c:calendar-query xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">' +
      `<d:prop><d:getetag/><c:calendar-data><c:expand ${range}/></c:calendar-data></d:prop>` +
      `<c:filter><c:comp-filter name="VCALENDAR"><c:comp-filter name="VEVENT"><c:time-range ${range}/></c:comp-filter></c:comp-filter></c:filter>` +
      '</c:calendar-query>'
    );
  }

  /** The events of one resource's calendar data inside the window. */
  private eventsOf(data: string, calendar: DavCalendarInfo, fromIso: string, toIso: string): CalendarEvent[] {
    const entries = parseIcsEvents(data);
    const master = entries.find((entry) => !entry.event.recurrenceId) ?? entries[0];
    if (!master) return [];
    const uid = master.event.uid;
    const own = (lines: ContentLine[]) => lines.slice(0, Math.max(0, lines.findIndex((line) => line.name === 'BEGIN')) || lines.length);
    const extras = (lines: ContentLine[]): Partial<CalendarEvent> => {
      const props = own(lines);
      const out: Partial<CalendarEvent> = {};
      const organizer = props.find((line) => line.name === 'ORGANIZER');
      const me = this.me.address.trim().toLowerCase();
      if (organizer) {
        out.organizer = personOf(organizer);
        out.isOrganizer = me !== '' && out.organizer.address.toLowerCase() === me;
      }
      const mine = props.find((line) => line.name === 'ATTENDEE' && personOf(line).address.toLowerCase() === me);
      if (mine) out.response = PARTSTAT[(mine.params.PARTSTAT ?? '').toUpperCase()] ?? 'none';
      return out;
    };
    const base = (event: (typeof entries)[number]['event']) => {
      const out: CalendarEvent = {
        id: '',
        accountId: this.ownerId,
        calendarId: calendar.id,
        subject: event.subject.trim() || TEXT_UNTITLED,
        start: event.start,
        end: event.end,
        isAllDay: event.isAllDay,
        showAs: event.showAs,
        isRecurring: event.isRecurring,
        attendees: event.attendees,
      };
      if (event.location !== undefined) out.location = event.location;
      if (event.body !== undefined) out.body = event.body;
      if (event.reminderMinutes !== undefined) out.reminderMinutes = event.reminderMinutes;
      if (event.categories) out.categories = event.categories;
      return out;
    };
    // The server kept the rule: expand the series here.
    if (own(master.lines).some((line) => line.name === 'RRULE')) {
      const shared = { ...base(master.event), ...extras(master.lines) };
      return expandIcs(data, fromIso, toIso, { calendarId: calendar.id, accountId: this.ownerId }).map((occurrence) => ({
        ...shared,
        subject: occurrence.subject,
        start: occurrence.start,
        end: occurrence.end,
        isAllDay: occurrence.isAllDay,
        isRecurring: true,
        id: `${calendar.id}|${uid}|${occurrence.start}`,
      }));
    }
    return entries.map(({ event, lines }) => ({
      ...base(event),
      ...extras(lines),
      ...(event.recurrenceId ? { isRecurring: true } : {}),
      id: `${calendar.id}|${event.uid || uid}|${event.recurrenceId ?? event.start}`,
    }));
  }

  async listEvents(fromIso: string, toIso: string, calendarId?: string): Promise<CalendarEvent[]> {
    const calendars = [...(await this.allCalendars()), ...this.persons];
    const chosen = calendarId !== undefined ? calendars.filter((entry) => entry.id === calendarId) : calendars.filter((entry) => entry.isDefault);
    const body = this.queryBody(fromIso, toIso);
    const one = async (calendar: DavCalendarInfo) => {
      const found = await this.client.report(calendar.url, body, '1');
      const out: CalendarEvent[] = [];
      for (const entry of found) {
        const data = entry.props['calendar-data'];
        if (data === undefined || data === '') continue;
        let url: string;
        try {
          url = this.client.resolve(calendar.url, entry.href);
        } catch {
          continue;
        }
        const etag = unescapeXml(entry.props.getetag ?? '').trim();
        for (const event of this.eventsOf(unescapeXml(data), calendar, fromIso, toIso)) {
          this.resources.set(event.id, etag !== '' ? { url, etag } : { url });
          out.push(event);
        }
      }
      return out;
    };
    // One asked calendar reports its failure; of several, a failing one contributes nothing.
    const lists = calendarId !== undefined ? [await one(chosen[0] ?? failNoCalendar())] : await Promise.all(chosen.map((entry) => one(entry).catch(() => [])));
    return lists.flat().sort((a, b) => Date.parse(a.start) - Date.parse(b.start));
  }

  async createEvent(data: EventDraft): Promise<CalendarEvent> {
    const calendars = await this.allCalendars();
    const target =
      calendars.find((entry) => entry.id === data.calendarId) ??
      calendars.find((entry) => entry.isDefault && entry.canEdit) ??
      calendars.find((entry) => entry.canEdit) ??
      calendars[0];
    if (!target) failNoCalendar();
    const uid = randomId() + '@' + uidDomain;
    const url = target.url.replace(/\/*$/, '/') + encodeURIComponent(uid) + '.ics';
    const answer = await this.client.request(url, 'PUT', buildIcsEvent(uid, data, this.me), {
      'Content-Type': 'text/calendar; charset=utf-8',
      'If-None-Match': '*',
    });
    if (!answer.ok) throw new DavStatusError(answer.status, 'CalDAV');
    const id = `${target.id}|${uid}|${data.start}`;
    const etag = answer.headers.get('etag');
    this.resources.set(id, etag ? { url, etag } : { url });
    const event: CalendarEvent = {
      id,
      accountId: this.ownerId,
      calendarId: target.id,
      subject: data.subject,
      start: data.start,
      end: data.end,
      isAllDay: !!data.isAllDay,
      attendees: data.attendees,
      body: data.body,
      reminderMinutes: data.reminderMinutes ?? null,
      isRecurring: !!data.recurrence,
    };
    if (data.location !== undefined) event.location = data.location;
    if (data.onlineMeeting) event.onlineMeeting = data.onlineMeeting;
    return event;
  }

  async updateEvent(event: CalendarEvent, patch: Partial<EventDraft>): Promise<CalendarEvent> {
    const resource = this.resources.get(event.id);
    if (!resource) throw withText(new Error(), TEXT_EVENT_UNKNOWN);
    if (event.isRecurring) throw withText(new Error(), TEXT_SERIES_ELSEWHERE);
    const data: EventDraft = {
      subject: patch.subject ?? event.subject,
      start: patch.start ?? event.start,
      end: patch.end ?? event.end,
      timeZone: patch.timeZone ?? 'UTC',
      attendees: patch.attendees ?? event.attendees,
      body: patch.body ?? event.body ?? '',
      isAllDay: patch.isAllDay ?? event.isAllDay ?? false,
    };
    const location = patch.location ?? event.location;
    if (location !== undefined) data.location = location;
    const reminder = 'reminderMinutes' in patch ? patch.reminderMinutes : event.reminderMinutes;
    if (reminder !== undefined) data.reminderMinutes = reminder;
    const showAs = patch.showAs ?? event.showAs;
    if (showAs !== undefined) data.showAs = showAs;
    if (patch.optionalAttendees) data.optionalAttendees = patch.optionalAttendees;
    if (patch.rooms) data.rooms = patch.rooms;
    const uid = event.id.split('|')[1] ?? '';

    // The stored resource is changed where edited; without one the event is written anew.
    const stored = await this.client.request(resource.url, 'GET');
    const text = stored.ok ? await stored.text() : '';
    const ics = (text !== '' && patchIcsEvent(text, uid, data, patch, this.me)) || buildIcsEvent(uid, data, this.me);
    const headers: Record<string, string> = { 'Content-Type': 'text/calendar; charset=utf-8' };
    if (resource.etag) headers['If-Match'] = resource.etag;
    const answer = await this.client.request(resource.url, 'PUT', ics, headers);
    if (answer.status === 412) throw withText(new Error(), TEXT_EVENT_CHANGED);
    if (!answer.ok) throw new DavStatusError(answer.status, 'CalDAV');
    const etag = answer.headers.get('etag');
    this.resources.set(event.id, etag ? { url: resource.url, etag } : { url: resource.url });
    const merged: CalendarEvent = { ...event, ...data, reminderMinutes: data.reminderMinutes ?? null };
    return merged;
  }

  async deleteEvent(event: CalendarEvent): Promise<void> {
    const resource = this.resources.get(event.id);
    if (!resource) throw withText(new Error(), TEXT_EVENT_UNKNOWN);
    const answer = await this.client.request(resource.url, 'DELETE', undefined, resource.etag ? { 'If-Match': resource.etag } : {});
    if (!answer.ok && answer.status !== 404) throw new DavStatusError(answer.status, 'CalDAV');
    this.resources.delete(event.id);
  }
}

function failNoCalendar(): never {
  throw withText(new Error(), TEXT_NO_CALENDAR);
}


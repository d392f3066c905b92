/**
 * The calendar resources of the fake Microsoft Graph, written from Graph's
 * public v1.0 documentation: calendars (own ones and other people's,
 * "/users/<address>/calendar", 404 when not shared), calendarView with the
 * window filter, $top and an absolute "@odata.nextLink" ($skip), events
 * (GET with $select=body, POST, PATCH, DELETE, cancel, the three answers),
 * a calendar's stored events and a series' instances (occurrences and
 * exceptions with originalStart, in a window), 404 ErrorItemNotFound for unknown ids, getSchedule
 * (scheduleItems, workingHours, a per-address error), reminderView with
 * dismissReminder and snoozeReminder, calendarPermissions, onlineMeetings
 * and places (403 ErrorAccessDenied until Place.Read.All is granted).
 * fakeGraph.ts hands it every request after the bearer check and the
 * injected failures (429/503 with Retry-After), so those come for free.
 * Times are kept and answered as Graph does with Prefer outlook.timezone
 * "UTC": without "Z", with seven fraction digits.
 */
type Json = Record<string, unknown>;

export interface FakeCalendar {
  id: string;
  name: string;
  hexColor?: string;
  isDefaultCalendar?: boolean;
  canEdit?: boolean;
  owner: { name: string; address: string };
}

export interface FakeEvent extends Json {
  id: string;
  calendarId: string;
  subject: string;
  start: { dateTime: string; timeZone: string };
  end: { dateTime: string; timeZone: string };
  body?: { contentType: string; content: string };
}

export interface FakeSchedule {
  items: { status: string; start: string; end: string }[];
  workingHours?: { daysOfWeek: string[]; startTime: string; endTime: string; timeZone: { name: string } };
  error?: boolean;
}

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': 'Authorization, Content-Type, Prefer',
  'Access-Control-Allow-Methods': 'GET, POST, PATCH, PUT, DELETE',
  'Access-Control-Expose-Headers': 'Retry-After',
};

function json(status: number, value: unknown): Response {
  return new Response(status === 204 ? null : JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json', ...CORS } });
}

function error(status: number, code: string, message: string): Response {
  return json(status, { error: { code, message } });
}

const notFound = () => error(404, 'ErrorItemNotFound', 'The specified object was not found in the store.');

/** An instant as Graph writes it in UTC: no "Z", seven fraction digits. */
export function graphTime(iso: string): string {
  return new Date(iso).toISOString().slice(0, 19) + '.0000000';
}

const instant = (value: { dateTime: string }) => Date.parse(value.dateTime.replace(/(\.\d+)?Z?$/, 'Z'));

export class FakeGraphCalendar {
  readonly calendars: FakeCalendar[] = [];
  readonly events: FakeEvent[] = [];
  /** Other people's calendars by lower-case address; a missing one answers 404. */
  readonly people = new Map<string, { calendar: FakeCalendar; events: FakeEvent[] }>();
  readonly permissions = new Map<string, Json[]>();
  readonly schedules = new Map<string, FakeSchedule>();
  readonly reminders: (Json & { eventId: string })[] = [];
  readonly onlineMeetings: Json[] = [];
  readonly places: Json[] = [];
  placesGranted = false;
  /** The occurrences of each series master by its id, as the instances listing answers them. */
  readonly instances = new Map<string, FakeEvent[]>();
  /** The server's own page size (Graph may page below $top); 0 = $top alone. */
  pageSize = 0;
  /** Every write and schedule request: method, path, body. */
  readonly writes: { method: string; path: string; body: unknown }[] = [];
  private serial = 0;

  constructor(readonly ownAddress = 'me@contoso.example') {
    this.calendars.push({ id: 'cal-default', name: 'Kalender', hexColor: '#0f6cbd', isDefaultCalendar: true, canEdit: true, owner: { name: 'Ich', address: ownAddress } });
  }

  addEvent(fields: Omit<Partial<FakeEvent>, 'start' | 'end'> & { subject: string; start: string; end: string }, calendarId = 'cal-default'): FakeEvent {
    const { start, end, ...rest } = fields;
    const event: FakeEvent = {
      id: 'AAMkEv' + ++this.serial,
      isAllDay: false,
      showAs: 'busy',
      type: 'singleInstance',
      isOrganizer: true,
      isCancelled: false,
      isReminderOn: true,
      reminderMinutesBeforeStart: 15,
      bodyPreview: '',
      attendees: [],
      ...rest,
      calendarId,
      start: { dateTime: graphTime(start), timeZone: 'UTC' },
      end: { dateTime: graphTime(end), timeZone: 'UTC' },
    };
    (this.people.get(calendarId)?.events ?? this.events).push(event);
    return event;
  }

  /**
   * A series: its master with the Graph recurrence, and one instance per
   * slot (UTC instants) of the given length; `deleted` slots are left out,
   * `moved` ones become exceptions at their new start, keeping the slot as
   * originalStart.
   */
  addSeries(
    fields: Omit<Partial<FakeEvent>, 'start' | 'end'> & { subject: string; recurrence: Json },
    slots: readonly string[],
    minutes: number,
    changes: { deleted?: readonly string[]; moved?: Readonly<Record<string, string>> } = {},
    calendarId = 'cal-default',
  ): FakeEvent {
    const plus = (iso: string) => new Date(Date.parse(iso) + minutes * 60_000).toISOString();
    const master = this.addEvent({ ...fields, type: 'seriesMaster', start: slots[0]!, end: plus(slots[0]!) }, calendarId);
    const list: FakeEvent[] = [];
    for (const slot of slots) {
      if (changes.deleted?.includes(slot)) continue;
      const start = changes.moved?.[slot] ?? slot;
      const { recurrence: _r, ...rest } = fields;
      list.push({
        ...master,
        ...rest,
        id: master.id + '_' + slot.replace(/\D/g, ''),
        type: changes.moved?.[slot] ? 'exception' : 'occurrence',
        seriesMasterId: master.id,
        recurrence: null,
        originalStart: new Date(slot).toISOString().replace('.000Z', 'Z'),
        start: { dateTime: graphTime(start), timeZone: 'UTC' },
        end: { dateTime: graphTime(plus(start)), timeZone: 'UTC' },
      });
    }
    this.instances.set(master.id, list);
    return master;
  }

  /** Answers the calendar requests; undefined for everything else. */
  route(method: string, url: URL, body: string | undefined): Response | undefined {
    const path = decodeURIComponent(url.pathname.replace(/^\/v1\.0/, ''));
    const input = (body ? JSON.parse(body) : {}) as Json;
    if (method !== 'GET' || path.includes('getSchedule')) this.writes.push({ method, path, body: body ? input : undefined });
    let m: RegExpExecArray | null;
    if (path === '/places/microsoft.graph.room' || path === '/places/microsoft.graph.roomlist') {
      if (!this.placesGranted) return error(403, 'ErrorAccessDenied', 'Access is denied. Check credentials and try again.');
      return this.page(url, this.places);
    }
    if (path === '/me/onlineMeetings' && method === 'POST') {
      const id = ++this.serial;
      const meeting = {
        id: 'om' + id,
        subject: input.subject,
        startDateTime: input.startDateTime,
        endDateTime: input.endDateTime,
        joinWebUrl: `https://teams.microsoft.com/l/meetup-join/19%3ameeting_${id}%40thread.v2/0`,
        joinMeetingIdSettings: { joinMeetingId: '3712 4415 ' + id, passcode: 'Ab' + id, isPasscodeRequired: true },
      };
      this.onlineMeetings.push(meeting);
      return json(201, meeting);
    }
    if (path === '/me/calendars' && method === 'GET') return this.page(url, this.calendars.map((c) => this.calendarJson(c)));
    if ((m = /^\/users\/([^/]+)\/calendar$/.exec(path))) {
      const person = this.people.get(m[1]!.toLowerCase());
      return person ? json(200, this.calendarJson(person.calendar)) : notFound();
    }
    if ((m = /^\/(?:me\/calendarView|me\/calendar\/calendarView|me\/calendars\/([^/]+)\/calendarView|users\/([^/]+)\/calendar\/calendarView)$/.exec(path))) {
      const list = m[2] ? this.people.get(m[2].toLowerCase())?.events : this.events.filter((e) => !m![1] || e.calendarId === m![1]);
      if (!list) return notFound();
      if (m[1] && !this.calendars.some((c) => c.id === m![1])) return notFound();
      const from = Date.parse(url.searchParams.get('startDateTime') ?? '');
      const to = Date.parse(url.searchParams.get('endDateTime') ?? '');
      if (Number.isNaN(from) || Number.isNaN(to)) return error(400, 'ErrorInvalidParameter', 'startDateTime and endDateTime are required.');
      const shown = list.filter((e) => instant(e.start) < to && instant(e.end) > from).sort((a, b) => instant(a.start) - instant(b.start));
      return this.page(url, shown.map((e) => this.eventJson(e)));
    }
    if ((m = /^\/me\/(?:calendar|calendars\/([^/]+))\/calendarPermissions(?:\/([^/]+))?$/.exec(path))) return this.permission(method, m[1] ?? 'cal-default', m[2], input);
    if (path === '/me/calendar/getSchedule' && method === 'POST') return this.schedule(input);
    if ((m = /^\/me\/reminderView\(startDateTime='([^']+)',endDateTime='([^']+)'\)$/.exec(path))) {
      const from = Date.parse(m[1]! + 'Z');
      const to = Date.parse(m[2]! + 'Z');
      const shown = this.reminders.filter((r) => !r.dismissed && Date.parse(String((r.reminderFireTime as Json).dateTime) + 'Z') < to && Date.parse(String((r.eventEndTime as Json).dateTime) + 'Z') > from);
      return json(200, { value: shown.map(({ dismissed: _d, ...r }) => r) });
    }
    if ((m = /^\/(?:me|users\/([^/]+))\/(?:calendar\/|calendars\/([^/]+)\/)?events(?:\/([^/]+))?(?:\/([A-Za-z]+))?$/.exec(path))) {
      return this.event(method, m[1]?.toLowerCase(), m[2], m[3], m[4], input, url);
    }
    return undefined;
  }

  private calendarJson(c: FakeCalendar): Json {
    return { id: c.id, name: c.name, hexColor: c.hexColor ?? '', isDefaultCalendar: c.isDefaultCalendar ?? false, canEdit: c.canEdit ?? false, owner: c.owner };
  }

  private eventJson(e: FakeEvent, select?: string | null): Json {
    if (select) return Object.fromEntries(['id', ...select.split(',')].map((key) => [key, e[key]]));
    const { calendarId: _c, body: _b, ...rest } = e;
    return rest;
  }

  /** A listing paged by $top and $skip with an absolute next link. */
  private page(url: URL, items: Json[]): Response {
    const asked = Number(url.searchParams.get('$top') ?? '10') || 10;
    const top = this.pageSize > 0 ? Math.min(asked, this.pageSize) : asked;
    const skip = Number(url.searchParams.get('$skip') ?? '0');
    const value = items.slice(skip, skip + top);
    const answer: Json = { value };
    if (skip + top < items.length) {
      const next = new URL(url.href);
      next.searchParams.set('$skip', String(skip + top));
      answer['@odata.nextLink'] = next.href;
    }
    return json(200, answer);
  }

  private find(user: string | undefined, id: string | undefined): FakeEvent | undefined {
    const list = user && user !== this.ownAddress ? this.people.get(user)?.events : this.events;
    return list?.find((e) => e.id === id);
  }

  private event(method: string, user: string | undefined, calendarId: string | undefined, id: string | undefined, verb: string | undefined, input: Json, url: URL): Response {
    if (!id && method === 'GET' && calendarId) {
      // the stored items of one calendar: single events and series masters, no occurrences
      if (!this.calendars.some((c) => c.id === calendarId)) return notFound();
      return this.page(url, this.events.filter((e) => e.calendarId === calendarId).map((e) => this.eventJson(e, url.searchParams.get('$select'))));
    }
    if (!id) {
      if (method !== 'POST') return error(405, 'ErrorInvalidRequest', 'Method not allowed.');
      const created = this.addEvent({ ...(input as Omit<Partial<FakeEvent>, 'start' | 'end'>), subject: String(input.subject ?? ''), start: fromGraph(input.start), end: fromGraph(input.end) }, calendarId ?? 'cal-default');
      created.isAllDay = input.isAllDay ?? false;
      return json(201, this.eventJson(created));
    }
    const event = this.find(user, id);
    if (!event) return notFound();
    if (verb === 'instances') {
      const from = Date.parse(url.searchParams.get('startDateTime') ?? '');
      const to = Date.parse(url.searchParams.get('endDateTime') ?? '');
      if (Number.isNaN(from) || Number.isNaN(to)) return error(400, 'ErrorInvalidParameter', 'startDateTime and endDateTime are required.');
      const shown = (this.instances.get(id) ?? []).filter((e) => instant(e.start) < to && instant(e.end) > from);
      return this.page(url, shown.map((e) => this.eventJson(e, url.searchParams.get('$select'))));
    }
    if (verb) {
      if (!['cancel', 'accept', 'tentativelyAccept', 'decline', 'dismissReminder', 'snoozeReminder'].includes(verb) || method !== 'POST') return error(400, 'BadRequest', 'Unsupported segment.');
      if (verb === 'cancel') event.isCancelled = true;
      if (verb === 'accept' || verb === 'tentativelyAccept' || verb === 'decline') {
        event.responseStatus = { response: verb === 'accept' ? 'accepted' : verb === 'decline' ? 'declined' : 'tentativelyAccepted' };
      }
      const reminder = this.reminders.find((r) => r.eventId === id);
      if (reminder && verb === 'dismissReminder') reminder.dismissed = true;
      if (reminder && verb === 'snoozeReminder') reminder.reminderFireTime = input.newReminderTime;
      return json(202, {});
    }
    if (method === 'GET') return json(200, this.eventJson(event, url.searchParams.get('$select')));
    if (method === 'DELETE') {
      const list = user && user !== this.ownAddress ? this.people.get(user)!.events : this.events;
      list.splice(list.indexOf(event), 1);
      return json(204, null);
    }
    if (method === 'PATCH') {
      for (const [key, value] of Object.entries(input)) {
        if (key === 'start' || key === 'end') event[key] = { dateTime: graphTime(fromGraph(value)), timeZone: 'UTC' };
        else event[key] = value;
      }
      return json(200, this.eventJson(event));
    }
    return error(405, 'ErrorInvalidRequest', 'Method not allowed.');
  }

  private permission(method: string, calendarId: string, id: string | undefined, input: Json): Response {
    if (!this.calendars.some((c) => c.id === calendarId)) return notFound();
    let list = this.permissions.get(calendarId);
    if (!list) {
      list = [{ id: 'RGVmYXVsdA==', isRemovable: false, isInsideOrganization: true, role: 'freeBusyRead', allowedRoles: ['none', 'freeBusyRead', 'limitedRead', 'read'], emailAddress: { name: 'My Organization' } }];
      this.permissions.set(calendarId, list);
    }
    if (!id) {
      if (method === 'GET') return json(200, { value: list });
      const created = { id: 'perm' + ++this.serial, isRemovable: true, isInsideOrganization: true, allowedRoles: ['none', 'freeBusyRead', 'limitedRead', 'read', 'write', 'delegateWithoutPrivateEventAccess', 'delegateWithPrivateEventAccess'], ...input };
      list.push(created);
      return json(201, created);
    }
    const entry = list.find((p) => p.id === id);
    if (!entry) return notFound();
    if (method === 'PATCH') {
      entry.role = input.role;
      return json(200, entry);
    }
    if (method === 'DELETE') {
      if (entry.isRemovable === false) return error(403, 'ErrorAccessDenied', 'This permission cannot be removed.');
      list.splice(list.indexOf(entry), 1);
      return json(204, null);
    }
    return json(200, entry);
  }

  private schedule(input: Json): Response {
    const addresses = (input.schedules as string[] | undefined) ?? [];
    if (addresses.length > 20) return error(400, 'ErrorInvalidParameter', 'At most 20 schedules per request.');
    const value = addresses.map((address) => {
      const known = this.schedules.get(address.toLowerCase());
      if (!known || known.error) {
        return { scheduleId: address, availabilityView: '', error: { message: 'The user or resource could not be found.', responseCode: 'ErrorMailRecipientNotFound' } };
      }
      return {
        scheduleId: address,
        availabilityView: '',
        scheduleItems: known.items.map((item) => ({ status: item.status, start: { dateTime: graphTime(item.start), timeZone: 'UTC' }, end: { dateTime: graphTime(item.end), timeZone: 'UTC' } })),
        workingHours: known.workingHours ?? { daysOfWeek: ['monday', 'tuesday', 'wednesday', 'thursday', 'friday'], startTime: '08:00:00.0000000', endTime: '17:00:00.0000000', timeZone: { name: 'W. Europe Standard Time' } },
      };
    });
    return json(200, { value });
  }
}

/** A Graph dateTime with its zone as an ISO instant (UTC and fixed offsets only: what the client writes). */
function fromGraph(value: unknown): string {
  const v = (value ?? {}) as { dateTime?: string; timeZone?: string };
  const text = v.dateTime ?? '';
  if (!v.timeZone || v.timeZone === 'UTC') return text.replace(/(\.\d+)?Z?$/, 'Z');
  // a wall-clock time in a named zone: found by searching the offset of that zone at that time
  const guess = Date.parse(text + 'Z');
  const parts = new Intl.DateTimeFormat('en-US', { timeZone: v.timeZone, hourCycle: 'h23', year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit' }).formatToParts(new Date(guess));
  const get = (type: string) => Number(parts.find((p) => p.type === type)?.value ?? 0);
  const wall = Date.UTC(get('year'), get('month') - 1, get('day'), get('hour'), get('minute'), get('second'));
  return new Date(guess - (wall - guess)).toISOString();
}

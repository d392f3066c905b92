/**
 * The calendar kept on this device: the fallback of an account without a
 * server calendar ("Auf diesem Gerät") and, seeded with example events, the
 * calendar of the demo mailbox. Events are kept in the account's own
 * IndexedDB store (localStore.ts), so what the user creates or moves stays
 * after a reload. The demo events are laid into the current week once per
 * week; events the user created stay as they are.
 *
 * The demo mailbox's calendar also answers free/busy questions with
 * deterministic example data, so that scheduling can be shown without a
 * server; the calendar of a real account knows nobody's times and says so.
 * Shares live in memory.
 */
import { withText } from '../../core/errors.ts';
import { addDays, dayKey, mondayOf } from './dates.ts';
import { defaultEventStore, type LocalEventStore } from './localStore.ts';
import { meetingLabel } from './meetings.ts';
import {
  SHARE_ROLES,
  type AttendeeResponse,
  type AttendeeStatus,
  type CalendarBackend,
  type CalendarEvent,
  type CalendarInfo,
  type CalendarShare,
  type EventDraft,
  type OnlineMeeting,
  type Person,
  type ScheduleInfo,
  type SeriesOption,
  type ShareRole,
} from './types.ts';

export const DEMO_DOMAIN = 'nordwind-demo.de';
export const DEMO_ACCOUNTING = 'buchhaltung@' + DEMO_DOMAIN;
export const DEMO_TEAMS_LINK = 'https://teams.microsoft.com/l/meetup-join/19%3ademo-nordwind%40thread.v2/0';
export const DEMO_ZOOM_LINK = 'https://zoom.us/j/98765432100';
export const UNTITLED = '(ohne Titel)';

const OUTSIDE_ROLES: ShareRole[] = ['freeBusyRead', 'limitedRead', 'read'];
const FREE_MAIL = ['extern', 'gmail', 'gmx', 'web.de'];

function calendarError(status: number, details: string): Error {
  const error = withText(new Error(), 'Kalender-Fehler {status}: {details}', { status, details }) as Error & { status?: number };
  error.status = status;
  return error;
}

/** A valid mail address: one at sign, a local part and a domain, no blanks. */
export function isMailAddress(text: string): boolean {
  return /^[^\s@]+@[^\s@]+$/.test(text);
}

function capitalised(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

function sameAddress(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}

/** The attendee answers of new event data, keeping the answers of the event being edited. */
export function attendeeStatusOf(
  required: readonly Person[],
  optional: readonly Person[],
  rooms: readonly Person[],
  earlier?: readonly AttendeeStatus[],
): AttendeeStatus[] {
  const answer = (address: string): AttendeeResponse =>
    earlier?.find((entry) => sameAddress(entry.address, address))?.response ?? 'none';
  return [
    ...required.map((p) => ({ name: p.name, address: p.address, type: 'required' as const, response: answer(p.address) })),
    ...optional.map((p) => ({ name: p.name, address: p.address, type: 'optional' as const, response: answer(p.address) })),
    ...rooms.map((p) => ({ name: p.name, address: p.address, type: 'resource' as const, response: 'accepted' as const })),
  ];
}

function demoTeams(): OnlineMeeting {
  return { provider: 'teams', joinUrl: DEMO_TEAMS_LINK };
}

function sortByStart(events: CalendarEvent[]): CalendarEvent[] {
  return events.sort((a, b) => (a.start < b.start ? -1 : a.start > b.start ? 1 : 0));
}

/** The demo week around `seed`: times are local wall-clock times of that week's days. */
export function demoEvents(accountId: string, seed: Date): CalendarEvent[] {
  const monday = mondayOf(seed);
  const at = (weekday: number, hour: number, minute = 0) =>
    new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() + weekday, hour, minute).toISOString();
  const person = (name: string, local: string): Person => ({ name, address: `${local}@${DEMO_DOMAIN}` });
  const events: Omit<CalendarEvent, 'id' | 'accountId'>[] = [];
  for (let day = 0; day < 5; day += 1) {
    events.push({
      subject: 'Vertrieb – Calls',
      start: at(day, 9),
      end: at(day, 12),
      showAs: 'busy',
      isRecurring: true,
      seriesMasterId: 'serie-vertrieb',
      attendees: [],
    });
  }
  const colleagues = [
    person('Jana Becker', 'jana.becker'),
    person('Tobias Krüger', 'tobias.krueger'),
    person('Selin Aydın', 'selin.aydin'),
  ];
  const optional = person('Markus Weber', 'markus.weber');
  const room = person('Besprechungsraum Rhein', 'raum.rhein');
  events.push({
    subject: 'Projektbesprechung Relaunch Website',
    start: at(3, 13),
    end: at(3, 14),
    showAs: 'busy',
    isOrganizer: true,
    location: 'Besprechungsraum Rhein',
    attendees: [...colleagues, optional, room],
    attendeeStatus: [
      { ...colleagues[0]!, type: 'required', response: 'accepted' },
      { ...colleagues[1]!, type: 'required', response: 'tentative' },
      { ...colleagues[2]!, type: 'required', response: 'none' },
      { ...optional, type: 'optional', response: 'declined' },
      { ...room, type: 'resource', response: 'accepted' },
    ],
  });
  events.push({
    subject: 'Erstgespräch Stadtwerke Lindenau',
    start: at(0, 15),
    end: at(0, 16),
    showAs: 'busy',
    isOrganizer: true,
    location: 'Microsoft Teams',
    onlineMeeting: demoTeams(),
    attendees: [],
  });
  events.push({
    subject: 'Kundenberatung Bäckerei Sommer',
    start: at(0, 11),
    end: at(0, 12, 30),
    showAs: 'tentative',
    attendees: [],
  });
  events.push({
    subject: 'Kampagnenplanung',
    start: at(4, 14),
    end: at(4, 15),
    showAs: 'busy',
    location: 'Zoom',
    onlineMeeting: { provider: 'zoom', joinUrl: DEMO_ZOOM_LINK },
    attendees: [],
  });
  const wednesday = addDays(monday, 2);
  const birthday = Date.UTC(wednesday.getFullYear(), wednesday.getMonth(), wednesday.getDate());
  events.push({
    subject: 'Geburtstag Jana Becker',
    start: new Date(birthday).toISOString(),
    end: new Date(birthday + (23 * 60 + 59) * 60_000).toISOString(),
    isAllDay: true,
    showAs: 'free',
    attendees: [],
  });
  events.push({
    subject: 'Vertragsbesprechung',
    start: at(1, 14),
    end: at(1, 15),
    showAs: 'tentative',
    isOrganizer: false,
    organizer: { name: 'Dr. Petra Hahn', address: 'p.hahn@kanzlei-hahn.example' },
    response: 'none',
    attendees: [{ name: 'Dr. Petra Hahn', address: 'p.hahn@kanzlei-hahn.example' }],
  });
  events.push({
    subject: 'Abgesagt: Quartalsgespräch',
    start: at(3, 10),
    end: at(3, 11),
    showAs: 'free',
    isOrganizer: false,
    organizer: { name: 'Klaus Richter', address: 'klaus.richter@' + DEMO_DOMAIN },
    response: 'accepted',
    isCancelled: true,
    attendees: [],
  });
  events.push({ calendarId: 'shared', subject: 'Monatsabschluss', start: at(2, 13), end: at(2, 15), showAs: 'busy', attendees: [] });
  events.push({ calendarId: 'shared', subject: 'Zahlungslauf', start: at(4, 10), end: at(4, 10, 30), showAs: 'busy', attendees: [] });
  return events.map((event, index) => ({ id: `${accountId}:seed${index}`, accountId, ...event }));
}

function isSeedId(accountId: string, id: string): boolean {
  return id.startsWith(accountId + ':seed');
}

export class LocalCalendar implements CalendarBackend {
  readonly kind = 'local';
  personAddresses: () => string[] = () => [];
  private events: CalendarEvent[] = [];
  private nextId = 1;
  private loaded: Promise<void> | undefined;
  private readonly shares = new Map<string, CalendarShare[]>();

  constructor(
    readonly accountId = 'demo',
    readonly seedDate?: Date,
    private readonly store: LocalEventStore = defaultEventStore(accountId),
  ) {}

  get ownerId(): string {
    return this.accountId;
  }

  get seeded(): boolean {
    return this.seedDate !== undefined;
  }

  /** Loads the stored events once; a seeded calendar lays the demo week in when its week changed. */
  private ready(): Promise<void> {
    this.loaded ??= (async () => {
      const state = await this.store.load();
      this.events = state.events;
      this.nextId = state.nextId;
      if (!this.seedDate) return;
      const week = dayKey(mondayOf(this.seedDate));
      if (state.seedWeek === week) return;
      const stale = this.events.filter((event) => isSeedId(this.accountId, event.id)).map((event) => event.id);
      const seeds = demoEvents(this.accountId, this.seedDate);
      await this.store.save({ removed: stale, put: seeds, seedWeek: week });
      this.events = this.events.filter((event) => !isSeedId(this.accountId, event.id)).concat(seeds);
    })();
    this.loaded.catch(() => (this.loaded = undefined));
    return this.loaded;
  }

  private async replace(put: CalendarEvent[], removed: string[] = [], nextId?: number): Promise<void> {
    await this.store.save(nextId !== undefined ? { put, removed, nextId } : { put, removed });
    const gone = new Set([...removed, ...put.map((event) => event.id)]);
    this.events = this.events.filter((event) => !gone.has(event.id)).concat(put.map((event) => structuredClone(event)));
  }

  private find(id: string): CalendarEvent | undefined {
    return this.events.find((event) => event.id === id);
  }

  async listCalendars(): Promise<CalendarInfo[]> {
    const list: CalendarInfo[] = [{ id: 'main', name: 'Kalender', isDefault: true, canEdit: true }];
    if (this.seeded) list.push({ id: 'shared', name: 'Buchhaltung', owner: DEMO_ACCOUNTING, color: '#3a7bd5', canEdit: false });
    for (const address of this.personAddresses()) {
      try {
        list.push(await this.openPersonCalendar(address));
      } catch {
        // a person calendar that cannot be opened is left out
      }
    }
    return list;
  }

  openPersonCalendar(address: string): Promise<CalendarInfo> {
    const clean = address.trim().toLowerCase();
    if (!isMailAddress(clean)) return Promise.reject(calendarError(404, clean));
    const local = clean.slice(0, clean.indexOf('@'));
    return Promise.resolve({ id: 'person:' + clean, name: capitalised(local), owner: clean, canEdit: true, isPerson: true });
  }

  async listEvents(fromIso: string, toIso: string, calendarId = 'main'): Promise<CalendarEvent[]> {
    await this.ready();
    return sortByStart(
      this.events
        .filter((event) => (event.calendarId ?? 'main') === calendarId && event.end >= fromIso && event.start <= toIso)
        .map((event) => structuredClone(event)),
    );
  }

  async createEvent(data: EventDraft): Promise<CalendarEvent> {
    await this.ready();
    const rooms = data.rooms ?? [];
    const optional = data.optionalAttendees ?? [];
    const location = data.onlineMeeting
      ? meetingLabel(data.onlineMeeting.provider)
      : data.location || (rooms.length > 0 ? rooms.map((room) => room.name).join('; ') : undefined);
    const onlineMeeting = data.onlineMeeting ?? (data.teamsMeeting ? demoTeams() : undefined);
    // The number is taken before the save waits, so events created at once never share an id.
    const number = this.nextId++;
    const event: CalendarEvent = {
      id: `${this.accountId}:e${number}`,
      accountId: this.accountId,
      calendarId: 'main',
      subject: data.subject.trim() || UNTITLED,
      start: data.start,
      end: data.end,
      attendees: [...data.attendees, ...optional, ...rooms.map((room) => ({ name: room.name, address: room.address }))],
      attendeeStatus: attendeeStatusOf(data.attendees, optional, rooms),
      isOrganizer: true,
      body: data.body,
    };
    if (data.isAllDay !== undefined) event.isAllDay = data.isAllDay;
    if (data.showAs) event.showAs = data.showAs;
    if (location) event.location = location;
    if (onlineMeeting) event.onlineMeeting = onlineMeeting;
    if (data.categories?.length) event.categories = [...data.categories];
    await this.replace([event], [], this.nextId);
    return structuredClone(event);
  }

  private patched(event: CalendarEvent, patch: Partial<EventDraft>): CalendarEvent {
    const next: CalendarEvent = structuredClone(event);
    if (patch.subject !== undefined) next.subject = patch.subject.trim() || UNTITLED;
    if (patch.start !== undefined) next.start = patch.start;
    if (patch.end !== undefined) next.end = patch.end;
    if (patch.isAllDay !== undefined) next.isAllDay = patch.isAllDay;
    if (patch.location !== undefined) next.location = patch.location;
    if (patch.body !== undefined) next.body = patch.body;
    if (patch.showAs !== undefined) next.showAs = patch.showAs;
    if (patch.categories !== undefined) next.categories = [...patch.categories];
    if (patch.attendees !== undefined) {
      const optional = patch.optionalAttendees ?? [];
      const rooms = patch.rooms ?? [];
      next.attendees = [...patch.attendees, ...optional, ...rooms.map((room) => ({ name: room.name, address: room.address }))];
      next.attendeeStatus = attendeeStatusOf(patch.attendees, optional, rooms, event.attendeeStatus);
    }
    if (patch.teamsMeeting) next.onlineMeeting = demoTeams();
    return next;
  }

  async updateEvent(event: CalendarEvent, patch: Partial<EventDraft>, options?: SeriesOption): Promise<CalendarEvent> {
    await this.ready();
    const current = this.find(event.id);
    if (!current) throw withText(new Error(), 'Der Termin ist nicht mehr im Kalender.');
    const updated = this.patched(current, patch);
    if (options?.series && current.seriesMasterId) {
      const startShift = Date.parse(updated.start) - Date.parse(current.start);
      const endShift = Date.parse(updated.end) - Date.parse(current.end);
      const series = this.events
        .filter((other) => other.seriesMasterId === current.seriesMasterId)
        .map((other) => ({
          ...structuredClone(updated),
          id: other.id,
          start: new Date(Date.parse(other.start) + startShift).toISOString(),
          end: new Date(Date.parse(other.end) + endShift).toISOString(),
        }));
      await this.replace(series);
      return structuredClone(updated);
    }
    await this.replace([updated]);
    return structuredClone(updated);
  }

  async cancelEvent(event: CalendarEvent, _comment: string, options?: SeriesOption): Promise<void> {
    await this.ready();
    const removed = this.events
      .filter((other) => other.id === event.id || (options?.series && event.seriesMasterId && other.seriesMasterId === event.seriesMasterId))
      .map((other) => other.id);
    await this.replace([], removed);
  }

  async deleteEvent(event: CalendarEvent): Promise<void> {
    await this.ready();
    const removed = this.events
      .filter((other) => other.id === event.id || other.seriesMasterId === event.id)
      .map((other) => other.id);
    await this.replace([], removed);
  }

  async respondToEvent(event: CalendarEvent, response: Exclude<AttendeeResponse, 'none'>): Promise<void> {
    await this.ready();
    const current = this.find(event.id);
    if (!current) return;
    const showAs = response === 'accepted' ? 'busy' : response === 'tentative' ? 'tentative' : 'free';
    await this.replace([{ ...structuredClone(current), response, showAs }]);
  }

  getSchedule(addresses: string[], fromIso: string, toIso: string): Promise<ScheduleInfo[]> {
    if (this.seedDate === undefined) return Promise.resolve(addresses.map((address) => ({ address, busy: [], unavailable: true })));
    return Promise.resolve(addresses.map((address) => demoSchedule(address, fromIso, toIso)));
  }

  private shareList(calendarId = 'main'): CalendarShare[] {
    let list = this.shares.get(calendarId);
    if (!list) {
      list = [
        {
          id: 'org',
          name: 'Meine Organisation',
          role: 'freeBusyRead',
          allowedRoles: [...OUTSIDE_ROLES],
          removable: false,
          insideOrganization: true,
        },
      ];
      this.shares.set(calendarId, list);
    }
    return list;
  }

  listShares(calendarId?: string): Promise<CalendarShare[]> {
    return Promise.resolve(this.shareList(calendarId).map((entry) => structuredClone(entry)));
  }

  share(calendarId: string | undefined, person: { email: string; name?: string }, role: ShareRole): Promise<CalendarShare> {
    const list = this.shareList(calendarId);
    if (list.some((entry) => entry.email !== undefined && sameAddress(entry.email, person.email))) {
      return Promise.reject(withText(new Error(), 'Für diese Person besteht schon eine Freigabe.'));
    }
    const inside = person.email.toLowerCase().endsWith('@' + DEMO_DOMAIN);
    const allowedRoles = inside ? [...SHARE_ROLES] : [...OUTSIDE_ROLES];
    if (!allowedRoles.includes(role)) {
      return Promise.reject(withText(new Error(), 'Diese Stufe ist für Personen außerhalb der Organisation nicht möglich.'));
    }
    const entry: CalendarShare = {
      id: 's' + Date.now() + list.length,
      email: person.email,
      name: person.name || person.email,
      role,
      allowedRoles,
      removable: true,
      insideOrganization: inside,
    };
    list.push(entry);
    return Promise.resolve(structuredClone(entry));
  }

  updateShare(calendarId: string | undefined, shareId: string, role: ShareRole): Promise<void> {
    const entry = this.shareList(calendarId).find((item) => item.id === shareId);
    if (entry) entry.role = role;
    return Promise.resolve();
  }

  unshare(calendarId: string | undefined, shareId: string): Promise<void> {
    const list = this.shareList(calendarId);
    const index = list.findIndex((item) => item.id === shareId && item.removable);
    if (index >= 0) list.splice(index, 1);
    return Promise.resolve();
  }
}

/** Deterministic example free/busy of one address. */
export function demoSchedule(address: string, fromIso: string, toIso: string): ScheduleInfo {
  const lower = address.toLowerCase();
  if (FREE_MAIL.some((word) => lower.includes(word))) return { address, busy: [], unavailable: true };
  let h = 7;
  for (const char of address) h = (h * 31 + char.charCodeAt(0)) % 997;
  const busy: ScheduleInfo['busy'] = [];
  const from = new Date(fromIso);
  let day = new Date(Date.UTC(from.getUTCFullYear(), from.getUTCMonth(), from.getUTCDate()));
  while (day.toISOString() < toIso) {
    const wd = day.getUTCDay();
    if (wd !== 0 && wd !== 6) {
      const local = (hour: number, minute = 0) =>
        new Date(day.getUTCFullYear(), day.getUTCMonth(), day.getUTCDate(), hour, minute);
      const first = local(8 + ((h + wd) % 3));
      busy.push({ start: first.toISOString(), end: new Date(first.getTime() + 3_600_000).toISOString(), status: 'busy' });
      if ((h + wd) % 2 === 0) {
        const slot = local(11 + ((h + 7 * wd) % 5));
        busy.push({
          start: slot.toISOString(),
          end: new Date(slot.getTime() + 45 * 60_000).toISOString(),
          status: (h + wd) % 4 === 0 ? 'tentative' : 'busy',
        });
      }
      if ((h + wd) % 5 === 0) busy.push({ start: local(13).toISOString(), end: local(15).toISOString(), status: 'oof' });
    }
    day = new Date(Date.UTC(day.getUTCFullYear(), day.getUTCMonth(), day.getUTCDate() + 1));
  }
  return {
    address,
    busy: busy.filter((slot) => slot.end > fromIso && slot.start < toIso),
    workingHours: h % 3 === 0 ? { start: '07:00', end: '16:00', days: [1, 2, 3, 4, 5] } : { start: '08:00', end: '17:00', days: [1, 2, 3, 4, 5] },
  };
}

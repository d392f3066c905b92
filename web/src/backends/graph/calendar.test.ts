// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetEndpoints, setEndpointForTest } from '../../core/endpoints.ts';
import { TransientError } from '../../core/errors.ts';
import { GraphCalendar } from './calendar.ts';
import { mapGraphEvent, toGraph } from './calendarMapping.ts';
import { FakeGraph } from './testing/fakeGraph.ts';

let graph: FakeGraph;
let calendar: GraphCalendar;
const ROOT = 'https://graph.test';

beforeEach(() => {
  setEndpointForTest('graphApi', ROOT);
  graph = new FakeGraph();
  calendar = new GraphCalendar('acc', () => Promise.resolve('tok'), 'me@contoso.example', graph.fetch);
});
afterEach(() => resetEndpoints());

const WEEK = ['2026-03-02T00:00:00.000Z', '2026-03-09T00:00:00.000Z'] as const;

describe('reading events', () => {
  it('maps Graph events: all-day dates with seven fraction digits, UTC times, meetings, answers, cancelled reminders', () => {
    const allDay = mapGraphEvent({ id: 'x', isAllDay: true, start: { dateTime: '2025-03-10T00:00:00.0000000', timeZone: 'UTC' }, end: { dateTime: '2025-03-11T00:00:00.0000000', timeZone: 'UTC' } }, 'acc', undefined);
    expect([allDay.start, allDay.end, allDay.subject]).toEqual(['2025-03-10T00:00:00Z', '2025-03-11T00:00:00Z', '(ohne Titel)']);
    const invitation = mapGraphEvent(
      {
        id: 'y',
        subject: 'Abstimmung',
        start: { dateTime: '2026-03-02T08:00:00.1234567' },
        end: { dateTime: '2026-03-02T09:00:00Z' },
        type: 'occurrence',
        seriesMasterId: 'm',
        showAs: 'unknown',
        location: { displayName: 'Raum 1' },
        bodyPreview: '  Bitte beitreten: https://meet.jit.si/Abstimmung  ',
        isCancelled: true,
        isReminderOn: true,
        reminderMinutesBeforeStart: 15,
        isOrganizer: false,
        organizer: { emailAddress: { name: 'Eva', address: 'eva@contoso.example' } },
        responseStatus: { response: 'tentativelyAccepted' },
        attendees: [
          { type: 'required', emailAddress: { address: 'me@contoso.example' }, status: { response: 'tentativelyAccepted' } },
          { type: 'resource', emailAddress: { name: 'Raum 1', address: 'raum1@contoso.example' }, status: { response: 'organizer' } },
        ],
      },
      'acc',
      'cal-2',
    );
    expect(invitation).toMatchObject({
      id: 'acc:y',
      calendarId: 'cal-2',
      start: '2026-03-02T08:00:00Z',
      end: '2026-03-02T09:00:00Z',
      isRecurring: true,
      seriesMasterId: 'm',
      body: 'Bitte beitreten: https://meet.jit.si/Abstimmung',
      onlineMeeting: { provider: 'jitsi', joinUrl: 'https://meet.jit.si/Abstimmung' },
      reminderMinutes: null,
      isCancelled: true,
      isOrganizer: false,
      organizer: { name: 'Eva', address: 'eva@contoso.example' },
      response: 'tentative',
      attendees: [{ name: 'me@contoso.example', address: 'me@contoso.example' }, { name: 'Raum 1', address: 'raum1@contoso.example' }],
    });
    expect(invitation.showAs).toBeUndefined();
    expect(invitation.attendeeStatus!.map((a) => [a.type, a.response])).toEqual([['required', 'tentative'], ['resource', 'accepted']]);
  });

  it('lists the window over the next links, and the calendars with the owners of shared ones', async () => {
    for (let day = 0; day < 8; day += 1) {
      const start = new Date(Date.parse(WEEK[0]) + day * 86_400_000 + 9 * 3_600_000).toISOString();
      graph.calendar.addEvent({ subject: 'Termin ' + day, start, end: new Date(Date.parse(start) + 3_600_000).toISOString() });
    }
    graph.calendar.pageSize = 3;
    const events = await calendar.listEvents(...WEEK);
    expect(events.map((e) => e.subject)).toEqual(['Termin 0', 'Termin 1', 'Termin 2', 'Termin 3', 'Termin 4', 'Termin 5', 'Termin 6']);
    expect(graph.log.slice(-3)).toEqual([
      'GET /v1.0/me/calendarView?startDateTime=2026-03-02T00:00:00.000Z&endDateTime=2026-03-09T00:00:00.000Z&$top=250&$orderby=start/dateTime',
      'GET /v1.0/me/calendarView?startDateTime=2026-03-02T00:00:00.000Z&endDateTime=2026-03-09T00:00:00.000Z&$top=250&$orderby=start/dateTime&$skip=3',
      'GET /v1.0/me/calendarView?startDateTime=2026-03-02T00:00:00.000Z&endDateTime=2026-03-09T00:00:00.000Z&$top=250&$orderby=start/dateTime&$skip=6',
    ]);
    graph.calendar.calendars.push({ id: 'cal-team', name: 'Team', canEdit: false, owner: { name: 'Eva Lang', address: 'EVA@contoso.example' } });
    graph.calendar.people.set('jo@contoso.example', { calendar: { id: 'x', name: 'Kalender', canEdit: true, owner: { name: 'Jo Berg', address: 'jo@contoso.example' } }, events: [] });
    calendar.personAddresses = () => ['jo@contoso.example', 'nobody@contoso.example'];
    const infos = await calendar.listCalendars();
    expect(infos).toEqual([
      { id: 'cal-default', name: 'Kalender', color: '#0f6cbd', isDefault: true, canEdit: true },
      { id: 'cal-team', name: 'Team', isDefault: false, canEdit: false, owner: 'Eva Lang' },
      { id: 'person:jo@contoso.example', name: 'Jo Berg', canEdit: true, owner: 'jo@contoso.example', isPerson: true },
    ]);
  });

  it('follows next links for up to four pages, then reports the range as incomplete', async () => {
    const pages: string[] = [];
    const paged = new GraphCalendar('acc', () => Promise.resolve('tok'), '', async (url) => {
      pages.push(url);
      const n = pages.length;
      return new Response(JSON.stringify({ value: [{ id: 'e' + n, subject: 'S' + n, start: { dateTime: '2026-03-02T08:00:00.0000000' }, end: { dateTime: '2026-03-02T09:00:00.0000000' } }], '@odata.nextLink': `${ROOT}/v1.0/me/calendarView?$skiptoken=${n}` }), { status: 200 });
    });
    await expect(paged.listEvents(...WEEK)).rejects.toThrow('Der Kalender ist in diesem Zeitraum unvollständig: mehr als 1000 Termine.');
    expect(pages).toHaveLength(4);
  });

  it('sends no token to a next link outside the Graph root', async () => {
    const sent: string[] = [];
    const foreign = new GraphCalendar('acc', () => Promise.resolve('tok'), '', async (url) => {
      sent.push(url);
      return new Response(JSON.stringify({ value: [], '@odata.nextLink': 'https://graph.test.evil.example/v1.0/me/calendarView?$skiptoken=1' }), { status: 200 });
    });
    await expect(foreign.listEvents(...WEEK)).rejects.toThrow(/fremden Server/);
    expect(sent).toHaveLength(1);
  });

  it('words failures as calendar errors, 404 and busy service included', async () => {
    await expect(calendar.getEventBody({ id: 'acc:missing', accountId: 'acc', subject: '', start: '', end: '', attendees: [] })).rejects.toThrow(/^Kalender-Fehler 404: \{"error":\{"code":"ErrorItemNotFound"/);
    graph.failNext.push({ status: 429, retryAfter: '3' });
    const busy = (await calendar.listEvents(...WEEK).catch((err: unknown) => err)) as TransientError;
    expect(busy).toBeInstanceOf(TransientError);
    expect([busy.message.slice(0, 20), busy.retryAfterMs]).toEqual(['Kalender-Fehler 429:', 3000]);
    const long = new GraphCalendar('acc', () => Promise.resolve('t'), '', async () => new Response('x'.repeat(1000), { status: 400 }));
    expect(((await long.listCalendars().catch((err: unknown) => err)) as Error).message).toBe('Kalender-Fehler 400: ' + 'x'.repeat(300));
  });

  it('reads bodies and a person calendar with its events', async () => {
    const event = graph.calendar.addEvent({ subject: 'Mit Text', start: '2026-03-03T10:00:00Z', end: '2026-03-03T11:00:00Z', body: { contentType: 'html', content: '<p>Agenda</p>' } });
    expect(await calendar.getEventBody({ id: 'acc:' + event.id, accountId: 'acc', subject: '', start: '', end: '', attendees: [] })).toEqual({ contentType: 'html', content: '<p>Agenda</p>' });
    graph.calendar.people.set('jo@contoso.example', { calendar: { id: 'x', name: 'Kalender', owner: { name: 'Jo Berg', address: 'jo@contoso.example' } }, events: [] });
    graph.calendar.addEvent({ subject: 'Jo: Kunde', start: '2026-03-04T10:00:00Z', end: '2026-03-04T11:00:00Z' }, 'jo@contoso.example');
    const info = await calendar.openPersonCalendar(' Jo@Contoso.example ');
    expect(info).toEqual({ id: 'person:jo@contoso.example', name: 'Jo Berg', canEdit: false, owner: 'jo@contoso.example', isPerson: true });
    const shared: string[] = [];
    calendar.sharedToken = () => (shared.push('shared'), Promise.resolve('tok'));
    expect((await calendar.listEvents(...WEEK, info.id)).map((e) => [e.subject, e.calendarId])).toEqual([['Jo: Kunde', 'person:jo@contoso.example']]);
    expect(shared).toHaveLength(1);
    await expect(calendar.openPersonCalendar('fremd@contoso.example')).rejects.toThrow(/^Kalender-Fehler 404/);
  });
});

describe('writing events', () => {
  it('sends a weekly Monday 09:00 Berlin series with its zone, weekday and end', async () => {
    const created = await calendar.createEvent({
      subject: 'Jour fixe',
      start: '2026-03-02T08:00:00.000Z',
      end: '2026-03-02T08:30:00.000Z',
      timeZone: 'Europe/Berlin',
      body: 'Wie jede Woche',
      attendees: [{ name: 'Eva', address: 'eva@contoso.example' }],
      recurrence: { pattern: 'weekly', interval: 1, until: '2026-06-29' },
      onlineMeeting: { provider: 'teams', joinUrl: 'https://teams.microsoft.com/l/meetup-join/1', meetingNumber: '3712', password: 'Ab1' },
    });
    const post = graph.calendar.writes.at(-1)!;
    expect(post.path).toBe('/me/events');
    expect(post.body).toMatchObject({
      start: { dateTime: '2026-03-02T09:00:00', timeZone: 'Europe/Berlin' },
      end: { dateTime: '2026-03-02T09:30:00', timeZone: 'Europe/Berlin' },
      location: { displayName: 'Microsoft Teams' },
      body: { contentType: 'Text', content: 'Wie jede Woche\n\nMicrosoft Teams beitreten: https://teams.microsoft.com/l/meetup-join/1\nMeeting-ID: 3712\nKenncode: Ab1' },
      attendees: [{ type: 'required', emailAddress: { address: 'eva@contoso.example', name: 'Eva' } }],
      recurrence: { pattern: { interval: 1, type: 'weekly', daysOfWeek: ['monday'], firstDayOfWeek: 'monday' }, range: { type: 'endDate', startDate: '2026-03-02', endDate: '2026-06-29' } },
    });
    expect([created.start, created.onlineMeeting?.provider]).toEqual(['2026-03-02T08:00:00Z', 'teams']);
  });

  it.each([
    ['a single event in UTC', { start: '2026-03-02T08:00:00.000Z', timeZone: 'Europe/Berlin' }, { start: { dateTime: '2026-03-02T08:00:00', timeZone: 'UTC' } }],
    ['an all-day event', { start: '2026-03-02T00:00:00.000Z', isAllDay: true, timeZone: 'Europe/Berlin' }, { isAllDay: true, start: { dateTime: '2026-03-02T00:00:00', timeZone: 'Europe/Berlin' } }],
    ['an unknown zone', { start: '2026-03-02T08:00:00.000Z', timeZone: 'Mars/Olympus', recurrence: { pattern: 'daily' as const, interval: 0 } }, { start: { dateTime: '2026-03-02T08:00:00', timeZone: 'UTC' }, recurrence: { pattern: { interval: 1, type: 'daily' }, range: { type: 'noEnd', startDate: '2026-03-02' } } }],
    ['rooms without a meeting', { rooms: [{ name: 'Raum 1', address: 'r1@x' }, { name: 'Raum 2', address: 'r2@x' }], reminderMinutes: null, isPrivate: true, teamsMeeting: true }, { location: { displayName: 'Raum 1; Raum 2' }, locations: [{ displayName: 'Raum 1', locationEmailAddress: 'r1@x', locationType: 'conferenceRoom' }, { displayName: 'Raum 2', locationEmailAddress: 'r2@x', locationType: 'conferenceRoom' }], isReminderOn: false, sensitivity: 'private', isOnlineMeeting: true, onlineMeetingProvider: 'teamsForBusiness' }],
  ])('toGraph: %s', (_case, data, expected) => {
    expect(toGraph(data)).toMatchObject(expected);
  });

  it('moves the whole series by the occurrence\'s shift and returns the occurrence at its new time', async () => {
    const master = graph.calendar.addEvent({ subject: 'Serie', start: '2026-02-02T08:00:00Z', end: '2026-02-02T09:00:00Z', type: 'seriesMaster' });
    const occurrence = { id: 'acc:occ1', accountId: 'acc', calendarId: 'cal-default', subject: 'Serie', start: '2026-03-02T08:00:00Z', end: '2026-03-02T09:00:00Z', attendees: [], isRecurring: true, seriesMasterId: master.id };
    const moved = await calendar.updateEvent(occurrence, { start: '2026-03-02T09:00:00.000Z', end: '2026-03-02T10:00:00.000Z', timeZone: 'Europe/Berlin' }, { series: true });
    const patch = graph.calendar.writes.at(-1)!;
    expect(patch.path).toBe('/me/events/' + master.id);
    expect(patch.body).toMatchObject({ start: { dateTime: '2026-02-02T10:00:00', timeZone: 'Europe/Berlin' }, end: { dateTime: '2026-02-02T11:00:00', timeZone: 'Europe/Berlin' } });
    expect(master.start.dateTime).toBe('2026-02-02T09:00:00.0000000');
    expect(moved).toMatchObject({ id: 'acc:occ1', start: '2026-03-02T09:00:00.000Z', end: '2026-03-02T10:00:00.000Z', seriesMasterId: master.id });
  });

  it('cancels, answers and deletes (a deleted one counts as done)', async () => {
    const event = graph.calendar.addEvent({ subject: 'Weg', start: '2026-03-02T08:00:00Z', end: '2026-03-02T09:00:00Z' });
    const mapped = { id: 'acc:' + event.id, accountId: 'acc', subject: 'Weg', start: '', end: '', attendees: [] };
    await calendar.cancelEvent(mapped, 'Fällt aus');
    await calendar.respondToEvent(mapped, 'tentative');
    await calendar.deleteEvent(mapped);
    await calendar.deleteEvent(mapped);
    expect(graph.calendar.writes.map((w) => [w.method, w.path, w.body])).toEqual([
      ['POST', `/me/events/${event.id}/cancel`, { comment: 'Fällt aus' }],
      ['POST', `/me/events/${event.id}/tentativelyAccept`, { sendResponse: true }],
      ['DELETE', `/me/events/${event.id}`, undefined],
      ['DELETE', `/me/events/${event.id}`, undefined],
    ]);
  });
});

describe('free/busy, reminders and sharing', () => {
  it('asks for 45 addresses in groups of 20, 20 and 5; an address with an error is unavailable', async () => {
    const addresses = Array.from({ length: 45 }, (_, i) => `p${i}@contoso.example`);
    for (const address of addresses.slice(1)) graph.calendar.schedules.set(address, { items: [{ status: 'free', start: '2026-03-02T08:00:00Z', end: '2026-03-02T09:00:00Z' }, { status: 'busy', start: '2026-03-02T10:00:00Z', end: '2026-03-02T11:00:00Z' }, { status: 'unknownFuture', start: '2026-03-02T12:00:00Z', end: '2026-03-02T13:00:00Z' }] });
    const result = await calendar.getSchedule(addresses, '2026-03-02T00:00:00.000Z', '2026-03-03T00:00:00.000Z');
    const posts = graph.calendar.writes.filter((w) => w.path === '/me/calendar/getSchedule');
    expect(posts.map((p) => (p.body as { schedules: string[] }).schedules.length)).toEqual([20, 20, 5]);
    expect(posts[0]!.body).toMatchObject({ startTime: { dateTime: '2026-03-02T00:00:00', timeZone: 'UTC' }, availabilityViewInterval: 15 });
    expect(result[0]).toEqual({ address: 'p0@contoso.example', busy: [], unavailable: true });
    expect(result[1]).toEqual({
      address: 'p1@contoso.example',
      busy: [{ start: '2026-03-02T10:00:00Z', end: '2026-03-02T11:00:00Z', status: 'busy' }, { start: '2026-03-02T12:00:00Z', end: '2026-03-02T13:00:00Z', status: 'busy' }],
      workingHours: { start: '08:00', end: '17:00', days: [1, 2, 3, 4, 5], timeZone: 'W. Europe Standard Time' },
    });
  });

  it('lists the server reminders and dismisses and snoozes them there', async () => {
    const event = graph.calendar.addEvent({ subject: 'Kunde', start: '2026-03-02T10:00:00Z', end: '2026-03-02T11:00:00Z' });
    graph.calendar.reminders.push({ eventId: event.id, eventSubject: 'Kunde', eventStartTime: event.start, eventEndTime: event.end, eventLocation: { displayName: 'Raum 1' }, reminderFireTime: { dateTime: '2026-03-02T09:45:00.0000000', timeZone: 'UTC' } });
    const [reminder, ...rest] = await calendar.listReminders('2026-03-02T09:00:00.000Z', '2026-03-02T12:00:00.000Z');
    expect(rest).toEqual([]);
    expect(reminder).toEqual({ eventId: 'acc:' + event.id, accountId: 'acc', subject: 'Kunde', start: '2026-03-02T10:00:00Z', end: '2026-03-02T11:00:00Z', location: 'Raum 1', fireAt: '2026-03-02T09:45:00Z' });
    expect(graph.log.at(-1)).toBe("GET /v1.0/me/reminderView(startDateTime='2026-03-02T09:00:00',endDateTime='2026-03-02T12:00:00')");
    await calendar.snoozeReminder(reminder!, new Date('2026-03-02T09:55:00Z'));
    expect(graph.calendar.writes.at(-1)!.body).toEqual({ newReminderTime: { dateTime: '2026-03-02T09:55:00', timeZone: 'UTC' } });
    // the reminder window may hand over the loaded event instead of the reminder
    await calendar.dismissReminder({ id: 'acc:' + event.id, accountId: 'acc', calendarId: 'cal-default', subject: 'Kunde', start: reminder!.start, end: reminder!.end, attendees: [] });
    expect(graph.calendar.writes.at(-1)!.path).toBe(`/me/events/${event.id}/dismissReminder`);
    expect(await calendar.listReminders('2026-03-02T09:00:00.000Z', '2026-03-02T12:00:00.000Z')).toEqual([]);
    await calendar.dismissReminder({ ...reminder!, eventId: 'acc:gone' });
  });

  it('adds, changes and removes a share of the default calendar', async () => {
    const added = await calendar.share(undefined, { email: 'eva@contoso.example' }, 'read');
    expect(graph.calendar.writes.at(-1)).toEqual({ method: 'POST', path: '/me/calendar/calendarPermissions', body: { emailAddress: { address: 'eva@contoso.example', name: 'eva@contoso.example' }, isRemovable: true, role: 'read' } });
    await calendar.updateShare(undefined, added.id, 'write');
    const list = await calendar.listShares();
    expect(list.map((s) => [s.name ?? s.email, s.role, s.removable])).toEqual([['My Organization', 'freeBusyRead', false], ['eva@contoso.example', 'write', true]]);
    expect(list[1]!.allowedRoles).toHaveLength(6);
    await calendar.unshare(undefined, added.id);
    await calendar.unshare(undefined, added.id);
    expect((await calendar.listShares()).map((s) => s.id)).toEqual(['RGVmYXVsdA==']);
  });
});

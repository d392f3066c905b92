// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest';
import { NotFoundError, errorText } from '../../core/errors.ts';
import type { CalendarEvent, EventDraft } from '../../calendar/model/types.ts';
import { EwsCalendar } from './calendar.ts';
import { FakeMailbox } from './testing/fakeMailbox.ts';
import { fakeService } from './testing/fakeService.ts';
import { windowsZone } from './zones.ts';
import { xmlChild, xmlFind } from './xml.ts';

const OWNER = 'ews-anna@firma.example';
let fake: FakeMailbox;
let calendar: EwsCalendar;

beforeEach(() => {
  fake = new FakeMailbox();
  calendar = new EwsCalendar(OWNER, fakeService(fake), { timeZone: 'Europe/Berlin' });
});

const draft = (extra: Partial<EventDraft> = {}): EventDraft => ({
  subject: 'Planung',
  start: '2024-05-08T08:00:00Z',
  end: '2024-05-08T09:00:00Z',
  timeZone: 'Europe/Berlin',
  body: '',
  attendees: [],
  ...extra,
});

const created = () => xmlFind(fake.requestsOf('CreateItem')[0]!.element, 'CalendarItem')!;

describe('Windows zones', () => {
  it.each([
    ['Europe/Berlin', 'W. Europe Standard Time'],
    ['America/New_York', 'Eastern Standard Time'],
    ['Asia/Tokyo', 'Tokyo Standard Time'],
    ['Europe/Kyiv', 'FLE Standard Time'],
    ['UTC', 'UTC'],
    ['Mars/Olympus', 'UTC'],
  ])('%s → %s', (iana, windows) => {
    expect(windowsZone(iana)).toBe(windows);
  });
});

describe('reading events', () => {
  it('CalendarView, then GetItem; all-day as dates of the working zone, meetings with attendees and responses', async () => {
    fake.addItem({
      folderId: 'F-calendar',
      kind: 'CalendarItem',
      fields: { Subject: 'Feiertag', Start: '2024-05-09T22:00:00Z', End: '2024-05-10T22:00:00Z', IsAllDayEvent: 'true', LegacyFreeBusyStatus: 'Free', ReminderIsSet: 'false' },
    });
    fake.addItem({
      folderId: 'F-calendar',
      kind: 'CalendarItem',
      fields: { Subject: 'Runde', Start: '2024-05-13T08:00:00Z', End: '2024-05-13T09:00:00Z', IsMeeting: 'true', MyResponseType: 'Tentative', CalendarItemType: 'Occurrence', Location: ' Raum 1 ' },
      organizer: { name: 'Chef', address: 'chef@firma.example' },
      required: [{ name: 'Anna', address: 'anna@firma.example', response: 'Accept' }],
      resources: [{ name: 'Raum 1', address: 'raum1@firma.example' }],
    });
    const events = await calendar.listEvents('2024-05-06T00:00:00Z', '2024-05-20T00:00:00Z');
    expect(xmlChild(fake.requestsOf('FindItem')[0]!.element, 'CalendarView')?.attrs.MaxEntriesReturned).toBe('1000');
    const [holiday, meeting] = events;
    expect(holiday).toMatchObject({ start: '2024-05-10T00:00:00', end: '2024-05-11T00:00:00', isAllDay: true, showAs: 'free', reminderMinutes: null, isOrganizer: true });
    expect(meeting).toMatchObject({
      id: OWNER + ':occ:' + meeting!.id.split(':occ:')[1],
      isRecurring: true,
      location: 'Raum 1',
      isOrganizer: false,
      response: 'tentative',
      reminderMinutes: 15,
      organizer: { name: 'Chef', address: 'chef@firma.example' },
      attendees: [{ name: 'Anna', address: 'anna@firma.example' }],
    });
    expect(meeting!.attendeeStatus!.map((a) => [a.type, a.response])).toEqual([['required', 'accepted'], ['resource', 'none']]);
    expect(meeting!.seriesMasterId).toBe('occ:' + calendar.itemId(meeting!));
  });

  it('a vanished event is "Termin nicht gefunden"', async () => {
    const error = await calendar.getOne('I-404').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(NotFoundError);
    expect(errorText(error).text).toBe('Termin nicht gefunden');
  });

  it('calendars: default, sub-calendars of the calendar class, person calendars', async () => {
    fake.addFolder({ name: 'Team', parentId: 'F-calendar', element: 'CalendarFolder', folderClass: 'IPF.Appointment' });
    fake.addFolder({ name: 'Notizen', parentId: 'F-calendar', folderClass: 'IPF.StickyNote' });
    calendar.personAddresses = () => ['bert@firma.example'];
    expect((await calendar.listCalendars()).map((c) => c.name)).toEqual(['Kalender', 'Team', 'bert@firma.example']);
  });
});

describe('writing events', () => {
  it('a weekly series starting on a Wednesday in the zone; yearly without interval', async () => {
    await calendar.createEvent(draft({ start: '2024-05-07T22:30:00Z', end: '2024-05-07T23:30:00Z', recurrence: { pattern: 'weekly', interval: 0 } }));
    const weekly = xmlFind(created(), 'WeeklyRecurrence')!;
    expect(xmlChild(weekly, 'DaysOfWeek')?.text).toBe('Wednesday');
    expect(xmlChild(weekly, 'Interval')?.text).toBe('1');
    expect(xmlFind(created(), 'NoEndRecurrence')?.children[0]?.text).toBe('2024-05-08');

    fake.requests.length = 0;
    await calendar.createEvent(draft({ recurrence: { pattern: 'yearly', interval: 3, until: '2030-05-08' } }));
    const yearly = xmlFind(created(), 'AbsoluteYearlyRecurrence')!;
    expect(yearly.children.map((c) => [c.name, c.text])).toEqual([['DayOfMonth', '8'], ['Month', 'May']]);
    expect(xmlFind(created(), 'EndDateRecurrence')?.children.map((c) => c.text)).toEqual(['2024-05-08', '2030-05-08']);
  });

  it('a draft in America/New_York names Eastern Standard Time and keeps its instants; invitations only with attendees', async () => {
    const event = await calendar.createEvent(draft({ timeZone: 'America/New_York', start: '2024-05-10T14:00:00.000Z', end: '2024-05-10T15:00:00.000Z' }));
    const item = created();
    expect(xmlChild(item, 'StartTimeZone')?.attrs.Id).toBe('Eastern Standard Time');
    expect(xmlChild(item, 'Start')?.text).toBe('2024-05-10T14:00:00Z');
    expect(xmlFind(fake.requestsOf('CreateItem')[0]!.header, 'TimeZoneDefinition')?.attrs.Id).toBe('Eastern Standard Time');
    expect(fake.requestsOf('CreateItem')[0]!.element.attrs.SendMeetingInvitations).toBe('SendToNone');
    expect(event).toMatchObject({ subject: 'Planung', start: '2024-05-10T14:00:00Z' });

    fake.requests.length = 0;
    await calendar.createEvent(draft({ isAllDay: true, start: '2024-05-10', end: '2024-05-11', attendees: [{ name: 'Bert', address: 'bert@firma.example' }], reminderMinutes: null }));
    expect(fake.requestsOf('CreateItem')[0]!.element.attrs.SendMeetingInvitations).toBe('SendToAllAndSaveCopy');
    expect(created().children.map((c) => c.name)).toEqual(['Subject', 'Body', 'ReminderIsSet', 'Start', 'End', 'IsAllDayEvent', 'RequiredAttendees', 'StartTimeZone', 'EndTimeZone']);
    expect(xmlChild(created(), 'Start')?.text).toBe('2024-05-10T00:00:00');
  });

  it('a subject-only change of an own meeting goes to the changed attendees; no change sends nothing', async () => {
    const item = fake.addItem({ folderId: 'F-calendar', kind: 'CalendarItem', fields: { Subject: 'Alt', Start: '2024-05-13T08:00:00Z', End: '2024-05-13T09:00:00Z', MyResponseType: 'Organizer', IsMeeting: 'true' }, required: [{ name: 'Bert', address: 'bert@firma.example' }] });
    const [event] = await calendar.listEvents('2024-05-13T00:00:00Z', '2024-05-14T00:00:00Z');
    fake.requests.length = 0;
    expect(await calendar.updateEvent(event!, { timeZone: 'Europe/Berlin' })).toBe(event);
    expect(fake.requests).toEqual([]);

    const updated = await calendar.updateEvent(event!, { subject: 'Neu' });
    const [request] = fake.requestsOf('UpdateItem');
    expect(request!.element.attrs.SendMeetingInvitationsOrCancellations).toBe('SendToChangedAndSaveCopy');
    expect(xmlFind(request!.element, 'Updates')!.children).toHaveLength(1);
    expect(updated.subject).toBe('Neu');
    expect(fake.items.get(item.id)!.fields.Subject).toBe('Neu');
  });

  it('moving an event writes Start and End as UTC instants; the answer is read back', async () => {
    fake.addItem({ folderId: 'F-calendar', kind: 'CalendarItem', fields: { Subject: 'Allein', Start: '2024-05-13T08:00:00Z', End: '2024-05-13T09:00:00Z' } });
    const [event] = await calendar.listEvents('2024-05-13T00:00:00Z', '2024-05-14T00:00:00Z');
    const moved = await calendar.updateEvent(event!, { start: '2024-05-13T12:00:00.000Z', end: '2024-05-13T13:00:00.000Z', timeZone: 'Europe/Berlin' });
    const [request] = fake.requestsOf('UpdateItem');
    expect(request!.element.attrs.SendMeetingInvitationsOrCancellations).toBe('SendToNone');
    expect(moved).toMatchObject({ start: '2024-05-13T12:00:00Z', end: '2024-05-13T13:00:00Z' });
  });

  it('delete of a vanished event counts as done; a response names its reference', async () => {
    const gone: CalendarEvent = { id: OWNER + ':I-404', accountId: OWNER, subject: '', start: '', end: '', attendees: [] };
    await calendar.deleteEvent(gone);
    const item = fake.addItem({ folderId: 'F-calendar', kind: 'CalendarItem', fields: {} });
    await calendar.respondToEvent({ ...gone, id: OWNER + ':' + item.id }, 'tentative', 'Vielleicht');
    const response = xmlFind(fake.requestsOf('CreateItem')[0]!.element, 'TentativelyAcceptItem')!;
    expect(response.children.map((c) => c.name)).toEqual(['Body', 'ReferenceItemId']);
  });
});

describe('free/busy and rooms', () => {
  it('250 addresses take three requests; unknown ones are unavailable', async () => {
    const addresses = Array.from({ length: 250 }, (_, i) => `p${i}@firma.example`);
    fake.availability.set('p0@firma.example', [
      { start: '2024-05-13T08:00:00', end: '2024-05-13T09:00:00', type: 'Busy' },
      { start: '2024-05-13T10:00:00', end: '2024-05-13T11:00:00', type: 'Free' },
    ]);
    const schedule = await calendar.getSchedule(addresses, '2024-05-13T00:00:00Z', '2024-05-14T00:00:00Z');
    expect(fake.requestsOf('GetUserAvailability').map((r) => xmlChild(r.element, 'MailboxDataArray')!.children.length)).toEqual([100, 100, 50]);
    expect(xmlFind(fake.requests[0]!.element, 'TimeWindow')!.children.map((c) => c.text)).toEqual(['2024-05-13T00:00:00', '2024-05-14T00:00:00']);
    expect(schedule[0]).toEqual({
      address: 'p0@firma.example',
      busy: [{ start: '2024-05-13T08:00:00Z', end: '2024-05-13T09:00:00Z', status: 'busy' }],
      workingHours: { start: '08:00', end: '17:00', days: [1, 2, 3, 4, 5] },
    });
    expect(schedule[249]).toEqual({ address: 'p249@firma.example', busy: [], unavailable: true });
  });

  it('rooms of every list, once per address, by name', async () => {
    fake.roomLists = [
      { name: 'Haus A', address: 'haus-a@firma.example', rooms: [{ name: 'Zeder', address: 'zeder@firma.example' }, { name: 'Ahorn', address: 'ahorn@firma.example' }] },
      { name: 'Haus B', address: 'haus-b@firma.example', rooms: [{ name: 'Ahorn', address: 'AHORN@firma.example' }] },
    ];
    expect((await calendar.listRooms()).map((r) => r.name)).toEqual(['Ahorn', 'Zeder']);
  });
});

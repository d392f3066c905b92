import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { describe, expect, it } from 'vitest';
import { LocalCalendar, demoSchedule } from './localCalendar.ts';
import { indexedDbEventStore, memoryEventStore } from './localStore.ts';
import { OdooCalendar, type OdooCalendarCreate, type OdooCalendarRow } from './odooCalendar.ts';
import type { EventDraft } from './types.ts';

const WEEK = { from: '2000-01-01T00:00:00.000Z', to: '2100-01-01T00:00:00.000Z' };
const draft = (fields: Partial<EventDraft> = {}): EventDraft => ({
  subject: 'Termin',
  start: '2025-05-12T08:00:00.000Z',
  end: '2025-05-12T09:00:00.000Z',
  timeZone: 'Europe/Berlin',
  body: '',
  attendees: [],
  ...fields,
});

describe('local calendar storage', () => {
  it('keeps created and moved events for the next page, and never reuses an id', async () => {
    const factory = new IDBFactory();
    const open = () => new LocalCalendar('konto', undefined, indexedDbEventStore('konto', { indexedDB: factory, IDBKeyRange }));
    const first = open();
    const a = await first.createEvent(draft({ subject: 'A' }));
    const b = await first.createEvent(draft({ subject: '  ' }));
    await first.updateEvent(a, { start: '2025-05-13T12:00:00.000Z', end: '2025-05-13T13:30:00.000Z' });
    await first.deleteEvent(b);
    // a deleted event is not brought back by a late change
    await expect(first.updateEvent(b, { subject: 'B' })).rejects.toThrow('Der Termin ist nicht mehr im Kalender.');

    const second = open();
    const listed = await second.listEvents(WEEK.from, WEEK.to);
    expect(listed.map((e) => [e.id, e.subject, e.start, e.end])).toEqual([
      ['konto:e1', 'A', '2025-05-13T12:00:00.000Z', '2025-05-13T13:30:00.000Z'],
    ]);
    expect(b.subject).toBe('(ohne Titel)');
    const c = await second.createEvent(draft({ subject: 'C' }));
    expect(c.id).toBe('konto:e3');
  });

  it('lays the demo week in once per week and keeps the user’s events', async () => {
    const store = memoryEventStore();
    const monday = new Date(2025, 4, 14, 12); // a Wednesday; its week starts on 12 May
    const demo = new LocalCalendar('demo', monday, store);
    const seeded = await demo.listEvents(WEEK.from, WEEK.to);
    expect(seeded.map((e) => e.id)).toContain('demo:seed0');
    expect(seeded.filter((e) => e.seriesMasterId === 'serie-vertrieb')).toHaveLength(5);
    const birthday = seeded.find((e) => e.isAllDay)!;
    expect([birthday.start, birthday.end]).toEqual(['2025-05-14T00:00:00.000Z', '2025-05-14T23:59:00.000Z']);
    const meeting = seeded.find((e) => e.subject === 'Projektbesprechung Relaunch Website')!;
    await demo.updateEvent(meeting, { start: '2025-05-15T14:00:00.000Z', end: '2025-05-15T15:00:00.000Z' });
    const own = await demo.createEvent(draft());

    // the same week again: the moved seed event stays moved
    const again = await new LocalCalendar('demo', new Date(2025, 4, 16), store).listEvents(WEEK.from, WEEK.to);
    expect(again.find((e) => e.id === meeting.id)?.start).toBe('2025-05-15T14:00:00.000Z');
    // a later week: the demo events move along, the user's event stays
    const later = await new LocalCalendar('demo', new Date(2025, 4, 21), store).listEvents(WEEK.from, WEEK.to);
    expect(later.find((e) => e.id === meeting.id)?.start).toBe(new Date(2025, 4, 22, 13).toISOString());
    expect(later.find((e) => e.id === own.id)?.start).toBe(own.start);
    expect(later.filter((e) => e.id.includes(':seed'))).toHaveLength(seeded.filter((e) => e.id.includes(':seed')).length);
  });
});

describe('local calendar operations', () => {
  const seededCalendar = () => new LocalCalendar('demo', new Date(2025, 4, 14), memoryEventStore());

  it('lists a calendar’s events inclusively by their ISO texts, sorted by start', async () => {
    const calendar = new LocalCalendar('x', undefined, memoryEventStore());
    await calendar.createEvent(draft({ subject: 'später', start: '2025-05-12T10:00:00.000Z', end: '2025-05-12T11:00:00.000Z' }));
    await calendar.createEvent(draft({ subject: 'früher' }));
    const cases: [string, string, string[]][] = [
      ['2025-05-12T09:00:00.000Z', '2025-05-12T10:00:00.000Z', ['früher', 'später']],
      ['2025-05-12T09:30:00.000Z', '2025-05-12T09:59:00.000Z', []],
      ['2025-05-12T11:00:00.000Z', '2025-05-13T00:00:00.000Z', ['später']],
    ];
    for (const [from, to, subjects] of cases) {
      expect((await calendar.listEvents(from, to)).map((e) => e.subject), `${from}..${to}`).toEqual(subjects);
    }
    expect(await calendar.listEvents(WEEK.from, WEEK.to, 'shared')).toEqual([]);
  });

  it('free/busy: example times only in the demo mailbox; a real account\'s calendar knows nobody\'s', async () => {
    const range = ['2025-05-12T00:00:00.000Z', '2025-05-17T00:00:00.000Z'] as const;
    const [demo] = await seededCalendar().getSchedule(['kollegin@nordwind-demo.de'], ...range);
    expect(demo!.busy.length).toBeGreaterThan(0);
    expect(await new LocalCalendar('x', undefined, memoryEventStore()).getSchedule(['kollegin@firma.example'], ...range)).toEqual([
      { address: 'kollegin@firma.example', busy: [], unavailable: true },
    ]);
  });

  it('calendars: seeded with the shared one, person calendars, invalid addresses refused', async () => {
    const plain = new LocalCalendar('x', undefined, memoryEventStore());
    plain.personAddresses = () => ['chefin@firma.example', 'kaputt'];
    expect((await plain.listCalendars()).map((c) => [c.id, c.name])).toEqual([
      ['main', 'Kalender'],
      ['person:chefin@firma.example', 'Chefin'],
    ]);
    expect((await seededCalendar().listCalendars()).map((c) => [c.id, c.canEdit])).toEqual([
      ['main', true],
      ['shared', false],
    ]);
    await expect(plain.openPersonCalendar('a b@firma.example')).rejects.toThrow('Kalender-Fehler 404: a b@firma.example');
    await expect(plain.openPersonCalendar('a@b@c')).rejects.toThrow('Kalender-Fehler 404');
  });

  it('deleting by the series master removes every occurrence; a series update shifts them all', async () => {
    const calendar = seededCalendar();
    const all = await calendar.listEvents(WEEK.from, WEEK.to);
    const first = all.find((e) => e.seriesMasterId === 'serie-vertrieb')!;
    const moved = await calendar.updateEvent(first, { start: new Date(Date.parse(first.start) + 3_600_000).toISOString() }, { series: true });
    expect(moved.id).toBe(first.id);
    const series = (await calendar.listEvents(WEEK.from, WEEK.to)).filter((e) => e.seriesMasterId === 'serie-vertrieb');
    expect(series.map((e) => new Date(e.start).getHours())).toEqual([10, 10, 10, 10, 10]);
    await calendar.deleteEvent({ ...first, id: 'serie-vertrieb' });
    expect((await calendar.listEvents(WEEK.from, WEEK.to)).filter((e) => e.seriesMasterId === 'serie-vertrieb')).toEqual([]);
  });

  it('keeps earlier answers when attendees change, answers invitations', async () => {
    const calendar = seededCalendar();
    const all = await calendar.listEvents(WEEK.from, WEEK.to);
    const meeting = all.find((e) => e.subject === 'Projektbesprechung Relaunch Website')!;
    const jana = meeting.attendees[0]!;
    const updated = await calendar.updateEvent(meeting, { attendees: [jana, { name: 'Neu', address: 'neu@x.example' }] });
    expect(updated.attendeeStatus?.map((s) => s.response)).toEqual(['accepted', 'none']);
    const invitation = all.find((e) => e.subject === 'Vertragsbesprechung')!;
    await calendar.respondToEvent(invitation, 'declined');
    const answered = (await calendar.listEvents(WEEK.from, WEEK.to)).find((e) => e.id === invitation.id)!;
    expect([answered.response, answered.showAs]).toEqual(['declined', 'free']);
  });

  it('demo free/busy is the same on every call; free-mail addresses are unavailable', () => {
    const from = '2025-05-12T00:00:00.000Z';
    const to = '2025-05-17T00:00:00.000Z';
    const once = demoSchedule('anna@firma.example', from, to);
    expect(demoSchedule('anna@firma.example', from, to)).toEqual(once);
    expect(once.busy.length).toBeGreaterThanOrEqual(5);
    expect(once.busy.every((slot) => slot.end > from && slot.start < to)).toBe(true);
    expect(demoSchedule('someone@gmx.de', from, to)).toEqual({ address: 'someone@gmx.de', busy: [], unavailable: true });
  });

  it('shares: no repeats, outside people only reading roles', async () => {
    const calendar = seededCalendar();
    expect((await calendar.listShares()).map((s) => [s.id, s.removable])).toEqual([['org', false]]);
    await calendar.share(undefined, { email: 'kollege@nordwind-demo.de' }, 'write');
    await expect(calendar.share(undefined, { email: 'Kollege@Nordwind-Demo.de' }, 'read')).rejects.toThrow('schon eine Freigabe');
    await expect(calendar.share(undefined, { email: 'a@extern.example' }, 'write')).rejects.toThrow('außerhalb der Organisation');
    await calendar.unshare(undefined, 'org');
    expect((await calendar.listShares()).map((s) => s.email ?? s.id)).toEqual(['org', 'kollege@nordwind-demo.de']);
  });
});

describe('Odoo calendar', () => {
  const row = (fields: Partial<OdooCalendarRow>): OdooCalendarRow => ({
    id: 7,
    name: 'Termin',
    start: '2025-05-12T08:00:00Z',
    stop: '2025-05-12T09:00:00Z',
    ...fields,
  });

  it('maps rows: ids, empty fields and the meeting service of the link', async () => {
    const calendar = new OdooCalendar({
      calendarList: async () => [
        row({ videocall_location: false, location: false }),
        row({ id: 8, name: '', allday: true, videocall_location: 'https://meet.jit.si/Nordwind', location: 'Büro', show_as: 'free' }),
      ],
    });
    const [plain, jitsi] = await calendar.listEvents('a', 'b');
    expect(plain).toMatchObject({ id: 'odoo:7', isAllDay: false, isRecurring: false, calendarId: 'main' });
    expect(plain).not.toHaveProperty('onlineMeeting');
    expect(plain).not.toHaveProperty('location');
    expect(jitsi).toMatchObject({ id: 'odoo:8', subject: '(ohne Titel)', isAllDay: true, showAs: 'free', location: 'Büro' });
    expect(jitsi?.onlineMeeting).toEqual({ provider: 'jitsi', joinUrl: 'https://meet.jit.si/Nordwind' });
  });

  it('creates with the meeting in description, location and link', async () => {
    let sent: OdooCalendarCreate | undefined;
    const calendar = new OdooCalendar({
      calendarCreate: async (data) => {
        sent = data;
        return row({ name: data.name, videocall_location: data.videocall_location });
      },
    });
    const meeting = { provider: 'zoom' as const, joinUrl: 'https://zoom.us/j/1', meetingNumber: '1' };
    const created = await calendar.createEvent(
      draft({ body: 'Agenda', attendees: [{ name: 'A', address: 'a@x.example' }], optionalAttendees: [{ name: 'B', address: 'b@x.example' }], onlineMeeting: meeting }),
    );
    expect(sent).toMatchObject({ attendee_emails: ['a@x.example'], location: 'Zoom', videocall_location: 'https://zoom.us/j/1' });
    expect(sent?.description).toMatch(/^Agenda\n\nZoom beitreten: https:\/\/zoom\.us\/j\/1/);
    expect(created.onlineMeeting).toEqual(meeting);
  });
});

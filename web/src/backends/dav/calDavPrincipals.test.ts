import { describe, expect, it } from 'vitest';
import { CalDavCalendar } from './calDav.ts';
import { busyPeriods } from './calDavPrincipals.ts';
import { FakeGroupwareDav, GROUPWARE } from './testing/fakeGroupwareDav.ts';

const ME = { name: 'Anna Berg', address: 'anna@groupware.example' };

function calendar(server: FakeGroupwareDav, features?: ConstructorParameters<typeof CalDavCalendar>[6]) {
  return new CalDavCalendar('dav', GROUPWARE + '/calendars/anna/', 'anna', 'geheim', ME, server.fetch, features);
}

describe('busy periods of a VFREEBUSY answer', () => {
  it.each([
    { line: 'FREEBUSY;FBTYPE=BUSY-UNAVAILABLE:20250102T090000Z/PT1H', want: [['2025-01-02T09:00:00.000Z', '2025-01-02T10:00:00.000Z', 'oof']] },
    {
      line: 'FREEBUSY:20250102T120000Z/20250102T130000Z,20250102T080000Z/P1DT2H',
      want: [
        ['2025-01-02T08:00:00.000Z', '2025-01-03T10:00:00.000Z', 'busy'],
        ['2025-01-02T12:00:00.000Z', '2025-01-02T13:00:00.000Z', 'busy'],
      ],
    },
    { line: 'FREEBUSY;FBTYPE=BUSY-TENTATIVE:20250102T090000Z/P1W', want: [['2025-01-02T09:00:00.000Z', '2025-01-09T09:00:00.000Z', 'tentative']] },
    { line: 'FREEBUSY;FBTYPE=FREE:20250102T090000Z/PT1H', want: [] },
    { line: 'FREEBUSY:20250102T090000Z/20250102T080000Z,kaputt/PT1H', want: [] },
    { line: 'FREEBUSY:20250102T0900\r\n 00Z/PT30M', want: [['2025-01-02T09:00:00.000Z', '2025-01-02T09:30:00.000Z', 'busy']] },
  ])('$line', ({ line, want }) => {
    expect(busyPeriods('BEGIN:VFREEBUSY\r\n' + line + '\r\nEND:VFREEBUSY').map((slot) => [slot.start, slot.end, slot.status])).toEqual(want);
  });
});

describe('CalDAV scheduling, rooms and directory', () => {
  it('asks the outbox once for everyone and answers in the asked order, unknown people unavailable', async () => {
    const server = new FakeGroupwareDav();
    server.busy.set('ole@groupware.example', ['FREEBUSY;FBTYPE=BUSY:20250102T090000Z/PT1H']);
    const schedule = await calendar(server).getSchedule!(['fremd@else.example', 'Ole@groupware.example', 'kein-at'], '2025-01-02T00:00:00Z', '2025-01-03T00:00:00Z');
    expect(schedule).toEqual([
      { address: 'fremd@else.example', busy: [], unavailable: true },
      { address: 'Ole@groupware.example', busy: [{ start: '2025-01-02T09:00:00.000Z', end: '2025-01-02T10:00:00.000Z', status: 'busy' }] },
    ]);
    const post = server.requests.filter((r) => r.method === 'POST');
    expect(post).toHaveLength(1);
    expect(post[0]!.body).toMatch(/^BEGIN:VCALENDAR\r\nVERSION:2\.0\r\nPRODID:-\/\/Quorvel\.app\/\/Frei-Gebucht\/\/DE\r\nMETHOD:REQUEST\r\n/);
    expect(post[0]!.body).toContain('\r\nDTSTART:20250102T000000Z\r\nDTEND:20250103T000000Z\r\nORGANIZER:mailto:anna@groupware.example\r\nATTENDEE:mailto:fremd@else.example\r\nATTENDEE:mailto:Ole@groupware.example\r\nEND:VFREEBUSY');
  });

  it('without an outbox everyone is unavailable; an address cannot add lines to the request', async () => {
    const server = new FakeGroupwareDav();
    server.outbox = false;
    expect(await calendar(server).getSchedule!(['ole@groupware.example'], '2025-01-02T00:00:00Z', '2025-01-03T00:00:00Z')).toEqual([
      { address: 'ole@groupware.example', busy: [], unavailable: true },
    ]);
    server.outbox = true;
    await calendar(server).getSchedule!(['ole@groupware.example\r\nATTENDEE:mailto:x@y.z'], '2025-01-02T00:00:00Z', '2025-01-03T00:00:00Z');
    const body = server.requests.find((r) => r.method === 'POST')!.body;
    expect(body.match(/^ATTENDEE/gm)).toHaveLength(1);
  });

  it('finds rooms one level below the principal collection and people in the directory and its gateway', async () => {
    const server = new FakeGroupwareDav();
    server.directoryGateway = true;
    const cal = calendar(server);
    expect(await cal.listRooms!()).toEqual([
      { name: 'Beamer', address: 'beamer@groupware.example', kind: 'resource' },
      { name: 'Raum Elbe', address: 'elbe@groupware.example', kind: 'room' },
    ]);
    expect(await cal.searchDirectory!('ole')).toEqual([{ name: 'Ole Kraus', address: 'ole@groupware.example' }]);
    expect(await cal.searchDirectory!('pi')).toEqual([{ name: 'Pia Lang', address: 'pia@groupware.example' }]);
    expect(await cal.searchDirectory!('o')).toEqual([]);
    // The principal was looked up once for all of these.
    expect(server.requests.filter((r) => r.body.includes('current-user-principal'))).toHaveLength(1);
  });

  it('detects what the server offers, and a stored "no" leaves the member out', async () => {
    const server = new FakeGroupwareDav();
    expect(await calendar(server).detectFeatures()).toEqual({ freeBusy: true, autoSchedule: true, rooms: true, directory: true, sharing: false });
    server.outbox = false;
    server.people = server.people.filter((p) => !p.type && p.name === 'Anna Berg');
    expect(await calendar(server).detectFeatures()).toMatchObject({ freeBusy: false, rooms: false });
    const limited = calendar(server, { freeBusy: false, autoSchedule: false, rooms: false, directory: true, sharing: false });
    expect([limited.getSchedule, limited.listRooms, typeof limited.searchDirectory]).toEqual([undefined, undefined, 'function']);
  });

  it('opens a colleague\'s calendar by address, and says so for an unknown one', async () => {
    const server = new FakeGroupwareDav();
    const cal = calendar(server);
    expect(await cal.openPersonCalendar('Ole@groupware.example')).toMatchObject({ id: 'person:ole@groupware.example', name: 'Ole Kraus', owner: 'ole@groupware.example', isPerson: true, canShare: false });
    expect((await cal.listCalendars()).map((entry) => entry.id)).toEqual(['/calendars/anna/personal/', 'person:ole@groupware.example']);
    await expect(cal.openPersonCalendar('niemand@groupware.example')).rejects.toThrow(
      'Für niemand@groupware.example wurde kein Kalender gefunden oder er ist nicht für Sie freigegeben.',
    );
  });
});

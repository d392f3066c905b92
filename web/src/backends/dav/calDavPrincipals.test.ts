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

describe('CalDAV calendar sharing', () => {
  it.each([
    { dialect: 'calendarserver' as const, href: 'mailto:ole@groupware.example', ns: 'http://calendarserver.org/ns/' },
    { dialect: 'owncloud' as const, href: 'principal:principals/users/ole', ns: 'http://owncloud.org/ns' },
  ])('$dialect: shares, changes the role, lists and removes', async ({ dialect, href, ns }) => {
    const server = new FakeGroupwareDav();
    server.sharing = dialect;
    const cal = calendar(server);
    expect([cal.shareRoles, cal.shareProvider]).toEqual([['read', 'write'], 'Kalender-Server']);
    expect((await cal.listCalendars()).map((entry) => [entry.id, entry.canShare])).toEqual([
      ['/calendars/anna/personal/', true],
      ['/calendars/anna/team_shared_by_ole/', false],
    ]);
    expect(await cal.share!(undefined, { email: 'Ole@groupware.example', name: 'Ole <K> & Co' }, 'delegateWithPrivateEventAccess')).toMatchObject({ id: href, role: 'write' });
    const post = server.requests.filter((r) => r.method === 'POST')[0]!;
    expect(post.body).toBe(
      `<?xml version="1.0" encoding="utf-8"?><s:share xmlns:d="DAV:" xmlns:s="${ns}"><s:set><d:href>${href}</d:href><s:common-name>Ole &lt;K&gt; &amp; Co</s:common-name><s:read-write/></s:set></s:share>`,
    );
    await cal.updateShare!('/calendars/anna/personal/', href, 'read');
    expect(await cal.listShares!()).toEqual([
      { id: href, name: 'Ole <K> & Co', role: 'read', allowedRoles: ['read', 'write'], removable: true, ...(dialect === 'calendarserver' ? { email: 'ole@groupware.example' } : {}) },
    ]);
    await cal.unshare!(undefined, href);
    expect(await cal.listShares!()).toEqual([]);
  });

  it('names an ownCloud share without a common name by its user', async () => {
    const server = new FakeGroupwareDav();
    server.sharing = 'owncloud';
    server.invites.set('principal:principals/users/ole', { write: true });
    expect(await calendar(server).listShares!()).toMatchObject([{ id: 'principal:principals/users/ole', name: 'ole', role: 'write' }]);
  });

  it.each([
    { dialect: 'owncloud' as const, email: 'fremd@else.example', text: 'fremd@else.example ist auf diesem Server nicht bekannt – freigeben geht nur an Personen mit Konto auf demselben Server.' },
    { dialect: null, email: 'ole@groupware.example', text: 'Dieser Kalender-Server bietet keine Freigaben an.' },
  ])('refuses to share with $email when the dialect is $dialect', async ({ dialect, email, text }) => {
    const server = new FakeGroupwareDav();
    server.sharing = dialect;
    const cal = calendar(server);
    expect((await cal.listCalendars())[0]!.canShare).toBe(dialect !== null);
    await expect(cal.share!(undefined, { email }, 'read')).rejects.toThrow(text);
    expect(server.requests.some((r) => r.method === 'POST')).toBe(false);
  });

  it('reports a refused share request and leaves sharing out when the account stored no sharing', async () => {
    const server = new FakeGroupwareDav();
    server.sharing = 'calendarserver';
    const failing: typeof server.fetch = (url, init) => (init.method === 'POST' ? Promise.resolve(new Response('', { status: 500 })) : server.fetch(url, init));
    const cal = new CalDavCalendar('dav', GROUPWARE + '/calendars/anna/', 'anna', 'geheim', ME, failing);
    await expect(cal.share!(undefined, { email: 'ole@groupware.example' }, 'read')).rejects.toThrow('CalDAV-Fehler 500: ');
    expect(calendar(server, { freeBusy: true, autoSchedule: true, rooms: true, directory: true, sharing: false }).listShares).toBeUndefined();
  });
});

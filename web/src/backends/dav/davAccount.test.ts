// Connecting the DAV account in the web build, where every request travels
// as JSON to the gateway's "dav" route: the found homes are stored with the
// credentials, a calendar-only provider asks for no address book, a first
// candidate answering 500 is skipped, and every refusal keeps the account
// that was stored before.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setEndpointForTest, resetEndpoints } from '../../core/endpoints.ts';

const fake = vi.hoisted(() => ({ secrets: new Map<string, string>() }));
vi.mock('../../core/secrets.ts', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../core/secrets.ts')>()),
  getSecret: (name: string) => fake.secrets.get(name) ?? '',
  setSecret: (name: string, value: string) => {
    if (value === '') fake.secrets.delete(name);
    else fake.secrets.set(name, value);
    return Promise.resolve(true);
  },
}));

const { connectDavAccount, davAccount } = await import('./davAccount.ts');

interface Routed {
  url: string;
  method: string;
  headers: Record<string, string>;
  body?: string;
}

const multistatus = (responses: string) => `<?xml version="1.0"?><d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav" xmlns:card="urn:ietf:params:xml:ns:carddav">${responses}</d:multistatus>`;
const response = (href: string, props: string) => `<d:response><d:href>${href}</d:href><d:propstat><d:prop>${props}</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>`;

/** A small DAV server behind the fake gateway route. */
function server(options: { refuse?: boolean; failFirst?: boolean; empty?: boolean } = {}) {
  const seen: Routed[] = [];
  const handler = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    expect(String(input)).toBe('https://gw.test/v1/dav');
    const request = JSON.parse(String(init?.body)) as Routed;
    seen.push(request);
    const path = new URL(request.url).pathname;
    const reply = (status: number, text = '') => new Response(text, { status, headers: { 'Content-Type': 'application/xml' } });
    if (options.refuse) return reply(401);
    if (options.empty) return reply(404);
    if (options.failFirst && path === '/dav') return reply(500);
    const body = request.body ?? '';
    if (body.includes('current-user-principal')) return reply(207, multistatus(response(path, '<d:current-user-principal><d:href>/p/anna/</d:href></d:current-user-principal>')));
    if (body.includes('calendar-home-set')) return reply(207, multistatus(response('/p/anna/', '<c:calendar-home-set><d:href>/cal/anna/</d:href></c:calendar-home-set>')));
    if (body.includes('addressbook-home-set')) return reply(207, multistatus(response('/p/anna/', '<card:addressbook-home-set><d:href>/card/anna/</d:href></card:addressbook-home-set>')));
    if (path === '/cal/anna/')
      return reply(207, multistatus(response('/cal/anna/', '<d:resourcetype><d:collection/></d:resourcetype>') + response('/cal/anna/privat/', '<d:resourcetype><d:collection/><c:calendar/></d:resourcetype><d:displayname>Privat</d:displayname>') + response('/cal/anna/aufgaben/', '<d:resourcetype><d:collection/><c:calendar/></d:resourcetype><c:supported-calendar-component-set><c:comp name="VTODO"/></c:supported-calendar-component-set>')));
    if (path === '/card/anna/') return reply(207, multistatus(response('/card/anna/kontakte/', '<d:resourcetype><d:collection/><card:addressbook/></d:resourcetype>')));
    return reply(404);
  });
  vi.stubGlobal('fetch', handler);
  return seen;
}

const BEFORE = JSON.stringify({ provider: 'posteo', user: 'alt@posteo.de', password: 'alt', calendarHome: 'https://posteo.de:8443/alt/' });

beforeEach(() => {
  setEndpointForTest('gateway', 'https://gw.test');
  fake.secrets.clear();
});
afterEach(() => {
  vi.unstubAllGlobals();
  resetEndpoints();
});

describe('connectDavAccount through the gateway route', () => {
  it('finds both homes from a bare host, counts VEVENT calendars only and stores the account', async () => {
    const seen = server({ failFirst: true });
    const events: string[] = [];
    window.addEventListener('quorvel:dav', () => events.push('dav'));
    expect(await connectDavAccount('other', ' anna ', 'pässwort', 'dav.example.com/dav/')).toEqual({ calendars: 1, addressbooks: 1 });
    expect(davAccount()).toEqual({ provider: 'other', user: 'anna', password: 'pässwort', calendarHome: 'https://dav.example.com/cal/anna/', addressbookHome: 'https://dav.example.com/card/anna/' });
    expect(events).toEqual(['dav']);
    // The first candidate failed with 500; the well-known address was asked next.
    expect(seen.slice(0, 2).map((entry) => entry.url)).toEqual(['https://dav.example.com/dav', 'https://dav.example.com/.well-known/caldav']);
    expect(seen[1]).toMatchObject({ method: 'PROPFIND', headers: { Depth: '0', Authorization: 'Basic ' + btoa('anna:p\u00c3\u00a4sswort') } });
  });

  it('asks a calendar-only provider for no address book', async () => {
    const seen = server();
    expect(await connectDavAccount('yahoo', 'anna@yahoo.com', 'app')).toEqual({ calendars: 1, addressbooks: 0 });
    expect(seen.every((entry) => new URL(entry.url).origin === 'https://caldav.calendar.yahoo.com')).toBe(true);
    expect(seen.some((entry) => entry.body?.includes('addressbook-home-set'))).toBe(false);
    expect(davAccount()?.addressbookHome).toBeUndefined();
  });

  it.each([
    { name: 'a refused login', provider: 'other', options: { refuse: true }, text: 'Benutzername oder Passwort stimmen nicht. Bei iCloud und Nextcloud bitte ein App-Passwort verwenden.' },
    { name: 'a refused app password', provider: 'yahoo', options: { refuse: true }, text: 'Benutzername oder App-Passwort stimmen nicht. Bitte ein neues App-Passwort erstellen und hier einfügen.' },
    { name: 'nothing found', provider: 'other', options: { empty: true }, text: 'Unter dieser Adresse wurden weder Kalender noch Kontakte gefunden. Bitte die Server-Adresse prüfen.' },
  ])('$name keeps the stored account', async ({ provider, options, text }) => {
    fake.secrets.set('dav-account', BEFORE);
    server(options);
    await expect(connectDavAccount(provider, 'anna', 'x', 'dav.example.com')).rejects.toThrow(text);
    expect(fake.secrets.get('dav-account')).toBe(BEFORE);
  });
});

// Connecting the DAV account in the web build, where every request travels
// as JSON to the gateway's "dav" route: the found homes are stored with the
// credentials, a calendar-only provider asks for no address book, a first
// candidate answering 500 is skipped, and every refusal keeps the account
// that was stored before. Company groupware goes through its guide's paths
// in order; the helpers that read hosts, regions and providers are tables.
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

const { connectDavAccount, connectGroupwareDav, davAccount, davAccountLabel, davHelpUrl, guessZohoRegion, providerFromDavUrl, regionEndpoints } = await import('./davAccount.ts');
const { davServerGuide, guideMailSettings, normalizeServerHost } = await import('./davGuides.ts');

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
    { name: 'a refused Zoho app password', provider: 'zoho', options: { refuse: true }, text: 'Benutzername oder App-Passwort stimmen nicht. Bitte ein neues App-Passwort erstellen und hier einfügen.' },
    { name: 'nothing found', provider: 'other', options: { empty: true }, text: 'Unter dieser Adresse wurden weder Kalender noch Kontakte gefunden. Bitte die Server-Adresse prüfen.' },
  ])('$name keeps the stored account', async ({ provider, options, text }) => {
    fake.secrets.set('dav-account', BEFORE);
    server(options);
    await expect(connectDavAccount(provider, 'anna', 'x', 'dav.example.com')).rejects.toThrow(text);
    expect(fake.secrets.get('dav-account')).toBe(BEFORE);
  });
});

describe('connectGroupwareDav', () => {
  it('tries the well-known address, then the guide\'s paths with and without the user, in this order', async () => {
    const seen = server({ empty: true });
    await expect(connectGroupwareDav('stalwart', 'Mail.Firma.DE/', 'anna maria', 'x')).rejects.toThrow('Unter dieser Adresse wurden weder Kalender noch Kontakte gefunden.');
    const asked = [...new Set(seen.filter((entry) => entry.body?.includes('current-user-principal')).map((entry) => entry.url))];
    expect(asked.filter((url) => /well-known\/caldav|\/dav\/cal\//.test(url))).toEqual([
      'https://mail.firma.de/.well-known/caldav',
      'https://mail.firma.de/dav/cal/anna%20maria/',
      'https://mail.firma.de/dav/cal/',
    ]);
  });

  it('stores the system, the homes and what the server offers', async () => {
    server();
    expect(await connectGroupwareDav('sogo', 'sogo.firma.de', 'anna', 'geheim')).toEqual({ calendars: 1, addressbooks: 1 });
    const stored = davAccount()!;
    expect(stored).toMatchObject({ provider: 'groupware', system: 'sogo', user: 'anna', calendarHome: 'https://sogo.firma.de/cal/anna/', features: { freeBusy: false, sharing: false } });
    expect(typeof stored.checkedAt).toBe('number');
    expect(davAccountLabel(stored)).toBe('SOGo / mailcow');
  });

  it.each([
    { name: 'an unknown system', system: 'exchange', host: 'mail.firma.de', options: {}, text: 'Unbekanntes System.' },
    { name: 'a dotless host', system: 'grommunio', host: 'intranet', options: {}, text: 'Bitte die Adresse Ihres Servers angeben, z. B. groupware.firma.de.' },
    { name: 'a refusal', system: 'grommunio', host: 'mail.firma.de', options: { refuse: true }, text: 'Benutzername oder Passwort stimmen nicht.' },
    { name: 'a refused sync id', system: 'infomaniak', host: '', options: { refuse: true }, text: 'Kennung oder Passwort stimmen nicht. Infomaniak verlangt die Synchronisations-Kennung (z. B. AB12345)' },
  ])('$name keeps the stored account', async ({ system, host, options, text }) => {
    fake.secrets.set('dav-account', BEFORE);
    const seen = server(options);
    await expect(connectGroupwareDav(system, host, 'anna', 'x')).rejects.toThrow(text);
    expect(fake.secrets.get('dav-account')).toBe(BEFORE);
    if (system === 'infomaniak') expect(new URL(seen[0]!.url).origin).toBe('https://sync.infomaniak.com');
  });
});

describe('server addresses, regions and providers', () => {
  it.each([
    ['Mail.Firma.DE/', 'mail.firma.de'],
    ['https://dav.firma.de:8443/pfad', 'dav.firma.de'],
    ['intranet', ''],
    ['192.168.1.10', ''],
    ['mail_server.de', ''],
    ['', ''],
  ])('normalizeServerHost(%j) = %j', (text, want) => {
    expect(normalizeServerHost(text)).toBe(want);
  });

  it.each([
    ['anna@zohocloud.ca', 'ca'],
    ['anna@zohomail.eu', 'eu'],
    ['anna@zoho.com.au', 'au'],
    ['anna@zohomail.com.cn', 'cn'],
    ['anna@firma.de', 'com'],
  ])('the Zoho region of %s is %s', (user, region) => {
    expect(guessZohoRegion(user)).toBe(region);
  });

  it('gives each Zoho region its own hosts and app-password page, and other providers their link', () => {
    expect(regionEndpoints('zoho', 'eu')).toEqual({ caldav: 'https://calendar.zoho.eu', carddav: 'https://contacts.zoho.eu' });
    expect(regionEndpoints('posteo', 'eu')).toBeNull();
    expect(davHelpUrl('zoho', 'jp')).toMatch(/^https:\/\/accounts\.zoho\.jp\//);
    expect(davHelpUrl('yahoo')).toMatch(/^https:\/\/help\.yahoo\.com\//);
  });

  it.each([
    [{ caldav: 'https://dav.mailbox.org/' }, 'mailbox'],
    [{ carddav: 'https://posteo.de:8843/addressbooks/' }, 'posteo'],
    [{ caldav: 'https://caldav.calendar.yahoo.com/dav/anna/' }, 'yahoo'],
    [{ caldav: 'https://calendar.zohocloud.ca/caldav/' }, 'zoho'],
    [{ caldav: 'https://posteo.de.evil.example/' }, 'other'],
    [{ caldav: 'https://caldav.gmx.net' }, 'other'],
  ])('providerFromDavUrl(%j) = %s', (dav, want) => {
    expect(providerFromDavUrl(dav)).toBe(want);
  });

  it('takes the mail servers from a guide: fixed hosts, else the given host, with the mail hint', () => {
    expect(guideMailSettings(davServerGuide('openxchange')!, 'ox.firma.de')).toEqual({
      imap: { host: 'ox.firma.de', port: 993, secure: true },
      smtp: { host: 'ox.firma.de', port: 587, secure: false },
      hint: 'Bei Open-Xchange liegt die Post oft auf einem eigenen Server des Betreibers – bitte die Mailserver in den Einstellungen des Betreibers prüfen.',
      dav: { caldav: 'https://ox.firma.de/.well-known/caldav', carddav: 'https://ox.firma.de/.well-known/carddav' },
      source: 'guess',
    });
    expect(guideMailSettings(davServerGuide('infomaniak')!, '')).toMatchObject({ imap: { host: 'mail.infomaniak.com' }, smtp: { host: 'mail.infomaniak.com', port: 587 }, source: 'preset' });
  });
});

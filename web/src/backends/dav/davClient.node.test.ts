// @vitest-environment node
// The multistatus reader on the answers servers really send, and where the
// client lets the password go: redirects to another port or host carry no
// Authorization, and hrefs naming another host are not followed.
import { createServer, type IncomingHttpHeaders, type Server } from 'node:http';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DavClient, readMultistatus } from './davClient.ts';
import { CalDavCalendar } from './calDav.ts';
import { nodeDavFetch } from './testing/radicale.ts';

describe('readMultistatus', () => {
  it.each([
    {
      name: 'prefixes, CDATA and entities',
      text:
        '<D:multistatus xmlns:D="DAV:"><D:response><D:href>/cal/a%20b.ics</D:href><D:propstat><D:prop>' +
        '<D:getetag>&quot;e1&quot;</D:getetag><C:calendar-data><![CDATA[BEGIN:VCALENDAR\r\nSUMMARY:A & B\r\n]]></C:calendar-data>' +
        '</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>',
      href: '/cal/a b.ics',
      props: { getetag: '&quot;e1&quot;', 'calendar-data': '<![CDATA[BEGIN:VCALENDAR\r\nSUMMARY:A & B\r\n]]>' },
    },
    {
      name: 'a 404 propstat gives nothing, the 200 one its props',
      text:
        '<multistatus xmlns="DAV:"><response><href>/p/</href>' +
        '<propstat><prop><displayname>Anna</displayname><resourcetype><principal/></resourcetype></prop><status>HTTP/1.1 200 OK</status></propstat>' +
        '<propstat><prop><calendar-color/></prop><status>HTTP/1.1 404 Not Found</status></propstat></response></multistatus>',
      href: '/p/',
      props: { displayname: 'Anna', resourcetype: '<principal/>' },
    },
    {
      name: 'unclosed tags at the end of a cut answer',
      text: '<d:multistatus xmlns:d="DAV:"><d:response><d:href>/x/</d:href><d:propstat><d:prop><d:displayname>Halb',
      href: '/x/',
      props: { displayname: 'Halb' },
    },
  ])('$name', ({ text, href, props }) => {
    const [first] = readMultistatus(text);
    expect(first?.href).toBe(href);
    expect(first?.props).toEqual(props);
  });
});

describe('hrefs the client follows', () => {
  it.each([
    { base: 'https://caldav.icloud.com/', href: '/123/principal/', ok: true },
    { base: 'https://caldav.icloud.com/', href: 'https://p12-caldav.icloud.com/123/calendars/', ok: true },
    { base: 'https://caldav.icloud.com/', href: 'https://p12-caldav.icloud.com:8443/123/', ok: false },
    { base: 'https://caldav.icloud.com/', href: 'http://p12-caldav.icloud.com/123/', ok: false },
    { base: 'https://caldav.icloud.com/', href: 'https://icloud.com.evil.example/', ok: false },
    { base: 'https://posteo.de:8443/', href: 'https://posteo.de:8443/calendars/anna/', ok: true },
    { base: 'https://posteo.de:8443/', href: 'https://evil.de/calendars/anna/', ok: false },
    { base: 'https://127.0.0.1:8443/', href: 'https://127.0.0.2:8443/', ok: false },
  ])('$href from $base: $ok', ({ base, href, ok }) => {
    const client = new DavClient('anna', 'geheim', nodeDavFetch, [base]);
    if (ok) expect(client.resolve(base, href)).toBe(new URL(href, base).toString());
    else expect(() => client.resolve(base, href)).toThrow('fremde Adresse');
  });
});

describe('credentials stay with the account', () => {
  const seen: { port: number; url: string; headers: IncomingHttpHeaders }[] = [];
  let account: Server;
  let other: Server;
  let accountPort = 0;
  let otherPort = 0;
  const listen = (server: Server) =>
    new Promise<number>((resolve) => server.listen(0, '127.0.0.1', () => resolve((server.address() as { port: number }).port)));

  beforeAll(async () => {
    other = createServer((req, res) => {
      seen.push({ port: otherPort, url: req.url ?? '', headers: req.headers });
      res.writeHead(207, { 'Content-Type': 'application/xml' }).end('<multistatus xmlns="DAV:"/>');
    });
    otherPort = await listen(other);
    account = createServer((req, res) => {
      seen.push({ port: accountPort, url: req.url ?? '', headers: req.headers });
      if (req.url === '/weg/') res.writeHead(301, { Location: `http://127.0.0.1:${otherPort}/dav/` }).end();
      else if (req.url === '/hier/') res.writeHead(301, { Location: '/dav/' }).end();
      else if (req.url === '/fremd/')
        res
          .writeHead(207, { 'Content-Type': 'application/xml' })
          .end(
            '<multistatus xmlns="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav"><response><href>http://127.0.0.1:' + otherPort +
              '/cal/</href><propstat><prop><resourcetype><collection/><C:calendar/></resourcetype></prop><status>HTTP/1.1 200 OK</status></propstat></response>' +
              '<response><href>/fremd/eigen/</href><propstat><prop><resourcetype><collection/><C:calendar/></resourcetype></prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>',
          );
      else if (req.url === '/principal-fremd/')
        res
          .writeHead(207, { 'Content-Type': 'application/xml' })
          .end(`<multistatus xmlns="DAV:"><response><href>/</href><propstat><prop><current-user-principal><href>http://127.0.0.1:${otherPort}/p/</href></current-user-principal></prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>`);
      else res.writeHead(207, { 'Content-Type': 'application/xml' }).end('<multistatus xmlns="DAV:"/>');
    });
    accountPort = await listen(account);
  });
  afterAll(() => {
    account.close();
    other.close();
  });

  it('follows a redirect on the same origin with the login and one to another port without it', async () => {
    const client = new DavClient('anna', 'geheim', nodeDavFetch, [`http://127.0.0.1:${accountPort}/`]);
    seen.length = 0;
    await client.propfind(`http://127.0.0.1:${accountPort}/hier/`, '0', ['d:displayname']);
    await client.propfind(`http://127.0.0.1:${accountPort}/weg/`, '0', ['d:displayname']);
    expect(seen.map((entry) => [entry.port, entry.url, entry.headers.authorization !== undefined, entry.headers.depth])).toEqual([
      [accountPort, '/hier/', true, '0'],
      [accountPort, '/dav/', true, '0'],
      [accountPort, '/weg/', true, '0'],
      [otherPort, '/dav/', false, '0'],
    ]);
  });

  it('lists no calendar on another host and discovers no principal there', async () => {
    const home = `http://127.0.0.1:${accountPort}/fremd/`;
    const calendar = new CalDavCalendar('acc', home, 'anna', 'geheim', { name: 'Anna', address: '' }, nodeDavFetch);
    seen.length = 0;
    expect((await calendar.listCalendars()).map((entry) => entry.id)).toEqual(['/fremd/eigen/']);
    const client = new DavClient('anna', 'geheim', nodeDavFetch);
    expect(await client.discoverHome(`http://127.0.0.1:${accountPort}/principal-fremd/`, 'caldav')).toBeNull();
    expect(seen.some((entry) => entry.port === otherPort)).toBe(false);
  });
});

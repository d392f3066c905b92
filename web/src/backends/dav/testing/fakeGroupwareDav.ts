/**
 * A fake groupware CalDAV server for what Radicale does not offer: the
 * account's principal with a scheduling outbox answering VFREEBUSY requests,
 * principal collections with ROOM and RESOURCE principals (rooms one level
 * down under "rooms/"), principal-property-search, a CardDAV directory
 * gateway, person calendars and calendar sharing in the CalendarServer or
 * the ownCloud dialect (invites kept per calendar). Answers are multistatus texts in the shapes
 * such servers send (prefixes, CDATA in calendar data). As a DavFetch.
 */
import type { DavFetch } from '../davClient.ts';

export const GROUPWARE = 'https://groupware.example';

interface FakePrincipal {
  path: string;
  name: string;
  address: string;
  type?: string;
}

const multistatus = (body: string) =>
  new Response(`<?xml version="1.0"?><d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav" xmlns:card="urn:ietf:params:xml:ns:carddav">${body}</d:multistatus>`, {
    status: 207,
    headers: { 'Content-Type': 'application/xml' },
  });

const ok = (href: string, props: string) => `<d:response><d:href>${href}</d:href><d:propstat><d:prop>${props}</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>`;

export class FakeGroupwareDav {
  /** Busy lines (FREEBUSY…) per address; an address not listed answers "3.7;Invalid calendar user". */
  busy = new Map<string, string[]>();
  outbox = true;
  directoryGateway = false;
  people: FakePrincipal[] = [
    { path: '/principals/users/anna/', name: 'Anna Berg', address: 'anna@groupware.example' },
    { path: '/principals/users/ole/', name: 'Ole Kraus', address: 'ole@groupware.example' },
    { path: '/principals/rooms/r1/', name: 'Raum Elbe', address: 'elbe@groupware.example', type: 'ROOM' },
    { path: '/principals/rooms/b1/', name: 'Beamer', address: 'beamer@groupware.example', type: 'RESOURCE' },
  ];
  readonly requests: { method: string; url: string; body: string }[] = [];
  /** Which sharing dialect the own calendar speaks; null: none. */
  sharing: 'calendarserver' | 'owncloud' | null = null;
  /** Invites of the own calendar: href → common name and write access. */
  readonly invites = new Map<string, { name?: string; write: boolean }>();

  private invite(): string {
    const users = [...this.invites].map(
      ([href, who]) => `<s:user><d:href>${href}</d:href>${who.name ? `<s:common-name>${who.name}</s:common-name>` : ''}<s:invite-accepted/><s:access>${who.write ? '<s:read-write/>' : '<s:read/>'}</s:access></s:user>`,
    );
    // ownCloud servers declare their namespace under a generated prefix; CalendarServer ones use the usual one.
    if (this.sharing === 'owncloud') return `<x1:invite xmlns:x1="http://owncloud.org/ns">${users.join('').replace(/<(\/?)s:/g, '<$1x1:')}</x1:invite>`;
    if (this.sharing === 'calendarserver') return `<cs:invite xmlns:cs="http://calendarserver.org/ns/">${users.join('').replace(/<(\/?)s:/g, '<$1cs:')}</cs:invite>`;
    return '';
  }

  private applyShare(body: string): Response {
    const ns = this.sharing === 'owncloud' ? 'http://owncloud.org/ns' : 'http://calendarserver.org/ns/';
    if (!this.sharing || !body.includes(`xmlns:s="${ns}"`)) return new Response('', { status: 400 });
    for (const m of body.matchAll(/<s:set><d:href>([^<]*)<\/d:href>(?:<s:common-name>([^<]*)<\/s:common-name>)?<s:(read-write|read)\/><\/s:set>/g)) {
      const href = m[1]!.replace(/&amp;/g, '&');
      if (this.sharing === 'owncloud' && !this.people.some((p) => 'principal:' + p.path.slice(1, -1) === href)) return new Response('', { status: 400 });
      this.invites.set(href, m[2] ? { name: m[2], write: m[3] === 'read-write' } : { ...this.invites.get(href), write: m[3] === 'read-write' });
    }
    for (const m of body.matchAll(/<s:remove><d:href>([^<]*)<\/d:href><\/s:remove>/g)) this.invites.delete(m[1]!);
    return new Response('', { status: 200 });
  }

  private principalProps(who: FakePrincipal): string {
    const me = who.path === '/principals/users/anna/';
    return (
      `<d:displayname>${who.name}</d:displayname>` +
      `<c:calendar-user-address-set><d:href>mailto:${who.address}</d:href><d:href>/principals/x</d:href></c:calendar-user-address-set>` +
      (who.type ? `<c:calendar-user-type>${who.type}</c:calendar-user-type>` : '') +
      `<c:calendar-home-set><d:href>/calendars/${who.path.split('/')[3]}/</d:href></c:calendar-home-set>` +
      (me && this.outbox ? '<c:schedule-outbox-URL><d:href>/calendars/anna/outbox/</d:href></c:schedule-outbox-URL>' : '') +
      (me && this.directoryGateway ? '<card:directory-gateway><d:href>/directory/</d:href></card:directory-gateway>' : '') +
      '<d:principal-collection-set><d:href>/principals/</d:href></d:principal-collection-set>' +
      '<d:resourcetype><d:principal/></d:resourcetype>'
    );
  }

  private schedule(body: string): Response {
    const attendees = [...body.matchAll(/^ATTENDEE:mailto:(.*)$/gm)].map((m) => m[1]!.trim());
    const parts = attendees.map((address) => {
      const lines = this.busy.get(address.toLowerCase());
      const status = lines ? '2.0;Success' : '3.7;Invalid calendar user';
      const data = lines ? `<c:calendar-data><![CDATA[BEGIN:VCALENDAR\r\nBEGIN:VFREEBUSY\r\n${lines.join('\r\n')}\r\nEND:VFREEBUSY\r\nEND:VCALENDAR\r\n]]></c:calendar-data>` : '';
      return `<c:response><c:recipient><d:href>mailto:${address.toUpperCase()}</d:href></c:recipient><c:request-status>${status}</c:request-status>${data}</c:response>`;
    });
    return new Response(`<?xml version="1.0"?><c:schedule-response xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">${parts.join('')}</c:schedule-response>`, {
      status: 200,
      headers: { 'Content-Type': 'application/xml' },
    });
  }

  readonly fetch: DavFetch = async (url, init) => {
    const { pathname } = new URL(url);
    const body = init.body ?? '';
    this.requests.push({ method: init.method, url, body });
    if (init.headers.Authorization !== 'Basic ' + btoa('anna:geheim')) return new Response('', { status: 401 });
    if (init.method === 'POST' && pathname === '/calendars/anna/outbox/') return this.outbox ? this.schedule(body) : new Response('', { status: 404 });
    if (init.method === 'PROPFIND' && body.includes('current-user-principal')) {
      return multistatus(ok(pathname, '<d:current-user-principal><d:href>/principals/users/anna/</d:href></d:current-user-principal>'));
    }
    const person = this.people.find((p) => p.path === pathname);
    if (init.method === 'PROPFIND' && person) return multistatus(ok(person.path, this.principalProps(person)));
    if (init.method === 'PROPFIND' && pathname === '/principals/') {
      const users = this.people.filter((p) => !p.type);
      return multistatus(ok('/principals/', '<d:resourcetype><d:collection/></d:resourcetype>') + users.map((p) => ok(p.path, this.principalProps(p))).join('') + ok('/principals/rooms/', '<d:resourcetype><d:collection/></d:resourcetype>'));
    }
    if (init.method === 'PROPFIND' && pathname === '/principals/rooms/') {
      return multistatus(this.people.filter((p) => p.type).map((p) => ok(p.path, this.principalProps(p))).join(''));
    }
    if (init.method === 'REPORT' && body.includes('principal-property-search')) {
      const text = /<d:match>([^<]*)<\/d:match>/.exec(body)?.[1]?.toLowerCase() ?? '';
      const hits = this.people.filter((p) => p.name.toLowerCase().includes(text) || p.address.includes(text));
      return multistatus(hits.map((p) => ok(p.path, this.principalProps(p))).join(''));
    }
    if (init.method === 'REPORT' && pathname === '/directory/') {
      const text = /<card:text-match[^>]*>([^<]*)</.exec(body)?.[1]?.toLowerCase() ?? '';
      if (!'pia lang pia@groupware.example'.includes(text)) return multistatus('');
      return multistatus(ok('/directory/1.vcf', '<card:address-data>BEGIN:VCARD&#13;&#10;FN:Pia Lang&#13;&#10;EMAIL:pia@groupware.example&#13;&#10;EMAIL:kein-mail&#13;&#10;END:VCARD</card:address-data>'));
    }
    if (init.method === 'POST' && pathname === '/calendars/anna/personal/') return this.applyShare(body);
    if (init.method === 'PROPFIND' && pathname === '/calendars/anna/personal/' && body.includes('invite')) {
      return multistatus(ok(pathname, this.invite()));
    }
    if (init.method === 'PROPFIND' && /^\/calendars\/\w+\/$/.test(pathname)) {
      const owner = pathname.split('/')[2]!;
      const own = owner === 'anna';
      const sharable = own && this.sharing === 'calendarserver' ? '<cs:allowed-sharing-modes xmlns:cs="http://calendarserver.org/ns/"><cs:can-be-shared/></cs:allowed-sharing-modes>' : '';
      return multistatus(
        ok(pathname, '<d:resourcetype><d:collection/></d:resourcetype>') +
          ok(pathname + 'personal/', `<d:resourcetype><d:collection/><c:calendar/></d:resourcetype><d:displayname>${owner} privat</d:displayname>${own ? this.invite() : ''}${sharable}`) +
          (own && this.sharing ? ok(pathname + 'team_shared_by_ole/', `<d:resourcetype><d:collection/><c:calendar/></d:resourcetype><d:displayname>Team</d:displayname>${this.invite()}`) : ''),
      );
    }
    return new Response('', { status: 404 });
  };
}

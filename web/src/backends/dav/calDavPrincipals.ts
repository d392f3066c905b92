/**
 * What a CalDAV server knows about people and rooms: the account's own
 * principal (its outbox, directory gateway and principal collections), free
 * and busy times through the scheduling outbox, rooms and resources among
 * the principals, and the people directory. These are the optional abilities
 * of a calendar server; each degrades to "unavailable" or an empty list when
 * the server lacks it, so the calendar keeps working without them.
 *
 * The principal lookup is one shared pending result: free/busy, rooms and
 * the directory asked at once cause one lookup, and a failed one is dropped
 * so that the next call tries again.
 */
import { uidDomain } from '../../calendar/model/icsCodec.ts';
import type { BusySlot, Person, RoomInfo, ScheduleInfo } from '../../calendar/model/types.ts';
import { allHrefs, decodeHref, firstHref, hasElement, unescapeXml, xmlText, type DavClient } from './davClient.ts';

export interface DavPrincipal {
  href: string;
  name: string;
  addresses: string[];
  type: string;
  calendarHome?: string;
  outbox?: string;
  directory?: string;
  collections: string[];
}

const PRINCIPAL_PROPS = [
  'd:displayname', 'c:calendar-user-address-set', 'c:calendar-user-type', 'c:calendar-home-set',
  'c:schedule-outbox-URL', 'card:directory-gateway', 'd:principal-collection-set', 'd:resourcetype',
];
const MAX_COLLECTIONS = 5;
const MAX_PRINCIPALS = 300;
const MAX_DIRECTORY = 20;
const MAIL_ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** UTC basic form: 20250102T090000Z. */
export function utcBasic(iso: string | Date): string {
  return new Date(iso).toISOString().replace(/\.\d{3}/, '').replace(/[-:]/g, '');
}

function fromUtcBasic(text: string): number {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(text.trim());
  return m ? Date.UTC(+m[1]!, +m[2]! - 1, +m[3]!, +m[4]!, +m[5]!, +m[6]!) : NaN;
}

/** An ISO 8601 duration (weeks, days, hours, minutes, seconds) in milliseconds, or NaN. */
function durationMs(text: string): number {
  const m = /^([+-])?P(?:(\d+)W)?(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+)S)?)?$/.exec(text.trim());
  if (!m || text.trim() === 'P' || text.trim().endsWith('T')) return NaN;
  const [, sign, w, d, h, min, s] = m;
  const ms = ((+(w ?? 0) * 7 + +(d ?? 0)) * 86400 + +(h ?? 0) * 3600 + +(min ?? 0) * 60 + +(s ?? 0)) * 1000;
  return sign === '-' ? -ms : ms;
}

const FB_STATUS: Record<string, BusySlot['status']> = { 'BUSY-TENTATIVE': 'tentative', 'BUSY-UNAVAILABLE': 'oof' };

/** The busy periods of a VFREEBUSY text, sorted by start. */
export function busyPeriods(ics: string): BusySlot[] {
  const lines = ics.replace(/\r?\n[ \t]/g, '').split(/\r?\n/);
  const out: BusySlot[] = [];
  for (const line of lines) {
    const m = /^FREEBUSY((?:;[^:]*)?):(.*)$/i.exec(line);
    if (!m) continue;
    const type = (/;FBTYPE=([^;:]+)/i.exec(m[1]!)?.[1] ?? 'BUSY').toUpperCase();
    if (type === 'FREE') continue;
    const status = FB_STATUS[type] ?? 'busy';
    for (const period of m[2]!.split(',')) {
      const [startText, endText] = period.split('/');
      const start = fromUtcBasic(startText ?? '');
      const end = endText && /^[+-]?P/i.test(endText) ? start + durationMs(endText) : fromUtcBasic(endText ?? '');
      if (!(end > start)) continue;
      out.push({ start: new Date(start).toISOString(), end: new Date(end).toISOString(), status });
    }
  }
  return out.sort((a, b) => (a.start < b.start ? -1 : a.start > b.start ? 1 : 0));
}

/** An address as it may stand in a calendar line: no scheme, separators or blanks. */
function lineAddress(address: string): string {
  return address.trim().replace(/^mailto:/i, '').replace(/[\r\n,;:"<>\s]/g, '');
}

function lastSegment(href: string): string {
  return href.replace(/\/+$/, '').split('/').pop() ?? '';
}

export class DavPrincipals {
  private pending: Promise<DavPrincipal | null> | null = null;

  constructor(
    private readonly client: DavClient,
    private readonly home: string,
    private readonly me: Person,
  ) {}

  private principalOf(base: string, href: string, props: Record<string, string>): DavPrincipal {
    const addresses = [
      ...new Set(
        allHrefs(props['calendar-user-address-set'] ?? '')
          .filter((value) => /^mailto:/i.test(value))
          .map((value) => decodeHref(value.slice(7)).trim().toLowerCase())
          .filter((value) => value.includes('@')),
      ),
    ];
    const resolved = this.client.resolve(base, href);
    const principal: DavPrincipal = {
      href: resolved,
      name: unescapeXml(props.displayname ?? '').trim() || addresses[0] || decodeHref(lastSegment(href)),
      addresses,
      type: (unescapeXml(props['calendar-user-type'] ?? '').trim() || 'INDIVIDUAL').toUpperCase(),
      collections: allHrefs(props['principal-collection-set'] ?? ''),
    };
    const optional = (key: 'calendarHome' | 'outbox' | 'directory', prop: string) => {
      const value = firstHref(props[prop] ?? '');
      if (value !== '') principal[key] = value;
    };
    optional('calendarHome', 'calendar-home-set');
    optional('outbox', 'schedule-outbox-url');
    optional('directory', 'directory-gateway');
    return principal;
  }

  /** The account's principal, or null when the server names none. */
  principal(): Promise<DavPrincipal | null> {
    if (!this.pending) {
      const lookup = (async () => {
        const found = await this.client.propfind(this.home, '0', ['d:current-user-principal']);
        const href = found.map((entry) => firstHref(entry.props['current-user-principal'] ?? '')).find((value) => value !== '');
        if (!href) return null;
        const url = this.client.resolve(this.home, decodeHref(href));
        const answer = await this.client.propfind(url, '0', PRINCIPAL_PROPS);
        return answer[0] ? this.principalOf(url, url, answer[0].props) : null;
      })();
      lookup.catch(() => {
        if (this.pending === lookup) this.pending = null;
      });
      this.pending = lookup;
    }
    return this.pending;
  }

  async schedule(addresses: string[], fromIso: string, toIso: string): Promise<ScheduleInfo[]> {
    const asked = addresses.filter((address) => address.includes('@'));
    if (asked.length === 0) return [];
    const unavailable = () => asked.map((address) => ({ address, busy: [], unavailable: true }));
    const principal = await this.principal().catch(() => null);
    if (!principal?.outbox) return unavailable();
    const organizer = lineAddress(principal.addresses[0] ?? this.me.address);
    const body = [
      'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Quorvel.app//Frei-Gebucht//DE', 'METHOD:REQUEST', 'BEGIN:VFREEBUSY',
      'UID:fb-' + Date.now().toString(36) + '@' + uidDomain, 'DTSTAMP:' + utcBasic(new Date()),
      'DTSTART:' + utcBasic(fromIso), 'DTEND:' + utcBasic(toIso), 'ORGANIZER:mailto:' + organizer,
      ...asked.map((address) => 'ATTENDEE:mailto:' + lineAddress(address)),
      'END:VFREEBUSY', 'END:VCALENDAR',
    ].join('\r\n') + '\r\n';
    let text: string;
    try {
      const answer = await this.client.request(this.client.resolve(principal.href, principal.outbox), 'POST', body, { 'Content-Type': 'text/calendar; charset=utf-8' });
      if (!answer.ok) return unavailable();
      text = await answer.text();
    } catch {
      return unavailable();
    }
    const results = new Map<string, ScheduleInfo>();
    for (const part of text.split(/<(?:[\w-]+:)?response(?=[\s>])[^>]*>/i).slice(1)) {
      const recipient = /<(?:[\w-]+:)?recipient[^>]*>([\s\S]*?)<\/(?:[\w-]+:)?recipient\s*>/i.exec(part)?.[1] ?? '';
      const who = unescapeXml(firstHref(recipient) || recipient.replace(/<[^>]*>/g, '')).trim().replace(/^mailto:/i, '').toLowerCase();
      const status = unescapeXml(/<(?:[\w-]+:)?request-status[^>]*>([\s\S]*?)</i.exec(part)?.[1] ?? '').trim();
      const data = unescapeXml(/<(?:[\w-]+:)?calendar-data[^>]*>([\s\S]*?)<\/(?:[\w-]+:)?calendar-data\s*>/i.exec(part)?.[1] ?? '');
      const ok = status.startsWith('2.') && /BEGIN:VFREEBUSY/i.test(data);
      results.set(who, ok ? { address: who, busy: busyPeriods(data) } : { address: who, busy: [], unavailable: true });
    }
    return asked.map((address) => {
      const found = results.get(lineAddress(address).toLowerCase());
      return found ? { ...found, address } : { address, busy: [], unavailable: true };
    });
  }

  /** The principals of the principal collections, with rooms' sub-collections one level deep. */
  private async collectionPrincipals(principal: DavPrincipal): Promise<DavPrincipal[]> {
    const out: DavPrincipal[] = [];
    const isPrincipal = (props: Record<string, string>) => hasElement(props.resourcetype, 'principal') || props['calendar-user-type'] !== undefined;
    const search = async (url: string, deeper: boolean) => {
      const found = await this.client.propfind(url, '1', PRINCIPAL_PROPS).catch(() => []);
      for (const entry of found) {
        if (out.length > MAX_PRINCIPALS) return;
        let resolved: string;
        try {
          resolved = this.client.resolve(url, entry.href);
        } catch {
          continue;
        }
        if (resolved.replace(/\/+$/, '') === url.replace(/\/+$/, '')) continue;
        if (isPrincipal(entry.props)) out.push(this.principalOf(url, entry.href, entry.props));
        else if (deeper && /room|resource|ressource/i.test(entry.href)) await search(resolved, false);
      }
    };
    for (const collection of principal.collections.slice(0, MAX_COLLECTIONS)) {
      if (out.length > MAX_PRINCIPALS) break;
      let url: string;
      try {
        url = this.client.resolve(principal.href, collection);
      } catch {
        continue;
      }
      await search(url, true);
    }
    return out;
  }

  async rooms(): Promise<RoomInfo[]> {
    const principal = await this.principal().catch(() => null);
    if (!principal || principal.collections.length === 0) return [];
    const found = await this.collectionPrincipals(principal);
    return found
      .filter((entry) => (entry.type === 'ROOM' || entry.type === 'RESOURCE') && entry.addresses[0])
      .map((entry): RoomInfo => ({ name: entry.name, address: entry.addresses[0]!, kind: entry.type === 'ROOM' ? 'room' : 'resource' }))
      .sort((a, b) => a.name.localeCompare(b.name, 'de'));
  }

  /** Principals whose name or address matches (principal-property-search), or none. */
  private async propertySearch(principal: DavPrincipal, text: string): Promise<DavPrincipal[]> {
    const collection = principal.collections[0];
    if (!collection) return [];
    const url = this.client.resolve(principal.href, collection);
    const match = (prop: string) => `<d:property-search><d:prop>${prop}</d:prop><d:match>${xmlText(text)}</d:match></d:property-search>`;
    const body =
      '<?xml version="1.0" encoding="utf-8"?>' +
      '<d:principal-property-search xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav" xmlns:card="urn:ietf:params:xml:ns:carddav" test="anyof">' +
      match('<d:displayname/>') + match('<c:calendar-user-address-set/>') +
      '<d:prop>' + PRINCIPAL_PROPS.map((name) => `<${name}/>`).join('') + '</d:prop>' +
      '<d:apply-to-principal-collection-set/></d:principal-property-search>';
    const found = await this.client.report(url, body, '0');
    return found.flatMap((entry) => {
      try {
        return [this.principalOf(url, entry.href, entry.props)];
      } catch {
        return [];
      }
    });
  }

  /** People of the server's directory for a search text. */
  async directory(query: string): Promise<Person[]> {
    const trimmed = query.trim();
    if (trimmed.length < 2) return [];
    const text = trimmed.replace(/[<>&"']/g, ' ').slice(0, 100);
    const principal = await this.principal().catch(() => null);
    if (!principal) return [];
    const people: Person[] = [];
    if (principal.collections.length > 0) {
      const found = await this.propertySearch(principal, text).catch(() => []);
      for (const entry of found) {
        if (entry.type === 'ROOM' || entry.type === 'RESOURCE' || !entry.addresses[0]) continue;
        people.push({ name: entry.name, address: entry.addresses[0] });
      }
    }
    if (principal.directory) people.push(...(await this.gatewaySearch(principal, text).catch(() => [])));
    const seen = new Set<string>();
    return people.filter((person) => !seen.has(person.address) && seen.add(person.address)).slice(0, MAX_DIRECTORY);
  }

  private async gatewaySearch(principal: DavPrincipal, text: string): Promise<Person[]> {
    const url = this.client.resolve(principal.href, principal.directory!);
    const match = (name: string) =>
      `<card:prop-filter name="${name}"><card:text-match collation="i;unicode-casemap" match-type="contains">${xmlText(text)}</card:text-match></card:prop-filter>`;
    const body =
      '<?xml version="1.0" encoding="utf-8"?>' +
      '<card:addressbook-query xmlns:d="DAV:" xmlns:card="urn:ietf:params:xml:ns:carddav">' +
      '<d:prop><d:getetag/><card:address-data/></d:prop>' +
      `<card:filter test="anyof">${match('FN')}${match('EMAIL')}</card:filter>` +
      `<card:limit><card:nresults>${MAX_DIRECTORY}</card:nresults></card:limit></card:addressbook-query>`;
    const found = await this.client.report(url, body, '1');
    const people: Person[] = [];
    for (const entry of found) {
      const card = unescapeXml(entry.props['address-data'] ?? '').replace(/\r?\n[ \t]/g, '');
      const name = /^FN[^:]*:(.*)$/im.exec(card)?.[1]?.trim() ?? '';
      for (const m of card.matchAll(/^EMAIL[^:]*:(.*)$/gim)) {
        const address = m[1]!.trim();
        if (MAIL_ADDRESS.test(address)) people.push({ name: name || address, address });
      }
    }
    return people;
  }

  /** The principal whose addresses include one address, found by the property search. */
  async byAddress(address: string): Promise<DavPrincipal | null> {
    const principal = await this.principal();
    if (!principal) return null;
    const wanted = address.trim().toLowerCase();
    const found = await this.propertySearch(principal, wanted.replace(/[<>&"']/g, ' ').slice(0, 100)).catch(() => []);
    return found.find((entry) => entry.addresses.includes(wanted)) ?? null;
  }
}

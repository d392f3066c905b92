/**
 * Calendar sharing on a CalDAV server. Two dialects exist for the same idea:
 * the CalendarServer one (invites to "mailto:" addresses) and the ownCloud
 * one of Nextcloud and ownCloud (invites to principals of the same server).
 * Both read the invite property of the calendar and change it by POSTing a
 * share document to the calendar; which one a calendar speaks is read from
 * its properties when the calendars are listed (`sharingDialect`).
 *
 * Roles are only "read" and "write": that is all either dialect knows.
 */
import type { CalendarShare, ShareRole } from '../../calendar/model/types.ts';
import type { DavPrincipals } from './calDavPrincipals.ts';
import { markText, withText } from '../../core/errors.ts';
import { decodeHref, DavStatusError, firstHref, hasElement, unescapeXml, xmlText, type DavClient } from './davClient.ts';

export type SharingDialect = 'calendarserver' | 'owncloud';

const TEXT_NO_SHARING = markText('Dieser Kalender-Server bietet keine Freigaben an.');
const TEXT_UNKNOWN_PERSON = markText('{address} ist auf diesem Server nicht bekannt – freigeben geht nur an Personen mit Konto auf demselben Server.');

const NS: Record<SharingDialect, string> = { calendarserver: 'http://calendarserver.org/ns/', owncloud: 'http://owncloud.org/ns' };
export const SHARE_ROLES_DAV: readonly ShareRole[] = ['read', 'write'];
const ALLOWED: ShareRole[] = ['read', 'write'];

/** The parts of a response's text from propstats that did not fail. */
function goodPropstats(raw: string): string {
  return raw
    .split(/<(?:[\w-]+:)?propstat(?=[\s>])[^>]*>/i)
    .slice(1)
    .filter((part) => !/\s[45]\d\d(\s|$)/.test(' ' + (/<(?:[\w-]+:)?status[^>]*>([^<]*)/i.exec(part)?.[1] ?? '').trim() + ' '))
    .join('');
}

/** Which sharing dialect a calendar's PROPFIND response speaks, or null. */
export function sharingDialect(props: Record<string, string>, raw: string): SharingDialect | null {
  if (props.invite !== undefined) {
    const prefixes = [...goodPropstats(raw).matchAll(/<([\w-]+):invite[\s/>]/gi)].map((m) => m[1]!);
    const ownCloud = prefixes.some((prefix) => prefix.toLowerCase() === 'oc' || new RegExp(`xmlns:${prefix}\\s*=\\s*["']http://owncloud\\.org/ns["']`, 'i').test(raw));
    return ownCloud ? 'owncloud' : 'calendarserver';
  }
  return /can-be-shared/i.test(props['allowed-sharing-modes'] ?? '') ? 'calendarserver' : null;
}

/** The shares of one invite property's text. */
export function sharesOf(invite: string): CalendarShare[] {
  const out: CalendarShare[] = [];
  for (const m of invite.matchAll(/<(?:[\w-]+:)?user(?=[\s>])[^>]*>([\s\S]*?)<\/(?:[\w-]+:)?user\s*>/gi)) {
    const user = m[1]!;
    const href = decodeHref(firstHref(user));
    if (href === '') continue;
    const share: CalendarShare = { id: href, role: hasElement(user, 'read-write') ? 'write' : 'read', allowedRoles: [...ALLOWED], removable: true };
    const common = unescapeXml(/<(?:[\w-]+:)?common-name[^>]*>([\s\S]*?)<\/(?:[\w-]+:)?common-name\s*>/i.exec(user)?.[1] ?? '').trim();
    const member = /^principal:.*\/(?:users|groups)\/([^/]+)\/?$/i.exec(href)?.[1];
    if (common !== '') share.name = common;
    else if (member) share.name = member;
    if (/^mailto:/i.test(href)) share.email = href.slice(7).trim().toLowerCase();
    out.push(share);
  }
  return out;
}

function isWrite(role: ShareRole): boolean {
  return role === 'write' || role.startsWith('delegate');
}

export class DavSharing {
  constructor(
    private readonly client: DavClient,
    private readonly principals: DavPrincipals,
  ) {}

  async list(url: string): Promise<CalendarShare[]> {
    const found = await this.client.propfind(url, '0', ['cs:invite', 'oc:invite']);
    return sharesOf(found[0]?.props.invite ?? '');
  }

  /** The invite href for an address: the address itself, or on ownCloud servers its principal. */
  private async hrefFor(dialect: SharingDialect, address: string): Promise<string> {
    const wanted = address.trim().toLowerCase();
    if (dialect === 'calendarserver') return 'mailto:' + wanted;
    const principal = await this.principals.byAddress(wanted).catch(() => null);
    const path = principal ? decodeHref(new URL(principal.href).pathname) : '';
    const at = path.search(/(^|\/)principals\//);
    if (!principal || at < 0) throw withText(new Error(), TEXT_UNKNOWN_PERSON, { address: wanted });
    return 'principal:' + path.slice(path[at] === '/' ? at + 1 : at).replace(/\/+$/, '');
  }

  private async post(url: string, dialect: SharingDialect, inner: string): Promise<void> {
    const body = `<?xml version="1.0" encoding="utf-8"?><s:share xmlns:d="DAV:" xmlns:s="${NS[dialect]}">${inner}</s:share>`;
    const answer = await this.client.request(url, 'POST', body, { 'Content-Type': 'application/xml; charset=utf-8' });
    if (!answer.ok) throw new DavStatusError(answer.status, 'CalDAV');
  }

  private setElement(href: string, role: ShareRole, name?: string): string {
    const common = name?.trim() ? `<s:common-name>${xmlText(name.trim())}</s:common-name>` : '';
    return `<s:set><d:href>${xmlText(href)}</d:href>${common}${isWrite(role) ? '<s:read-write/>' : '<s:read/>'}</s:set>`;
  }

  async share(url: string, dialect: SharingDialect | null, person: { email: string; name?: string }, role: ShareRole): Promise<CalendarShare> {
    if (!dialect) throw withText(new Error(), TEXT_NO_SHARING);
    const href = await this.hrefFor(dialect, person.email);
    await this.post(url, dialect, this.setElement(href, role, person.name));
    const share: CalendarShare = { id: href, role: isWrite(role) ? 'write' : 'read', allowedRoles: [...ALLOWED], removable: true, email: person.email.trim().toLowerCase() };
    if (person.name?.trim()) share.name = person.name.trim();
    return share;
  }

  async update(url: string, dialect: SharingDialect | null, shareId: string, role: ShareRole): Promise<void> {
    if (!dialect) throw withText(new Error(), TEXT_NO_SHARING);
    await this.post(url, dialect, this.setElement(shareId, role));
  }

  async remove(url: string, dialect: SharingDialect | null, shareId: string): Promise<void> {
    if (!dialect) throw withText(new Error(), TEXT_NO_SHARING);
    await this.post(url, dialect, `<s:remove><d:href>${xmlText(shareId)}</d:href></s:remove>`);
  }
}

/**
 * The small WebDAV client the CalDAV calendar and the CardDAV address book
 * share: Basic authentication over UTF-8, PROPFIND and REPORT with a
 * tolerant multistatus reader, and discovery of a calendar or address-book
 * home through the current-user principal.
 *
 * The multistatus reader works on the text, not through an XML parser:
 * servers send unclosed tags, CDATA, odd prefixes and 4xx propstats, and one
 * broken response must not cost the others.
 *
 * Credentials go to the account's own origins only. The client follows
 * redirects itself (the fetch below it is asked to follow none), carries the
 * Authorization header only while the target keeps the origin it was asked
 * for, and refuses hrefs that name another origin than the ones it was made
 * for, so a server cannot steer the password to a host of its choosing.
 * One exception: large providers keep the homes on sibling hosts of the
 * address the user gave (caldav.example.com hands out
 * p12-caldav.example.com); an https href on the standard port whose host
 * shares the parent domain of a trusted https name counts as the account's.
 */
import { bytesToBase64 } from '../../core/base64.ts';
import { markText, withText } from '../../core/errors.ts';

const TEXT_DAV_UNREACHABLE = markText('{provider} nicht erreichbar: {details}');
const TEXT_DAV_AUTH = markText('Anmeldung abgelehnt');
const TEXT_DAV_STATUS = markText('{provider}-Fehler {status}: {details}');
const TEXT_DAV_FOREIGN = markText('Der Server verweist auf eine fremde Adresse ({origin}); sie wird nicht aufgerufen.');

/** The fetch a client runs on: the shell's on the desktop, the gateway's "dav" route on the web. */
export type DavFetch = (url: string, init: { method: string; headers: Record<string, string>; body?: string }) => Promise<Response>;

/** The server refused the login (401 or 403). */
export class DavAuthError extends Error {
  constructor() {
    super(TEXT_DAV_AUTH);
    this.name = 'DavAuthError';
    withText(this, TEXT_DAV_AUTH);
  }
}

/** A failed DAV answer, with its status. */
export class DavStatusError extends Error {
  constructor(
    readonly status: number,
    provider: string,
  ) {
    super();
    this.name = 'DavStatusError';
    withText(this, TEXT_DAV_STATUS, { provider, status, details: '' });
  }
}

interface DavResponse {
  href: string;
  /** Lower-case local element name → inner text ("" for empty elements). */
  props: Record<string, string>;
  raw: string;
}

const NAMESPACES =
  'xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav" xmlns:card="urn:ietf:params:xml:ns:carddav" ' +
  'xmlns:cs="http://calendarserver.org/ns/" xmlns:ic="http://apple.com/ns/ical/" xmlns:oc="http://owncloud.org/ns"';
const XML_HEAD = '<?xml version="1.0" encoding="utf-8"?>';
const MAX_REDIRECTS = 3;

/** Unwraps CDATA and replaces the entities servers use in values. */
export function unescapeXml(text: string): string {
  return text
    .replace(/<!\[CDATA\[([\s\S]*?)\]\]>/g, '$1')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#13;/g, '\r')
    .replace(/&#10;/g, '\n')
    .replace(/&amp;/g, '&');
}

/** Escapes a text for an XML element or attribute value. */
export function xmlText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

export function decodeHref(href: string): string {
  try {
    return decodeURIComponent(href);
  } catch {
    return href;
  }
}

/** The first href element's text in a piece of XML, or "". */
export function firstHref(text: string): string {
  return allHrefs(text)[0] ?? '';
}

/** Every href element's text in a piece of XML, unescaped and trimmed. */
export function allHrefs(text: string): string[] {
  const out: string[] = [];
  for (const match of text.matchAll(/<(?:[\w-]+:)?href\b[^>]*>([\s\S]*?)<\/(?:[\w-]+:)?href\s*>/gi)) {
    const value = unescapeXml(match[1]!).trim();
    if (value !== '') out.push(value);
  }
  return out;
}

/** The children of a prop element: self-closing ones as "", others up to their matching closing tag. */
function propsOf(prop: string, into: Record<string, string>): void {
  const open = /<([\w-]+:)?([\w-]+)\b([^>]*?)(\/?)>/g;
  let match: RegExpExecArray | null;
  while ((match = open.exec(prop)) !== null) {
    const local = match[2]!;
    const name = local.toLowerCase();
    if (match[4] === '/') {
      if (!(name in into)) into[name] = '';
      continue;
    }
    const close = new RegExp(`</(?:[\\w-]+:)?${local}\\s*>`, 'gi');
    close.lastIndex = open.lastIndex;
    // Nested elements of the same name are rare in props; the first closing tag ends the value.
    const end = close.exec(prop);
    const inner = end ? prop.slice(open.lastIndex, end.index) : prop.slice(open.lastIndex);
    if (!(name in into)) into[name] = inner.trim();
    open.lastIndex = end ? close.lastIndex : prop.length;
  }
}

/**
 * Reads a multistatus text; broken parts give what they hold, 4xx and 5xx propstats give nothing.
 * @internal test seam
 */
export function readMultistatus(text: string): DavResponse[] {
  const parts = text.split(/<(?:[\w-]+:)?response(?=[\s>])[^>]*>/i).slice(1);
  return parts.map((part) => {
    const raw = part.replace(/<\/(?:[\w-]+:)?response\s*>[\s\S]*$/i, '');
    const hrefEnd = raw.search(/<(?:[\w-]+:)?propstat[\s>]/i);
    const href = decodeHref(firstHref(hrefEnd >= 0 ? raw.slice(0, hrefEnd) : raw));
    const props: Record<string, string> = {};
    for (const propstat of raw.split(/<(?:[\w-]+:)?propstat(?=[\s>])[^>]*>/i).slice(1)) {
      const status = /<(?:[\w-]+:)?status[^>]*>([^<]*)/i.exec(propstat)?.[1] ?? '';
      if (/\s[45]\d\d(\s|$)/.test(' ' + status.trim() + ' ')) continue;
      const prop = /<(?:[\w-]+:)?prop(?=[\s>])[^>]*>([\s\S]*?)(?:<\/(?:[\w-]+:)?prop\s*>|$)/i.exec(propstat);
      if (prop) propsOf(prop[1]!, props);
    }
    return { href, props, raw };
  });
}

/** Whether a piece of XML holds an element of this local name (any prefix). */
export function hasElement(text: string | undefined, local: string): boolean {
  return text !== undefined && new RegExp(`<(?:[\\w-]+:)?${local}[\\s/>]`, 'i').test(text);
}

/** A PROPFIND body asking for these prop elements (written with the prefixes d, c, card, cs, ic, oc). */
function propfindBody(props: readonly string[]): string {
  return `${XML_HEAD}<d:propfind ${NAMESPACES}><d:prop>${props.map((p) => `<${p}/>`).join('')}</d:prop></d:propfind>`;
}

function originOf(url: string): string {
  try {
    return new URL(url).origin;
  } catch {
    return '';
  }
}

export class DavClient {
  readonly authHeader: string;
  private readonly origins = new Set<string>();
  /** The provider named in network failures. */
  provider = 'Server';

  constructor(
    user: string,
    password: string,
    private readonly fetcher: DavFetch,
    origins: readonly string[] = [],
  ) {
    this.authHeader = 'Basic ' + bytesToBase64(new TextEncoder().encode(`${user}:${password}`));
    for (const origin of origins) this.trust(origin);
  }

  /** Adds the origin of a URL to those that may receive the credentials. */
  trust(url: string): void {
    const origin = originOf(url);
    if (origin !== '' && origin !== 'null') this.origins.add(origin);
  }

  private trusted(url: string): boolean {
    const origin = originOf(url);
    if (this.origins.has(origin)) return true;
    let target: URL;
    try {
      target = new URL(url);
    } catch {
      return false;
    }
    if (target.protocol !== 'https:' || target.port !== '' || !/[a-z]/i.test(target.hostname.split('.').pop() ?? '')) return false;
    for (const known of this.origins) {
      const host = new URL(known);
      const labels = host.hostname.split('.');
      if (host.protocol !== 'https:' || labels.length < 3 || !/[a-z]/i.test(labels[labels.length - 1]!)) continue;
      if (target.hostname.endsWith('.' + labels.slice(1).join('.'))) return true;
    }
    return false;
  }

  /** An absolute URL for an href; one on a foreign origin is refused. */
  resolve(base: string, href: string): string {
    const url = new URL(href, base).toString();
    if (!this.trusted(url)) throw withText(new Error(), TEXT_DAV_FOREIGN, { origin: originOf(url) });
    return url;
  }

  async request(url: string, method: string, body?: string, headers: Record<string, string> = {}): Promise<Response> {
    const first = originOf(url);
    if (!this.trusted(url)) throw withText(new Error(), TEXT_DAV_FOREIGN, { origin: first });
    let target = url;
    for (let hop = 0; ; hop++) {
      const sent: Record<string, string> = { ...headers };
      // The password travels only to the origin it was given for, also after a redirect.
      if (originOf(target) === first) sent.Authorization = this.authHeader;
      if (body !== undefined && !Object.keys(sent).some((name) => name.toLowerCase() === 'content-type')) {
        sent['Content-Type'] = 'application/xml; charset=utf-8';
      }
      let answer: Response;
      try {
        answer = await this.fetcher(target, body !== undefined ? { method, headers: sent, body } : { method, headers: sent });
      } catch (err) {
        throw withText(new Error(), TEXT_DAV_UNREACHABLE, { provider: this.provider, details: err instanceof Error ? err.message : String(err) });
      }
      const location = answer.headers.get('location');
      if (answer.status >= 300 && answer.status < 400 && answer.status !== 304 && location && hop < MAX_REDIRECTS) {
        target = new URL(location, target).toString();
        continue;
      }
      if (answer.status === 401 || answer.status === 403) throw new DavAuthError();
      return answer;
    }
  }

  async propfind(url: string, depth: '0' | '1', props: readonly string[]): Promise<DavResponse[]> {
    const answer = await this.request(url, 'PROPFIND', propfindBody(props), { Depth: depth });
    if (answer.status === 404) return [];
    if (answer.status !== 207 && !answer.ok) throw new DavStatusError(answer.status, 'DAV');
    return readMultistatus(await answer.text());
  }

  async report(url: string, body: string, depth: '0' | '1' = '1'): Promise<DavResponse[]> {
    const answer = await this.request(url, 'REPORT', body, { Depth: depth });
    if (answer.status !== 207 && !answer.ok) throw new DavStatusError(answer.status, 'DAV');
    return readMultistatus(await answer.text());
  }

  /** The calendar or address-book home reached from a server address, or null. */
  async discoverHome(url: string, kind: 'caldav' | 'carddav'): Promise<string | null> {
    const origin = new URL(url).origin;
    this.trust(url);
    const candidates = [...new Set([url, origin + '/.well-known/' + kind, origin + '/'])];
    let principal: string | null = null;
    for (const candidate of candidates) {
      try {
        const found = await this.propfind(candidate, '0', ['d:current-user-principal']);
        const href = found.map((entry) => firstHref(entry.props['current-user-principal'] ?? '')).find((value) => value !== '');
        if (href) {
          principal = this.resolve(candidate, href);
          break;
        }
      } catch (err) {
        if (err instanceof DavAuthError) throw err;
      }
    }
    if (!principal) return null;
    const homeProp = kind === 'caldav' ? 'calendar-home-set' : 'addressbook-home-set';
    const answers = await this.propfind(principal, '0', [kind === 'caldav' ? 'c:calendar-home-set' : 'card:addressbook-home-set']);
    const href = answers.map((entry) => firstHref(entry.props[homeProp] ?? '')).find((value) => value !== '');
    return href ? this.resolve(principal, href) : null;
  }
}

/**
 * The public addresses of the booking pages: page, type and person paths
 * with their slugs, the guest's manage link, the member invitation, the
 * prefill and redirect addresses (only secure web addresses ever leave
 * here), payment links, the embed script's message and a booking's outcome.
 */
import { isEmail } from './answers.ts';
import { linkAmount } from './prices.ts';
import { MEMBER_LINK_PARAM, type BookingDocument } from './records.ts';

export interface ParsedBookingPath {
  id: string;
  type?: string;
  person?: string;
}

const PAGE_ID = /^[a-z0-9]{16,40}$/;
const SEGMENT = /^[a-z0-9-]{1,40}$/;

export function parseBookingPath(path: string): ParsedBookingPath | null {
  if (!path.startsWith('/buchen/')) return null;
  let rest = path.slice('/buchen/'.length);
  if (rest.endsWith('/')) rest = rest.slice(0, -1);
  const [id, ...segments] = rest.split('/');
  if (id === undefined || !PAGE_ID.test(id)) return null;
  if (segments.length > 3 || segments.some((s) => !SEGMENT.test(s))) return null;
  const out: ParsedBookingPath = { id };
  let i = 0;
  if (segments[i] !== undefined && segments[i] !== 'mit') out.type = segments[i++];
  if (segments[i] === 'mit') {
    const person = segments[i + 1];
    if (person === undefined) return out;
    out.person = person;
    i += 2;
  }
  return i < segments.length ? { id } : out;
}

export function bookingPathUrl(base: string, id: string, options: { type?: string; person?: string } = {}): string {
  let url = `${base.replace(/\/+$/, '')}/buchen/${id}`;
  if (options.type) url += '/' + options.type;
  if (options.person) url += '/mit/' + options.person;
  return url;
}

export function findBySlug<T extends { id: string; slug?: string }>(list: readonly T[], key: string | undefined): T | undefined {
  if (!key) return undefined;
  return list.find((item) => item.slug === key) ?? list.find((item) => item.id === key);
}

interface PreselectType {
  id: string;
  slug?: string;
  people: readonly { id: string; slug?: string }[];
}

export function preselect<T extends PreselectType>(types: readonly T[], parsed: ParsedBookingPath): { types: readonly T[]; type?: T; personId?: string } {
  let type: T | undefined;
  if (parsed.type !== undefined) {
    type = findBySlug(types, parsed.type);
    if (!type) return { types };
  } else if (parsed.person !== undefined) {
    const withPerson = types.filter((t) => findBySlug(t.people, parsed.person));
    if (withPerson.length !== 1) return { types };
    type = withPerson[0];
  }
  if (!type) return { types };
  const person = parsed.person !== undefined ? findBySlug(type.people, parsed.person) : undefined;
  return { types, type, ...(person ? { personId: person.id } : {}) };
}

export function slugify(text: string): string {
  const base = text
    .toLowerCase()
    .replaceAll('ä', 'ae')
    .replaceAll('ö', 'oe')
    .replaceAll('ü', 'ue')
    .replaceAll('ß', 'ss')
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 40)
    .replace(/-+$/, '');
  return base === 'mit' ? 'mit-1' : base;
}

export function uniqueSlugs(list: readonly { id: string; slug?: string }[]): Map<string, string> {
  const out = new Map<string, string>();
  const used = new Set<string>();
  for (const item of list) {
    const base = slugify(item.slug ?? '') || slugify(item.id) || 'termin';
    let slug = base;
    for (let n = 2; used.has(slug); n++) slug = `${base.slice(0, 36)}-${n}`;
    used.add(slug);
    out.set(item.id, slug);
  }
  return out;
}

/** The link slugs of the shown types, as the page is published with them: the own short name, else the name. */
export function liveTypeSlugs(types: readonly { id: string; slug: string; name: string }[]): Map<string, string> {
  return uniqueSlugs(types.map((type) => ({ id: type.id, slug: type.slug || type.name })));
}

export function manageLink(pageUrl: string, ref: string, token: string): string {
  return `${pageUrl}?b=${ref}.${token}`;
}

export function parseManage(query: string): { ref: string; token: string } | null {
  const value = new URLSearchParams(query.startsWith('?') ? query.slice(1) : query).get('b');
  const match = value !== null ? /^([0-9a-f]{16})\.([0-9a-f]{32})$/.exec(value) : null;
  return match ? { ref: match[1]!, token: match[2]! } : null;
}

export function memberInviteLink(base: string, code: string): string {
  return code ? `${base.replace(/\/+$/, '')}/?${MEMBER_LINK_PARAM}=${encodeURIComponent(code)}` : '';
}

export function inviteFromText(text: string, origin: string): string {
  const trimmed = text.trim();
  if (!trimmed.includes(MEMBER_LINK_PARAM + '=')) return trimmed;
  try {
    return (new URL(trimmed, origin).searchParams.get(MEMBER_LINK_PARAM) ?? '').trim();
  } catch {
    return text;
  }
}

/** The member code "<pageId>.<personId>.<memberKey>", or null. */
export function parseMemberCode(code: string): { pageId: string; personId: string; memberKey: string } | null {
  const match = /^([a-z0-9]{16,40})\.([a-z0-9-]{1,40})\.([0-9a-f]{32,100})$/.exec(code.trim());
  return match ? { pageId: match[1]!, personId: match[2]!, memberKey: match[3]! } : null;
}

const CONTROL = /[\u0000-\u001f\u007f]/g;

export function prefillFrom(query: string, hash: string): { name: string; email: string } {
  const fromHash = new URLSearchParams(hash.replace(/^#/, ''));
  const fromQuery = new URLSearchParams(query.replace(/^\?/, ''));
  const read = (key: string, max: number) => (fromHash.get(key) ?? fromQuery.get(key) ?? '').replace(CONTROL, '').trim().slice(0, max);
  const email = read('email', 200);
  return { name: read('name', 100), email: isEmail(email) ? email : '' };
}

export function safeRedirect(text: unknown): string {
  if (typeof text !== 'string') return '';
  const trimmed = text.trim();
  if (!/^https:\/\/[^\s"<>]{1,492}$/.test(trimmed)) return '';
  try {
    return new URL(trimmed).protocol === 'https:' ? trimmed : '';
  } catch {
    return '';
  }
}

export function bookedMessage(type: { id: string; name: string }, start: string, minutes: number, next?: string) {
  return { type: 'qvl-buchung:gebucht', terminart: type.id, terminartName: type.name, start, minuten: minutes, ...(next !== undefined ? { weiter: next } : {}) };
}

export function bookingOutcome(result: { status?: string; approval?: boolean; pending?: boolean; priced?: boolean; confirm?: string }): 'requested' | 'pending' | 'reserved' | 'booked' {
  if (result.status === 'conflict') return 'requested';
  if (result.approval || result.pending || result.status === 'pending') return 'pending';
  if (result.priced && result.confirm === 'afterPayment') return 'reserved';
  return 'booked';
}

export function documentFingerprintSource(doc: Pick<BookingDocument, 'title' | 'url' | 'pdf' | 'version'>): string {
  return doc.pdf?.sha256 ? `pdf:${doc.pdf.sha256}` : `url:${doc.title}|${doc.url ?? ''}|${doc.version ?? ''}`;
}

const PAYPAL_PREFIX = /^(https?:\/\/)?(www\.)?paypal\.me\//i;

/** The PayPal.Me name alone (address prefix and anything after the next "/" removed), or "". */
export function paypalMeName(text: string): string {
  const name = text.trim().replace(PAYPAL_PREFIX, '').split('/')[0] ?? '';
  return /^[A-Za-z0-9._-]{1,40}$/.test(name) ? name : '';
}

export function paypalMeLink(name: string, cents: number): string {
  const clean = paypalMeName(name);
  return clean ? `https://paypal.me/${clean}/${linkAmount(cents)}EUR` : '';
}

export function paymentLinkFromTemplate(template: string, cents: number, ref: string): string {
  const link = template.replaceAll('{betrag}', linkAmount(cents)).replaceAll('{referenz}', encodeURIComponent(ref)).trim();
  return /^https:\/\/[^\s"<>]+$/.test(link) && safeRedirect(link) !== '' ? link : '';
}

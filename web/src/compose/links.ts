/**
 * Links in composed mail: the targets the link dialog builds from what the
 * user typed, and the recognition of web addresses, e-mail addresses and
 * phone numbers in running text for automatic linking.
 *
 * Every target that leaves these functions has passed `isSafeLinkTarget`:
 * only web, mail and telephone targets are ever written into a mail.
 */
import { isSafeLinkTarget } from './safeLink.ts';
import { isEmailAddress } from './text.ts';

export type LinkKind = 'web' | 'mail' | 'phone';

export type LinkResult = { target: string } | { error: string; vars?: Record<string, string> };

export const TEXT_LINK_UNSAFE =
  'Aus Sicherheitsgründen sind nur Webseiten (https://), E-Mail-Adressen und Telefonnummern erlaubt.';
export const TEXT_LINK_EMPTY = 'Bitte eine Webadresse eingeben.';
export const TEXT_LINK_EMPTY_MAIL = 'Bitte eine E-Mail-Adresse eingeben.';
export const TEXT_LINK_EMPTY_PHONE = 'Bitte eine Telefonnummer eingeben.';
export const TEXT_LINK_NOT_WEB = 'Das sieht nicht wie eine Webadresse aus – z. B. {example}';
export const TEXT_LINK_LOOKS_MAIL = 'Das sieht nach einer E-Mail-Adresse aus – oben „E-Mail“ wählen.';
export const TEXT_LINK_BAD_MAIL = 'Das ist keine vollständige E-Mail-Adresse – z. B. {example}';
export const TEXT_LINK_BAD_PHONE = 'Bitte nur Ziffern, Leerzeichen und „+“ – z. B. +49 30 1234567';

export const EXAMPLE_MAIL = 'anna@beispiel.de';
export const EXAMPLE_WEB = 'https://www.beispiel.de';

const CONTROL = /[\u0000-\u001f\u007f]/g;
const PHONE_CHARS = /^[\d\s()+/.-]+$/;

/** An e-mail address as a link target: no scheme, no blanks, one at sign. */
const isLinkAddress = (text: string): boolean => /^[A-Za-z0-9._%+'-]+@[^\s@/:?#]+\.[^\s@/:?#]+$/.test(text);

const phoneDigits = (text: string): string => text.replace(/\(0\)/g, '').replace(/\D/g, '');

/** The kind a typed target suggests before the user picked one. */
export function guessLinkKind(input: string): LinkKind {
  const value = input.trim();
  if (/^mailto:/i.test(value) || isLinkAddress(value)) return 'mail';
  if (/^tel:/i.test(value) || (PHONE_CHARS.test(value) && value.replace(/\D/g, '').length >= 3)) return 'phone';
  return 'web';
}

function mailTarget(value: string, subject: string): LinkResult {
  const address = value.replace(/^mailto:/i, '').split('?')[0]!.trim();
  if (!isLinkAddress(address)) return { error: TEXT_LINK_BAD_MAIL, vars: { example: EXAMPLE_MAIL } };
  const topic = subject.replace(CONTROL, '').trim();
  return { target: 'mailto:' + address + (topic ? '?subject=' + encodeURIComponent(topic) : '') };
}

function phoneTarget(value: string): LinkResult {
  const number = value.replace(/^tel:/i, '').trim();
  const digits = phoneDigits(number);
  if (!PHONE_CHARS.test(number) || digits.length < 3 || digits.length > 15) return { error: TEXT_LINK_BAD_PHONE };
  return { target: 'tel:' + (number.startsWith('+') ? '+' : '') + digits };
}

/** A web address with its host in ASCII form, or nothing when it is none. */
function webTarget(value: string): string | undefined {
  if (/\s/.test(value)) return undefined;
  const withScheme = /^https?:\/\//i.test(value) ? value : 'https://' + value;
  let url: URL;
  try {
    url = new URL(withScheme);
  } catch {
    return undefined;
  }
  if (!isSafeLinkTarget(withScheme) || !(url.hostname.includes('.') || url.hostname === 'localhost')) return undefined;
  const rest = withScheme.replace(/^https?:\/\/[^/?#]*/i, '');
  return `${url.protocol}//${url.host}${rest}`;
}

/**
 * The target for what the user typed into the link dialog, or the German
 * error text. Any scheme other than web, mail and telephone is refused.
 */
export function linkTarget(kind: LinkKind, input: string, subject = ''): LinkResult {
  const value = input.replace(CONTROL, '').trim();
  if (value === '') {
    return { error: kind === 'mail' ? TEXT_LINK_EMPTY_MAIL : kind === 'phone' ? TEXT_LINK_EMPTY_PHONE : TEXT_LINK_EMPTY };
  }
  const scheme = /^([a-z][a-z0-9+.-]*):(?!\d)/i.exec(value);
  if (scheme && !/^(https?|mailto|tel)$/i.test(scheme[1]!)) return { error: TEXT_LINK_UNSAFE };
  if (kind === 'mail' || /^mailto:/i.test(value)) return mailTarget(value, subject);
  if (kind === 'phone' || /^tel:/i.test(value)) return phoneTarget(value);
  if (!scheme && isLinkAddress(value)) return { error: TEXT_LINK_LOOKS_MAIL };
  const target = webTarget(value);
  return target ? { target } : { error: TEXT_LINK_NOT_WEB, vars: { example: EXAMPLE_WEB } };
}

/** The target for a typed text whose kind is guessed from the text. */
export function linkTargetFor(input: string): LinkResult {
  return linkTarget(guessLinkKind(input.replace(CONTROL, '')), input);
}

/** An existing target split for the dialog's fields. */
export function splitLinkTarget(target: string): { kind: LinkKind; address: string; subject: string } {
  if (/^mailto:/i.test(target)) {
    const rest = target.slice(7);
    const query = rest.indexOf('?');
    const address = decodeSafely(query < 0 ? rest : rest.slice(0, query));
    const subject = query < 0 ? '' : (new URLSearchParams(rest.slice(query + 1)).get('subject') ?? '');
    return { kind: 'mail', address, subject };
  }
  if (/^tel:/i.test(target)) return { kind: 'phone', address: target.slice(4), subject: '' };
  return { kind: 'web', address: target, subject: '' };
}

function decodeSafely(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** The text shown for a link without own text: the target without its scheme. */
export function linkDisplayText(target: string): string {
  return target.replace(/^(mailto:|tel:|https?:\/\/)/i, '');
}

/** The target as the link bubble shows it (mail and telephone targets without scheme). */
export function bubbleText(target: string): string {
  return target.replace(/^(mailto:|tel:)/i, '');
}

// --- recognition in running text -------------------------------------------------------

export const KNOWN_TOP_LEVELS = [
  'de', 'at', 'ch', 'li', 'lu', 'eu', 'com', 'net', 'org', 'info', 'biz', 'io', 'co', 'uk', 'fr', 'it', 'es', 'pt', 'nl',
  'be', 'dk', 'se', 'no', 'fi', 'is', 'ie', 'pl', 'cz', 'sk', 'hu', 'ro', 'bg', 'gr', 'hr', 'si', 'ee', 'lv', 'lt', 'tr',
  'ua', 'us', 'ca', 'au', 'nz', 'jp', 'cn', 'br', 'mx', 'app', 'dev', 'shop', 'online', 'store', 'site', 'website', 'tech',
  'cloud', 'digital', 'gmbh', 'berlin', 'hamburg', 'koeln', 'bayern', 'nrw', 'ruhr', 'wien', 'swiss', 'email', 'ai', 'me',
  'tv', 'gov', 'edu', 'xyz', 'news', 'blog', 'media', 'agency', 'solutions', 'services', 'consulting', 'team', 'jobs',
  'events',
];

const LABEL = '[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?';
const TOP_LEVELS = [...KNOWN_TOP_LEVELS].sort((a, b) => b.length - a.length).join('|');
const PATTERN = new RegExp(
  [
    `(?<mailto>mailto:[A-Za-z0-9._%+-]+@(?:${LABEL}\\.)+[A-Za-z]{2,24}(?:\\?[^\\s<>"]*)?)`,
    `(?<tel>tel:\\+?\\d[\\d()./-]*)`,
    `(?<mail>[A-Za-z0-9._%+-]+@(?:${LABEL}\\.)+[A-Za-z]{2,24})`,
    `(?<web>(?:https?:\\/\\/|www\\.)[^\\s<>"]+)`,
    `(?<phone>\\+[1-9]\\d{0,3}(?:[ \\-/.]?(?:\\(\\d{1,5}\\)|\\d{1,6})){2,8})`,
    `(?<domain>(?:${LABEL}\\.)+(?:${TOP_LEVELS})(?![A-Za-z0-9-])(?::\\d{2,5})?(?:[/?#][^\\s<>"]*)?)`,
  ].join('|'),
  'gi',
);
const TRAILING = /[.,;:!?'"»«›‹“”„‘’…>*_]+$/;
const BEFORE_BLOCKS = /[\p{L}\p{N}@._%+\-/:]/u;

export interface FoundLink {
  start: number;
  end: number;
  text: string;
  target: string;
  kind: 'mail' | 'phone' | 'web';
  /** A bare phone number (not a tel: target). */
  barePhone: boolean;
}

function trimTrailing(match: string): string {
  let text = match.replace(TRAILING, '');
  for (;;) {
    const last = text.at(-1);
    const open = last === ')' ? '(' : last === ']' ? '[' : last === '}' ? '{' : undefined;
    if (!open) return text;
    if (text.split(last!).length <= text.split(open).length) return text;
    text = text.slice(0, -1).replace(TRAILING, '');
  }
}

function phoneLinkTarget(text: string): string | undefined {
  const digits = phoneDigits(text.replace(/^tel:/i, ''));
  if (digits.length < 7 || digits.length > 15) return undefined;
  return 'tel:' + (text.replace(/^tel:/i, '').startsWith('+') ? '+' : '') + digits;
}

/** The links in a text, in order; with phones off, bare phone numbers are left alone. */
export function findLinks(text: string, phones = true): FoundLink[] {
  const found: FoundLink[] = [];
  for (const match of text.matchAll(PATTERN)) {
    const start = match.index;
    if (start > 0 && BEFORE_BLOCKS.test(text[start - 1]!)) continue;
    const groups = match.groups ?? {};
    const isMail = groups.mail !== undefined;
    const shown = isMail ? match[0] : trimTrailing(match[0]);
    if (shown === '') continue;
    let target: string | undefined;
    let kind: FoundLink['kind'] = 'web';
    if (isMail) {
      target = 'mailto:' + shown;
      kind = 'mail';
    } else if (groups.mailto !== undefined) {
      target = isEmailAddress(shown.slice(7).split('?')[0]!) ? shown : undefined;
      kind = 'mail';
    } else if (groups.tel !== undefined || groups.phone !== undefined) {
      if (groups.phone !== undefined && !phones) continue;
      target = phoneLinkTarget(shown);
      kind = 'phone';
    } else {
      target = webTarget(shown);
    }
    if (!target || !isSafeLinkTarget(target)) continue;
    found.push({ start, end: start + shown.length, text: shown, target, kind, barePhone: groups.phone !== undefined });
  }
  return found;
}

/** The link when a text is exactly one recognisable link (one line, at most 2000 characters). */
export function singleLink(text: string): FoundLink | undefined {
  const value = text.trim();
  if (value === '' || value.length > 2000 || /[\r\n]/.test(value)) return undefined;
  const found = findLinks(value);
  return found.length === 1 && found[0]!.start === 0 && found[0]!.end === value.length ? found[0] : undefined;
}

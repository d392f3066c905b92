/**
 * Checks of the recipients before a mail leaves: addresses whose domain
 * looks like a known one with a typo, many external people who see each
 * other's addresses, and attachments going outside the own organisation.
 */
import { editDistance } from '../mailtext/fraud.ts';

/** Domains of large public mail providers; they never make an organisation's own domain. */
export const FREE_MAIL_DOMAINS: ReadonlySet<string> = new Set([
  'gmail.com', 'googlemail.com', 'outlook.com', 'outlook.de', 'hotmail.com', 'hotmail.de', 'live.com', 'live.de',
  'msn.com', 'yahoo.com', 'yahoo.de', 'icloud.com', 'me.com', 'aol.com', 'gmx.de', 'gmx.net', 'gmx.at', 'gmx.ch',
  'web.de', 't-online.de', 'freenet.de', 'arcor.de', 'posteo.de', 'mailbox.org', 'proton.me', 'protonmail.com',
  'yandex.com', 'mail.ru', 'zoho.com', 'bluewin.ch',
]);

/** From this many external addresses in To and Cc on, the open list is questioned. */
export const OPEN_LIST_MIN = 10;

export type RecipientWarning =
  | { kind: 'lookalike'; address: string; similar: string }
  | { kind: 'open-list'; count: number }
  | { kind: 'external-attachment'; count: number };

export interface RecipientCheckInput {
  to: readonly string[];
  cc: readonly string[];
  bcc: readonly string[];
  /** All sender addresses. */
  own: readonly string[];
  /** Known addresses and the contacts' e-mail addresses. */
  known: readonly string[];
  hasAttachments: boolean;
}

export interface RecipientCheckResult {
  /** Distinct external addresses of To, Cc and Bcc, in lower case. */
  external: string[];
  warnings: RecipientWarning[];
}

export const TEXT_HINT_LOOKALIKE = 'Prüfen: {address} ähnelt {similar} – Tippfehler?';
export const TEXT_HINT_ATTACHMENT = 'Anhang geht an {n} externe Empfänger';
export const TEXT_HINT_EXTERNAL = '{n} externe Empfänger';
export const TEXT_ASK_LOOKALIKE = '{address} ähnelt {similar} – vielleicht ein Tippfehler. Trotzdem an diese Adresse senden?';
export const TEXT_ASK_OPEN_LIST =
  '{n} externe Empfänger stehen offen in „An“/„Cc“ und sehen alle Adressen. Trotzdem so senden? (Besser: „Bcc“)';

const domainOf = (address: string): string => address.slice(address.lastIndexOf('@') + 1);
const localOf = (address: string): string => address.slice(0, address.lastIndexOf('@'));

export { editDistance };

function looksLike(domain: string, other: string): boolean {
  const dot = domain.lastIndexOf('.');
  const otherDot = other.lastIndexOf('.');
  if (dot > 0 && otherDot > 0) {
    const name = domain.slice(0, dot);
    if (name.length > 2 && name === other.slice(0, otherDot) && domain.slice(dot) !== other.slice(otherDot)) return true;
  }
  return domain.length >= 6 && other.length >= 6 && editDistance(domain, other, 2) <= 2;
}

function distinct(list: readonly string[]): string[] {
  return [...new Set(list.map((address) => address.trim().toLowerCase()).filter((address) => address.includes('@')))];
}

export function recipientChecks(input: RecipientCheckInput): RecipientCheckResult {
  const own = new Set(distinct(input.own));
  const known = distinct(input.known);
  const knownSet = new Set(known);
  const ownDomains = [...new Set([...own].map(domainOf))].filter((domain) => !FREE_MAIL_DOMAINS.has(domain));
  const knownDomains = [...new Set(known.map(domainOf))];
  const isExternal = (address: string) => !own.has(address) && !ownDomains.includes(domainOf(address));

  const all = distinct([...input.to, ...input.cc, ...input.bcc]);
  const external = all.filter(isExternal);
  const warnings: RecipientWarning[] = [];

  const candidates = [...knownDomains, ...ownDomains.filter((domain) => !knownDomains.includes(domain))];
  for (const address of all) {
    const domain = domainOf(address);
    if (knownSet.has(address) || own.has(address)) continue;
    if (knownDomains.includes(domain) || ownDomains.includes(domain) || FREE_MAIL_DOMAINS.has(domain)) continue;
    const similar = candidates.find((other) => other !== domain && looksLike(domain, other));
    if (!similar) continue;
    const sameLocal = [...known, ...own].find((entry) => domainOf(entry) === similar && localOf(entry) === localOf(address));
    warnings.push({ kind: 'lookalike', address, similar: sameLocal ?? similar });
  }

  const openCount = distinct([...input.to, ...input.cc]).filter(isExternal).length;
  if (openCount >= OPEN_LIST_MIN) warnings.push({ kind: 'open-list', count: openCount });
  if (input.hasAttachments && external.length > 0) warnings.push({ kind: 'external-attachment', count: external.length });
  return { external, warnings };
}

/** Whether a warning must be confirmed before sending. */
export function needsConfirmation(warning: RecipientWarning): boolean {
  return warning.kind === 'lookalike' || warning.kind === 'open-list';
}

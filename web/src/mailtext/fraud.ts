/**
 * Signs that a mail may be a fraud attempt, read from the sender alone:
 * failed authentication on the receiving server, replies that go to another
 * organisation, a familiar name with an unfamiliar address, and a sender
 * domain that imitates a known one. Pure functions over plain values, so the
 * reader and tests share them; the list of senders the user declared genuine
 * lives in local storage.
 */
import { baseDomain } from '../core/linkCleaning.ts';

export { baseDomain };

/** Public mail services: a shared domain says nothing about an organisation. */
export const FREEMAIL_DOMAINS: readonly string[] = [
  'gmail.com', 'googlemail.com',
  'outlook.com', 'outlook.de', 'hotmail.com', 'hotmail.de', 'live.com', 'live.de', 'msn.com',
  'gmx.de', 'gmx.net', 'gmx.at', 'gmx.ch',
  'web.de', 't-online.de', 'yahoo.com', 'yahoo.de', 'icloud.com', 'me.com', 'mac.com', 'posteo.de', 'mailbox.org',
  'aol.com', 'aol.de', 'freenet.de', 'proton.me', 'protonmail.com', 'online.de', 'arcor.de', 'bluewin.ch',
];
const FREEMAIL = new Set(FREEMAIL_DOMAINS);

export const TRUSTED_SENDERS_KEY = 'tarvik-mail.trusted-senders';
const TRUSTED_LIMIT = 500;

export interface FraudPerson {
  name: string;
  address: string;
}

export interface FraudInput {
  from: FraudPerson;
  replyTo?: readonly string[];
  auth?: { spf?: string; dkim?: string; dmarc?: string };
  known: readonly FraudPerson[];
  own: readonly string[];
}

export type FraudHint =
  | { kind: 'auth-failed'; detail: 'dmarc' | 'spf' }
  | { kind: 'reply-to-other'; replyTo: string }
  | { kind: 'name-impersonation'; knownAddress: string }
  | { kind: 'lookalike-domain'; similarTo: string };

/** Levenshtein distance, stopping early with limit + 1 once it must exceed the limit. */
export function editDistance(a: string, b: string, limit = Infinity): number {
  if (Math.abs(a.length - b.length) > limit) return limit + 1;
  let previous = Array.from({ length: b.length + 1 }, (_, i) => i);
  for (let i = 1; i <= a.length; i++) {
    const row = [i];
    let best = i;
    for (let j = 1; j <= b.length; j++) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      const value = Math.min(previous[j]! + 1, row[j - 1]! + 1, previous[j - 1]! + cost);
      row.push(value);
      best = Math.min(best, value);
    }
    if (best > limit) return limit + 1;
    previous = row;
  }
  return previous[b.length]!;
}

/** The edit distance, or limit + 1 when it exceeds the limit. */
export function boundedEditDistance(a: string, b: string, limit = 3): number {
  return Math.min(editDistance(a, b, limit), limit + 1);
}

function domainOf(address: string): string {
  const at = address.lastIndexOf('@');
  return at < 0 ? '' : address.slice(at + 1).trim().toLowerCase();
}

function normaliseName(name: string): string {
  return name
    .toLowerCase()
    .normalize('NFKD')
    .replace(/\p{M}+/gu, '')
    .replace(/[^a-z0-9]+/g, ' ')
    .trim();
}

function namePart(domain: string): string {
  const dot = domain.lastIndexOf('.');
  return dot < 0 ? domain : domain.slice(0, dot);
}

function folded(text: string): string {
  return text.replace(/rn/g, 'm').replace(/vv/g, 'w').replace(/0/g, 'o').replace(/[1l]/g, 'i');
}

const failing = (value: string | undefined) => value === 'fail' || value === 'permerror';

export function fraudHints(input: FraudInput): FraudHint[] {
  const hints: FraudHint[] = [];
  const sender = input.from.address.trim().toLowerCase();
  const senderBase = baseDomain(domainOf(sender));
  const knownAddresses = new Set(input.known.map((person) => person.address.trim().toLowerCase()));

  const auth = input.auth ?? {};
  if (failing(auth.dmarc)) hints.push({ kind: 'auth-failed', detail: 'dmarc' });
  else if (failing(auth.spf) && (failing(auth.dkim) || auth.dkim === 'none' || auth.dkim === undefined)) {
    hints.push({ kind: 'auth-failed', detail: 'spf' });
  }

  for (const raw of input.replyTo ?? []) {
    const reply = raw.trim().toLowerCase();
    if (!reply || reply === sender || knownAddresses.has(reply)) continue;
    if (baseDomain(domainOf(reply)) === senderBase) continue;
    hints.push({ kind: 'reply-to-other', replyTo: raw.trim() });
    break;
  }

  if (sender && !knownAddresses.has(sender)) {
    const name = normaliseName(input.from.name);
    if (name.split(' ').length >= 2) {
      const match = input.known.find(
        (person) =>
          normaliseName(person.name) === name &&
          person.address.trim().toLowerCase() !== sender &&
          baseDomain(domainOf(person.address)) !== senderBase,
      );
      if (match) hints.push({ kind: 'name-impersonation', knownAddress: match.address });
    }
    const candidates = [...input.known.map((person) => person.address), ...input.own]
      .map((address) => baseDomain(domainOf(address)))
      .filter((domain) => domain && !FREEMAIL.has(domain));
    if (senderBase && !candidates.includes(senderBase) && !FREEMAIL.has(senderBase)) {
      const own = namePart(senderBase);
      const similar = candidates.find((candidate) => {
        const other = namePart(candidate);
        if (other.length < 4) return false;
        if (other === own) return true;
        if (boundedEditDistance(own, other) <= (other.length >= 8 ? 2 : 1)) return true;
        return folded(own) === folded(other);
      });
      if (similar) hints.push({ kind: 'lookalike-domain', similarTo: similar });
    }
  }
  return hints;
}

export function readTrustedSenders(): string[] {
  try {
    const value = JSON.parse(localStorage.getItem(TRUSTED_SENDERS_KEY) ?? '[]') as unknown;
    return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : [];
  } catch {
    return [];
  }
}

export function addTrustedSender(address: string): void {
  const key = address.trim().toLowerCase();
  if (!key) return;
  const list = [...readTrustedSenders().filter((entry) => entry !== key), key].slice(-TRUSTED_LIMIT);
  try {
    localStorage.setItem(TRUSTED_SENDERS_KEY, JSON.stringify(list));
  } catch {
    // trusted for this view only
  }
}

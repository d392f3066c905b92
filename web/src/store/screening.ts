/**
 * Sender screening, junk and phishing reports. The pure half decides per
 * message whether its sender is blocked, allowed or still to be screened;
 * the message list uses the same functions for its "Neue Absender" group.
 * The engine half (`Screening` in senderScreening.ts, loaded on first use)
 * stores the user's decisions under the meta key "senderDecisions", moves a
 * blocked sender's inbox mail to junk after every full sync, asks the CRM
 * about unknown senders once per address and engine, and sends phishing
 * reports with the original attached.
 *
 * Trust by company domain needs a sender that passed its authentication:
 * a forged "kollege@firma.de" must not skip the screening, so a message
 * whose stored body shows an SPF, DKIM or DMARC failure is not trusted for
 * its domain alone.
 */
import type { MailBody, MailMessage } from './types.ts';

export interface SenderDecision {
  address: string;
  status: 'accepted' | 'blocked';
  source: 'user' | 'crm';
  decidedAt: string;
}

export interface ScreeningContext {
  ownAddresses: readonly string[];
  knownRecipients: ReadonlySet<string>;
  decisions: ReadonlyMap<string, SenderDecision>;
  since?: string;
  /** Ids of messages whose stored body shows an authentication failure. */
  authFailures?: ReadonlySet<string>;
}

export type ScreeningVerdict = 'blocked' | 'allowed' | 'screen';

/** Public mail providers: sharing one of these domains with an own address proves nothing. */
export const FREE_MAIL_DOMAINS: ReadonlySet<string> = new Set([
  'gmail.com',
  'googlemail.com',
  'outlook.com',
  'outlook.de',
  'hotmail.com',
  'hotmail.de',
  'live.com',
  'live.de',
  'yahoo.com',
  'yahoo.de',
  'icloud.com',
  'me.com',
  'gmx.de',
  'gmx.net',
  'web.de',
  't-online.de',
  'aol.com',
  'posteo.de',
  'mailbox.org',
]);

export function normalizeAddress(address: string | undefined | null): string {
  return typeof address === 'string' ? address.trim().toLowerCase() : '';
}

/** The text after the first "@", empty without one. */
export function domainOf(address: string): string {
  const at = address.indexOf('@');
  return at < 0 ? '' : address.slice(at + 1);
}

const FAILED = /^(?:fail|softfail|permerror)$/i;

/** Whether a body's authentication summary says the sender could be forged. */
export function authFailureHint(body: MailBody | null | undefined): boolean {
  const auth = body?.auth;
  if (!auth || typeof auth !== 'object') return false;
  return Object.values(auth as Record<string, unknown>).some((value) => typeof value === 'string' && FAILED.test(value.trim()));
}

export function isTrustedSender(address: string, context: ScreeningContext, options: { authFailed?: boolean } = {}): boolean {
  const a = normalizeAddress(address);
  if (a === '') return true;
  const own = context.ownAddresses.map(normalizeAddress);
  if (own.includes(a)) return true;
  const domain = domainOf(a);
  if (
    options.authFailed !== true &&
    domain !== '' &&
    !FREE_MAIL_DOMAINS.has(domain) &&
    own.some((o) => domainOf(o) === domain)
  ) {
    return true;
  }
  if (context.knownRecipients.has(a)) return true;
  return context.decisions.get(a)?.status === 'accepted';
}

export function screenSender(message: MailMessage, context: ScreeningContext): ScreeningVerdict {
  const address = normalizeAddress(message.from?.address);
  if (context.decisions.get(address)?.status === 'blocked') return 'blocked';
  if (context.since !== undefined && message.receivedAt < context.since) return 'allowed';
  const authFailed = context.authFailures?.has(message.id) === true;
  return isTrustedSender(address, context, { authFailed }) ? 'allowed' : 'screen';
}

export interface ScreenedSender {
  address: string;
  name: string;
  messages: MailMessage[];
}

/** Held mails by sender, newest first, groups in the order of their newest mail. */
export function groupScreenedSenders(messages: readonly MailMessage[]): ScreenedSender[] {
  const sorted = [...messages].sort((a, b) => (a.receivedAt < b.receivedAt ? 1 : a.receivedAt > b.receivedAt ? -1 : 0));
  const groups = new Map<string, ScreenedSender>();
  for (const message of sorted) {
    const address = normalizeAddress(message.from?.address);
    let group = groups.get(address);
    if (!group) {
      group = { address, name: message.from?.name || message.from?.address || '', messages: [] };
      groups.set(address, group);
    }
    group.messages.push(message);
  }
  return [...groups.values()];
}

/** The To and Cc addresses of the messages, trimmed and lower case, empty ones dropped. */
export function recipientAddresses(messages: readonly MailMessage[]): string[] {
  const out: string[] = [];
  for (const message of messages) {
    for (const person of [...(message.to ?? []), ...(message.cc ?? [])]) {
      const address = normalizeAddress(person?.address);
      if (address !== '') out.push(address);
    }
  }
  return out;
}

/** The stored decision map, entries of a wrong shape dropped. */
export function readDecisions(value: unknown): Map<string, SenderDecision> {
  const out = new Map<string, SenderDecision>();
  if (!value || typeof value !== 'object' || Array.isArray(value)) return out;
  for (const [key, entry] of Object.entries(value as Record<string, unknown>)) {
    if (!entry || typeof entry !== 'object') continue;
    const e = entry as Partial<SenderDecision>;
    if (e.status !== 'accepted' && e.status !== 'blocked') continue;
    const address = normalizeAddress(typeof e.address === 'string' ? e.address : key);
    if (address === '') continue;
    out.set(address, {
      address,
      status: e.status,
      source: e.source === 'crm' ? 'crm' : 'user',
      decidedAt: typeof e.decidedAt === 'string' ? e.decidedAt : '',
    });
  }
  return out;
}

/** Where and how a phishing report goes. */
export interface PhishingReport {
  to: string;
  subject: string;
  body: string;
}

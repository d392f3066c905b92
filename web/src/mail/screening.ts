/**
 * The sender screening verdict the message list shows: first mails of
 * unknown senders are held back under "Neue Absender" until the user
 * accepts or blocks the sender.
 */
import type { MailMessage } from '../store/types.ts';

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
}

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

export function normalizeAddress(address: string): string {
  return address.trim().toLowerCase();
}

function domainOf(address: string): string {
  const at = address.indexOf('@');
  return at < 0 ? '' : address.slice(at + 1);
}

export function isTrustedSender(address: string, context: ScreeningContext): boolean {
  const a = normalizeAddress(address);
  if (a === '') return true;
  const own = context.ownAddresses.map(normalizeAddress);
  if (own.includes(a)) return true;
  const domain = domainOf(a);
  if (domain !== '' && !FREE_MAIL_DOMAINS.has(domain) && own.some((o) => domainOf(o) === domain)) return true;
  if (context.knownRecipients.has(a)) return true;
  return context.decisions.get(a)?.status === 'accepted';
}

export function screenSender(message: MailMessage, context: ScreeningContext): 'blocked' | 'allowed' | 'screen' {
  const address = normalizeAddress(message.from.address);
  if (context.decisions.get(address)?.status === 'blocked') return 'blocked';
  if (context.since !== undefined && message.receivedAt < context.since) return 'allowed';
  return isTrustedSender(address, context) ? 'allowed' : 'screen';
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
    const address = normalizeAddress(message.from.address);
    let group = groups.get(address);
    if (!group) {
      group = { address, name: message.from.name || message.from.address, messages: [] };
      groups.set(address, group);
    }
    group.messages.push(message);
  }
  return [...groups.values()];
}

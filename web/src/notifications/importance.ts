/**
 * Why a mail matters to the user (`mailReasons`): an important sender, a due
 * reminder, a flag, a customer or contact, a colleague (same company domain,
 * not a public mail provider), or mail addressed to the user alone. Own and
 * muted senders never matter. New-mail notices announce mail with at least
 * one reason at once and hold the rest for the digest.
 */
import { FREE_MAIL_DOMAINS } from '../store/screening.ts';
import type { MailMessage } from '../store/types.ts';

export type MailReason = 'vip' | 'reminder' | 'flagged' | 'customer' | 'contact' | 'colleague' | 'direct';

export interface MailReasonContext {
  me: readonly string[];
  contacts: ReadonlySet<string>;
  now: number;
  vip?: ReadonlySet<string>;
  muted?: ReadonlySet<string>;
  customers?: ReadonlySet<string>;
}

function lower(address: string | undefined): string {
  return (address ?? '').trim().toLowerCase();
}

function domainOf(address: string): string {
  const at = address.lastIndexOf('@');
  return at < 0 ? '' : address.slice(at + 1);
}

function due(iso: string | undefined, now: number): boolean {
  const at = iso ? Date.parse(iso) : NaN;
  return Number.isFinite(at) && at <= now;
}

export function mailReasons(message: MailMessage, context: MailReasonContext): MailReason[] {
  const sender = lower(message.from.address);
  const me = new Set(context.me.map(lower));
  if (sender === '' || me.has(sender) || context.muted?.has(sender)) return [];
  const reasons: MailReason[] = [];
  if (context.vip?.has(sender)) reasons.push('vip');
  if (due(message.reminderAt, context.now) || due(message.replyReminderAt, context.now)) reasons.push('reminder');
  if (message.isFlagged) reasons.push('flagged');
  if (context.customers?.has(sender)) reasons.push('customer');
  if (context.contacts.has(sender)) reasons.push('contact');
  const domain = domainOf(sender);
  if (domain !== '' && !FREE_MAIL_DOMAINS.has(domain) && [...me].some((own) => domainOf(own) === domain)) reasons.push('colleague');
  const recipients = [...message.to, ...message.cc].map((person) => lower(person.address));
  if (recipients.length === 1 && me.has(recipients[0]!)) reasons.push('direct');
  return reasons;
}

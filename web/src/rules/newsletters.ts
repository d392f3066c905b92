/**
 * The senders that write automatically, for the subscriptions dialog: mails
 * grouped by sender address, each group with its read ratio and its most
 * frequent bulk class. A sender the user ever wrote to, an own address, a
 * sender marked "Keine Werbung" and a sender with a single mail are never
 * listed: the list is meant for unsubscribing, and a false entry there costs
 * the user real mail.
 */
import { classifyMail, isBulkSenderAddress, type ClassContext, type MailClassName } from '../classification/classify.ts';
import type { MailMessage } from '../store/types.ts';

export type BulkClass = 'werbung' | 'newsletter' | 'benachrichtigung';
const BULK: readonly BulkClass[] = ['werbung', 'newsletter', 'benachrichtigung'];
const BULK_NAME = /newsletter|news|angebot|aktion|update|wochenrückblick|digest|magazin|webinar|sale/i;

export interface NewsletterSender {
  address: string;
  name: string;
  count: number;
  unread: number;
  readRatio: number;
  lastAt: string;
  latestId: string;
  messageIds: string[];
  mailClass?: BulkClass;
}

export interface NewsletterOptions {
  me: readonly string[];
  corresponded: readonly string[] | ReadonlySet<string>;
  minCount?: number;
  classContext: ClassContext;
}

const lower = (text: string | undefined | null) => (typeof text === 'string' ? text.trim().toLowerCase() : '');

export function newsletterSenders(messages: readonly MailMessage[], options: NewsletterOptions): NewsletterSender[] {
  const me = new Set(options.me.map(lower));
  const corresponded = new Set([...options.corresponded].map(lower));
  const context: ClassContext = {
    ...options.classContext,
    me: new Set([...options.classContext.me, ...me]),
    corresponded: new Set([...options.classContext.corresponded, ...corresponded]),
  };
  const groups = new Map<string, MailMessage[]>();
  for (const message of messages) {
    const address = lower(message.from?.address);
    if (address === '' || me.has(address) || corresponded.has(address)) continue;
    const group = groups.get(address);
    if (group) group.push(message);
    else groups.set(address, [message]);
  }
  const out: NewsletterSender[] = [];
  for (const [address, group] of groups) {
    if (group.length < (options.minCount ?? 2)) continue;
    if (context.feedback[address]?.c === 'ok') continue;
    const counts = new Map<BulkClass, number>();
    for (const message of group) {
      const cls: MailClassName = classifyMail(message, context).cls;
      if ((BULK as readonly string[]).includes(cls)) counts.set(cls as BulkClass, (counts.get(cls as BulkClass) ?? 0) + 1);
    }
    const name = group.map((m) => m.from?.name?.trim() ?? '').find((n) => n !== '') ?? '';
    if (counts.size === 0 && !isBulkSenderAddress(address) && !group.some((m) => BULK_NAME.test(m.from?.name ?? ''))) continue;
    let mailClass: BulkClass | undefined;
    for (const [cls, n] of counts) if (mailClass === undefined || n > counts.get(mailClass)!) mailClass = cls;
    const sorted = [...group].sort((a, b) => (a.receivedAt < b.receivedAt ? 1 : a.receivedAt > b.receivedAt ? -1 : 0));
    const read = group.filter((m) => m.isRead).length;
    const entry: NewsletterSender = {
      address,
      name: name !== '' ? name : address,
      count: group.length,
      unread: group.length - read,
      readRatio: read / group.length,
      lastAt: sorted[0]!.receivedAt,
      latestId: sorted[0]!.id,
      messageIds: sorted.map((m) => m.id),
    };
    if (mailClass) entry.mailClass = mailClass;
    out.push(entry);
  }
  return out.sort((a, b) => b.count - a.count || a.readRatio - b.readRatio);
}

/**
 * The pure rules of the Today view: the greeting, the window of missed
 * calls, why an unread mail matters (reasons, weights, one row per sender),
 * which due tasks fit the tile, the missed calls nobody returned, and the
 * extra items the digest names. Every function takes the current time and
 * its lists as inputs, so the tiles and the tests agree on each boundary.
 */
import { senderKind } from '../classification/classify.ts';
import { t, uiLocale } from '../core/i18n.ts';
import type { CrmTask } from '../business/model/types.ts';
import type { PhoneCall } from '../chat/model/callerId.ts';
import type { MailMessage } from '../store/types.ts';
import type { Task } from '../tasks/model/tasks.ts';

const HOUR = 3_600_000;
const DAY = 24 * HOUR;

export function greeting(hour: number): string {
  return hour < 11 ? 'Guten Morgen' : hour < 18 ? 'Guten Tag' : 'Guten Abend';
}

/** Since when missed calls count: the last 24 h for a recent or first visit, else the last visit, at most 14 days back. */
export function missedSince(lastVisit: number | null, now: number): number {
  if (lastVisit === null || !Number.isFinite(lastVisit) || lastVisit >= now - DAY) return now - DAY;
  return Math.max(lastVisit, now - 14 * DAY);
}

/** The head text of the tiles that count from `missedSince`: "seit gestern" within two days, else the weekday and date. */
export function missedSinceText(since: number, now: number): string {
  if (now - since < 2 * DAY) return t('seit gestern');
  return t('seit {date}', { date: new Date(since).toLocaleDateString(uiLocale, { weekday: 'short', day: 'numeric', month: 'short' }) });
}

export type MailReason = 'vip' | 'reminder' | 'flagged' | 'customer' | 'contact' | 'colleague' | 'direct';

export const MAIL_REASON_LABELS: Record<MailReason, string> = {
  vip: 'Von dir als wichtig markiert',
  reminder: 'Erinnerung fällig',
  flagged: 'Gekennzeichnet',
  customer: 'Im CRM',
  contact: 'Kontakt',
  colleague: 'Kollegin/Kollege',
  direct: 'Direkt an dich',
};

const WEIGHTS: Record<MailReason, number> = { vip: 6, reminder: 5, flagged: 4, customer: 4, contact: 2, colleague: 2, direct: 1 };

export interface ReasonFacts {
  me: readonly string[];
  contacts: ReadonlySet<string>;
  customers: ReadonlySet<string>;
  now: number;
  vip: ReadonlySet<string>;
  muted: ReadonlySet<string>;
}

const lower = (address: string | undefined) => (address ?? '').trim().toLowerCase();
const domainOf = (address: string) => address.slice(address.lastIndexOf('@') + 1);

export function mailReasons(message: Pick<MailMessage, 'from' | 'to' | 'cc' | 'reminderAt' | 'isFlagged'>, facts: ReasonFacts): MailReason[] {
  const sender = lower(message.from.address);
  const me = facts.me.map(lower);
  if (sender === '' || me.includes(sender) || facts.muted.has(sender)) return [];
  const reasons: MailReason[] = [];
  if (facts.vip.has(sender)) reasons.push('vip');
  if (message.reminderAt && Date.parse(message.reminderAt) <= facts.now) reasons.push('reminder');
  if (message.isFlagged) reasons.push('flagged');
  const automatic = senderKind(sender) !== undefined;
  if (facts.customers.has(sender)) reasons.push('customer');
  else if (facts.contacts.has(sender)) reasons.push('contact');
  else if (!automatic && me.some((own) => own.includes('@') && domainOf(own) === domainOf(sender))) reasons.push('colleague');
  const recipients = [...message.to, ...message.cc].map((r) => lower(r.address));
  if (recipients.length === 1 && me.includes(recipients[0]!) && !automatic) reasons.push('direct');
  return reasons;
}

export function mailReasonScore(reasons: readonly MailReason[]): number {
  return reasons.reduce((sum, reason) => sum + WEIGHTS[reason], 0);
}

export interface ImportantRow {
  message: MailMessage;
  reasons: MailReason[];
  /** The sender's other important unread mails. */
  more: number;
}

/** Mails with a reason, best score first and newest first, one row per sender. */
export function importantRows(messages: readonly MailMessage[], facts: ReasonFacts, suspicious: (message: MailMessage) => boolean): ImportantRow[] {
  const scored = messages
    .map((message) => ({ message, reasons: mailReasons(message, facts) }))
    .filter((entry) => entry.reasons.length > 0 && !suspicious(entry.message))
    .sort((a, b) => mailReasonScore(b.reasons) - mailReasonScore(a.reasons) || b.message.receivedAt.localeCompare(a.message.receivedAt));
  const rows = new Map<string, ImportantRow>();
  for (const entry of scored) {
    const key = lower(entry.message.from.address);
    const row = rows.get(key);
    if (row) row.more += 1;
    else rows.set(key, { ...entry, more: 0 });
  }
  return [...rows.values()];
}

/** The due tasks the tile shows: at most 3 own ones beside CRM tasks (else 5), then CRM ones, and how many are left. */
export function dueTaskSelection(own: readonly Task[], crm: readonly CrmTask[]): { own: Task[]; crm: CrmTask[]; rest: number } {
  const ownShown = own.slice(0, crm.length > 0 ? 3 : 5);
  const crmShown = crm.slice(0, Math.max(2, 5 - ownShown.length));
  return { own: ownShown, crm: crmShown, rest: own.length - ownShown.length + crm.length - crmShown.length };
}

/** The open own tasks due today or earlier, earliest first. */
export function dueOwnTasks(tasks: readonly Task[], today: string): Task[] {
  return tasks.filter((task) => !task.done && !!task.due && task.due <= today).sort((a, b) => a.due!.localeCompare(b.due!));
}

export interface MissedCall {
  number: string;
  at: string;
  count: number;
  name?: string;
  company?: string;
}

/** The key of a caller: digits with +49 written as 0, else the lower-case name. */
export function callKey(call: Pick<PhoneCall, 'number' | 'name'>): string {
  const digits = call.number.trim().replace(/^\+49/, '0').replace(/^0049/, '0').replace(/\D/g, '');
  if (digits !== '') return digits;
  const name = (call.name ?? '').trim().toLowerCase();
  return name ? 'name:' + name : '';
}

/** Missed incoming calls since `since` that nobody returned or answered later, one entry per caller. */
export function missedCalls(calls: readonly PhoneCall[], since: number): MissedCall[] {
  const newestFirst = [...calls].sort((a, b) => Date.parse(b.at) - Date.parse(a.at));
  const handled = new Set<string>();
  const entries = new Map<string, MissedCall>();
  const out: MissedCall[] = [];
  for (const call of newestFirst) {
    const key = callKey(call);
    if (call.direction === 'out' || call.answered) {
      if (key) handled.add(key);
      continue;
    }
    if (!call.missed || Date.parse(call.at) < since || (key && handled.has(key))) continue;
    const known = key ? entries.get(key) : undefined;
    if (known) {
      known.count += 1;
      if (!known.name && call.name) known.name = call.name;
      if (!known.company && call.company) known.company = call.company;
      continue;
    }
    const entry: MissedCall = { number: call.number, at: call.at, count: 1, ...(call.name ? { name: call.name } : {}), ...(call.company ? { company: call.company } : {}) };
    if (key) entries.set(key, entry);
    out.push(entry);
  }
  return out;
}

export interface DigestItem {
  ref: string;
  text: string;
}

function clean(text: string): string {
  return text.replace(/[\r\n<>[\]]/g, ' ').replace(/\s+/g, ' ').trim().slice(0, 140);
}

function minuteText(iso: string): string {
  const d = new Date(iso);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** The digest's extra items: missed calls, due CRM tasks and overdue invoices, at most `max` of each. */
export function digestExtras(
  input: { calls: readonly MissedCall[]; tasks: readonly CrmTask[]; invoices: readonly { number: string; customer: string; company?: string; amount?: string; due: string }[] },
  today: string,
  max = 5,
): DigestItem[] {
  const items: DigestItem[] = [];
  input.calls.slice(0, max).forEach((call, i) => {
    const who = call.name || call.company || 'unbekannter Anrufer';
    items.push({ ref: 'A' + (i + 1), text: clean('Verpasster Anruf: ' + who + (call.count > 1 ? ` (${call.count}×)` : '') + ', zuletzt ' + minuteText(call.at)) });
  });
  input.tasks.slice(0, max).forEach((task, i) => {
    let text = 'Fällige CRM-Aufgabe: ' + task.subject;
    if (task.related) text += ` (${task.related})`;
    if (task.due_on) text += ', fällig ' + task.due_on;
    if (task.due_on && task.due_on < today) text += ' – überfällig';
    items.push({ ref: 'T' + (i + 1), text: clean(text) });
  });
  input.invoices.slice(0, max).forEach((invoice, i) => {
    let text = 'Überfällige Rechnung ' + invoice.number + ' von ' + [invoice.customer, invoice.company].filter(Boolean).join(', ');
    if (invoice.amount) text += ', ' + invoice.amount;
    if (invoice.due) text += ', fällig seit ' + invoice.due;
    items.push({ ref: 'R' + (i + 1), text: clean(text) });
  });
  return items;
}

/**
 * The overdue invoices of recent correspondents: which senders are due for
 * a CRM lookup within the daily budget (30 a day, a sender again after 24
 * hours, results kept 7 days), the check state stored per account, the
 * overdue invoices read from the stored answers, and the payment reminder
 * drafted from one. The state is one small JSON value under one key, read
 * defensively: anything unreadable is an empty state, never an error.
 */
import type { CrmContact } from '../../business/model/types.ts';
import type { MailMessage } from '../../store/types.ts';

export const INVOICE_STATE_PREFIX = 'tarvik-mail.today-invoices:';
export const DAILY_LOOKUPS = 30;
const HOUR = 3_600_000;
const DAY = 24 * HOUR;
const MAX_SENDERS = 300;
const AUTOMATIC = /^(no-?reply|do-?not-?reply|donotreply|mailer-daemon|postmaster|bounce|newsletter|news|notifications?|benachrichtigung)/;

export interface StoredInvoice {
  id: string;
  name: string;
  url: string;
  amount?: string;
  due?: string;
  overdue?: boolean;
}

export interface StoredContact {
  name: string;
  companyName?: string;
  source?: string;
  openInvoices?: StoredInvoice[];
}

export interface InvoiceCheckState {
  day: string;
  used: number;
  checked: Record<string, { at: number; contact: StoredContact | null }>;
}

export interface OverdueInvoice {
  key: string;
  number: string;
  amount?: string;
  due: string;
  daysOverdue: number;
  url?: string;
  customer: string;
  company?: string;
  email: string;
  source?: string;
}

export function readInvoiceState(text: string | null): InvoiceCheckState {
  try {
    const raw = JSON.parse(text ?? '') as Partial<InvoiceCheckState> | null;
    if (!raw || typeof raw !== 'object') throw new Error('no state');
    const checked: InvoiceCheckState['checked'] = {};
    if (raw.checked && typeof raw.checked === 'object') {
      for (const [address, entry] of Object.entries(raw.checked)) {
        if (entry && typeof entry === 'object' && typeof entry.at === 'number') checked[address] = { at: entry.at, contact: entry.contact && typeof entry.contact === 'object' ? entry.contact : null };
      }
    }
    return { day: typeof raw.day === 'string' ? raw.day : '', used: typeof raw.used === 'number' ? raw.used : 0, checked };
  } catch {
    return { day: '', used: 0, checked: {} };
  }
}

/** The state as written: results older than 7 days dropped. */
export function pruneInvoiceState(state: InvoiceCheckState, now: number): InvoiceCheckState {
  const checked = Object.fromEntries(Object.entries(state.checked).filter(([, entry]) => now - entry.at < 7 * DAY));
  return { ...state, checked };
}

/** A CRM answer as stored: only what the tile shows. */
export function reduceContact(contact: CrmContact | null): StoredContact | null {
  if (!contact) return null;
  return {
    name: contact.name,
    ...(contact.companyName ? { companyName: contact.companyName } : {}),
    ...(contact.source ? { source: contact.source } : {}),
    ...(contact.openInvoices
      ? {
          openInvoices: contact.openInvoices.map((i) => ({
            id: String(i.id), name: i.name, url: i.url, ...(i.amount ? { amount: i.amount } : {}), ...(i.due ? { due: i.due } : {}), ...(i.overdue ? { overdue: true } : {}),
          })),
        }
      : {}),
  };
}

/** The senders of the inbox's last 30 days, newest first, without own and automatic addresses. */
export function recentSenders(messages: readonly Pick<MailMessage, 'from' | 'receivedAt'>[], own: readonly string[], now: number): string[] {
  const cutoff = Math.floor((now - 30 * DAY) / HOUR) * HOUR;
  const mine = new Set(own.map((a) => a.trim().toLowerCase()));
  const seen = new Set<string>();
  const out: string[] = [];
  for (const message of [...messages].sort((a, b) => b.receivedAt.localeCompare(a.receivedAt))) {
    if (Date.parse(message.receivedAt) < cutoff) continue;
    const address = message.from.address.trim().toLowerCase();
    if (!address.includes('@') || mine.has(address) || seen.has(address) || AUTOMATIC.test(address.slice(0, address.indexOf('@')))) continue;
    seen.add(address);
    out.push(address);
    if (out.length >= MAX_SENDERS) break;
  }
  return out;
}

/** The senders to look up now (in order) within today's budget, and how many stay unchecked. */
export function dueLookups(senders: readonly string[], state: InvoiceCheckState, today: string, now: number): { due: string[]; waiting: number } {
  const used = state.day === today ? state.used : 0;
  const unchecked = senders.filter((s) => {
    const entry = state.checked[s];
    return !entry || now - entry.at >= DAY;
  });
  const due = unchecked.slice(0, Math.max(0, DAILY_LOOKUPS - used));
  return { due, waiting: unchecked.length - due.length };
}

/** Counts one lookup and stores its answer. */
export function recordLookup(state: InvoiceCheckState, sender: string, contact: StoredContact | null, today: string, now: number): InvoiceCheckState {
  const used = (state.day === today ? state.used : 0) + 1;
  return pruneInvoiceState({ day: today, used, checked: { ...state.checked, [sender]: { at: now, contact } } }, now);
}

function noonUtc(day: string): number {
  return Date.parse(day + 'T12:00:00Z');
}

/** The overdue invoices among the stored answers of these senders: dated ones first, earliest due first. */
export function overdueInvoices(state: InvoiceCheckState, senders: readonly string[], today: string): OverdueInvoice[] {
  const out = new Map<string, OverdueInvoice>();
  for (const email of senders) {
    const contact = state.checked[email]?.contact;
    for (const invoice of contact?.openInvoices ?? []) {
      const due = invoice.due && /^\d{4}-\d{2}-\d{2}$/.test(invoice.due) ? invoice.due : '';
      if (due ? due >= today : !invoice.overdue) continue;
      const source = contact!.source;
      const usable = /^https?:\/\//i.test(invoice.url);
      const key = usable ? `${source ?? ''}|${invoice.url}` : `${source ?? ''}|${invoice.id}|${invoice.name}`;
      if (out.has(key)) continue;
      out.set(key, {
        key,
        number: invoice.name,
        ...(invoice.amount ? { amount: invoice.amount } : {}),
        due,
        daysOverdue: due ? Math.round((noonUtc(today) - noonUtc(due)) / DAY) : 0,
        ...(usable ? { url: invoice.url } : {}),
        customer: contact!.name,
        ...(contact!.companyName ? { company: contact!.companyName } : {}),
        email,
        ...(source ? { source } : {}),
      });
    }
  }
  return [...out.values()].sort((a, b) => (a.due && b.due ? a.due.localeCompare(b.due) : a.due ? -1 : b.due ? 1 : 0));
}

export interface ReminderDraft {
  to: { name: string; address: string }[];
  subject: string;
  body: string;
}

/** The payment reminder: a draft for the composer, never sent on its own. */
export function paymentReminderDraft(
  invoice: Pick<OverdueInvoice, 'number' | 'amount' | 'due' | 'customer' | 'email'>,
  signer: string | undefined,
  options: { tr: (text: string, vars?: Record<string, unknown>) => string; date: (day: string) => string },
): ReminderDraft {
  const { tr } = options;
  const vars = { nr: invoice.number, amount: invoice.amount ?? '', due: invoice.due ? options.date(invoice.due) : '' };
  const sentence =
    invoice.amount && invoice.due
      ? tr('unsere Rechnung {nr} über {amount}, fällig am {due}, ist bei uns noch als offen verbucht.', vars)
      : invoice.amount
        ? tr('unsere Rechnung {nr} über {amount} ist bei uns noch als offen verbucht.', vars)
        : invoice.due
          ? tr('unsere Rechnung {nr}, fällig am {due}, ist bei uns noch als offen verbucht.', vars)
          : tr('unsere Rechnung {nr} ist bei uns noch als offen verbucht.', vars);
  const lines = [
    tr('Guten Tag {name},', { name: invoice.customer }),
    '',
    tr('sicher ist es im Alltag untergegangen:') + ' ' + sentence,
    '',
    tr(
      'Falls Sie die Zahlung bereits veranlasst haben, betrachten Sie diese Nachricht bitte als gegenstandslos. Andernfalls bitten wir Sie, den offenen Betrag in den nächsten Tagen zu überweisen. Bei Fragen zur Rechnung melden Sie sich gern bei uns.',
    ),
    '',
    tr('Mit freundlichen Grüßen'),
    ...(signer ? [signer] : []),
  ];
  return { to: [{ name: invoice.customer, address: invoice.email }], subject: tr('Zahlungserinnerung Rechnung {nr}', { nr: invoice.number }), body: lines.join('\n') };
}

/**
 * What the owner's booking list shows of the ledger: which entries are
 * listed (ahead, or less than a day past, or with money still to collect,
 * so a due fee keeps an old booking listed until it is invoiced or
 * waived), in start order, and each row's status suffix and notes. Kept
 * apart from the view so the rules are read and tested on their own.
 */
import { t, type TranslateFn } from '../../core/i18n.ts';
import { moneyOpen, holdExpired, type BookingLedgerEntry } from '../model/ledger.ts';
import { formatMoney } from '../model/prices.ts';

const DAY = 86_400_000;

export function listedEntries(ledger: readonly BookingLedgerEntry[], now: number): BookingLedgerEntry[] {
  return ledger
    .filter((entry) => !entry.removedAt && (Date.parse(entry.start) > now - DAY || entry.paymentStatus === 'open' || moneyOpen(entry)))
    .sort((a, b) => Date.parse(a.start) - Date.parse(b.start));
}

export function statusSuffix(entry: BookingLedgerEntry, tr: TranslateFn = t): string {
  if (entry.spam) return tr('als Spam abgesagt, Adresse gesperrt');
  if (entry.status === 'cancelled') return tr('abgesagt');
  if (entry.status === 'declined') return entry.expired ? tr('nicht rechtzeitig bestätigt – Gast hat eine Absage erhalten') : tr('abgelehnt');
  if (entry.status === 'reserved') return tr('vorläufig – Zahlung offen');
  if (entry.paymentStatus === 'open') return tr('Zahlung offen');
  return '';
}

export interface RowNote {
  label: string;
  text: string;
}

export function rowNotes(entry: BookingLedgerEntry, now: number, locale: string, system: string, tr: TranslateFn = t): RowNote[] {
  const notes: RowNote[] = [];
  const date = (ms: number) => new Date(ms).toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' });
  if (entry.status === 'pending') {
    notes.push({
      label: tr('Anfrage:'),
      text: holdExpired(entry.holdUntil, now)
        ? tr('Die Reservierung ist abgelaufen – die Zeit ist wieder frei. Annehmen geht nur, solange sie noch nicht vergeben ist.')
        : tr('Wartet auf Ihre Freigabe. Die Zeit ist bis {date} vorläufig reserviert, danach automatisch frei.', { date: date(entry.holdUntil ?? now) }),
    });
  }
  const fee = entry.cancelFee;
  if (fee?.due && !fee.waived) {
    const text = tr('{fee} – der Gast hat am {date} nach der kostenlosen Frist abgesagt.', { fee: formatMoney(fee.grossCents, locale), date: date(Date.parse(fee.at)) });
    notes.push({ label: tr('Stornogebühr fällig:'), text: fee.invoice ? `${text} ${tr('Rechnungsentwurf angelegt.')}` : text });
  }
  const crm = entry.crm as { ok?: boolean; error?: string } | undefined;
  if (crm && crm.ok === false) notes.push({ label: '', text: tr('Nicht nach {system} übernommen: {error}. Die Buchung gilt trotzdem.', { system, error: crm.error ?? '' }) });
  if (entry.status === 'conflict') {
    notes.push({
      label: tr('Konflikt:'),
      text: entry.proposedAt
        ? tr('Die Zeit ist inzwischen belegt. Der Gast wurde am {date} gebeten, eine andere Zeit zu wählen.', { date: date(entry.proposedAt) })
        : tr('Die Zeit ist inzwischen belegt – bitte trotzdem bestätigen, absagen oder dem Gast eine andere Zeit vorschlagen.'),
    });
  }
  return notes;
}

/** "buchungen-<YYYY-MM-DD>.csv" of the local day. */
export function csvFileName(now = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `buchungen-${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}.csv`;
}

export type EntryAction = 'accept' | 'decline' | 'fee-invoice' | 'fee-waive' | 'crm-retry' | 'crm-open' | 'confirm' | 'propose' | 'invoice' | 'paid' | 'write' | 'copy' | 'cancel' | 'spam' | 'remove';

export interface EntryMenuItem {
  id: EntryAction;
  label: string;
  danger?: boolean;
  run: () => void;
}

/** The booking list's entry menu in the entry's state; entries without an action are left out. */
export function bookingEntryMenu(entry: BookingLedgerEntry, now: number, actions: Partial<Record<EntryAction, () => void>>, tr: TranslateFn = t): EntryMenuItem[] {
  const live = entry.status !== 'cancelled' && entry.status !== 'declined';
  const fee = entry.cancelFee;
  const crm = entry.crm as { url?: string; ok?: boolean } | undefined;
  const wanted: [EntryAction, string, boolean, boolean?][] = [
    ['accept', tr('Annehmen'), entry.status === 'pending'],
    ['decline', tr('Ablehnen (mit Begründung) …'), entry.status === 'pending'],
    ['fee-invoice', tr('Gebühr in Rechnung stellen'), !!fee?.due && !fee.invoice && !fee.waived],
    ['fee-waive', tr('Keine Gebühr berechnen'), !!fee?.due && !fee.invoice && !fee.waived],
    ['crm-retry', tr('Erneut ins CRM übernehmen'), crm?.ok === false],
    ['crm-open', tr('Kontakt im CRM öffnen'), !!crm?.url],
    ['confirm', tr('Trotzdem bestätigen'), entry.status === 'conflict'],
    ['propose', tr('Gast andere Zeit vorschlagen'), entry.status === 'conflict' && !!entry.guestEmail],
    ['invoice', tr('Rechnungsentwurf öffnen'), !!entry.invoice && 'url' in entry.invoice],
    ['paid', tr('Zahlung erhalten'), live && entry.paymentStatus === 'open'],
    ['write', tr('Gast eine Mail schreiben'), !!entry.guestEmail],
    ['copy', tr('Adresse des Gastes kopieren'), !!entry.guestEmail],
    ['cancel', entry.status === 'conflict' ? tr('Absagen (mit Entschuldigung) …') : tr('Buchung absagen …'), live && entry.status !== 'pending' && Date.parse(entry.start) > now],
    ['spam', tr('Als Spam absagen und Adresse sperren …'), !entry.spam, true],
    ['remove', tr('Aus der Liste entfernen …'), true, true],
  ];
  return wanted.flatMap(([id, label, shown, danger]) => {
    const run = actions[id];
    return shown && run ? [{ id, label, run, ...(danger ? { danger } : {}) }] : [];
  });
}

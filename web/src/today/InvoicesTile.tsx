/**
 * The Today tile "Überfällige Rechnungen": open invoices past due of the
 * people who wrote in the last 30 days, looked up in the connected CRM
 * within a daily budget. Two lookups run at a time and each answer is
 * stored at once, so a closed view keeps what it learned; the first error
 * ends the pass silently (the next render tries again within the budget).
 * The payment reminder only opens the composer: nothing is ever sent here.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useEffect, useMemo, useRef, useState } from 'react';
import { ACCOUNTING_KINDS } from '../business/model/helpers.ts';
import type { CrmConnector } from '../business/model/types.ts';
import { copyText } from '../core/appActions.ts';
import { t, uiLocale } from '../core/i18n.ts';
import type { Services } from '../services/contracts.ts';
import { localDay } from '../tasks/model/tasks.ts';
import { contextMenuProps, type MenuItem } from '../ui/contextMenu.tsx';
import {
  INVOICE_STATE_PREFIX,
  dueLookups,
  overdueInvoices,
  paymentReminderDraft,
  readInvoiceState,
  recentSenders,
  recordLookup,
  reduceContact,
  type InvoiceCheckState,
  type OverdueInvoice,
} from './model/invoices.ts';
import { ShortList, Tile } from './Tile.tsx';

const WORKERS = 2;

/** A connection that shows invoices: flagged for them, of an accounting kind, or a combination holding one. */
export function offersInvoices(crm: CrmConnector | null | undefined): boolean {
  if (!crm) return false;
  if (crm.invoices || (crm.kind && ACCOUNTING_KINDS.has(crm.kind))) return true;
  return (crm.providers ?? []).some((provider) => offersInvoices(provider));
}

function readState(key: string): InvoiceCheckState {
  try {
    return readInvoiceState(localStorage.getItem(key));
  } catch {
    return readInvoiceState(null);
  }
}

function writeState(key: string, state: InvoiceCheckState): void {
  try {
    localStorage.setItem(key, JSON.stringify(state));
  } catch {
    // a full storage: the answers are asked again on a later day
  }
}

export function formatDueDay(day: string): string {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(y!, m! - 1, d!).toLocaleDateString(uiLocale, { day: '2-digit', month: '2-digit', year: 'numeric' });
}

export interface InvoicesTileProps {
  services: Services;
  me: readonly string[];
  name: string;
  now: number;
  online: boolean;
  onCompose(request: { to?: string; subject?: string; body?: string }): void;
  /** The overdue invoices listed, for the AI tile's digest. */
  onOverdue?: (invoices: readonly OverdueInvoice[]) => void;
}

export function InvoicesTile({ services, me, name, now, online, onCompose, onOverdue }: InvoicesTileProps) {
  const { db, crm, account } = services;
  const key = INVOICE_STATE_PREFIX + account.id;
  const today = localDay(now);
  const hour = Math.floor(now / 3_600_000);
  const senders = useLiveQuery(async () => {
    const inboxes = (await db.getFolders()).filter((f) => f.role === 'inbox').map((f) => f.id);
    return recentSenders(await db.messages.where('folderId').anyOf(inboxes).toArray(), me, hour * 3_600_000);
  }, [db, me, hour]);
  const [state, setState] = useState(() => readState(key));
  const running = useRef(new Set<string>());
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (!senders || !online || !crm?.findContact) return;
    const { due } = dueLookups(senders, readState(key), today, Date.now());
    // Taken senders stay marked until their answer came (or the pass stopped), so no second pass asks them too.
    const queue = due.filter((sender) => !running.current.has(sender));
    if (queue.length === 0) return;
    for (const sender of queue) running.current.add(sender);
    let stopped = false;
    setBusy(true);
    const worker = async () => {
      while (!stopped && queue.length > 0) {
        const sender = queue.shift()!;
        try {
          const contact = await crm.findContact!(sender);
          const next = recordLookup(readState(key), sender, reduceContact(contact), localDay(Date.now()), Date.now());
          writeState(key, next);
          setState(next);
        } catch {
          stopped = true;
        } finally {
          running.current.delete(sender);
        }
      }
    };
    void Promise.all(Array.from({ length: WORKERS }, worker)).then(() => {
      for (const sender of queue) running.current.delete(sender);
      setBusy(false);
    });
  }, [senders, online, crm, key, today]);

  const invoices = useMemo(() => overdueInvoices(state, senders ?? [], today), [state, senders, today]);
  useEffect(() => onOverdue?.(invoices), [invoices, onOverdue]);
  const waiting = senders ? dueLookups(senders, state, today, now).waiting : 0;
  const system = (invoice: OverdueInvoice) => invoice.source || t('der Buchhaltung');
  const draft = (invoice: OverdueInvoice) => {
    const mail = paymentReminderDraft(invoice, name || undefined, { tr: t, date: formatDueDay });
    onCompose({ to: invoice.email, subject: mail.subject, body: mail.body });
  };
  const menu = (invoice: OverdueInvoice): MenuItem[] => [
    { id: 'draft', label: t('Zahlungserinnerung schreiben'), detail: t('nur Entwurf'), run: () => draft(invoice) },
    invoice.url ? { id: 'open', label: t('In {system} öffnen', { system: system(invoice) }), run: () => void window.open(invoice.url, '_blank', 'noopener') } : null,
    { id: 'copy', label: t('Rechnungsnummer kopieren'), run: () => void copyText(invoice.number) },
  ];
  return (
    <Tile title={t('Überfällige Rechnungen')} slot={9} id="today-invoices" count={invoices.length > 0 ? <span className="chip chip-warn">{invoices.length}</span> : undefined}>
      {busy && invoices.length === 0 && <p className="today-empty">{t('Wird geladen …')}</p>}
      {!busy && invoices.length === 0 && <p className="today-empty">{t('Keine überfälligen Rechnungen bei Absendern der letzten 30 Tage.')}</p>}
      <ShortList
        items={invoices}
        render={(invoice) => (
          <li key={invoice.key} className="today-row" tabIndex={0} {...contextMenuProps(() => menu(invoice), { title: invoice.number })}>
            <span className="today-main">
              <span className="today-sender">{[invoice.customer, invoice.company].filter(Boolean).join(' · ')}</span>
              <span>
                {invoice.url ? (
                  <a href={invoice.url} target="_blank" rel="noopener noreferrer" title={t('In {system} öffnen', { system: system(invoice) })}>
                    {invoice.number}
                  </a>
                ) : (
                  invoice.number
                )}
                {invoice.amount ? ' · ' + invoice.amount : ''}
              </span>
              <span className="today-detail">
                {invoice.due ? t('fällig seit {date} ({n} Tage)', { date: formatDueDay(invoice.due), n: invoice.daysOverdue }) : t('überfällig')}
                {invoice.source ? ' · ' + invoice.source : ''}
              </span>
            </span>
            <button type="button" title={t('Entwurf an {email} – wird nicht automatisch gesendet', { email: invoice.email })} onClick={() => draft(invoice)}>
              {t('Zahlungserinnerung schreiben')}
            </button>
          </li>
        )}
      />
      {waiting > 0 && <p className="today-note">{t('{n} weitere Absender werden in den nächsten Tagen geprüft (höchstens 30 Abfragen am Tag).', { n: waiting })}</p>}
    </Tile>
  );
}

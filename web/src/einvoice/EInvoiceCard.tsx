/**
 * The readable card of an electronic invoice: who bills what, the sums, the
 * due date, the bank details with copy buttons and the positions, and a
 * button that turns an invoice into a payment task where a task store is
 * wired in. The same markup prints with its own print style.
 */
import { useEffect, useState } from 'react';
import { t, uiLocale } from '../core/i18n.ts';
import type { EInvoice } from './einvoice.ts';
import './einvoice.css';

export interface PaymentTask {
  title: string;
  due?: string;
  notes: string;
}

const UNITS: Readonly<Record<string, string>> = {
  C62: 'Stk.', H87: 'Stk.', XPP: 'Stk.', EA: 'Stk.', HUR: 'Std.', MIN: 'Min.', DAY: 'Tag(e)', WEE: 'Woche(n)', MON: 'Monat(e)',
  ANN: 'Jahr(e)', KGM: 'kg', GRM: 'g', TNE: 't', MTR: 'm', KMT: 'km', MTK: 'm²', MTQ: 'm³', LTR: 'l', KWH: 'kWh', LS: 'pauschal',
  SET: 'Satz', PR: 'Paar',
};

export function unitLabel(code: string | undefined): string {
  if (!code) return '';
  return UNITS[code] ? t(UNITS[code]) : code;
}

export function formatAmount(value: number, currency: string | undefined, locale = uiLocale): string {
  const code = currency || 'EUR';
  try {
    return new Intl.NumberFormat(locale, { style: 'currency', currency: code }).format(value);
  } catch {
    return `${new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(value)} ${code}`;
  }
}

export function groupIban(iban: string): string {
  return iban.replace(/(.{4})(?=.)/g, '$1 ');
}

function formatDate(iso: string, locale = uiLocale): string {
  const [y, m, d] = iso.split('-').map(Number);
  return new Intl.DateTimeFormat(locale, { day: '2-digit', month: '2-digit', year: 'numeric' }).format(new Date(y!, m! - 1, d!));
}

function todayIso(): string {
  const now = new Date();
  return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
}

export function formatLabel(invoice: EInvoice): string {
  return invoice.format === 'ubl' ? 'XRechnung (UBL)' : 'ZUGFeRD / Factur-X / XRechnung (CII)';
}

/** The payment task for an invoice. */
export function paymentTask(invoice: EInvoice): PaymentTask {
  const amount = invoice.payable ?? invoice.gross;
  const reference = invoice.paymentReference ?? invoice.number;
  const notes = [
    amount !== undefined ? t('Betrag: {amount}', { amount: formatAmount(amount, invoice.currency) }) : '',
    invoice.iban ? t('IBAN: ') + groupIban(invoice.iban) : '',
    invoice.bic ? t('BIC: ') + invoice.bic : '',
    reference ? t('Verwendungszweck: {text}', { text: reference }) : '',
  ].filter(Boolean);
  return {
    title: t('Rechnung {number} bezahlen – {seller}', { number: invoice.number ?? '', seller: invoice.seller ?? t('Rechnungssteller') }),
    ...(invoice.dueDate ? { due: invoice.dueDate } : {}),
    notes: notes.join('\n'),
  };
}

function CopyButton({ value, label }: { value: string; label: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <button type="button" className="einvoice-copy" aria-label={t(label)} onClick={() => void navigator.clipboard?.writeText(value).then(() => setCopied(true), () => undefined)}>
      {copied ? '✓ ' + t('Kopiert') : '📋 ' + t('Kopieren')}
    </button>
  );
}

export function EInvoiceCard({ invoice, onAddTask }: { invoice: EInvoice; onAddTask?: (task: PaymentTask) => Promise<boolean> | boolean }) {
  const [task, setTask] = useState<'idle' | 'done' | 'failed'>('idle');
  const amount = invoice.payable ?? invoice.gross;
  const overdue = !invoice.creditNote && invoice.dueDate !== undefined && invoice.dueDate < todayIso();
  const reference = invoice.paymentReference ?? invoice.number;
  const money = (value: number) => formatAmount(value, invoice.currency);
  const facts: [string, string | undefined, boolean?][] = [
    ['Rechnungsnummer', invoice.number],
    ['Rechnungsdatum', invoice.issueDate && formatDate(invoice.issueDate)],
    ['Fällig am', invoice.dueDate && formatDate(invoice.dueDate), overdue],
    ['Käuferreferenz / Leitweg-ID', invoice.buyerReference],
    ['Rechnungsempfänger', invoice.buyer],
  ];
  const addTask = async () => {
    try {
      setTask((await onAddTask!(paymentTask(invoice))) === false ? 'failed' : 'done');
    } catch {
      setTask('failed');
    }
  };
  return (
    <article className="einvoice-card">
      <header>
        <span className="einvoice-badge">{invoice.creditNote ? t('Gutschrift') : t('E-Rechnung')}</span> <span className="einvoice-format">{formatLabel(invoice)}</span>
        {overdue && <span className="einvoice-overdue"> {t('überfällig')}</span>}
        <h3>{invoice.seller ?? t('Unbekannter Rechnungssteller')}</h3>
        {invoice.sellerVatId && <p>{t('USt-IdNr. {id}', { id: invoice.sellerVatId })}</p>}
      </header>
      <dl className="einvoice-facts">
        {facts
          .filter(([, value]) => value)
          .map(([label, value, hot]) => (
            <div key={label} className={hot ? 'einvoice-hot' : undefined}>
              <dt>{t(label)}</dt>
              <dd>{value}</dd>
            </div>
          ))}
      </dl>
      <dl className="einvoice-sums">
        {invoice.net !== undefined && (<><dt>{t('Netto')}</dt><dd>{money(invoice.net)}</dd></>)}
        {invoice.tax !== undefined && (<><dt>{t('Umsatzsteuer')}</dt><dd>{money(invoice.tax)}</dd></>)}
        {invoice.gross !== undefined && (<><dt>{t('Brutto')}</dt><dd>{money(invoice.gross)}</dd></>)}
        {amount !== undefined && (<><dt className="einvoice-total">{invoice.creditNote ? t('Gutschriftsbetrag') : t('Zahlbetrag')}</dt><dd className="einvoice-total">{money(amount)}</dd></>)}
      </dl>
      {(invoice.iban || reference) && (
        <section className="einvoice-payment">
          <h4>{t('Zahlung')}</h4>
          <dl>
            {invoice.iban && (<><dt>{t('IBAN')}</dt><dd>{groupIban(invoice.iban)} <CopyButton value={invoice.iban} label="IBAN kopieren" /></dd></>)}
            {invoice.bic && (<><dt>{t('BIC')}</dt><dd>{invoice.bic}</dd></>)}
            {reference && (<><dt>{t('Verwendungszweck')}</dt><dd>{reference} <CopyButton value={reference} label="Verwendungszweck kopieren" /></dd></>)}
          </dl>
        </section>
      )}
      {invoice.lines.length > 0 && (
        <section>
          <h4>{t('Positionen')} ({invoice.lines.length})</h4>
          <table className="einvoice-lines">
            <thead><tr><th>{t('Bezeichnung')}</th><th>{t('Menge')}</th><th>{t('Netto')}</th></tr></thead>
            <tbody>
              {invoice.lines.map((line, i) => (
                <tr key={i}>
                  <td>{line.name || '–'}</td>
                  <td>{line.quantity !== undefined ? `${new Intl.NumberFormat(uiLocale, { maximumFractionDigits: 4 }).format(line.quantity)} ${unitLabel(line.unit)}`.trim() : ''}</td>
                  <td>{line.net !== undefined ? money(line.net) : ''}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </section>
      )}
      {!invoice.creditNote && onAddTask && (
        <p className="einvoice-task">
          {task === 'done' ? (
            '✓ ' + t('Als Aufgabe angelegt')
          ) : (
            <button type="button" onClick={() => void addTask()}>
              {invoice.dueDate ? t('Als Aufgabe: bezahlen bis {date}', { date: formatDate(invoice.dueDate) }) : t('Als Aufgabe: bezahlen')}
            </button>
          )}
          {task === 'failed' && <span role="alert"> {t('Die Aufgabe konnte nicht angelegt werden.')}</span>}
        </p>
      )}
    </article>
  );
}

/** The print style of the card, for printing it alone from a hidden frame. */
export const EINVOICE_PRINT_STYLE = `@page { margin: 16mm; }
body { font: 12px system-ui, sans-serif; }
button { display: none; }
.einvoice-facts { display: grid; grid-template-columns: 1fr 1fr; gap: 4px 16px; }
.einvoice-facts dt, .einvoice-payment dt { color: #555; }
.einvoice-sums { max-width: 320px; margin-left: auto; display: grid; grid-template-columns: 1fr auto; text-align: right; }
.einvoice-sums .einvoice-total { font-weight: bold; border-top: 1px solid #000; padding-top: 2px; }
.einvoice-lines { width: 100%; border-collapse: collapse; }
.einvoice-lines th, .einvoice-lines td { border-bottom: 1px solid #999; padding: 2px 4px; text-align: left; }
.einvoice-lines td:nth-child(n+2), .einvoice-lines th:nth-child(n+2) { text-align: right; }`;

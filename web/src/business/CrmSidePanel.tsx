/**
 * The customer side panel ("Kundenleiste") beside the open mail: what the
 * CRM knows about the sender (name, company, phone, filed mails, LinkedIn,
 * open invoices, orders, tickets and deals) and the actions to file the
 * mail, create a deal from it and plan a meeting. The sender is looked up
 * when the mail changes and after each filing; an answer for a mail that is
 * no longer shown is dropped. Links leave the program only as http(s)
 * addresses; the phone number is a tel: link, which the telephony dials.
 */
import { useEffect, useRef, useState } from 'react';
import { copyText } from '../core/appActions.ts';
import { errorMessage, t, uiLocale } from '../core/i18n.ts';
import { contextMenuProps } from '../ui/contextMenu.tsx';
import { openExternal } from '../ui/links.ts';
import type { Services } from '../services/contracts.ts';
import type { MailBody, MailMessage } from '../store/types.ts';
import { crmRecordMenu, isWebLink, type CrmMenuRecord } from './model/helpers.ts';
import type { CrmConnector, CrmContact, CrmInvoice, CrmRecordLink } from './model/types.ts';
import { LinkedInField } from './LinkedInField.tsx';
import './crm.css';

export const CRM_OPEN_KEY = 'tarvik-mail.crm-open';

export interface CrmSidePanelProps {
  services: Pick<Services, 'crm'>;
  message: MailMessage;
  body?: MailBody | undefined;
  online: boolean;
  onNotice: (text: string) => void;
  onPlanMeeting: () => void;
}

interface DealWords {
  title: string;
  empty: string;
  button: string;
  done: string;
}

const DEALS: DealWords = { title: 'Offene Deals ({n})', empty: 'Keine offenen Deals.', button: 'Deal aus Mail anlegen', done: 'Deal in {crm} angelegt' };
const CHANCES: DealWords = {
  title: 'Verkaufschancen ({n})',
  empty: 'Keine Verkaufschancen.',
  button: 'Verkaufschance aus Mail anlegen',
  done: 'Verkaufschance in {crm} angelegt',
};
const LEADS: DealWords = { title: 'Offene Leads ({n})', empty: 'Keine offenen Leads.', button: 'Lead aus Mail anlegen', done: 'Lead in {crm} angelegt' };

/** The wording of the deal list for a system kind. */
export function dealWords(kind: string | undefined): DealWords {
  if (kind === 'pipedrive' || kind === 'hubspot' || kind === 'zohocrm') return DEALS;
  if (kind === 'weclapp' || kind === 'corvida' || kind === 'dynamics' || kind === 'sapb1' || kind === 'c4c') return CHANCES;
  return LEADS;
}

function readOpen(): boolean {
  try {
    return localStorage.getItem(CRM_OPEN_KEY) !== 'false';
  } catch {
    return true;
  }
}

function storeOpen(open: boolean): void {
  try {
    localStorage.setItem(CRM_OPEN_KEY, open ? 'true' : 'false');
  } catch {
    // kept for this view only
  }
}

function initials(name: string): string {
  return name
    .split(/\s+/)
    .filter((part) => /^\p{L}/u.test(part))
    .slice(0, 2)
    .map((part) => part[0]!.toUpperCase())
    .join('');
}

function localDate(day: string): string {
  const date = new Date(day + 'T00:00:00');
  return Number.isNaN(date.getTime()) ? day : date.toLocaleDateString(uiLocale);
}

function WebLink({ url, children, title }: { url: string | undefined; children: React.ReactNode; title?: string }) {
  if (!isWebLink(url)) return <span title={title}>{children}</span>;
  return (
    <a href={url} target="_blank" rel="noopener noreferrer" {...(title ? { title } : {})}>
      {children}
    </a>
  );
}

type Lookup = { id: string; phase: 'loading' } | { id: string; phase: 'done'; contact: CrmContact | null };

export function CrmSidePanel({ services, message, body, online, onNotice, onPlanMeeting }: CrmSidePanelProps) {
  const crm = services.crm as CrmConnector;
  const [open, setOpen] = useState(readOpen);
  const [lookup, setLookup] = useState<Lookup>({ id: message.id, phase: 'loading' });
  const [busy, setBusy] = useState(false);
  const [refresh, setRefresh] = useState(0);
  const shownId = useRef(message.id);
  shownId.current = message.id;
  const address = (message.from?.address ?? '').trim();

  useEffect(() => {
    if (!online || !open) return;
    const id = message.id;
    const later = refresh > 0;
    if (!later) setLookup({ id, phase: 'loading' });
    const find = crm.findContact?.bind(crm);
    (find ? find(address) : Promise.resolve(null)).then(
      (contact) => {
        if (shownId.current === id) setLookup({ id, phase: 'done', contact });
      },
      () => {
        // A later lookup (after filing) keeps the contact shown.
        if (shownId.current === id && !later) setLookup({ id, phase: 'done', contact: null });
      },
    );
  }, [crm, message.id, address, online, open, refresh]);

  useEffect(() => setRefresh(0), [message.id]);

  const toggle = () => {
    storeOpen(!open);
    setOpen(!open);
  };

  if (!open) {
    return (
      <aside className="crm-panel collapsed" aria-label={t('Kundenleiste {crm}', { crm: crm.label })}>
        <button type="button" title={t('Kundenleiste ({crm}) einblenden', { crm: crm.label })} onClick={toggle}>
          <span className="crm-vertical">{t('Kunde · {crm}', { crm: crm.label })}</span>
        </button>
      </aside>
    );
  }

  const head = (
    <header className="crm-head">
      <h2>{t('Kunde · {crm}', { crm: crm.label })}</h2>
      <button type="button" className="icon-button" title={t('Kundenleiste ausblenden')} onClick={toggle}>
        ›
      </button>
    </header>
  );
  const meetingButton = (
    <button type="button" onClick={onPlanMeeting}>
      {t('Besprechung planen')}
    </button>
  );

  let content: React.ReactNode;
  if (!online) {
    content = <p className="crm-note">{t('Offline – Kundendaten werden geladen, sobald eine Verbindung besteht.')}</p>;
  } else if (lookup.id !== message.id || lookup.phase === 'loading') {
    content = <p className="crm-note">{t('Kontakt wird gesucht …')}</p>;
  } else if (!lookup.contact) {
    content = (
      <>
        <p className="crm-note">{t('Kein Kontakt zu {address} in {crm}.', { address, crm: crm.label })}</p>
        <div className="crm-actions">{meetingButton}</div>
      </>
    );
  } else {
    const contact = lookup.contact;
    const system = contact.source ?? crm.label;
    const words = dealWords(contact.sourceKind ?? crm.kind);
    const canLog = contact.actions ? contact.actions.log : typeof crm.logEmail === 'function';
    const canLead = contact.actions ? contact.actions.lead : typeof crm.createLead === 'function';
    const menuFor = (record: CrmMenuRecord) =>
      contextMenuProps(() =>
        crmRecordMenu(
          { ...record, source: system },
          {
            open: (url) => void openExternal(url),
            copy: (value, toast) => void copyText(value, toast),
          },
        ),
      );
    const fileMail = async () => {
      setBusy(true);
      try {
        const answer = await crm.logEmail!(contact.partnerId, message, body);
        onNotice(answer.duplicate ? t('Mail lag bereits in {crm}', { crm: system }) : t('Mail in {crm} abgelegt', { crm: system }));
        setRefresh((n) => n + 1);
      } catch (err) {
        onNotice(`${crm.label}: ${errorMessage(err)}`);
      } finally {
        setBusy(false);
      }
    };
    const createLead = async () => {
      setBusy(true);
      try {
        await crm.createLead!(contact.partnerId, message, body);
        onNotice(t(words.done, { crm: system }));
      } catch (err) {
        onNotice(`${crm.label}: ${errorMessage(err)}`);
      } finally {
        setBusy(false);
      }
    };
    const invoiceLine = (invoice: CrmInvoice | (Omit<CrmInvoice, 'amount'> & { amount?: string }), withOverdue: boolean) => (
      <li key={String(invoice.id)} className={withOverdue && invoice.overdue ? 'overdue' : undefined} {...menuFor({ title: invoice.name, url: invoice.url })}>
        <WebLink url={invoice.url}>{invoice.name}</WebLink>
        {invoice.amount && <span className="crm-amount">{invoice.amount}</span>}
        {invoice.due && (
          <span className="crm-due">
            {withOverdue && invoice.overdue ? t('überfällig seit {date}', { date: localDate(invoice.due) }) : t('fällig {date}', { date: localDate(invoice.due) })}
          </span>
        )}
      </li>
    );
    const dealLine = (lead: CrmRecordLink) => (
      <li key={String(lead.id)} {...menuFor({ title: lead.name, url: lead.url })}>
        <WebLink url={lead.url}>{lead.name}</WebLink>
        {lead.amount && <span className="crm-amount">{lead.amount}</span>}
      </li>
    );
    const position = [contact.jobTitle, contact.companyName].filter(Boolean).join(' · ');
    const dialable = (contact.phone ?? '').replace(/[^\d+]/g, '');
    content = (
      <>
        <div className="crm-person" {...menuFor({ title: contact.name, url: contact.url, email: contact.email, ...(contact.phone ? { phone: contact.phone } : {}) })}>
          <span className="crm-initials" aria-hidden="true">
            {initials(contact.name)}
          </span>
          <div>
            <div className="crm-name">
              <WebLink url={contact.url}>{contact.name}</WebLink>
              {contact.source && contact.source !== crm.label && (
                <span className="crm-chip" title={t('Quelle')}>
                  {contact.source}
                </span>
              )}
            </div>
            {position && <div className="crm-position">{position}</div>}
          </div>
        </div>
        <dl className="crm-facts">
          <dt>{t('E-Mail')}</dt>
          <dd>{contact.email}</dd>
          {contact.phone && (
            <>
              <dt>{t('Telefon')}</dt>
              <dd>
                <a
                  href={'tel:' + dialable}
                  data-name={contact.name}
                  title={t('Anrufen über Webex – Telmora iT Caller ID zeigt im Gespräch die Kundendaten und speichert die Notiz in Odoo')}
                >
                  {'📞 ' + contact.phone}
                </a>
              </dd>
            </>
          )}
          {contact.emailCount !== undefined && (
            <>
              <dt>{t('E-Mails')}</dt>
              <dd>
                <WebLink url={contact.url} title={t('In {crm} abgelegte Mails – bei Firmen inklusive aller Ansprechpartner', { crm: system })}>
                  {t('Abgelegt: {n}', { n: contact.emailCount })}
                </WebLink>
              </dd>
            </>
          )}
          <dt>{t('LinkedIn')}</dt>
          <dd>
            <LinkedInField
              contact={contact}
              crm={crm}
              onNotice={onNotice}
              onSaved={(url) =>
                setLookup((current) =>
                  current.phase === 'done' && current.contact
                    ? { ...current, contact: { ...current.contact, ...(url ? { linkedinUrl: url } : { linkedinUrl: '' }) } }
                    : current,
                )
              }
            />
          </dd>
        </dl>
        {contact.openInvoices && (
          <section className="crm-list">
            <h3>{contact.openInvoices.length > 0 ? t('Offene Rechnungen ({n})', { n: contact.openInvoices.length }) : t('Keine offenen Rechnungen.')}</h3>
            <ul>{contact.openInvoices.map((invoice) => invoiceLine(invoice, true))}</ul>
          </section>
        )}
        {(contact.extraLists ?? []).map((list) => (
          <section key={list.kind} className="crm-list">
            <h3>
              {list.kind === 'orders'
                ? list.items.length > 0
                  ? t('Offene Aufträge ({n})', { n: list.items.length })
                  : t('Keine offenen Aufträge.')
                : list.items.length > 0
                  ? t('Offene Tickets ({n})', { n: list.items.length })
                  : t('Keine offenen Tickets.')}
            </h3>
            <ul>{list.items.map((item) => invoiceLine(item, false))}</ul>
          </section>
        ))}
        {(canLead || contact.openLeads.length > 0) && (
          <section className="crm-list">
            <h3>{contact.openLeads.length > 0 ? t(words.title, { n: contact.openLeads.length }) : t(words.empty)}</h3>
            <ul>{contact.openLeads.map(dealLine)}</ul>
          </section>
        )}
        <section className="crm-actions" aria-label={t('Aktionen')}>
          <h3>{t('Aktionen')}</h3>
          {canLog && (
            <button type="button" disabled={busy} onClick={() => void fileMail()}>
              {'🗂 ' + t('Mail in {crm} ablegen', { crm: system })}
            </button>
          )}
          {canLead && (
            <button type="button" disabled={busy} onClick={() => void createLead()}>
              {'➕ ' + t(words.button)}
            </button>
          )}
          {meetingButton}
        </section>
      </>
    );
  }

  return (
    <aside className="crm-panel" aria-label={t('Kundenleiste {crm}', { crm: crm.label })}>
      {head}
      <div className="crm-body">{content}</div>
    </aside>
  );
}

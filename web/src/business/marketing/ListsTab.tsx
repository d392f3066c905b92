/**
 * The lists tab: the rows, a new list from a CSV file, the address book or
 * pasted addresses, each with the consent question, and one list's detail
 * with its search, its consent and its recipients. Nothing is stored until
 * the form is complete; the validation notices say what is missing.
 */
import { useMemo, useState, type ChangeEvent } from 'react';
import { appActions, copyText } from '../../core/appActions.ts';
import { t, uiLocale } from '../../core/i18n.ts';
import { allContacts } from '../../contacts/model/contactStore.ts';
import { contextMenuProps, MENU_SEPARATOR, type MenuItem } from '../../ui/contextMenu.tsx';
import { Modal } from '../../ui/Modal.tsx';
import type { MailDatabase } from '../../store/db.ts';
import {
  isValidAddress, parsePastedAddresses, parseRecipientCsv, type ConsentBasis, type ListConsent, type MarketingList, type MarketingRecipient,
} from './campaignModel.ts';
import { deleteList, saveList } from './marketingStore.ts';
import type { MarketingNotify } from './campaignModel.ts';

const TEXT_NEED_NAME = 'Bitte Name und mindestens eine Adresse angeben.';
const TEXT_NEED_CONSENT = 'Bitte die Rechtsgrundlage bestätigen (Einwilligung oder Bestandskunden).';
const TEXT_NO_CONTACTS = 'Im Adressbuch sind keine Kontakte mit E-Mail-Adresse.';
const MAX_ROWS = 500;

const shortDate = (iso: string) => new Date(iso).toLocaleDateString(uiLocale);

function chipText(list: MarketingList): string {
  if (!list.consent) return t('Rechtsgrundlage fehlt');
  return list.consent.basis === 'customer' ? t('Bestandskunden') : t('Einwilligung');
}

function makeConsent(basis: ConsentBasis, source: string): ListConsent {
  const consent: ListConsent = { basis, confirmedAt: new Date().toISOString() };
  if (source.trim() !== '') consent.source = source.trim();
  return consent;
}

/** "Dürfen Sie diese Personen anschreiben?" with its two answers and the proof field. */
function ConsentBox({ basis, source, onBasis, onSource }: { basis: ConsentBasis | null; source: string; onBasis(b: ConsentBasis): void; onSource(s: string): void }) {
  return (
    <fieldset className="marketing-consent">
      <legend>{t('Dürfen Sie diese Personen anschreiben?')}</legend>
      <label>
        <input type="radio" name="consent" checked={basis === 'optin'} onChange={() => onBasis('optin')} />
        <strong>{t('Ja, alle haben eingewilligt')}</strong>
        {' – ' + t('z. B. Newsletter-Anmeldung mit Bestätigung (Double-Opt-in). Den Nachweis müssen Sie aufbewahren.')}
      </label>
      <label>
        <input type="radio" name="consent" checked={basis === 'customer'} onChange={() => onBasis('customer')} />
        <strong>{t('Bestandskunden (§ 7 Abs. 3 UWG)')}</strong>
        {' – ' + t('Adresse stammt aus einem Kauf, Werbung nur für eigene ähnliche Produkte, beim Kauf auf das Widerspruchsrecht hingewiesen, kein Widerspruch.')}
      </label>
      <label className="marketing-field">
        <span>{t('Nachweis / Quelle (optional)')}</span>
        <input value={source} onChange={(event) => onSource(event.target.value)} />
      </label>
      <p className="marketing-muted">{t('Ohne Einwilligung oder Bestandskunden-Ausnahme ist Werbung per E-Mail unzulässig (§ 7 UWG) – auch an Firmen.')}</p>
    </fieldset>
  );
}

function NewListDialog({ db, onNotice, onClose }: { db: MailDatabase; onNotice: MarketingNotify; onClose(): void }) {
  const [name, setName] = useState('');
  const [fromFile, setFromFile] = useState<{ recipients: MarketingRecipient[]; summary: string } | null>(null);
  const [pasted, setPasted] = useState('');
  const [basis, setBasis] = useState<ConsentBasis | null>(null);
  const [source, setSource] = useState('');
  const [error, setError] = useState('');
  const recipients = fromFile ? fromFile.recipients : parsePastedAddresses(pasted);

  const readFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (!file) return;
    const result = parseRecipientCsv(await file.text());
    let summary = t('{file}: {n} Empfänger erkannt', { file: file.name, n: result.recipients.length });
    if (result.invalid > 0) summary += t(' · {n} Zeilen ohne gültige Adresse übersprungen', { n: result.invalid });
    setFromFile({ recipients: result.recipients, summary });
    if (name.trim() === '') setName(file.name.replace(/\.[^.]*$/, ''));
  };

  const store = async (list: MarketingList) => {
    await saveList(db, list);
    onNotice(t('Verteiler „{name}“ angelegt ({n})', { name: list.name, n: list.recipients.length }));
    onClose();
  };

  const create = async () => {
    if (name.trim() === '' || recipients.length === 0) return setError(t(TEXT_NEED_NAME));
    if (!basis) return setError(t(TEXT_NEED_CONSENT));
    await store({ id: crypto.randomUUID(), name: name.trim(), recipients, createdAt: new Date().toISOString(), consent: makeConsent(basis, source) });
  };

  const fromContacts = async () => {
    if (!basis) return setError(t(TEXT_NEED_CONSENT));
    const seen = new Set<string>();
    const out: MarketingRecipient[] = [];
    for (const contact of await allContacts(db)) {
      const email = (contact.emails[0] ?? '').trim().toLowerCase();
      if (!isValidAddress(email) || seen.has(email)) continue;
      seen.add(email);
      const recipient: MarketingRecipient = { email };
      if (contact.firstName) recipient.firstName = contact.firstName;
      if (contact.lastName) recipient.lastName = contact.lastName;
      if (contact.company) recipient.company = contact.company;
      out.push(recipient);
    }
    if (out.length === 0) return setError(t(TEXT_NO_CONTACTS));
    await store({ id: crypto.randomUUID(), name: name.trim() || t('Alle Kontakte'), recipients: out, createdAt: new Date().toISOString(), consent: makeConsent(basis, source) });
  };

  return (
    <Modal title={t('Neuer Verteiler')} onClose={onClose} className="marketing-new-list">
      <label className="marketing-field">
        <span>{t('Name des Verteilers')}</span>
        <input value={name} placeholder={t('z. B. Kunden Newsletter')} onChange={(event) => setName(event.target.value)} />
      </label>
      <div className="marketing-sources">
        <label className="marketing-source">
          <strong>{t('CSV- oder Excel-Export')}</strong>
          <span>{t('Spalten wie E-Mail, Vorname, Nachname, Firma werden erkannt')}</span>
          <input type="file" accept=".csv,.txt,text/csv" data-testid="marketing-csv" onChange={(event) => void readFile(event)} />
        </label>
        <button type="button" className="marketing-source" onClick={() => void fromContacts()}>
          <strong>{t('Alle Kontakte übernehmen')}</strong>
          <span>{t('Aus Ihrem Adressbuch – mit Namen und Firma')}</span>
        </button>
      </div>
      {fromFile ? (
        <p className="marketing-csv-result" role="status">{fromFile.summary}</p>
      ) : (
        <label className="marketing-field">
          <span>{t('Oder Adressen einfügen (eine pro Zeile)')}</span>
          <textarea rows={4} value={pasted} onChange={(event) => setPasted(event.target.value)} />
        </label>
      )}
      <ConsentBox basis={basis} source={source} onBasis={setBasis} onSource={setSource} />
      {error && <p className="form-error" role="alert">{error}</p>}
      <div className="dialog-buttons">
        <button type="button" onClick={onClose}>{t('Abbrechen')}</button>
        <button type="button" className="primary" onClick={() => void create()}>
          {t('Verteiler anlegen ({n})', { n: recipients.length })}
        </button>
      </div>
    </Modal>
  );
}

function ListDetail({ db, list, suppressed, onNotice, onBack }: { db: MailDatabase; list: MarketingList; suppressed: ReadonlySet<string>; onNotice: MarketingNotify; onBack(): void }) {
  const [query, setQuery] = useState('');
  const [basis, setBasis] = useState<ConsentBasis | null>(null);
  const [source, setSource] = useState('');
  const found = useMemo(() => {
    const q = query.trim().toLowerCase();
    if (q === '') return list.recipients;
    return list.recipients.filter((r) => [r.email, r.firstName, r.lastName, r.company].some((v) => (v ?? '').toLowerCase().includes(q)));
  }, [list, query]);
  const remove = async (recipient: MarketingRecipient) => {
    await saveList(db, { ...list, recipients: list.recipients.filter((r) => r.email !== recipient.email) });
    onNotice(t('Aus dem Verteiler entfernt'), () => void saveList(db, list));
  };
  const confirmConsent = async () => {
    if (!basis) return onNotice(t(TEXT_NEED_CONSENT));
    await saveList(db, { ...list, consent: makeConsent(basis, source) });
    onNotice(t('Rechtsgrundlage gespeichert'));
  };
  const rowMenu = (recipient: MarketingRecipient): MenuItem[] => [
    !suppressed.has(recipient.email) && { id: 'write', label: t('Mail schreiben'), run: () => appActions().compose?.({ to: recipient.email }) },
    { id: 'copy', label: t('Adresse kopieren'), run: () => void copyText(recipient.email) },
    MENU_SEPARATOR,
    { id: 'remove', label: t('Aus dem Verteiler entfernen'), danger: true, run: () => void remove(recipient) },
  ].filter(Boolean) as MenuItem[];
  return (
    <div className="marketing-list-detail">
      <button type="button" className="link-button" onClick={onBack}>{'‹ ' + t('Alle Verteiler')}</button>
      <h3>{list.name}</h3>
      <p>{t('{n} Empfänger', { n: list.recipients.length })}</p>
      {list.consent ? (
        <p>
          <span className="chip">{chipText(list)}</span> {t('bestätigt am {date}', { date: shortDate(list.consent.confirmedAt) })}
          {list.consent.source ? ' · ' + t('Nachweis: {source}', { source: list.consent.source }) : ''}
        </p>
      ) : (
        <div>
          <p className="marketing-warn">{t('Für diesen Verteiler ist noch keine Rechtsgrundlage bestätigt – ohne sie wird nicht versendet.')}</p>
          <ConsentBox basis={basis} source={source} onBasis={setBasis} onSource={setSource} />
          <button type="button" onClick={() => void confirmConsent()}>{t('Bestätigen')}</button>
        </div>
      )}
      <input type="search" value={query} placeholder={t('Empfänger suchen')} aria-label={t('Empfänger suchen')} onChange={(event) => setQuery(event.target.value)} />
      <table className="marketing-table">
        <thead>
          <tr>
            <th>{t('E-Mail')}</th>
            <th>{t('Name')}</th>
            <th>{t('Firma')}</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {found.slice(0, MAX_ROWS).map((recipient) => (
            <tr key={recipient.email} {...contextMenuProps(() => rowMenu(recipient))}>
              <td>
                {recipient.email} {suppressed.has(recipient.email) && <span className="chip chip-warn">{t('abgemeldet')}</span>}
              </td>
              <td>{[recipient.firstName, recipient.lastName].filter(Boolean).join(' ')}</td>
              <td>{recipient.company ?? ''}</td>
              <td>
                <button type="button" onClick={() => void remove(recipient)}>{t('Entfernen')}</button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {found.length > MAX_ROWS && <p className="marketing-muted">{t('Die ersten 500 von {n} – Suche eingrenzen.', { n: found.length })}</p>}
    </div>
  );
}

export function ListsTab({ db, lists, suppressed, onNotice }: { db: MailDatabase; lists: MarketingList[]; suppressed: ReadonlySet<string>; onNotice: MarketingNotify }) {
  const [creating, setCreating] = useState(false);
  const [shown, setShown] = useState<string | null>(null);
  const open = lists.find((list) => list.id === shown);
  const remove = async (list: MarketingList) => {
    await deleteList(db, list.id);
    onNotice(t('Verteiler gelöscht'), () => void saveList(db, list));
  };
  const copyAll = (list: MarketingList) => void copyText(list.recipients.map((r) => r.email).join('; '), t('{n} Adressen kopiert', { n: list.recipients.length }));
  if (open) return <ListDetail db={db} list={open} suppressed={suppressed} onNotice={onNotice} onBack={() => setShown(null)} />;
  return (
    <div className="marketing-lists">
      <div className="marketing-actions">
        <button type="button" className="primary" onClick={() => setCreating(true)}>{t('Neuer Verteiler')}</button>
      </div>
      {lists.length === 0 ? (
        <div className="marketing-empty">
          <h3>{t('Noch keine Verteiler')}</h3>
          <p>{t('Übernehmen Sie Ihre Kontakte oder laden Sie eine CSV-Datei aus Excel hoch.')}</p>
        </div>
      ) : (
        <ul className="marketing-rows">
          {lists.map((list) => {
            const off = list.recipients.filter((r) => suppressed.has(r.email)).length;
            const menu: MenuItem[] = [
              { id: 'view', label: t('Ansehen'), detail: t('{n} Empfänger', { n: list.recipients.length }), run: () => setShown(list.id) },
              { id: 'copy', label: t('Alle Adressen kopieren'), run: () => copyAll(list) },
              MENU_SEPARATOR,
              { id: 'delete', label: t('Verteiler löschen'), danger: true, run: () => void remove(list) },
            ];
            return (
              <li key={list.id} className="marketing-row" {...contextMenuProps(menu)}>
                <div className="marketing-row-main">
                  <strong>{list.name}</strong> <span className={'chip' + (list.consent ? '' : ' chip-warn')}>{chipText(list)}</span>
                  <span className="marketing-muted">
                    {t('{n} Empfänger', { n: list.recipients.length })}
                    {off > 0 ? ' · ' + t('{n} abgemeldet', { n: off }) : ''}
                    {' · ' + t('angelegt am {date}', { date: shortDate(list.createdAt) })}
                  </span>
                </div>
                <button type="button" onClick={() => setShown(list.id)}>{t('Ansehen')}</button>
                <button type="button" onClick={() => void remove(list)}>{t('Löschen')}</button>
              </li>
            );
          })}
        </ul>
      )}
      {creating && <NewListDialog db={db} onNotice={onNotice} onClose={() => setCreating(false)} />}
    </div>
  );
}

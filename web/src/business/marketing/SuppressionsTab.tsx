/**
 * The suppressions tab (addresses every send skips, filled by hand or from
 * the unsubscribe mails found in the mailbox) and the legal tab with the
 * sender's imprint and what the program keeps to.
 */
import { useState, type KeyboardEvent } from 'react';
import { copyText } from '../../core/appActions.ts';
import { t, uiLocale } from '../../core/i18n.ts';
import { setSetting } from '../../core/prefs.ts';
import { contextMenuProps, type MenuItem } from '../../ui/contextMenu.tsx';
import type { MailDatabase } from '../../store/db.ts';
import { imprintComplete, isValidAddress, MARKETING_IMPRINT_SETTING, UNSUBSCRIBE_SUBJECT, type Suppression } from './campaignModel.ts';
import { addSuppressions, removeSuppression } from './marketingStore.ts';
import type { MarketingNotify } from './campaignModel.ts';

/** Senders of unsubscribe mails in the account's database that are not suppressed yet. */
async function findUnsubscribers(db: Pick<MailDatabase, 'messages'>, suppressed: ReadonlySet<string>): Promise<string[]> {
  const prefix = t(UNSUBSCRIBE_SUBJECT, { list: '' }).trim().toLowerCase();
  const found = new Set<string>();
  await db.messages.each((message) => {
    const subject = (message.subject ?? '').toLowerCase();
    if (!subject.includes(prefix) && !/^\s*(abmelden|unsubscribe)\b/.test(subject)) return;
    const address = (message.from?.address ?? '').trim().toLowerCase();
    if (address !== '' && !suppressed.has(address)) found.add(address);
  });
  return [...found];
}

export function SuppressionsTab({ db, suppressions, onNotice }: { db: MailDatabase; suppressions: Suppression[]; onNotice: MarketingNotify }) {
  const [typed, setTyped] = useState('');
  const [found, setFound] = useState<string[] | null>(null);
  const suppressed = new Set(suppressions.map((row) => row.email));
  const search = async () => setFound(await findUnsubscribers(db, suppressed));
  const takeAll = async () => {
    if (!found) return;
    await addSuppressions(db, found);
    onNotice(t('{n} Abmeldungen übernommen', { n: found.length }));
    setFound(null);
  };
  const add = async () => {
    const address = typed.trim().toLowerCase();
    if (!isValidAddress(address)) return;
    await addSuppressions(db, [address]);
    setTyped('');
    onNotice(t('Zur Abmeldeliste hinzugefügt'));
  };
  const lift = async (row: Suppression) => {
    await removeSuppression(db, row.email);
    onNotice(t('Sperre aufgehoben'), () => void db.suppressions.put({ ...row }));
  };
  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') void add();
  };
  const rowMenu = (row: Suppression): MenuItem[] => [
    { id: 'copy', label: t('Adresse kopieren'), run: () => void copyText(row.email) },
    { id: 'lift', label: t('Sperre aufheben'), run: () => void lift(row) },
  ];
  return (
    <div className="marketing-suppressions">
      <p>{t('Diese Adressen werden bei jedem Versand übersprungen. Wer auf „Vom Newsletter abmelden“ klickt, schickt Ihnen eine Mail – die findet Quorvel.app automatisch.')}</p>
      <button type="button" onClick={() => void search()}>{'🔍 ' + t('Abmelde-Mails im Postfach suchen')}</button>
      {found && (
        <div className="marketing-found" role="status">
          {found.length === 0 ? (
            <p>{t('Keine neuen Abmeldungen gefunden.')}</p>
          ) : (
            <p>{t('{n} neue Abmeldungen gefunden: {list}', { n: found.length, list: found.slice(0, 5).join(', ') + (found.length > 5 ? ' …' : '') })}</p>
          )}
          {found.length > 0 && <button type="button" className="primary" onClick={() => void takeAll()}>{t('Alle übernehmen')}</button>}
          <button type="button" onClick={() => setFound(null)}>{t('Schließen')}</button>
        </div>
      )}
      <div className="marketing-add">
        <input value={typed} placeholder={t('Adresse von Hand eintragen')} aria-label={t('Adresse von Hand eintragen')} onChange={(event) => setTyped(event.target.value)} onKeyDown={onKey} />
        <button type="button" disabled={!isValidAddress(typed.trim().toLowerCase())} onClick={() => void add()}>{t('Hinzufügen')}</button>
      </div>
      {suppressions.length === 0 ? (
        <p className="marketing-muted">{t('Keine Abmeldungen.')}</p>
      ) : (
        <ul className="marketing-rows">
          {suppressions.map((row) => (
            <li key={row.email} className="marketing-row" {...contextMenuProps(() => rowMenu(row))}>
              <span className="marketing-row-main">
                <strong>{row.email}</strong>
                <span className="marketing-muted">{t('seit {date}', { date: new Date(row.addedAt).toLocaleDateString(uiLocale) })}</span>
              </span>
              <button type="button" onClick={() => void lift(row)}>{t('Entfernen')}</button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

const PROMISES = [
  'Versand nur an Verteiler mit bestätigter Rechtsgrundlage',
  'In jeder Mail: der Grund, die Abmelde- oder Widerspruchsmöglichkeit und das Impressum',
  'Abgemeldete Adressen werden nie wieder angeschrieben, Abmelde-Mails automatisch gefunden',
  'Eine Mail je Person – niemand sieht andere Empfänger',
  'Kein Öffnungs- oder Klick-Tracking, Versand über Ihr eigenes Postfach',
  'Irreführende Betreffzeilen werden blockiert, Absender und Werbecharakter sind erkennbar',
];
const DUTIES = [
  'Nachweise der Einwilligungen aufbewahren',
  'Kunden beim Kauf auf das Widerspruchsrecht hinweisen',
  'Den Newsletter in der Datenschutzerklärung erwähnen',
];

export function LegalTab({ imprint, onSaved, onNotice }: { imprint: string; onSaved(text: string): void; onNotice: MarketingNotify }) {
  const [text, setText] = useState(imprint);
  const save = () => {
    const trimmed = text.trim();
    setSetting(MARKETING_IMPRINT_SETTING, trimmed);
    onSaved(trimmed);
    onNotice(t('Absenderangaben gespeichert'));
  };
  return (
    <div className="marketing-legal">
      <label className="marketing-field">
        <span>{t('Absenderangaben (Impressum) – stehen unter jeder Kampagnen-Mail')}</span>
        <textarea
          rows={5}
          value={text}
          placeholder={t('Muster GmbH, Hauptstraße 1, 12345 Velbrück\nGeschäftsführer: Max Muster · Amtsgericht Velbrück HRB 1234 · USt-IdNr. DE123456789\nTelefon 01234 56789 · info@muster.example')}
          onChange={(event) => setText(event.target.value)}
        />
      </label>
      <p className={imprintComplete(text) ? 'marketing-ok' : 'marketing-warn'}>
        {imprintComplete(text)
          ? '✓ ' + t('Sieht vollständig aus.')
          : t('Bitte mindestens Firma/Name, Anschrift mit PLZ und Kontakt (Telefon oder E-Mail) angeben – dazu Vertretungsberechtigte, Register und USt-IdNr., falls vorhanden.')}
      </p>
      <button type="button" className="primary" onClick={save}>{t('Speichern')}</button>
      <h3>{t('Was Quorvel.app für Sie einhält')}</h3>
      <ul>{PROMISES.map((line) => <li key={line}>{t(line)}</li>)}</ul>
      <h3>{t('Ihre Aufgaben')}</h3>
      <ul>{DUTIES.map((line) => <li key={line}>{t(line)}</li>)}</ul>
      <p className="marketing-muted">{t('Hinweis: Diese Übersicht ersetzt keine Rechtsberatung.')}</p>
    </div>
  );
}

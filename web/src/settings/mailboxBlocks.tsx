/**
 * The mailbox blocks of the mail section: the shared mailboxes of a
 * Microsoft 365 or Exchange account (edited in the dialog, stored on "OK"),
 * further Google accounts, IMAP and Exchange mailboxes with their own
 * sign-in (stored at once; an added one reloads the page, a removal reloads
 * it when the dialog closes; the Google sign-in code loads on first use), and the request for
 * mailbox access that the IT department carries out.
 */
import { useId, useState, type KeyboardEvent } from 'react';
import { ImapSignInForm } from '../backends/imap/ImapSignInForm.tsx';
import { listEwsExtra, listImapExtra, removeEwsExtra, removeImapExtra, saveEwsExtra, saveImapExtra } from '../core/accounts.ts';
import { ask } from '../ui/dialogs.tsx';
import { errorMessage, markText, t } from '../core/i18n.ts';
import { pageControl } from '../core/page.ts';
import { AppConfig, getSetting } from '../core/prefs.ts';
import { Modal } from '../ui/Modal.tsx';
import type { ComposeInit } from '../compose/replyContext.ts';
import { EwsSignInForm } from '../services/signInForms.tsx';
import { googleSharedAccounts } from '../services/signInState.ts';
import { Block, CheckRow, Note } from '../ui/controls.tsx';
import { accessCommands, accessRequestText, canAddMailbox, parseRequestAddresses, type AccessRights } from './mailboxLists.ts';

export const TEXT_BAD_ADDRESSES = markText('Bitte gültige E-Mail-Adressen angeben (mehrere mit Komma).');
export const TEXT_NO_RIGHTS = markText('Bitte mindestens eine Zugriffsart wählen.');
const TEXT_REMOVE_QUESTION = markText('Postfach {address} von diesem Gerät entfernen? Auf dem Server bleibt alles erhalten.');

function confirmRemove(address: string): Promise<boolean> {
  return ask({ message: t(TEXT_REMOVE_QUESTION, { address }), confirmLabel: t('Entfernen'), cancelLabel: t('Behalten'), danger: true });
}

export interface SharedMailboxSettingsProps {
  mainKind: string;
  mainAddress: string;
  list: readonly string[];
  onList(list: string[]): void;
  onShareRequest(): void;
}

export function SharedMailboxSettings({ mainKind, mainAddress, list, onList, onShareRequest }: SharedMailboxSettingsProps) {
  const id = useId();
  const [address, setAddress] = useState('');
  const graph = mainKind === 'graph';
  const add = () => {
    if (!canAddMailbox(address, mainAddress, list)) return;
    onList([...list, address.trim()]);
    setAddress('');
  };
  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    add();
  };
  return (
    <Block title={t('Geteilte Postfächer')}>
      <Note>
        {graph
          ? t('Postfächer, auf die Sie zugreifen dürfen (z. B. info@ oder buchhaltung@), erscheinen in der Ordnerleiste unter Ihrem eigenen Postfach.')
          : t('Postfächer mit Vollzugriff – geteilt oder als Stellvertretung. Gesendet wird mit ihrer Adresse, je nach Recht als „Senden als“ oder „im Auftrag von“.')}
      </Note>
      {list.length > 0 && (
        <ul className="settings-list">
          {list.map((entry) => (
            <li key={entry.toLowerCase()}>
              <span>{entry}</span>
              <button
                type="button"
                onClick={() => void confirmRemove(entry).then((yes) => yes && onList(list.filter((other) => other !== entry)))}
              >
                {t('Entfernen')}
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="settings-row">
        <label htmlFor={id}>{t('Adresse des geteilten Postfachs')}</label>
        <input id={id} type="email" value={address} onChange={(event) => setAddress(event.target.value)} onKeyDown={onKey} />
        <button type="button" disabled={!canAddMailbox(address, mainAddress, list)} onClick={add}>
          {t('Hinzufügen')}
        </button>
      </div>
      <Note>
        {t('Wird nach „Speichern“ geladen.')}
        {graph ? t(' Beim ersten Mal fragt Microsoft einmalig nach der Berechtigung.') : ''}
      </Note>
      <button type="button" className="settings-link" onClick={onShareRequest}>
        {t('Mein Postfach für Kollegen freigeben …')}
      </button>
    </Block>
  );
}

export interface MoreMailboxesProps {
  mainKind: string;
  mainAddress: string;
  onRemoved(): void;
  onAddImap?: () => void;
  onAddExchange?: () => void;
}

/** The further Google accounts (other than the main one). */
function googleExtras(mainAddress: string): { id: string; email: string }[] {
  return googleSharedAccounts().filter((profile) => profile.email.toLowerCase() !== mainAddress.toLowerCase());
}

type ExtraKind = 'imap' | 'ews' | 'google';

export function MoreMailboxes({ mainKind, mainAddress, onRemoved, onAddImap, onAddExchange }: MoreMailboxesProps) {
  const [imap, setImap] = useState(listImapExtra);
  const [ews, setEws] = useState(listEwsExtra);
  const [google, setGoogle] = useState(() => googleExtras(mainAddress));
  const [googleBusy, setGoogleBusy] = useState(false);
  const [googleError, setGoogleError] = useState('');
  const [removed, setRemoved] = useState(false);
  const [form, setForm] = useState<'imap' | 'ews' | null>(null);
  const remove = async (address: string, kind: ExtraKind) => {
    if (!(await confirmRemove(address))) return;
    if (kind === 'imap') {
      await removeImapExtra(address);
      setImap(listImapExtra());
    } else if (kind === 'ews') {
      await removeEwsExtra(address);
      setEws(listEwsExtra());
    } else {
      const entry = google.find((profile) => profile.email === address);
      if (entry) await (await import('../services/signIn.ts')).removeGoogleSharedAccount(entry.id);
      setGoogle(googleExtras(mainAddress));
    }
    setRemoved(true);
    onRemoved();
  };
  const addGoogle = async () => {
    setGoogleBusy(true);
    setGoogleError('');
    try {
      await (await import('../services/signIn.ts')).addGoogleSharedAccount();
      pageControl.reload();
    } catch (err) {
      setGoogleError(errorMessage(err));
      setGoogleBusy(false);
    }
  };
  const rows = (entries: readonly { email: string }[], kind: ExtraKind) =>
    entries.length > 0 && (
      <ul className="settings-list">
        {entries.map((entry) => (
          <li key={entry.email.toLowerCase()}>
            <span>{entry.email}</span>
            <button type="button" onClick={() => void remove(entry.email, kind)}>
              {t('Entfernen')}
            </button>
          </li>
        ))}
      </ul>
    );
  const done = () => {
    setForm(null);
    pageControl.reload();
  };
  const gmail = mainKind === 'gmail';
  return (
    <Block title={t('Weitere Postfächer')}>
      {(gmail || google.length > 0) && (
        <>
          <Note>{t('Weitere Google-Konten. Sie erscheinen links unter Ihrem Postfach.')}</Note>
          {rows(google, 'google')}
          {gmail && (
            <button type="button" disabled={googleBusy} onClick={() => void addGoogle()}>
              {googleBusy ? t('Wird geladen …') : t('Google-Konto hinzufügen')}
            </button>
          )}
          {googleError !== '' && (
            <p className="settings-error" role="alert">
              {googleError}
            </p>
          )}
        </>
      )}
      <Note>{t('Weitere IMAP-Postfächer mit eigenen Zugangsdaten. Sie erscheinen links unter Ihrem Postfach.')}</Note>
      {rows(imap, 'imap')}
      <button type="button" onClick={onAddImap ?? (() => setForm('imap'))}>
        {t('IMAP-Postfach hinzufügen')}
      </button>
      <Note>{t('Weitere Exchange-Postfächer (eigene Server im Haus oder grommunio) mit eigener Anmeldung.')}</Note>
      {rows(ews, 'ews')}
      <button type="button" onClick={onAddExchange ?? (() => setForm('ews'))}>
        {t('Exchange-Postfach hinzufügen')}
      </button>
      {removed && <Note>{t('Entfernte Postfächer verschwinden nach dem Schließen der Einstellungen aus der Ordnerleiste.')}</Note>}
      {form === 'imap' && (
        <Modal title={t('IMAP-Postfach hinzufügen')} onClose={() => setForm(null)}>
          <ImapSignInForm gatewayUrl={AppConfig.gatewayUrl} save={saveImapExtra} onDone={done} onCancel={() => setForm(null)} />
        </Modal>
      )}
      {form === 'ews' && (
        <Modal title={t('Exchange-Postfach hinzufügen')} onClose={() => setForm(null)}>
          <EwsSignInForm save={saveEwsExtra} onDone={done} onCancel={() => setForm(null)} />
        </Modal>
      )}
    </Block>
  );
}

export interface MailboxShareRequestProps {
  mailbox: string;
  onClose(): void;
  onCompose?: (init: ComposeInit) => void;
}

const PLAIN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function MailboxShareRequest({ mailbox, onClose, onCompose }: MailboxShareRequestProps) {
  const id = useId();
  const [text, setText] = useState('');
  const [rights, setRights] = useState<AccessRights>({ full: true, sendAs: false, onBehalf: false });
  const [error, setError] = useState('');
  const [copied, setCopied] = useState(false);
  const users = parseRequestAddresses(text);
  const anyRight = rights.full || rights.sendAs || rights.onBehalf;
  const check = (): string[] | null => {
    if (!users) {
      setError(t(TEXT_BAD_ADDRESSES));
      return null;
    }
    if (!anyRight) {
      setError(t(TEXT_NO_RIGHTS));
      return null;
    }
    setError('');
    return users;
  };
  const copy = async () => {
    const list = check();
    if (!list) return;
    try {
      await navigator.clipboard.writeText(accessRequestText(mailbox, list, rights));
      setCopied(true);
    } catch {
      setError(t('Die Anfrage ließ sich nicht in die Zwischenablage kopieren.'));
    }
  };
  const write = () => {
    const list = check();
    if (!list) return;
    const it = getSetting('it-report-address').trim();
    onCompose?.({
      ...(PLAIN.test(it) ? { to: [{ name: 'IT', address: it }] } : {}),
      subject: t('Bitte Postfach-Zugriff einrichten: {mailbox}', { mailbox }),
      body: accessRequestText(mailbox, list, rights),
    });
    onClose();
  };
  const right = (key: keyof AccessRights, label: string) => (
    <CheckRow label={label} checked={rights[key]} onChange={(on) => setRights((current) => ({ ...current, [key]: on }))} />
  );
  return (
    <Modal title={t('Postfach freigeben')} onClose={onClose}>
      <div className="settings-share">
        <Note>
          {t('Bei Microsoft 365 richtet die IT den Zugriff auf Postfächer ein – das ist bei jedem Mail-Programm so. Dieser Assistent erstellt die fertige Anfrage für Sie.')}
        </Note>
        <div className="settings-row settings-column">
          <label htmlFor={id}>{t('Wer soll Zugriff bekommen?')}</label>
          <input id={id} type="text" value={text} onChange={(event) => setText(event.target.value)} />
        </div>
        {right('full', t('Mails lesen, beantworten und verschieben (Vollzugriff)'))}
        {right('sendAs', t('Mails im Namen dieses Postfachs senden („Senden als“)'))}
        {right('onBehalf', t('Senden „im Auftrag von“ (Empfänger sehen beide Namen)'))}
        {error !== '' && (
          <p className="settings-error" role="alert">
            {error}
          </p>
        )}
        {users && anyRight && (
          <details>
            <summary>{t('Befehle für die IT anzeigen')}</summary>
            <pre className="settings-commands">{accessCommands(mailbox, users, rights).join('\n')}</pre>
          </details>
        )}
        <Note>{t('Nur den Kalender teilen? Das geht direkt im Kalender über „Freigeben“ – ganz ohne IT.')}</Note>
        <Note>{t('Danach in Quorvel.app der Kollegin/dem Kollegen: Einstellungen › E-Mail › Geteilte Postfächer › Adresse hinzufügen.')}</Note>
        <div className="settings-actions">
          <button type="button" onClick={() => void copy()}>
            {copied ? t('Kopiert ✓') : t('Anfrage kopieren')}
          </button>
          <button type="button" onClick={onClose}>
            {t('Abbrechen')}
          </button>
          {onCompose && (
            <button type="button" className="primary" onClick={write}>
              {t('Anfrage an die IT schreiben')}
            </button>
          )}
        </div>
      </div>
    </Modal>
  );
}

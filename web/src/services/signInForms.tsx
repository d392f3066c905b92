/**
 * Minimal IMAP and Exchange sign-in forms: they take the server settings by
 * hand and save the account through the account store, with the password in
 * the encrypted secrets store. They do not discover or verify anything yet;
 * the provider back-ends bring the full forms with discovery, the account
 * check and the certificate trust dialog.
 */
import { useId, useState, type FormEvent } from 'react';
import {
  saveEwsAccount,
  saveImapAccount,
  type EwsAccountRecord,
  type EwsAuth,
  type ImapAccountRecord,
  type ServerSettings,
} from '../core/accounts.ts';
import { markText, t } from '../core/i18n.ts';

export const TEXT_REMEMBER_PASSWORD = markText(
  'Passwort auf diesem Gerät merken (verschlüsselt) – auf fremden Rechnern abschalten',
);
const TEXT_BAD_ADDRESS = markText('Bitte eine vollständige E-Mail-Adresse eingeben.');
const TEXT_NO_HOST = markText('Bitte den Server für {what} eingeben.');
const TEXT_BAD_PORT = markText('Bitte für {what} einen Port zwischen 1 und 65535 eingeben.');
const TEXT_NO_PASSWORD = markText('Bitte das Passwort eingeben.');
const TEXT_BAD_EWS_URL = markText('Bitte die EWS-Adresse vollständig mit https:// eingeben.');
const TEXT_NOT_SAVED = markText('Das Passwort ließ sich nicht verschlüsselt speichern. Bitte versuchen Sie es erneut.');

const ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

function domainOf(address: string): string {
  const at = address.indexOf('@');
  return at >= 0 ? address.slice(at + 1).trim().toLowerCase() : '';
}

type Save<R> = (record: R, password: string, remember: boolean) => Promise<boolean>;

interface FieldProps {
  label: string;
  value: string;
  onChange(value: string): void;
  type?: string;
  autoComplete?: string;
  inputMode?: 'numeric';
}

function Field({ label, value, onChange, type = 'text', autoComplete, inputMode }: FieldProps) {
  const id = useId();
  return (
    <div className="signin-field">
      <label htmlFor={id}>{label}</label>
      <input
        id={id}
        type={type}
        value={value}
        autoComplete={autoComplete}
        inputMode={inputMode}
        onChange={(event) => onChange(event.target.value)}
      />
    </div>
  );
}

function RememberBox({ checked, onChange }: { checked: boolean; onChange(value: boolean): void }) {
  return (
    <label className="signin-check">
      <input type="checkbox" checked={checked} onChange={(event) => onChange(event.target.checked)} />
      {t(TEXT_REMEMBER_PASSWORD)}
    </label>
  );
}

/** A port text as a number 1..65535, or null. */
export function parsePort(text: string): number | null {
  if (!/^\d{1,5}$/.test(text.trim())) return null;
  const port = Number(text.trim());
  return port >= 1 && port <= 65535 ? port : null;
}

/** Port 993 (IMAP) and 465 (SMTP) speak TLS from the first byte; other ports must use STARTTLS. */
function server(host: string, port: number, tlsPort: number): ServerSettings {
  return { host: host.trim(), port, secure: port === tlsPort };
}

export interface ImapSignInFormProps {
  gatewayUrl: string;
  initialEmail?: string;
  onDone(record: ImapAccountRecord): void;
  onCancel(): void;
  save?: Save<ImapAccountRecord>;
}

export function ImapSignInForm({ initialEmail, onDone, onCancel, save = saveImapAccount }: ImapSignInFormProps) {
  const start = initialEmail?.trim() ?? '';
  const domain = domainOf(start);
  const [email, setEmail] = useState(start);
  const [name, setName] = useState('');
  const [password, setPassword] = useState('');
  const [imapHost, setImapHost] = useState(domain ? 'imap.' + domain : '');
  const [imapPort, setImapPort] = useState('993');
  const [smtpHost, setSmtpHost] = useState(domain ? 'smtp.' + domain : '');
  const [smtpPort, setSmtpPort] = useState('465');
  const [remember, setRemember] = useState(true);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const address = email.trim();
    const imapNumber = parsePort(imapPort);
    const smtpNumber = parsePort(smtpPort);
    if (!ADDRESS.test(address)) return setError(t(TEXT_BAD_ADDRESS));
    if (imapHost.trim() === '') return setError(t(TEXT_NO_HOST, { what: 'IMAP' }));
    if (imapNumber === null) return setError(t(TEXT_BAD_PORT, { what: 'IMAP' }));
    if (smtpHost.trim() === '') return setError(t(TEXT_NO_HOST, { what: 'SMTP' }));
    if (smtpNumber === null) return setError(t(TEXT_BAD_PORT, { what: 'SMTP' }));
    if (password === '') return setError(t(TEXT_NO_PASSWORD));
    const record: ImapAccountRecord = {
      user: address,
      email: address,
      name: name.trim() || address,
      imap: server(imapHost, imapNumber, 993),
      smtp: server(smtpHost, smtpNumber, 465),
    };
    setError('');
    setBusy(true);
    const saved = await save(record, password, remember);
    setBusy(false);
    if (!saved) return setError(t(TEXT_NOT_SAVED));
    onDone(record);
  };

  return (
    <form className="signin-account-form" onSubmit={(event) => void submit(event)} noValidate>
      <Field label={t('E-Mail-Adresse')} type="email" autoComplete="email" value={email} onChange={setEmail} />
      <Field label={t('Anzeigename')} autoComplete="name" value={name} onChange={setName} />
      <Field label={t('Passwort')} type="password" autoComplete="current-password" value={password} onChange={setPassword} />
      <Field label={t('IMAP-Server')} value={imapHost} onChange={setImapHost} />
      <Field label={t('IMAP-Port')} inputMode="numeric" value={imapPort} onChange={setImapPort} />
      <Field label={t('SMTP-Server')} value={smtpHost} onChange={setSmtpHost} />
      <Field label={t('SMTP-Port')} inputMode="numeric" value={smtpPort} onChange={setSmtpPort} />
      <p className="signin-muted">{t('Port 993 und 465 verschlüsseln ab dem ersten Byte, andere Ports mit STARTTLS.')}</p>
      <RememberBox checked={remember} onChange={setRemember} />
      {error !== '' && (
        <p className="signin-error" role="alert">
          {error}
        </p>
      )}
      <div className="signin-actions">
        <button type="submit" disabled={busy}>
          {t('Anmelden')}
        </button>
        <button type="button" onClick={onCancel}>
          {t('Abbrechen')}
        </button>
      </div>
    </form>
  );
}

export interface EwsSignInFormProps {
  initialEmail?: string;
  onDone(record: EwsAccountRecord): void;
  onCancel(): void;
  save?: Save<EwsAccountRecord>;
}

const AUTH_CHOICES: readonly { value: EwsAuth; label: string }[] = [
  { value: 'auto', label: markText('Automatisch') },
  { value: 'ntlm', label: 'NTLM' },
  { value: 'basic', label: markText('Einfach (Basic)') },
];

export function EwsSignInForm({ initialEmail, onDone, onCancel, save = saveEwsAccount }: EwsSignInFormProps) {
  const start = initialEmail?.trim() ?? '';
  const domain = domainOf(start);
  const [email, setEmail] = useState(start);
  const [name, setName] = useState('');
  const [url, setUrl] = useState(domain ? `https://mail.${domain}/EWS/Exchange.asmx` : '');
  const [user, setUser] = useState('');
  const [password, setPassword] = useState('');
  const [auth, setAuth] = useState<EwsAuth>('auto');
  const [remember, setRemember] = useState(true);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const authId = useId();

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const address = email.trim();
    if (!ADDRESS.test(address)) return setError(t(TEXT_BAD_ADDRESS));
    let endpoint: URL | null = null;
    try {
      endpoint = new URL(url.trim());
    } catch {
      endpoint = null;
    }
    if (!endpoint || endpoint.protocol !== 'https:' || endpoint.hostname === '') return setError(t(TEXT_BAD_EWS_URL));
    if (password === '') return setError(t(TEXT_NO_PASSWORD));
    const record: EwsAccountRecord = {
      email: address,
      name: name.trim() || address,
      url: endpoint.href,
      user: user.trim() || address,
      auth,
    };
    setError('');
    setBusy(true);
    const saved = await save(record, password, remember);
    setBusy(false);
    if (!saved) return setError(t(TEXT_NOT_SAVED));
    onDone(record);
  };

  return (
    <form className="signin-account-form" onSubmit={(event) => void submit(event)} noValidate>
      <Field label={t('E-Mail-Adresse')} type="email" autoComplete="email" value={email} onChange={setEmail} />
      <Field label={t('Anzeigename')} autoComplete="name" value={name} onChange={setName} />
      <Field label={t('EWS-Adresse')} type="url" value={url} onChange={setUrl} />
      <Field label={t('Benutzername (leer: die E-Mail-Adresse)')} autoComplete="username" value={user} onChange={setUser} />
      <Field label={t('Passwort')} type="password" autoComplete="current-password" value={password} onChange={setPassword} />
      <div className="signin-field">
        <label htmlFor={authId}>{t('Anmeldeverfahren')}</label>
        <select id={authId} value={auth} onChange={(event) => setAuth(event.target.value as EwsAuth)}>
          {AUTH_CHOICES.map((choice) => (
            <option key={choice.value} value={choice.value}>
              {t(choice.label)}
            </option>
          ))}
        </select>
      </div>
      <RememberBox checked={remember} onChange={setRemember} />
      {error !== '' && (
        <p className="signin-error" role="alert">
          {error}
        </p>
      )}
      <div className="signin-actions">
        <button type="submit" disabled={busy}>
          {t('Anmelden')}
        </button>
        <button type="button" onClick={onCancel}>
          {t('Abbrechen')}
        </button>
      </div>
    </form>
  );
}

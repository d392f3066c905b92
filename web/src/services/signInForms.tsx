/**
 * Minimal Exchange sign-in form: it takes the EWS address by hand and saves
 * the account through the account store, with the password in the encrypted
 * secrets store. It does not discover or verify anything yet; the Exchange
 * back-end brings the full form with discovery, the account check and the
 * certificate trust dialog.
 */
import { useId, useState, type FormEvent } from 'react';
import { saveEwsAccount, type EwsAccountRecord, type EwsAuth } from '../core/accounts.ts';
import { markText, t } from '../core/i18n.ts';

export const TEXT_REMEMBER_PASSWORD = markText(
  'Passwort auf diesem Gerät merken (verschlüsselt) – auf fremden Rechnern abschalten',
);
const TEXT_BAD_ADDRESS = markText('Bitte eine vollständige E-Mail-Adresse eingeben.');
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

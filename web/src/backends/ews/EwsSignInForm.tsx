/**
 * The two-step Exchange sign-in: the address (step 1, discovery without a
 * password), then name, user, password and, when nothing was found, the
 * server address (step 2, discovery with credentials, then the access
 * check). Nothing is stored before the check has passed. A certificate the
 * system does not trust opens the trust dialog on the desktop; a trusted
 * fingerprint becomes the form's pin, which every later discovery and check
 * uses and the saved account keeps, so its connections accept exactly that
 * certificate. The web build cannot pin and says so.
 */
import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import { saveEwsAccount, type EwsAccountRecord, type EwsAuth, type EwsCredentials } from '../../core/accounts.ts';
import { ask } from '../../ui/dialogs.tsx';
import { isDesktop } from '../../core/gateway.ts';
import { errorMessage, markText, t, withText } from '../../core/i18n.ts';
import { SignInStep, type SignInStepLook } from '../../ui/SignInSteps.tsx';
import { useBusyRunner } from '../../ui/useBusyRunner.ts';
import { discoverEwsUrl, domainOf, exchangeSrvHosts, verifyEws, type DiscoverOptions } from './autodiscover.ts';
import { EwsService } from './service.ts';
import { EwsCertificateError, normalizeEwsUrl, transportForAccount, transportForAddress, type EwsTransport } from './transport.ts';

export const TEXT_MICROSOFT_365 = markText(
  'Dieses Postfach liegt bei Microsoft 365 (Exchange Online). Bitte „Mit Microsoft anmelden“ wählen.',
);
export const TEXT_NOT_FOUND = markText(
  'Der Exchange-Server wurde nicht automatisch gefunden. Bitte die Server-Adresse eintragen (z. B. mail.firma.de) – sie steht im Webmail-Link Ihrer Firma.',
);
export const TEXT_NO_OVERRIDE = markText(
  'Das Zertifikat von {host} ist nicht vertrauenswürdig (z. B. selbst signiert). Im Browser lässt sich das nicht übergehen – bitte die IT um ein gültiges Zertifikat bitten oder die Desktop-App verwenden.',
);
export const TEXT_TRUST_QUESTION = markText(
  'Der Server {host} zeigt ein Zertifikat, das Ihr Betriebssystem nicht kennt (z. B. selbst signiert). Vertrauen Sie ihm nur, wenn Ihre IT Ihnen genau diesen Fingerabdruck (SHA-256) bestätigt hat:',
);
export const TEXT_TRUSTED = markText('Zertifikat für {host} wird vertraut – bitte erneut „Anmelden“ wählen.');
export const TEXT_TRUST_REFUSED = markText(
  'Abgebrochen – ohne vertrauenswürdiges Zertifikat ist keine sichere Verbindung möglich.',
);
export const TEXT_BAD_ADDRESS = markText('Bitte eine vollständige E-Mail-Adresse eingeben.');
export const TEXT_NOT_SAVED = markText('Das Passwort ließ sich nicht verschlüsselt speichern. Bitte versuchen Sie es erneut.');
const TEXT_FOUND = markText('Exchange-Server gefunden: {host}');
const TEXT_SEARCH_LATER = markText(
  'Server wird nach der Anmeldung gesucht. Klappt das nicht, bitte unten die Server-Adresse eintragen.',
);
const TEXT_DESKTOP_NOTE = markText(
  'Die Desktop-App verbindet sich direkt mit Ihrem Exchange-Server – auch im Firmennetz. Das Passwort bleibt verschlüsselt auf diesem Gerät.',
);
const TEXT_WEB_NOTE = markText(
  'Das Passwort bleibt verschlüsselt auf diesem Gerät. Für den Abruf geht es über eine verschlüsselte Verbindung an das quorvel-Gateway, das nichts speichert. Server nur im Firmennetz: bitte die Desktop-App verwenden.',
);

const LOOK: SignInStepLook = {
  form: 'signin-account-form',
  error: 'signin-error',
  actions: 'signin-actions',
  status: 'signin-muted',
  noValidate: true,
};

const ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

const AUTH_CHOICES: readonly { value: EwsAuth; label: string }[] = [
  { value: 'auto', label: markText('Automatisch (NTLM, sonst Basic)') },
  { value: 'ntlm', label: 'NTLM' },
  { value: 'basic', label: markText('Basic (nur über HTTPS)') },
];

export interface EwsSignInFormProps {
  initialEmail?: string;
  onDone(record: EwsAccountRecord): void;
  onCancel(): void;
  /** Stores the checked account; resolves false when the password could not be stored. */
  save?: (record: EwsAccountRecord, password: string, remember: boolean) => Promise<unknown>;
  /** Test seams: the transports and the question before a foreign Autodiscover host. */
  transports?: { forAddress(address: string, pin?: string): EwsTransport; forAccount(record: EwsAccountRecord): EwsTransport };
  confirmHost?: DiscoverOptions['confirmHost'];
  srvHosts?: (domain: string) => Promise<string[]>;
}

function fail(text: string): Error {
  return withText(new Error(text), text);
}

function hostLabel(text: string): string {
  try {
    return new URL(text).host;
  } catch {
    return text;
  }
}

export function EwsSignInForm(props: EwsSignInFormProps) {
  const { initialEmail, onDone, onCancel } = props;
  const save = props.save ?? saveEwsAccount;
  const forAddress = props.transports?.forAddress ?? transportForAddress;
  const forAccount = props.transports?.forAccount ?? transportForAccount;
  const srvHosts = props.srvHosts ?? ((domain: string) => exchangeSrvHosts(domain));
  const [email, setEmail] = useState(initialEmail?.trim() ?? '');
  const [step, setStep] = useState<1 | 2>(1);
  const [name, setName] = useState('');
  const [user, setUser] = useState('');
  const [password, setPassword] = useState('');
  const [server, setServer] = useState('');
  const [found, setFound] = useState(false);
  const [auth, setAuth] = useState<EwsAuth>('auto');
  const [pin, setPin] = useState<string | undefined>(undefined);
  const [remember, setRemember] = useState(true);
  const [status, setStatus] = useState('');
  const [serverOpen, setServerOpen] = useState(false);
  const started = useRef(false);
  const serverId = useId();
  const authId = useId();

  // A certificate the system does not trust asks before the error line.
  const { busy, error, setError, run: runBusy } = useBusyRunner({
    failed: (err, show) => (err instanceof EwsCertificateError ? trust(err) : show(errorMessage(err))),
  });

  async function trust(err: EwsCertificateError): Promise<void> {
    if (!isDesktop() || !err.fingerprint) {
      setError(t(TEXT_NO_OVERRIDE, { host: err.host }));
      return;
    }
    const trusted = await ask({
      title: t('Zertifikat nicht vertrauenswürdig'),
      message: t(TEXT_TRUST_QUESTION, { host: err.host }) + '\n\n' + err.fingerprint,
      confirmLabel: t('Diesem Zertifikat vertrauen'),
      cancelLabel: t('Abbrechen'),
      danger: true,
    });
    if (trusted) {
      setPin(err.fingerprint);
      setStatus(t(TEXT_TRUSTED, { host: err.host }));
    } else {
      setError(t(TEXT_TRUST_REFUSED));
    }
  }

  function run(action: () => Promise<void>): Promise<void> {
    setStatus('');
    return runBusy(action);
  }

  const discoverStep = (typed: string) =>
    run(async () => {
      const address = typed.trim();
      if (!ADDRESS.test(address)) throw fail(TEXT_BAD_ADDRESS);
      let result = null;
      try {
        result = await discoverEwsUrl(address, forAddress(address, pin));
      } catch (err) {
        if (err instanceof EwsCertificateError) throw err;
        result = null;
      }
      if (result?.microsoft365) throw fail(TEXT_MICROSOFT_365);
      if (result) setServer(result.ewsUrl);
      setFound(!!result);
      setServerOpen(!result);
      setUser((current) => current || address);
      setStep(2);
    });

  const signInStep = () =>
    run(async () => {
      const address = email.trim();
      const credentials: EwsCredentials = { auth, user: user.trim() || address, password };
      let url: string;
      if (server.trim() !== '') {
        url = normalizeEwsUrl(server);
      } else {
        const hosts = await srvHosts(domainOf(address));
        const options: DiscoverOptions = { credentials, srvHosts: hosts };
        if (props.confirmHost) options.confirmHost = props.confirmHost;
        const result = await discoverEwsUrl(address, forAddress(address, pin), options);
        if (result?.microsoft365) throw fail(TEXT_MICROSOFT_365);
        if (!result) {
          setServerOpen(true);
          throw fail(TEXT_NOT_FOUND);
        }
        url = result.ewsUrl;
        setServer(url);
      }
      const record: EwsAccountRecord = { email: address, name: name.trim() || address, url, user: credentials.user, auth };
      if (pin) record.pin = pin;
      const service = new EwsService(url, forAccount(record), () => credentials);
      const { serverLabel } = await verifyEws(service);
      const stored: EwsAccountRecord = serverLabel ? { ...record, server: serverLabel } : record;
      if ((await save(stored, password, remember)) === false) throw fail(TEXT_NOT_SAVED);
      onDone(stored);
    });

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    if (initialEmail?.trim()) void discoverStep(initialEmail);
    // Only on open: later runs come from the buttons.
  }, []);

  function onSubmit(event: FormEvent) {
    event.preventDefault();
    if (busy) return;
    void (step === 1 ? discoverStep(email) : signInStep());
  }

  if (step === 1) {
    return (
      <SignInStep
        look={LOOK}
        onSubmit={onSubmit}
        onBack={onCancel}
        busy={busy}
        error={error}
        status={status}
        next={t('Weiter')}
        busyNext={t('Suche Server …')}
      >
        <label className="signin-field">
          {t('E-Mail-Adresse')}
          <input
            type="email"
            required
            autoFocus
            autoComplete="email"
            placeholder="anna.muster@firma.de"
            value={email}
            onChange={(e) => setEmail(e.target.value)}
          />
        </label>
      </SignInStep>
    );
  }

  return (
    <SignInStep
      look={LOOK}
      onSubmit={onSubmit}
      onBack={() => (setStep(1), setError(''), setStatus(''))}
      busy={busy}
      error={error}
      status={status}
      next={t('Anmelden')}
      busyNext={t('Prüfe Zugang …')}
    >
      <p className="signin-muted">{email.trim()}</p>
      <p className="signin-muted">{'ℹ️ ' + (found ? t(TEXT_FOUND, { host: hostLabel(server) }) : t(TEXT_SEARCH_LATER))}</p>
      <label className="signin-field">
        {t('Ihr Name (Absender)')}
        <input value={name} placeholder={t('Vor- und Nachname')} autoComplete="name" onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="signin-field">
        {t('Benutzername')}
        <input
          value={user}
          placeholder="FIRMA\anna.muster oder anna.muster@firma.de"
          spellCheck={false}
          autoCapitalize="none"
          autoComplete="username"
          onChange={(e) => setUser(e.target.value)}
        />
      </label>
      <label className="signin-field">
        {t('Passwort')}
        <input
          type="password"
          required
          autoFocus
          autoComplete="current-password"
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
      </label>
      <label className="signin-check">
        <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
        {t('Passwort auf diesem Gerät merken (verschlüsselt) – auf fremden Rechnern abschalten')}
      </label>
      <details open={serverOpen} onToggle={(e) => setServerOpen((e.target as HTMLDetailsElement).open)}>
        <summary>{t('Server-Adresse und Anmeldeverfahren')}</summary>
        <div className="signin-field">
          <label htmlFor={serverId}>{t('Server-Adresse (EWS)')}</label>
          <input
            id={serverId}
            value={server}
            placeholder="https://mail.firma.de/EWS/Exchange.asmx"
            spellCheck={false}
            autoCapitalize="none"
            onChange={(e) => setServer(e.target.value)}
          />
        </div>
        <div className="signin-field">
          <label htmlFor={authId}>{t('Anmeldeverfahren')}</label>
          <select id={authId} value={auth} onChange={(e) => setAuth(e.target.value as EwsAuth)}>
            {AUTH_CHOICES.map((choice) => (
              <option key={choice.value} value={choice.value}>
                {t(choice.label)}
              </option>
            ))}
          </select>
        </div>
        {pin ? <p className="signin-muted">{t('Vertrautes Zertifikat (SHA-256): {fingerprint}', { fingerprint: pin })}</p> : null}
      </details>
      <p className="signin-muted">{t(isDesktop() ? TEXT_DESKTOP_NOTE : TEXT_WEB_NOTE)}</p>
    </SignInStep>
  );
}

/**
 * The IMAP sign-in form: address -> (groupware server guide ->) server
 * settings and password -> verified and saved.
 *
 * Two rules on top of the plain flow protect the password: the servers it
 * will be sent to are always visible on the settings step before "Anmelden",
 * and a server that discovery found outside the address's own domain (and
 * that is not one of the product's own provider entries) needs an explicit
 * confirmation naming the host before the password goes there. Hosts the
 * user typed are the user's choice and are not asked about again.
 */
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { saveImapAccount, signedOutImapAccount, type ImapAccountRecord, type ServerSettings } from '../../core/accounts.ts';
import { ask } from '../../ui/dialogs.tsx';
import { markText, t, withText } from '../../core/i18n.ts';
import { SignInStep, type SignInStepLook } from '../../ui/SignInSteps.tsx';
import { useBusyRunner } from '../../ui/useBusyRunner.ts';
import { discoverMailSettings, inDomainFamily, mailDomain, tableHosts, type MailServerSettings } from './discovery.ts';
import { dropFirstListing, FIRST_DELTA_PATH, startFirstListing } from './firstListing.ts';
import { mailTransportFor, passwordRoute, verifyImapAccount, type MailTransport } from './transports.ts';
import { signInFailure, type SignInFix } from './signInFailures.ts';

/** A groupware server guide (the calendar side owns the list). */
export interface GroupwareGuide {
  id: string;
  name: string;
  origin: string;
  fixedHost?: { imap: string; smtp: string; dav: string };
  imap: { port: number; secure: boolean };
  smtp: { port: number; secure: boolean };
  caldavPaths: string[];
  carddavPaths: string[];
  mailHint?: string;
  davUserHint?: string;
  davOnly?: boolean;
}

/** The calendar and contacts side the form may hand the mailbox to. */
export interface DavConnect {
  hasAccount(): boolean;
  connectDavAccount(provider: string, user: string, password: string, userName?: string, urls?: { caldav?: string; carddav?: string }): Promise<unknown>;
  connectGroupwareDav(guideId: string, host: string, user: string, password: string): Promise<unknown>;
  /** The preset provider whose endpoints found DAV addresses belong to ("other" for none). */
  providerFor?(urls: { caldav?: string; carddav?: string }): string;
  /** A guide's mail servers and first DAV addresses for a host. */
  mailSettings?(guideId: string, host: string): MailServerSettings | null;
}

export interface ImapSignInFormProps {
  initialEmail?: string;
  gatewayUrl: string;
  save?: (record: ImapAccountRecord, password: string, remember: boolean) => Promise<unknown>;
  onDone: (record: ImapAccountRecord) => void;
  onCancel: () => void;
  guides?: readonly GroupwareGuide[];
  dav?: DavConnect;
  /** Asks before the password goes to a discovered host outside the address's domain. */
  confirmHost?: (host: string) => Promise<boolean>;
  /** The carrier of the login check; by default the address's own transport. */
  transport?: MailTransport;
}

export const TEXT_SERVER_MISSING = markText('Bitte die Adresse Ihres Servers angeben, z. B. mail.firma.de.');
export const TEXT_NOT_SAVED = markText('Das Passwort ließ sich nicht verschlüsselt speichern. Bitte versuchen Sie es erneut.');
export const TEXT_FOREIGN_HOST = markText(
  'Der Server {host} gehört nicht zur Domain Ihrer Adresse. Soll Ihr Passwort wirklich an diesen Server gesendet werden?',
);
const TEXT_NOT_MAILSERVER = markText(
  'Nextcloud ist kein Mailserver. Melden Sie sich hier mit dem Postfach Ihres Hosters an und verbinden Sie danach Kalender und Kontakte unter Einstellungen › Kalender › „Firmen-Groupware (EU)“ › Nextcloud.',
);

/** Where the password goes on "Anmelden", by the carrier of the check. */
const TEXT_PASSWORD_DIRECT = markText(
  'Das Passwort bleibt verschlüsselt auf diesem Gerät. Für den Abruf geht es über eine verschlüsselte Verbindung direkt an Ihren Mailserver.',
);
const TEXT_PASSWORD_DIRECT_OR_GATEWAY = markText(
  'Das Passwort bleibt verschlüsselt auf diesem Gerät. Für den Abruf geht es über eine verschlüsselte Verbindung direkt an Ihren Mailserver – nur wenn er so nicht erreichbar ist, an das quorvel-Gateway, das nichts speichert.',
);
const TEXT_PASSWORD_GATEWAY = markText(
  'Das Passwort bleibt verschlüsselt auf diesem Gerät. Für den Abruf geht es über eine verschlüsselte Verbindung an das quorvel-Gateway, das nichts speichert.',
);
const PASSWORD_NOTES = { direct: TEXT_PASSWORD_DIRECT, 'direct-or-gateway': TEXT_PASSWORD_DIRECT_OR_GATEWAY, gateway: TEXT_PASSWORD_GATEWAY } as const;

const LOOK: SignInStepLook = { form: 'signin-account-form', error: 'signin-error', actions: 'signin-actions' };

function defaultConfirm(host: string): Promise<boolean> {
  return ask({
    title: t('Server prüfen'),
    message: t(TEXT_FOREIGN_HOST, { host }),
    confirmLabel: t('Passwort senden'),
    danger: true,
  });
}

/** The host name of a typed server address, or "". */
export function hostFromText(text: string): string {
  let value = text.trim();
  if (value === '') return '';
  if (!/^https?:\/\//i.test(value)) value = 'https://' + value;
  try {
    const host = new URL(value).hostname.toLowerCase();
    return /^[a-z0-9.-]+\.[a-z]{2,}$/.test(host) ? host : '';
  } catch {
    return '';
  }
}

function davProvider(settings: MailServerSettings): string {
  const url = settings.dav?.caldav ?? settings.dav?.carddav ?? '';
  const host = hostFromText(url);
  for (const [name, domain] of [['mailbox', 'mailbox.org'], ['posteo', 'posteo.de'], ['yahoo', 'yahoo.com'], ['zoho', 'zoho.com']]) {
    if (host === domain || host.endsWith('.' + domain)) return name!;
  }
  return 'other';
}

function ServerRow(props: { label: string; value: ServerSettings; onChange: (value: ServerSettings) => void }) {
  const { label, value, onChange } = props;
  return (
    <div className="signin-server-row">
      <span>{t(label)}</span>
      <input
        aria-label={t('{label}: Server', { label: t(label) })}
        value={value.host}
        onChange={(e) => onChange({ ...value, host: e.target.value.trim() })}
      />
      <input
        aria-label={t('{label}: Port', { label: t(label) })}
        type="number"
        value={value.port}
        onChange={(e) => onChange({ ...value, port: Number(e.target.value) })}
      />
      <select
        aria-label={t('{label}: Verschlüsselung', { label: t(label) })}
        value={value.secure ? 'tls' : 'starttls'}
        onChange={(e) => onChange({ ...value, secure: e.target.value === 'tls' })}
      >
        <option value="tls">SSL/TLS</option>
        <option value="starttls">STARTTLS</option>
      </select>
    </div>
  );
}

export function ImapSignInForm(props: ImapSignInFormProps) {
  const { initialEmail, gatewayUrl, onDone, onCancel, guides = [], dav } = props;
  const save = props.save ?? saveImapAccount;
  const confirmHost = props.confirmHost ?? defaultConfirm;
  const [email, setEmail] = useState(initialEmail ?? '');
  const [name, setName] = useState('');
  const [password, setPassword] = useState('');
  const [remember, setRemember] = useState(true);
  const [connectDav, setConnectDav] = useState(true);
  const [davWasSetUp] = useState(() => dav?.hasAccount() ?? true);
  const [settings, setSettings] = useState<MailServerSettings | null>(null);
  const [discovered, setDiscovered] = useState<MailServerSettings | null>(null);
  const [guide, setGuide] = useState<GroupwareGuide | null>(null);
  const [serverAddress, setServerAddress] = useState('');
  const { busy, error, setError, run } = useBusyRunner();
  const [notice, setNotice] = useState<GroupwareGuide | null>(null);
  const [fix, setFix] = useState<SignInFix | null>(null);
  const autoRan = useRef(false);

  function keep(found: MailServerSettings) {
    setSettings(found);
    setDiscovered(structuredClone(found));
  }

  const discover = () =>
    run(async () => {
      // The account signed out last on this device comes back with its own name and servers.
      const previous = signedOutImapAccount();
      if (previous && previous.email.toLowerCase() === email.trim().toLowerCase()) {
        if (previous.name && previous.name !== previous.email) setName(previous.name);
        setSettings({ imap: { ...previous.imap }, smtp: { ...previous.smtp }, source: 'preset' });
        setDiscovered(null);
        return;
      }
      keep(await discoverMailSettings(email.trim()));
    });

  useEffect(() => {
    if (initialEmail && !autoRan.current) {
      autoRan.current = true;
      void discover();
    }
    // Runs once when the form opens with an address.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const address = email.trim();

  async function submitGroupware(): Promise<void> {
    const g = guide!;
    const host = g.fixedHost ? '' : hostFromText(serverAddress) || hostFromText(mailDomain(address) ?? '');
    if (!host && !g.fixedHost) {
      setError(t(TEXT_SERVER_MISSING));
      return;
    }
    const davBase = g.fixedHost ? g.fixedHost.dav : 'https://' + host;
    const guideSettings: MailServerSettings = dav?.mailSettings?.(g.id, host) ?? {
      imap: { host: g.fixedHost?.imap ?? host, ...g.imap },
      smtp: { host: g.fixedHost?.smtp ?? host, ...g.smtp },
      ...(g.mailHint ? { hint: g.mailHint } : {}),
      dav: { caldav: davBase + '/.well-known/caldav', carddav: davBase + '/.well-known/carddav' },
      source: g.mailHint ? 'guess' : 'preset',
    };
    let found: MailServerSettings | null = null;
    try {
      found = await discoverMailSettings(address);
    } catch {
      found = null;
    }
    keep(found && found.source !== 'guess' ? { ...found, dav: found.dav ?? guideSettings.dav } : guideSettings);
  }

  /** The discovered hosts outside the address's domain that the user has not typed. */
  function hostsToConfirm(current: MailServerSettings): string[] {
    const domain = mailDomain(address) ?? '';
    const own = tableHosts();
    const fromDiscovery = discovered ? [discovered.imap.host, discovered.smtp.host] : [];
    const hosts = [...new Set([current.imap.host, current.smtp.host])];
    return hosts.filter((host) => fromDiscovery.includes(host) && !inDomainFamily(host, domain) && !own.has(host));
  }

  /** The DAV hosts of the discovery outside the address's domain, not named by the product's tables nor already confirmed. */
  function davHostsToConfirm(current: MailServerSettings): string[] {
    const domain = mailDomain(address) ?? '';
    const own = tableHosts();
    const asked = new Set(hostsToConfirm(current));
    const hosts = [current.dav?.caldav, current.dav?.carddav].map((url) => hostFromText(url ?? '')).filter((host) => host !== '');
    return [...new Set(hosts)].filter((host) => !inDomainFamily(host, domain) && !own.has(host) && !asked.has(host));
  }

  async function submitSettings(current: MailServerSettings = settings!): Promise<void> {
    setFix(null);
    for (const host of hostsToConfirm(current)) {
      if (!(await confirmHost(host))) return;
    }
    const record: ImapAccountRecord = {
      user: address,
      email: address,
      name: name.trim() || address,
      imap: { ...current.imap },
      smtp: { ...current.smtp },
    };
    const credentials = { ...record, pass: password };
    const carrier = props.transport ?? mailTransportFor(address);
    // The first folder listing and the newest mail of INBOX are read next to
    // the check, and the new account's first sync takes them. The delta goes
    // first: the listing's STATUS of INBOX on a second session would make the
    // server read the folder twice at the same time, while after the delta
    // on the same session it costs next to nothing.
    const inbox = carrier.call('delta', { path: FIRST_DELTA_PATH }, credentials);
    startFirstListing(
      credentials,
      () => inbox.catch(() => undefined).then(() => carrier.call('imapstatus', {}, credentials)),
      Date.now(),
      () => inbox,
    );
    try {
      await verifyImapAccount(gatewayUrl, credentials, undefined, carrier);
    } catch (err) {
      dropFirstListing(credentials);
      // The cause in plain words, at the server it happened, and the likely fix.
      const failure = signInFailure(err, current);
      if (failure.fix) setFix(failure.fix);
      throw withText(new Error(''), failure.text, failure.vars);
    }
    try {
      // The store answers false when the password could not be kept encrypted.
      if ((await save(record, password, remember)) === false) throw withText(new Error(''), TEXT_NOT_SAVED);
    } catch (err) {
      dropFirstListing(credentials);
      throw err;
    }
    // The password goes to discovered calendar servers outside the address's domain only when the user agrees.
    let davAllowed = davBoxShown && connectDav && !!dav;
    if (davAllowed && !guide) {
      for (const host of davHostsToConfirm(current)) {
        if (!(await confirmHost(host))) davAllowed = false;
      }
    }
    if (davAllowed && dav) {
      try {
        if (guide) await dav.connectGroupwareDav(guide.id, hostFromText(serverAddress) || current.imap.host, address, password);
        else await dav.connectDavAccount(dav.providerFor?.(current.dav ?? {}) ?? davProvider(current), address, password, undefined, current.dav);
      } catch {
        // The mailbox works without calendar and contacts.
      }
    }
    onDone(record);
  }

  function onSubmit(event: FormEvent) {
    event.preventDefault();
    if (settings) void run(() => submitSettings());
    else if (guide) void run(submitGroupware);
    else void discover();
  }

  const davBoxShown =
    !!dav && !davWasSetUp && !!settings && !!(settings.dav?.caldav || settings.dav?.carddav) && !guide?.davUserHint;

  if (settings) {
    const guessed = settings.source === 'guess';
    const applyFix = (change: SignInFix) => {
      const next = { ...settings, [change.server]: { ...settings[change.server], secure: change.secure } };
      setSettings(next);
      void run(() => submitSettings(next));
    };
    return (
      <SignInStep
        look={LOOK}
        onSubmit={onSubmit}
        onBack={() => {
          setFix(null);
          setSettings(null);
        }}
        busy={busy}
        error={error}
        next={t('Anmelden')}
        busyNext={t('Prüfe Zugang …')}
        {...(fix && error && !busy
          ? {
              errorAction: (
                <button type="button" className="signin-error-fix" onClick={() => applyFix(fix)}>
                  {t(fix.label)}
                </button>
              ),
            }
          : {})}
      >
        <p className="signin-muted">{address}</p>
        {settings.hint ? <p className="signin-muted">{'ℹ️ ' + t(settings.hint)}</p> : null}
        <label className="signin-field">
          {t('Ihr Name (Absender)')}
          <input value={name} placeholder={t('Vor- und Nachname')} onChange={(e) => setName(e.target.value)} />
        </label>
        <label className="signin-field">
          {t('Passwort')}
          <input type="password" required value={password} onChange={(e) => setPassword(e.target.value)} />
        </label>
        <label className="signin-check">
          <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
          {t('Passwort auf diesem Gerät merken (verschlüsselt) – auf fremden Rechnern abschalten')}
        </label>
        {davBoxShown ? (
          <label className="signin-check">
            <input type="checkbox" checked={connectDav} onChange={(e) => setConnectDav(e.target.checked)} />
            {t('Kalender und Kontakte dieses Postfachs ebenfalls verbinden (CalDAV/CardDAV)')}
          </label>
        ) : null}
        <details open={guessed}>
          <summary>
            {t(guessed ? 'Servereinstellungen (vermutet – bitte prüfen)' : 'Servereinstellungen (automatisch erkannt)')}
            <span className="signin-server-summary">
              {' '}
              {settings.imap.host}:{settings.imap.port} · {settings.smtp.host}:{settings.smtp.port}
            </span>
          </summary>
          <ServerRow label={markText('Posteingang (IMAP)')} value={settings.imap} onChange={(imap) => {
              setFix(null);
              setSettings({ ...settings, imap });
            }} />
          <ServerRow label={markText('Postausgang (SMTP)')} value={settings.smtp} onChange={(smtp) => {
              setFix(null);
              setSettings({ ...settings, smtp });
            }} />
        </details>
        <p className="signin-muted">{t(PASSWORD_NOTES[passwordRoute(props.transport ?? mailTransportFor(address))])}</p>
      </SignInStep>
    );
  }

  if (guide) {
    return (
      <SignInStep
        look={LOOK}
        onSubmit={onSubmit}
        onBack={() => setGuide(null)}
        busy={busy}
        error={error}
        next={t('Weiter')}
        busyNext={t('Suche Server …')}
      >
        <p>
          <strong>{guide.name}</strong>{' '}
          <button type="button" className="link" onClick={() => setGuide(null)}>
            {t('Anderes System wählen')}
          </button>
        </p>
        {guide.fixedHost ? null : (
          <label className="signin-field">
            {t('Adresse Ihres Servers')}
            <input required value={serverAddress} placeholder="mail.firma.de" onChange={(e) => setServerAddress(e.target.value)} />
          </label>
        )}
        <label className="signin-field">
          {t('E-Mail-Adresse')}
          <input type="email" required value={email} onChange={(e) => setEmail(e.target.value)} />
        </label>
      </SignInStep>
    );
  }

  const guideList =
    guides.length > 0 ? (
      <section className="signin-guides">
        <h3>{t('Firmen-Groupware (EU)')}</h3>
        <p>{t('Exchange-Ersatz aus Europa – System wählen, Server-Adresse eingeben, fertig.')}</p>
        {guides.map((g) => (
          <button
            key={g.id}
            type="button"
            className="tile"
            onClick={() => {
              if (g.davOnly) setNotice(g);
              else {
                setError('');
                setGuide(g);
              }
            }}
          >
            <span className="badge">{g.name.slice(0, 1).toUpperCase()}</span> {g.name} <small>{t(g.origin)}</small>
          </button>
        ))}
        {notice ? (
          <div role="note">
            <strong>{notice.name}</strong> <p>{t(TEXT_NOT_MAILSERVER)}</p>
            <button type="button" onClick={() => setNotice(null)}>
              {t('Schließen')}
            </button>
          </div>
        ) : null}
      </section>
    ) : null;

  return (
    <SignInStep
      look={LOOK}
      onSubmit={onSubmit}
      onBack={onCancel}
      busy={busy}
      error={error}
      next={t('Weiter')}
      busyNext={t('Suche Server …')}
      below={guideList}
    >
      <label>
        {t('E-Mail-Adresse')}
        <input type="email" required value={email} placeholder="name@firma.de" onChange={(e) => setEmail(e.target.value)} />
      </label>
    </SignInStep>
  );
}

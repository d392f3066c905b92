/**
 * „Messenger verbinden“: every chat service as a tile with its state, in the
 * groups "Verfügbar", "In Vorbereitung" and "Für Firmenkonten", and the small
 * forms that connect the further services. A form keeps what was typed when
 * the connect fails and shows the service's error under it; passwords only
 * go to the login and are never stored (the connect keeps the token in the
 * secrets store). The list re-reads the accounts on "quorvel:chat-accounts".
 */
import { useEffect, useState, type ReactNode } from 'react';
import { serverFeatureUrl } from '../../core/gateway.ts';
import { errorMessage, t } from '../../core/i18n.ts';
import { getSetting, setSetting } from '../../core/prefs.ts';
import { CHAT_ACCOUNTS_EVENT, chatAccount, removeChatAccount } from '../accounts.ts';
import { connectChat, connectDiscordBot, saveGoogleChatAccount } from '../connect.ts';
import { discordInviteUrl } from '../providers/discord.ts';
import { slackConfigured, signInSlack } from '../slackSignIn.ts';
import { TEAMS_CHAT_SCOPES, TEAMS_PHOTO_SCOPES, TEAMS_PRESENCE_SCOPES, teamsToken } from '../teams/channels.ts';
import type { ChatService } from '../types.ts';
import { signInWebex, signOutWebex, webexConfigured, webexConnected } from '../webex/auth.ts';
import { telegramConfigured } from '../providers/telegram/login.ts';
import { CHAT_SERVICE_LABELS, ChatServiceIcon } from './serviceIcons.tsx';
import { TelegramForm } from './TelegramForm.tsx';

type TileState = 'connected' | 'available' | 'checking' | 'unavailable' | 'planned' | 'business';

const WEBEX_ERROR_KEY = 'tarvik-mail.webex-error';
const TIMEOUT_WORDS = /zeitüberschreitung|failed to fetch|networkerror|timed out|timeout|aborted/i;
const FORM_SERVICES = ['matrix', 'mattermost', 'rocketchat', 'nextcloud', 'zulip', 'googlechat', 'discord'] as const;
type FormService = (typeof FORM_SERVICES)[number];

const TEXTS: Record<string, string> = {
  webex: 'Chats, Bereiche und Teams; Status, Dateien und Erwähnungen.',
  slack: 'Kanäle und Direktnachrichten Ihres Slack-Arbeitsbereichs – Anmeldung bei Slack, einmal bestätigen.',
  telegram: 'Persönliche Chats, Gruppen und Kanäle Ihres Telegram-Kontos – Anmeldung mit Telefonnummer und Code.',
  matrix: 'Offener Messenger – beliebt in Behörden, Schulen und Unternehmen. Ende-zu-Ende verschlüsselte Räume bleiben in Element.',
  mattermost: 'Selbst betriebener Team-Chat: Kanäle und Direktnachrichten.',
  rocketchat: 'Selbst betriebener Team-Chat: Kanäle, Gruppen und Direktnachrichten.',
  nextcloud: 'Chat aus Ihrer eigenen Nextcloud.',
  zulip: 'Team-Chat mit Themen: Kanäle und Direktnachrichten.',
  googlechat: 'Bereiche und Direktnachrichten Ihres Google-Workspace-Kontos – Anmeldung bei Google.',
  discord: 'Server-Kanäle über einen eigenen Bot – private Nachrichten erlaubt Discord fremden Apps nicht.',
};

const BUSINESS: readonly { id: string; name: string; badge: string; colour: string; text: string }[] = [
  { id: 'fbmessenger', name: 'Facebook Messenger', badge: 'f', colour: '#0866ff', text: 'Nachrichten an Ihre Facebook-Unternehmensseite – private Chats gibt Meta nicht frei.' },
  { id: 'instagram', name: 'Instagram', badge: 'IG', colour: '#d62976', text: 'Direktnachrichten an Ihr Instagram-Business-Konto.' },
  { id: 'whatsappbiz', name: 'WhatsApp Business', badge: 'WA', colour: '#1da851', text: 'Kundenchats über die WhatsApp-Business-Plattform (eigene Nummer, Meta berechnet je Unterhaltung).' },
];

interface LoginSettings {
  user: string;
  secret: string;
  token?: string;
  tokenUser?: string;
  hint: string;
  server: string;
}

const LOGIN: Record<'matrix' | 'mattermost' | 'rocketchat' | 'zulip' | 'nextcloud', LoginSettings> = {
  matrix: { user: 'Benutzername (z. B. @anna:matrix.org)', secret: 'Passwort', token: 'Zugriffstoken (Element › Einstellungen › Hilfe & Info)', hint: 'Das Passwort dient nur zur Anmeldung und wird nicht gespeichert.', server: 'https://matrix.org' },
  mattermost: { user: 'Benutzername oder E-Mail', secret: 'Passwort', token: 'Persönliches Zugriffstoken (Profil › Sicherheit)', hint: 'Bei Anmeldung über Firmen-Konto (SSO) bitte ein persönliches Zugriffstoken verwenden.', server: 'https://chat.firma.de' },
  rocketchat: { user: 'Benutzername oder E-Mail', secret: 'Passwort', token: 'Persönliches Zugriffstoken (Mein Konto › Persönliche Zugriffstoken)', tokenUser: 'Benutzer-ID (steht beim Token)', hint: 'Das Passwort dient nur zur Anmeldung und wird nicht gespeichert.', server: 'https://rocket.firma.de' },
  zulip: { user: 'E-Mail-Adresse', secret: 'Passwort', token: 'API-Schlüssel (Persönliche Einstellungen › Konto & Datenschutz)', hint: 'Das Passwort dient nur zum Abholen des API-Schlüssels und wird nicht gespeichert.', server: 'https://firma.zulipchat.com' },
  nextcloud: { user: 'Benutzername', secret: 'App-Passwort', hint: 'App-Passwort anlegen: Nextcloud › Persönliche Einstellungen › Sicherheit › „Neues App-Passwort erstellen“.', server: 'https://cloud.firma.de' },
};

/** The Matrix home server the form starts with; a setting, so that a company can name its own. */
const matrixHome = () => getSetting('matrix-home-server').trim() || LOGIN.matrix.server;

/** The form of a self-hosted service: server, user, secret, and the switch to a token where the service has one. */
export function ChatLoginForm({ service, onDone }: { service: keyof typeof LOGIN; onDone(): void }) {
  const settings = LOGIN[service];
  const [server, setServer] = useState(service === 'matrix' ? matrixHome() : '');
  const [user, setUser] = useState('');
  const [secret, setSecret] = useState('');
  const [token, setToken] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const showUser = !token || settings.tokenUser !== undefined || service === 'zulip';
  const userLabel = token && settings.tokenUser ? settings.tokenUser : settings.user;
  const connect = async () => {
    if (server.trim() === '' || secret === '' || (showUser && user.trim() === '')) {
      setError(t('Bitte alle Felder ausfüllen.'));
      return;
    }
    setBusy(true);
    setError('');
    try {
      await connectChat(service, { baseUrl: server.trim(), secret, isToken: token, ...(showUser ? { user: user.trim() } : {}) });
      onDone();
    } catch (err) {
      setError(errorMessage(err));
    } finally {
      setBusy(false);
    }
  };
  const onKey = (event: { key: string; preventDefault(): void }) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      void connect();
    }
  };
  return (
    <form
      className="chat-login"
      aria-label={t('{service} verbinden', { service: CHAT_SERVICE_LABELS[service]! })}
      onSubmit={(event) => {
        event.preventDefault();
        void connect();
      }}
    >
      <label>
        {t('Server')}
        <input value={server} placeholder={settings.server} onChange={(event) => setServer(event.target.value)} onKeyDown={onKey} />
      </label>
      {showUser ? (
        <label>
          {t(userLabel)}
          <input value={user} autoComplete="username" onChange={(event) => setUser(event.target.value)} onKeyDown={onKey} />
        </label>
      ) : null}
      <label>
        {t(token && settings.token ? settings.token : settings.secret)}
        <input type="password" value={secret} autoComplete="current-password" onChange={(event) => setSecret(event.target.value)} onKeyDown={onKey} />
      </label>
      {settings.token ? (
        <label className="chat-login-switch">
          <input type="checkbox" checked={token} onChange={(event) => setToken(event.target.checked)} />
          {t('Mit Token bzw. Schlüssel statt Passwort')}
        </label>
      ) : null}
      <p className="chat-muted">{t(settings.hint)}</p>
      {error !== '' ? <p role="alert" className="chat-login-error">{error}</p> : null}
      <button type="submit" disabled={busy}>
        {busy ? t('Wird verbunden …') : t('Verbinden')}
      </button>
    </form>
  );
}

function DiscordForm({ onDone }: { onDone(): void }) {
  const [token, setToken] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [bot, setBot] = useState<{ name: string; invite: string | null } | null>(null);
  if (bot) {
    return (
      <div className="chat-login">
        <p>{t('Verbunden als Bot „{name}“.', { name: bot.name })}</p>
        {bot.invite ? (
          <a href={bot.invite} target="_blank" rel="noopener noreferrer">
            {t('Bot in einen Discord-Server einladen')}
          </a>
        ) : null}
        <button type="button" onClick={onDone}>
          {t('Fertig')}
        </button>
      </div>
    );
  }
  return (
    <form
      className="chat-login"
      aria-label={t('{service} verbinden', { service: 'Discord' })}
      onSubmit={(event) => {
        event.preventDefault();
        setBusy(true);
        setError('');
        connectDiscordBot(token).then(
          (name) => setBot({ name, invite: discordInviteUrl(token) }),
          (err: unknown) => setError(errorMessage(err)),
        ).finally(() => setBusy(false));
      }}
    >
      <ol>
        <li>
          <a href={getSetting('discord-developer-portal').trim() || 'https://discord.com/developers/applications'} target="_blank" rel="noopener noreferrer">
            {t('Discord-Entwicklerportal')}
          </a>{' '}
          {t('öffnen › „New Application“ › Name z. B. „Firmen-Chat“.')}
        </li>
        <li>{t('Bereich „Bot“: „Message Content Intent“ einschalten, dann „Reset Token“ und den Token kopieren.')}</li>
        <li>{t('Token hier einfügen – danach zeigt die App den Link, um den Bot in Ihre Server einzuladen.')}</li>
      </ol>
      <label>
        {t('Bot-Token')}
        <input type="password" value={token} onChange={(event) => setToken(event.target.value)} />
      </label>
      <p className="chat-muted">{t('Der Token liegt verschlüsselt auf diesem Gerät. Nachrichten schreibt der Bot – mit seinem Namen.')}</p>
      {error !== '' ? <p role="alert" className="chat-login-error">{error}</p> : null}
      <button type="submit" disabled={busy}>
        {busy ? t('Verbinde …') : t('Verbinden')}
      </button>
    </form>
  );
}

function GoogleChatForm({ onDone }: { onDone(): void }) {
  const [clientId, setClientId] = useState(() => getSetting('google-chat-client-id'));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const signIn = async () => {
    setBusy(true);
    setError('');
    try {
      setSetting('google-chat-client-id', clientId.trim());
      const google = await import('../../backends/gmail/googleSignIn.ts');
      if (!google.googleChatConfigured()) {
        setError(t('Bitte die Client-ID Ihrer Google-App eintragen.'));
        return;
      }
      const profile = await google.signInGoogleChat();
      await saveGoogleChatAccount(profile.email);
      onDone();
    } catch (err) {
      setError(errorMessage(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="chat-login">
      <label>
        {t('Client-ID Ihrer Google-App (optional)')}
        <input value={clientId} placeholder="123456789012-abc.apps.googleusercontent.com" onChange={(event) => setClientId(event.target.value)} />
      </label>
      <p className="chat-muted">
        {t('Nur mit Google Workspace. Leer lassen, um die Anmeldung von Quorvel.app zu nutzen. Mit einer eigenen, internen Google-App Ihrer Organisation bleibt alles in Ihrer Organisation und Google muss nichts prüfen.')}
      </p>
      {error !== '' ? <p role="alert" className="chat-login-error">{error}</p> : null}
      <button type="button" disabled={busy} onClick={() => void signIn()}>
        {busy ? t('Verbinde …') : t('Mit Google anmelden')}
      </button>
    </div>
  );
}

/** The boot's Webex sign-in error, with the time-out texts replaced by one that names the gateway. */
export function webexErrorText(stored: string, gateway: string): string {
  if (!TIMEOUT_WORDS.test(stored)) return stored;
  return (
    t('Unser Anmeldedienst für Webex war nicht erreichbar (Zeitüberschreitung). Bitte erneut versuchen – bleibt es dabei, blockiert vermutlich eine Firewall oder ein Proxy die Adresse') +
    ' ' +
    gateway
  );
}

function readWebexError(): string {
  try {
    return sessionStorage.getItem(WEBEX_ERROR_KEY) ?? '';
  } catch {
    return '';
  }
}

export interface MessengerConnectionsProps {
  accountKind: string;
  compact?: boolean;
  onClose?: () => void;
}

export function MessengerConnections({ accountKind, compact, onClose }: MessengerConnectionsProps) {
  const [version, setVersion] = useState(0);
  const [open, setOpen] = useState<FormService | 'telegram' | null>(null);
  const [teams, setTeams] = useState<TileState>(accountKind === 'graph' ? 'checking' : 'unavailable');
  const [webexError, setWebexError] = useState(readWebexError);
  const [error, setError] = useState('');
  useEffect(() => {
    const update = () => setVersion((v) => v + 1);
    window.addEventListener(CHAT_ACCOUNTS_EVENT, update);
    return () => window.removeEventListener(CHAT_ACCOUNTS_EVENT, update);
  }, []);
  useEffect(() => {
    if (accountKind !== 'graph') return;
    let live = true;
    teamsToken(TEAMS_CHAT_SCOPES).then(
      () => live && setTeams('connected'),
      () => live && setTeams('available'),
    );
    return () => {
      live = false;
    };
  }, [accountKind]);
  void version;

  const run = (work: () => Promise<void>) => void work().catch((err: unknown) => setError(errorMessage(err)));
  const further = (id: FormService): TileState => (chatAccount(id) ? 'connected' : 'available');
  const tiles: { id: string; state: TileState; text: string; connect?: () => void; disconnect?: () => void }[] = [
    {
      id: 'webex',
      state: webexConnected() ? 'connected' : webexConfigured() ? 'available' : 'unavailable',
      text: TEXTS.webex!,
      connect: () => run(() => signInWebex()),
      disconnect: () => run(async () => {
        await signOutWebex();
        window.location.reload();
      }),
    },
    {
      id: 'msteams',
      state: teams,
      text: accountKind === 'graph' ? 'Einzel- und Gruppenchats Ihres Microsoft-365-Kontos – Microsoft fragt einmal nach der Erlaubnis.' : 'Dafür mit einem Microsoft-365-Konto anmelden.',
      connect: () => run(() => import('../../backends/graph/msSignIn.ts').then((signIn) => signIn.requestConsent([...TEAMS_CHAT_SCOPES, ...TEAMS_PRESENCE_SCOPES, ...TEAMS_PHOTO_SCOPES]))),
    },
    {
      id: 'slack',
      state: slackConfigured() ? (chatAccount('slack') ? 'connected' : 'available') : 'planned',
      text: TEXTS.slack!,
      connect: () => run(() => signInSlack()),
      disconnect: () => run(() => removeChatAccount('slack')),
    },
    {
      id: 'telegram',
      state: telegramConfigured() ? (chatAccount('telegram') ? 'connected' : 'available') : 'planned',
      text: TEXTS.telegram!,
      connect: () => setOpen((current) => (current === 'telegram' ? null : 'telegram')),
      disconnect: () => run(() => removeChatAccount('telegram')),
    },
    ...(['matrix', 'mattermost', 'rocketchat', 'nextcloud', 'zulip', 'googlechat', 'discord'] as const).map((id) => ({
      id,
      state: further(id),
      text: TEXTS[id]!,
      connect: () => setOpen((current) => (current === id ? null : id)),
      disconnect: () => run(() => removeChatAccount(id as ChatService)),
    })),
  ];

  const stateWord = (tile: (typeof tiles)[number]): ReactNode => {
    switch (tile.state) {
      case 'connected':
        return (
          <>
            <span className="chat-tile-ok">✓ {t('Verbunden')}</span>
            {tile.disconnect ? (
              <button type="button" onClick={tile.disconnect}>
                {t('Trennen')}
              </button>
            ) : null}
          </>
        );
      case 'available':
        return (
          <button type="button" onClick={tile.connect}>
            {open === tile.id ? t('Abbrechen') : t('Verbinden')}
          </button>
        );
      case 'checking':
        return <span className="chat-muted">{t('Wird geprüft …')}</span>;
      case 'planned':
        return <span className="chat-muted">{t('Bald')}</span>;
      default:
        return <span className="chat-muted">{t('Nicht verfügbar')}</span>;
    }
  };

  const tile = (entry: (typeof tiles)[number]) => (
    <li key={entry.id} className="chat-tile" data-service={entry.id} data-state={entry.state}>
      <ChatServiceIcon id={entry.id} size={28} />
      <div className="chat-tile-text">
        <strong>{entry.id === 'matrix' ? 'Matrix / Element' : CHAT_SERVICE_LABELS[entry.id]}</strong>
        <span className="chat-muted">{t(entry.text)}</span>
      </div>
      <div className="chat-tile-state">{stateWord(entry)}</div>
      {open === entry.id ? (
        <div className="chat-tile-form">
          {entry.id === 'telegram' ? (
            <TelegramForm onDone={() => setOpen(null)} />
          ) : entry.id === 'discord' ? (
            <DiscordForm onDone={() => setOpen(null)} />
          ) : entry.id === 'googlechat' ? (
            <GoogleChatForm onDone={() => setOpen(null)} />
          ) : (
            <ChatLoginForm service={entry.id as keyof typeof LOGIN} onDone={() => setOpen(null)} />
          )}
        </div>
      ) : null}
    </li>
  );

  const available = tiles.filter((entry) => entry.state !== 'planned');
  const planned = tiles.filter((entry) => entry.state === 'planned');
  return (
    <div className="messenger-connections">
      {!compact ? (
        <>
          <h3>{t('Messenger verbinden')}</h3>
          <p className="chat-muted">{t('Alle Chats an einem Ort – wählen Sie, welche Dienste Quorvel.app zeigen soll.')}</p>
        </>
      ) : null}
      {webexError !== '' ? (
        <div className="chat-error" role="alert">
          {webexErrorText(webexError, serverFeatureUrl('webex'))}
          <button
            type="button"
            onClick={() => {
              sessionStorage.removeItem(WEBEX_ERROR_KEY);
              setWebexError('');
            }}
          >
            {t('Schließen')}
          </button>
        </div>
      ) : null}
      {error !== '' ? <div className="chat-error" role="alert">{error}</div> : null}
      <h4>{t('Verfügbar')}</h4>
      <ul className="chat-tiles">{available.map(tile)}</ul>
      {planned.length > 0 ? (
        <>
          <h4>{t('In Vorbereitung')}</h4>
          <p className="chat-muted">{t('Offene Schnittstellen – kommen nach und nach.')}</p>
          <ul className="chat-tiles">{planned.map(tile)}</ul>
        </>
      ) : null}
      <h4>{t('Für Firmenkonten')}</h4>
      <p className="chat-muted">{t('Möglich für Unternehmensseiten und Business-Konten – nicht für private Chats.')}</p>
      <ul className="chat-tiles">
        {BUSINESS.map((entry) => (
          <li key={entry.id} className="chat-tile" data-service={entry.id} data-state="business">
            <span className="chat-badge" style={{ background: entry.colour }} aria-hidden="true">
              {entry.badge}
            </span>
            <div className="chat-tile-text">
              <strong>{entry.name}</strong>
              <span className="chat-muted">{t(entry.text)}</span>
            </div>
            <div className="chat-tile-state">
              <span className="chat-muted">{t('Auf Anfrage')}</span>
            </div>
          </li>
        ))}
      </ul>
      {onClose ? (
        <button type="button" onClick={onClose}>
          {t('Fertig')}
        </button>
      ) : null}
    </div>
  );
}

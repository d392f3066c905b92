/**
 * The settings group "Kalender und Kontakte verbinden": the CalDAV/CardDAV
 * provider tiles and the provider form, and the company groupware guides
 * with their form. Without a stored account every
 * hoster preset is offered as a tile; with one, its card shows the state
 * and the way back out. Connecting stores the account at once (the
 * password goes to the secrets store); the calendar and address book follow
 * after "OK", which rebuilds the services.
 */
import { useEffect, useState } from 'react';
import { ICS_CHANGED_EVENT } from '../../calendar/model/icsSubscriptions.ts';
import { syncRemoteContacts } from '../../contacts/model/contactStore.ts';
import type { Services } from '../../services/contracts.ts';
import { errorMessage, t } from '../../core/i18n.ts';
import { openOutside } from '../../core/outsideLinks.ts';
import { ask } from '../../ui/dialogs.tsx';
import { Block, Note } from '../../ui/controls.tsx';
import { AccountCalendarTiles } from './calendarAccountTiles.tsx';
import {
  connectDavAccount,
  connectGroupwareDav,
  DAV_EVENT,
  DAV_PROVIDERS,
  davAccount,
  davAccountLabel,
  davHelpUrl,
  forgetDavAccount,
  guessZohoRegion,
  nextcloudDavLogin,
  regionEndpoints,
  ZOHO_REGIONS,
  type DavAccount,
  type DavProvider,
} from '../../backends/dav/davAccount.ts';
import { DAV_SERVER_GUIDES, davServerGuide, GUIDE_EXAMPLE_HOST, type DavServerGuide } from '../../backends/dav/davGuides.ts';
import { useCardMenu } from './cardMenu.ts';

type Outcome = { ok: boolean; text: string } | null;

/** Providers offered as tiles: the company groupware and Nextcloud have forms of their own. */
const HOSTER_TILES = DAV_PROVIDERS.filter((entry) => entry.id !== 'groupware' && entry.id !== 'nextcloud');
const NEXTCLOUD = DAV_PROVIDERS.find((entry) => entry.id === 'nextcloud')!;

function foundText(found: { calendars: number; addressbooks: number }, calendarOnly?: boolean): string {
  return calendarOnly
    ? t('✓ Gefunden – Kalender: {calendars}. Nach dem Speichern erscheinen die Termine.', found)
    : t('✓ Gefunden – Kalender: {calendars}, Adressbücher: {addressbooks}. Nach dem Speichern erscheinen Termine und Kontakte.', found);
}

/** Runs a connect with the busy state and the form's error line; Enter in a field starts it. */
function useConnect(ready: boolean, run: () => Promise<string>, onDone: (outcome: Outcome) => void) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const connect = async () => {
    if (!ready || busy) return;
    setBusy(true);
    setError('');
    try {
      onDone({ ok: true, text: await run() });
    } catch (err) {
      setError(errorMessage(err));
    } finally {
      setBusy(false);
    }
  };
  const onEnter = (event: React.KeyboardEvent) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      void connect();
    }
  };
  return { busy, error, connect, onEnter };
}

/** "Verbinden" with its busy text, and the form's error line below it. */
function ConnectButton({ ready, busy, error, connect }: { ready: boolean; busy: boolean; error: string; connect: () => Promise<void> }) {
  return (
    <>
      <button type="button" disabled={!ready || busy} onClick={() => void connect()}>
        {busy ? t('Kalender und Kontakte werden gesucht …') : t('Verbinden')}
      </button>
      {error && (
        <p className="settings-error" role="alert">
          {error}
        </p>
      )}
    </>
  );
}

function ProviderForm({ provider, onBack, onDone }: { provider: DavProvider; onBack: () => void; onDone: (outcome: Outcome) => void }) {
  const [server, setServer] = useState('');
  const [user, setUser] = useState('');
  const [password, setPassword] = useState('');
  const [picked, setPicked] = useState('');
  const regional = provider.id === 'zoho';
  // Until the user picks a data centre, the one the address suggests is used.
  const region = picked || (user.trim() !== '' ? guessZohoRegion(user) : ZOHO_REGIONS[0]!.id);
  const helpUrl = davHelpUrl(provider.id, regional ? region : undefined);
  const ready = user.trim() !== '' && password !== '' && (!provider.needsServer || server.trim() !== '');
  const { busy, error, connect, onEnter } = useConnect(
    ready,
    async () => {
      const endpoints = regional ? regionEndpoints(provider.id, region) ?? undefined : undefined;
      return foundText(await connectDavAccount(provider.id, user, password, provider.needsServer ? server : '', endpoints), provider.calendarOnly);
    },
    onDone,
  );

  return (
    <div className="dav-form" role="group" aria-label={provider.name}>
      <p>
        <strong>{provider.name}</strong>{' '}
        <button type="button" onClick={onBack}>
          {t('Anderen Anbieter wählen')}
        </button>
      </p>
      {provider.needsServer && (
        <label>
          {provider.id === 'nextcloud' ? t('Adresse Ihrer Nextcloud') : t('Server-Adresse')}{' '}
          <input value={server} placeholder="dav.example.com" onChange={(e) => setServer(e.target.value)} onKeyDown={onEnter} />
        </label>
      )}
      <label>
        {t(provider.userLabel)}{' '}
        <input
          type={provider.id === 'nextcloud' || provider.id === 'other' ? 'text' : 'email'}
          value={user}
          autoComplete="username"
          onChange={(e) => setUser(e.target.value)}
          onKeyDown={onEnter}
        />
      </label>
      {regional && (
        <label>
          {t('Rechenzentrum')}{' '}
          <select value={region} onChange={(e) => setPicked(e.target.value)}>
            {ZOHO_REGIONS.map((entry) => (
              <option key={entry.id} value={entry.id}>
                {t(entry.label)}
              </option>
            ))}
          </select>
        </label>
      )}
      <label>
        {t(provider.passwordLabel)}{' '}
        <input type="password" value={password} autoComplete="current-password" onChange={(e) => setPassword(e.target.value)} onKeyDown={onEnter} />
      </label>
      {provider.help && (
        <Note>
          {t(provider.help)}{' '}
          {helpUrl && (
            <a href={helpUrl} onClick={(e) => (e.preventDefault(), openOutside(helpUrl))}>
              {t('App-Passwort erstellen')}
            </a>
          )}
        </Note>
      )}
      <ConnectButton ready={ready} busy={busy} error={error} connect={connect} />
    </div>
  );
}

function GuideForm({ guide, onBack, onDone }: { guide: DavServerGuide; onBack: () => void; onDone: (outcome: Outcome) => void }) {
  const [server, setServer] = useState('');
  const [user, setUser] = useState('');
  const [password, setPassword] = useState('');
  const ready = user.trim() !== '' && password !== '' && (!!guide.fixed || server.trim() !== '');
  const { busy, error, connect, onEnter } = useConnect(ready, async () => foundText(await connectGroupwareDav(guide.id, server, user, password)), onDone);
  return (
    <div className="dav-form" role="group" aria-label={guide.name}>
      <p>
        <strong>{guide.name}</strong>{' '}
        <button type="button" onClick={onBack}>
          {t('Anderes System wählen')}
        </button>
      </p>
      {!guide.fixed && (
        <label>
          {t('Adresse Ihres Servers')}{' '}
          <input value={server} placeholder={GUIDE_EXAMPLE_HOST} onChange={(e) => setServer(e.target.value)} onKeyDown={onEnter} />
        </label>
      )}
      <label>
        {guide.userHint ? t('Kennung für die Synchronisation') : t('Benutzername oder E-Mail-Adresse')}{' '}
        <input value={user} autoComplete="username" placeholder={guide.userExample} onChange={(e) => setUser(e.target.value)} onKeyDown={onEnter} />
      </label>
      {guide.userHint && <Note>{t(guide.userHint)}</Note>}
      <label>
        {t('Passwort (bei Zwei-Faktor-Anmeldung ein App-Passwort)')}{' '}
        <input type="password" value={password} autoComplete="current-password" onChange={(e) => setPassword(e.target.value)} onKeyDown={onEnter} />
      </label>
      <Note>
        {t('Die App sucht Kalender und Kontakte selbst (zuerst unter /.well-known, dann unter den üblichen Pfaden von {name}) und prüft, was Ihr Server Exchange-artig kann.', {
          name: guide.name,
        })}
      </Note>
      <ConnectButton ready={ready} busy={busy} error={error} connect={connect} />
    </div>
  );
}

/** The one-step take-over of calendar and contacts from the Nextcloud already connected for files. */
function QuickNextcloud({ login, onDone }: { login: { server: string; user: string; password: string }; onDone: (outcome: Outcome) => void }) {
  const { busy, error, connect } = useConnect(true, async () => foundText(await connectDavAccount('nextcloud', login.user, login.password, login.server)), onDone);
  return (
    <div className="connect-card" role="group" aria-label={t('Ihre Nextcloud ist schon verbunden.')}>
      <p>{t('Ihre Nextcloud ist schon verbunden.')}</p>
      <button type="button" disabled={busy} onClick={() => void connect()}>
        {busy ? t('Wird verbunden …') : t('Kalender und Kontakte der Nextcloud übernehmen')}
      </button>
      {error && (
        <p className="settings-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

/** The guide a stored account is shown under: its system, or Nextcloud for a Nextcloud account. */
function accountGuide(account: DavAccount | null): DavServerGuide | undefined {
  if (!account) return undefined;
  if (account.system) return davServerGuide(account.system);
  return account.provider === 'nextcloud' ? davServerGuide('nextcloud') : undefined;
}

function ConnectedCard({ account, services, onOutcome }: { account: DavAccount; services: Services; onOutcome: (outcome: Outcome) => void }) {
  const label = davAccountLabel(account);
  const disconnect = async () => {
    const yes = await ask({
      title: t('{provider} trennen?', { provider: label }),
      message: t('Termine und Kontakte von {user} erscheinen nach dem Speichern nicht mehr in der App. Beim Anbieter selbst bleibt alles erhalten.', { user: account.user }),
      confirmLabel: t('Trennen'),
      danger: true,
    });
    if (yes) await forgetDavAccount();
  };
  const [busy, setBusy] = useState(false);
  const reloadNow = async () => {
    setBusy(true);
    try {
      const book = services.remoteContacts?.provider === 'carddav' ? services.remoteContacts : undefined;
      if (book && navigator.onLine) await syncRemoteContacts(services.db, book, services.account.id);
      window.dispatchEvent(new Event(ICS_CHANGED_EVENT));
      onOutcome({ ok: true, text: book ? t('✓ Abgeglichen – Termine und Kontakte sind aktuell.') : t('✓ Kalender neu geladen.') });
    } catch (err) {
      onOutcome({ ok: false, text: errorMessage(err) });
    } finally {
      setBusy(false);
    }
  };
  const menu = useCardMenu<HTMLDivElement>();
  return (
    <div className="connect-card" role="group" aria-label={label} {...menu}>
      <span className="connect-badge" aria-hidden="true">
        {label.slice(0, 1).toUpperCase()}
      </span>
      <strong>{label}</strong>
      <p>{'✓ ' + t('Verbunden ({address})', { address: account.user })}</p>
      <Note>
        {accountGuide(account)
          ? t('Termine und Kontakte gehen in beide Richtungen. Was Ihr Server zusätzlich kann (Frei/Gebucht, Räume, Firmenverzeichnis, Freigaben), steht unter „Was Ihr Server kann“.')
          : t('Termine und Kontakte gehen in beide Richtungen. Nur ein CalDAV-Konto gleichzeitig – zum Wechseln erst trennen.')}
      </Note>
      <button type="button" data-card-action="sync" disabled={busy} onClick={() => void reloadNow()}>
        {t('Jetzt abgleichen')}
      </button>
      <button type="button" data-card-action="disconnect" onClick={() => void disconnect()}>
        {t('Trennen')}
      </button>
    </div>
  );
}

export function CalendarConnectSettings({ services }: { services: Services }) {
  const [account, setAccount] = useState<DavAccount | null>(davAccount);
  const [open, setOpen] = useState<DavProvider | null>(null);
  const [guideOpen, setGuideOpen] = useState<DavServerGuide | null>(null);
  const [outcome, setOutcome] = useState<Outcome>(null);

  useEffect(() => {
    const reread = () => setAccount(davAccount());
    window.addEventListener(DAV_EVENT, reread);
    return () => window.removeEventListener(DAV_EVENT, reread);
  }, []);

  const shownAccount = account && account.provider !== 'groupware' && account.provider !== 'nextcloud' ? account : null;
  const guideAccount = account && !shownAccount ? account : null;
  const done = (outcome: Outcome) => {
    setOpen(null);
    setGuideOpen(null);
    setOutcome(outcome);
  };
  const formOpen = !!open || !!guideOpen;
  const nextcloud = account ? null : nextcloudDavLogin();
  return (
    <Block id="kalender-verbinden" title={t('Kalender und Kontakte verbinden')}>
      <Note>{t('Termine und Adressbuch Ihres Anbieters hier nutzen – Änderungen gehen in beide Richtungen, auch aufs Handy.')}</Note>
      {!formOpen && <AccountCalendarTiles services={services} onOutcome={setOutcome} />}
      {!account && !formOpen && nextcloud && <QuickNextcloud login={nextcloud} onDone={done} />}
      {shownAccount && !formOpen && <ConnectedCard account={shownAccount} services={services} onOutcome={setOutcome} />}
      {guideOpen && <GuideForm guide={guideOpen} onBack={() => setGuideOpen(null)} onDone={done} />}
      {open ? (
        <ProviderForm provider={open} onBack={() => setOpen(null)} onDone={done} />
      ) : (
        !guideOpen &&
        !account && (
          <div className="connect-tiles" role="group" aria-label={t('Anbieter (Hoster)')}>
            <p>{t('Anbieter (Hoster)')}</p>
            {HOSTER_TILES.map((provider) => (
              <button
                key={provider.id}
                type="button"
                className="connect-tile"
                onClick={() => {
                  setOutcome(null);
                  setOpen(provider);
                }}
              >
                <span className="connect-badge" aria-hidden="true">
                  {provider.name.slice(0, 1).toUpperCase()}
                </span>
                {provider.name}
                <small>{t('Nicht verbunden')}</small>
              </button>
            ))}
          </div>
        )
      )}
      {guideAccount && !formOpen && <ConnectedCard account={guideAccount} services={services} onOutcome={setOutcome} />}
      {!account && !formOpen && (
        <div className="connect-tiles" role="group" aria-label={t('Firmen-Groupware (EU)')}>
          <p>{t('Firmen-Groupware (EU)')}</p>
          <Note>{t('Europäische Groupware statt Exchange: Server-Adresse eingeben – Kalender, Kontakte, Frei/Gebucht und Räume findet die App selbst.')}</Note>
          {DAV_SERVER_GUIDES.map((guide) => (
            <button
              key={guide.id}
              type="button"
              className="connect-tile"
              onClick={() => {
                setOutcome(null);
                if (guide.id === 'nextcloud') setOpen(NEXTCLOUD);
                else setGuideOpen(guide);
              }}
            >
              <span className="connect-badge" aria-hidden="true">
                {guide.name.slice(0, 1).toUpperCase()}
              </span>
              {guide.name}
              <small>
                {guide.origin} · {guide.blurb}
              </small>
            </button>
          ))}
        </div>
      )}
      {outcome && (
        <p className={outcome.ok ? 'settings-status' : 'settings-error'} role="status">
          {outcome.text}
        </p>
      )}
    </Block>
  );
}

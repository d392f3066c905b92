/**
 * The block "Einstellungen & Schlüssel" of the privacy section: the carrier
 * choice, and the OneDrive or WebDAV block of the chosen carrier with its
 * passphrase forms. Every action runs one carrier operation, disables the
 * buttons while it runs and ends in a status line or an alert; the blocks
 * read their state again on the sync's configuration event and on policy
 * changes.
 */
import { useCallback, useEffect, useState } from 'react';
import { usePolicy } from '../../core/companyPolicy.ts';
import { ask } from '../../ui/dialogs.tsx';
import { errorMessage, t } from '../../core/i18n.ts';
import { Block, CheckRow, Note } from '../../ui/controls.tsx';
import { PassphraseFields } from './BackupFileSettings.tsx';
import {
  ONEDRIVE_SCOPES,
  disableSealedOneDrive,
  enableSealedOneDrive,
  oneDriveSealStatus,
  restoreFromOneDrive,
  uploadToOneDrive,
  type OneDriveSealStatus,
} from './oneDrive.ts';
import { syncSettingsNow } from './syncRun.ts';
import {
  CLOUD_SWITCH_KEY,
  WEBDAV_SYNC_EVENT,
  chooseSyncTarget,
  forcedTarget,
  oneDriveSwitchOn,
  policyUrl,
  reloadAfterRestore,
  sealedChosen,
  shownSyncTarget,
  syncMode,
  syncTargetAllowed,
  type SyncTarget,
} from './syncState.ts';
import {
  joinWebDavSync,
  lockWebDavSync,
  readWebDavAccount,
  resetWebDavSync,
  saveWebDavAccount,
  setSealedSync,
  setWebDavFlavour,
  webDavFlavour,
  webDavLocation,
  webDavSyncStatus,
  type WebDavStatus,
} from './webDav.ts';
import './sync.css';
import { writeStorage } from '../../core/syncedKeys.ts';
import { readNextcloudAccount } from '../../business/cloud/nextcloud.ts';
import { NextcloudSignIn } from '../../business/cloud/NextcloudSignIn.tsx';

/** The OneDrive consent of the Microsoft sign-in, whose library loads on this click. */
function requestOneDriveConsent(): Promise<void> {
  return import('../../backends/graph/msSignIn.ts').then((ms) => ms.requestConsent(ONEDRIVE_SCOPES)).then(
    () => undefined,
    () => undefined,
  );
}

const OFF_NOTE = 'Einstellungen bleiben auf diesem Gerät. Über die Datei oben lassen sie sich weiterhin übertragen (ohne Zugangsdaten).';
const NO_SECRETS_NOTE = 'Ihr Unternehmen erlaubt keine Zugangsdaten im Abgleich. Auf neuen Geräten verbinden Sie Dienste einmal neu.';

function useEvent(name: string, handler: () => void): void {
  useEffect(() => {
    window.addEventListener(name, handler);
    return () => window.removeEventListener(name, handler);
  }, [name, handler]);
}

/** Runs one action at a time: busy while it runs, its status line or error after. */
function useAction() {
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState('');
  const [error, setError] = useState('');
  const run = useCallback(async (action: () => Promise<string | void>) => {
    setBusy(true);
    setStatus('');
    setError('');
    try {
      const text = await action();
      if (text) setStatus(text);
      return true;
    } catch (err) {
      setError(errorMessage(err));
      return false;
    } finally {
      setBusy(false);
    }
  }, []);
  const lines = (
    <>
      {status && <p className="settings-status" role="status">{status}</p>}
      {error && (
        <p className="settings-error" role="alert">
          {error}
        </p>
      )}
    </>
  );
  return { busy, run, lines, setStatus };
}

/** New passphrase fields with the action's button and "Abbrechen". */
function NewPassphrase({ label, busy, onSubmit, onCancel }: { label: string; busy: boolean; onSubmit(passphrase: string): unknown; onCancel(): void }) {
  const [passphrase, setPassphrase] = useState<string | null>(null);
  return (
    <div>
      <PassphraseFields onChange={setPassphrase} disabled={busy} />
      <button type="button" disabled={busy || !passphrase} onClick={() => passphrase && void onSubmit(passphrase)}>
        {label}
      </button>
      <button type="button" disabled={busy} onClick={onCancel}>
        {t('Abbrechen')}
      </button>
    </div>
  );
}

/** The passphrase field and "Entsperren" button of a copy that another device sealed. */
function PassphraseUnlock({
  label,
  value,
  onChange,
  busy,
  onUnlock,
}: {
  label: string;
  value: string;
  onChange(value: string): void;
  busy: boolean;
  onUnlock(): void;
}) {
  return (
    <>
      <input type="password" aria-label={label} placeholder={label} value={value} onChange={(e) => onChange(e.target.value)} />
      <button type="button" disabled={busy || value === ''} onClick={onUnlock}>
        {t('Entsperren')}
      </button>
    </>
  );
}

export function SettingsSyncSettings({ graph }: { graph: boolean }) {
  usePolicy();
  const [, setTick] = useState(0);
  const refresh = useCallback(() => setTick((n) => n + 1), []);
  useEvent(WEBDAV_SYNC_EVENT, refresh);
  if (forcedTarget() === 'off') {
    return (
      <Block title={t('Einstellungen & Schlüssel')}>
        <p>{t('Abgleich zwischen Geräten: aus – vom Unternehmen abgeschaltet')}</p>
        <Note>{t(OFF_NOTE)}</Note>
      </Block>
    );
  }
  const shown = shownSyncTarget(graph);
  const options: [SyncTarget, string, string][] = [];
  if (graph) options.push(['onedrive', t('OneDrive (Microsoft 365)'), t('App-Ordner im eigenen OneDrive')]);
  options.push(['webdav', t('Nextcloud oder WebDAV'), t('Ende-zu-Ende verschlüsselt, z. B. Hetzner Storage Share')]);
  options.push(['off', t('Aus'), t('Nur über die Datei oben')]);
  const forced = forcedTarget();
  return (
    <Block title={t('Einstellungen & Schlüssel')}>
      <div role="radiogroup" aria-label={t('Abgleich zwischen meinen Geräten')}>
        <p>
          <strong>{t('Abgleich zwischen meinen Geräten')}</strong>
        </p>
        {options
          .filter(([target]) => syncTargetAllowed(target))
          .map(([target, label, hint]) => (
            <label key={target} className="settings-radio">
              <input type="radio" name="sync-target" checked={shown === target} onChange={() => chooseSyncTarget(target)} /> {label}{' '}
              <span className="settings-hint">{hint}</span>
            </label>
          ))}
      </div>
      {forced === 'webdav' && <Note>{t('Ihr Unternehmen sieht den Abgleich über die eigene Nextcloud bzw. WebDAV vor.')}</Note>}
      {forced === 'onedrive' && <Note>{t('Ihr Unternehmen sieht den Abgleich über OneDrive vor.')}</Note>}
      {shown === 'onedrive' && <OneDriveSyncSettings />}
      {shown === 'webdav' && <WebDavSyncSettings graph={graph} />}
    </Block>
  );
}

export function OneDriveSyncSettings() {
  const mode = syncMode();
  const [status, setStatus] = useState<OneDriveSealStatus | null>(null);
  const [consent, setConsent] = useState(false);
  const [switchOn, setSwitchOn] = useState(oneDriveSwitchOn);
  const [asking, setAsking] = useState(false);
  const [unlockText, setUnlockText] = useState('');
  const action = useAction();
  const load = useCallback(() => {
    oneDriveSealStatus().then(
      (s) => {
        setStatus(s);
        setConsent(false);
      },
      (err: unknown) => {
        if (err instanceof Error && err.name === 'ConsentRequiredError') setConsent(true);
      },
    );
  }, []);
  useEffect(load, [load]);
  useEvent(WEBDAV_SYNC_EVENT, load);
  if (mode === 'off') {
    return (
      <div className="sync-block">
        <h4>{t('Abgleich über OneDrive: aus – vom Unternehmen abgeschaltet')}</h4>
        <Note>{t(OFF_NOTE)}</Note>
      </div>
    );
  }
  const chosen = sealedChosen();
  const heading = !switchOn
    ? t('Abgleich über OneDrive: aus')
    : mode === 'allowed' && chosen
      ? t('Abgleich über OneDrive: an – Zugangsdaten verschlüsselt')
      : t('Abgleich über OneDrive: an – ohne Zugangsdaten');
  const locked = chosen && status !== null && !status.unlocked;
  return (
    <div className="sync-block">
      <h4>{heading}</h4>
      <Note>
        {t('Die Sicherung liegt im eigenen App-Ordner Ihres OneDrive – die App sieht nur diesen Ordner. Passwörter, API-Schlüssel und Anmeldungen bleiben auf diesem Gerät, außer Sie geben sie unten ausdrücklich verschlüsselt mit.')}
        {status?.version && ' ' + t('Zuletzt gesichert: {date}', { date: new Date(status.version).toLocaleString() })}
      </Note>
      {consent ? (
        <button type="button" onClick={() => void requestOneDriveConsent()}>
          {t('Mit OneDrive verbinden')}
        </button>
      ) : (
        <>
          <CheckRow
            label={t('Automatisch zwischen meinen Geräten abgleichen')}
            checked={switchOn}
            onChange={(on) => {
              writeStorage(CLOUD_SWITCH_KEY, on ? 'on' : 'off');
              setSwitchOn(on);
            }}
          />
          <div className="settings-buttons">
            <button type="button" disabled={action.busy} onClick={() => void action.run(async () => (await uploadToOneDrive(), load(), t('✓ Gesichert – andere Geräte können sie jetzt übernehmen.')))}>
              {t('Jetzt sichern')}
            </button>
            {status?.version && (
              <button
                type="button"
                disabled={action.busy}
                onClick={() =>
                  void action.run(async () => {
                    if (await restoreFromOneDrive()) reloadAfterRestore();
                    return t('Übernommen');
                  })
                }
              >
                {t('Von anderem Gerät übernehmen')}
              </button>
            )}
          </div>
          {mode === 'no-secrets' && <Note>{t(NO_SECRETS_NOTE)}</Note>}
          {mode === 'allowed' && (
            <CheckRow
              label={t('Zugangsdaten verschlüsselt mit übertragen')}
              checked={chosen || asking}
              disabled={action.busy}
              onChange={(on) => {
                if (on) setAsking(true);
                else if (chosen) void action.run(async () => (await disableSealedOneDrive(), load(), t('Zugangsdaten werden nicht mehr übertragen und wurden aus OneDrive entfernt.')));
                else setAsking(false);
              }}
            />
          )}
          {mode === 'allowed' && (asking || locked) && status && !status.remoteSealed && (
            <NewPassphrase
              label={t('Verschlüsselt übertragen')}
              busy={action.busy}
              onCancel={() => setAsking(false)}
              onSubmit={(passphrase) =>
                action.run(async () => {
                  await enableSealedOneDrive(passphrase);
                  setAsking(false);
                  load();
                  return t('✓ Zugangsdaten liegen jetzt verschlüsselt in OneDrive. Geben Sie die Passphrase auf jedem weiteren Gerät einmal ein.');
                })
              }
            />
          )}
          {mode === 'allowed' && (asking || locked) && status?.remoteSealed && !(chosen && status.unlocked) && (
            <div>
              <PassphraseUnlock
                label={t('Passphrase eingeben, um die Zugangsdaten auf diesem Gerät zu entsperren')}
                value={unlockText}
                onChange={setUnlockText}
                busy={action.busy}
                onUnlock={() =>
                  void action.run(async () => {
                    const came = await enableSealedOneDrive(unlockText);
                    setAsking(false);
                    if (came) reloadAfterRestore();
                    load();
                    return t('✓ Entsperrt – die Zugangsdaten gelten jetzt auch auf diesem Gerät.');
                  })
                }
              />
              <Note>{t('Passphrase vergessen? Schalten Sie die Option ab und wieder ein – dann gilt eine neue Passphrase, und Sie verbinden Dienste auf den anderen Geräten einmal neu.')}</Note>
            </div>
          )}
          {mode === 'allowed' && chosen && status?.unlocked && (
            <Note>{t('Zugangsdaten liegen verschlüsselt (AES-256) in Ihrem OneDrive. Ohne Ihre Passphrase kann sie niemand lesen – auch Microsoft und wir nicht.')}</Note>
          )}
        </>
      )}
      {action.lines}
    </div>
  );
}

function serverOrigin(url: string): string {
  try {
    return new URL(url).origin;
  } catch {
    return '';
  }
}

function shortUrl(url: string): string {
  return url.replace(/^[a-z]+:\/\//i, '').replace(/\/+$/, '');
}

function CustomAddress({ busy, run }: { busy: boolean; run: ReturnType<typeof useAction>['run'] }) {
  const saved = readWebDavAccount();
  const [url, setUrl] = useState(policyUrl() ?? '');
  const [user, setUser] = useState('');
  const [password, setPassword] = useState('');
  if (saved) {
    return (
      <p>
        {saved.url}{' '}
        <button type="button" disabled={busy} onClick={() => void run(async () => (await saveWebDavAccount(null), t('Verbindung entfernt.')))}>
          {t('Entfernen')}
        </button>
      </p>
    );
  }
  return (
    <div className="webdav-address">
      <label>
        {t('Ordner-Adresse (https)')} <input value={url} onChange={(e) => setUrl(e.target.value)} />
      </label>
      <label>
        {t('Benutzername')} <input value={user} autoComplete="username" onChange={(e) => setUser(e.target.value)} />
      </label>
      <label>
        {t('App-Passwort')} <input type="password" value={password} autoComplete="new-password" onChange={(e) => setPassword(e.target.value)} />
      </label>
      <Note>{t('Bitte ein eigenes App-Passwort anlegen, nicht das Hauptpasswort. Es bleibt verschlüsselt auf diesem Gerät.')}</Note>
      <button
        type="button"
        disabled={busy || !url || !user || !password}
        onClick={() => void run(async () => (await saveWebDavAccount({ url, user, password }), t('✓ WebDAV-Adresse gespeichert.')))}
      >
        {t('Speichern')}
      </button>
    </div>
  );
}

export function WebDavSyncSettings({ graph }: { graph: boolean }) {
  const mode = syncMode();
  const [status, setStatus] = useState<WebDavStatus | null>(null);
  const [flavour, setFlavour] = useState(webDavFlavour);
  const [passphrase, setPassphrase] = useState<string | null>(null);
  const [unlockText, setUnlockText] = useState('');
  const [resetting, setResetting] = useState(false);
  const [readError, setReadError] = useState('');
  const action = useAction();
  const load = useCallback(() => {
    setFlavour(webDavFlavour());
    webDavSyncStatus().then(
      (s) => {
        setStatus(s);
        setReadError('');
      },
      (err: unknown) => setReadError(errorMessage(err)),
    );
  }, []);
  useEffect(load, [load]);
  useEvent(WEBDAV_SYNC_EVENT, load);
  useEvent('quorvel:nextcloud', load);
  const configured = !!status?.configured;
  const heading =
    configured && (!status.unlocked || status.remote === 'other')
      ? t('Nextcloud/WebDAV: Passphrase nötig')
      : configured
        ? t('Nextcloud/WebDAV: an – Ende-zu-Ende verschlüsselt ({host})', { host: status.host ?? '' })
        : t('Nextcloud/WebDAV: noch nicht verbunden');
  const pinned = policyUrl();
  const nextcloud = readNextcloudAccount();
  const nextcloudElsewhere = nextcloud && !webDavLocation('nextcloud');
  return (
    <div className="sync-block">
      <h4>{heading}</h4>
      <Note>
        {t('Die ganze Sicherung wird auf diesem Gerät mit Ihrer Passphrase verschlüsselt (AES-256), bevor sie den Server erreicht. Der Anbieter sieht nur eine verschlüsselte Datei – keine Einstellungen, keine Adressen, keine Zugangsdaten.')}
      </Note>
      <div role="radiogroup" aria-label={t('Verbindung für den Abgleich')}>
        <p>{t('Verbindung für den Abgleich')}</p>
        {(['nextcloud', 'custom'] as const).map((f) => (
          <label key={f} className="settings-radio">
            <input type="radio" name="webdav-flavour" checked={flavour === f} onChange={() => setWebDavFlavour(f)} />{' '}
            {f === 'nextcloud' ? t('Nextcloud-Verbindung') : t('Andere WebDAV-Adresse')}
          </label>
        ))}
      </div>
      {pinned && <Note>{t('Vom Unternehmen vorgegeben: {url}', { url: shortUrl(pinned) })}</Note>}
      {flavour === 'nextcloud' &&
        (nextcloud && !nextcloudElsewhere ? (
          <p>{t('Verbunden als {user} ({server})', { user: nextcloud.user, server: shortUrl(nextcloud.baseUrl) })}</p>
        ) : nextcloud ? (
          <p>{t('Die verbundene Nextcloud ({server}) ist nicht der vom Unternehmen vorgegebene Server. Bitte unter Dateien trennen und neu verbinden.', { server: shortUrl(nextcloud.baseUrl) })}</p>
        ) : (
          <NextcloudSignIn initialAddress={pinned ? serverOrigin(pinned) : ''} />
        ))}
      {flavour === 'custom' && <CustomAddress busy={action.busy} run={action.run} />}
      {readError && <p className="settings-error" role="alert">{readError}</p>}
      {configured && status.remote === 'none' && !status.unlocked && (
        <div>
          <PassphraseFields onChange={setPassphrase} disabled={action.busy} note={t('Die Passphrase wird nirgends gespeichert – auch nicht beim Anbieter. Ohne sie lässt sich die Sicherung nicht öffnen.')} />
          <button
            type="button"
            disabled={action.busy || !passphrase}
            onClick={() => void action.run(async () => (await joinWebDavSync(passphrase!), load(), t('✓ Eingerichtet – geben Sie die Passphrase auf jedem weiteren Gerät einmal ein.')))}
          >
            {t('Verschlüsselt einrichten')}
          </button>
        </div>
      )}
      {configured && status.remote === 'other' && !resetting && (
        <div>
          {status.unlocked && <p role="status">{t('Ein anderes Gerät hat eine neue Passphrase festgelegt.')}</p>}
          <PassphraseUnlock
            label={t('Passphrase eingeben, um den Abgleich auf diesem Gerät zu entsperren')}
            value={unlockText}
            onChange={setUnlockText}
            busy={action.busy}
            onUnlock={() =>
              void action.run(async () => {
                await joinWebDavSync(unlockText);
                reloadAfterRestore();
                return t('✓ Entsperrt – Einstellungen übernommen.');
              })
            }
          />
          <button
            type="button"
            className="link-button"
            onClick={() =>
              void ask({
                title: t('Passphrase vergessen?'),
                message: t('Ohne die Passphrase lässt sich die Sicherung nicht mehr öffnen – niemand kann sie wiederherstellen, auch wir nicht. Sie können eine neue Sicherung mit neuer Passphrase anlegen; die alte wird dabei überschrieben. Die Einstellungen auf diesem Gerät bleiben erhalten.'),
                confirmLabel: t('Neue Sicherung anlegen'),
                danger: true,
              }).then((yes) => yes && setResetting(true))
            }
          >
            {t('Passphrase vergessen?')}
          </button>
        </div>
      )}
      {configured && resetting && (
        <NewPassphrase
          label={t('Alte Sicherung überschreiben')}
          busy={action.busy}
          onCancel={() => setResetting(false)}
          onSubmit={(passphrase) =>
            action.run(async () => {
              await resetWebDavSync(passphrase);
              setResetting(false);
              load();
              return t('✓ Neue Sicherung angelegt. Geben Sie die neue Passphrase auf den anderen Geräten ein.');
            })
          }
        />
      )}
      {configured && status.unlocked && status.remote !== 'other' && (
        <div>
          <div className="settings-buttons">
            <button
              type="button"
              disabled={action.busy}
              onClick={() =>
                void action.run(async () => {
                  const result = await syncSettingsNow(graph);
                  if (result === 'restored') reloadAfterRestore();
                  if (result === 'locked') return t('Bitte geben Sie auf diesem Gerät die Passphrase des Abgleichs ein.');
                  if (result === 'error' || result === 'setup') return t('Abgleich fehlgeschlagen – bitte Verbindung prüfen.');
                  return t('✓ Abgeglichen.');
                })
              }
            >
              {t('Jetzt abgleichen')}
            </button>
            <button type="button" disabled={action.busy} onClick={() => void action.run(async () => (await lockWebDavSync(), t('Auf diesem Gerät gesperrt. Die Sicherung bleibt erhalten.')))}>
              {t('Auf diesem Gerät sperren')}
            </button>
          </div>
          {mode === 'allowed' ? (
            <CheckRow
              label={t('Auch Zugangsdaten (Passwörter, API-Schlüssel) mit übertragen')}
              checked={sealedChosen()}
              onChange={(on) => {
                setSealedSync(on);
                action.setStatus(on ? t('Zugangsdaten wandern ab dem nächsten Abgleich verschlüsselt mit.') : t('Zugangsdaten werden beim nächsten Abgleich aus der Sicherung entfernt.'));
              }}
            />
          ) : (
            <Note>{t(NO_SECRETS_NOTE)}</Note>
          )}
        </div>
      )}
      <Note>{t('Wichtig: Vergessen Sie die Passphrase, ist die Sicherung verloren – sie lässt sich von niemandem wiederherstellen. Die Einstellungen auf Ihren Geräten bleiben davon unberührt.')}</Note>
      {action.lines}
    </div>
  );
}

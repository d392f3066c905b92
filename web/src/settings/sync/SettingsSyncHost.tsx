/**
 * What the main screen mounts for the settings sync: the `useSettingsSync`
 * hook that runs the scheduler for the life of the signed-in view, and the
 * banners the sync raises (the secrets notice, the OneDrive consent request
 * and, on the desktop, the transfer offer). One component, so the main
 * screen needs one line for all of it; the banners the main screen adds
 * below them (the update banner) come in as children, so the stack keeps
 * one column.
 */
import { useEffect, useState, type ReactNode } from 'react';
import { POLICY_EVENT } from '../../core/companyPolicy.ts';
import { t } from '../../core/i18n.ts';
import { SYNC_ONCE_EVENT } from '../../core/syncedKeys.ts';
import { readStorage, writeStorage } from '../../core/syncedKeys.ts';
import { isSyncedKey } from './bundle.ts';
import { SettingsSyncScheduler, watchStorageWrites } from './scheduler.ts';
import { SECRETS_NOTICE_EVENT, SECRETS_NOTICE_KEY, SYNC_RESULT_EVENT, SYNC_SOON_EVENT, WEBDAV_SYNC_EVENT, reloadOnce, settledSyncResult, type SyncResult } from './syncState.ts';
import { TransferOffer } from './TransferOffer.tsx';
import './sync.css';

/** The OneDrive consent of the Microsoft sign-in, whose library loads on this click. */
function requestOneDriveConsent(): Promise<void> {
  return Promise.all([import('../../backends/graph/msSignIn.ts'), import('./oneDrive.ts')]).then(([ms, oneDrive]) => ms.requestConsent(oneDrive.ONEDRIVE_SCOPES)).then(
    () => undefined,
    () => undefined,
  );
}

const SOON_EVERY_MS = 15_000;
const SOON_FOR_MS = 5 * 60_000;

/** Runs the settings sync while the main screen lives; returns the last result. */
export function useSettingsSync(graph: boolean): SyncResult | null {
  const [result, setResult] = useState<SyncResult | null>(null);
  useEffect(() => {
    const scheduler = new SettingsSyncScheduler(
      async () => {
        // The run's code (bundle building, WebDAV, OneDrive) loads with the first run that has work.
        const outcome = settledSyncResult(graph) ?? (await (await import('./syncRun.ts')).syncSettingsNow(graph));
        setResult(outcome);
        window.dispatchEvent(new CustomEvent(SYNC_RESULT_EVENT, { detail: outcome }));
        if (outcome === 'restored') reloadOnce();
      },
      {
        visible: () => document.visibilityState !== 'hidden',
        online: () => navigator.onLine !== false,
        now: () => Date.now(),
        setTimer: (callback, ms) => setTimeout(callback, ms),
        clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      },
    );
    let soon: ReturnType<typeof setInterval> | undefined;
    const onSoon = () => {
      if (soon !== undefined) clearInterval(soon);
      const started = Date.now();
      void scheduler.now('bald');
      soon = setInterval(() => {
        if (Date.now() - started >= SOON_FOR_MS) {
          clearInterval(soon);
          soon = undefined;
        } else void scheduler.now('bald');
      }, SOON_EVERY_MS);
    };
    const once = () => void scheduler.now('einmal');
    const onVisibility = () => scheduler.visibility(document.visibilityState !== 'hidden');
    const onOnline = () => scheduler.online();
    const unwatch = watchStorageWrites((key) => {
      if (isSyncedKey(key)) scheduler.changed();
    });
    window.addEventListener(SYNC_SOON_EVENT, onSoon);
    for (const name of [SYNC_ONCE_EVENT, POLICY_EVENT, WEBDAV_SYNC_EVENT]) window.addEventListener(name, once);
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('online', onOnline);
    scheduler.start();
    return () => {
      scheduler.stop();
      unwatch();
      if (soon !== undefined) clearInterval(soon);
      window.removeEventListener(SYNC_SOON_EVENT, onSoon);
      for (const name of [SYNC_ONCE_EVENT, POLICY_EVENT, WEBDAV_SYNC_EVENT]) window.removeEventListener(name, once);
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('online', onOnline);
    };
  }, [graph]);
  return result;
}

/** The notice that credentials no longer travel through OneDrive in plain. */
export function SyncSecretsNotice() {
  const [pending, setPending] = useState(() => readStorage(SECRETS_NOTICE_KEY) === 'pending');
  useEffect(() => {
    const update = () => setPending(readStorage(SECRETS_NOTICE_KEY) === 'pending');
    window.addEventListener(SECRETS_NOTICE_EVENT, update);
    return () => window.removeEventListener(SECRETS_NOTICE_EVENT, update);
  }, []);
  if (!pending) return null;
  return (
    <div className="banner sync-banner" role="status">
      <span>{t('Zugangsdaten werden nicht mehr in OneDrive gespeichert – aus Sicherheitsgründen. Auf neuen Geräten einmal neu verbinden.')}</span>
      <button
        type="button"
        onClick={() => {
          writeStorage(SECRETS_NOTICE_KEY, 'done');
          setPending(false);
        }}
      >
        {t('Verstanden')}
      </button>
    </div>
  );
}

function ConsentBanner() {
  return (
    <div className="banner sync-banner" role="region" aria-label={t('Browser und Desktop-App abgleichen?')}>
      <strong>{t('Browser und Desktop-App abgleichen?')}</strong>
      <span>
        {t('Dann folgen Ihnen Einstellungen und Verbindungen über Ihr eigenes OneDrive auf jedes Gerät. Microsoft fragt dafür einmal nach Ihrer Zustimmung.')}
      </span>
      <button type="button" onClick={() => void requestOneDriveConsent()}>
        {t('Zustimmen')}
      </button>
    </div>
  );
}

/** The sync and its banners, mounted once by the main screen. */
export function SettingsSyncHost({ accountKind, children }: { accountKind: string; children?: ReactNode }) {
  const graph = accountKind === 'graph';
  // A run waits for the company policy, which the main screen refreshes at mount.
  const result = useSettingsSync(graph);
  return (
    <div className="sync-banners">
      {graph && <SyncSecretsNotice />}
      {graph && result === 'consent' && <ConsentBanner />}
      <TransferOffer accountKind={accountKind} />
      {children}
    </div>
  );
}

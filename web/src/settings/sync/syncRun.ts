/**
 * One run of the settings sync: compare the carrier's version with the one
 * seen last, restore a newer copy (keeping this device's own changes since
 * the last run), upload when the local hash moved, and record version, hash
 * and snapshot only after everything succeeded, so a failed run changes
 * nothing and the next trigger simply retries.
 */
import { exportSecrets } from '../../core/secrets.ts';
import { readStorage, writeStorage } from '../../core/syncedKeys.ts';
import { SETTINGS_LIVE_EVENT } from '../../core/syncedKeys.ts';
import { saveSyncBase } from './bundle.ts';
import { cleanOneDriveCopy, oneDriveVersion, restoreFromOneDrive, uploadToOneDrive } from './oneDrive.ts';
import {
  OLD_ONEDRIVE_HASH,
  ONEDRIVE_HASH,
  ONEDRIVE_KEY_SECRET,
  ONEDRIVE_SYNCED_AT,
  WEBDAV_HASH,
  WEBDAV_KEY_SECRET,
  WEBDAV_SYNCED_AT,
  effectiveSyncTarget,
  fire,
  raiseSecretsNotice,
  settingsHash,
  type SyncResult,
} from './syncState.ts';
import { restoreFromWebDav, uploadToWebDav, webDavLocation, webDavVersion } from './webDav.ts';
import { SyncNotConfiguredError, settledSyncResult } from './syncState.ts';

interface Carrier {
  syncedAt: string;
  hashKey: string;
  keySecret: string;
  version(): Promise<string | null>;
  restore(): Promise<boolean>;
  upload(): Promise<void>;
}

const oneDrive: Carrier = {
  syncedAt: ONEDRIVE_SYNCED_AT,
  hashKey: ONEDRIVE_HASH,
  keySecret: ONEDRIVE_KEY_SECRET,
  version: oneDriveVersion,
  restore: () => restoreFromOneDrive({ keepLocalChanges: true }),
  upload: () => uploadToOneDrive(),
};

const webDav: Carrier = {
  syncedAt: WEBDAV_SYNCED_AT,
  hashKey: WEBDAV_HASH,
  keySecret: WEBDAV_KEY_SECRET,
  version: () => {
    const location = webDavLocation();
    if (!location) throw new SyncNotConfiguredError();
    return webDavVersion(location);
  },
  restore: () => restoreFromWebDav({ keepLocalChanges: true }),
  upload: uploadToWebDav,
};

function resultOf(err: unknown): SyncResult {
  const name = err instanceof Error ? err.name : '';
  if (name === 'ConsentRequiredError') return 'consent';
  if (name === 'SyncLockedError') return 'locked';
  if (name === 'SyncNotConfiguredError') return 'setup';
  return 'error';
}

export async function syncSettingsNow(graph: boolean): Promise<SyncResult> {
  const settled = settledSyncResult(graph);
  if (settled !== null) return settled;
  try {
    const target = effectiveSyncTarget(graph);
    if (target === 'off') {
      if (graph) await cleanOneDriveCopy().catch(() => undefined);
      return 'off';
    }
    const carrier = target === 'onedrive' ? oneDrive : webDav;
    if (target === 'onedrive' && readStorage(OLD_ONEDRIVE_HASH) !== null) {
      writeStorage(OLD_ONEDRIVE_HASH, null);
      if (Object.keys(exportSecrets()).length > 0) raiseSecretsNotice();
    }
    const version = await carrier.version();
    const stored = readStorage(carrier.syncedAt);
    const changed = settingsHash(false, carrier.keySecret) !== readStorage(carrier.hashKey);
    if (version !== null && version !== stored) {
      const before = settingsHash(true, carrier.keySecret);
      await carrier.restore();
      const live = stored !== null && settingsHash(true, carrier.keySecret) === before;
      let next = version;
      if (changed) {
        await carrier.upload();
        next = (await carrier.version()) ?? version;
      }
      writeStorage(carrier.syncedAt, next);
      writeStorage(carrier.hashKey, settingsHash(false, carrier.keySecret));
      saveSyncBase();
      if (live) {
        fire(SETTINGS_LIVE_EVENT);
        return 'live';
      }
      return 'restored';
    }
    if (changed) {
      await carrier.upload();
      const next = await carrier.version();
      if (next !== null) writeStorage(carrier.syncedAt, next);
      writeStorage(carrier.hashKey, settingsHash(false, carrier.keySecret));
      saveSyncBase();
      return 'uploaded';
    }
    return 'idle';
  } catch (err) {
    return resultOf(err);
  }
}

/**
 * The OneDrive carrier: the settings bundle as "quorvel-einstellungen.json"
 * in the app folder of the user's own drive, through Microsoft Graph with a
 * token for the app-folder scope. The copy holds the travelling keys in
 * plain JSON and the credentials only in a secrets box made with this
 * carrier's seal key; a box sealed by another passphrase is carried over
 * untouched rather than replaced.
 */
import { endpoint } from '../../core/endpoints.ts';
import { desktopFetch, isDesktop } from '../../core/gateway.ts';
import { markText } from '../../core/errors.ts';
import { setSecret } from '../../core/secrets.ts';
import { readStorage, writeStorage } from '../../core/syncedKeys.ts';
import {
  buildSettingsBundle,
  bundleHasPlainContent,
  collectSealedContent,
  isSyncedKey,
  parseSettingsBundle,
  restoreSettingsBundle,
  type RestoreOptions,
  type SettingsBundle,
} from './bundle.ts';
import { deriveSealKey, keyFits, openSealed, openSealedWithPassphrase, sealContent, type SealedContent } from './sealedBox.ts';
import {
  CLOUD_CLEANED_KEY,
  ONEDRIVE_KEY_SECRET,
  SYNC_SEALED_KEY,
  TRANSFER_DONE_KEY,
  plainError,
  raiseSecretsNotice,
  readSealKey,
  sealedChosen,
  syncMode,
  type SyncMode,
} from './syncState.ts';

export const ONEDRIVE_SCOPES: readonly string[] = ['Files.ReadWrite.AppFolder'];
const ITEM = '/v1.0/me/drive/special/approot:/quorvel-einstellungen.json';
export const TEXT_GRAPH_STATUS = markText('Microsoft 365: {status}');
export const TEXT_ONEDRIVE_OFF = markText('Abgleich über OneDrive ist vom Unternehmen abgeschaltet.');
export const TEXT_NOT_ALLOWED = markText('Vom Unternehmen nicht erlaubt.');

type FetchFn = (url: string, init?: RequestInit) => Promise<Response>;
let fetchOverride: FetchFn | null = null;

/** Replaces the network for tests (null restores it). */
export function setOneDriveFetch(fn: FetchFn | null): void {
  fetchOverride = fn;
}

async function call(suffix: string, init: RequestInit = {}): Promise<Response | null> {
  // The Microsoft sign-in loads with the first OneDrive call, not with the settings.
  const { getExtraToken } = await import('../../backends/graph/msSignIn.ts');
  const token = await getExtraToken(ONEDRIVE_SCOPES);
  const headers = new Headers(init.headers);
  headers.set('Authorization', 'Bearer ' + token);
  const url = endpoint('graphApi') + ITEM + suffix;
  const fn: FetchFn = fetchOverride ?? (isDesktop() ? (u, i) => desktopFetch(u, i) : (u, i) => fetch(u, i));
  const response = await fn(url, { ...init, headers });
  if (response.status === 404) return null;
  if (!response.ok) throw plainError(TEXT_GRAPH_STATUS, { status: response.status });
  return response;
}

export async function oneDriveVersion(): Promise<string | null> {
  const response = await call('?$select=lastModifiedDateTime');
  if (!response) return null;
  const body = (await response.json()) as { lastModifiedDateTime?: unknown };
  return typeof body.lastModifiedDateTime === 'string' ? body.lastModifiedDateTime : null;
}

export async function readOneDriveBundle(): Promise<SettingsBundle | null> {
  const response = await call(':/content');
  return response ? parseSettingsBundle(await response.text()) : null;
}

export async function writeOneDriveBundle(bundle: SettingsBundle): Promise<void> {
  await call(':/content', { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(bundle) });
}

function stripped(bundle: SettingsBundle): SettingsBundle {
  return { v: 1, exportedAt: bundle.exportedAt, local: buildSettingsBundle().local, secrets: {} };
}

/** Entry by entry: the copy's sealed content, overlaid with this device's. */
export function overlay(remote: SealedContent, mine: SealedContent): SealedContent {
  return { secrets: { ...remote.secrets, ...mine.secrets }, local: { ...remote.local, ...mine.local } };
}

export async function uploadToOneDrive(bundle: SettingsBundle = buildSettingsBundle()): Promise<void> {
  const mode = syncMode();
  if (mode === 'off') throw plainError(TEXT_ONEDRIVE_OFF);
  const remote = await readOneDriveBundle();
  const hadPlain = remote ? bundleHasPlainContent(remote) : false;
  const next = stripped(bundle);
  if (mode === 'allowed' && sealedChosen()) {
    const key = readSealKey(ONEDRIVE_KEY_SECRET);
    if (remote?.sealed && !keyFits(key, remote.sealed)) {
      next.sealed = remote.sealed;
    } else if (key) {
      const before = remote?.sealed ? await openSealed(remote.sealed, key).catch(() => ({ secrets: {}, local: {} })) : { secrets: {}, local: {} };
      next.sealed = await sealContent(overlay(before, collectSealedContent()), key);
    }
  }
  await writeOneDriveBundle(next);
  if (hadPlain) raiseSecretsNotice();
  writeStorage(TRANSFER_DONE_KEY, '1');
}

export async function restoreFromOneDrive(options: Pick<RestoreOptions, 'keepLocalChanges'> = {}): Promise<boolean> {
  const mode = syncMode();
  if (mode === 'off') return false;
  const remote = await readOneDriveBundle();
  if (!remote) return false;
  const key = readSealKey(ONEDRIVE_KEY_SECRET);
  const useKey = mode === 'allowed' && remote.sealed && keyFits(key, remote.sealed) ? key! : undefined;
  try {
    await restoreSettingsBundle(remote, { ...options, keepCredentialHosts: true, ...(useKey ? { key: useKey } : {}), noSecrets: mode !== 'allowed' });
  } catch {
    await restoreSettingsBundle(remote, { ...options, keepCredentialHosts: true, noSecrets: true });
  }
  if (readStorage(SYNC_SEALED_KEY) !== 'on' && key) await setSecret(ONEDRIVE_KEY_SECRET, '');
  return true;
}

/** Turns on sealed credentials; true when the copy already held sealed credentials (they are now on this device). */
export async function enableSealedOneDrive(passphrase: string): Promise<boolean> {
  if (syncMode() !== 'allowed') throw plainError(TEXT_NOT_ALLOWED);
  const remote = await readOneDriveBundle();
  let held = false;
  let key;
  if (remote?.sealed) {
    const opened = await openSealedWithPassphrase(remote.sealed, passphrase);
    key = opened.key;
    held = Object.keys(opened.content.secrets).length > 0;
    await restoreSettingsBundle({ ...remote, local: {} }, { key });
  } else {
    key = await deriveSealKey(passphrase);
  }
  await setSecret(ONEDRIVE_KEY_SECRET, JSON.stringify(key));
  writeStorage(SYNC_SEALED_KEY, 'on');
  await uploadToOneDrive();
  return held;
}

export async function disableSealedOneDrive(): Promise<void> {
  writeStorage(SYNC_SEALED_KEY, 'off');
  await setSecret(ONEDRIVE_KEY_SECRET, '');
  if (syncMode() !== 'off') await uploadToOneDrive();
}

/** Once per device after the policy switched the sync off: the copy loses everything but the travelling keys. */
export async function cleanOneDriveCopy(): Promise<void> {
  if (syncMode() !== 'off' || readStorage(CLOUD_CLEANED_KEY) === '1') return;
  const remote = await readOneDriveBundle();
  if (remote && (bundleHasPlainContent(remote) || remote.sealed)) {
    const local = Object.fromEntries(Object.entries(remote.local).filter(([key]) => isSyncedKey(key)));
    await writeOneDriveBundle({ v: 1, exportedAt: remote.exportedAt, local, secrets: {} });
    raiseSecretsNotice();
  }
  writeStorage(CLOUD_CLEANED_KEY, '1');
}

export interface OneDriveSealStatus {
  level: SyncMode;
  chosen: boolean;
  remoteSealed: boolean;
  unlocked: boolean;
  version: string | null;
}

export async function oneDriveSealStatus(): Promise<OneDriveSealStatus> {
  const remote = await readOneDriveBundle();
  const version = remote ? await oneDriveVersion().catch(() => null) : null;
  const key = readSealKey(ONEDRIVE_KEY_SECRET);
  const remoteSealed = !!remote?.sealed;
  return { level: syncMode(), chosen: sealedChosen(), remoteSealed, unlocked: remoteSealed ? keyFits(key, remote!.sealed) : !!key, version };
}

/**
 * The settings sync's own state: which carrier runs under the company
 * policy and the user's choice, the device-only bookkeeping keys, the
 * errors the carriers raise, and the local hash that tells whether the
 * travelling settings changed since the last run. Kept apart from the
 * carriers so the settings blocks and the main screen read it without
 * loading any network code.
 */
import { currentPolicy, policyKnown, policySyncMode, policySyncTarget } from '../../core/companyPolicy.ts';
import { markText, withText } from '../../core/errors.ts';
import { exportSecrets, getSecret } from '../../core/secrets.ts';
import { readStorage, writeStorage } from '../../core/syncedKeys.ts';
import { ICS_SUBSCRIPTIONS_KEY, SEAL_KEY_SECRETS, buildSettingsBundle } from './bundle.ts';
import { parseSealKey, type SealKey } from './sealedBox.ts';

export const SYNC_TARGET_KEY = 'quorvel.sync-target';
export const CLOUD_SWITCH_KEY = 'tarvik-mail.cloud-settings';
export const SYNC_SEALED_KEY = 'quorvel.sync-sealed';
export const WEBDAV_FLAVOUR_KEY = 'quorvel.sync-webdav';
export const SECRETS_NOTICE_KEY = 'quorvel.sync-secrets-notice';
export const CLOUD_CLEANED_KEY = 'quorvel.cloud-cleaned';
export const ONEDRIVE_SYNCED_AT = 'tarvik-mail.cloud-synced-at';
export const ONEDRIVE_HASH = 'tarvik-mail.cloud-hash.v2';
export const OLD_ONEDRIVE_HASH = 'tarvik-mail.cloud-hash';
export const WEBDAV_SYNCED_AT = 'quorvel.webdav-synced-at';
export const WEBDAV_HASH = 'quorvel.webdav-hash';
export const TRANSFER_DONE_KEY = 'tarvik-mail.transfer-offered';
export const RELOADED_KEY = 'quorvel.sync-reloaded';

export const ONEDRIVE_KEY_SECRET = 'sync-seal-key';
export const WEBDAV_KEY_SECRET = 'webdav-sync-key';
export const WEBDAV_ACCOUNT_SECRET = 'webdav-sync-account';

export const WEBDAV_SYNC_EVENT = 'quorvel:webdav-sync';
export const SYNC_SOON_EVENT = 'quorvel:sync-soon';
export const SECRETS_NOTICE_EVENT = 'quorvel:sync-secrets-notice';
export const SYNC_RESULT_EVENT = 'quorvel:sync-result';

export type SyncTarget = 'onedrive' | 'webdav' | 'off';
export type SyncMode = 'off' | 'no-secrets' | 'allowed';
export type SyncResult = 'idle' | 'off' | 'live' | 'restored' | 'uploaded' | 'consent' | 'locked' | 'setup' | 'error';

export const TEXT_LOCKED = markText('Bitte geben Sie auf diesem Gerät die Passphrase des Abgleichs ein.');
export const TEXT_NOT_CONFIGURED = markText('Für den Abgleich ist noch keine Nextcloud bzw. WebDAV-Adresse verbunden.');

export class SyncLockedError extends Error {
  constructor() {
    super(TEXT_LOCKED);
    this.name = 'SyncLockedError';
    withText(this, TEXT_LOCKED);
  }
}

export class SyncNotConfiguredError extends Error {
  constructor() {
    super(TEXT_NOT_CONFIGURED);
    this.name = 'SyncNotConfiguredError';
    withText(this, TEXT_NOT_CONFIGURED);
  }
}

export function plainError(text: string, vars?: Record<string, unknown>): Error {
  let message = text;
  for (const [name, value] of Object.entries(vars ?? {})) message = message.split('{' + name + '}').join(String(value));
  return withText(new Error(message), text, vars);
}

export function fire(name: string): void {
  try {
    globalThis.dispatchEvent?.(new Event(name));
  } catch {
    // no window
  }
}

export const RELOAD_GUARD_MS = 60_000;

function markReload(): void {
  try {
    sessionStorage.setItem(RELOADED_KEY, String(Date.now()));
  } catch {
    // no session storage
  }
}

/** Reloads after a restore of the sync unless the last such reload is less than 60 s ago. */
export function reloadOnce(): void {
  let last = 0;
  try {
    last = Number(sessionStorage.getItem(RELOADED_KEY) ?? '0') || 0;
  } catch {
    // no session storage
  }
  if (Date.now() - last < RELOAD_GUARD_MS) return;
  markReload();
  window.location.reload();
}

/** Reloads at once after the user took over settings, and counts it as the sync's reload. */
export function reloadAfterRestore(): void {
  markReload();
  window.location.reload();
}

// --- policy and choice ----------------------------------------------------------------

export function syncMode(): SyncMode {
  return policySyncMode(currentPolicy());
}

export function forcedTarget(): SyncTarget | undefined {
  return policySyncTarget(currentPolicy());
}

export function policyUrl(): string | undefined {
  const url = currentPolicy()?.settingsSyncUrl;
  return typeof url === 'string' && url !== '' ? url : undefined;
}

function chosen(): string | null {
  return readStorage(SYNC_TARGET_KEY);
}

export function oneDriveSwitchOn(): boolean {
  return syncMode() !== 'off' && readStorage(CLOUD_SWITCH_KEY) !== 'off';
}

function pick(graph: boolean, withSwitch: boolean): SyncTarget {
  const forced = forcedTarget();
  const choice = chosen();
  const oneDrive: SyncTarget = graph && (!withSwitch || oneDriveSwitchOn()) ? 'onedrive' : 'off';
  if (forced === 'off') return 'off';
  if (forced === 'webdav') return choice === 'off' ? 'off' : 'webdav';
  if (forced === 'onedrive') return choice === 'off' ? 'off' : oneDrive;
  if (choice === 'webdav' || choice === 'off') return choice;
  return oneDrive;
}

/** The carrier a run uses: the policy first, then the user's choice, then OneDrive for Microsoft 365. */
export function effectiveSyncTarget(graph: boolean): SyncTarget {
  return pick(graph, true);
}

/**
 * The answer of a run that ends before any transfer: 'idle' while the
 * company policy is not known yet, 'off' without a carrier outside
 * Microsoft 365 (there the run still cleans the old OneDrive copy); null
 * when the run has work. The main screen asks it before loading the run.
 */
export function settledSyncResult(graph: boolean): SyncResult | null {
  if (!policyKnown()) return 'idle';
  return !graph && effectiveSyncTarget(false) === 'off' ? 'off' : null;
}

/** The carrier the radio buttons show (the OneDrive switch left out). */
export function shownSyncTarget(graph: boolean): SyncTarget {
  return pick(graph, false);
}

export function syncTargetAllowed(target: SyncTarget): boolean {
  const forced = forcedTarget();
  if (forced === undefined) return true;
  if (forced === 'off') return target === 'off';
  return target === forced || target === 'off';
}

export function chooseSyncTarget(target: SyncTarget): void {
  writeStorage(SYNC_TARGET_KEY, target);
  if (target === 'onedrive') writeStorage(CLOUD_SWITCH_KEY, 'on');
  if (target === 'off') writeStorage(CLOUD_SWITCH_KEY, 'off');
  fire(WEBDAV_SYNC_EVENT);
}

export function sealedChosen(): boolean {
  return readStorage(SYNC_SEALED_KEY) === 'on';
}

export function readSealKey(secret: string): SealKey | null {
  const text = getSecret(secret);
  return text ? parseSealKey(text) : null;
}

/** Sets the secrets notice pending once; it fires "quorvel:sync-secrets-notice". */
export function raiseSecretsNotice(): void {
  if (readStorage(SECRETS_NOTICE_KEY) !== null) return;
  writeStorage(SECRETS_NOTICE_KEY, 'pending');
  fire(SECRETS_NOTICE_EVENT);
}

/** Forgets the remote versions and hashes of both carriers (the boot calls it when it resets the database). */
export function clearSyncState(): void {
  for (const key of [ONEDRIVE_SYNCED_AT, ONEDRIVE_HASH, OLD_ONEDRIVE_HASH, WEBDAV_SYNCED_AT, WEBDAV_HASH]) writeStorage(key, null);
}

// --- the local hash -------------------------------------------------------------------

export function isLiveKey(key: string): boolean {
  return (
    ['quorvel.snoozes', 'quorvel.muted-threads', 'quorvel.reminders', 'quorvel.mail-class-feedback', 'quorvel.booking-ledger', 'tarvik-mail.webex-seen'].includes(key) ||
    key.startsWith('quorvel.ai-labels.')
  );
}

const byKey = (a: [string, string], b: [string, string]) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0);

/** The device's sealed content as a fingerprint, or "" when credentials do not travel on this carrier. */
export function sealedFingerprint(keySecret: string): string {
  if (syncMode() !== 'allowed' || !sealedChosen() || !readSealKey(keySecret)) return '';
  const secrets = Object.entries(exportSecrets()).filter(([name]) => !(SEAL_KEY_SECRETS as readonly string[]).includes(name));
  const ics = readStorage(ICS_SUBSCRIPTIONS_KEY);
  const local: [string, string][] = ics === null ? [] : [[ICS_SUBSCRIPTIONS_KEY, ics]];
  return JSON.stringify([secrets.sort(byKey), local.sort(byKey)]);
}

/** The hash text of the given entries and fingerprint (exported for tests). */
export function hashText(local: Record<string, string>, excludeLive: boolean, fingerprint: string): string {
  const lines = Object.entries(local)
    .filter(([key]) => !excludeLive || !isLiveKey(key))
    .sort(byKey)
    .map(([key, value]) => key + '=' + value);
  return lines.join('\n') + '\n--\n' + fingerprint;
}

export function djb2(text: string): string {
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) | 0;
  return (h >>> 0).toString(36) + '-' + text.length;
}

export function settingsHash(excludeLive: boolean, keySecret: string): string {
  return djb2(hashText(buildSettingsBundle().local, excludeLive, sealedFingerprint(keySecret)));
}

/**
 * The settings bundle: the one exchange format in which settings leave a
 * device (backup file, OneDrive copy, inside the WebDAV file). It decides
 * which local-storage keys travel, builds and parses bundles, and writes an
 * incoming bundle back into storage.
 *
 * The restore never removes anything and never writes the sync's own seal
 * keys. Addresses that a stored credential is sent to (mail servers, the
 * Odoo and AI addresses) are never changed silently: the plain part of a
 * bundle is not authenticated, so a changed host would hand a password to
 * another server. The caller names the keys to keep (`keepKeys`), after
 * asking the user or, for the sync, always.
 */
import { exportSecrets, importSecrets } from '../../core/secrets.ts';
import { parseJsonObject, syncedMerge } from '../../core/syncedKeys.ts';
import { markText, withText } from '../../core/errors.ts';
import { CHAT_SEEN_KEY, mergeChatSeen } from '../../chat/seen.ts';
import '../../store/snoozes.ts';
import '../../store/muted.ts';
import '../../reminders/logic.ts';
import { isSealedBox, openSealed, openSealedWithPassphrase, sealWithPassphrase, type SealKey, type SealedBox, type SealedContent } from './sealedBox.ts';

export const TEXT_NOT_A_BACKUP = markText('Keine gültige Sicherung von quorvel.app.');

export const ICS_SUBSCRIPTIONS_KEY = 'tarvik-mail.setting.ics-subscriptions';
export const SYNC_BASE_KEY = 'qvl-device.sync-base';
export const SEAL_KEY_SECRETS = ['sync-seal-key', 'webdav-sync-key'] as const;

export interface SettingsBundle {
  v: 1;
  exportedAt: string;
  local: Record<string, string>;
  secrets: Record<string, string>;
  sealed?: SealedBox;
}

const DENY = ['token', 'secret', 'passw', 'pwd', 'apikey', 'api-key', 'session', 'oauth', 'credential', 'bearer', 'refresh', 'private-key'];

const PREFIXES = [
  'tarvik-mail.setting.', 'tarvik-mail.ai-model.', 'tarvik-mail.ai-ready.', 'tarvik-mail.ai-url.',
  'tarvik-mail.contact-folders.', 'tarvik-mail.contacts-synced.', 'tarvik-mail.contacts.', 'tarvik-mail.tasks.',
  'tarvik-mail.weather.', 'tarvik-mail.today-invoices:', 'quorvel.pref.', 'quorvel.ai-labels.',
];

const FIXED = new Set(
  (
    'tarvik-mail.google-account tarvik-mail.google-shared tarvik-mail.imap-account tarvik-mail.imap-shared ' +
    'tarvik-mail.cloud.dropbox tarvik-mail.cloud.gdrive tarvik-mail.cloud.onedrive tarvik-mail.cloud.share ' +
    'tarvik-mail.notion.target tarvik-mail.webex-direct-person tarvik-mail.webex-favorites tarvik-mail.webex-reach ' +
    'tarvik-mail.webex-seen quorvel.webex-readstatus quorvel.webex-readstatus-pending tarvik-mail.ai-model ' +
    'tarvik-mail.ai-provider tarvik-mail.cal-view tarvik-mail.cal-visible tarvik-mail.cal-weather tarvik-mail.chat-read-pos ' +
    'tarvik-mail.contact-book tarvik-mail.crm-open tarvik-mail.folder-collapsed tarvik-mail.folder-sections ' +
    'tarvik-mail.importance tarvik-mail.link-previews tarvik-mail.mail-view tarvik-mail.maildrops tarvik-mail.my-photo ' +
    'tarvik-mail.my-status tarvik-mail.no-photo tarvik-mail.pane-widths tarvik-mail.receipts tarvik-mail.recent-folders ' +
    'tarvik-mail.search-history tarvik-mail.today-last-visit tarvik-mail.trusted-senders quorvel.account-order ' +
    'quorvel.ad-autoarchive quorvel.ad-autoarchive-run quorvel.booking quorvel.booking-status quorvel.booking-ledger ' +
    'quorvel.chat-saved quorvel.crm-autolog quorvel.desktop.closeToTray quorvel.directoryProfile quorvel.eventReminders ' +
    'quorvel.favorite-folders quorvel.hourCycle quorvel.inbox-sections quorvel.language quorvel.legalCountry ' +
    'quorvel.mail-class-feedback quorvel.muted-threads quorvel.notified quorvel.nudges-dismissed quorvel.officeApp ' +
    'quorvel.polls quorvel.push-ms quorvel.region quorvel.reminders quorvel.saved-views quorvel.signatureLibrary ' +
    'quorvel.signatureProfile quorvel.signatures quorvel.snoozes quorvel.spellLang quorvel.spellcheck ' +
    'quorvel.summary-collapsed quorvel.tracked quorvel.sync-sealed'
  ).split(' '),
);

/** Whether a local-storage key travels in the plain part of a bundle. */
export function isSyncedKey(key: string): boolean {
  const lower = key.toLowerCase();
  if (DENY.some((word) => lower.includes(word))) return false;
  if (key === ICS_SUBSCRIPTIONS_KEY) return false;
  return FIXED.has(key) || PREFIXES.some((prefix) => key.startsWith(prefix));
}

/** @internal test seam */
export const FIXED_KEY_COUNT = FIXED.size;
/** @internal test seam */
export const PREFIX_COUNT = PREFIXES.length;

// --- merged keys ------------------------------------------------------------------

export const MERGED_KEYS = ['quorvel.snoozes', 'quorvel.muted-threads', 'quorvel.reminders', 'quorvel.booking-ledger', 'tarvik-mail.webex-seen'] as const;

/** The merged text of a merged key; the owning store's merge when one registered, else the incoming text. */
export function mergeKey(key: string, current: string | null, incoming: string): string {
  if (key === CHAT_SEEN_KEY) return mergeChatSeen(current, incoming);
  const merge = syncedMerge(key);
  return merge ? merge(current, incoming) : incoming;
}

// --- building and parsing -----------------------------------------------------------

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function read(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Every travelling key present in local storage; a storage failure ends the collection with what was read. */
export function travellingEntries(): Record<string, string> {
  const out: Record<string, string> = {};
  const store = storage();
  if (!store) return out;
  try {
    for (let i = 0; i < store.length; i++) {
      const key = store.key(i);
      if (key === null || !isSyncedKey(key)) continue;
      const value = store.getItem(key);
      if (value !== null) out[key] = value;
    }
  } catch {
    // what was read so far
  }
  return out;
}

export function buildSettingsBundle(): SettingsBundle {
  return { v: 1, exportedAt: new Date().toISOString(), local: travellingEntries(), secrets: {} };
}

export function collectSealedContent(): SealedContent {
  const secrets = { ...exportSecrets() };
  for (const name of SEAL_KEY_SECRETS) delete secrets[name];
  const local: Record<string, string> = {};
  const ics = read(ICS_SUBSCRIPTIONS_KEY);
  if (ics !== null) local[ICS_SUBSCRIPTIONS_KEY] = ics;
  return { secrets, local };
}

export async function buildSealedBackup(passphrase: string): Promise<SettingsBundle> {
  return { ...buildSettingsBundle(), sealed: await sealWithPassphrase(collectSealedContent(), passphrase) };
}

export function bundleFileBytes(bundle: SettingsBundle): Uint8Array {
  return new TextEncoder().encode(JSON.stringify(bundle, null, 2));
}

function notABackup(): Error {
  return withText(new Error(TEXT_NOT_A_BACKUP), TEXT_NOT_A_BACKUP);
}

export function parseSettingsBundle(text: string): SettingsBundle {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw notABackup();
  }
  const record = value as Record<string, unknown> | null;
  if (typeof record !== 'object' || record === null || record.v !== 1) throw notABackup();
  if (typeof record.local !== 'object' || record.local === null || Array.isArray(record.local)) throw notABackup();
  const bundle: SettingsBundle = {
    v: 1,
    exportedAt: typeof record.exportedAt === 'string' ? record.exportedAt : '',
    local: record.local as Record<string, string>,
    secrets: typeof record.secrets === 'object' && record.secrets !== null && !Array.isArray(record.secrets) ? (record.secrets as Record<string, string>) : {},
  };
  if (isSealedBox(record.sealed)) bundle.sealed = record.sealed;
  return bundle;
}

export function bundleHasPlainContent(bundle: SettingsBundle): boolean {
  if (Object.values(bundle.secrets).some((value) => typeof value === 'string' && value !== '')) return true;
  return Object.keys(bundle.local).some((key) => key !== 'tarvik-mail.draft' && !isSyncedKey(key));
}

// --- the sync-base snapshot ---------------------------------------------------------

export function saveSyncBase(): void {
  try {
    storage()?.setItem(SYNC_BASE_KEY, JSON.stringify(travellingEntries()));
  } catch {
    // the next run writes it again
  }
}

export function readSyncBase(): Record<string, string> | null {
  const value = parseJsonObject(read(SYNC_BASE_KEY));
  return value ? (value as Record<string, string>) : null;
}

// --- addresses credentials are sent to ---------------------------------------------

export interface HostChange {
  key: string;
  from: string;
  to: string;
}

function isCredentialAddressKey(key: string): boolean {
  return (
    key === 'tarvik-mail.imap-account' ||
    key === 'tarvik-mail.imap-shared' ||
    key === 'tarvik-mail.setting.odoo-url' ||
    key.startsWith('tarvik-mail.ai-url.')
  );
}

function hostOf(text: string): string {
  try {
    return new URL(text.includes('://') ? text : 'https://' + text).host.toLowerCase();
  } catch {
    return text.trim().toLowerCase();
  }
}

/** The hosts a value names: every "host" member of a JSON value, else the value as an address. */
function hostsIn(text: string): string[] {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return text.trim() ? [hostOf(text)] : [];
  }
  if (typeof value === 'string') return value.trim() ? [hostOf(value)] : [];
  const out = new Set<string>();
  const walk = (node: unknown) => {
    if (Array.isArray(node)) node.forEach(walk);
    else if (typeof node === 'object' && node !== null) {
      for (const [name, member] of Object.entries(node)) {
        if (name === 'host' && typeof member === 'string' && member.trim()) out.add(member.trim().toLowerCase());
        else walk(member);
      }
    }
  };
  walk(value);
  return [...out].sort();
}

/** Keys whose incoming value would send a credential of this device to another host. */
export function credentialHostChanges(bundle: SettingsBundle): HostChange[] {
  const changes: HostChange[] = [];
  for (const [key, incoming] of Object.entries(bundle.local)) {
    if (typeof incoming !== 'string' || !isCredentialAddressKey(key)) continue;
    const current = read(key);
    if (current === null || current === incoming) continue;
    const before = hostsIn(current);
    const after = hostsIn(incoming);
    if (before.length === 0 || before.join(' ') === after.join(' ')) continue;
    changes.push({ key, from: before.join(', '), to: after.join(', ') || '–' });
  }
  return changes;
}

// --- restore -----------------------------------------------------------------------

export interface RestoreOptions {
  passphrase?: string;
  key?: SealKey;
  noSecrets?: boolean;
  keepLocalChanges?: boolean;
  acceptPlainSecrets?: boolean;
  /** Keys whose device value stays, whatever the bundle holds. */
  keepKeys?: readonly string[];
  /** Keeps every address a stored credential is sent to when the bundle names another host. */
  keepCredentialHosts?: boolean;
}

export async function restoreSettingsBundle(bundle: SettingsBundle, options: RestoreOptions = {}): Promise<{ key?: SealKey }> {
  let opened: SealedContent | null = null;
  let derived: SealKey | undefined;
  if (bundle.sealed && !options.noSecrets) {
    if (options.passphrase !== undefined) {
      const result = await openSealedWithPassphrase(bundle.sealed, options.passphrase);
      opened = result.content;
      derived = result.key;
    } else if (options.key) {
      opened = await openSealed(bundle.sealed, options.key);
    }
  }
  const base = options.keepLocalChanges ? readSyncBase() : null;
  const keep = new Set([...(options.keepKeys ?? []), ...(options.keepCredentialHosts ? credentialHostChanges(bundle).map((c) => c.key) : [])]);
  const merged = new Set<string>(MERGED_KEYS);
  const store = storage();
  try {
    for (const [key, incoming] of Object.entries(bundle.local)) {
      if (typeof incoming !== 'string' || keep.has(key)) continue;
      const current = read(key);
      if (base && !merged.has(key) && current !== (base[key] ?? null)) continue;
      const allowed = isSyncedKey(key) || (key === ICS_SUBSCRIPTIONS_KEY && options.acceptPlainSecrets && !options.noSecrets);
      if (!allowed) continue;
      store?.setItem(key, merged.has(key) ? mergeKey(key, current, incoming) : incoming);
    }
    const ics = opened?.local[ICS_SUBSCRIPTIONS_KEY];
    if (ics !== undefined) store?.setItem(ICS_SUBSCRIPTIONS_KEY, ics);
  } catch {
    // a full storage: what was written stays
  }
  if (!options.noSecrets) {
    const secrets: Record<string, string> = {};
    if (options.acceptPlainSecrets) Object.assign(secrets, bundle.secrets);
    if (opened) Object.assign(secrets, opened.secrets);
    for (const name of SEAL_KEY_SECRETS) delete secrets[name];
    if (Object.keys(secrets).length > 0) await importSecrets(secrets);
  }
  return derived ? { key: derived } : {};
}

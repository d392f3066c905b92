/**
 * The WebDAV carrier: one file "einstellungen-verschluesselt.json" in a
 * folder of the user's Nextcloud or at any WebDAV address, sealed as a whole
 * with the carrier's key before it leaves the device, so the provider sees
 * one encrypted file and nothing else. A file sealed with another passphrase
 * is never overwritten by an ordinary upload: only an explicit reset does.
 * On the desktop requests go through the program's HTTP facility (no
 * browser origin rules); the web build sends them through the gateway's
 * DAV route, since no WebDAV server answers a page's cross-origin requests.
 */
import { bytesToBase64 } from '../../core/base64.ts';
import { markText } from '../../core/errors.ts';
import { desktopFetch, isDesktop } from '../../core/gateway.ts';
import { davFetch } from '../../backends/dav/davFetch.ts';
import { getSecret, setSecret } from '../../core/secrets.ts';
import { readNextcloudAccount } from '../../business/cloud/nextcloud.ts';
import { parseJsonObject, readStorage, writeStorage } from '../../core/syncedKeys.ts';
import { buildSettingsBundle, collectSealedContent, parseSettingsBundle, restoreSettingsBundle, type RestoreOptions, type SettingsBundle } from './bundle.ts';
import { overlay } from './oneDrive.ts';
import {
  PassphraseError,
  deriveSealKey,
  isSealedBox,
  keyFits,
  openBundleText,
  openSealed,
  sealBundleText,
  sealContent,
  type SealKey,
  type SealedBox,
} from './sealedBox.ts';
import {
  SYNC_SEALED_KEY,
  SyncLockedError,
  SyncNotConfiguredError,
  WEBDAV_ACCOUNT_SECRET,
  WEBDAV_FLAVOUR_KEY,
  WEBDAV_KEY_SECRET,
  WEBDAV_SYNC_EVENT,
  fire,
  plainError,
  policyUrl,
  readSealKey,
  sealedChosen,
  syncMode,
} from './syncState.ts';

export const FILE_NAME = 'einstellungen-verschluesselt.json';
export const ENVELOPE_FORMAT = 'quorvel-e2e-settings';
export const TEXT_BAD_ENVELOPE = markText('Keine gültige verschlüsselte Sicherung von Quorvel.app.');
export const TEXT_AUTH = markText('WebDAV: Anmeldung abgelehnt – bitte Zugangsdaten bzw. App-Passwort prüfen.');
export const TEXT_STATUS = markText('WebDAV: {status}');
export const TEXT_BAD_URL = markText('Bitte eine vollständige Adresse mit https:// eingeben.');
export const TEXT_OTHER_SERVER = markText('Ihr Unternehmen gibt für den Abgleich einen anderen Server vor.');
export const TEXT_WEBDAV_OFF = markText('Der Abgleich ist vom Unternehmen abgeschaltet.');

export interface SyncEnvelope {
  format: string;
  v: 1;
  box: SealedBox;
}

export interface WebDavLocation {
  folder: string;
  file: string;
  auth: string;
  mkcol: boolean;
  host: string;
}

export interface WebDavAccount {
  url: string;
  user: string;
  password: string;
}

export type WebDavFlavour = 'nextcloud' | 'custom';

type FetchFn = (url: string, init?: RequestInit) => Promise<Response>;
let fetchOverride: FetchFn | null = null;

/**
 * Replaces the network for tests (null restores it).
 * @internal test seam
 */
export function setWebDavFetch(fn: FetchFn | null): void {
  fetchOverride = fn;
}

function basic(user: string, password: string): string {
  return 'Basic ' + bytesToBase64(new TextEncoder().encode(user + ':' + password));
}

function sameOrigin(url: string, other: string | undefined): boolean {
  if (other === undefined) return true;
  try {
    return new URL(url).origin === new URL(other).origin;
  } catch {
    return false;
  }
}

export function webDavFlavour(): WebDavFlavour {
  return readStorage(WEBDAV_FLAVOUR_KEY) === 'custom' ? 'custom' : 'nextcloud';
}

export function setWebDavFlavour(flavour: WebDavFlavour): void {
  writeStorage(WEBDAV_FLAVOUR_KEY, flavour);
  fire(WEBDAV_SYNC_EVENT);
}

export function readWebDavAccount(): WebDavAccount | null {
  const value = parseJsonObject(getSecret(WEBDAV_ACCOUNT_SECRET));
  if (!value || typeof value.url !== 'string' || typeof value.user !== 'string' || typeof value.password !== 'string') return null;
  return { url: value.url, user: value.user, password: value.password };
}

export function nextcloudBase(baseUrl: string): string {
  let base = baseUrl.trim().replace(/\/+$/, '');
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(base)) base = 'https://' + base;
  return base;
}

/** Where the file lives, or null when the flavour's account is missing or not the policy's server. */
export function webDavLocation(flavour: WebDavFlavour = webDavFlavour()): WebDavLocation | null {
  const pinned = policyUrl();
  if (flavour === 'nextcloud') {
    const account = readNextcloudAccount();
    if (!account) return null;
    const base = nextcloudBase(account.baseUrl);
    if (!base.toLowerCase().startsWith('https://') || !sameOrigin(base, pinned)) return null;
    const folder = base + '/remote.php/dav/files/' + encodeURIComponent(account.user) + '/Quorvel.app/';
    return { folder, file: folder + FILE_NAME, auth: basic(account.user, account.appPassword), mkcol: true, host: new URL(base).host };
  }
  const account = readWebDavAccount();
  if (!account || !sameOrigin(account.url, pinned)) return null;
  return { folder: account.url, file: account.url + FILE_NAME, auth: basic(account.user, account.password), mkcol: false, host: new URL(account.url).host };
}

/** Checks and stores the custom address (or clears it without an account). */
export async function saveWebDavAccount(account: WebDavAccount | null): Promise<void> {
  if (!account) {
    await setSecret(WEBDAV_ACCOUNT_SECRET, '');
    fire(WEBDAV_SYNC_EVENT);
    return;
  }
  let url: URL;
  try {
    url = new URL(account.url.trim());
  } catch {
    throw plainError(TEXT_BAD_URL);
  }
  if (url.protocol !== 'https:' || url.username || url.password || url.search || url.hash || account.url.includes('?') || account.url.includes('#')) {
    throw plainError(TEXT_BAD_URL);
  }
  if (!sameOrigin(url.href, policyUrl())) throw plainError(TEXT_OTHER_SERVER);
  const normalised = url.origin + url.pathname.replace(/\/+$/, '') + '/';
  await setSecret(WEBDAV_ACCOUNT_SECRET, JSON.stringify({ url: normalised, user: account.user.trim(), password: account.password }));
  fire(WEBDAV_SYNC_EVENT);
}

// --- requests --------------------------------------------------------------------------

async function request(location: WebDavLocation, url: string, init: RequestInit): Promise<Response> {
  const headers = new Headers(init.headers);
  headers.set('Authorization', location.auth);
  if (fetchOverride) return fetchOverride(url, { ...init, headers });
  if (isDesktop()) return desktopFetch(url, { ...init, headers });
  const flat: Record<string, string> = {};
  headers.forEach((value, name) => (flat[name] = value));
  const body = typeof init.body === 'string' ? init.body : undefined;
  return davFetch(url, body !== undefined ? { method: init.method ?? 'GET', headers: flat, body } : { method: init.method ?? 'GET', headers: flat });
}

function failure(status: number): Error {
  return status === 401 || status === 403 ? plainError(TEXT_AUTH) : plainError(TEXT_STATUS, { status });
}

const PROPFIND = '<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:prop><d:getetag/><d:getlastmodified/></d:prop></d:propfind>';

function firstElement(xml: string, name: string): string | null {
  const match = new RegExp('<(?:[A-Za-z0-9_.-]+:)?' + name + '(?:\\s[^>]*)?>([^<]*)<', 'i').exec(xml);
  const text = match?.[1]?.trim();
  return text ? text : null;
}

export async function webDavVersion(location: WebDavLocation): Promise<string | null> {
  const response = await request(location, location.file, {
    method: 'PROPFIND',
    headers: { Depth: '0', 'Content-Type': 'application/xml' },
    body: PROPFIND,
  });
  if (response.status === 404) return null;
  if (!response.ok && response.status !== 207) throw failure(response.status);
  const xml = await response.text();
  return firstElement(xml, 'getetag') ?? firstElement(xml, 'getlastmodified') ?? 'vorhanden';
}

export async function webDavRead(location: WebDavLocation): Promise<string | null> {
  const response = await request(location, location.file, { method: 'GET' });
  if (response.status === 404) return null;
  if (!response.ok) throw failure(response.status);
  return response.text();
}

export async function webDavWrite(location: WebDavLocation, text: string): Promise<void> {
  if (location.mkcol) await request(location, location.folder, { method: 'MKCOL' }).catch(() => undefined);
  const response = await request(location, location.file, { method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: text });
  if (!response.ok) throw failure(response.status);
}

// --- envelope ------------------------------------------------------------------------------

export function parseEnvelope(text: string): SyncEnvelope {
  let value: Record<string, unknown> | null = null;
  try {
    value = JSON.parse(text) as Record<string, unknown>;
  } catch {
    // below
  }
  if (!value || typeof value !== 'object' || value.format !== ENVELOPE_FORMAT || value.v !== 1 || !isSealedBox(value.box)) {
    throw plainError(TEXT_BAD_ENVELOPE);
  }
  return { format: ENVELOPE_FORMAT, v: 1, box: value.box };
}

async function openEnvelope(envelope: SyncEnvelope, key: SealKey): Promise<SettingsBundle> {
  return parseSettingsBundle(await openBundleText(envelope.box, key));
}

async function envelopeText(bundle: SettingsBundle, key: SealKey): Promise<string> {
  return JSON.stringify({ format: ENVELOPE_FORMAT, v: 1, box: await sealBundleText(JSON.stringify(bundle), key) });
}

/** The stripped bundle, with the sealed part when credentials travel (over the remote one when it fits). */
async function freshBundle(key: SealKey, remote: SettingsBundle | null): Promise<SettingsBundle> {
  const bundle = buildSettingsBundle();
  if (syncMode() === 'allowed' && sealedChosen()) {
    const before = remote?.sealed && keyFits(key, remote.sealed) ? await openSealed(remote.sealed, key).catch(() => ({ secrets: {}, local: {} })) : { secrets: {}, local: {} };
    bundle.sealed = await sealContent(overlay(before, collectSealedContent()), key);
  }
  return bundle;
}

function required(): WebDavLocation {
  const location = webDavLocation();
  if (!location) throw new SyncNotConfiguredError();
  return location;
}

async function readRemote(location: WebDavLocation, key: SealKey): Promise<SettingsBundle | null> {
  const text = await webDavRead(location);
  if (text === null) return null;
  const envelope = parseEnvelope(text);
  if (!keyFits(key, envelope.box)) throw new SyncLockedError();
  try {
    return await openEnvelope(envelope, key);
  } catch (err) {
    if (err instanceof PassphraseError) throw new SyncLockedError();
    throw err;
  }
}

export async function uploadToWebDav(): Promise<void> {
  if (syncMode() === 'off') throw plainError(TEXT_WEBDAV_OFF);
  const key = readSealKey(WEBDAV_KEY_SECRET);
  if (!key) throw new SyncLockedError();
  const location = required();
  const remote = await readRemote(location, key);
  await webDavWrite(location, await envelopeText(await freshBundle(key, remote), key));
}

async function restoreInner(bundle: SettingsBundle, key: SealKey, options: Pick<RestoreOptions, 'keepLocalChanges'>): Promise<void> {
  const mode = syncMode();
  const useKey = mode === 'allowed' && bundle.sealed && keyFits(key, bundle.sealed);
  try {
    await restoreSettingsBundle(bundle, { ...options, keepCredentialHosts: true, ...(useKey ? { key } : {}), noSecrets: mode !== 'allowed' });
  } catch {
    await restoreSettingsBundle(bundle, { ...options, keepCredentialHosts: true, noSecrets: true });
  }
}

export async function restoreFromWebDav(options: Pick<RestoreOptions, 'keepLocalChanges'> = {}): Promise<boolean> {
  if (syncMode() === 'off') return false;
  const location = required();
  const key = readSealKey(WEBDAV_KEY_SECRET);
  const text = await webDavRead(location);
  if (text === null) return false;
  if (!key) throw new SyncLockedError();
  const envelope = parseEnvelope(text);
  if (!keyFits(key, envelope.box)) throw new SyncLockedError();
  let bundle: SettingsBundle;
  try {
    bundle = await openEnvelope(envelope, key);
  } catch {
    throw new SyncLockedError();
  }
  await restoreInner(bundle, key, options);
  return true;
}

export async function joinWebDavSync(passphrase: string, options: Pick<RestoreOptions, 'keepLocalChanges'> = {}): Promise<'joined' | 'created'> {
  const location = required();
  const text = await webDavRead(location);
  if (text !== null) {
    const envelope = parseEnvelope(text);
    const key = await deriveSealKey(passphrase, envelope.box.salt, envelope.box.iter);
    const bundle = await openEnvelope(envelope, key);
    await setSecret(WEBDAV_KEY_SECRET, JSON.stringify(key));
    await restoreInner(bundle, key, options);
    return 'joined';
  }
  const key = await deriveSealKey(passphrase);
  await setSecret(WEBDAV_KEY_SECRET, JSON.stringify(key));
  await webDavWrite(location, await envelopeText(await freshBundle(key, null), key));
  return 'created';
}

export async function resetWebDavSync(passphrase: string): Promise<void> {
  const location = required();
  const key = await deriveSealKey(passphrase);
  await setSecret(WEBDAV_KEY_SECRET, JSON.stringify(key));
  await webDavWrite(location, await envelopeText(await freshBundle(key, null), key));
}

export async function lockWebDavSync(): Promise<void> {
  await setSecret(WEBDAV_KEY_SECRET, '');
  fire(WEBDAV_SYNC_EVENT);
}

export function setSealedSync(on: boolean): void {
  writeStorage(SYNC_SEALED_KEY, on ? 'on' : 'off');
  fire(WEBDAV_SYNC_EVENT);
}

export interface WebDavStatus {
  configured: boolean;
  host?: string;
  unlocked: boolean;
  remote: 'unknown' | 'none' | 'fits' | 'other';
}

export async function webDavSyncStatus(): Promise<WebDavStatus> {
  const location = webDavLocation();
  const key = readSealKey(WEBDAV_KEY_SECRET);
  if (!location) return { configured: false, unlocked: !!key, remote: 'unknown' };
  const text = await webDavRead(location);
  let remote: WebDavStatus['remote'] = 'none';
  if (text !== null) {
    try {
      remote = keyFits(key, parseEnvelope(text).box) ? 'fits' : 'other';
    } catch {
      remote = 'other';
    }
  }
  return { configured: true, host: location.host, unlocked: !!key, remote };
}

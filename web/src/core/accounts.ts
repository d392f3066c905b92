/**
 * The stored mail accounts: the main IMAP and Exchange (EWS) accounts and
 * the lists of extra ones, as small records in web storage, with their
 * passwords in the secrets store. Also the platform helpers for key names.
 */
import { t } from './i18n.ts';
import { pageControl } from './page.ts';
import { getSecret, setSecret } from './secrets.ts';

export interface ServerSettings {
  host: string;
  port: number;
  secure: boolean;
}

/** The `Account` of the native mail commands without its password. */
export interface ImapAccountRecord {
  user: string;
  email: string;
  name: string;
  imap: ServerSettings;
  smtp: ServerSettings;
}

export interface ImapCredentials extends ImapAccountRecord {
  pass: string;
}

export type EwsAuth = 'auto' | 'ntlm' | 'basic';

export interface EwsAccountRecord {
  email: string;
  name: string;
  url: string;
  user: string;
  auth: EwsAuth;
  pin?: string;
  server?: string;
}

export interface EwsCredentials {
  auth: EwsAuth;
  user: string;
  password: string;
}

export const IMAP_ACCOUNT_KEY = 'tarvik-mail.imap-account';
export const IMAP_SHARED_KEY = 'tarvik-mail.imap-shared';
export const EWS_ACCOUNT_KEY = 'tarvik-mail.ews-account';
export const EWS_EXTRA_KEY = 'tarvik-mail.ews-extra';

export const TEXT_NO_IMAP_ACCOUNT = 'Kein IMAP-Konto eingerichtet';
export const TEXT_NO_EWS_ACCOUNT = 'Kein Exchange-Konto eingerichtet';

type StorageKind = 'local' | 'session';

function storage(kind: StorageKind): Storage | undefined {
  try {
    return (kind === 'local' ? globalThis.localStorage : globalThis.sessionStorage) ?? undefined;
  } catch {
    return undefined;
  }
}

function readJson(kind: StorageKind, key: string): unknown {
  try {
    const text = storage(kind)?.getItem(key);
    return text === null || text === undefined ? null : (JSON.parse(text) as unknown);
  } catch {
    return null;
  }
}

function write(kind: StorageKind, key: string, value: unknown): void {
  try {
    storage(kind)?.setItem(key, JSON.stringify(value));
  } catch {
    // ignored: the secret is stored all the same
  }
}

function remove(kind: StorageKind, key: string): void {
  try {
    storage(kind)?.removeItem(key);
  } catch {
    // ignored
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function loadMain(key: string): unknown {
  const local = readJson('local', key);
  if (local !== null) return local;
  return readJson('session', key);
}

/** Writes the main record to one storage only, then its password. */
function saveMain(key: string, record: unknown, secret: string, password: string, remember: boolean): Promise<boolean> {
  write(remember ? 'local' : 'session', key, record);
  remove(remember ? 'session' : 'local', key);
  return setSecret(secret, password, { sessionOnly: !remember });
}

function readList(key: string): unknown[] {
  const list = readJson('local', key);
  return Array.isArray(list) ? list : [];
}

function sameAddress(a: unknown, b: string): boolean {
  return typeof a === 'string' && a.toLowerCase() === b.toLowerCase();
}

function saveToList<R extends { email: string }>(
  key: string,
  record: R,
  secretPrefix: string,
  password: string,
  remember: boolean,
): Promise<boolean> {
  const kept = readList(key).filter((entry) => !(isObject(entry) && sameAddress(entry.email, record.email)));
  write('local', key, [...kept, record]);
  return setSecret(secretPrefix + record.email.toLowerCase(), password, { sessionOnly: !remember });
}

function removeFromList(key: string, secretPrefix: string, address: string): Promise<boolean> {
  const kept = readList(key).filter((entry) => !(isObject(entry) && sameAddress(entry.email, address)));
  write('local', key, kept);
  return setSecret(secretPrefix + address.toLowerCase(), '');
}

// --- IMAP ----------------------------------------------------------------------

const IMAP_SECRET = 'imap-password';
const IMAP_EXTRA_SECRET = 'imap-shared-pass:';

export function loadImapAccount(): ImapAccountRecord | null {
  const record = loadMain(IMAP_ACCOUNT_KEY);
  return isObject(record) ? (record as unknown as ImapAccountRecord) : null;
}

/** Resolves true once the password is saved encrypted. */
export function saveImapAccount(record: ImapAccountRecord, password: string, remember = true): Promise<boolean> {
  remove('local', IMAP_SIGNED_OUT_KEY);
  return saveMain(IMAP_ACCOUNT_KEY, record, IMAP_SECRET, password, remember);
}

export function imapCredentials(): ImapCredentials {
  const record = loadImapAccount();
  if (!record) throw new Error(t(TEXT_NO_IMAP_ACCOUNT));
  return { ...record, pass: getSecret(IMAP_SECRET) };
}

/**
 * Device-only: the main IMAP account signed out last, without its password,
 * when it was kept on this device (the password remembered). The sign-in
 * form offers its name and servers again for the same address; an account
 * signed in "not remembered" leaves nothing behind.
 */
const IMAP_SIGNED_OUT_KEY = 'qvl-device.imap-signed-out';

export function signedOutImapAccount(): ImapAccountRecord | null {
  const record = readJson('local', IMAP_SIGNED_OUT_KEY);
  return isObject(record) && typeof (record as { email?: unknown }).email === 'string' ? (record as unknown as ImapAccountRecord) : null;
}

export async function removeImapAccount(): Promise<void> {
  const kept = readJson('local', IMAP_ACCOUNT_KEY);
  if (isObject(kept)) write('local', IMAP_SIGNED_OUT_KEY, kept);
  else remove('local', IMAP_SIGNED_OUT_KEY);
  remove('local', IMAP_ACCOUNT_KEY);
  remove('session', IMAP_ACCOUNT_KEY);
  await setSecret(IMAP_SECRET, '');
  pageControl.reload();
}

export function listImapExtra(): ImapAccountRecord[] {
  return readList(IMAP_SHARED_KEY).filter(isObject) as unknown as ImapAccountRecord[];
}

export function saveImapExtra(record: ImapAccountRecord, password: string, remember = true): Promise<boolean> {
  return saveToList(IMAP_SHARED_KEY, record, IMAP_EXTRA_SECRET, password, remember);
}

export function removeImapExtra(address: string): Promise<boolean> {
  return removeFromList(IMAP_SHARED_KEY, IMAP_EXTRA_SECRET, address);
}

/** Credentials of an extra account, with the password read at each call. */
export function imapExtraCredentials(record: ImapAccountRecord): () => Promise<ImapCredentials> {
  return async () => ({ ...record, pass: getSecret(IMAP_EXTRA_SECRET + record.email.toLowerCase()) });
}

// --- Exchange ------------------------------------------------------------------

const EWS_SECRET = 'ews-password';
const EWS_EXTRA_SECRET = 'ews-extra-pass:';

function isEwsRecord(value: unknown): value is EwsAccountRecord {
  return isObject(value) && typeof value.url === 'string' && typeof value.email === 'string';
}

export function loadEwsAccount(): EwsAccountRecord | null {
  const record = loadMain(EWS_ACCOUNT_KEY);
  return isEwsRecord(record) ? record : null;
}

export function saveEwsAccount(record: EwsAccountRecord, password: string, remember = true): Promise<boolean> {
  return saveMain(EWS_ACCOUNT_KEY, record, EWS_SECRET, password, remember);
}

export function ewsCredentials(): EwsCredentials {
  const record = loadEwsAccount();
  if (!record) throw new Error(t(TEXT_NO_EWS_ACCOUNT));
  return { auth: record.auth, user: record.user, password: getSecret(EWS_SECRET) };
}

export async function removeEwsAccount(): Promise<void> {
  remove('local', EWS_ACCOUNT_KEY);
  remove('session', EWS_ACCOUNT_KEY);
  await setSecret(EWS_SECRET, '');
  pageControl.reload();
}

export function listEwsExtra(): EwsAccountRecord[] {
  return readList(EWS_EXTRA_KEY).filter(
    (entry): entry is EwsAccountRecord =>
      isObject(entry) && Object.keys(entry).length > 0 && typeof entry.url === 'string',
  );
}

export function saveEwsExtra(record: EwsAccountRecord, password: string, remember = true): Promise<boolean> {
  return saveToList(EWS_EXTRA_KEY, record, EWS_EXTRA_SECRET, password, remember);
}

export function removeEwsExtra(address: string): Promise<boolean> {
  return removeFromList(EWS_EXTRA_KEY, EWS_EXTRA_SECRET, address);
}

export function ewsExtraCredentials(record: EwsAccountRecord): () => Promise<EwsCredentials> {
  return async () => ({
    auth: record.auth,
    user: record.user,
    password: getSecret(EWS_EXTRA_SECRET + record.email.toLowerCase()),
  });
}

// --- platform helpers ------------------------------------------------------------

interface NavigatorWithData {
  userAgentData?: { platform?: string };
  platform?: string;
  userAgent?: string;
  maxTouchPoints?: number;
}

function nav(): NavigatorWithData | undefined {
  return globalThis.navigator as NavigatorWithData | undefined;
}

let macCache: boolean | undefined;

/** True on Apple platforms; computed once per page. */
export function isMac(): boolean {
  if (macCache === undefined) {
    const n = nav();
    if (!n) return (macCache = false);
    const text = [n.userAgentData?.platform ?? '', n.platform ?? '', n.userAgent ?? ''].join(' ').toLowerCase();
    macCache = /mac|iphone|ipad|ipod/.test(text);
  }
  return macCache;
}

export function isChromeOS(userAgent = nav()?.userAgent ?? '', platform = nav()?.platform ?? ''): boolean {
  return /\bCrOS\b/.test(userAgent) || /chrome ?os/i.test(platform);
}

export function isIOS(): boolean {
  const n = nav();
  if (!n) return false;
  const agent = (n.userAgent ?? '').toLowerCase();
  return /iphone|ipad|ipod/.test(agent) || (agent.includes('macintosh') && (n.maxTouchPoints ?? 0) > 1);
}

export function modKeyLabel(label = 'Strg'): string {
  return isMac() ? '⌘' : label;
}

/** On Apple platforms "Strg+" becomes "⌘" and "Alt+" becomes "⌥". */
export function shortcutLabel(text: string, apple = isMac()): string {
  if (!apple) return text;
  return text.replace(/\b(?:Strg|Ctrl|CTRL)\s*\+\s*/g, '⌘').replace(/\bAlt\s*\+\s*/g, '⌥');
}

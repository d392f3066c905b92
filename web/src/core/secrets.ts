/**
 * The secrets store: the one place for passwords, tokens and API keys.
 *
 * Two maps from secret name to value, one persistent (local storage) and one
 * for the session (session storage), each kept as AES-GCM ciphertext under a
 * 256-bit key that Web Crypto generated as non-extractable and that lives in
 * the IndexedDB database "tarvik-mail-secrets". The page can use the key but
 * never read it out. Reads are synchronous from memory; every write changes
 * memory and queues an encrypted save. A caller learns from the promise of
 * `setSecret` whether the value really was saved.
 */

const DB_NAME = 'tarvik-mail-secrets';
const DB_VERSION = 1;
const KEY_STORE = 'keys';
const KEY_ID = 'aes-gcm-v1';
export const PERSISTENT_ENTRY = 'tarvik-mail.secrets.v1';
export const SESSION_ENTRY = 'tarvik-mail.session-secrets.v1';
const LEGACY_PREFIX = 'tarvik-mail.';

/** Secrets that earlier versions kept in plain local storage. */
export const legacySecretNames = ['odoo-api-key', 'webex-token', 'google-token', 'zoom-token', 'imap-password'] as const;

export const TEXT_SECRETS_UNREADABLE =
  'Die gespeicherten Zugangsdaten ließen sich nicht entschlüsseln. Bitte melden Sie sich bei Ihren Konten erneut an.';
/** Window event fired when stored secrets could not be decrypted; detail is the German text. */
export const SECRETS_NOTICE_EVENT = 'quorvel:secrets-notice';

export interface SetSecretOptions {
  sessionOnly?: boolean;
}

export interface LoadSecretsOptions {
  /** Shows the notice about unreadable secrets (the German text) to the user. */
  notify?: (text: string) => void;
}

let key: CryptoKey | null = null;
let database: IDBDatabase | null = null;
let persistent = new Map<string, string>();
let session = new Map<string, string>();
let saveQueue: Promise<unknown> = Promise.resolve();
let loading: Promise<void> | null = null;
let keyLookup: Promise<CryptoKey> | null = null;
let resetDone = false;
let unreadable: string | null = null;

function subtle(): SubtleCrypto | undefined {
  const scope = globalThis as typeof globalThis & { isSecureContext?: boolean };
  if (scope.isSecureContext !== true) return undefined;
  return scope.crypto?.subtle;
}

function localStore(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

function sessionStore(): Storage | undefined {
  try {
    return globalThis.sessionStorage ?? undefined;
  } catch {
    return undefined;
  }
}

function readEntry(storage: Storage | undefined, name: string): string | null {
  try {
    return storage?.getItem(name) ?? null;
  } catch {
    return null;
  }
}

// --- base64 (standard alphabet, with padding) -------------------------------

function toBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

function fromBase64(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// --- the key database --------------------------------------------------------

function requestDone<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error('IndexedDB request failed'));
  });
}

function openDatabase(): Promise<IDBDatabase> {
  if (database) return Promise.resolve(database);
  const factory = globalThis.indexedDB;
  if (!factory) return Promise.reject(new Error('no IndexedDB'));
  return new Promise((resolve, reject) => {
    const request = factory.open(DB_NAME, DB_VERSION);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(KEY_STORE)) request.result.createObjectStore(KEY_STORE);
    };
    request.onsuccess = () => {
      const db = request.result;
      // Another tab resetting the store must not be blocked by us.
      db.onversionchange = () => {
        db.close();
        if (database === db) database = null;
      };
      database = db;
      resolve(db);
    };
    request.onerror = () => reject(request.error ?? new Error('IndexedDB open failed'));
    request.onblocked = () => reject(new Error('IndexedDB open blocked'));
  });
}

function isAesKey(value: unknown): value is CryptoKey {
  return (
    typeof CryptoKey !== 'undefined' &&
    value instanceof CryptoKey &&
    value.algorithm.name === 'AES-GCM' &&
    value.usages.includes('encrypt') &&
    value.usages.includes('decrypt')
  );
}

async function readKey(db: IDBDatabase): Promise<CryptoKey | undefined> {
  const tx = db.transaction(KEY_STORE, 'readonly');
  const value: unknown = await requestDone(tx.objectStore(KEY_STORE).get(KEY_ID));
  if (value === undefined) return undefined;
  if (!isAesKey(value)) throw new Error('stored key is not an AES-GCM key');
  return value;
}

/** Inserts `fresh` unless a key is there already (another tab may have won); true when `fresh` went in. */
function insertKey(db: IDBDatabase, fresh: CryptoKey): Promise<boolean> {
  return new Promise((resolve, reject) => {
    const tx = db.transaction(KEY_STORE, 'readwrite');
    const request = tx.objectStore(KEY_STORE).add(fresh, KEY_ID);
    let taken = false;
    request.onerror = (event) => {
      if (request.error?.name === 'ConstraintError') {
        taken = true;
        event.preventDefault();
      }
    };
    tx.oncomplete = () => resolve(!taken);
    tx.onabort = () => (taken ? resolve(false) : reject(tx.error ?? new Error('key not stored')));
    tx.onerror = () => {
      if (!taken) reject(tx.error ?? new Error('key not stored'));
    };
  });
}

async function obtainKey(crypto: SubtleCrypto): Promise<CryptoKey> {
  // A new key is made while the database opens: on a first start each step
  // waits for the page's busy script thread, so the steps that can run side
  // by side do. When a key is stored, the new one is simply dropped.
  const generated = crypto.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
  generated.catch(() => undefined);
  const db = await openDatabase();
  const found = await readKey(db);
  if (found) return found;
  const fresh = await generated;
  if (await insertKey(db, fresh)) return fresh;
  // Another tab stored its key first: every tab uses that one.
  const stored = await readKey(db);
  if (!stored) throw new Error('key missing after insert');
  return stored;
}

// --- entries -------------------------------------------------------------------

async function encryptMap(crypto: SubtleCrypto, cryptoKey: CryptoKey, map: Map<string, string>): Promise<string> {
  const plain = new TextEncoder().encode(JSON.stringify(Object.fromEntries(map)));
  const iv = globalThis.crypto.getRandomValues(new Uint8Array(12));
  const data = new Uint8Array(await crypto.encrypt({ name: 'AES-GCM', iv }, cryptoKey, plain));
  return JSON.stringify({ iv: toBase64(iv), data: toBase64(data) });
}

/** The map of an entry; `failed` when there was an entry that could not be read. */
async function decryptEntry(
  crypto: SubtleCrypto,
  cryptoKey: CryptoKey,
  text: string | null,
): Promise<{ map: Map<string, string>; failed: boolean }> {
  if (text === null || text === '') return { map: new Map(), failed: false };
  try {
    const entry: unknown = JSON.parse(text);
    if (typeof entry !== 'object' || entry === null) throw new Error('not an entry');
    const { iv, data } = entry as { iv?: unknown; data?: unknown };
    if (typeof iv !== 'string' || typeof data !== 'string') throw new Error('not an entry');
    const plain = await crypto.decrypt({ name: 'AES-GCM', iv: fromBase64(iv) }, cryptoKey, fromBase64(data));
    const value: unknown = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(plain));
    if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new Error('not a map');
    const map = new Map<string, string>();
    for (const [name, secret] of Object.entries(value)) {
      if (typeof secret === 'string' && secret !== '') map.set(name, secret);
    }
    return { map, failed: false };
  } catch {
    return { map: new Map(), failed: true };
  }
}

// --- saving --------------------------------------------------------------------

/** Encrypts both maps as they are now and writes them; false when nothing was saved. */
async function saveNow(): Promise<boolean> {
  const cryptoKey = key;
  const crypto = subtle();
  if (!cryptoKey || !crypto) return false;
  try {
    const local = localStore();
    const sess = sessionStore();
    if (!local || !sess) return false;
    local.setItem(PERSISTENT_ENTRY, await encryptMap(crypto, cryptoKey, persistent));
    sess.setItem(SESSION_ENTRY, await encryptMap(crypto, cryptoKey, session));
    return true;
  } catch {
    return false;
  }
}

/** Queues a save behind the previous one; resolves with its outcome. */
function queueSave(): Promise<boolean> {
  const run = saveQueue.then(saveNow, saveNow);
  saveQueue = run;
  return run;
}

// --- the interface ---------------------------------------------------------------

/**
 * Unlocks the store: obtains the key, decrypts both maps and moves legacy
 * plain entries in. Always resolves; without a key the store stays locked.
 */
export function loadSecrets(options: LoadSecretsOptions = {}): Promise<void> {
  loading ??= unlock(options.notify).catch(() => undefined);
  return loading;
}

/**
 * Starts reading (or creating) the key before the rest of the page has
 * loaded: on a fresh profile the first IndexedDB open and the key's creation
 * take about as long as the page's scripts. `loadSecrets` goes on from the
 * same lookup; nothing is readable or writable before it.
 */
export function startKeyLookup(): void {
  const crypto = subtle();
  if (resetDone || !crypto || keyLookup) return;
  keyLookup = obtainKey(crypto);
  // A failure is met again by the unlock, which leaves the store locked.
  keyLookup.catch(() => undefined);
}

async function unlock(notify?: (text: string) => void): Promise<void> {
  const crypto = subtle();
  if (resetDone || !crypto) return;
  const cryptoKey = await (keyLookup ?? obtainKey(crypto));
  if (resetDone) return;
  const stored = await decryptEntry(crypto, cryptoKey, readEntry(localStore(), PERSISTENT_ENTRY));
  const stored2 = await decryptEntry(crypto, cryptoKey, readEntry(sessionStore(), SESSION_ENTRY));
  if (resetDone) return;
  key = cryptoKey;
  persistent = stored.map;
  session = stored2.map;

  const local = localStore();
  const legacy: string[] = [];
  for (const name of legacySecretNames) {
    const plain = readEntry(local, LEGACY_PREFIX + name);
    if (plain === null) continue;
    legacy.push(name);
    if (plain !== '' && !persistent.get(name)) persistent.set(name, plain);
  }
  // The plain copies go only once the encrypted map holds them.
  if (legacy.length > 0 && (await queueSave())) {
    for (const name of legacy) {
      try {
        local?.removeItem(LEGACY_PREFIX + name);
      } catch {
        // stays for the next start
      }
    }
  }

  if (stored.failed || stored2.failed) {
    unreadable = TEXT_SECRETS_UNREADABLE;
    try {
      globalThis.dispatchEvent?.(new CustomEvent(SECRETS_NOTICE_EVENT, { detail: unreadable }));
    } catch {
      // no window to tell
    }
    try {
      notify?.(unreadable);
    } catch {
      // the notice is a courtesy; the store works on
    }
  }
}

/** The German notice when stored secrets could not be decrypted at unlock, else null. */
export function secretsNotice(): string | null {
  return unreadable;
}

/** Whether the store holds its key (writes are saved). */
export function secretsUnlocked(): boolean {
  return key !== null;
}

/** The secret's value: session map first, then the persistent map, else empty. */
export function getSecret(name: string): string {
  return session.get(name) || persistent.get(name) || '';
}

/**
 * Sets or (with the empty text) deletes a secret and saves. Resolves true
 * once the value is saved encrypted; false when the store is locked or the
 * save failed: the value then lives in memory only and is lost on reload.
 */
export function setSecret(name: string, value: string, options: SetSecretOptions = {}): Promise<boolean> {
  persistent.delete(name);
  session.delete(name);
  if (value !== '') (options.sessionOnly ? session : persistent).set(name, value);
  return queueSave();
}

/** A copy of the persistent map; session-only secrets are never exported. */
export function exportSecrets(): Record<string, string> {
  return Object.fromEntries(persistent);
}

/** Writes every non-empty member into the persistent map and saves. */
export function importSecrets(map: Record<string, unknown>): Promise<boolean> {
  for (const [name, value] of Object.entries(map)) {
    if (typeof value === 'string' && value !== '') persistent.set(name, value);
  }
  return queueSave();
}

/**
 * Empties both maps, removes both entries, forgets the key and deletes the
 * key database. The store stays locked for the rest of the page's life.
 */
export async function resetSecrets(): Promise<void> {
  resetDone = true;
  key = null;
  persistent = new Map();
  session = new Map();
  // A save already running finishes before the entries go.
  await saveQueue.catch(() => undefined);
  for (const [storage, name] of [
    [localStore(), PERSISTENT_ENTRY],
    [sessionStore(), SESSION_ENTRY],
  ] as const) {
    try {
      storage?.removeItem(name);
    } catch {
      // nothing to remove
    }
  }
  database?.close();
  database = null;
  const factory = globalThis.indexedDB;
  if (!factory) return;
  await new Promise<void>((resolve) => {
    try {
      const request = factory.deleteDatabase(DB_NAME);
      request.onsuccess = () => resolve();
      request.onerror = () => resolve();
      request.onblocked = () => resolve();
    } catch {
      resolve();
    }
  });
}

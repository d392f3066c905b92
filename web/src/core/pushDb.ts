/**
 * The small key-value store shared with the web build's service worker
 * (IndexedDB "quorvel-push", store "kv"). Writes never reject.
 */
const DB_NAME = 'quorvel-push';
const STORE = 'kv';

// Set while all local data is being deleted: a write after that would make
// the database anew behind the deletion.
let shut = false;

/** Refuses every later read and write of this page (all local data goes). */
export function shutPushDb(): void {
  shut = true;
}

function open(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    if (shut) {
      reject(new Error('shut'));
      return;
    }
    const req = indexedDB.open(DB_NAME, 1);
    req.onupgradeneeded = () => {
      if (!req.result.objectStoreNames.contains(STORE)) req.result.createObjectStore(STORE);
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
    req.onblocked = () => reject(new Error('blocked'));
  });
}

/** Writes `value` under `key`; undefined deletes the key. Every failure is swallowed. */
export async function pushDbSet(key: string, value: unknown): Promise<void> {
  try {
    const db = await open();
    await new Promise<void>((resolve, reject) => {
      const tx = db.transaction(STORE, 'readwrite');
      const store = tx.objectStore(STORE);
      if (value === undefined) store.delete(key);
      else store.put(value, key);
      tx.oncomplete = () => resolve();
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error);
    });
    db.close();
  } catch {
    // best effort
  }
}

export async function pushDbGet(key: string): Promise<unknown> {
  try {
    const db = await open();
    const value = await new Promise<unknown>((resolve, reject) => {
      const req = db.transaction(STORE, 'readonly').objectStore(STORE).get(key);
      req.onsuccess = () => resolve(req.result);
      req.onerror = () => reject(req.error);
    });
    db.close();
    return value;
  } catch {
    return undefined;
  }
}

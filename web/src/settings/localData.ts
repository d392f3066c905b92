/**
 * Deleting everything the program stored on this device: the secrets store,
 * every IndexedDB database, local and session storage, the Cache Storage and
 * the service workers, then a fresh start at "/". A database that another
 * window still holds open is not counted as deleted: the caller is told
 * which windows to close and the deletion waits until the browser reports it
 * done.
 */
import { listOtherWindows } from '../core/windowPresence.ts';
import { resetSecrets } from '../core/secrets.ts';
import { shutPushDb } from '../core/pushDb.ts';

export interface ResetOptions {
  /** Called while a deletion waits for other windows, with their descriptions (possibly none yet). */
  onBlocked?: (windows: string[]) => void;
  /** Called once nothing waits any more. */
  onUnblocked?: () => void;
  /** Closes this page's own databases for good first, so that nothing here opens them again. */
  closeOwn?: () => void;
  /** Replaces the page at the end (tests). */
  navigate?: (url: string) => void;
}

function deleteDatabase(factory: IDBFactory, name: string, options: ResetOptions): Promise<void> {
  return new Promise((resolve) => {
    let stop: (() => void) | undefined;
    const finish = () => {
      if (stop) {
        stop();
        options.onUnblocked?.();
      }
      resolve();
    };
    try {
      const request = factory.deleteDatabase(name);
      request.onsuccess = finish;
      request.onerror = finish;
      request.onblocked = () => {
        options.onBlocked?.([]);
        stop ??= listOtherWindows((windows) => options.onBlocked?.(windows));
      };
    } catch {
      resolve();
    }
  });
}

async function databaseNames(factory: IDBFactory): Promise<string[]> {
  try {
    const list = typeof factory.databases === 'function' ? await factory.databases() : [];
    return list.map((entry) => entry.name).filter((name): name is string => typeof name === 'string');
  } catch {
    return [];
  }
}

// Rounds of listing and deleting: work still running in this page may open a database again meanwhile.
const ROUNDS = 3;

export async function resetAllLocalData(options: ResetOptions = {}): Promise<void> {
  try {
    options.closeOwn?.();
  } catch {
    // deleting waits for it instead
  }
  shutPushDb();
  try {
    await resetSecrets();
  } catch {
    // the rest goes on
  }
  const factory = globalThis.indexedDB;
  if (factory) {
    for (let round = 0; round < ROUNDS; round++) {
      const names = await databaseNames(factory);
      if (names.length === 0) break;
      // One after the other, so that a blocked one is reported on its own.
      for (const name of names) await deleteDatabase(factory, name, options);
    }
  }
  for (const storage of [globalThis.localStorage, globalThis.sessionStorage]) {
    try {
      storage?.clear();
    } catch {
      // nothing stored
    }
  }
  try {
    const caches = globalThis.caches;
    if (caches) for (const name of await caches.keys()) await caches.delete(name);
  } catch {
    // no caches
  }
  try {
    const workers = globalThis.navigator?.serviceWorker;
    if (workers) for (const registration of await workers.getRegistrations()) await registration.unregister();
  } catch {
    // no service workers
  }
  if (options.navigate) options.navigate('/');
  else globalThis.location?.replace('/');
}

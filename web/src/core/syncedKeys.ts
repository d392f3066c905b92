/**
 * The small local-storage maps that travel between devices with the
 * settings sync: the merge function each synced key is merged with when a
 * copy from another device arrives, and the debounced "quorvel:sync-once"
 * request that asks for one sync soon after a local change. The stores that
 * own the keys register their merge here when their module loads, so the
 * settings sync needs to know none of them.
 */

/** Asks the settings sync for one pass (fired a few seconds after local changes). */
export const SYNC_ONCE_EVENT = 'quorvel:sync-once';
/** Fired by the settings sync after it wrote synced keys into local storage. */
export const SETTINGS_LIVE_EVENT = 'quorvel:settings-live';
/** How long after the last change the sync is asked for. */
export const SYNC_ONCE_DELAY_MS = 5000;

export type SyncedMerge = (localText: string | null, incomingText: string) => string;

const merges = new Map<string, SyncedMerge>();

/** Registers the merge function of a synced key (the last registration wins). */
export function registerSyncedMerge(key: string, merge: SyncedMerge): void {
  merges.set(key, merge);
}

/** The merge function of a synced key, or undefined for a key that is simply replaced. */
export function syncedMerge(key: string): SyncedMerge | undefined {
  return merges.get(key);
}

export interface TimerFunctions {
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export const realTimers: TimerFunctions = {
  setTimer: (callback, ms) => setTimeout(callback, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

function fireSyncOnce(): void {
  try {
    globalThis.dispatchEvent?.(new Event(SYNC_ONCE_EVENT));
  } catch {
    // no window: nothing listens
  }
}

/**
 * A debounced sync request: every call restarts one 5 s timer, so several
 * changes within 5 s give one event.
 */
export function syncOnceDebouncer(timers: TimerFunctions = realTimers, fire: () => void = fireSyncOnce): () => void {
  let pending: unknown;
  return () => {
    if (pending !== undefined) timers.clearTimer(pending);
    pending = timers.setTimer(() => {
      pending = undefined;
      fire();
    }, SYNC_ONCE_DELAY_MS);
  };
}

/** Reads a local-storage key; null when missing or when storage throws. */
export function readStorage(key: string, storage: Pick<Storage, 'getItem'> | undefined = safeStorage()): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Writes or (for null) removes a local-storage key; failures are ignored. */
export function writeStorage(
  key: string,
  value: string | null,
  storage: Pick<Storage, 'setItem' | 'removeItem'> | undefined = safeStorage(),
): void {
  try {
    if (value === null) storage?.removeItem(key);
    else storage?.setItem(key, value);
  } catch {
    // a full or blocked storage keeps the old value
  }
}

function safeStorage(): Storage | undefined {
  try {
    return globalThis.localStorage ?? undefined;
  } catch {
    return undefined;
  }
}

/** The given storage, else the page's local storage (undefined when it cannot be reached). */
export function storageOr<S>(storage: S | undefined): S | Storage | undefined {
  return storage ?? safeStorage();
}

/** The JSON object in a text, or undefined for anything else (no text, no JSON, an array, null). */
export function parseJsonObject(text: string | null | undefined): Record<string, unknown> | undefined {
  if (typeof text !== 'string') return undefined;
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
  } catch {
    return undefined;
  }
}

/**
 * Views that load on demand, the prefetch of their chunks in idle time, and
 * the recovery from a chunk that is gone after an update (one page reload a
 * minute at most, never while offline).
 */
import { lazy, Suspense, type ComponentType } from 'react';
import { markText, withText } from '../core/errors.ts';
import { pageControl } from '../core/page.ts';

type Loader = () => Promise<unknown>;

const viewLoaders: Loader[] = [];

/** The registered view loaders in the order of the `lazyView` calls. */
export function registeredViewLoaders(): readonly Loader[] {
  return viewLoaders;
}

export const LAZY_RELOADED_KEY = 'quorvel.lazy-reloaded';
const CHUNK_FAILURE = /dynamically imported module|Failed to fetch|Importing a module script failed|error loading/i;
const RELOAD_PAUSE_MS = 60_000;

export interface ChunkErrorEnv {
  online(): boolean;
  now(): number;
  session(): Pick<Storage, 'getItem' | 'setItem'> | undefined;
  reload(): void;
}

const browserEnv: ChunkErrorEnv = {
  online: () => globalThis.navigator?.onLine !== false,
  now: () => Date.now(),
  session: () => globalThis.sessionStorage,
  reload: () => pageControl.reload(),
};

/** Reloads the page for a missing chunk, at most once a minute; offline or without session storage nothing. */
export function handleChunkError(error: unknown, env: ChunkErrorEnv = browserEnv): void {
  if (!env.online()) return;
  const text = error instanceof Error ? error.message : String(error);
  if (!CHUNK_FAILURE.test(text)) return;
  try {
    const store = env.session();
    if (!store) return;
    const last = Number(store.getItem(LAZY_RELOADED_KEY) ?? '');
    const now = env.now();
    if (Number.isFinite(last) && last > 0 && now - last < RELOAD_PAUSE_MS) return;
    store.setItem(LAZY_RELOADED_KEY, String(now));
  } catch {
    return;
  }
  env.reload();
}

export const TEXT_PART_MISSING = markText(
  'Ein Programmteil konnte nicht geladen werden. Bitte die Internetverbindung prüfen und es erneut versuchen.',
);

/**
 * Loads a module on demand. A chunk that fails to load goes through
 * `handleChunkError` and rejects with a German text the views can show;
 * any other failure of the module rejects as it is.
 */
export async function loadModule<T>(loader: () => Promise<T>, env: ChunkErrorEnv = browserEnv): Promise<T> {
  try {
    return await loader();
  } catch (err) {
    const text = err instanceof Error ? err.message : String(err);
    if (!CHUNK_FAILURE.test(text)) throw err;
    handleChunkError(err, env);
    throw withText(new Error(TEXT_PART_MISSING, { cause: err }), TEXT_PART_MISSING);
  }
}

/**
 * A component that loads its module on first render and renders the named
 * export with every prop it is given; nothing while it loads.
 */
export function lazyView<P extends object = any>(loader: () => Promise<unknown>, name: string): ComponentType<P> {
  viewLoaders.push(loader);
  const Loaded = lazy(async () => {
    try {
      const module = (await loader()) as Record<string, unknown>;
      const view = module[name];
      if (typeof view !== 'function' && (typeof view !== 'object' || view === null)) {
        throw new Error(`error loading view ${name}: no such export`);
      }
      return { default: view as ComponentType<P> };
    } catch (err) {
      handleChunkError(err);
      throw err;
    }
  });
  const View = (props: P) => (
    <Suspense fallback={null}>
      <Loaded {...props} />
    </Suspense>
  );
  View.displayName = `Bei Bedarf(${name})`;
  return View;
}

export interface PrefetchEnv {
  saveData(): boolean;
  later(callback: () => void, ms: number): void;
  idle(callback: () => void): void;
}

const browserPrefetch: PrefetchEnv = {
  saveData: () => (globalThis.navigator as Navigator & { connection?: { saveData?: boolean } })?.connection?.saveData === true,
  later: (callback, ms) => void setTimeout(callback, ms),
  idle: (callback) => {
    if (typeof globalThis.requestIdleCallback === 'function') globalThis.requestIdleCallback(() => callback(), { timeout: 5000 });
    else setTimeout(callback, 200);
  },
};

let prefetchStarted = false;

export function resetPrefetchForTests(): void {
  prefetchStarted = false;
}

/** Loads every registered view chunk one by one in idle time, once per page, after `delay` ms. */
export function prefetchViews(delay = 2000, env: PrefetchEnv = browserPrefetch, loaders: readonly Loader[] = viewLoaders): void {
  if (prefetchStarted) return;
  prefetchStarted = true;
  if (env.saveData()) return;
  env.later(() => {
    const queue = [...loaders];
    const next = () => {
      const loader = queue.shift();
      if (!loader) return;
      env.idle(() => {
        let running: Promise<unknown>;
        try {
          running = Promise.resolve(loader());
        } catch {
          running = Promise.resolve();
        }
        void running.catch(() => undefined).then(next);
      });
    };
    next();
  }, delay);
}

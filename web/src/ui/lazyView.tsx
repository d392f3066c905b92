/**
 * Views that load on demand, the prefetch of their chunks in idle time, and
 * the recovery from a chunk that is gone after an update (one page reload a
 * minute at most, never while offline).
 */
import { Component, Suspense, type ComponentType, type ReactNode } from 'react';
import { markText, TEXT_PART_MISSING, withText } from '../core/errors.ts';
import { t } from '../core/i18n.ts';
import { pageControl } from '../core/page.ts';

type Loader = () => Promise<unknown>;

const viewLoaders: Loader[] = [];

/**
 * The registered view loaders in the order of the `lazyView` calls.
 * @internal test seam
 */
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

export interface LazyViewOptions {
  /** Shown while the chunk loads (nothing by default): a pane's busy state keeps the layout still. */
  fallback?: ReactNode;
  /** Prefetched before the views registered earlier: what the user most likely opens next. */
  first?: boolean;
}

export type LazyView<P> = ComponentType<P> & {
  /** Loads the chunk (once); resolves when the view can render without waiting. */
  load(): Promise<unknown>;
  /** Whether the chunk is there, so the view renders at once. */
  loaded(): boolean;
};

export { TEXT_PART_MISSING };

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

/** A view's chunk did not load: caught by the view's own boundary, unlike errors of the view itself. */
class ViewLoadFailure extends Error {
  constructor(view: string, cause: unknown) {
    super(`error loading view ${view}`, { cause });
  }
}

export const TEXT_RETRY = markText('Erneut versuchen');

/**
 * Stands in for a view whose chunk failed to load (offline after an update,
 * say): the German text and a retry, in the view's place, so the rest of the
 * screen stays usable. Any other error passes on to the boundary above.
 */
class LoadFailureBoundary extends Component<{ children: ReactNode }, { failed: unknown }> {
  override state: { failed: unknown } = { failed: undefined };

  static getDerivedStateFromError(error: unknown): { failed: unknown } {
    return { failed: error };
  }

  override render(): ReactNode {
    const { failed } = this.state;
    if (failed === undefined) return this.props.children;
    if (!(failed instanceof ViewLoadFailure)) throw failed;
    return (
      <div className="lazy-view-failed" role="alert">
        <span>{t(TEXT_PART_MISSING)}</span>{' '}
        <button type="button" onClick={() => this.setState({ failed: undefined })}>
          {t(TEXT_RETRY)}
        </button>
      </div>
    );
  }
}

/**
 * A component that loads its module on first render and renders the named
 * export with every prop it is given; the fallback while it loads. One
 * component type wraps the view before and after the load, so a prefetch
 * that lands while it waits never mounts the view twice; a view whose chunk
 * is already there renders without suspending.
 */
export function lazyView<P extends object = any>(loader: () => Promise<unknown>, name: string, options: LazyViewOptions = {}): LazyView<P> {
  let view: ComponentType<P> | undefined;
  let pending: Promise<ComponentType<P>> | undefined;
  let failure: unknown;
  const load = (): Promise<ComponentType<P>> =>
    (pending ??= (async () => {
      try {
        const module = (await loader()) as Record<string, unknown>;
        const found = module[name];
        if (typeof found !== 'function' && (typeof found !== 'object' || found === null)) {
          throw new Error(`error loading view ${name}: no such export`);
        }
        view = found as ComponentType<P>;
        failure = undefined;
        return view;
      } catch (err) {
        pending = undefined;
        failure = err;
        handleChunkError(err);
        throw err;
      }
    })());
  if (options.first) viewLoaders.unshift(load);
  else viewLoaders.push(load);
  const Loaded = (props: P) => {
    // Suspends on the shared load until the chunk is there; a failed load
    // goes to the error boundary once, and the next render tries again.
    if (failure !== undefined) {
      const err = failure;
      failure = undefined;
      throw new ViewLoadFailure(name, err);
    }
    if (!view) {
      // Suspense waits on the promise; its failure is thrown on the next render.
      const loading = load();
      loading.catch(() => undefined);
      throw loading;
    }
    const Shown = view;
    return <Shown {...props} />;
  };
  const View = (props: P) => (
    <LoadFailureBoundary>
      <Suspense fallback={options.fallback ?? null}>
        <Loaded {...props} />
      </Suspense>
    </LoadFailureBoundary>
  );
  View.displayName = `Bei Bedarf(${name})`;
  return Object.assign(View, { load, loaded: () => view !== undefined });
}

/**
 * A module that is not a view but is only needed after the first screen (a
 * menu's entry table): registered for the idle prefetch like the views, and
 * loaded once; the answer is the module.
 */
export function lazyModule<M>(loader: () => Promise<M>): (() => Promise<M>) & { loaded(): M | undefined } {
  let pending: Promise<M> | undefined;
  let module: M | undefined;
  const load = (): Promise<M> =>
    (pending ??= loader().then(
      (loadedModule) => (module = loadedModule),
      (err: unknown) => {
        pending = undefined;
        handleChunkError(err);
        throw err;
      },
    ));
  viewLoaders.push(load);
  /** The module once it is there, so a caller can use it without waiting. */
  return Object.assign(load, { loaded: () => module });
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

/** @internal test seam */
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

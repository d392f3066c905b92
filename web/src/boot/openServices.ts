/**
 * Opening an account: the services are built, the main screen is shown at
 * once and the account's database opens meanwhile. A database whose browser
 * store is damaged or closed is retried by reloading the page twice (1.5 s
 * after each failure); the third failure asks the desktop program for a
 * database reset, at most once every 10 minutes, which restarts it. On the
 * web, or within those 10 minutes, the page stays with the failing database.
 *
 * The build loads the account kind's modules on demand; when one of them
 * cannot be loaded (offline after an update), the boot shows a German error
 * and the page reloads at most once a minute (lazyView.tsx).
 */
import { isDesktop } from '../core/gateway.ts';
import { errorMessage } from '../core/i18n.ts';
import { pageControl } from '../core/page.ts';
import { invoke } from '../shell/transport.ts';
import { buildServices } from '../services/buildServices.ts';
import type { AccountChoice, Services } from '../services/contracts.ts';
import { clearSyncState } from '../settings/sync/syncState.ts';
import { loadModule } from '../ui/lazyView.tsx';

export const DB_RETRY_KEY = 'quorvel.db-retry';
export const DB_RESET_AT_KEY = 'quorvel.db-reset-at';
export const RELOAD_DELAY_MS = 1500;
export const RESET_INTERVAL_MS = 10 * 60_000;
const DAMAGED_STORE = /backing store|UnknownError|DatabaseClosed/i;

export interface RecoveryEnv {
  isDesktop(): boolean;
  now(): number;
  session: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | undefined;
  local: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | undefined;
  schedule(callback: () => void, ms: number): void;
  reload(): void;
  clearSyncState(): void;
  resetDatabase(): Promise<unknown>;
}

function storage(kind: 'local' | 'session'): Storage | undefined {
  try {
    return (kind === 'local' ? globalThis.localStorage : globalThis.sessionStorage) ?? undefined;
  } catch {
    return undefined;
  }
}

export const browserRecovery: RecoveryEnv = {
  isDesktop,
  now: () => Date.now(),
  get session() {
    return storage('session');
  },
  get local() {
    return storage('local');
  },
  schedule: (callback, ms) => void setTimeout(callback, ms),
  reload: () => pageControl.reload(),
  clearSyncState,
  resetDatabase: () => invoke('reset_local_database'),
};

export type OpenOutcome = 'opened' | 'reload' | 'reset' | 'kept' | 'other-failure';

function failureText(err: unknown): string {
  if (err instanceof Error) return err.name + ': ' + err.message;
  return String(err);
}

function read(store: RecoveryEnv['session'], key: string): string | null {
  try {
    return store?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(store: RecoveryEnv['session'], key: string, value: string | null): void {
  try {
    if (value === null) store?.removeItem(key);
    else store?.setItem(key, value);
  } catch {
    // ignored: the next failure counts from what could be stored
  }
}

function count(text: string | null): number {
  const value = Number(text ?? '0');
  return Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}

/** Opens the database and handles a damaged store; answers what it did. */
export async function openAccountDatabase(
  db: { open(): Promise<unknown> },
  env: RecoveryEnv = browserRecovery,
): Promise<OpenOutcome> {
  try {
    await db.open();
    write(env.session, DB_RETRY_KEY, null);
    return 'opened';
  } catch (err) {
    if (!DAMAGED_STORE.test(failureText(err))) return 'other-failure';
    const retries = count(read(env.session, DB_RETRY_KEY));
    if (retries >= 2) {
      const now = env.now();
      const lastReset = count(read(env.local, DB_RESET_AT_KEY));
      if (!env.isDesktop() || now - lastReset <= RESET_INTERVAL_MS) return 'kept';
      write(env.local, DB_RESET_AT_KEY, String(now));
      env.clearSyncState();
      write(env.session, DB_RETRY_KEY, null);
      try {
        await env.resetDatabase();
      } catch (resetErr) {
        console.warn('Datenbank-Zurücksetzen:', resetErr);
      }
      return 'reset';
    }
    write(env.session, DB_RETRY_KEY, String(retries + 1));
    env.schedule(() => env.reload(), RELOAD_DELAY_MS);
    return 'reload';
  }
}

/**
 * Builds the services, starts opening the database and hands the services
 * on at once; a build that fails hands its translated error text to `failed`.
 */
export async function openServices(
  choice: AccountChoice,
  ready: (services: Services) => void,
  failed: (message: string) => void,
  env: RecoveryEnv = browserRecovery,
  build: (choice: AccountChoice) => Promise<Services> = buildServices,
): Promise<Services | null> {
  let services: Services;
  try {
    services = await loadModule(() => build(choice));
  } catch (err) {
    failed(errorMessage(err));
    return null;
  }
  void openAccountDatabase(services.db, env);
  ready(services);
  return services;
}

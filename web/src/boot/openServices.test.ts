import { describe, expect, it, vi } from 'vitest';
import { pageControl } from '../core/page.ts';
import type { Services } from '../services/contracts.ts';
import { LAZY_RELOADED_KEY, TEXT_PART_MISSING } from '../ui/lazyView.tsx';
import {
  DB_RESET_AT_KEY,
  DB_RETRY_KEY,
  RELOAD_DELAY_MS,
  openAccountDatabase,
  openServices,
  type RecoveryEnv,
} from './openServices.ts';

class MemoryStorage {
  private readonly map = new Map<string, string>();
  getItem(key: string) {
    return this.map.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.map.set(key, value);
  }
  removeItem(key: string) {
    this.map.delete(key);
  }
}

const MINUTE = 60_000;

/** One browser profile across page loads: session and local storage survive reloads. */
function profile(desktop = true) {
  const clock = { now: 1_700_000_000_000 };
  const session = new MemoryStorage();
  const local = new MemoryStorage();
  const env = {
    isDesktop: () => desktop,
    now: () => clock.now,
    session,
    local,
    schedule: vi.fn((callback: () => void, ms: number) => {
      expect(ms).toBe(RELOAD_DELAY_MS);
      callback();
    }),
    reload: vi.fn(),
    clearSyncState: vi.fn(),
    resetDatabase: vi.fn(async () => null),
  } satisfies RecoveryEnv;
  /** A program restart after a reset: a new session. */
  const restart = () => {
    env.session = new MemoryStorage();
  };
  return { clock, env, restart };
}

const damaged = (text: string) => ({ open: () => Promise.reject(new Error(text)) });
const broken = damaged('Internal error opening backing store for indexedDB.open.');
const healthy = { open: () => Promise.resolve() };

describe('database recovery', () => {
  it('two reloads, then one native reset; none again within 10 minutes', async () => {
    const { clock, env, restart } = profile();
    expect(await openAccountDatabase(broken, env)).toBe('reload');
    expect(await openAccountDatabase(broken, env)).toBe('reload');
    expect(env.reload).toHaveBeenCalledTimes(2);
    expect(await openAccountDatabase(broken, env)).toBe('reset');
    expect(env.resetDatabase).toHaveBeenCalledTimes(1);
    expect(env.clearSyncState).toHaveBeenCalledTimes(1);
    expect(env.local.getItem(DB_RESET_AT_KEY)).toBe(String(clock.now));
    expect(env.session.getItem(DB_RETRY_KEY)).toBeNull();

    // Still broken after the restart: two reloads again, then nothing within 10 minutes.
    restart();
    clock.now += 2 * MINUTE;
    expect(await openAccountDatabase(broken, env)).toBe('reload');
    expect(await openAccountDatabase(broken, env)).toBe('reload');
    expect(await openAccountDatabase(broken, env)).toBe('kept');
    clock.now += 8 * MINUTE;
    expect(await openAccountDatabase(broken, env)).toBe('kept');
    expect(env.resetDatabase).toHaveBeenCalledTimes(1);
    // Past 10 minutes since the reset: one more reset.
    clock.now += 1;
    expect(await openAccountDatabase(broken, env)).toBe('reset');
    expect(env.resetDatabase).toHaveBeenCalledTimes(2);
  });

  it.each(['UnknownError: Database deleted by request of the user', 'DatabaseClosedError: Database has been closed'])(
    'recognises %s',
    async (text) => {
      const { env } = profile();
      expect(await openAccountDatabase(damaged(text), env)).toBe('reload');
    },
  );

  it('on the web the page stays after two reloads', async () => {
    const { env } = profile(false);
    await openAccountDatabase(broken, env);
    await openAccountDatabase(broken, env);
    expect(await openAccountDatabase(broken, env)).toBe('kept');
    expect(env.resetDatabase).not.toHaveBeenCalled();
  });

  it('other failures are left to the views; an open clears the count', async () => {
    const { env } = profile();
    expect(await openAccountDatabase(damaged('QuotaExceededError'), env)).toBe('other-failure');
    expect(env.reload).not.toHaveBeenCalled();
    await openAccountDatabase(broken, env);
    expect(env.session.getItem(DB_RETRY_KEY)).toBe('1');
    expect(await openAccountDatabase(healthy, env)).toBe('opened');
    expect(env.session.getItem(DB_RETRY_KEY)).toBeNull();
  });

  it('a failing reset request is logged, not thrown', async () => {
    const { env } = profile();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    env.resetDatabase.mockRejectedValueOnce('Zurücksetzen fehlgeschlagen');
    env.session.setItem(DB_RETRY_KEY, '2');
    expect(await openAccountDatabase(broken, env)).toBe('reset');
  });
});

describe('openServices', () => {
  it('hands the services on and opens their database; a build whose code is missing shows the German error', async () => {
    const { env } = profile();
    const opened = vi.fn(async () => undefined);
    const services = { db: { open: opened } } as unknown as Services;
    const ready = vi.fn();
    const failed = vi.fn();
    expect(await openServices({ kind: 'demo' }, ready, failed, env, async () => services)).toBe(services);
    expect(ready).toHaveBeenCalledWith(services);
    expect(opened).toHaveBeenCalledTimes(1);
    expect(failed).not.toHaveBeenCalled();

    // Offline after an update: the kind's chunk is gone. One reload a minute at most, and the error shows.
    sessionStorage.clear();
    const reload = vi.spyOn(pageControl, 'reload').mockImplementation(() => undefined);
    const missing = () => Promise.reject(new TypeError('Failed to fetch dynamically imported module: /assets/imap-x.js'));
    for (let attempt = 0; attempt < 2; attempt += 1) {
      expect(await openServices({ kind: 'demo' }, ready, failed, env, missing)).toBeNull();
    }
    expect(failed.mock.calls).toEqual([[TEXT_PART_MISSING], [TEXT_PART_MISSING]]);
    expect(reload).toHaveBeenCalledTimes(1);
    expect(sessionStorage.getItem(LAZY_RELOADED_KEY)).not.toBeNull();
    expect(ready).toHaveBeenCalledTimes(1);

    // Any other failure of the build keeps its own text.
    await openServices({ kind: 'demo' }, ready, failed, env, () => Promise.reject(new Error('Kaputte Einstellungen')));
    expect(failed).toHaveBeenLastCalledWith('Kaputte Einstellungen');
    reload.mockRestore();
  });
});

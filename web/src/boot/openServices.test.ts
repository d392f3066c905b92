import { describe, expect, it, vi } from 'vitest';
import { DB_RESET_AT_KEY, DB_RETRY_KEY, RELOAD_DELAY_MS, openAccountDatabase, type RecoveryEnv } from './openServices.ts';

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

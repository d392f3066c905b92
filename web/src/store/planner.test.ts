// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { TransientError, withText } from '../core/errors.ts';
import { resetReachability, serversAnswering, serversMayBeTried } from '../core/reachability.ts';
import {
  SyncPlanner,
  ThrottleGate,
  ThrottledError,
  backoffDelay,
  createSyncDriver,
  parseRetryAfter,
  pollInterval,
  throttledFetch,
  type SyncHealth,
} from './planner.ts';
import { FakeClock, settle } from './testing/index.ts';

const NOW = Date.parse('2024-05-06T08:00:00.000Z');

describe('parseRetryAfter', () => {
  it.each<[string | null | undefined, number | undefined]>([
    ['120', 120_000],
    [' 1.5 ', 1_500],
    ['0', 0],
    ['3600', 900_000],
    ['99999999999999999999999', 900_000],
    ['Mon, 06 May 2024 08:00:10 GMT', 10_000],
    ['Mon, 06 May 2024 10:00:10 +0200', 10_000],
    ['Monday, 06-May-24 08:00:10 GMT', 10_000],
    ['Mon May  6 08:00:10 2024', 10_000],
    ['Mon, 06 May 2024 07:00:00 GMT', 0],
    ['Mon, 06 May 2024 04:00:30 EDT', 30_000],
    ['Mon, 06 May 2024 08:00:10 XYZ', undefined],
    ['Mon, 31 Feb 2024 08:00:10 GMT', undefined],
    ['-5', undefined],
    ['1e9', undefined],
    ['soon', undefined],
    ['', undefined],
    ['   ', undefined],
    [null, undefined],
    [undefined, undefined],
  ])('%j -> %j', (value, expected) => {
    expect(parseRetryAfter(value, NOW)).toBe(expected);
  });
});

describe('backoffDelay and pollInterval', () => {
  it.each([
    [1, 0, 500],
    [1, 0.999999, 1_000],
    [3, 0.5, 3_000],
    [30, 0, 150_000],
    [1e6, 1, 300_000],
    [0, 0, 500],
  ])('attempt %d with random %d gives %d ms', (attempt, random, expected) => {
    expect(backoffDelay(attempt, { random: () => random })).toBe(expected);
  });

  it.each([
    ['focused, no push', { focused: true, pushActive: false }, 0.5, 60_000],
    ['focused, random 0', { focused: true, pushActive: false }, 0, 54_000],
    ['focused, random near 1', { focused: true, pushActive: false }, 0.9999999, 66_000],
    ['not focused', { focused: false, pushActive: false }, 0.5, 300_000],
    ['focused with push', { focused: true, pushActive: true }, 0.5, 300_000],
    ['push in the background', { focused: false, pushActive: true, pushBackgroundMs: 600_000 }, 0.5, 600_000],
    ['three failures', { focused: true, pushActive: false, failures: 3 }, 0.5, 180_000],
    ['Retry-After of 12 min', { focused: false, pushActive: false, retryAfterMs: 720_000 }, 0.5, 720_000],
  ])('%s', (_name, input, random, expected) => {
    expect(pollInterval({ ...input, random: () => random })).toBe(expected);
  });

  it('caps the failure back-off from the sixth failure on: 15 to 30 min before jitter', () => {
    for (const failures of [6, 7, 20]) {
      expect(pollInterval({ focused: true, pushActive: false, failures, random: () => 0.5 })).toBe(1_350_000);
      expect(pollInterval({ focused: true, pushActive: false, failures, random: () => 0 })).toBe(810_000);
    }
  });
});

describe('SyncPlanner', () => {
  function planner(overrides: { focused?: boolean; online?: boolean; health?: Partial<SyncHealth> } = {}) {
    const clock = new FakeClock(NOW);
    const state = { focused: overrides.focused ?? true, online: overrides.online ?? true };
    const health: SyncHealth = { failures: 0, retryAfterMs: 0, lastAt: 0, ...overrides.health };
    const sync = vi.fn(async () => {
      health.lastAt = clock.now();
    });
    const plan = new SyncPlanner(sync, {
      online: () => state.online,
      focused: () => state.focused,
      pushActive: () => false,
      health: () => health,
      random: () => 0.5,
      now: clock.now,
      setTimer: clock.setTimer,
      clearTimer: clock.clearTimer,
    });
    return { clock, state, health, sync, plan };
  }

  it('arms one timer counted from the last run and runs the sync when it fires', async () => {
    const { clock, sync, plan } = planner({ health: { lastAt: NOW - 40_000 } });
    plan.plan();
    plan.plan();
    expect(clock.pendingDelays()).toEqual([20_000]);
    await clock.advance(20_000);
    expect(sync).toHaveBeenCalledTimes(1);
    expect(clock.pendingDelays()).toEqual([60_000]);
  });

  it('keeps going after a failing sync, with the failure back-off', async () => {
    const { clock, health, sync, plan } = planner();
    sync.mockImplementationOnce(async () => {
      health.lastAt = clock.now();
      health.failures = 3;
      throw new Error('kaputt');
    });
    await plan.kick('push');
    expect(clock.pendingDelays()).toEqual([180_000]);
  });

  it('does nothing offline and nothing after stop', async () => {
    const offline = planner({ online: false });
    offline.plan.plan();
    await offline.plan.kick('online');
    expect(offline.sync).not.toHaveBeenCalled();
    expect(offline.clock.pending()).toBe(0);

    const stopped = planner();
    stopped.plan.plan();
    stopped.plan.stop();
    expect(stopped.clock.pending()).toBe(0);
    await stopped.plan.kick('push');
    stopped.plan.active();
    expect(stopped.sync).not.toHaveBeenCalled();
  });

  it.each([
    ['30 s after the last run only re-plans', 30_000, 0, false],
    ['2 min after a good run kicks', 120_000, 0, true],
    ['2 min after a failed run only re-plans', 120_000, 1, false],
  ])('on return to the window: %s', async (_name, since, failures, kicks) => {
    const { sync, plan } = planner({ health: { lastAt: NOW - since, failures } });
    plan.active();
    await settle(1);
    expect(sync).toHaveBeenCalledTimes(kicks ? 1 : 0);
  });
});

describe('the sync driver', () => {
  it('keeps the health and tells transient trouble from the third failure on, other errors at once', async () => {
    const clock = new FakeClock(NOW);
    const notify = vi.fn();
    const syncAll = vi.fn(async (): Promise<void> => {
      throw new TransientError('besetzt', 45_000);
    });
    const driver = createSyncDriver({ syncAll, online: () => true, now: clock.now, notify });
    await driver.run();
    await driver.run();
    expect(notify).not.toHaveBeenCalled();
    expect(driver.health()).toEqual({ failures: 2, retryAfterMs: 45_000, lastAt: NOW });
    await driver.run();
    expect(notify).toHaveBeenLastCalledWith(expect.stringContaining('Der Abgleich klappt gerade nicht'));
    syncAll.mockRejectedValueOnce(new Error('Anmeldung abgelehnt'));
    await driver.run();
    expect(notify).toHaveBeenLastCalledWith('Abgleich fehlgeschlagen: Anmeldung abgelehnt');
    expect(driver.health()).toMatchObject({ failures: 4, retryAfterMs: 0 });
    syncAll.mockResolvedValueOnce(undefined);
    await driver.run();
    expect(driver.health()).toMatchObject({ failures: 0, retryAfterMs: 0 });
  });

  it('says online when the servers answer, whatever the default route, and probes while they do not', async () => {
    resetReachability();
    const tried: boolean[] = [];
    let reachable = false;
    const syncAll = vi.fn(async (): Promise<void> => {
      tried.push(serversMayBeTried());
      if (!reachable) throw withText(new TransientError(''), 'Mailserver nicht erreichbar ({code})', { code: 'ECONNREFUSED' });
    });
    const driver = createSyncDriver({ syncAll, online: () => true });
    await driver.run();
    expect([serversAnswering(), serversMayBeTried()]).toEqual([false, false]);
    // A throttled answer, a refusal: the servers did answer.
    syncAll.mockRejectedValueOnce(withText(new TransientError('', 30_000), '{provider} antwortet mit {status}', { provider: 'Graph', status: 429 }));
    await driver.run();
    expect(serversAnswering()).toBe(true);
    await driver.run();
    expect(serversAnswering()).toBe(false);
    reachable = true;
    await driver.run();
    // Each run while unreachable was a probe that could reach the servers.
    expect(tried).toEqual([true, true, true]);
    expect([serversAnswering(), serversMayBeTried()]).toEqual([true, true]);
  });
});

describe('throttling', () => {
  const answer = (status: number, retryAfter?: string) =>
    new Response(null, { status, headers: retryAfter === undefined ? {} : { 'Retry-After': retryAfter } });

  it('blocks a key after a 429 with Retry-After, refuses without sending, and clears on success', async () => {
    const clock = new FakeClock(NOW);
    const gate = new ThrottleGate(clock.now);
    const fetchFn = vi.fn(async () => answer(429, '30'));
    const first = await throttledFetch(fetchFn, '/a', undefined, gate, { key: 'mail', now: clock.now });
    expect(first.retryAfterMs).toBe(30_000);
    await clock.advance(29_000);
    await expect(throttledFetch(fetchFn, '/a', undefined, gate, { key: 'mail' })).rejects.toEqual(expect.any(ThrottledError));
    await expect(throttledFetch(fetchFn, '/a', undefined, gate, { key: 'mail' })).rejects.toMatchObject({ retryAfterMs: 1_000 });
    expect(fetchFn).toHaveBeenCalledTimes(1);
    // Other keys are independent.
    fetchFn.mockResolvedValueOnce(answer(200));
    await throttledFetch(fetchFn, '/b', undefined, gate, { key: 'kalender' });
    await clock.advance(1_000);
    fetchFn.mockResolvedValueOnce(answer(200));
    expect((await throttledFetch(fetchFn, '/a', undefined, gate, { key: 'mail' })).retryAfterMs).toBeUndefined();
    expect(gate.throttled('mail', undefined, () => 0)).toBe(1_000);
  });

  it('grows the back-off of 429s without Retry-After and leaves a 503 without it alone', async () => {
    const clock = new FakeClock(NOW);
    const gate = new ThrottleGate(clock.now);
    const fetchFn = vi.fn(async () => answer(503));
    expect((await throttledFetch(fetchFn, '/a', undefined, gate)).retryAfterMs).toBeUndefined();
    expect(gate.wait()).toBe(0);
    fetchFn.mockResolvedValue(answer(429));
    const first = (await throttledFetch(fetchFn, '/a', undefined, gate, { random: () => 0.5 })).retryAfterMs!;
    expect(first).toBe(1_500);
    await clock.advance(first);
    const second = (await throttledFetch(fetchFn, '/a', undefined, gate, { random: () => 0.5 })).retryAfterMs!;
    expect(second).toBe(3_000);
    await clock.advance(second);
    fetchFn.mockResolvedValue(answer(503, '5'));
    expect((await throttledFetch(fetchFn, '/a', undefined, gate)).retryAfterMs).toBe(5_000);
    await clock.advance(5_000);
    fetchFn.mockResolvedValue(answer(503, '5'));
    expect((await throttledFetch(fetchFn, '/a', undefined, gate, { overload: false })).retryAfterMs).toBeUndefined();
  });

  it('blocks nothing for a Retry-After of 0', () => {
    const gate = new ThrottleGate(() => NOW);
    expect(gate.throttled('k', 0)).toBe(0);
    expect(gate.wait('k')).toBe(0);
  });
});

// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SETTINGS_LIVE_EVENT } from '../core/syncedKeys.ts';
import { MAX_TIMER_MS, startSnoozeWakeups, wakeDelay } from './snoozeWakeups.ts';

describe('snooze wake-ups', () => {
  beforeEach(() => vi.useFakeTimers({ now: Date.parse('2024-05-06T08:00:00.000Z') }));
  afterEach(() => vi.useRealTimers());

  it.each([
    ['an hour ahead', 3_600_000, 3_601_000],
    ['already past', -5000, 1000],
    ['years ahead', 100 * 365 * 86_400_000, MAX_TIMER_MS],
  ])('waits 1 s past the wake-up, clamped: %s', (_name, ahead, delay) => {
    const now = Date.now();
    expect(wakeDelay(new Date(now + ahead).toISOString(), now)).toBe(delay);
  });

  it('runs at once, every 60 s, on the map\'s storage event, on settings-live, when visible and at the wake-up time', async () => {
    const wakes: (string | null)[] = [new Date(Date.now() + 90_000).toISOString()];
    const apply = vi.fn(async () => wakes.shift() ?? null);
    const stop = startSnoozeWakeups({ applySyncedSnoozes: apply });
    await vi.advanceTimersByTimeAsync(0);
    expect(apply).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(apply).toHaveBeenCalledTimes(2);
    // 91 s after the start: the wake-up timer.
    await vi.advanceTimersByTimeAsync(31_000);
    expect(apply).toHaveBeenCalledTimes(3);

    window.dispatchEvent(new StorageEvent('storage', { key: 'quorvel.muted-threads' }));
    expect(apply).toHaveBeenCalledTimes(3);
    window.dispatchEvent(new StorageEvent('storage', { key: 'quorvel.snoozes' }));
    window.dispatchEvent(new Event(SETTINGS_LIVE_EVENT));
    document.dispatchEvent(new Event('visibilitychange'));
    expect(apply).toHaveBeenCalledTimes(6);

    stop();
    await vi.advanceTimersByTimeAsync(120_000);
    window.dispatchEvent(new Event(SETTINGS_LIVE_EVENT));
    expect(apply).toHaveBeenCalledTimes(6);
  });

  it('keeps going after a failed run', async () => {
    const apply = vi.fn().mockRejectedValueOnce(new Error('db closed')).mockResolvedValue(null);
    const stop = startSnoozeWakeups({ applySyncedSnoozes: apply });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(apply).toHaveBeenCalledTimes(2);
    stop();
  });
});

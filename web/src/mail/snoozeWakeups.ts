/**
 * Brings snoozed mail back on time and applies snoozes from other windows
 * and devices: `applySyncedSnoozes` runs at once, every 60 s, on a storage
 * event for the snooze map (another window), after the settings sync wrote
 * synced keys, and when the page becomes visible. After each run one timer
 * waits for the next wake-up time plus 1 s, clamped to what a browser timer
 * can hold. Failures are ignored: the next trigger tries again.
 */
import { useEffect } from 'react';
import { SETTINGS_LIVE_EVENT } from '../core/syncedKeys.ts';
import { SNOOZES_KEY } from '../store/snoozes.ts';

export const SNOOZE_POLL_MS = 60_000;
export const MAX_TIMER_MS = 2_147_483_647;

export interface SnoozeWakeupEngine {
  applySyncedSnoozes(): Promise<string | null>;
}

/** The delay of the wake-up timer for a wake-up time: 1 s after it, at least 1 s, at most the timer limit. */
export function wakeDelay(wake: string, now: number): number {
  const at = Date.parse(wake);
  if (!Number.isFinite(at)) return MAX_TIMER_MS;
  return Math.min(MAX_TIMER_MS, Math.max(1000, at + 1000 - now));
}

/** Starts the wake-ups; answers the function that stops them. */
export function startSnoozeWakeups(engine: SnoozeWakeupEngine, now: () => number = Date.now): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const run = () => {
    engine.applySyncedSnoozes().then(
      (wake) => {
        if (stopped || wake === null) return;
        if (timer !== undefined) clearTimeout(timer);
        timer = setTimeout(run, wakeDelay(wake, now()));
      },
      () => undefined,
    );
  };
  const onStorage = (event: StorageEvent) => {
    if (event.key === SNOOZES_KEY) run();
  };
  const onVisible = () => {
    if (document.visibilityState === 'visible') run();
  };
  run();
  const poll = setInterval(run, SNOOZE_POLL_MS);
  window.addEventListener('storage', onStorage);
  window.addEventListener(SETTINGS_LIVE_EVENT, run);
  document.addEventListener('visibilitychange', onVisible);
  return () => {
    stopped = true;
    clearInterval(poll);
    if (timer !== undefined) clearTimeout(timer);
    window.removeEventListener('storage', onStorage);
    window.removeEventListener(SETTINGS_LIVE_EVENT, run);
    document.removeEventListener('visibilitychange', onVisible);
  };
}

/** The main screen's snooze wake-ups for its engine. */
export function useSnoozeWakeups(engine: SnoozeWakeupEngine): void {
  useEffect(() => startSnoozeWakeups(engine), [engine]);
}

/**
 * The wake detector of the main screen's sync: it calls back when the
 * device slept (a tick came much later than planned).
 */
export interface WakeDetectorOptions {
  tickMs?: number;
  gapMs?: number;
  now?: () => number;
  setInterval?: (callback: () => void, ms: number) => unknown;
  clearInterval?: (handle: unknown) => void;
}

/**
 * Calls back when more than tick + gap passed between two ticks: the device
 * slept. Answers the function that stops it.
 */
export function wakeDetector(callback: () => void, options: WakeDetectorOptions = {}): () => void {
  const tick = options.tickMs ?? 20_000;
  const gap = options.gapMs ?? 60_000;
  const now = options.now ?? (() => Date.now());
  const start = options.setInterval ?? ((cb, ms) => setInterval(cb, ms));
  const stop = options.clearInterval ?? ((handle) => clearInterval(handle as ReturnType<typeof setInterval>));
  let last = now();
  const handle = start(() => {
    const current = now();
    if (current - last > tick + gap) callback();
    last = current;
  }, tick);
  return () => stop(handle);
}

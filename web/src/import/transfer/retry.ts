/**
 * How the transfer engine calls a source or target: `withRetry` repeats a
 * call that failed for a passing reason (throttling, a busy or unreachable
 * service) with exponential back-off or the service's Retry-After, waits
 * without counting while the device is offline, and stops at once when the
 * job is paused; `mapPool` runs a list through a fixed number of workers.
 * The clock (`sleep`) is replaceable, so tests run the waits without time
 * passing.
 */
import { AbortedError, TransientError, throwIfAborted } from '../../core/errors.ts';

export const MAX_RETRIES = 8;
export const MAX_BACKOFF_MS = 60_000;
export const MAX_RETRY_AFTER_MS = 300_000;
export const OFFLINE_POLL_MS = 5_000;

export type RetryReport = { kind: 'offline' } | { kind: 'throttled'; waitMs: number } | { kind: 'normal' };

/** Waits `ms`; an abort ends the wait early with `AbortedError`. */
export type SleepFn = (ms: number, signal?: AbortSignal) => Promise<void>;

export interface RetryOptions {
  signal?: AbortSignal;
  isOnline?: () => boolean;
  maxRetries?: number;
  sleep?: SleepFn;
  onReport?: (report: RetryReport) => void | Promise<void>;
}

export const realSleep: SleepFn = (ms, signal) =>
  new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(new AbortedError());
      return;
    }
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    const onAbort = () => {
      clearTimeout(timer);
      reject(new AbortedError());
    };
    signal?.addEventListener('abort', onAbort, { once: true });
  });

const RETRIED_STATUS = new Set([429, 502, 503, 504]);

export function isAbort(err: unknown): boolean {
  return err instanceof AbortedError || (err instanceof Error && err.name === 'AbortError');
}

function retryable(err: unknown): boolean {
  if (err instanceof TransientError) return true;
  const status = (err as { status?: unknown } | null)?.status;
  return typeof status === 'number' && RETRIED_STATUS.has(status);
}

function retryAfterOf(err: unknown): number {
  const value = (err as { retryAfterMs?: unknown } | null)?.retryAfterMs;
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
}

/** The wait before retry number `attempt` (0 for the first): 1, 2, 4 … s, at most 60 s. */
export function backoffMs(attempt: number): number {
  return Math.min(MAX_BACKOFF_MS, 1000 * 2 ** attempt);
}

export async function withRetry<T>(call: () => Promise<T>, options: RetryOptions = {}): Promise<T> {
  const max = options.maxRetries ?? MAX_RETRIES;
  const sleep = options.sleep ?? realSleep;
  let retries = 0;
  let waited = false;
  for (;;) {
    throwIfAborted(options.signal);
    try {
      const value = await call();
      if (waited) await options.onReport?.({ kind: 'normal' });
      return value;
    } catch (err) {
      if (isAbort(err) || !retryable(err)) throw err;
      if (options.isOnline && !options.isOnline()) {
        // Offline is no failure of the call: the attempt is not counted.
        waited = true;
        await options.onReport?.({ kind: 'offline' });
        while (!options.isOnline()) await sleep(OFFLINE_POLL_MS, options.signal);
        continue;
      }
      if (retries >= max) throw err;
      const after = retryAfterOf(err);
      const wait = after > 0 ? Math.min(after, MAX_RETRY_AFTER_MS) : backoffMs(retries);
      retries++;
      waited = true;
      await options.onReport?.({ kind: 'throttled', waitMs: wait });
      await sleep(wait, options.signal);
    }
  }
}

/** Runs `fn` over the items with at most `n` at once (at least one); the results keep the items' order. */
export async function mapPool<T, R>(items: readonly T[], n: number, fn: (item: T, index: number) => Promise<R>): Promise<R[]> {
  const results = new Array<R>(items.length);
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const index = next++;
      results[index] = await fn(items[index]!, index);
    }
  };
  const count = Math.max(1, Math.min(Math.floor(n) || 1, items.length));
  await Promise.all(Array.from({ length: count }, worker));
  return results;
}

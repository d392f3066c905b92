/**
 * The saver behind the composer's server draft: a save runs a while after
 * the last change, and at the latest a while after the first unsaved one,
 * so steady typing still reaches the drafts folder. Only one save runs at a
 * time; a change made during a save gives exactly one more run. A failed
 * save is not retried by a timer (a broken server would be hammered): it
 * stays pending until the next change, a flush (going online, closing) or
 * cancel.
 */

export const SAVE_DELAY_MS = 5000;
export const SAVE_MAX_WAIT_MS = 30_000;

export interface DebouncedSaver {
  /** A change was made. */
  touch(): void;
  /** Saves now (after a running save); true when that save succeeded and nothing is left unsaved. */
  flush(): Promise<boolean>;
  /** Forgets unsaved changes and stops the timer; a running save is not interrupted. */
  cancel(): void;
  /** Waits for the running save, if any. */
  idle(): Promise<void>;
  /** A change is unsaved or a save runs. */
  readonly pending: boolean;
}

export interface SaverOptions {
  delay?: number;
  maxWait?: number;
  /** The clock, for tests. */
  now?: () => number;
}

export function debouncedSaver(save: () => Promise<boolean>, options: SaverOptions = {}): DebouncedSaver {
  const delay = options.delay ?? SAVE_DELAY_MS;
  const maxWait = options.maxWait ?? SAVE_MAX_WAIT_MS;
  const now = options.now ?? (() => Date.now());
  let pending = false;
  let firstChange: number | undefined;
  let running: Promise<boolean> | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let cancelled = false;

  const stopTimer = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };

  const startTimer = () => {
    stopTimer();
    const at = now();
    firstChange ??= at;
    const wait = Math.max(0, Math.min(delay, firstChange + maxWait - at));
    timer = setTimeout(() => {
      timer = undefined;
      void run();
    }, wait);
  };

  const run = async (): Promise<boolean> => {
    stopTimer();
    const earlier = running;
    if (earlier) {
      await earlier.catch(() => false);
      // Another caller may have started the next save meanwhile.
      if (running !== undefined) return run();
    }
    if (!pending) return true;
    pending = false;
    firstChange = undefined;
    const attempt = (async () => {
      try {
        return (await save()) === true;
      } catch {
        return false;
      }
    })();
    running = attempt;
    const ok = await attempt;
    running = undefined;
    if (ok) {
      if (pending && !cancelled) startTimer();
    } else if (!cancelled) {
      pending = true;
    }
    return ok;
  };

  return {
    touch() {
      cancelled = false;
      pending = true;
      startTimer();
    },
    async flush() {
      cancelled = false;
      if (!pending && !running) return true;
      const ok = await run();
      return ok && !pending;
    },
    cancel() {
      cancelled = true;
      pending = false;
      firstChange = undefined;
      stopTimer();
    },
    async idle() {
      while (running) await running.catch(() => false);
    },
    get pending() {
      return pending || running !== undefined;
    },
  };
}

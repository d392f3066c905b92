/**
 * When the settings sync runs. Changes are debounced (30 s after the last
 * one, at most 2 min after the first, never sooner than 2 min after the
 * previous run); a hidden window with a pending change, a return after a
 * while away and coming back online run at once; a visible window polls
 * every 10 min. Runs never overlap: requests during a run collapse into one
 * follow-up with the last reason. The environment (clock, timers,
 * visibility, online state) is handed in, so tests drive it with fake time.
 *
 * Also here: the storage write hook, which tells listeners about every
 * local-storage key whose text really changed.
 */

export interface SchedulerEnv {
  visible(): boolean;
  online(): boolean;
  now(): number;
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export interface SchedulerOptions {
  debounce: number;
  maxWait: number;
  minGap: number;
  visiblePoll: number;
  returnMin: number;
}

export const DEFAULT_SCHEDULER_OPTIONS: SchedulerOptions = {
  debounce: 30_000,
  maxWait: 120_000,
  minGap: 120_000,
  visiblePoll: 600_000,
  returnMin: 60_000,
};

export class SettingsSyncScheduler {
  private running = false;
  private lastRun = -Infinity;
  private again: string | null = null;
  private poll: unknown = null;
  private debounceTimer: unknown = null;
  private pending = false;
  private pendingSince = 0;
  private hiddenSince = Infinity;
  private stopped = false;
  private readonly options: SchedulerOptions;

  constructor(
    private readonly run: (reason: string) => Promise<unknown>,
    private readonly env: SchedulerEnv,
    options: Partial<SchedulerOptions> = {},
  ) {
    this.options = { ...DEFAULT_SCHEDULER_OPTIONS, ...options };
  }

  start(): void {
    void this.now('start');
  }

  changed(): void {
    if (this.stopped || this.running) return;
    const now = this.env.now();
    if (!this.pending) {
      this.pending = true;
      this.pendingSince = now;
    }
    if (!this.env.online()) return;
    const { debounce, maxWait, minGap } = this.options;
    const earliest = this.lastRun + minGap;
    const at = Math.min(Math.max(now + debounce, earliest), Math.max(this.pendingSince + maxWait, earliest));
    this.clear('debounce');
    this.debounceTimer = this.env.setTimer(() => {
      this.debounceTimer = null;
      void this.now('änderung');
    }, Math.max(0, at - now));
  }

  visibility(visible: boolean): void {
    const now = this.env.now();
    if (!visible) {
      this.hiddenSince = now;
      this.clear('poll');
      if (this.pending) void this.now('verborgen');
      return;
    }
    const away = now - this.hiddenSince;
    this.hiddenSince = Infinity;
    if (away >= this.options.returnMin && now - this.lastRun >= this.options.returnMin) void this.now('rückkehr');
    else this.plan();
  }

  online(): void {
    if (this.pending || this.env.now() - this.lastRun >= this.options.returnMin) void this.now('online');
  }

  async now(reason: string): Promise<void> {
    if (this.stopped || !this.env.online()) return;
    if (this.running) {
      this.again = reason;
      return;
    }
    this.clear('poll');
    this.clear('debounce');
    this.pending = false;
    this.running = true;
    try {
      await this.run(reason);
    } catch {
      // the next trigger retries
    }
    this.running = false;
    this.lastRun = this.env.now();
    const next = this.again;
    this.again = null;
    if (next !== null) await this.now(next);
    else this.plan();
  }

  stop(): void {
    this.stopped = true;
    this.clear('poll');
    this.clear('debounce');
  }

  private plan(): void {
    if (this.stopped || !this.env.visible() || !this.env.online()) return;
    this.clear('poll');
    const wait = Math.max(0, this.lastRun + this.options.visiblePoll - this.env.now());
    this.poll = this.env.setTimer(() => {
      this.poll = null;
      if (this.env.visible()) void this.now('takt');
    }, wait);
  }

  private clear(which: 'poll' | 'debounce'): void {
    const handle = which === 'poll' ? this.poll : this.debounceTimer;
    if (handle !== null) this.env.clearTimer(handle);
    if (which === 'poll') this.poll = null;
    else this.debounceTimer = null;
  }
}

// --- storage write hook --------------------------------------------------------------

type Listener = (key: string) => void;
const listeners = new Set<Listener>();
let installed = false;

function install(): void {
  if (installed || typeof Storage === 'undefined') return;
  installed = true;
  const proto = Storage.prototype;
  const setItem = proto.setItem;
  const removeItem = proto.removeItem;
  const isLocal = (store: Storage) => {
    try {
      return store === globalThis.localStorage;
    } catch {
      return false;
    }
  };
  const tell = (key: string) => {
    for (const listener of [...listeners]) {
      try {
        listener(key);
      } catch {
        // a listener's failure is its own
      }
    }
  };
  proto.setItem = function (this: Storage, key: string, value: string) {
    if (!isLocal(this)) return setItem.call(this, key, value);
    const before = this.getItem(key);
    setItem.call(this, key, value);
    if (before !== String(value)) tell(String(key));
  };
  proto.removeItem = function (this: Storage, key: string) {
    if (!isLocal(this)) return removeItem.call(this, key);
    const existed = this.getItem(key) !== null;
    removeItem.call(this, key);
    if (existed) tell(String(key));
  };
}

/** Calls the listener with every local-storage key whose text changed or that was removed. */
export function watchStorageWrites(listener: Listener): () => void {
  install();
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/**
 * A clock for tests: time moves only when the test says so, and one-shot
 * timers armed through it run in time order as it moves. Hand `now`,
 * `schedule`, `setTimer` and `clearTimer` to the engine and the planner in
 * place of the real ones. (Vitest's fake timers would also stop the timers
 * that the in-memory IndexedDB uses internally.)
 */

interface PendingTimer {
  id: number;
  at: number;
  seq: number;
  callback: () => unknown;
}

export const DEFAULT_START = '2024-05-06T08:00:00.000Z';

/** Lets pending promise callbacks and in-memory IndexedDB requests run. */
export function settle(turns = 3): Promise<void> {
  let chain = Promise.resolve();
  for (let i = 0; i < turns; i++) chain = chain.then(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
  return chain;
}

export class FakeClock {
  private ms: number;
  private timers: PendingTimer[] = [];
  private nextId = 1;
  private seq = 0;

  constructor(start: number | string = DEFAULT_START) {
    this.ms = typeof start === 'number' ? start : Date.parse(start);
    if (!Number.isFinite(this.ms)) throw new Error('FakeClock: unreadable start ' + String(start));
  }

  /** The current time in ms. */
  readonly now = (): number => this.ms;

  /** The current time as ISO text. */
  iso(offsetMs = 0): string {
    return new Date(this.ms + offsetMs).toISOString();
  }

  readonly setTimer = (callback: () => unknown, ms: number): number => {
    const id = this.nextId++;
    this.timers.push({ id, at: this.ms + Math.max(0, ms), seq: this.seq++, callback });
    return id;
  };

  readonly clearTimer = (handle: unknown): void => {
    this.timers = this.timers.filter((timer) => timer.id !== handle);
  };

  /** The engine's `schedule`: run the callback once after ms. */
  readonly schedule = (callback: () => unknown, ms: number): void => {
    this.setTimer(callback, ms);
  };

  /** The number of timers not yet run. */
  pending(): number {
    return this.timers.length;
  }

  /** Delays of the pending timers from now, soonest first. */
  pendingDelays(): number[] {
    return this.timers.map((timer) => timer.at - this.ms).sort((a, b) => a - b);
  }

  /**
   * Moves time forward by ms, running every timer that falls due on the way
   * in time order (a timer armed by a callback runs too when it falls in the
   * span). A callback's promise is awaited before the next timer runs.
   */
  async advance(ms: number): Promise<void> {
    const target = this.ms + ms;
    for (;;) {
      const due = this.timers
        .filter((timer) => timer.at <= target)
        .sort((a, b) => a.at - b.at || a.seq - b.seq)[0];
      if (!due) break;
      this.timers = this.timers.filter((timer) => timer !== due);
      this.ms = Math.max(this.ms, due.at);
      await due.callback();
      await settle(1);
    }
    this.ms = Math.max(this.ms, target);
  }

  /** Sets the time without running timers (a jump, as after the computer slept). */
  set(time: number | string): void {
    this.ms = typeof time === 'number' ? time : Date.parse(time);
  }
}

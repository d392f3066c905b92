import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SettingsSyncScheduler, watchStorageWrites } from './scheduler.ts';

const S = 1000;
const MIN = 60 * S;

interface Rig {
  scheduler: SettingsSyncScheduler;
  runs: { at: number; reason: string }[];
  setVisible(v: boolean): void;
  online: { value: boolean };
}

function rig(runTakes = 0): Rig {
  const runs: { at: number; reason: string }[] = [];
  let visible = true;
  const online = { value: true };
  const scheduler = new SettingsSyncScheduler(
    async (reason) => {
      runs.push({ at: Date.now(), reason });
      if (runTakes) await new Promise((r) => setTimeout(r, runTakes));
    },
    {
      visible: () => visible,
      online: () => online.value,
      now: () => Date.now(),
      setTimer: (cb, ms) => setTimeout(cb, ms),
      clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    },
  );
  return { scheduler, runs, setVisible: (v) => (visible = v), online };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
});
afterEach(() => {
  vi.useRealTimers();
});

/** Starts, lets the first run finish and returns the rig at time `after`. */
async function started(after: number, runTakes = 0): Promise<Rig> {
  const r = rig(runTakes);
  r.scheduler.start();
  await vi.advanceTimersByTimeAsync(after);
  return r;
}

describe('SettingsSyncScheduler', () => {
  it.each([
    {
      name: 'three changes within 20 s after a run 5 min ago: one run 30 s after the last',
      changesAt: [5 * MIN, 5 * MIN + 10 * S, 5 * MIN + 20 * S],
      until: 8 * MIN,
      expected: [5 * MIN + 50 * S],
    },
    {
      name: 'a change every 10 s for 5 min: a run at the latest 2 min after the first change of each batch',
      changesAt: Array.from({ length: 30 }, (_, i) => 5 * MIN + i * 10 * S),
      until: 10 * MIN,
      expected: [7 * MIN, 9 * MIN],
    },
    {
      name: 'a change 30 s after a run waits until 2 min after that run',
      changesAt: [30 * S],
      until: 3 * MIN,
      expected: [2 * MIN],
    },
  ])('$name', async ({ changesAt, until, expected }) => {
    const r = await started(0);
    expect(r.runs.map((x) => x.reason)).toEqual(['start']);
    for (const at of changesAt) {
      await vi.advanceTimersByTimeAsync(at - Date.now());
      r.scheduler.changed();
    }
    await vi.advanceTimersByTimeAsync(until - Date.now());
    expect(r.runs.slice(1).map((x) => x.at)).toEqual(expected);
    expect(r.runs.slice(1).every((x) => x.reason === 'änderung')).toBe(true);
    r.scheduler.stop();
  });

  it.each([
    { name: 'hiding with a pending change runs at once', hiddenFor: 0, pending: true, reasons: ['verborgen'] },
    { name: 'hiding without a change waits', hiddenFor: 0, pending: false, reasons: [] },
    { name: 'returning after 2 min hidden runs at once', hiddenFor: 2 * MIN, pending: false, reasons: ['rückkehr'] },
    { name: 'returning after 30 s hidden only plans', hiddenFor: 30 * S, pending: false, reasons: [] },
  ])('$name', async ({ hiddenFor, pending, reasons }) => {
    const r = await started(3 * MIN);
    if (pending) r.scheduler.changed();
    r.setVisible(false);
    r.scheduler.visibility(false);
    await vi.advanceTimersByTimeAsync(hiddenFor);
    if (hiddenFor) {
      r.setVisible(true);
      r.scheduler.visibility(true);
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(r.runs.slice(1).map((x) => x.reason)).toEqual(reasons);
    r.scheduler.stop();
  });

  it('collapses requests during a run into one follow-up with the last reason and ignores changes meanwhile', async () => {
    const r = rig(5 * S);
    r.scheduler.start();
    await vi.advanceTimersByTimeAsync(S);
    void r.scheduler.now('einmal');
    void r.scheduler.now('bald');
    r.scheduler.changed();
    await vi.advanceTimersByTimeAsync(20 * S);
    expect(r.runs.map((x) => x.reason)).toEqual(['start', 'bald']);
    await vi.advanceTimersByTimeAsync(5 * MIN);
    expect(r.runs.map((x) => x.reason)).toEqual(['start', 'bald']);
    r.scheduler.stop();
  });

  it('polls every 10 min while visible, does nothing offline and nothing after stop', async () => {
    const r = await started(0);
    await vi.advanceTimersByTimeAsync(10 * MIN);
    expect(r.runs.map((x) => x.reason)).toEqual(['start', 'takt']);
    r.online.value = false;
    r.scheduler.changed();
    await vi.advanceTimersByTimeAsync(30 * MIN);
    expect(r.runs).toHaveLength(2);
    r.online.value = true;
    r.scheduler.online();
    await vi.advanceTimersByTimeAsync(0);
    expect(r.runs.map((x) => x.reason)).toEqual(['start', 'takt', 'online']);
    r.scheduler.stop();
    r.scheduler.changed();
    await vi.advanceTimersByTimeAsync(60 * MIN);
    expect(r.runs).toHaveLength(3);
  });
});

describe('watchStorageWrites', () => {
  it('reports real changes and removals of local storage only', () => {
    vi.useRealTimers();
    localStorage.clear();
    sessionStorage.clear();
    const seen: string[] = [];
    const stop = watchStorageWrites((key) => seen.push(key));
    const broken = watchStorageWrites(() => {
      throw new Error('listener');
    });
    localStorage.setItem('a', '1');
    localStorage.setItem('a', '1');
    localStorage.setItem('a', '2');
    localStorage.removeItem('a');
    localStorage.removeItem('a');
    sessionStorage.setItem('b', '1');
    stop();
    broken();
    localStorage.setItem('c', '1');
    expect(seen).toEqual(['a', 'a', 'a']);
  });
});

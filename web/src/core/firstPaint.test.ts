import { describe, expect, it } from 'vitest';
import { afterPaint, type PaintEnv } from './firstPaint.ts';

/** Frames and timers run by hand: `frame()` paints, `tick(ms)` lets time pass. */
function fakeEnv() {
  let now = 0;
  const frames: (() => void)[] = [];
  const timers: { at: number; run: () => void; live: boolean }[] = [];
  const env: PaintEnv = {
    frame: (callback) => void frames.push(callback),
    later: (run, ms) => {
      const timer = { at: now + ms, run, live: true };
      timers.push(timer);
      return () => void (timer.live = false);
    },
  };
  const tick = (ms: number) => {
    now += ms;
    for (const timer of timers) if (timer.live && timer.at <= now) (timer.live = false), timer.run();
  };
  const frame = () => frames.splice(0).forEach((callback) => callback());
  return { env, tick, frame };
}

describe('afterPaint', () => {
  it.each([
    ['after the painted frame, in the task behind it', (f: ReturnType<typeof fakeEnv>) => (f.frame(), f.tick(0)), 1],
    ['not within the frame itself', (f: ReturnType<typeof fakeEnv>) => f.frame(), 0],
    ['without frames (hidden window) after the fallback', (f: ReturnType<typeof fakeEnv>) => f.tick(300), 1],
    ['once, when both the frame and the fallback come', (f: ReturnType<typeof fakeEnv>) => (f.frame(), f.tick(0), f.tick(300)), 1],
  ])('runs %s', (_name, steps, calls) => {
    const f = fakeEnv();
    let runs = 0;
    afterPaint(() => runs++, f.env, 300);
    steps(f);
    expect(runs).toBe(calls);
  });

  it('runs nothing once cancelled', () => {
    const f = fakeEnv();
    let runs = 0;
    const cancel = afterPaint(() => runs++, f.env, 300);
    f.frame();
    cancel();
    f.tick(300);
    expect(runs).toBe(0);
  });
});

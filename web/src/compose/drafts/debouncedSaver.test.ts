// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { debouncedSaver } from './debouncedSaver.ts';

/** A save whose answers the test gives one by one. */
function scriptedSave() {
  const calls: Array<(ok: boolean) => void> = [];
  const save = vi.fn(() => new Promise<boolean>((resolve) => calls.push(resolve)));
  return { save, calls };
}

describe('debouncedSaver', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    { name: 'saves 5 s after the last change', steps: [0, 4000], savesAt: 9000 },
    { name: 'saves 30 s after the first change while the typing never pauses for 5 s', steps: [0, 4000, 8000, 12000, 16000, 20000, 24000, 28000, 32000], savesAt: 30000 },
  ])('$name', async ({ steps, savesAt }) => {
    const { save, calls } = scriptedSave();
    const saver = debouncedSaver(save, { now: () => Date.now() });
    const start = Date.now();
    for (const at of steps) {
      if (at > savesAt) break;
      await vi.advanceTimersByTimeAsync(at - (Date.now() - start));
      saver.touch();
    }
    await vi.advanceTimersByTimeAsync(savesAt - (Date.now() - start) - 1);
    expect(save).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(save).toHaveBeenCalledTimes(1);
    calls[0]!(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(saver.pending).toBe(false);
  });

  it('leaves a failed save pending without a timer; the next change retries it', async () => {
    const { save, calls } = scriptedSave();
    const saver = debouncedSaver(save);
    saver.touch();
    await vi.advanceTimersByTimeAsync(5000);
    calls[0]!(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(saver.pending).toBe(true);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(save).toHaveBeenCalledTimes(1);
    saver.touch();
    await vi.advanceTimersByTimeAsync(5000);
    expect(save).toHaveBeenCalledTimes(2);
  });

  it('counts a save that throws as failed', async () => {
    const saver = debouncedSaver(() => Promise.reject(new Error('kaputt')));
    saver.touch();
    expect(await saver.flush()).toBe(false);
    expect(saver.pending).toBe(true);
  });

  it('runs exactly once more for changes made during a save', async () => {
    const { save, calls } = scriptedSave();
    const saver = debouncedSaver(save);
    saver.touch();
    await vi.advanceTimersByTimeAsync(5000);
    expect(save).toHaveBeenCalledTimes(1);
    saver.touch();
    saver.touch();
    const flushed = saver.flush();
    calls[0]!(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(save).toHaveBeenCalledTimes(2);
    calls[1]!(true);
    expect(await flushed).toBe(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(save).toHaveBeenCalledTimes(2);
    expect(saver.pending).toBe(false);
  });

  it('flush answers true at once when nothing is pending, and cancel drops the waiting change', async () => {
    const { save } = scriptedSave();
    const saver = debouncedSaver(save);
    expect(await saver.flush()).toBe(true);
    saver.touch();
    saver.cancel();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(save).not.toHaveBeenCalled();
    expect(saver.pending).toBe(false);
  });
});

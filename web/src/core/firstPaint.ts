/**
 * "After the frame on screen was painted", for work the first screen does
 * not need: the start reports its first screen only once it is painted, and
 * the first reminder tone (which sets up the page's audio) waits for it, so
 * that neither holds the first frame back.
 *
 * An animation frame's callback runs just before the browser paints; a task
 * queued from it runs after that paint. A window started hidden gets no
 * animation frames, so a timer stands in after `fallbackMs`.
 */
export const PAINT_FALLBACK_MS = 300;

export interface PaintEnv {
  frame(callback: () => void): void;
  later(callback: () => void, ms: number): () => void;
}

const browserEnv: PaintEnv = {
  frame: (callback) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => callback());
  },
  later: (callback, ms) => {
    const timer = setTimeout(callback, ms);
    return () => clearTimeout(timer);
  },
};

/** Calls `callback` once, after the next painted frame (or after `fallbackMs` without frames); answers a cancel. */
export function afterPaint(callback: () => void, env: PaintEnv = browserEnv, fallbackMs = PAINT_FALLBACK_MS): () => void {
  let done = false;
  let cancelAfter: () => void = () => undefined;
  const run = () => {
    if (done) return;
    done = true;
    cancelFallback();
    cancelAfter();
    callback();
  };
  const cancelFallback = env.later(run, fallbackMs);
  env.frame(() => {
    if (!done) cancelAfter = env.later(run, 0);
  });
  return () => {
    done = true;
    cancelFallback();
    cancelAfter();
  };
}

/**
 * The peak JS heap during a benchmark's work: `sample` is called from the
 * work's progress and from a timer in between, so large steps between two
 * progress calls still count. `stop` ends the timer and answers the line
 * the benchmarks print.
 */
const mb = (bytes: number) => `${(bytes / 1024 / 1024).toFixed(1)} MB`;

export function watchHeap(everyMs = 20): { sample(): void; stop(): string } {
  globalThis.gc?.();
  const base = process.memoryUsage().heapUsed;
  let peak = base;
  const sample = () => {
    peak = Math.max(peak, process.memoryUsage().heapUsed);
  };
  const timer = setInterval(sample, everyMs);
  return {
    sample,
    stop() {
      clearInterval(timer);
      sample();
      return `peak JS heap ${mb(peak)} (at start ${mb(base)})`;
    },
  };
}

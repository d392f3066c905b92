/**
 * How fast the local search answers on a large mailbox: the demo program
 * (bridge host) in headless Chromium, N messages written into the demo
 * mailbox's "Archiv" folder in the browser's IndexedDB, then `searchLocal`
 * timed for a term that recent mail holds (the scan stops after the newest
 * pages), for a filter that reads a day window only, and for a term that no
 * mail holds (the whole index is read once). Prints figures; asserts nothing.
 *
 * Needs build/quorvel-demo. Run: bench/run.sh search [N]   (default N = 100000)
 */
import { argCount, withDemoArchive } from './demoArchive.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

export async function main(): Promise<void> {
  await withDemoArchive(argCount(), async (page) => {
    const timed = (text: string, limit: number) =>
      page.evaluate(async ({ query, limit }) => {
        const db = (window as Any).__quorvelMail.services().db;
        const runs: number[] = [];
        let hits = 0;
        for (let i = 0; i < 3; i++) {
          const start = performance.now();
          hits = (await db.searchLocal(query, limit)).length;
          runs.push(performance.now() - start);
        }
        runs.sort((a, b) => a - b);
        return { best: runs[0]!, median: runs[1]!, hits };
      }, { query: text, limit });

    for (const [label, text, limit] of [
      ['term in recent mail, first page of hits', 'rechnung', 40],
      ['term in recent mail, 300 hits', 'rechnung', 300],
      ['sender filter over one week', 'von:hartmann zeitraum:woche', 300],
      ['term without hits, full scan', 'zwetschgenkuchen', 300],
    ] as const) {
      const figure = await timed(text, limit);
      console.log(`${label} ("${text}"): best ${figure.best.toFixed(0)} ms, median ${figure.median.toFixed(0)} ms, ${figure.hits} hits`);
    }
  });
}

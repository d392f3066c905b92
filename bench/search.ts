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
import { DEMO_PROGRAM, launchChromium, startBridge } from '../web/e2e/harness.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

function argCount(): number {
  const value = Number(process.argv.slice(2).find((arg) => /^\d+$/.test(arg)) ?? 100_000);
  return Number.isSafeInteger(value) && value > 0 ? value : 100_000;
}

export async function main(): Promise<void> {
  const count = argCount();
  const host = await startBridge({ program: DEMO_PROGRAM });
  const browser = await launchChromium();
  try {
    await browser.context.addInitScript(() => localStorage.setItem('quorvel.language', 'de'));
    const page = await browser.newPage();
    await page.goto(host.url);
    await page.waitForFunction(() => (window as Any).__quorvelMail?.services() !== undefined && document.querySelector('.msg-row'));

    const fillMs = await page.evaluate(async (n) => {
      const services = (window as Any).__quorvelMail.services();
      const start = performance.now();
      const senders = ['Lena Hartmann', 'Jonas Berger', 'Mira Yilmaz', 'Peter Lang', 'Sabine Kühn', 'Tom Richter'];
      const base = Date.now() - 60_000;
      for (let from = 0; from < n; from += 5000) {
        const rows = [];
        for (let i = from; i < Math.min(n, from + 5000); i++) {
          rows.push({
            id: 'demo:bench-' + i,
            accountId: 'demo',
            remoteId: 'bench-' + i,
            folderId: 'demo:archive',
            conversationId: 'bench-' + i,
            subject: (i % 40 === 0 ? 'Rechnung ' : 'Projektstand ') + i,
            from: { name: senders[i % senders.length] + ' ' + (i % 97), address: 'absender' + (i % 500) + '@kunde.example' },
            to: [{ name: 'Demo Nutzer', address: 'demo@nordwind-demo.de' }],
            cc: [],
            receivedAt: new Date(base - i * 60_000).toISOString(),
            preview: 'Sehr geehrte Damen und Herren, anbei der Stand der Arbeiten für den vergangenen Monat.',
            isRead: true,
            isFlagged: false,
            hasAttachments: false,
          });
        }
        await services.db.upsertMessages(rows);
      }
      return performance.now() - start;
    }, count);
    console.log(`stored ${count.toLocaleString('en-US')} messages in "Archiv": ${fillMs.toFixed(0)} ms`);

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
  } finally {
    await browser.close();
    await host.stop();
  }
}

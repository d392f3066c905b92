/**
 * The set-up the list and search benchmarks share: the demo program (bridge
 * host) in headless Chromium with N generated messages written into the demo
 * mailbox's "Archiv" folder in the browser's IndexedDB. Every 40th subject
 * reads "Rechnung", the rest "Projektstand"; senders repeat over six names.
 */
import type { Page } from 'playwright-core';
import { DEMO_PROGRAM, launchChromium, startBridge } from '../web/e2e/harness.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

/** N from the command line (the first number), else 100,000. */
export function argCount(): number {
  const value = Number(process.argv.slice(2).find((arg) => /^\d+$/.test(arg)) ?? 100_000);
  return Number.isSafeInteger(value) && value > 0 ? value : 100_000;
}

/** Runs `body` on a page of the demo program whose "Archiv" holds `count` more messages; prints the fill time. */
export async function withDemoArchive(count: number, body: (page: Page) => Promise<void>): Promise<void> {
  const host = await startBridge({ program: DEMO_PROGRAM });
  const browser = await launchChromium();
  try {
    await browser.context.addInitScript(() => localStorage.setItem('quorvel.language', 'de'));
    const page = await browser.newPage();
    await page.setViewportSize({ width: 1400, height: 900 });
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
            conversationId: 'bench-' + Math.floor(i / 3),
            subject: (i % 40 === 0 ? 'Rechnung ' : 'Projektstand ') + i,
            from: { name: senders[i % senders.length] + ' ' + (i % 97), address: 'absender' + (i % 500) + '@kunde.example' },
            to: [{ name: 'Demo Nutzer', address: 'demo@nordwind-demo.de' }],
            cc: [],
            receivedAt: new Date(base - i * 60_000).toISOString(),
            preview: 'Sehr geehrte Damen und Herren, anbei erhalten Sie den Stand für den vergangenen Monat.',
            isRead: i % 3 === 0,
            isFlagged: i % 50 === 0,
            hasAttachments: i % 7 === 0,
          });
        }
        await services.db.upsertMessages(rows);
      }
      return performance.now() - start;
    }, count);
    console.log(`stored ${count.toLocaleString('en-US')} messages in "Archiv": ${fillMs.toFixed(0)} ms`);
    await body(page);
  } finally {
    await browser.close();
    await host.stop();
  }
}

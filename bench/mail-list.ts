/**
 * How the message list copes with a large folder: the demo program (bridge
 * host) in headless Chromium, N messages written into the demo mailbox's
 * "Archiv" folder in the browser's IndexedDB, then the folder opened.
 * Prints the time from the click to the first rows on screen and the frame
 * times while the list scrolls, for the newest 2000 (sorted by date) and for
 * the whole folder (sorted by sender). Prints figures; asserts nothing.
 *
 * Needs build/quorvel-demo. Run: bench/run.sh mail-list [N]   (default N = 100000)
 */
import { DEMO_PROGRAM, launchChromium, startBridge } from '../web/e2e/harness.ts';

const FRAMES = 240;

function argCount(): number {
  const value = Number(process.argv.slice(2).find((arg) => /^\d+$/.test(arg)) ?? 100_000);
  return Number.isSafeInteger(value) && value > 0 ? value : 100_000;
}

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

export async function main(): Promise<void> {
  const count = argCount();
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
          const name = senders[i % senders.length] + ' ' + (i % 97);
          rows.push({
            id: 'demo:bench-' + i,
            accountId: 'demo',
            remoteId: 'bench-' + i,
            folderId: 'demo:archive',
            conversationId: 'bench-' + Math.floor(i / 3),
            subject: 'Rechnung ' + i,
            from: { name, address: 'absender' + (i % 500) + '@kunde.example' },
            to: [{ name: 'Demo Nutzer', address: 'demo@nordwind-demo.de' }],
            cc: [],
            receivedAt: new Date(base - i * 60_000).toISOString(),
            preview: 'Sehr geehrte Damen und Herren, anbei erhalten Sie die Rechnung für den vergangenen Monat.',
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

    // Time from the click to the first bench rows painted.
    const firstRows = (action: string) =>
      page.evaluate(async ({ what, total }) => {
        const start = performance.now();
        if (what === 'open') {
          const section = [...document.querySelectorAll('.folder-section')].find((s) => s.querySelector('.folder-section-head')?.textContent?.includes('Demo-Postfach'))!;
          const button = [...section.querySelectorAll<HTMLButtonElement>('.folder-row')].find((b) => b.textContent?.startsWith('Archiv'))!;
          button.click();
        } else {
          const select = document.querySelector<HTMLSelectElement>('.list-sort select')!;
          const setter = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value')!.set!;
          setter.call(select, what);
          select.dispatchEvent(new Event('change', { bubbles: true }));
        }
        for (;;) {
          await new Promise((resolve) => requestAnimationFrame(resolve));
          const rows = document.querySelectorAll('.msg-row[data-message-id^="demo:bench-"]');
          // Sorted by sender the whole folder is listed: the list is as tall as all its rows.
          const tall = (document.querySelector('.list-viewport')?.scrollHeight ?? 0) > total * 70;
          const ready = rows.length > 0 && (what === 'open' || tall);
          if (ready) break;
          if (performance.now() - start > 120_000) return -1;
        }
        await new Promise((resolve) => requestAnimationFrame(resolve));
        return performance.now() - start;
      }, { what: action, total: count });

    const scrollFrames = () =>
      page.evaluate(async (frames) => {
        const viewport = document.querySelector<HTMLElement>('.list-viewport')!;
        viewport.scrollTop = 0;
        const deltas: number[] = [];
        let last = performance.now();
        for (let i = 0; i < frames; i++) {
          viewport.scrollTop += 900;
          await new Promise((resolve) => requestAnimationFrame(resolve));
          const now = performance.now();
          deltas.push(now - last);
          last = now;
        }
        const rendered = document.querySelectorAll('.msg-row').length;
        deltas.sort((a, b) => a - b);
        const mean = deltas.reduce((s, d) => s + d, 0) / deltas.length;
        return {
          mean,
          p95: deltas[Math.floor(deltas.length * 0.95)]!,
          max: deltas[deltas.length - 1]!,
          rendered,
          height: viewport.scrollHeight,
        };
      }, FRAMES);

    const report = (label: string, frames: Awaited<ReturnType<typeof scrollFrames>>) =>
      console.log(
        `  scroll (${label}), ${FRAMES} frames of 900 px: mean ${frames.mean.toFixed(1)} ms, p95 ${frames.p95.toFixed(1)} ms, max ${frames.max.toFixed(1)} ms; ` +
          `rows in the page ${frames.rendered}, list height ${Math.round(frames.height).toLocaleString('en-US')} px`,
      );

    console.log(`open "Archiv" (newest 2000 by date): first rows after ${(await firstRows('open')).toFixed(0)} ms`);
    report('2000 rows', await scrollFrames());
    // How much of the sort is reading the whole folder out of the store.
    const readMs = await page.evaluate(async () => {
      const start = performance.now();
      await (window as Any).__quorvelMail.services().db.listMessages('demo:archive');
      return performance.now() - start;
    });
    const rawMs = await page.evaluate(async () => {
      const db = (window as Any).__quorvelMail.services().db;
      const start = performance.now();
      const open = indexedDB.open(db.name);
      const handle: IDBDatabase = await new Promise((resolve, reject) => {
        open.onsuccess = () => resolve(open.result);
        open.onerror = () => reject(open.error);
      });
      const request = handle.transaction('messages').objectStore('messages').index('folderId').getAll('demo:archive');
      await new Promise((resolve) => (request.onsuccess = resolve));
      handle.close();
      return performance.now() - start;
    });
    console.log(`read the whole folder from the store: ${readMs.toFixed(0)} ms (plain IndexedDB getAll: ${rawMs.toFixed(0)} ms)`);
    console.log(`sort by sender (whole folder): first rows after ${(await firstRows('from')).toFixed(0)} ms`);
    report(`${count.toLocaleString('en-US')} rows`, await scrollFrames());
  } finally {
    await browser.close();
    await host.stop();
  }
}

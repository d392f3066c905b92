/**
 * How the message list copes with a large folder: the demo program (bridge
 * host) in headless Chromium, N messages written into the demo mailbox's
 * "Archiv" folder in the browser's IndexedDB, then the folder opened.
 * Prints the time from the click to the first rows on screen for opening the
 * folder and for the date, sender and subject sorts in both directions, the
 * frame times while the list scrolls, and how long the store's sort indexes
 * take to give the first window of rows. The frame times count only the
 * frames in which the list moved (at the end of what the list holds it
 * stops), as mean, p95 and max, with the frames over 16.7 and 33 ms.
 * Prints figures; asserts nothing.
 *
 * Needs build/quorvel-demo. Run: bench/run.sh mail-list [N]   (default N = 100000)
 */
import { argCount, withDemoArchive } from './demoArchive.ts';

const FRAMES = 240;

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

export async function main(): Promise<void> {
  const count = argCount();
  await withDemoArchive(count, async (page) => {
    // Time from the click to the first bench rows painted in the new order.
    const firstRows = (action: 'open' | 'date' | 'from' | 'subject' | 'direction') =>
      page.evaluate(async (what) => {
        const signature = () =>
          (document.querySelector('.msg-row')?.getAttribute('data-message-id') ?? '') + '|' + (document.querySelector('.list-heading')?.textContent ?? '');
        const before = signature();
        const start = performance.now();
        if (what === 'open') {
          const section = [...document.querySelectorAll('.folder-section')].find((s) => s.querySelector('.folder-section-head')?.textContent?.includes('Demo-Postfach'))!;
          const button = [...section.querySelectorAll<HTMLButtonElement>('.folder-row')].find((b) => b.textContent?.startsWith('Archiv'))!;
          button.click();
        } else if (what === 'direction') {
          document.querySelector<HTMLButtonElement>('.list-direction')!.click();
        } else {
          const select = document.querySelector<HTMLSelectElement>('.list-sort select')!;
          const setter = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value')!.set!;
          setter.call(select, what);
          select.dispatchEvent(new Event('change', { bubbles: true }));
        }
        for (;;) {
          await new Promise((resolve) => requestAnimationFrame(resolve));
          const rows = document.querySelectorAll('.msg-row[data-message-id^="demo:bench-"]');
          if (rows.length > 0 && signature() !== before) break;
          if (performance.now() - start > 120_000) return -1;
        }
        await new Promise((resolve) => requestAnimationFrame(resolve));
        return performance.now() - start;
      }, action);

    const scrollFrames = () =>
      page.evaluate(async (frames) => {
        const viewport = document.querySelector<HTMLElement>('.list-viewport')!;
        viewport.scrollTop = 0;
        // Settle first, so the first delta is one frame of scrolling.
        await new Promise((resolve) => requestAnimationFrame(resolve));
        const deltas: number[] = [];
        let last = performance.now();
        for (let i = 0; i < frames; i++) {
          const before = viewport.scrollTop;
          viewport.scrollTop += 900;
          const moved = viewport.scrollTop !== before;
          await new Promise((resolve) => requestAnimationFrame(resolve));
          const now = performance.now();
          if (moved) deltas.push(now - last);
          last = now;
        }
        const rendered = document.querySelectorAll('.msg-row').length;
        deltas.sort((a, b) => a - b);
        const mean = deltas.reduce((s, d) => s + d, 0) / Math.max(1, deltas.length);
        return {
          moved: deltas.length,
          mean,
          p95: deltas[Math.floor(deltas.length * 0.95)] ?? 0,
          max: deltas[deltas.length - 1] ?? 0,
          over16: deltas.filter((d) => d > 16.7).length,
          over33: deltas.filter((d) => d > 33).length,
          rendered,
          height: viewport.scrollHeight,
        };
      }, FRAMES);

    const report = (label: string, frames: Awaited<ReturnType<typeof scrollFrames>>) =>
      console.log(
        `  scroll (${label}), ${frames.moved} of ${FRAMES} frames of 900 px moved: mean ${frames.mean.toFixed(1)} ms, p95 ${frames.p95.toFixed(1)} ms, max ${frames.max.toFixed(1)} ms, ` +
          `${frames.over16} over 16.7 ms, ${frames.over33} over 33 ms; ` +
          `rows in the page ${frames.rendered}, list height ${Math.round(frames.height).toLocaleString('en-US')} px`,
      );

    console.log(`open "Archiv" (newest 2000 by date): first rows after ${(await firstRows('open')).toFixed(0)} ms`);
    report('by date', await scrollFrames());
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
    // The first screenful straight from the store's sort indexes, as the list reads it.
    const windowMs = await page.evaluate(async () => {
      const db = (window as Any).__quorvelMail.services().db;
      const out: Record<string, number> = {};
      for (const field of ['date', 'from', 'subject']) {
        for (const ascending of [false, true]) {
          const start = performance.now();
          let rows;
          if (field === 'date') {
            const range = db.messages.where('[folderId+receivedAt]').between(['demo:archive', '\u0000'], ['demo:archive', '\uffff']);
            rows = await (ascending ? range : range.reverse()).limit(60).toArray();
          } else {
            rows = await db.listSortedPage('demo:archive', field, ascending, 60);
          }
          if (rows.length === 0) throw new Error('no rows');
          out[`${field} ${ascending ? 'ascending' : 'descending'}`] = performance.now() - start;
        }
      }
      return out;
    });
    for (const [label, ms] of Object.entries(windowMs)) console.log(`store window of the first 60 rows, ${label}: ${ms.toFixed(0)} ms`);
    for (const field of ['from', 'subject', 'date'] as const) {
      const label = field === 'from' ? 'sender' : field;
      const down = await firstRows(field);
      const up = await firstRows('direction');
      console.log(`sort by ${label}: first rows after ${down.toFixed(0)} ms, then ascending after ${up.toFixed(0)} ms`);
      // Back to descending for the next sort.
      await firstRows('direction');
    }
    await firstRows('from');
    report('by sender', await scrollFrames());
    await firstRows('subject');
    report('by subject', await scrollFrames());
  });
}

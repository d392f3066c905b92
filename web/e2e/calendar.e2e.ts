/**
 * The calendar view in the demo build (build/quorvel-demo) in Chromium
 * against its bridge host: the seeded week of the demo mailbox in day, week,
 * month and agenda views with German dates and weeks from Monday, and an
 * event moved by drag that is stored at its new time and is still there
 * after a reload.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_PROGRAM, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

declare global {
  interface Window {
    __quorvelCalendar?: { mount(over?: 'active'): void; unmount(): void; notices: string[] };
  }
}

let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

/** Waits for the signed-in demo mailbox, then mounts the calendar view over it. */
async function openCalendar(): Promise<void> {
  await page.locator('.mailapp-account').getByText('Demo-Postfach', { exact: true }).waitFor();
  await page.waitForFunction(() => window.__quorvelCalendar !== undefined);
  await page.evaluate(() => window.__quorvelCalendar!.mount());
  await page.locator('.cal-view').waitFor();
}

/** The stored local events of the demo account, by subject. */
function storedEvents(): Promise<Record<string, { start: string; end: string }>> {
  return page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const request = indexedDB.open('quorvel-calendar-demo');
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          const all = request.result.transaction('events').objectStore('events').getAll();
          all.onsuccess = () => {
            const rows = all.result as { subject: string; start: string; end: string }[];
            resolve(Object.fromEntries(rows.map((row) => [row.subject, { start: row.start, end: row.end }])));
            request.result.close();
          };
        };
      }),
  );
}

const grid = () => page.locator('.cal-grid');
const column = (day: string) => page.locator(`.cal-column[data-day="${day}"]`);

beforeAll(async () => {
  host = await startBridge({ program: DEMO_PROGRAM });
  browser = await launchChromium();
  await browser.context.addInitScript(() => localStorage.setItem('quorvel.language', 'de'));
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 1100 });
  await page.goto(host.url);
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('calendar of the demo mailbox', () => {
  let days: string[] = [];

  it('shows the seeded week from Monday with German dates', async () => {
    await openCalendar();
    await page.getByRole('button', { name: 'Woche', exact: true }).click();
    const heads = await grid().getByRole('columnheader').allTextContents();
    expect(heads).toHaveLength(7);
    expect(heads.map((head) => head.slice(0, 3))).toEqual(['Mo.', 'Di.', 'Mi.', 'Do.', 'Fr.', 'Sa.', 'So.']);
    for (const head of heads) expect(head).toMatch(/^\S\S\., \d{1,2}\.\d{1,2}\.$/);
    expect(await page.locator('.cal-title').textContent()).toMatch(/^\d{1,2}\.( \p{L}+)?( \d{4})?\s?–\s?\d{1,2}\. \p{L}+ \d{4}$/u);
    expect(await page.locator('.cal-week').textContent()).toMatch(/^KW \d{1,2}$/);

    days = await page.locator('.cal-column').evaluateAll((nodes) => nodes.map((node) => (node as HTMLElement).dataset.day!));
    // Monday to Friday 09:00–12:00, a meeting on Thursday, the campaign on Friday, a birthday on Wednesday
    for (const day of days.slice(0, 5)) await column(day).getByText('Vertrieb – Calls').waitFor();
    await column(days[3]!).getByText('Projektbesprechung Relaunch Website').waitFor();
    await column(days[4]!).getByText('Kampagnenplanung').waitFor();
    expect(await page.locator('.cal-allday-cell').nth(2).textContent()).toContain('Geburtstag');
    expect(await column(days[4]!).locator('.cal-chip', { hasText: 'Kampagnenplanung' }).textContent()).toContain('14:00 – 15:00');
  });

  it('moves an event by drag into the store, and it stays there after a reload', async () => {
    const chip = column(days[4]!).locator('.cal-chip', { hasText: 'Kampagnenplanung' });
    await chip.scrollIntoViewIfNeeded();
    const from = (await chip.boundingBox())!;
    const target = (await column(days[3]!).boundingBox())!;
    const grabX = from.x + from.width / 2;
    const grabY = from.y + 10;
    await page.mouse.move(grabX, grabY);
    await page.mouse.down();
    await page.mouse.move(grabX, grabY + 20, { steps: 4 });
    // one day earlier, two hours later
    await page.mouse.move(target.x + target.width / 2, grabY + 2 * 56, { steps: 8 });
    await page.mouse.up();

    const moved = column(days[3]!).locator('.cal-chip', { hasText: 'Kampagnenplanung' });
    await moved.waitFor();
    expect(await moved.textContent()).toContain('16:00 – 17:00');
    // The notice goes to the view's host (here the test hook's notice list).
    await page.waitForFunction(() => window.__quorvelCalendar!.notices.some((text) => text.startsWith('Termin verschoben: Donnerstag')));

    const expected = await page.evaluate((day) => {
      const [y, m, d] = day.split('-').map(Number) as [number, number, number];
      return { start: new Date(y, m - 1, d, 16).toISOString(), end: new Date(y, m - 1, d, 17).toISOString() };
    }, days[3]!);
    expect((await storedEvents())['Kampagnenplanung']).toEqual(expected);

    await page.reload();
    await openCalendar();
    // the view kind is kept too
    expect(await page.getByRole('button', { name: 'Woche', exact: true }).getAttribute('aria-pressed')).toBe('true');
    const after = column(days[3]!).locator('.cal-chip', { hasText: 'Kampagnenplanung' });
    await after.waitFor();
    expect(await after.textContent()).toContain('16:00 – 17:00');
    expect(await column(days[4]!).getByText('Kampagnenplanung').count()).toBe(0);
    expect((await storedEvents())['Kampagnenplanung']).toEqual(expected);
  });

  it('the bottom handle changes the duration; Escape cancels a drag', async () => {
    const chip = column(days[3]!).locator('.cal-chip', { hasText: 'Kampagnenplanung' });
    const box = (await chip.boundingBox())!;
    const x = box.x + box.width / 2;
    await page.mouse.move(x, box.y + box.height - 2);
    await page.mouse.down();
    await page.mouse.move(x, box.y + box.height + 28, { steps: 6 });
    await page.mouse.up();
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.cal-chip')].some((node) => node.textContent?.includes('Kampagnenplanung16:00 – 17:30')),
    );

    await page.mouse.move(x, box.y + 10);
    await page.mouse.down();
    await page.mouse.move(x, box.y + 150, { steps: 6 });
    await page.keyboard.press('Escape');
    await page.mouse.up();
    expect(await chip.textContent()).toContain('16:00 – 17:30');
    const stored = (await storedEvents())['Kampagnenplanung']!;
    expect(Date.parse(stored.end) - Date.parse(stored.start)).toBe(90 * 60_000);
  });

  it('the context menu moves an event to the next day', async () => {
    await column(days[0]!).locator('.cal-chip', { hasText: 'Erstgespräch' }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Verschieben' }).click();
    await page.getByRole('menuitem', { name: 'Auf morgen (+1 Tag)' }).click();
    const moved = column(days[1]!).locator('.cal-chip', { hasText: 'Erstgespräch' });
    await moved.waitFor();
    expect(await moved.textContent()).toContain('15:00 – 16:00');
    expect(await column(days[0]!).getByText('Erstgespräch').count()).toBe(0);
  });

  it('month, day and agenda views show the seeded events', async () => {
    await page.getByRole('button', { name: 'Monat', exact: true }).click();
    const heads = await page.locator('.cal-month-head').allTextContents();
    expect(heads).toEqual(['Mo', 'Di', 'Mi', 'Do', 'Fr', 'Sa', 'So']);
    expect(await page.locator('.cal-month-cell').count()).toBe(42);
    expect(await page.locator('.cal-title').textContent()).toMatch(/^\p{L}+ \d{4}$/u);
    const thursday = page.locator(`.cal-month-cell[data-day="${days[3]}"]`);
    // Vertrieb, the cancelled talk, the project meeting and the moved campaign: three chips and one more
    expect(await thursday.locator('.cal-chip').count()).toBe(3);
    await thursday.getByText('+1 weitere').waitFor();

    await thursday.getByRole('button', { name: /als Tag anzeigen$/ }).click();
    expect(await page.locator('.cal-title').textContent()).toMatch(/^Donnerstag, \d{1,2}\. \p{L}+ \d{4}$/u);
    expect(await grid().getByRole('columnheader').allTextContents()).toEqual([expect.stringMatching(/^Do\., /)]);
    await column(days[3]!).getByText('Kampagnenplanung').waitFor();
    await column(days[3]!).getByText('Projektbesprechung Relaunch Website').click();
    const dialog = page.getByRole('dialog', { name: 'Projektbesprechung Relaunch Website' });
    await dialog.getByText('Ort: Besprechungsraum Rhein').waitFor();
    await dialog.getByText('Jana Becker: Zugesagt').waitFor();
    await dialog.getByRole('button', { name: 'Schließen' }).first().click();

    await page.getByRole('button', { name: 'Agenda', exact: true }).click();
    const first = page.locator('.cal-agenda-day').first();
    expect(await first.locator('h3').textContent()).toMatch(/^Donnerstag, \d{1,2}\. \p{L}+/u);
    const entry = first.locator('.cal-agenda-entry', { hasText: 'Kampagnenplanung' });
    expect(await entry.textContent()).toContain('16:00 – 17:30');
    expect(await first.locator('.cal-agenda-entry', { hasText: 'Projektbesprechung' }).textContent()).toContain('Besprechungsraum Rhein');
  });
});

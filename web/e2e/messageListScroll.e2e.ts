/**
 * The message list of a long folder in Chromium against the demo program:
 * its rows reuse a fixed set of elements while it scrolls, so what could
 * break unseen is what one row leaves behind in an element that another
 * row takes over. The selection, the checked rows, the keyboard's active
 * row, the focus and the order of the rows are checked after scrolling far
 * away and back. 600 generated mails in "Archiv" (more than one read window
 * of the store, many times the number of row elements).
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_PROGRAM, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

const COUNT = 600;

/** The rendered rows in the page's order: message id, top in the list, selected, checked. */
function renderedRows(page: Page) {
  return page.locator('.msg-row').evaluateAll((rows) =>
    rows.map((row) => ({
      id: row.getAttribute('data-message-id') ?? '',
      top: Math.round(row.getBoundingClientRect().top),
      selected: row.classList.contains('selected') || row.getAttribute('aria-selected') === 'true',
      checked: row.classList.contains('checked') || (row.querySelector<HTMLInputElement>('.msg-check')?.checked ?? false),
    })),
  );
}

const rowNumber = (id: string) => Number(id.replace('demo:scroll-', ''));

describe('the message list of a long folder while it scrolls', () => {
  let host: BridgeHost;
  let browser: ChromiumSession;
  let page: Page;

  beforeAll(async () => {
    host = await startBridge({ program: DEMO_PROGRAM });
    browser = await launchChromium();
    page = await browser.newPage();
    await page.setViewportSize({ width: 1400, height: 860 });
    await page.goto(host.url);
    await page.waitForFunction(() => (window as Any).__quorvelMail?.services() !== undefined && document.querySelector('.msg-row'));
    await page.evaluate(async (n) => {
      const services = (window as Any).__quorvelMail.services();
      const base = Date.now() - 60_000;
      const rows = Array.from({ length: n }, (_, i) => ({
        id: 'demo:scroll-' + i,
        accountId: 'demo',
        remoteId: 'scroll-' + i,
        folderId: 'demo:archive',
        conversationId: 'scroll-' + i,
        subject: 'Stand ' + i,
        from: { name: 'Absender ' + (i % 7), address: 'absender' + (i % 7) + '@kunde.example' },
        to: [{ name: 'Demo Nutzer', address: 'demo@nordwind-demo.de' }],
        cc: [],
        receivedAt: new Date(base - i * 3_600_000).toISOString(),
        preview: 'Vorschau ' + i,
        isRead: i % 2 === 0,
        isFlagged: false,
        hasAttachments: false,
      }));
      await services.db.upsertMessages(rows);
    }, COUNT);
    await page.getByRole('navigation', { name: 'Ordner' }).getByRole('button', { name: /^Archiv/ }).first().click();
    await page.locator('.msg-row[data-message-id="demo:scroll-0"]').waitFor({ timeout: 30_000 });
  });

  afterAll(async () => {
    await browser?.close();
    await host?.stop();
  });

  const list = () => page.getByRole('listbox', { name: 'Archiv' });
  const scrollTo = async (top: number) => {
    await list().evaluate((el, y) => {
      el.scrollTop = y;
    }, top);
  };

  it('keeps the selection, the checked rows and the active row across a scroll far away and back', async () => {
    await page.locator('.msg-row[data-message-id="demo:scroll-2"]').click();
    await page.locator('.msg-row[data-message-id="demo:scroll-4"]').click({ modifiers: ['Control'] });
    // Ctrl+click with an open mail checks both.
    await expect.poll(async () => (await renderedRows(page)).filter((r) => r.checked).map((r) => r.id)).toEqual(['demo:scroll-2', 'demo:scroll-4']);

    // Far down (the store reads further windows on the way): the elements of rows 2 and 4 show other rows now.
    for (let top = 0; top <= 30_000; top += 3_000) await scrollTo(top);
    await expect
      .poll(
        async () => {
          await scrollTo(30_000);
          return (await renderedRows(page)).some((r) => rowNumber(r.id) > 390);
        },
        { timeout: 30_000 },
      )
      .toBe(true);
    const far = await renderedRows(page);
    expect(far.filter((r) => r.selected || r.checked)).toEqual([]);
    // The page's order is the list's order, top to bottom, newest first.
    const indexes = far.map((r) => rowNumber(r.id));
    expect(indexes).toEqual([...indexes].sort((a, b) => a - b));
    expect(far.map((r) => r.top)).toEqual([...far.map((r) => r.top)].sort((a, b) => a - b));
    expect(await list().getAttribute('aria-activedescendant')).toBeNull();

    await scrollTo(0);
    await expect.poll(async () => (await renderedRows(page)).filter((r) => r.selected).map((r) => r.id)).toEqual(['demo:scroll-2']);
    expect((await renderedRows(page)).filter((r) => r.checked).map((r) => r.id)).toEqual(['demo:scroll-2', 'demo:scroll-4']);
    const active = await list().getAttribute('aria-activedescendant');
    expect(await page.locator(`[id="${active}"]`).getAttribute('data-message-id')).toBe('demo:scroll-2');

    // The keyboard goes on from the selected row.
    await list().focus();
    await page.keyboard.press('ArrowDown');
    await expect.poll(async () => (await renderedRows(page)).filter((r) => r.selected).map((r) => r.id)).toEqual(['demo:scroll-3']);
  });

  it('gives the focus back to the list when the focused row scrolls out of its element', async () => {
    // A row's quick action buttons show on hover and stay while one has the focus.
    await page.locator('.msg-row[data-message-id="demo:scroll-6"]').hover();
    const box = page.locator('.list-slot:has(.msg-row[data-message-id="demo:scroll-6"]) .quick-actions button').first();
    await box.focus();
    expect(await box.evaluate((el) => el === document.activeElement)).toBe(true);
    await scrollTo(12_000);
    await expect.poll(() => page.evaluate(() => document.activeElement?.classList.contains('list-viewport') ?? false)).toBe(true);
    // Space acts on the list's selected row (far above), not on a row that took the element over.
    await page.keyboard.press('Space');
    await expect.poll(async () => (await renderedRows(page)).filter((r) => r.checked)).toEqual([]);
    await scrollTo(0);
    await expect.poll(async () => (await renderedRows(page)).filter((r) => r.checked).map((r) => r.id)).toContain('demo:scroll-3');
  });
});

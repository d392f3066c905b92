/**
 * The main screen from the keyboard in the demo program, in Chromium against
 * its bridge host: the palette opens from a text field while plain letters
 * stay text, its "archiv" archives the shown mail, "g" then "i" opens the
 * inbox, "?" the shortcut overview, and the help panel's guide leads to its
 * target. Then a dragged separator, which keeps 360 px for the reader and
 * is still in force after a reload.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_PROGRAM, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

const INBOX_MAIL = 'Frage zu Ihrem Angebot 2024-117';
const ARCHIVED = 'Dringend: geänderte Bankverbindung für Zahlung heute';

let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

beforeAll(async () => {
  host = await startBridge({ program: DEMO_PROGRAM, testHooks: false });
  browser = await launchChromium();
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 800 });
  await page.goto(host.url);
  await page.locator('.msg-row', { hasText: INBOX_MAIL }).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

const palette = () => page.getByRole('dialog', { name: 'Befehle' });
const demoFolder = (name: string) =>
  page
    .getByRole('navigation', { name: 'Ordner' })
    .locator('.folder-section', { has: page.getByRole('button', { name: 'Demo-Postfach', exact: true }) })
    .getByRole('button', { name, exact: false });
const selectedSubject = () => page.locator('.msg-row[aria-selected="true"] .msg-subject').allTextContents();

describe('main screen keyboard in the demo program', () => {
  it('opens the palette with Ctrl+K from the search box, where "j" stays a letter', async () => {
    await page.locator('.msg-row', { hasText: INBOX_MAIL }).click();
    const before = await selectedSubject();
    const search = page.getByRole('textbox', { name: 'Suchen' }).or(page.getByRole('searchbox', { name: 'Suchen' })).first();
    await search.click();
    await page.keyboard.press('j');
    expect(await search.inputValue()).toBe('j');
    expect(await selectedSubject()).toEqual(before);
    await page.keyboard.press('Control+k');
    await palette().waitFor();
    await page.keyboard.press('Escape');
    await palette().waitFor({ state: 'detached' });
    await search.fill('');
  });

  it('leaves the keys to the composer: "j" types into the subject, Ctrl+K there is the composer\'s snippet picker', async () => {
    await page.getByTitle('Neue E-Mail (N)').click();
    const subject = page.getByPlaceholder('Betreff hinzufügen');
    await subject.click();
    await page.keyboard.type('jk');
    expect(await subject.inputValue()).toBe('jk');
    // In the composer Ctrl+K is the composer's own snippet picker, never the main palette.
    await page.keyboard.press('Control+k');
    const picker = page.getByRole('dialog', { name: 'Textbaustein einfügen' });
    await picker.waitFor();
    expect(await palette().count()).toBe(0);
    await page.keyboard.press('Escape');
    await picker.waitFor({ state: 'detached' });
    await subject.click();
    await page.keyboard.press('End');
    await page.keyboard.type('x');
    expect(await subject.inputValue()).toBe('jkx');
    await page.getByRole('button', { name: 'Verwerfen' }).click();
    await subject.waitFor({ state: 'detached' });
  });

  it('archives the selected mail through the palette\'s "archiv"', async () => {
    await page.locator('.msg-row', { hasText: ARCHIVED }).click();
    await page.keyboard.press('Control+k');
    await palette().waitFor();
    await page.keyboard.type('archiv');
    await expect.poll(() => palette().getByRole('option').first().textContent()).toContain('Archivieren');
    await page.keyboard.press('Enter');
    await page.locator('.msg-row', { hasText: ARCHIVED }).waitFor({ state: 'detached' });
    await demoFolder('Archiv').click();
    await page.locator('.msg-row', { hasText: ARCHIVED }).waitFor();
  });

  it('"g" then "i" opens the inbox', async () => {
    await demoFolder('Gesendete Elemente').click();
    await page.locator('.msg-row', { hasText: 'Angebot 2024-117' }).first().waitFor();
    await page.locator('.msg-row', { hasText: INBOX_MAIL }).waitFor({ state: 'detached' });
    await page.keyboard.press('g');
    await page.keyboard.press('i');
    await page.locator('.msg-row', { hasText: INBOX_MAIL }).waitFor();
  });

  it('"?" shows the overview, whose help finds QuickSteps, and "Hinführen" opens its target, the palette', async () => {
    await page.locator('.msg-row', { hasText: INBOX_MAIL }).click();
    await page.keyboard.press('?');
    const overview = page.getByRole('dialog', { name: 'Tastaturkürzel' });
    await overview.waitFor();
    await overview.getByRole('button', { name: 'Hilfe und Tastenkürzel' }).click();
    const help = page.getByRole('dialog', { name: 'Hilfe und Tastenkürzel' });
    await help.waitFor();
    await help.getByRole('searchbox', { name: 'Hilfe durchsuchen' }).fill('QuickSteps');
    const row = help.locator('tr', { hasText: 'QuickSteps' });
    await row.waitFor();
    expect(await row.textContent()).toContain('Aufräumen und Strg+K');
    await row.getByRole('button', { name: 'Hinführen' }).click();
    await help.waitFor({ state: 'detached' });
    await palette().waitFor();
    await page.keyboard.press('Escape');
    await palette().waitFor({ state: 'detached' });
  });

  it('a dragged separator leaves 360 px for the reader, and the width survives a reload', async () => {
    const separator = page.getByRole('separator', { name: 'Breite der Mailliste' });
    const from = await separator.boundingBox();
    expect(from).not.toBeNull();
    await page.mouse.move(from!.x + 3, from!.y + 100);
    await page.mouse.down();
    await page.mouse.move(from!.x + 400, from!.y + 100, { steps: 8 });
    await page.mouse.move(1390, from!.y + 100, { steps: 4 });
    await page.mouse.up();
    const edges = () =>
      page.evaluate(() => {
        const app = document.querySelector('.app')!.getBoundingClientRect();
        const list = document.querySelector('.message-list')!.getBoundingClientRect();
        return { rest: Math.round(app.right - list.right), width: Math.round(list.width) };
      });
    const dragged = await edges();
    expect(dragged.rest).toBe(360);
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('tarvik-mail.pane-widths') ?? '{}') as { list?: number });
    expect(stored.list).toBe(dragged.width);

    await page.reload();
    await page.locator('.msg-row', { hasText: INBOX_MAIL }).waitFor();
    expect(await edges()).toEqual(dragged);
  });
});

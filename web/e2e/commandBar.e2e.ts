/**
 * The command bar and its pickers in the demo program, in Chromium, served as
 * the web build: at 1000 px the bar scrolls sideways with "›"; the
 * palette's "regel" opens the rule dialog for the selected mail; "h" opens
 * the bar's snooze picker, whose free-text time snoozes the mail; "v" opens
 * the folder picker, which keeps the last target under "Zuletzt verwendet"
 * and creates a typed folder and moves the mail there.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, type ChromiumSession } from './harness.ts';
import { serveWebBuild, type WebSite } from './webBuild.ts';

const SNOOZED = 'Kurz 15 Minuten morgen früh?';
const MOVED = 'Ihre Rechnung RE-2024-0815';
const SECOND = 'Protokoll Teamrunde';

let site: WebSite;
let browser: ChromiumSession;
let page: Page;

beforeAll(async () => {
  site = await serveWebBuild(() => ({ VITE_QUORVEL_DEMO: '1' }), () => undefined);
  browser = await launchChromium();
  page = await browser.newPage();
  await page.setViewportSize({ width: 1000, height: 800 });
  await page.goto(site.origin + '/');
  await page.locator('.msg-row', { hasText: SNOOZED }).waitFor();
}, 600_000);

afterAll(async () => {
  await browser?.close();
  await site?.close();
});

const bar = () => page.getByRole('toolbar', { name: 'Befehle' });
const row = (subject: string) => page.locator('.msg-row', { hasText: subject });
const folderPicker = () => page.getByRole('menu', { name: 'Verschieben nach …' });
const paneFolder = (name: string) => page.getByRole('navigation', { name: 'Ordner' }).locator('.folder-row', { hasText: name });

describe('command bar and pickers in the demo program', () => {
  it('shows "›" at 1000 px, which scrolls the bar, and then "‹"', async () => {
    await row(SNOOZED).click();
    const right = page.locator('.commandbar .more-commands-edge', { hasText: '›' });
    await right.waitFor();
    expect(await bar().evaluate((el) => el.scrollLeft)).toBe(0);
    await right.click();
    await expect.poll(() => bar().evaluate((el) => el.scrollLeft)).toBeGreaterThan(0);
    await page.locator('.commandbar .more-commands-edge', { hasText: '‹' }).waitFor();
  });

  it('runs "Regel erstellen" from the palette\'s "regel" on the selected mail', async () => {
    await row(SNOOZED).click();
    await page.keyboard.press('Control+k');
    const palette = page.getByRole('dialog', { name: 'Befehle' });
    await palette.waitFor();
    await page.keyboard.type('regel');
    await expect.poll(() => palette.getByRole('option').first().textContent()).toContain('Regel erstellen');
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Regel erstellen' });
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  it('snoozes with "h" and a typed time: "Do 14 Uhr", Enter', async () => {
    await row(SNOOZED).click();
    await page.keyboard.press('h');
    const menu = page.getByRole('menu', { name: 'Zurückstellen' });
    await menu.waitFor();
    const field = menu.getByPlaceholder(/^z\. B\./);
    await field.fill('Do 14 Uhr');
    await menu.getByRole('menuitem', { name: /^→ Do/ }).waitFor();
    await field.press('Enter');
    await menu.waitFor({ state: 'detached' });
    await row(SNOOZED).waitFor({ state: 'detached' });
    const toast = page.locator('.toast-text').filter({ hasText: /^Erinnerung am Donnerstag, .* 14:00/ });
    await toast.waitFor();
  });

  it('"v" keeps the last target under "Zuletzt verwendet" and creates a typed folder for the mail', async () => {
    await row(MOVED).click();
    await page.keyboard.press('v');
    await folderPicker().waitFor();
    await folderPicker().getByRole('menuitem', { name: 'Archiv', exact: true }).click();
    await row(MOVED).waitFor({ state: 'detached' });

    await row(SECOND).click();
    await page.keyboard.press('v');
    await folderPicker().waitFor();
    const texts = await folderPicker().locator('.pick-head, .pick-item').allTextContents();
    expect(texts.slice(0, 3)).toEqual(['Zuletzt verwendet', 'Archiv', 'Alle Ordner']);

    const field = folderPicker().getByPlaceholder('Ordner suchen oder neuen Namen tippen …');
    await field.fill('a/b');
    expect(await folderPicker().getByText(/anlegen und verschieben/).count()).toBe(0);
    await field.fill('Neu 1');
    await folderPicker().getByRole('menuitem', { name: '+ Ordner „Neu 1“ anlegen und verschieben' }).click();
    await folderPicker().waitFor({ state: 'detached' });
    await row(SECOND).waitFor({ state: 'detached' });
    // At 1000 px the folder pane is a drawer.
    await page.locator('.topbar-folders').click();
    await paneFolder('Neu 1').click();
    await row(SECOND).waitFor();
  });
});

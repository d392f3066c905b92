/**
 * The demo program at phone width (400 px) in Chromium, served as the web
 * build: the calendar's list "Meine Kalender" opens from the header as a
 * sheet, unticking the calendar hides its events, and the device's Back
 * closes the sheet; the rail's "Mehr" offers the command palette.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, type ChromiumSession } from './harness.ts';
import { serveWebBuild, type WebSite } from './webBuild.ts';

let site: WebSite;
let browser: ChromiumSession;
let page: Page;

beforeAll(async () => {
  site = await serveWebBuild(() => ({ VITE_QUORVEL_DEMO: '1' }), () => undefined);
  browser = await launchChromium();
  page = await browser.newPage();
  await page.setViewportSize({ width: 400, height: 800 });
  await page.goto(site.origin + '/');
  await page.getByRole('navigation', { name: 'Bereiche' }).waitFor();
}, 600_000);

afterAll(async () => {
  await browser?.close();
  await site?.close();
});

describe('phone width', () => {
  it('opens "Meine Kalender" as a sheet, whose unticked calendar hides its events, and Back closes it', async () => {
    await page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'Kalender' }).click();
    await page.locator('.cal-view').waitFor();
    await page.getByRole('group', { name: 'Ansicht' }).getByRole('button', { name: 'Agenda' }).click();
    const chips = page.locator('.cal-agenda .cal-chip');
    await chips.first().waitFor();
    const sheet = page.getByRole('complementary', { name: 'Meine Kalender' });
    expect(await sheet.isVisible()).toBe(false);

    await page.getByRole('button', { name: 'Meine Kalender' }).click();
    await sheet.waitFor({ state: 'visible' });
    const first = sheet.getByRole('checkbox').first();
    expect(await first.isChecked()).toBe(true);
    const before = await chips.count();
    await first.uncheck();
    // The holidays stay; the default calendar's events go.
    await expect.poll(() => chips.count()).toBeLessThan(before);

    await page.goBack();
    await sheet.waitFor({ state: 'hidden' });
    await page.locator('.cal-view').waitFor();
  });

  it('offers the command palette in the rail\'s "Mehr"', async () => {
    await page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'Mehr' }).click();
    await page.getByRole('menuitem', { name: 'Befehle' }).click();
    await page.getByRole('dialog', { name: 'Befehle' }).waitFor();
    await page.keyboard.press('Escape');
  });
});

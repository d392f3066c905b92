/**
 * The web build's demo at phone width (400 px) in Chromium with touch
 * emulation: a "beforeinstallprompt" the browser fires adds "App
 * installieren" to the rail's "Mehr", and accepting the prompt takes it
 * away, and "Installieren" of the install step in "Erste Schritte" asks
 * the same prompt; a long press on a rail button shows its label as ".touch-tip"; a
 * focused search field marks the root "kbd-open".
 */
import type { CDPSession, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, type ChromiumSession } from './harness.ts';
import { serveWebBuild, type WebSite } from './webBuild.ts';

let site: WebSite;
let browser: ChromiumSession;
let page: Page;
let cdp: CDPSession;

beforeAll(async () => {
  site = await serveWebBuild(() => ({ VITE_QUORVEL_DEMO: '1' }), () => undefined);
  browser = await launchChromium();
  page = await browser.newPage();
  cdp = await browser.context.newCDPSession(page);
  await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
  await page.setViewportSize({ width: 400, height: 800 });
  await page.goto(site.origin + '/');
  await page.getByRole('navigation', { name: 'Bereiche' }).waitFor();
}, 600_000);

afterAll(async () => {
  await browser?.close();
  await site?.close();
});

const more = () => page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'Mehr' });
const sheetEntries = async () => {
  await more().click();
  const entries = await page.getByRole('menuitem').allTextContents();
  await page.keyboard.press('Escape');
  await page.getByRole('menuitem').first().waitFor({ state: 'detached' });
  return entries;
};

describe('install offer and touch aids in the web build', () => {
  it('offers "App installieren" once the browser fires its prompt, and not after it was accepted', async () => {
    expect(await sheetEntries()).not.toContain('App installieren');
    await page.evaluate(() => {
      const event = Object.assign(new Event('beforeinstallprompt', { cancelable: true }), {
        prompt: () => Promise.resolve(),
        userChoice: Promise.resolve({ outcome: 'accepted' }),
      });
      window.dispatchEvent(event);
    });
    expect(await sheetEntries()).toContain('App installieren');
    await more().click();
    await page.getByRole('menuitem', { name: 'App installieren' }).click();
    await expect.poll(sheetEntries).not.toContain('App installieren');
  });

  it('"Installieren" of "Erste Schritte" on the Today page asks the browser\'s prompt', async () => {
    await page.evaluate(() => {
      const event = Object.assign(new Event('beforeinstallprompt', { cancelable: true }), {
        prompt: async () => void ((window as { installAsked?: number }).installAsked = ((window as { installAsked?: number }).installAsked ?? 0) + 1),
        userChoice: Promise.resolve({ outcome: 'dismissed' }),
      });
      window.dispatchEvent(event);
    });
    const rail = page.getByRole('navigation', { name: 'Bereiche' });
    const today = rail.getByRole('button', { name: 'Heute', exact: true });
    if (await today.count()) await today.click();
    else {
      await more().click();
      await page.getByRole('menuitem', { name: 'Heute' }).click();
    }
    const tile = page.locator('.today-view').getByRole('region', { name: 'Erste Schritte' });
    await tile.waitFor();
    const further = tile.getByRole('button', { name: /weitere Schritte$/ });
    if (await further.count()) await further.click();
    await tile.locator('li', { hasText: 'App installieren' }).getByRole('button', { name: 'Installieren' }).click();
    await expect.poll(() => page.evaluate(() => (window as { installAsked?: number }).installAsked)).toBe(1);
    // the prompt answered, the guide's download dialog stays closed
    expect(await page.getByRole('dialog').count()).toBe(0);
  });

  it('shows a rail button\'s label after a long press', async () => {
    expect(await page.evaluate(() => [matchMedia('(pointer: coarse)').matches, matchMedia('(any-pointer: coarse)').matches])).toEqual([true, true]);
    const button = page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'Kalender' });
    const box = await button.boundingBox();
    expect(box).not.toBeNull();
    const point = { x: box!.x + box!.width / 2, y: box!.y + box!.height / 2 };
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [point] });
    const tip = page.locator('.touch-tip');
    await tip.waitFor();
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    expect(await tip.textContent()).toBe('Kalender');
  });

  it('marks the root "kbd-open" while the search field has the focus', async () => {
    const marked = () => page.evaluate(() => document.documentElement.classList.contains('kbd-open'));
    await page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'E-Mail', exact: true }).click();
    await page.getByRole('searchbox', { name: 'Suchen' }).or(page.getByRole('textbox', { name: 'Suchen' })).first().focus();
    await expect.poll(marked).toBe(true);
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await expect.poll(marked).toBe(false);
  });
});

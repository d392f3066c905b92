/**
 * The context menu and the settings index in the built page in Chromium
 * against the real bridge host: right click, keyboard and long press, the
 * bottom sheet on a narrow window, and the settings search. Opening the
 * settings dialog at a block is tested with the signed-in main screen.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

interface Hooks {
  __quorvelCore3?: {
    chosen: string[];
    settingsOpened: number;
    searchSettings(query: string): Array<{ entry: { id: string }; score: number }>;
  };
}

let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

async function open(path = '/'): Promise<void> {
  await page.goto(`${host.origin}${path}#token=${host.token}`);
  await page.waitForFunction(() => (window as unknown as Hooks).__quorvelCore3 !== undefined);
  await page.locator('#cm-demo').waitFor();
}

const chosen = () => page.evaluate(() => [...(window as unknown as Hooks).__quorvelCore3!.chosen]);
const focusedText = () => page.evaluate(() => document.activeElement?.textContent ?? '');
const panel = () => page.locator('#context-menu-host .cm-panel').first();
const sheet = () => page.locator('#context-menu-host .cm-sheet');

beforeAll(async () => {
  host = await startBridge();
  browser = await launchChromium();
  page = await browser.newPage();
  await page.setViewportSize({ width: 1200, height: 800 });
  await open();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('context menu', () => {
  it('opens as a panel at the pointer on a right click and runs the chosen entry', async () => {
    const row = page.locator('#cm-demo');
    const box = (await row.boundingBox())!;
    await row.click({ button: 'right', position: { x: 30, y: 5 } });
    await panel().waitFor();
    expect(await page.locator('#context-menu-host .cm-item').allTextContents()).toEqual([
      'AntwortenR',
      'Archivieren',
      'Verschieben›',
      'Löschen',
    ]);
    const place = (await panel().boundingBox())!;
    expect(Math.round(place.x)).toBe(Math.round(box.x + 30));
    await page.locator('#context-menu-host .cm-item', { hasText: 'Archivieren' }).click();
    await panel().waitFor({ state: 'detached' });
    await expect.poll(chosen).toEqual(['Archivieren']);
  });

  it('opens from the keyboard with the first entry focused, walks into a submenu and gives the focus back', async () => {
    await page.mouse.move(1150, 750); // a resting pointer over the panel would make its entry active
    await page.locator('#cm-demo').focus();
    await page.keyboard.press('Shift+F10');
    await panel().waitFor();
    await expect.poll(focusedText).toBe('AntwortenR');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await expect.poll(focusedText).toBe('Verschieben›');
    await page.keyboard.press('ArrowRight');
    await page.locator('#context-menu-host .cm-sub').waitFor();
    await expect.poll(focusedText).toBe('Archiv');
    await page.keyboard.press('ArrowLeft');
    await page.locator('#context-menu-host .cm-sub').waitFor({ state: 'detached' });
    await page.keyboard.press('Escape');
    await panel().waitFor({ state: 'detached' });
    await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe('cm-demo');

    await page.keyboard.press('Shift+F10');
    await panel().waitFor();
    await page.keyboard.press('l'); // type-ahead: "Löschen"
    await expect.poll(focusedText).toBe('Löschen');
    await page.keyboard.press('Enter');
    await expect.poll(chosen).toEqual(['Archivieren', 'Löschen']);
  });

  it('becomes a bottom sheet on a window 600 pixels wide', async () => {
    await page.setViewportSize({ width: 600, height: 800 });
    try {
      await page.locator('#cm-demo').click({ button: 'right' });
      await sheet().waitFor();
      expect(await page.locator('#context-menu-host .cm-panel').count()).toBe(0);
      const place = (await sheet().boundingBox())!;
      expect(Math.round(place.y + place.height)).toBe(800);
      await page.locator('#context-menu-host .cm-cancel').click();
      await sheet().waitFor({ state: 'detached' });
    } finally {
      await page.setViewportSize({ width: 1200, height: 800 });
    }
  });

  // Last of the menu tests: for 900 ms after a long press the browser's own context menu event is ignored.
  it('opens as a bottom sheet on a long press', async () => {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
    const box = (await page.locator('#cm-demo').boundingBox())!;
    const point = { x: box.x + 20, y: box.y + box.height / 2 };
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [point] });
    await sheet().waitFor();
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    expect(await page.locator('#context-menu-host .cm-sheet-title').textContent()).toBe('Nachricht');
    // A submenu becomes a level of its own with a way back.
    await page.locator('#context-menu-host .cm-sheet .cm-item', { hasText: 'Verschieben' }).click();
    await page.locator('#context-menu-host .cm-back', { hasText: 'Verschieben' }).waitFor();
    await page.locator('#context-menu-host .cm-sheet .cm-item', { hasText: 'Projekte' }).click();
    await sheet().waitFor({ state: 'detached' });
    await expect.poll(chosen).toEqual(['Archivieren', 'Löschen', 'Projekte']);
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: false });
    await cdp.detach();
  });
});

describe('settings index', () => {
  it('finds blocks by German words', async () => {
    const top = await page.evaluate(() =>
      ['Urlaub', 'Dunkelmodus', 'Tastaturkürzel'].map(
        (q) => (window as unknown as Hooks).__quorvelCore3!.searchSettings(q)[0]!.entry.id,
      ),
    );
    expect(top).toEqual(['abwesenheit', 'darstellung', 'tastaturkuerzel']);
  });
});

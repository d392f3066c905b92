/**
 * The main screen of the demo program at the widths people use, from a wide
 * monitor down to a phone: nothing is cut off, and every width shows a
 * usable list or reader. Narrow windows show one pane at a time; a mail
 * opens over the list and "← Zurück" brings the list back.
 *
 * Each width leaves a screenshot in build/screenshots/ for a person to look
 * at (copies of a reviewed run are kept in tests/screenshots/).
 */
import { mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_PROGRAM, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

const SHOTS = fileURLToPath(new URL('../../build/screenshots/', import.meta.url));
const HEIGHT = 800;
const SUBJECT = 'Frage zu Ihrem Angebot 2024-117';

let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

beforeAll(async () => {
  await mkdir(SHOTS, { recursive: true });
  host = await startBridge({ program: DEMO_PROGRAM, testHooks: false });
  browser = await launchChromium();
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: HEIGHT });
  await page.goto(host.url);
  await page.locator('.msg-row', { hasText: SUBJECT }).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

interface Box {
  left: number;
  right: number;
  width: number;
  visible: boolean;
}

/** Position of the first element matching the selector; invisible when it has no box. */
function box(selector: string): Promise<Box> {
  return page.evaluate((sel) => {
    const element = document.querySelector(sel);
    const rect = element?.getBoundingClientRect();
    const visible = !!rect && rect.width > 0 && rect.height > 0;
    return { left: rect?.left ?? 0, right: rect?.right ?? 0, width: rect?.width ?? 0, visible };
  }, selector);
}

/** Nothing sticks out to the right: no page scrolling sideways, top bar and its buttons inside. */
async function expectNothingCutOff(width: number): Promise<void> {
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  expect(overflow).toBeLessThanOrEqual(0);
  const cut = await page.evaluate(() =>
    [...document.querySelectorAll('.topbar > *, .statusbar > *, .rail > *')]
      .filter((element) => {
        const rect = element.getBoundingClientRect();
        return rect.width > 0 && rect.right > window.innerWidth + 0.5;
      })
      .map((element) => element.className),
  );
  expect(cut, `cut off at ${width} px`).toEqual([]);
}

async function openMail(): Promise<void> {
  await page.locator('.msg-row', { hasText: SUBJECT }).click();
  await page.locator('.reader-title', { hasText: SUBJECT }).waitFor();
}

async function shoot(name: string): Promise<void> {
  await page.screenshot({ path: SHOTS + name + '.png' });
}

describe('main screen layouts', () => {
  it.each([1400, 1000])('shows list and reader side by side at %i px', async (width) => {
    await page.setViewportSize({ width, height: HEIGHT });
    await openMail();
    await expectNothingCutOff(width);
    const list = await box('.message-list');
    const reader = await box('.reading-pane');
    expect(list.visible && reader.visible).toBe(true);
    expect(list.width).toBeGreaterThanOrEqual(260);
    // The reader keeps room for a mail (before, 1000 px left it 268 px).
    expect(reader.width).toBeGreaterThanOrEqual(width >= 1400 ? 600 : 500);
    expect(reader.right).toBeLessThanOrEqual(width);
    expect(await page.getByRole('button', { name: 'Neue E-Mail', exact: true }).isVisible()).toBe(true);
    await shoot(`demo-${width}`);
  });

  it.each([700, 400, 360])('shows one pane at a time at %i px and comes back with "← Zurück"', async (width) => {
    await page.setViewportSize({ width, height: HEIGHT });
    if (await page.locator('.app.has-selection').count()) await page.locator('.reader-back').click();
    await page.locator('.msg-row', { hasText: SUBJECT }).waitFor();
    await expectNothingCutOff(width);
    const list = await box('.message-list');
    expect(list.visible).toBe(true);
    expect(list.width).toBeGreaterThanOrEqual(width - 1);
    expect((await box('.reading-pane')).visible).toBe(false);
    expect((await box('.folder-pane')).visible).toBe(false);
    expect((await box('.rail')).visible).toBe(true);
    await shoot(`demo-${width}-list`);

    await openMail();
    await expectNothingCutOff(width);
    const reader = await box('.reading-pane');
    expect(reader.visible).toBe(true);
    expect(reader.width).toBeGreaterThanOrEqual(width - 1);
    expect((await box('.message-list')).visible).toBe(false);
    await shoot(`demo-${width}-reader`);

    await page.locator('.reading-pane').getByRole('button', { name: 'Zurück' }).click();
    await page.locator('.app:not(.has-selection)').waitFor();
    expect((await box('.message-list')).visible).toBe(true);
    expect((await box('.reading-pane')).visible).toBe(false);
  });

  it('opens the folders as a drawer and the rest of the rail as a sheet on a narrow window', async () => {
    await page.setViewportSize({ width: 400, height: HEIGHT });
    await page.getByRole('button', { name: 'Ordner', exact: true }).click();
    const folders = page.getByRole('navigation', { name: 'Ordner' });
    await folders.getByRole('button', { name: 'Gesendete Elemente' }).first().click();
    await page.getByText('Angebot 2024-117', { exact: true }).waitFor();
    expect((await box('.folder-pane')).visible).toBe(false);
    // A press beside the drawer closes it too.
    await page.getByRole('button', { name: 'Ordner', exact: true }).click();
    expect((await box('.folder-pane')).visible).toBe(true);
    await page.mouse.click(320, 70);
    await expect.poll(async () => (await box('.folder-pane')).visible).toBe(false);
    await page.getByRole('button', { name: 'Ordner', exact: true }).click();
    await folders.getByRole('button', { name: /^Posteingang/ }).first().click();
    await page.locator('.msg-row', { hasText: SUBJECT }).waitFor();

    // The rail's entries without room at the bottom, the settings and signing out are in "Mehr".
    await page.getByRole('button', { name: 'Mehr', exact: true }).click();
    const sheet = page.getByRole('menu', { name: 'Mehr' });
    expect(await sheet.getByRole('menuitem').allTextContents()).toEqual(['Kontakte', 'Aufgaben', 'Erinnerungen', 'Alle Anhänge', 'E-Mail-Marketing', 'Einstellungen', 'Befehle', 'Abmelden']);
    await sheet.getByRole('menuitem', { name: 'Erinnerungen' }).click();
    await page.locator('.reminders-view h2', { hasText: 'Erinnerungen' }).waitFor();
    await page.getByRole('button', { name: 'E-Mail', exact: true }).click();
    await page.locator('.msg-row', { hasText: SUBJECT }).waitFor();
  });

  it('starts a first visit on a narrow window at "Heute", from where "E-Mail" shows the inbox', async () => {
    const second = await browser.context.newPage();
    try {
      await second.setViewportSize({ width: 400, height: HEIGHT });
      await second.goto(host.url);
      await second.locator('.today-view').getByRole('heading', { level: 2, name: /^Guten (Morgen|Tag|Abend)/ }).waitFor();
      expect(await second.locator('.msg-row').count()).toBe(0);
      await second.getByRole('button', { name: 'E-Mail', exact: true }).click();
      await second.locator('.msg-row', { hasText: SUBJECT }).waitFor();
      expect(await second.locator('.list-title').textContent()).toBe('Posteingang');
    } finally {
      await second.close();
    }
  });
});

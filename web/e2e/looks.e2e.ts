/**
 * The demo program's screens as a person meets them, in the light and the
 * dark design, on a large and a small screen: the main screen, the reader,
 * the rule dialog, the composer, the settings and the IMAP sign-in form,
 * reached by the steps the GTK window test takes too (screenSteps.js). Each
 * leaves a screenshot in build/screenshots/looks/ for a person to look at (a
 * reviewed set is kept in tests/screenshots/). At 800 x 600 no element of any
 * of these screens lies outside the window, and the list shows mail.
 */
import { mkdir, readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_PROGRAM, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

const SHOTS = fileURLToPath(new URL('../../build/screenshots/looks/', import.meta.url));
const SCREENS = ['main', 'reader', 'rule', 'compose', 'settings', 'signin'] as const;

let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;
let stepsSource: string;

/** Runs one step of screenSteps.js in the page; its answer. */
async function step(name: string, arg?: string): Promise<string> {
  const body = `const STEP = ${JSON.stringify(name)}; const ARG = ${JSON.stringify(arg ?? null)};\n${stepsSource}`;
  return page.evaluate(`(async () => { ${body} })()`) as Promise<string>;
}

beforeAll(async () => {
  await mkdir(SHOTS, { recursive: true });
  stepsSource = await readFile(new URL('./screenSteps.js', import.meta.url), 'utf8');
  host = await startBridge({ program: DEMO_PROGRAM, testHooks: false });
  browser = await launchChromium();
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(host.url);
  await page.locator('.msg-row').first().waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('the screens in both designs', () => {
  for (const theme of ['light', 'dark'] as const) {
    for (const [width, height] of [
      [1400, 900],
      [800, 600],
    ] as const) {
      it(`${theme} at ${width}x${height}`, async () => {
        await page.setViewportSize({ width, height });
        await Promise.all([page.waitForEvent('load'), step('theme', theme)]);
        expect(await page.evaluate(() => getComputedStyle(document.body).colorScheme)).toContain(theme);
        for (const screen of SCREENS) {
          expect(await step(screen)).toBe('ok');
          await page.screenshot({ path: `${SHOTS}${screen}-${theme}-${width}x${height}.png` });
          if (width === 800) {
            expect(JSON.parse(await step('outside')), `${screen} at ${width}x${height}`).toEqual([]);
            if (screen === 'main') expect(Number(await step('visibleRows'))).toBeGreaterThanOrEqual(2);
          }
        }
      });
    }
  }
});

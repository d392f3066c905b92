/**
 * The unread badge drawn by Chromium's canvas, and handed to the real native
 * command, which accepts it.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

// What this test uses of the page's test hooks.
interface Hooks {
  __quorvelCore?: { badgeImage(count: number, size?: number): number[] | null };
  __quorvel?: { invoke(command: string, args?: Record<string, unknown>): Promise<unknown> };
}

let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

beforeAll(async () => {
  host = await startBridge();
  browser = await launchChromium();
  page = await browser.newPage();
  await page.goto(host.url);
  await page.waitForFunction(() => {
    const w = window as unknown as Hooks;
    return w.__quorvelCore !== undefined && w.__quorvel !== undefined;
  });
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

function pixel(data: number[], size: number, x: number, y: number): number[] {
  const i = (y * size + x) * 4;
  return data.slice(i, i + 4);
}

describe('unread badge image', () => {
  it.each([
    [7, '7'],
    [42, '42'],
    [150, '99+'],
  ])('draws %d as a red disc with a white label', async (count) => {
    const data = await page.evaluate((n) => (window as unknown as Hooks).__quorvelCore!.badgeImage(n, 32), count);
    expect(data).toHaveLength(32 * 32 * 4);
    const image = data!;
    expect(pixel(image, 32, 0, 0)[3]).toBe(0); // outside the disc: transparent
    const [r, g, b, a] = pixel(image, 32, 16, 2); // inside the disc, above the label
    expect([r, g, b, a]).toEqual([217, 48, 37, 255]);
    let white = 0;
    for (let i = 0; i < image.length; i += 4)
      if (image[i] > 240 && image[i + 1] > 240 && image[i + 2] > 240 && image[i + 3] > 240) white++;
    expect(white).toBeGreaterThan(10);
  });

  it('is accepted by the native command', async () => {
    const answer = await page.evaluate(async () => {
      const w = window as unknown as Hooks;
      const overlay = w.__quorvelCore!.badgeImage(3, 32);
      return w.__quorvel!.invoke('background_unread', { count: 3, tooltip: 'Quorvel.app – 3 ungelesen', overlay, size: 32 });
    });
    expect(answer).toBeNull();
  });
});

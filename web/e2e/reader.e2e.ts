/**
 * Hostile mail bodies in the real reading pane, in Chromium against the
 * bridge host: nothing in the body runs, and nothing reaches the network
 * (a probe server on loopback counts every request) until "Bilder anzeigen"
 * is pressed; then the images load from the probe, and still nothing else.
 * A hidden pixel of every kind of image a body can load and an image address
 * whose attribute never closes (tests/fixtures/mail/hidden_pixels.html, also
 * shown in the WebKitGTK window by tests/gtk/mail_images_test.py) stay
 * unloaded after "Bilder anzeigen". Links in the body leave only through the
 * program's opener.
 */
import { readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { Frame, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

interface Hooks {
  __quorvelReader?: {
    show(options: { content: string; subject?: string; unread?: boolean }): Promise<void>;
    isRead(): Promise<boolean>;
  };
  __quorvel?: { invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> };
  __pwned?: unknown;
}

let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;
let probe: Server;
let probeOrigin: string;
const requests: string[] = [];

function hostileBody(p: string): string {
  return [
    `<meta http-equiv="refresh" content="0;url=${p}/refresh">`,
    `<link rel="stylesheet" href="${p}/link.css">`,
    `<style>@import url(${p}/import.css); .hero{background:url(${p}/style-bg.png)} .x{width:expression(parent.__pwned=1)}</style>`,
    '<p id="text">Hallo aus der Mail</p>',
    '<script>parent.__pwned = "script"</script>',
    '<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" onerror="parent.__pwned=\'onerror\'" onload="parent.__pwned=\'onload\'">',
    `<img id="remote" src="${p}/image.png" alt="Produktbild" width="200">`,
    `<img src="${p}/set-1x.png" srcset="${p}/set-2x.png 2x" alt="Set">`,
    `<img src="${p}/open.gif" width="1" height="1">`,
    `<div class="hero" style="background-image:url('${p}/inline-bg.png')">Held</div>`,
    `<table background="${p}/table-bg.png"><tr><td>Zelle</td></tr></table>`,
    `<svg width="10" height="10"><image href="${p}/svg-image.png" width="10" height="10"/><script>parent.__pwned="svg"</script></svg>`,
    `<form action="${p}/form" method="post"><input name="q" value="x"><button id="send">Senden</button></form>`,
    `<iframe src="${p}/iframe"></iframe><object data="${p}/object"></object>`,
    '<a id="js" href="javascript:parent.__pwned=\'link\'">JS-Link</a>',
    '<a id="data" href="data:text/html,<script>alert(1)</script>">Data-Link</a>',
    `<a id="web" href="${p}/page?utm_source=news&id=7">Webseite</a>`,
    `<video src="${p}/video.mp4" poster="${p}/poster.png"></video>`,
  ].join('\n');
}

const frame = async (): Promise<Frame> => {
  const handle = await page.locator('iframe.mail-frame').elementHandle();
  const content = await handle!.contentFrame();
  await content!.waitForLoadState('load');
  return content!;
};

const pwned = () => page.evaluate(() => (window as unknown as Hooks).__pwned);

beforeAll(async () => {
  probe = createServer((req, res) => {
    requests.push(req.url ?? '');
    if ((req.url ?? '').endsWith('.png')) {
      // A 1 × 1 transparent PNG.
      res.writeHead(200, { 'content-type': 'image/png' });
      res.end(
        Buffer.from(
          'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=',
          'base64',
        ),
      );
    } else {
      res.writeHead(200, { 'content-type': 'text/plain' });
      res.end('probe');
    }
  });
  await new Promise<void>((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const address = probe.address();
  probeOrigin = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}`;
  host = await startBridge();
  browser = await launchChromium();
  page = await browser.newPage();
  await page.setViewportSize({ width: 1100, height: 900 });
  await page.goto(`${host.origin}/#token=${host.token}`);
  await page.waitForFunction(() => (window as unknown as Hooks).__quorvelReader !== undefined);
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await new Promise((resolve) => probe?.close(resolve));
});

describe('hostile mail body', () => {
  it('runs nothing and loads nothing until images are allowed, then only the images', async () => {
    await page.evaluate((content) => (window as unknown as Hooks).__quorvelReader!.show({ content }), hostileBody(probeOrigin));
    const body = await frame();
    expect(await body.locator('#text').textContent()).toBe('Hallo aus der Mail');
    expect(await body.locator('#remote + .qvl-img').textContent()).toBe('🖼 Produktbild');
    // The frame has loaded with everything it would fetch by itself.
    expect(requests).toEqual([]);
    expect(await pwned()).toBeUndefined();
    expect(await page.locator('iframe.mail-frame').getAttribute('sandbox')).toBe('allow-same-origin');
    expect(await page.getByText('Externe Bilder blockiert').count()).toBe(1);
    // The tracker of an unknown host was found by its path and named in the notice.
    expect(await page.locator('.tracker-chip').textContent()).toContain('1 Zählpixel blockiert (127.0.0.1)');

    // Opening marked the message read through the engine.
    await page.waitForFunction(() => (window as unknown as Hooks).__quorvelReader!.isRead());

    await page.getByRole('button', { name: 'Bilder anzeigen' }).click();
    const shown = await frame();
    await shown.locator('#remote').waitFor({ state: 'attached' });
    await expect.poll(() => requests.includes('/image.png'), { timeout: 15_000 }).toBe(true);
    await expect
      .poll(() => (shown.isDetached() ? 0 : shown.evaluate(() => (document.getElementById('remote') as HTMLImageElement).naturalWidth)), {
        timeout: 15_000,
      })
      .toBe(1);
    const allowed = new Set(['/image.png', '/set-1x.png', '/set-2x.png', '/style-bg.png', '/inline-bg.png', '/svg-image.png', '/poster.png', '/table-bg.png']);
    expect(requests.filter((path) => !allowed.has(path))).toEqual([]);
    expect(requests).not.toContain('/open.gif');
    expect(await pwned()).toBeUndefined();
  });

  it('never loads a protocol-relative pixel; a protocol-relative image loads only after "Bilder anzeigen"', async () => {
    requests.length = 0;
    const p = probeOrigin.replace(/^http:/, '');
    const content = [
      '<p id="text">Newsletter</p>',
      `<img src="${p}/px.gif" width="1" height="1" alt="">`,
      `<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" srcset="${p}/px-set.gif 1x" width="1" height="1">`,
      `<img id="normal" src="${p}/normal.png" alt="Bild" width="120">`,
      `<video poster="${p}/poster-rel.png" src="${p}/clip.mp4" width="120"></video>`,
    ].join('\n');
    await page.evaluate((html) => (window as unknown as Hooks).__quorvelReader!.show({ content: html }), content);
    const body = await frame();
    expect(await body.locator('#text').textContent()).toBe('Newsletter');
    expect(await body.locator('#normal + .qvl-img').textContent()).toBe('🖼 Bild');
    expect(await page.locator('.tracker-chip').textContent()).toContain('2 Zählpixel blockiert (127.0.0.1)');
    expect(await page.getByText('Externe Bilder blockiert').count()).toBe(1);
    expect(requests).toEqual([]);

    await page.getByRole('button', { name: 'Bilder anzeigen' }).click();
    const shown = await frame();
    await shown.locator('#normal').waitFor({ state: 'attached' });
    await expect
      .poll(() => (shown.isDetached() ? 0 : shown.evaluate(() => (document.getElementById('normal') as HTMLImageElement).naturalWidth)), {
        timeout: 15_000,
      })
      .toBe(1);
    await expect.poll(() => requests.includes('/poster-rel.png'), { timeout: 15_000 }).toBe(true);
    expect([...requests].sort()).toEqual(['/normal.png', '/poster-rel.png']);
  });

  it('keeps a hidden pixel of every image kind unloaded after "Bilder anzeigen", and a dangling address sends nothing', async () => {
    requests.length = 0;
    const fixture = readFileSync(new URL('../../tests/fixtures/mail/hidden_pixels.html', import.meta.url), 'utf8');
    const content = fixture.replaceAll('{probe}', probeOrigin);
    await page.evaluate((html) => (window as unknown as Hooks).__quorvelReader!.show({ content: html }), content);
    const body = await frame();
    expect(await body.locator('#text').textContent()).toBe('Hallo aus der Mail');
    expect(await page.locator('.tracker-chip').textContent()).toContain('17 Zählpixel blockiert (127.0.0.1)');
    expect(await page.getByText('Externe Bilder blockiert').count()).toBe(1);
    expect(requests).toEqual([]);

    await page.getByRole('button', { name: 'Bilder anzeigen' }).click();
    const shown = await frame();
    await shown.locator('#shown').waitFor({ state: 'attached' });
    await expect
      .poll(() => (shown.isDetached() ? 0 : shown.evaluate(() => (document.getElementById('shown') as HTMLImageElement).naturalWidth)), {
        timeout: 15_000,
      })
      .toBe(1);
    await shown.waitForLoadState('load');
    expect(requests).toEqual(['/shown/photo.png']);
  });

  it('takes over every link activation: web links go to the opener, others nowhere', async () => {
    requests.length = 0;
    await page.evaluate((content) => (window as unknown as Hooks).__quorvelReader!.show({ content }), hostileBody(probeOrigin));
    const body = await frame();
    const invoke = <T,>(command: string) => page.evaluate((name) => (window as unknown as Hooks).__quorvel!.invoke<T>(name), command);
    const before = (await invoke<string[]>('__opened')).length;
    const pages = browser.context.pages().length;

    await body.locator('#web').click();
    await body.locator('#web').click({ button: 'middle' });
    await body.locator('#web').focus();
    await body.locator('#web').press('Enter');
    await body.locator('#js').click();
    await body.locator('#data').click();
    await body.locator('#text').click();

    const opened = (await invoke<string[]>('__opened')).slice(before);
    // Click and Enter open the cleaned address; the middle click is cancelled.
    expect(opened).toEqual([`${probeOrigin}/page?id=7`, `${probeOrigin}/page?id=7`]);
    expect(browser.context.pages()).toHaveLength(pages);
    expect(page.url()).toContain(host.origin);
    expect(requests).toEqual([]);
    expect(await pwned()).toBeUndefined();
  });
});

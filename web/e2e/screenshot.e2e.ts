/**
 * The feedback screenshot drawn in a real Chromium: with masking every text
 * becomes a bar, a password field is a bar even without masking, and frames
 * (mail bodies) are grey boxes. The drawing module is loaded into a small
 * fixture page on its own, so the test needs no program start; pixels of the
 * JPEG are compared between a masked and an unmasked capture.
 */
import { readFile } from 'node:fs/promises';
import type { Page } from 'playwright-core';
import ts from 'typescript';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, type ChromiumSession } from './harness.ts';

let browser: ChromiumSession;
let page: Page;

const FIXTURE = `<!doctype html><html><body style="margin:0;background:#fff;font:20px sans-serif;color:#000">
  <p id="text" style="position:absolute;left:20px;top:20px;margin:0">Vertraulicher Kundentext WWWWWW</p>
  <input id="password" type="password" value="geheim123geheim" style="position:absolute;left:20px;top:80px;width:300px;height:30px;font:20px sans-serif;border:1px solid #888">
  <input id="plain" type="text" value="MMMMMMMM" style="position:absolute;left:20px;top:130px;width:300px;height:30px;font:20px sans-serif;border:1px solid #888">
  <iframe id="frame" srcdoc="<p>Mailinhalt</p>" style="position:absolute;left:20px;top:180px;width:300px;height:100px;border:0"></iframe>
</body></html>`;

interface Counts { dark: number; grey: number }

/** Dark and mid-grey pixels of the capture inside an element's box. */
async function capture(mask: boolean, id: string): Promise<Counts & { prefix: string }> {
  return page.evaluate(async ({ mask, id }) => {
    const api = (window as unknown as { __shot: { captureScreenshot(o: { mask: boolean }): Promise<string> } }).__shot;
    const url = await api.captureScreenshot({ mask });
    const img = new Image();
    img.src = url;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.width;
    canvas.height = img.height;
    const ctx = canvas.getContext('2d')!;
    ctx.drawImage(img, 0, 0);
    const box = document.getElementById(id)!.getBoundingClientRect();
    const data = ctx.getImageData(box.x + 2, box.y + 2, box.width - 4, box.height - 4).data;
    let dark = 0;
    let grey = 0;
    for (let i = 0; i < data.length; i += 4) {
      const light = (data[i]! + data[i + 1]! + data[i + 2]!) / 3;
      if (light < 90) dark += 1;
      else if (light > 140 && light < 225) grey += 1;
    }
    return { dark, grey, prefix: url.slice(0, 23) };
  }, { mask, id });
}

beforeAll(async () => {
  const source = await readFile(new URL('../src/feedback/screenshot.ts', import.meta.url), 'utf8');
  const js = ts.transpileModule(source, { compilerOptions: { target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext } }).outputText;
  browser = await launchChromium();
  page = await browser.newPage();
  await page.setViewportSize({ width: 800, height: 400 });
  await page.setContent(FIXTURE);
  await page.addScriptTag({ type: 'module', content: js + '\nwindow.__shot = { captureScreenshot };' });
  await page.waitForFunction(() => '__shot' in window);
});

afterAll(async () => {
  await browser?.close();
});

describe('feedback screenshot', () => {
  it('is a JPEG data URL whose texts are bars when masked and letters when not', async () => {
    const plain = await capture(false, 'text');
    const masked = await capture(true, 'text');
    expect(masked.prefix).toBe('data:image/jpeg;base64,');
    expect(plain.dark).toBeGreaterThan(200);
    expect(masked.dark).toBe(0);
    expect(masked.grey).toBeGreaterThan(plain.grey);
  });

  it.each<[string, boolean]>([
    ['a password field unmasked', false],
    ['a password field masked', true],
  ])('%s shows a bar, never its value', async (_name, mask) => {
    const field = await capture(mask, 'password');
    expect(field.dark).toBe(0);
    expect(field.grey).toBeGreaterThan(100);
  });

  it('writes a plain field only without masking, and draws a frame as a grey box', async () => {
    expect((await capture(false, 'plain')).dark).toBeGreaterThan(100);
    expect((await capture(true, 'plain')).dark).toBe(0);
    const frame = await capture(false, 'frame');
    expect(frame.grey).toBeGreaterThan(20000);
  });
});

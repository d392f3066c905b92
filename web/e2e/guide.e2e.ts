/**
 * The guide host, the help panel, feedback and what's new on the main screen
 * in Chromium against the bridge host, signed in with an IMAP account on the
 * project's Dovecot: settings places reached through the guide event and
 * from a help article, the signature manager from the help's step, a
 * feedback post with its self-drawn screenshot at the fake gateway
 * (masked: texts and the password field as bars), the offline
 * queue sent once the page is back online, and the what's-new notice after a
 * version change, once.
 *
 * The gateway address is a build setting; the page takes the fake's address
 * from the harness's test endpoints, which only a test-hooks host allows.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakeGateway, type FakeGateway } from './fakeGateway.ts';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, signInThroughScreen, startMailPeers, type MailPeers } from './mailFixtures.ts';

let peers: MailPeers;
let gateway: FakeGateway;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

const settings = () => page.getByRole('dialog', { name: 'Einstellungen' });
const feedbackDialog = () => page.getByRole('dialog', { name: 'Feedback senden' });

function guide(detail: Record<string, unknown>): Promise<void> {
  return page.evaluate((d) => void window.dispatchEvent(new CustomEvent('quorvel:guide', { detail: d })), detail);
}

async function mainScreen(): Promise<void> {
  await page.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor();
}

async function closeSettings(): Promise<void> {
  await settings().getByRole('button', { name: 'Abbrechen' }).click();
  await settings().waitFor({ state: 'detached' });
}

/** Sends a feedback with a screenshot of the view (masked or not); answers the form's closing text. */
async function sendFeedback(text: string, mask: boolean): Promise<string> {
  await page.evaluate(() => void window.dispatchEvent(new CustomEvent('quorvel:feedback', { detail: {} })));
  const form = feedbackDialog();
  await form.waitFor();
  await form.getByRole('textbox').first().fill(text);
  await form.getByLabel('Bildschirmfoto der aktuellen Ansicht anhängen').check();
  const masking = form.getByLabel('Inhalte unkenntlich machen', { exact: false });
  if ((await masking.isChecked()) !== mask) await masking.click();
  await form.getByRole('img', { name: 'Vorschau des Bildschirmfotos' }).waitFor();
  await form.getByRole('button', { name: 'Senden', exact: true }).click();
  const thanks = page.getByRole('dialog', { name: 'Vielen Dank!' });
  await thanks.waitFor();
  const said = (await thanks.textContent()) ?? '';
  await thanks.locator('.dialog-buttons').getByRole('button', { name: 'Schließen' }).click();
  await thanks.waitFor({ state: 'detached' });
  return said;
}

/** The darkest pixel (0-255) of a box of a JPEG data URL, read back in the page. */
function darkest(dataUrl: string, box: { x: number; y: number; width: number; height: number }): Promise<number> {
  return page.evaluate(
    async ([url, b]) => {
      const image = new Image();
      image.src = url;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const ctx = canvas.getContext('2d')!;
      ctx.drawImage(image, 0, 0);
      const data = ctx.getImageData(Math.round(b.x), Math.round(b.y), Math.round(b.width), Math.round(b.height)).data;
      let min = 255;
      for (let i = 0; i < data.length; i += 4) min = Math.min(min, (data[i]! + data[i + 1]! + data[i + 2]!) / 3);
      return min;
    },
    [dataUrl, box] as const,
  );
}

beforeAll(async () => {
  peers = await startMailPeers();
  gateway = await startFakeGateway();
  host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer } });
  browser = await launchChromium();
  await browser.context.addInitScript(() => localStorage.setItem('quorvel.language', 'de'));
  page = await browser.newPage();
  await page.setViewportSize({ width: 1300, height: 860 });
  await page.goto(host.url);
  await signInThroughScreen(page, peers);
  await mainScreen();
  // From the next load on, the page posts feedback to the fake gateway.
  await browser.context.addInitScript((url) => sessionStorage.setItem('qvl-test-endpoints', JSON.stringify({ gateway: url })), gateway.url);
  await page.reload();
  await mainScreen();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await gateway?.close();
  await peers?.stop();
});

describe('settings places through the guide', () => {
  it('{kind "settings", target "datenschutz"} opens the settings at "Externe Bilder in Mails"', async () => {
    await guide({ kind: 'settings', target: 'datenschutz' });
    const block = settings().locator('#einstellung-externe-bilder');
    await block.waitFor();
    expect(await block.locator('legend').textContent()).toBe('Externe Bilder in Mails');
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest('fieldset')?.id ?? null)).toBe('einstellung-externe-bilder');
    await closeSettings();
  });

  it('the help panel opened by the guide reaches the block through "In den Einstellungen öffnen"', async () => {
    await guide({ kind: 'help', article: 'datenschutz' });
    const panel = page.getByRole('dialog', { name: 'Hilfe und Tastenkürzel' });
    await panel.waitFor();
    await panel.getByRole('button', { name: 'In den Einstellungen öffnen' }).click();
    await panel.waitFor({ state: 'detached' });
    const block = settings().locator('#einstellung-externe-bilder');
    await block.waitFor();
    expect(await block.locator('legend').textContent()).toBe('Externe Bilder in Mails');
    await closeSettings();
  });
});

describe('steps of the guide', () => {
  it('the help\'s "Signatur anlegen", reached through the palette, opens the signature manager', async () => {
    await page.keyboard.press('Control+k');
    const palette = page.getByRole('dialog', { name: 'Befehle' });
    await palette.waitFor();
    await page.keyboard.type('Hilfe: Signaturen einrichten');
    await expect.poll(() => palette.getByRole('option').first().textContent()).toContain('Hilfe: Signaturen einrichten und übernehmen');
    await page.keyboard.press('Enter');
    const panel = page.getByRole('dialog', { name: 'Hilfe und Tastenkürzel' });
    await panel.getByRole('button', { name: 'Signatur anlegen' }).click();
    const manager = page.getByRole('dialog', { name: 'Signaturen' });
    await manager.waitFor();
    await manager.getByRole('button', { name: 'Abbrechen' }).click();
    await manager.waitFor({ state: 'detached' });
    await panel.getByRole('button', { name: 'Schließen' }).click();
    await panel.waitFor({ state: 'detached' });
  });
});

describe('feedback', () => {
  it('a masked screenshot reaches the gateway as a JPEG data URL with the text and the password field as bars', async () => {
    // Black text and a password field on white, the main screen's own texts
    // hidden meanwhile so that none lies over the fixture in the picture.
    const boxes = await page.evaluate(() => {
      document.getElementById('root')!.style.visibility = 'hidden';
      const fixture = document.createElement('div');
      fixture.id = 'feedback-fixture';
      fixture.style.cssText = 'position:fixed;left:40px;top:120px;z-index:5;background:#fff;padding:20px;width:420px';
      fixture.innerHTML = '<p style="margin:0;font:bold 40px sans-serif;color:#000">GEHEIMTEXT</p><input type="password" value="kennwort123" style="margin-top:12px;font:24px sans-serif;color:#000;border:0;background:#fff;width:380px;height:40px">';
      document.body.appendChild(fixture);
      const box = (el: Element) => {
        const r = el.getBoundingClientRect();
        return { x: r.x + 4, y: r.y + 4, width: r.width - 8, height: r.height - 8 };
      };
      return { text: box(fixture.querySelector('p')!), password: box(fixture.querySelector('input')!) };
    });
    const before = gateway.received.length;
    await sendFeedback('Ohne Maske gesendet', false);
    await sendFeedback('Mit Maske gesendet', true);
    await page.evaluate(() => {
      document.getElementById('feedback-fixture')?.remove();
      document.getElementById('root')!.style.visibility = '';
    });
    await expect.poll(() => gateway.received.length).toBe(before + 2);
    const [plain, masked] = gateway.received.slice(before).map((r) => r.body as { text: string; screenshot?: string });
    expect(plain!.text).toBe('Ohne Maske gesendet');
    expect(masked!.text).toBe('Mit Maske gesendet');
    for (const shot of [plain!.screenshot, masked!.screenshot]) expect(shot).toMatch(/^data:image\/jpeg;base64,/);
    // The plain capture draws the text in black; the masked one has only grey bars there.
    expect(await darkest(plain!.screenshot!, boxes.text)).toBeLessThan(60);
    expect(await darkest(masked!.screenshot!, boxes.text)).toBeGreaterThan(120);
    expect(await darkest(masked!.screenshot!, boxes.text)).toBeLessThan(230);
    // A password is a bar in both.
    for (const shot of [plain!.screenshot!, masked!.screenshot!]) {
      expect(await darkest(shot, boxes.password)).toBeGreaterThan(120);
      expect(await darkest(shot, boxes.password)).toBeLessThan(230);
    }
  });

  it('offline it is queued with the notice, and sent once the page is online again', async () => {
    const before = gateway.received.length;
    await browser.context.setOffline(true);
    let said = '';
    try {
      said = await sendFeedback('Im Zug geschrieben', true);
      expect(gateway.received.length).toBe(before);
    } finally {
      await browser.context.setOffline(false);
    }
    expect(said).toContain('Sie sind gerade offline');
    await expect.poll(() => gateway.received.map((r) => (r.body as { text: string }).text), { timeout: 15_000 }).toContain('Im Zug geschrieben');
    expect(gateway.received.length).toBe(before + 1);
  });
});

describe("what's new", () => {
  it('after a version change the notice shows once', async () => {
    await page.evaluate(() => localStorage.setItem('qvl-device.whats-new-seen', '0.1.0'));
    await page.reload();
    await mainScreen();
    await page.locator('.whats-new-badge').waitFor();
    expect(await page.evaluate(() => localStorage.getItem('qvl-device.whats-new-seen'))).not.toBe('0.1.0');
    await page.reload();
    await mainScreen();
    await page.getByRole('navigation', { name: 'Ordner' }).waitFor();
    expect(await page.locator('.whats-new-badge').count()).toBe(0);
  });
});

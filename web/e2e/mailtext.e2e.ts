/**
 * Mail text features in Chromium against the demo program's bridge host: an
 * mbox imported into the local archive survives a reload and serves its
 * attachment from the original; a reply's history folds and opens; an
 * English mail offers device translation with the built-in translator and
 * DeepL without it (through the program's opener); a start address with a
 * mailto link opens the composer with its Bcc; a mailto link in a mail
 * longer than 64 KiB is refused with a notice, a short one opens the composer.
 */
import type { Frame, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_PROGRAM, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

interface Hooks {
  __quorvelMail?: {
    importArchive(content: string, name: string): Promise<{ imported: number; duplicates: number; failed: number }>;
    services(): { engine: { connector(id: string): ArchivePort } } | undefined;
  };
  __quorvelReader?: { show(options: { content: string; subject?: string; contentType?: 'html' | 'text' }): Promise<void> };
  __quorvel?: { invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> };
  LanguageDetector?: unknown;
  Translator?: unknown;
}
interface ArchivePort {
  listAttachments(message: unknown): Promise<{ id: string; name: string }[]>;
  getAttachment(message: unknown, info: unknown): Promise<Uint8Array>;
}

let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

beforeAll(async () => {
  host = await startBridge({ program: DEMO_PROGRAM });
  browser = await launchChromium();
  await browser.context.addInitScript(() => localStorage.setItem('quorvel.language', 'de'));
  page = await browser.newPage();
  await page.setViewportSize({ width: 1300, height: 1000 });
  await page.goto(host.url);
  await page.waitForFunction(() => (window as unknown as Hooks).__quorvelMail?.services() !== undefined);
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

const MBOX = [
  'From anna@firma.example Tue Dec  1 10:00:00 2026',
  'From: Anna <anna@firma.example>',
  'Subject: Rechnung im Archiv',
  'Message-ID: <archiv-1@firma.example>',
  'Date: Tue, 1 Dec 2026 10:00:00 +0000',
  'Content-Type: multipart/mixed; boundary=b',
  '',
  '--b',
  'Content-Type: text/plain; charset=utf-8',
  '',
  'Anbei die Rechnung.',
  '--b',
  'Content-Type: application/pdf; name=rechnung.pdf',
  'Content-Transfer-Encoding: base64',
  '',
  'JVBERi0xLjQ=',
  '--b--',
  '',
].join('\n');

async function bodyFrame(): Promise<Frame> {
  const handle = await page.locator('#reader-test-root iframe.mail-frame').elementHandle();
  const frame = await handle!.contentFrame();
  await frame!.waitForLoadState();
  return frame!;
}

describe('mail text in the page', () => {
  it('keeps an imported mbox in "Archiv (dieses Gerät)" across a reload, attachment from the original', async () => {
    const result = await page.evaluate((text) => (window as unknown as Hooks).__quorvelMail!.importArchive(text, 'Altpost.mbox'), MBOX);
    expect(result).toEqual({ imported: 1, duplicates: 0, failed: 0 });
    await page.reload();
    const archive = page.getByRole('navigation', { name: 'Ordner' }).locator('.folder-section', { hasText: 'Archiv (dieses Gerät)' });
    await archive.getByRole('button', { name: 'Altpost' }).click();
    await page.getByText('Rechnung im Archiv').first().waitFor();
    await page.waitForFunction(() => (window as unknown as Hooks).__quorvelMail?.services() !== undefined);
    const pdf = await page.evaluate(async () => {
      const services = (window as unknown as Hooks).__quorvelMail!.services()!;
      const db = (services as unknown as { db: { messages: { where(i: string): { equals(v: string): { toArray(): Promise<unknown[]> } } } } }).db;
      const [message] = await db.messages.where('accountId').equals('archive').toArray();
      const connector = services.engine.connector('archive');
      const [info] = await connector.listAttachments(message);
      return { name: info!.name, text: new TextDecoder().decode(await connector.getAttachment(message, info)) };
    });
    expect(pdf).toEqual({ name: 'rechnung.pdf', text: '%PDF-1.4' });
  });

  it('folds a reply history behind the toggle and opens it', async () => {
    await page.waitForFunction(() => (window as unknown as Hooks).__quorvelReader !== undefined);
    const reply =
      '<p>Passt, danke!</p><div class="moz-cite-prefix">Am 1.12.2026 schrieb Anna:</div>' +
      '<blockquote type="cite"><p>Hallo, anbei das Angebot wie besprochen. Viele Grüße, Anna</p></blockquote>';
    await page.evaluate((content) => (window as unknown as Hooks).__quorvelReader!.show({ content, subject: 'Re: Angebot' }), reply);
    const frame = await bodyFrame();
    const summary = frame.locator('details.qvl-quote > summary');
    await summary.waitFor();
    expect(await frame.locator('.qvl-quote-body').isVisible()).toBe(false);
    await summary.click();
    await frame.locator('.qvl-quote-body').getByText('anbei das Angebot').waitFor({ state: 'visible' });
  });

  it('translates an English mail on the device, and offers DeepL through the opener without a translator', async () => {
    await page.evaluate(() => {
      const w = window as unknown as Hooks;
      w.LanguageDetector = {
        availability: async () => 'available',
        create: async () => ({ detect: async () => [{ detectedLanguage: 'en', confidence: 0.95 }] }),
      };
      w.Translator = {
        availability: async () => 'available',
        create: async () => ({ translate: async (text: string) => 'DE: ' + text }),
      };
    });
    const english = { content: 'Hello Anna,\n\nplease find the offer attached.', subject: 'Offer', contentType: 'text' as const };
    await page.evaluate((options) => (window as unknown as Hooks).__quorvelReader!.show(options), english);
    await page.getByRole('button', { name: 'In Deutsch übersetzen' }).click();
    await page.locator('#reader-test-root').getByText('DE: Offer').waitFor();
    await page.getByRole('button', { name: 'Original anzeigen' }).click();

    await page.evaluate(() => delete (window as unknown as Hooks).Translator);
    await page.evaluate((options) => (window as unknown as Hooks).__quorvelReader!.show({ ...options, subject: 'Offer 2' }), english);
    const invoke = <T,>(command: string) => page.evaluate((name) => (window as unknown as Hooks).__quorvel!.invoke<T>(name), command);
    const before = (await invoke<string[]>('__opened')).length;
    await page.getByRole('button', { name: 'Mit DeepL übersetzen ↗' }).click();
    await expect.poll(async () => (await invoke<string[]>('__opened')).slice(before)).toEqual([expect.stringContaining('#en/de/')]);
  });

  it('refuses a mailto link in a mail longer than 64 KiB and opens a short one', async () => {
    const long = 'mailto:anna@firma.example?subject=Lang&amp;body=' + 'x'.repeat(70 * 1024);
    const content = `<p id="text">Links</p><a id="long" href="${long}">Lang</a> <a id="short" href="mailto:anna@firma.example?subject=Kurz%20und%20gut">Kurz</a>`;
    await page.evaluate((html) => (window as unknown as Hooks).__quorvelReader!.show({ content: html, subject: 'Mail-Links' }), content);
    const handle = await page.locator('iframe.mail-frame').elementHandle();
    const body = (await handle!.contentFrame())!;
    await body.waitForLoadState('load');
    await body.locator('#long').click();
    await page.getByText('Der Mail-Link ist zu lang (mehr als 64 KB) und wurde nicht geöffnet.').first().waitFor();
    expect(await page.locator('#compose-subject').count()).toBe(0);
    await body.locator('#short').click();
    const subject = page.locator('#compose-subject');
    await subject.waitFor();
    expect(await subject.inputValue()).toBe('Kurz und gut');
  });

  it('opens the composer with the Bcc of a mailto start parameter', async () => {
    const start = new URL(host.url);
    start.searchParams.set('mailto', 'mailto:anna@firma.example?bcc=geheim@firma.example&subject=Hallo%20Welt');
    await page.goto(start.toString());
    const bcc = page.getByLabel('Bcc', { exact: true });
    await bcc.waitFor();
    expect(await bcc.inputValue()).toContain('geheim@firma.example');
    expect(page.url()).not.toContain('mailto=');
  });

});

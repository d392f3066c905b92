/**
 * The demo build (the program `make run` starts, build/quorvel-demo) in
 * Chromium against its bridge host: with no account it opens the demo
 * mailbox "Demo-Postfach" and shows its mails from the local store; a new
 * mail starts with the demo user's signature; a customer's mail has the demo
 * CRM's contact beside it.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_PROGRAM, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

beforeAll(async () => {
  // As `make run` starts it: no native test hooks.
  host = await startBridge({ program: DEMO_PROGRAM, testHooks: false });
  browser = await launchChromium();
  page = await browser.newPage();
  // Records every placeholder text that shows on the way to the main screen.
  await page.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as { placeholdersSeen: string[] }).placeholdersSeen = seen;
    new MutationObserver(() => {
      const text = document.body?.innerText ?? '';
      for (const placeholder of ['Dieser Bereich folgt', 'comes in a later version'])
        if (text.includes(placeholder) && !seen.includes(placeholder)) seen.push(placeholder);
    }).observe(document, { childList: true, subtree: true, characterData: true });
  });
  await page.goto(host.url);
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('page start of the demo build', () => {
  it('shows the main screen with the demo mails of "Demo-Postfach"', async () => {
    await page.locator('.mailapp-account').getByText('Demo-Postfach', { exact: true }).waitFor();
    await page.getByText('Frage zu Ihrem Angebot 2024-117').waitFor();
    const account = page.getByRole('navigation', { name: 'Ordner' }).locator('.folder-section', { has: page.getByRole('button', { name: 'Demo-Postfach', exact: true }) });
    const folders = await account.locator('.folder-row').allTextContents();
    expect(folders).toEqual(['Posteingang4', 'Entwürfe', 'Gesendete Elemente', 'Archiv', 'Junk-E-Mail', 'Gelöschte Elemente']);
    const subjects = (await page.locator('.msg-subject').allTextContents()).map((text) => text.replace(/^📎 /, ''));
    expect(subjects).toHaveLength(9);
    expect(subjects).toContain('Dringend: geänderte Bankverbindung für Zahlung heute');
    expect(await page.getByRole('heading', { name: 'Quorvel.app' }).count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { placeholdersSeen: string[] }).placeholdersSeen)).toEqual([]);

    // The mails live in the account's own database.
    const stored = await page.evaluate(
      () =>
        new Promise<string[]>((resolve) => {
          const request = indexedDB.open('tarvik-mail-demo');
          request.onsuccess = () => {
            const all = request.result.transaction('messages').objectStore('messages').getAllKeys();
            all.onsuccess = () => resolve((all.result as string[]).filter((key) => key.startsWith('demo:')));
          };
        }),
    );
    expect(stored.length).toBeGreaterThanOrEqual(11);

    await account.getByRole('button', { name: 'Gesendete Elemente' }).click();
    await page.getByText('Angebot 2024-117', { exact: true }).waitFor();
  });

  it('starts a new mail with the demo signature filled', async () => {
    const account = page.getByRole('navigation', { name: 'Ordner' }).locator('.folder-section', { has: page.getByRole('button', { name: 'Demo-Postfach', exact: true }) });
    await account.getByRole('button', { name: 'Entwürfe' }).click();
    await page.getByTitle('Neue E-Mail (N)').click();
    const block = page.getByRole('textbox', { name: 'Nachricht' }).locator('[data-qvl-signature]');
    await block.waitFor();
    const text = await block.textContent();
    expect(text).toContain('Demo Nutzer');
    expect(text).toContain('Nordwind Demo GmbH');
    expect(text).not.toMatch(/\{|Mobil:/);
  });

  it('shows the demo CRM contact in the customer side panel beside a customer’s mail', async () => {
    await page.keyboard.press('Escape');
    const account = page.getByRole('navigation', { name: 'Ordner' }).locator('.folder-section', { has: page.getByRole('button', { name: 'Demo-Postfach', exact: true }) });
    await account.getByRole('button', { name: /^Posteingang/ }).click();
    await page.getByText('Frage zu Ihrem Angebot 2024-117').click();
    const panel = page.getByRole('complementary', { name: 'Kundenleiste Odoo (Demo)' });
    await panel.getByText('Lena Hartmann').first().waitFor();
    expect(await panel.getByText('Geschäftsführerin · Kranich Logistik GmbH').isVisible()).toBe(true);
    await panel.getByText('Offene Rechnungen (1)').waitFor();
    await panel.getByRole('button', { name: /Mail in Odoo \(Demo\) ablegen/ }).click();
    await page.locator('.toast-stack > *').filter({ hasText: 'Mail in Odoo (Demo) abgelegt' }).waitFor();
  });
});

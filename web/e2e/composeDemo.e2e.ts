/**
 * The composer of the demo program as a person uses it from the main screen:
 * an address typed fast (50 characters a second) right after "Neue E-Mail"
 * stays whole in "An" and nothing of it lands in the text; a sender of mail
 * in the inbox is suggested by a part of the name; a likely typo of a known
 * domain gets its hint; and a normal send, waiting only for its undo window,
 * shows no planned-mail banner.
 */
import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_PROGRAM, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

const composer = (): Locator => page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });

/** A reminder that fell due (the demo's events follow the clock) is closed, so it takes no keys. */
async function dismissReminders(): Promise<void> {
  const reminders = page.locator('.reminder-window');
  if (await reminders.count()) await reminders.getByRole('button', { name: 'Alle schließen' }).click();
}

async function openComposer(): Promise<Locator> {
  await dismissReminders();
  await page.keyboard.press('Escape');
  await page.locator('.commandbar').getByRole('button', { name: 'Neue E-Mail' }).click();
  const dialog = composer();
  await dialog.waitFor();
  return dialog;
}

async function discard(dialog: Locator): Promise<void> {
  await dialog.getByRole('button', { name: 'Verwerfen' }).click();
  const confirm = page.getByRole('alertdialog');
  if (await confirm.isVisible().catch(() => false)) await confirm.getByRole('button').last().click();
  await dialog.waitFor({ state: 'detached' });
}

beforeAll(async () => {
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

describe('the composer from the main screen', () => {
  it('keeps an address typed at 50 characters a second whole in "An", from the first key after "Neue E-Mail"', async () => {
    const address = 'kundenservice.abteilung-nord@beispiel-firma.example';
    await dismissReminders();
    const selected = await page.locator('.msg-row.selected').count();
    await page.locator('.commandbar').getByRole('button', { name: 'Neue E-Mail' }).click();
    // Typing starts at once, while the composer is still coming up.
    await page.keyboard.type(address, { delay: 20 });
    const dialog = composer();
    await dialog.waitFor();
    expect(await dialog.getByLabel('An', { exact: true }).inputValue()).toBe(address);
    expect(await dialog.getByRole('textbox', { name: 'Nachricht' }).innerText()).not.toMatch(/beispiel|example/);
    // None of the keys reached the main screen as a shortcut.
    expect(await page.locator('.msg-row.selected').count()).toBe(selected);
    await discard(dialog);
  });

  it('suggests a sender of mail in the inbox by a part of the name', async () => {
    const dialog = await openComposer();
    await dialog.getByLabel('An', { exact: true }).pressSequentially('lena', { delay: 30 });
    const option = dialog.getByRole('option').filter({ hasText: 'l.hartmann@kranich-logistik.de' });
    await option.waitFor();
    expect(await option.textContent()).toContain('Lena Hartmann');
    await option.click();
    expect(await dialog.getByLabel('An', { exact: true }).inputValue()).toBe('Lena Hartmann <l.hartmann@kranich-logistik.de>, ');
    await discard(dialog);
  });

  it('hints at a likely typo of a domain written to before', async () => {
    const dialog = await openComposer();
    await dialog.getByLabel('An', { exact: true }).fill('kunde@kranich-logistk.de');
    await dialog.getByText('Prüfen: kunde@kranich-logistk.de ähnelt kranich-logistik.de – Tippfehler?').waitFor();
    await discard(dialog);
  });

  it('shows no planned-mail banner while a normal send waits for its undo window', async () => {
    const dialog = await openComposer();
    await dialog.getByLabel('An', { exact: true }).fill('l.hartmann@kranich-logistik.de');
    await dialog.getByLabel('Betreff', { exact: true }).fill('Kurze Rückfrage');
    await dialog.getByRole('textbox', { name: 'Nachricht' }).click();
    await page.keyboard.type('Passt Ihnen Dienstag?');
    await dialog.getByRole('button', { name: 'Senden', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    // The toast with "Rückgängig" stands for the undo window; the outbox holds the mail meanwhile.
    await page.getByRole('button', { name: 'Rückgängig' }).first().waitFor();
    expect(await page.getByText('Geplante Mails werden von diesem Gerät gesendet').count()).toBe(0);
    expect(await page.getByText(/geplant für/).count()).toBe(0);
  });
});

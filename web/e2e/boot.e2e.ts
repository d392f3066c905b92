/**
 * The regular build's page start in Chromium against the real program
 * (bridge host): with no account the sign-in screen with its exact texts and
 * buttons, the address sign-in with its German errors, the IMAP form saving
 * an account that then opens the main screen, and the public poll path.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

beforeAll(async () => {
  host = await startBridge();
  browser = await launchChromium();
  await browser.context.addInitScript(() => {
    // The German source texts are what these tests read; Chromium's own language would pick English.
    localStorage.setItem('quorvel.language', 'de');
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__cspViolations?.push(`${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  page = await browser.newPage();
  await page.goto(host.url);
  await page.getByRole('heading', { name: 'Quorvel.app' }).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

const HEX24 = '0123456789abcdef01234567';

describe('page start of the regular build', () => {
  it('shows the sign-in screen with its texts and buttons when no account is stored', async () => {
    const main = page.getByRole('main');
    expect(await main.getByRole('heading').allTextContents()).toEqual(['Quorvel.app']);
    expect(await page.getByText('Mit Ihrem Postfach anmelden.').isVisible()).toBe(true);
    expect(await page.getByLabel('Ihre E-Mail-Adresse').getAttribute('type')).toBe('email');
    expect(await page.getByText('oder direkt:').isVisible()).toBe(true);
    expect(await main.getByRole('button').allTextContents()).toEqual([
      'Weiter',
      'Mit Microsoft anmelden',
      'Anderes Postfach (IMAP)',
      'Exchange im eigenen Haus / grommunio',
    ]);
    await page.getByText('Google Workspace mit eigener Client-ID der Firma').click();
    expect(await page.getByRole('button', { name: 'Übernehmen' }).isDisabled()).toBe(true);
    expect(await page.getByLabel('Client-ID').isVisible()).toBe(true);
    expect(
      await page
        .getByText(
          'Microsoft 365, Exchange Online und private Microsoft-Konten · gängige IMAP-Postfächer, auch mit eigener Domain · Exchange Server im eigenen Haus und grommunio',
        )
        .isVisible(),
    ).toBe(true);
    const icon = await page.locator('img[src="/icon.svg"]').evaluate((img: HTMLImageElement) => ({
      loaded: img.complete && img.naturalWidth > 0,
      width: img.width,
    }));
    expect(icon).toEqual({ loaded: true, width: 56 });
    expect(await page.evaluate(() => window.__cspViolations ?? [])).toEqual([]);
  });

  it('refuses an incomplete address, then opens the IMAP form and signs in', async () => {
    const address = page.getByLabel('Ihre E-Mail-Adresse');
    await address.fill('anna@firma');
    await page.getByRole('button', { name: 'Weiter' }).click();
    expect(await page.getByRole('alert').textContent()).toBe('Bitte eine vollständige E-Mail-Adresse eingeben.');

    await address.fill('Anna@Firma.example');
    await page.getByRole('button', { name: 'Weiter' }).click();
    await page.getByRole('heading', { name: 'Anderes Postfach (IMAP)' }).waitFor();
    expect(await page.getByLabel('IMAP-Server').inputValue()).toBe('imap.firma.example');
    expect(await page.getByText('Passwort auf diesem Gerät merken (verschlüsselt) – auf fremden Rechnern abschalten').isVisible()).toBe(true);
    await page.getByLabel('Anzeigename').fill('Anna Beispiel');
    await page.getByLabel('Passwort', { exact: true }).fill('geheim');
    await page.getByRole('button', { name: 'Anmelden' }).click();

    // The placeholder main screen of the account; its back-end is not there yet, so the sync fails visibly.
    await page.getByText('Anna Beispiel').waitFor();
    await page.getByText(/Abgleich fehlgeschlagen: Postfächer vom Typ IMAP/).waitFor();
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('tarvik-mail.imap-account') ?? 'null'));
    expect(stored).toEqual({
      user: 'Anna@Firma.example',
      email: 'Anna@Firma.example',
      name: 'Anna Beispiel',
      imap: { host: 'imap.firma.example', port: 993, secure: true },
      smtp: { host: 'smtp.firma.example', port: 465, secure: true },
    });
    // The password is not in plain storage.
    const plain = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    expect(plain).not.toContain('geheim');

    // After a reload the stored account opens at once; sign-out brings the sign-in screen back.
    await page.reload();
    await page.getByText('Anna Beispiel').waitFor();
    await page.getByRole('button', { name: 'Abmelden' }).click();
    await page.getByRole('heading', { name: 'Quorvel.app' }).waitFor();
    expect(await page.evaluate(() => localStorage.getItem('tarvik-mail.imap-account'))).toBeNull();
  });

  it('routes "/umfrage/" with exactly 24 lower-case hex digits to the poll page', async () => {
    await page.goto(host.origin + '/umfrage/' + HEX24);
    await page.getByRole('heading', { name: 'Terminumfrage' }).waitFor();
    for (const wrong of [HEX24.slice(1), HEX24 + '8', HEX24.toUpperCase()]) {
      await page.goto(host.origin + '/umfrage/' + wrong);
      await page.getByRole('heading', { name: 'Quorvel.app' }).waitFor();
    }
  });
});

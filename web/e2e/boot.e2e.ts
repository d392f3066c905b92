/**
 * The regular build's page start in Chromium against the real program
 * (bridge host): with no account the sign-in screen with its exact texts and
 * buttons, the address sign-in with its German errors, the IMAP form's
 * groupware guides taking a guide's mail servers and offering to connect
 * calendar and contacts of the mailbox as well, the IMAP form signing
 * in against the project's Dovecot and opening the signed-in screen, and the
 * public poll path.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, recordCspViolations, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, E2E_PASSWORD, startMailPeers, submitImapForm, type MailPeers } from './mailFixtures.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

declare global {
  interface Window {
    __quorvelImap?: Any;
  }
}

let peers: MailPeers;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

beforeAll(async () => {
  peers = await startMailPeers();
  host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer } });
  browser = await launchChromium();
  await recordCspViolations(browser.context);
  page = await browser.newPage();
  await page.goto(host.url);
  await page.getByRole('heading', { name: 'Quorvel.app' }).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await peers?.stop();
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

  it('takes the mail servers from a chosen groupware guide and offers its calendar and contacts too', async () => {
    await page.waitForFunction(() => window.__quorvelImap !== undefined);
    await page.evaluate(() => window.__quorvelImap.useNativeDnsOnly());
    await page.getByRole('button', { name: 'Anderes Postfach (IMAP)' }).click();
    const form = page.locator('main');
    await form.getByRole('heading', { name: 'Firmen-Groupware (EU)' }).waitFor();
    await form.getByRole('button', { name: /Open-Xchange \/ openDesk/ }).click();
    await form.getByLabel('Adresse Ihres Servers').fill('ox.firma.example');
    await form.getByLabel('E-Mail-Adresse').fill('anna@firma.example');
    await form.getByRole('button', { name: 'Weiter' }).click();
    await form.getByText('ox.firma.example:993 · ox.firma.example:587').waitFor({ timeout: 30_000 });
    await form.getByText(/Bei Open-Xchange liegt die Post oft auf einem eigenen Server des Betreibers/).waitFor();
    expect(await form.getByLabel('Kalender und Kontakte dieses Postfachs ebenfalls verbinden (CalDAV/CardDAV)').isChecked()).toBe(true);
    for (let step = 0; step < 3; step++) await form.getByRole('button', { name: 'Zurück' }).click();
    await page.getByLabel('Ihre E-Mail-Adresse').waitFor();
  });

  it('refuses an incomplete address, then signs in through the IMAP form and opens the mailbox', async () => {
    const address = page.getByLabel('Ihre E-Mail-Adresse');
    await address.fill('anna@firma');
    await page.getByRole('button', { name: 'Weiter' }).click();
    expect(await page.getByRole('alert').textContent()).toBe('Bitte eine vollständige E-Mail-Adresse eingeben.');

    // Discovery asks the fixtures' dnsmasq only: no traffic off the machine.
    await page.waitForFunction(() => window.__quorvelImap !== undefined);
    await page.evaluate(() => window.__quorvelImap.useNativeDnsOnly());
    await address.fill(E2E_ADDRESS);
    await page.getByRole('button', { name: 'Weiter' }).click();
    await page.getByRole('heading', { name: 'Anderes Postfach (IMAP)' }).waitFor();
    await page.getByText('127.0.0.1:993 · 127.0.0.1:465').waitFor();
    await submitImapForm(page, page.locator('main'), peers, E2E_PASSWORD);

    // The signed-in screen of the account, synchronised through the native mail routes.
    await page.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor();
    await page.getByRole('navigation', { name: 'Ordner' }).getByRole('button', { name: /Posteingang/ }).first().waitFor();
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('tarvik-mail.imap-account') ?? 'null'));
    expect(stored).toEqual({
      user: E2E_ADDRESS,
      email: E2E_ADDRESS,
      name: E2E_ADDRESS,
      imap: { host: '127.0.0.1', port: peers.imapTlsPort, secure: true },
      smtp: { host: '127.0.0.1', port: peers.smtpPort, secure: true },
    });
    // The password is not in plain storage.
    const plain = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    expect(plain).not.toContain(E2E_PASSWORD);

    // After a reload the stored account opens at once; sign-out brings the sign-in screen back.
    await page.reload();
    await page.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor();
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

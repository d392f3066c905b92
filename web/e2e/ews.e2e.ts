/**
 * The Exchange sign-in end to end in Chromium against the real bridge host:
 * the page's transports go through the native `ews_http` proxy, which the
 * test hook QUORVEL_EWS_CONNECT_TO points at the fake Exchange server on
 * loopback (per-run CA in SSL_CERT_FILE, NTLM checked by gss-ntlmssp), and
 * at its self-signed listener for a second test domain.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { freePort, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { EWS_ADDRESS, EWS_DOMAIN, EWS_PASSWORD, nativeProxyPresent, startFakeEws, type FakeEws } from './fakeEws.ts';
import type { EwsTestHook } from '../src/testhooks/ews.ts';

export type { EwsTestHook };

const SELF_DOMAIN = 'selbst.quorvel.test';
const TEXT_KERBEROS =
  'Der Server erlaubt nur Kerberos (Negotiate). Bitte die IT bitten, NTLM oder Basic über TLS für EWS freizugeben.';
const TEXT_REFUSED = 'Anmeldung abgelehnt – Benutzername (z. B. FIRMA\\name oder anna.muster@firma.de) und Passwort prüfen.';

let fake: FakeEws;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

describe.skipIf(!nativeProxyPresent())('Exchange sign-in through the native proxy', () => {
  beforeAll(async () => {
    fake = await startFakeEws({
      jsonUrl: (name) => (name.startsWith('autodiscover.') ? `https://mail.${name.slice('autodiscover.'.length)}/EWS/Exchange.asmx` : undefined),
    });
    const route = (name: string, port: number) => `${name}:443=127.0.0.1:${port}`;
    const connectTo = [
      ...['autodiscover.', 'mail.', ''].map((prefix) => route(prefix + EWS_DOMAIN, fake.port)),
      ...['autodiscover.', 'mail.', ''].map((prefix) => route(prefix + SELF_DOMAIN, fake.selfSignedPort)),
    ].join(',');
    // The address sign-in's mail-server discovery asks a closed local port for DNS: nothing leaves the machine.
    host = await startBridge({ env: { SSL_CERT_FILE: fake.caFile, QUORVEL_EWS_CONNECT_TO: connectTo, QUORVEL_DNS_SERVER: `127.0.0.1:${await freePort()}` } });
    browser = await launchChromium();
    page = await browser.newPage();
    await page.goto(host.url);
    await page.getByRole('heading', { name: 'Quorvel.app' }).waitFor();
  });

  afterAll(async () => {
    await browser?.close();
    await host?.stop();
    await fake?.close();
  });

  async function signInScreen(address: string): Promise<void> {
    // Discovery fetches no document (no traffic off the machine).
    await page.waitForFunction(() => (window as { __quorvelImap?: unknown }).__quorvelImap !== undefined);
    await page.evaluate(() => (window as unknown as { __quorvelImap: { useNativeDnsOnly(): void } }).__quorvelImap.useNativeDnsOnly());
    await page.getByLabel('Ihre E-Mail-Adresse').fill(address);
  }

  it('a third request waits until one of the two slots is free', async () => {
    let release!: () => void;
    fake.hold = new Promise((resolve) => (release = resolve));
    fake.requests.length = 0;
    const statuses = page.evaluate(
      ([address, url]) => window.__quorvelEws!.sendAtOnce(address!, url!, 3),
      [EWS_ADDRESS, `https://mail.${EWS_DOMAIN}/EWS/Exchange.asmx`],
    );
    try {
      await expect.poll(() => fake.requests.length).toBe(2);
      await new Promise((resolve) => setTimeout(resolve, 300));
      expect(fake.requests).toHaveLength(2);
    } finally {
      // Held requests must never outlive this case, or every later sign-in waits on them.
      release();
      fake.hold = undefined;
    }
    expect(await statuses).toEqual([401, 401, 401]);
    expect(fake.requests).toHaveLength(3);
    expect(new Set(fake.requests.map((r) => r.connection)).size).toBe(2);
  });

  it('discovers through JSON Autodiscover, refuses Negotiate alone and a wrong password, then signs in with NTLM and stores the account', async () => {
    await signInScreen(EWS_ADDRESS);
    await page.getByRole('button', { name: 'Weiter' }).click();
    await page.getByText(`ℹ️ Exchange-Server gefunden: mail.${EWS_DOMAIN}`).waitFor();
    expect(await page.getByLabel('Benutzername').inputValue()).toBe(EWS_ADDRESS);
    await page.getByLabel('Benutzername').fill('FIRMA\\anna');

    fake.auth = 'Negotiate';
    await page.getByLabel('Passwort', { exact: true }).fill(EWS_PASSWORD);
    await page.getByRole('button', { name: 'Anmelden' }).click();
    await expect.poll(() => page.getByRole('alert').textContent()).toBe(TEXT_KERBEROS);

    fake.auth = 'NTLM';
    fake.signIns.length = 0;
    await page.getByLabel('Passwort', { exact: true }).fill('falsch');
    await page.getByRole('button', { name: 'Anmelden' }).click();
    await expect.poll(() => page.getByRole('alert').textContent()).toBe(TEXT_REFUSED);
    expect(await page.evaluate(() => localStorage.getItem('tarvik-mail.ews-account'))).toBeNull();

    fake.signIns.length = 0;
    await page.getByLabel('Passwort', { exact: true }).fill(EWS_PASSWORD);
    await page.getByRole('button', { name: 'Anmelden' }).click();
    await expect.poll(() => page.evaluate(() => localStorage.getItem('tarvik-mail.ews-account')), { timeout: 20_000 }).not.toBeNull();
    // The sign-in is one handshake on one connection. On a loaded machine the
    // main screen's first sync may already have shaken hands on connections of its own.
    const legs = fake.signIns.filter((s) => s.scheme.startsWith('NTLM'));
    expect(legs.slice(0, 2).map((s) => s.scheme)).toEqual(['NTLM-negotiate', 'NTLM']);
    expect(legs[1]).toMatchObject({ user: 'FIRMA\\anna' });
    expect(legs[0]!.connection).toBe(legs[1]!.connection);
    expect(legs.slice(2).filter((s) => s.connection === legs[0]!.connection)).toEqual([]);

    const stored = await page.evaluate(async () => {
      await window.__quorvelCore!.loadSecrets();
      return [localStorage.getItem('tarvik-mail.ews-account'), window.__quorvelCore!.getSecret('ews-password')];
    });
    expect(JSON.parse(stored[0]!)).toEqual({
      email: EWS_ADDRESS,
      name: EWS_ADDRESS,
      url: `https://mail.${EWS_DOMAIN}/EWS/Exchange.asmx`,
      user: 'FIRMA\\anna',
      auth: 'auto',
      server: 'Exchange Server 2019',
    });
    expect(stored[1]).toBe(EWS_PASSWORD);
  });

  it('a self-signed server: the trust dialog shows the fingerprint, trusting it stores the pin and signs in', async () => {
    await page.evaluate(() => localStorage.removeItem('tarvik-mail.ews-account'));
    await page.reload();
    await page.getByRole('heading', { name: 'Quorvel.app' }).waitFor();
    await signInScreen('bert@' + SELF_DOMAIN);
    await page.getByRole('button', { name: 'Exchange im eigenen Haus / grommunio' }).click();
    const dialog = page.getByRole('alertdialog', { name: 'Zertifikat nicht vertrauenswürdig' });
    await dialog.waitFor();
    expect(await dialog.textContent()).toContain(fake.selfSignedFingerprint);
    await dialog.getByRole('button', { name: 'Diesem Zertifikat vertrauen' }).click();
    await page.getByText(`Zertifikat für autodiscover.${SELF_DOMAIN} wird vertraut – bitte erneut „Anmelden“ wählen.`).waitFor();
    await page.getByRole('button', { name: 'Weiter' }).click();
    await page.getByText(`ℹ️ Exchange-Server gefunden: mail.${SELF_DOMAIN}`).waitFor();
    await page.getByLabel('Benutzername').fill('FIRMA\\anna');
    await page.getByLabel('Passwort', { exact: true }).fill(EWS_PASSWORD);
    await page.getByRole('button', { name: 'Anmelden' }).click();
    await expect.poll(() => page.evaluate(() => localStorage.getItem('tarvik-mail.ews-account')), { timeout: 20_000 }).not.toBeNull();
    const record = JSON.parse((await page.evaluate(() => localStorage.getItem('tarvik-mail.ews-account')))!) as { pin?: string; url: string };
    expect(record).toMatchObject({ pin: fake.selfSignedFingerprint, url: `https://mail.${SELF_DOMAIN}/EWS/Exchange.asmx` });
  });
});

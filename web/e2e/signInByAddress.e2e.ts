/**
 * The address-first sign-in of the sign-in screen in Chromium against the
 * bridge host: "Ihre E-Mail-Adresse" and "Weiter" lead, by the domain's MX
 * records at the fixtures' dnsmasq, to the Microsoft sign-in with the
 * address as login hint (fake identity platform), to the Google sign-in
 * with the client id the domain's policy at the fake gateway names (fake
 * Google OAuth), to the Tuta and Proton texts, and for the Dovecot domain
 * to the IMAP form with the servers of its SRV records; incomplete and
 * malformed addresses get their German texts.
 *
 * The sign-ins are followed up to the authorization address the program
 * opens in the "system browser". The Exchange probe that every address
 * starts is sent to a closed loopback port (QUORVEL_EWS_CONNECT_TO), so no
 * request leaves the machine.
 */
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeGoogleOauth } from '../src/backends/gmail/testing/fakeGoogleOauth.ts';
import { FakeMsIdentity } from '../src/backends/graph/testing/fakeMsIdentity.ts';
import { startFakeGateway, type FakeGateway } from './fakeGateway.ts';
import { caFetch, serveFake, type ServedFake, type TestPki } from './googleFakes.ts';
import { freePort, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_DOMAIN, startMailPeers, type MailPeers } from './mailFixtures.ts';
import { openedUrls } from './msSignIn.ts';

const M365 = 'm365.quorvel.test';
const WORKSPACE = 'gws.quorvel.test';
const WORKSPACE_BAD_POLICY = 'gwsbad.quorvel.test';
const POLICY_CLIENT = 'firma-4711.apps.googleusercontent.com';
const PROBED = [M365, WORKSPACE, WORKSPACE_BAD_POLICY, E2E_DOMAIN, 'tuta.com', 'proton.me', 'firma.c'];

let peers: MailPeers;
let pki: TestPki;
let identityServer: ServedFake;
let googleServer: ServedFake;
let gateway: FakeGateway;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;
const identity = new FakeMsIdentity();
const google = new FakeGoogleOauth();

const addressError = () => page.locator('form.signin-address').getByRole('alert');

/** A fresh sign-in screen, the address typed and "Weiter" pressed; answers how many addresses had been opened before. */
async function submit(address: string): Promise<number> {
  // A new load each time: a sign-in still waiting for the browser keeps the screen busy.
  await page.goto('about:blank');
  await page.goto(host.url);
  await page.waitForFunction(() => (window as { __quorvelImap?: unknown }).__quorvelImap !== undefined);
  // Discovery asks the fixtures' DNS and fetches no document, so nothing leaves the machine.
  await page.evaluate(() => (window as unknown as { __quorvelImap: { useNativeDnsOnly(): void } }).__quorvelImap.useNativeDnsOnly());
  const before = (await openedUrls(page)).length;
  await page.getByLabel('Ihre E-Mail-Adresse').fill(address);
  await page.getByRole('button', { name: 'Weiter' }).click();
  return before;
}

/** The first address the program opened after `before`, once there is one. */
async function nextOpened(before: number): Promise<URL> {
  let url = '';
  await expect.poll(async () => (url = (await openedUrls(page)).slice(before)[0] ?? ''), { timeout: 20_000 }).not.toBe('');
  return new URL(url);
}

beforeAll(async () => {
  peers = await startMailPeers({
    dnsRows: [
      `--mx-host=${M365},m365-quorvel-test.mail.protection.outlook.com,0`,
      `--mx-host=${WORKSPACE},aspmx.l.google.com,1`,
      `--mx-host=${WORKSPACE_BAD_POLICY},aspmx.l.google.com,1`,
    ],
  });
  // The fakes use the mail fixtures' certificate, so the program trusts them with the same CA.
  pki = {
    dir: peers.dir,
    ca: await readFile(peers.caFile),
    cert: await readFile(join(peers.dir, 'pki', 'server.pem')),
    key: await readFile(join(peers.dir, 'pki', 'server.key')),
    remove: async () => undefined,
  };
  identityServer = await serveFake(pki, (request) => identity.handle(request));
  googleServer = await serveFake(pki, (request) => google.handle(request));
  gateway = await startFakeGateway();
  gateway.policies[WORKSPACE] = { name: 'Firma', googleClientId: POLICY_CLIENT };
  gateway.policies[WORKSPACE_BAD_POLICY] = { name: 'Andere Firma', googleClientId: 'kein-gueltiger-client' };
  const closed = await freePort();
  const connectTo = PROBED.flatMap((domain) => [`${domain}:443=127.0.0.1:${closed}`, `autodiscover.${domain}:443=127.0.0.1:${closed}`]).join(',');
  host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer, QUORVEL_EWS_CONNECT_TO: connectTo } });
  browser = await launchChromium();
  const endpoints = JSON.stringify({
    msLogin: identityServer.root,
    msClientId: identity.clientId,
    googleAccounts: googleServer.root,
    googleOauth: googleServer.root,
    googleUserinfo: googleServer.root,
    googleDesktopClient: { id: google.clientId, secret: google.clientSecret },
    gateway: gateway.url,
  });
  await browser.context.addInitScript((value) => {
    sessionStorage.setItem('qvl-test-endpoints', value);
    localStorage.setItem('quorvel.language', 'de');
  }, endpoints);
  page = await browser.newPage();
}, 60_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await gateway?.close();
  await googleServer?.close();
  await identityServer?.close();
  await peers?.stop();
});

describe('sign-in by address', () => {
  it('a Google domain whose policy names a client id keeps that id and opens the Google sign-in', async () => {
    const before = await submit('anna@' + WORKSPACE);
    const authorize = await nextOpened(before);
    expect(authorize.origin).toBe(googleServer.root);
    expect(authorize.pathname).toBe('/o/oauth2/v2/auth');
    expect(gateway.policyRequests).toContain(WORKSPACE);
    expect(await page.evaluate(() => localStorage.getItem('tarvik-mail.setting.google-client-id'))).toBe(POLICY_CLIENT);
  });

  it('a policy client id that is no Google client id is ignored', async () => {
    await page.evaluate(() => localStorage.removeItem('tarvik-mail.setting.google-client-id'));
    const before = await submit('anna@' + WORKSPACE_BAD_POLICY);
    // The desktop client stays the one in use, so the Google sign-in still opens.
    const authorize = await nextOpened(before);
    expect(authorize.origin).toBe(googleServer.root);
    expect(gateway.policyRequests).toContain(WORKSPACE_BAD_POLICY);
    expect(await page.evaluate(() => localStorage.getItem('tarvik-mail.setting.google-client-id'))).toBeNull();
  });

  // The incomplete addresses are ones the browser's own e-mail check lets through, so the page's check answers.
  it.each([
    ['anna@tuta.com', 'Tuta bietet mit Absicht kein IMAP an'],
    ['anna@proton.me', 'Proton Mail ist per IMAP nur über die „Proton Bridge“ erreichbar'],
    ['anna@firma', 'Bitte eine vollständige E-Mail-Adresse eingeben.'],
    ['anna@localhost', 'Bitte eine vollständige E-Mail-Adresse eingeben.'],
  ])('%s stays on the screen with its text', async (address, text) => {
    await submit(address);
    await expect.poll(async () => (await addressError().count()) > 0 && ((await addressError().textContent()) ?? ''), { timeout: 20_000 }).toContain(text);
    expect(await page.getByRole('heading', { name: 'Anderes Postfach (IMAP)' }).count()).toBe(0);
  });

  it('the Dovecot domain opens the IMAP form with the servers of its SRV records', async () => {
    await submit('anna@' + E2E_DOMAIN);
    await page.getByRole('heading', { name: 'Anderes Postfach (IMAP)' }).waitFor({ timeout: 20_000 });
    await page.getByText('127.0.0.1:993 · 127.0.0.1:465').waitFor();
  });

  it('an address whose domain ends in a single letter opens the IMAP form, which says "Ungültige E-Mail-Adresse"', async () => {
    await submit('anna@firma.c');
    await page.getByRole('heading', { name: 'Anderes Postfach (IMAP)' }).waitFor({ timeout: 20_000 });
    await page.getByText('Ungültige E-Mail-Adresse').waitFor();
  });

  it('a Microsoft 365 domain opens the authorize page of the identity platform with the address as login hint', async () => {
    const before = await submit('Anna@M365.quorvel.test ');
    const authorize = await nextOpened(before);
    expect(authorize.origin).toBe(identityServer.root);
    expect(authorize.pathname).toMatch(/\/oauth2\/v2\.0\/authorize$/);
    expect(authorize.searchParams.get('login_hint')).toBe('anna@m365.quorvel.test');
    expect(authorize.searchParams.get('client_id')).toBe(identity.clientId);
    // The address leads to the real page of the (fake) identity platform.
    expect((await caFetch(pki)(authorize.toString())).status).toBe(302);
  });
});

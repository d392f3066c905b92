/**
 * What the main screen keeps running, in Chromium against the bridge host,
 * signed in with an IMAP account on the project's Dovecot: the company
 * policy of a further IMAP mailbox's domain at the fake gateway locks
 * "Lesebestätigung" in the composer, a failing or damaged policy answer
 * keeps it locked, and a changed policy shows with the 6-hour refresh (the
 * Playwright clock jumps there); "Link kopieren" in a mail body says "Link
 * kopiert" through the main screen's app actions; and with consent the
 * calendar, the command palette, the settings, a new mail and a typed
 * search are counted.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { doveadm } from './dovecotMail.ts';
import { startFakeGateway, type FakeGateway } from './fakeGateway.ts';
import { freePort, launchChromium, startBridge, toast, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, E2E_DOMAIN, E2E_PASSWORD, signInThroughScreen, startMailPeers, submitImapForm, type MailPeers } from './mailFixtures.ts';

const TEAM_DOMAIN = 'team.quorvel.test';
const BOB = 'bob@' + TEAM_DOMAIN;

let peers: MailPeers;
let gateway: FakeGateway;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

const settings = () => page.getByRole('dialog', { name: 'Einstellungen' });
const composer = () => page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
const mainScreen = () => page.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor({ timeout: 30_000 });
const teamRequests = () => gateway.policyRequests.filter((domain) => domain === TEAM_DOMAIN).length;

/** The read-receipt box of a new composer: whether it is locked, then the composer is closed. */
async function readReceiptLocked(): Promise<{ disabled: boolean; text: string }> {
  await page.getByTitle('Neue E-Mail (N)').click();
  await composer().getByRole('button', { name: 'Weitere Optionen: Antwort abwarten, Bestätigung' }).click();
  const label = composer().locator('label', { hasText: 'Lesebestätigung' });
  const answer = { disabled: await label.getByRole('checkbox').isDisabled(), text: (await label.textContent()) ?? '' };
  await composer().getByRole('button', { name: 'Schließen' }).click();
  await composer().waitFor({ state: 'detached' });
  return answer;
}

/** The policy cache the page keeps for the team domain. */
function cachedTeamPolicy(): Promise<unknown> {
  return page.evaluate((domain) => JSON.parse(localStorage.getItem('quorvel.policy') ?? '{}').domains?.[domain]?.policy ?? null, TEAM_DOMAIN);
}

/** Jumps the page's clock and waits until the team domain's policy was asked for again. */
async function jumpAndRefresh(time: string): Promise<void> {
  const before = teamRequests();
  await page.clock.fastForward(time);
  await expect.poll(teamRequests, { timeout: 20_000 }).toBeGreaterThan(before);
}

beforeAll(async () => {
  peers = await startMailPeers({
    extraUsers: [BOB],
    dnsRows: [`--srv-host=_imaps._tcp.${TEAM_DOMAIN},127.0.0.1,993,0,1`, `--srv-host=_submissions._tcp.${TEAM_DOMAIN},127.0.0.1,465,0,1`],
  });
  gateway = await startFakeGateway();
  gateway.policies[TEAM_DOMAIN] = { name: 'Team', readReceiptRequests: false };
  // The Exchange probe of the sign-in goes to a closed loopback port.
  const closed = await freePort();
  const connectTo = [E2E_DOMAIN, TEAM_DOMAIN].flatMap((d) => [`${d}:443=127.0.0.1:${closed}`, `autodiscover.${d}:443=127.0.0.1:${closed}`]).join(',');
  host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer, QUORVEL_EWS_CONNECT_TO: connectTo } });
  browser = await launchChromium();
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.origin });
  await browser.context.addInitScript((roots) => {
    sessionStorage.setItem('qvl-test-endpoints', roots);
    localStorage.setItem('quorvel.language', 'de');
  }, JSON.stringify({ gateway: gateway.url }));
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.clock.install();
  await page.goto(host.url);
  await signInThroughScreen(page, peers);
  await mainScreen();
}, 90_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await gateway?.close();
  await peers?.stop();
});

describe('the company policy of every mailbox', () => {
  it('a further IMAP mailbox whose domain turns read receipts off locks "Lesebestätigung"', async () => {
    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    await settings().getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: 'E-Mail' }).click();
    await settings().getByRole('button', { name: 'IMAP-Postfach hinzufügen' }).click();
    const form = page.getByRole('dialog', { name: 'IMAP-Postfach hinzufügen' });
    await form.getByLabel('E-Mail-Adresse').fill(BOB);
    await form.getByRole('button', { name: 'Weiter' }).click();
    await form.getByText('127.0.0.1:993 · 127.0.0.1:465').waitFor({ timeout: 20_000 });
    await Promise.all([page.waitForEvent('load', { timeout: 60_000 }), submitImapForm(page, form, peers, E2E_PASSWORD)]);
    await mainScreen();
    await expect.poll(cachedTeamPolicy, { timeout: 20_000 }).toMatchObject({ readReceiptRequests: false });
    expect(gateway.policyRequests).toContain(E2E_DOMAIN);
    const locked = await readReceiptLocked();
    expect(locked.disabled).toBe(true);
    expect(locked.text).toContain('🔒');
  });

  it('a failing or damaged answer keeps the policy; a changed one shows with the refresh 6 hours later', async () => {
    // A day on, the entry is due again: the gateway fails and then answers garbage.
    gateway.policies[TEAM_DOMAIN] = 503;
    await jumpAndRefresh('26:00:00');
    gateway.policies[TEAM_DOMAIN] = '{"policy": kaputt';
    await jumpAndRefresh('06:00:00');
    expect(await cachedTeamPolicy()).toMatchObject({ readReceiptRequests: false });
    expect((await readReceiptLocked()).disabled).toBe(true);

    gateway.policies[TEAM_DOMAIN] = { name: 'Team' };
    await jumpAndRefresh('06:00:00');
    await expect.poll(cachedTeamPolicy).toEqual({ name: 'Team' });
    const now = await readReceiptLocked();
    expect(now.disabled).toBe(false);
    expect(now.text).not.toContain('🔒');
  });
});

describe('app actions', () => {
  it('"Link kopieren" in a mail body copies the link and says "Link kopiert"', async () => {
    // From the own address: a first mail of an unknown sender would wait in the screening.
    const message = [
      `From: Anna <${E2E_ADDRESS}>`,
      `To: ${E2E_ADDRESS}`,
      'Subject: Angebot mit Link',
      `Message-ID: <link.${Date.now()}@example.org>`,
      `Date: ${new Date().toUTCString()}`,
      'MIME-Version: 1.0',
      'Content-Type: text/html; charset=utf-8',
      '',
      '<p>Hier ist <a href="https://example.org/angebot?nr=7">das Angebot</a>.</p>',
    ].join('\r\n');
    doveadm(peers, ['save', '-u', E2E_ADDRESS, '-m', 'INBOX'], message);
    await page.locator('.topbar').getByRole('button', { name: 'Synchronisieren' }).click();
    await page.getByRole('option', { name: /Angebot mit Link/ }).click({ timeout: 30_000 });
    const body = page.frameLocator('iframe.mail-frame');
    await body.getByRole('link', { name: 'das Angebot' }).click({ button: 'right' });
    await page.locator('#context-menu-host').getByRole('menuitem', { name: 'Link kopieren' }).click();
    await toast(page, 'Link kopiert').waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('https://example.org/angebot?nr=7');
  });
});

describe('usage statistics', () => {
  it('with consent, the calendar, the palette, the settings, a new mail and a typed search are counted', async () => {
    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    await settings().getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: 'Datenschutz' }).click();
    await settings().getByLabel('Anonyme Nutzungszahlen senden (freiwillig)').check();
    await settings().getByRole('button', { name: 'Abbrechen' }).click();
    await settings().waitFor({ state: 'detached' });

    const rail = page.getByRole('navigation', { name: 'Bereiche' });
    await rail.getByRole('button', { name: 'Kalender' }).click();
    await rail.getByRole('button', { name: 'E-Mail', exact: true }).click();
    await page.getByRole('searchbox', { name: 'Suchen' }).waitFor();
    await page.keyboard.press('Control+K');
    await page.getByRole('dialog', { name: /Befehl/ }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    await settings().getByRole('button', { name: 'Abbrechen' }).click();
    await page.getByTitle('Neue E-Mail (N)').click();
    await composer().getByRole('button', { name: 'Schließen' }).click();
    await composer().waitFor({ state: 'detached' });
    await page.getByRole('searchbox', { name: 'Suchen' }).pressSequentially('angebot');

    const counted = () =>
      page.evaluate(() => {
        const now = new Date();
        const day = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
        return JSON.parse(localStorage.getItem('qvllocal.usage.v1') ?? '{}').days?.[day] ?? {};
      });
    await expect.poll(counted).toMatchObject({ 'KAL-001': 1, 'TASTE-001': 1, 'EINST-001': 1, 'SCHREIBEN-001': 1, 'SUCHE-003': 1 });
  });
});

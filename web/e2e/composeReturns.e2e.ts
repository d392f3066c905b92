/**
 * What the composer sends and what comes back, in Chromium against the
 * bridge host with an IMAP account on the project's Dovecot and the fake
 * gateway serving the tracking routes, the composer opened by "Neue E-Mail":
 * "Später senden …" › "Morgen früh" plans the mail (banner) and the sink
 * gets it once the page's clock reaches the time; with "Öffnen verfolgen"
 * the sent HTML carries the gateway's pixel, an open 10 s after sending is
 * ignored, one 30 s after sending brings the toast and "Mail geöffnet" at
 * the notification service; a read receipt saved with `doveadm save` gives
 * ✓✓ and "Gelesen am …" on the sent row.
 */
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFakeGateway, type FakeGateway } from './fakeGateway.ts';
import { freePort, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, E2E_DOMAIN, signInThroughScreen, startMailPeers, type MailPeers } from './mailFixtures.ts';
import { NotifyService } from './notifyService.ts';

let peers: MailPeers;
let gateway: FakeGateway;
let service: NotifyService;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

const composer = () => page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
const sentTo = (address: string) => peers.received.filter((mail) => mail.to.includes(address));

async function newMail(to: string, subject: string, text: string): Promise<void> {
  await page.getByTitle('Neue E-Mail (N)').click();
  await composer().getByLabel('An', { exact: true }).fill(to);
  await composer().getByLabel('Betreff', { exact: true }).fill(subject);
  await composer().getByRole('textbox', { name: 'Nachricht' }).click();
  await page.keyboard.type(text);
}

function tracked(): Promise<{ id: string; subject: string; sentAt: string }[]> {
  return page.evaluate(() => JSON.parse(localStorage.getItem('quorvel.tracked') ?? '[]'));
}

function doveadmSave(message: string): void {
  const saved = spawnSync('doveadm', ['-c', join(peers.dir, 'dovecot.conf'), 'save', '-u', E2E_ADDRESS, '-m', 'INBOX'], { input: message });
  if (saved.status !== 0) throw new Error('doveadm save failed: ' + saved.stderr.toString());
}

beforeAll(async () => {
  service = await NotifyService.start();
  peers = await startMailPeers();
  gateway = await startFakeGateway();
  const closed = await freePort();
  const connectTo = [`${E2E_DOMAIN}:443=127.0.0.1:${closed}`, `autodiscover.${E2E_DOMAIN}:443=127.0.0.1:${closed}`].join(',');
  host = await startBridge({
    env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer, QUORVEL_EWS_CONNECT_TO: connectTo, DBUS_SESSION_BUS_ADDRESS: service.bus },
  });
  browser = await launchChromium();
  await browser.context.addInitScript((roots) => {
    sessionStorage.setItem('qvl-test-endpoints', roots);
    localStorage.setItem('quorvel.language', 'de');
    localStorage.setItem('quorvel.pref.undoSeconds', '1');
  }, JSON.stringify({ gateway: gateway.url }));
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.clock.install();
  await page.goto(host.url);
  await signInThroughScreen(page, peers);
  await page.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor({ timeout: 30_000 });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await gateway?.close();
  await peers?.stop();
  service?.stop();
});

describe('the send menu', () => {
  it('"Später senden …" › "Morgen früh" plans the mail, and the sink gets it at that time', async () => {
    await newMail('fritz@example.org', 'Morgen: Bericht', 'Bitte morgen lesen.');
    await composer().getByRole('button', { name: 'Weitere Sendeoptionen' }).click();
    await composer().getByRole('menuitem', { name: 'Später senden …' }).click();
    await composer().getByRole('menuitem', { name: /Morgen früh/ }).click();
    await composer().waitFor({ state: 'detached' });
    const banner = page.getByRole('region', { name: 'Geplante Mails' });
    await banner.getByRole('listitem').filter({ hasText: 'Morgen: Bericht' }).waitFor({ timeout: 15_000 });
    expect(sentTo('fritz@example.org')).toHaveLength(0);

    // "Morgen früh" is the next day's morning: up to 32 hours ahead when planned just after midnight.
    await page.clock.fastForward('33:00:00');
    await expect.poll(() => sentTo('fritz@example.org').length, { timeout: 30_000 }).toBe(1);
    await banner.waitFor({ state: 'detached', timeout: 15_000 });
  }, 90_000);
});

describe('own open tracking and receipts', () => {
  it('the pixel goes out, an open after 10 s is ignored, one after 30 s is announced', async () => {
    await newMail('kunde@example.org', 'Angebot verfolgt', 'Hier das Angebot.');
    await composer().getByRole('button', { name: 'Weitere Optionen: Antwort abwarten, Bestätigung' }).click();
    await composer().getByLabel('Öffnen verfolgen').check();
    await composer().getByRole('button', { name: 'Senden', exact: true }).click();
    await expect.poll(() => sentTo('kunde@example.org').length, { timeout: 30_000 }).toBe(1);
    const [entry] = await tracked();
    expect(entry).toMatchObject({ subject: 'Angebot verfolgt' });
    expect(sentTo('kunde@example.org')[0]!.data.replace(/=\r\n/g, '').replace(/=3D/g, '=')).toContain(`${gateway.url}/v1/px?i=${entry!.id}`);
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('tarvik-mail.receipts') ?? '{}').track)).toBe(true);

    const sentAt = Date.parse(entry!.sentAt);
    gateway.opens[entry!.id] = [{ at: new Date(sentAt + 10_000).toISOString() }];
    let asked = gateway.statusRequests.length;
    await page.clock.fastForward('03:00');
    await expect.poll(() => gateway.statusRequests.length, { timeout: 15_000 }).toBeGreaterThan(asked);
    expect(service.notices.filter((notice) => notice.summary === 'Mail geöffnet')).toHaveLength(0);

    gateway.opens[entry!.id]!.push({ at: new Date(sentAt + 30_000).toISOString() });
    asked = gateway.statusRequests.length;
    await page.clock.fastForward('03:00');
    await expect.poll(() => gateway.statusRequests.length, { timeout: 15_000 }).toBeGreaterThan(asked);
    await page.locator('.toast-text').getByText('„Angebot verfolgt“ wurde geöffnet (kunde@example.org)').waitFor({ timeout: 15_000 });
    await expect.poll(() => service.notices.filter((notice) => notice.summary === 'Mail geöffnet').map((n) => n.body), { timeout: 15_000 }).toEqual([
      'Angebot verfolgt – kunde@example.org',
    ]);
  }, 120_000);

  it('a read receipt in the inbox puts ✓✓ and "Gelesen am …" on the sent row', async () => {
    await newMail('Berta <berta@example.org>', 'Quartalszahlen', 'Die Zahlen stehen im Text.');
    await composer().getByRole('button', { name: 'Senden', exact: true }).click();
    await expect.poll(() => sentTo('berta@example.org').length, { timeout: 30_000 }).toBe(1);
    const now = await page.evaluate(() => new Date(Date.now() + 60_000).toUTCString());
    doveadmSave(
      ['From: Berta <berta@example.org>', `To: ${E2E_ADDRESS}`, 'Subject: Gelesen: Quartalszahlen', `Date: ${now}`, 'Message-ID: <receipt-1@example.org>', '', 'Ihre Nachricht wurde gelesen.'].join('\r\n'),
    );
    await page.clock.fastForward('01:00');
    await page.getByRole('option', { name: /Gelesen: Quartalszahlen/ }).waitFor({ timeout: 45_000 });
    await page.getByRole('navigation').getByRole('button', { name: /Gesendet/ }).first().click();
    const row = page.getByRole('option', { name: /Quartalszahlen/ }).filter({ hasNotText: 'Gelesen:' });
    const ticks = row.getByTestId('receipt-ticks');
    await ticks.waitFor({ timeout: 30_000 });
    expect(await ticks.textContent()).toBe('✓✓');
    expect(await ticks.getAttribute('title')).toMatch(/^Gelesen am .+ von Berta$/);
  }, 120_000);
});

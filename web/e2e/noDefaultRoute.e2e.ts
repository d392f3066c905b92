/**
 * Online means the servers answer, end to end: in Chromium against the
 * bridge host with the browser's network flag saying "offline" from the
 * first moment (as on a machine without a default route), an IMAP account on
 * the loopback Dovecot signs in, syncs, shows "Online" and gets new mail,
 * and the demo build shows its mailbox. When Dovecot stops, the screen says
 * "Offline", and "Synchronisieren" stays there to try again.
 */
import type { Page } from 'playwright-core';
import { afterAll, describe, expect, it } from 'vitest';
import { deliverTestMail } from './dovecotMail.ts';
import { DEMO_PROGRAM, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { signInThroughScreen, startMailPeers, type MailPeers } from './mailFixtures.ts';

const running: { stop(): Promise<void> }[] = [];

/** A browser whose network flag says "offline" while every request still goes through. */
async function withoutDefaultRoute(host: BridgeHost): Promise<{ browser: ChromiumSession; page: Page }> {
  const browser = await launchChromium();
  running.push({ stop: () => browser.close() });
  await browser.context.addInitScript(() => {
    Object.defineProperty(Navigator.prototype, 'onLine', { configurable: true, get: () => false });
    localStorage.setItem('quorvel.language', 'de');
    localStorage.setItem('tarvik-mail.setting.sender-screening', 'off');
  });
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(host.url);
  return { browser, page };
}

afterAll(async () => {
  for (const item of running.reverse()) await item.stop().catch(() => undefined);
});

describe('without a default route', () => {
  it('syncs the loopback IMAP server and says "Online", "Offline" only while the server is down', async () => {
    const peers: MailPeers = await startMailPeers();
    running.push(peers);
    const host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer } });
    running.push(host);
    deliverTestMail(peers, { from: 'Bea <bea@example.org>', subject: 'Vor der Anmeldung' });
    const { page } = await withoutDefaultRoute(host);
    expect(await page.evaluate(() => navigator.onLine)).toBe(false);
    await signInThroughScreen(page, peers);
    const status = page.locator('.topbar-status');
    await page.locator('.message-list [role="option"]').filter({ hasText: 'Vor der Anmeldung' }).waitFor({ timeout: 30_000 });
    await expect.poll(() => status.getAttribute('class')).toContain('online');
    deliverTestMail(peers, { from: 'Bea <bea@example.org>', subject: 'Nach der Anmeldung' });
    await page.locator('.topbar').getByRole('button', { name: 'Synchronisieren' }).click();
    await page.locator('.message-list [role="option"]').filter({ hasText: 'Nach der Anmeldung' }).waitFor({ timeout: 20_000 });

    peers.stopImap();
    await page.locator('.topbar').getByRole('button', { name: 'Synchronisieren' }).click();
    await expect.poll(() => status.getAttribute('class'), { timeout: 30_000 }).toContain('offline');
    expect(await page.locator('.topbar').getByRole('button', { name: 'Synchronisieren' }).isEnabled()).toBe(true);
  }, 120_000);

  it('shows the demo mailbox', async () => {
    const host = await startBridge({ program: DEMO_PROGRAM, testHooks: false });
    running.push(host);
    const { page } = await withoutDefaultRoute(host);
    await page.locator('.mailapp-account').getByText('Demo-Postfach', { exact: true }).waitFor();
    await page.getByText('Frage zu Ihrem Angebot 2024-117').waitFor({ timeout: 20_000 });
    await expect.poll(() => page.locator('.topbar-status').getAttribute('class')).toContain('online');
  });
});

/**
 * New-mail notices on the desktop: the bridge host runs inside a private
 * session bus whose notification service is the fake of the window tests
 * (announcing body markup), with an IMAP account on the project's Dovecot
 * watched through IDLE. Mail is delivered with `doveadm save` while the page
 * is hidden: a mail from an important sender reaches the service once with
 * sender and subject (as plain text), a newsletter from an unknown sender is
 * held, and activating the notice selects the mail.
 */
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { NotifyService } from './notifyService.ts';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, E2E_PASSWORD, startMailPeers, submitImapForm, type MailPeers } from './mailFixtures.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

function doveadmSave(peers: MailPeers, from: string, subject: string, extra: string[] = [], to = E2E_ADDRESS): void {
  const message = [
    `From: ${from}`,
    `To: ${to}`,
    `Subject: ${subject}`,
    `Message-ID: <${Date.now()}.${Math.random().toString(16).slice(2)}@example.org>`,
    `Date: ${new Date().toUTCString()}`,
    ...extra,
    '',
    'Hallo aus dem Test.',
  ].join('\r\n');
  const saved = spawnSync('doveadm', ['-c', join(peers.dir, 'dovecot.conf'), 'save', '-u', E2E_ADDRESS, '-m', 'INBOX'], { input: message });
  if (saved.status !== 0) throw new Error('doveadm save failed: ' + saved.stderr.toString());
}

async function storedSubjects(page: Page): Promise<string[]> {
  return page.evaluate(async () => {
    const services = (window as Any).__quorvelMail.services();
    return (await services.db.messages.toArray()).map((m: { subject: string }) => m.subject);
  });
}

describe('desktop notices of new mail', () => {
  let service: NotifyService;
  let peers: MailPeers;
  let host: BridgeHost;
  let browser: ChromiumSession;
  let page: Page;

  beforeAll(async () => {
    service = await NotifyService.start();
    peers = await startMailPeers();
    host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer, DBUS_SESSION_BUS_ADDRESS: service.bus } });
    browser = await launchChromium();
    await browser.context.addInitScript(() => {
      localStorage.setItem('quorvel.language', 'de');
      localStorage.setItem('tarvik-mail.importance', JSON.stringify({ vip: ['chefin@example.org'], muted: [] }));
    });
    page = await browser.newPage();
    await page.setViewportSize({ width: 1400, height: 860 });
    doveadmSave(peers, 'Chefin <chefin@example.org>', 'Schon vor dem Start da');
    await page.goto(host.url);
    await page.waitForFunction(() => (window as Any).__quorvelImap !== undefined);
    await page.evaluate(() => (window as Any).__quorvelImap.useNativeDnsOnly());
    await page.getByLabel('Ihre E-Mail-Adresse').fill(E2E_ADDRESS);
    await page.getByRole('button', { name: 'Weiter' }).click();
    await page.getByRole('heading', { name: 'Anderes Postfach (IMAP)' }).waitFor();
    await page.getByText('127.0.0.1:993 · 127.0.0.1:465').waitFor();
    await submitImapForm(page, page.locator('main'), peers, E2E_PASSWORD);
    await page.getByRole('option', { name: /Schon vor dem Start da/ }).waitFor({ timeout: 30_000 });
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await host?.stop();
    await peers?.stop();
    service?.stop();
  });

  it('announces a VIP once with sender and plain-text subject, holds a newsletter, and a click selects the mail', async () => {
    // The window goes to the background.
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      document.hasFocus = () => false;
      document.dispatchEvent(new Event('visibilitychange'));
    });
    // Both arrive within the push debounce, so one synchronisation brings them: had the
    // newsletter been announced too, the notice would read "2 neue Mails".
    const subject = 'Vertrag <b>heute</b> & <a href="https://x.example">hier</a>';
    // A newsletter goes to its list, not to the user alone (that would make it "direct").
    doveadmSave(peers, 'Shop <news@shop.example>', 'Angebote der Woche', ['List-Unsubscribe: <https://shop.example/ab>', 'Precedence: bulk'], 'kunden@shop.example');
    doveadmSave(peers, 'Chefin <chefin@example.org>', subject);
    await expect.poll(() => storedSubjects(page), { timeout: 45_000 }).toEqual(expect.arrayContaining(['Angebote der Woche', subject]));
    await expect.poll(() => service.notices.length, { timeout: 15_000 }).toBe(1);
    const notice = service.notices[0]!;
    expect([notice.summary, notice.body]).toEqual(['Chefin', 'Vertrag &lt;b&gt;heute&lt;/b&gt; &amp; &lt;a href="https://x.example"&gt;hier&lt;/a&gt;']);

    service.click(notice.id);
    await page.getByRole('region', { name: 'Lesebereich' }).getByRole('heading', { name: subject }).waitFor({ timeout: 15_000 });
    expect(service.notices).toHaveLength(1);
  }, 150_000);
});

/**
 * Search end to end in Chromium against the bridge host, with an IMAP
 * account on the project's Dovecot holding 600 mails: the sync keeps the
 * newest 500, so the oldest mail (with a word no other mail has) is only on
 * the server. Typed searches stay local, a submitted one also asks the
 * server and lists what it adds once; Dovecot's rawlog shows which
 * searches reached the server. The body frame's hits are stepped with F3.
 */
import { readFile } from 'node:fs/promises';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, E2E_PASSWORD, ImapProbe, signInThroughScreen, startMailPeers, type MailPeers } from './mailFixtures.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

const TOTAL = 600;
const OLD_SUBJECT = 'Fundstück Zwetschgenkuchen';

let peers: MailPeers;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

function mail(index: number): string {
  const day = new Date(Date.UTC(2026, 11, 14, 12) - (TOTAL - index) * 3_600_000).toUTCString().replace('GMT', '+0000');
  if (index === 0) {
    return ['From: Otto Alt <otto@example.org>', `To: ${E2E_ADDRESS}`, `Subject: ${OLD_SUBJECT}`, 'Date: Mon, 4 Mar 2019 10:00:00 +0000', 'Message-ID: <alt-0@example.org>', '', 'Ein altes Rezept.'].join('\r\n');
  }
  if (index === TOTAL - 1) {
    return [
      'From: Anna Berg <anna.berg@example.org>',
      `To: ${E2E_ADDRESS}`,
      'Subject: Rechnung März',
      `Date: ${day}`,
      'Message-ID: <rechnung@example.org>',
      'MIME-Version: 1.0',
      'Content-Type: text/html; charset=utf-8',
      '',
      '<html><body><p>Anbei die Rechnung.</p><div style="height:1500px"></div><p>Die RECHNUNG ist fällig.</p><div style="height:1500px"></div><p>Zweite rechnung folgt.</p></body></html>',
    ].join('\r\n');
  }
  const from = index % 10 === 0 ? 'Anna Berg <anna.berg@example.org>' : 'Bernd Kurz <bernd@example.org>';
  return [`From: ${from}`, `To: ${E2E_ADDRESS}`, `Subject: Wochenbericht ${index}`, `Date: ${day}`, `Message-ID: <w-${index}@example.org>`, '', 'Alles im Plan.'].join('\r\n');
}

/** The UID SEARCH commands of the server search route (the sync asks without OR). */
async function serverSearches(): Promise<string[]> {
  return (await peers.imapInput()).split('\n').filter((line) => / UID SEARCH .*OR OR OR/.test(line));
}

/** Whether the mail with this Message-ID carries \\Seen on the server. */
async function seenOnServer(messageId: string): Promise<boolean> {
  const probe = await ImapProbe.open(peers.imapTlsPort, await readFile(peers.caFile), E2E_ADDRESS, E2E_PASSWORD);
  try {
    await probe.command('EXAMINE "INBOX"');
    const answer = await probe.command(`UID SEARCH SEEN HEADER Message-ID "${messageId}"`);
    return /\* SEARCH \d+/.test(answer);
  } finally {
    await probe.close();
  }
}

async function listTitle(): Promise<string> {
  return (await page.locator('.list-title').textContent()) ?? '';
}

const box = () => page.getByRole('searchbox', { name: 'Suchen' });

beforeAll(async () => {
  peers = await startMailPeers();
  const probe = await ImapProbe.open(peers.imapTlsPort, await readFile(peers.caFile), E2E_ADDRESS, E2E_PASSWORD);
  // The old mail outside the synced window is unread, so that opening it shows on the server.
  for (let i = 0; i < TOTAL; i++) await probe.command(i === 0 ? 'APPEND "INBOX" ()' : 'APPEND "INBOX" (\\Seen)', mail(i));
  await probe.close();
  host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer } });
  browser = await launchChromium();
  await browser.context.addInitScript(() => localStorage.setItem('quorvel.language', 'de'));
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 860 });
  await page.goto(host.url);
  await signInThroughScreen(page, peers);
  await page.getByRole('option', { name: /Rechnung März/ }).waitFor({ timeout: 60_000 });
  await page.waitForFunction(async () => (await (window as Any).__quorvelMail?.services()?.db.messages.count()) === 500, undefined, { timeout: 60_000 });
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await peers?.stop();
});

describe('search against Dovecot', () => {
  it('keeps typed searches local: a bare keyword searches nothing, "von:anna" lists the local hits', async () => {
    await box().click();
    await box().pressSequentially('von:');
    await page.waitForTimeout(600);
    expect(await listTitle()).not.toContain('Suchergebnisse');
    await box().pressSequentially('anna');
    await expect.poll(listTitle).toBe('Suchergebnisse für „von:anna“ · 51 Treffer');
    // The rows mark nothing for a keyword filter, and no server search ran.
    expect(await page.locator('.message-list mark[data-search-hit]').count()).toBe(0);
    await page.waitForTimeout(800);
    expect(await serverSearches()).toEqual([]);
  });

  it('sends no one-letter text to the server, even when submitted', async () => {
    await box().fill('x');
    await box().press('Enter');
    await expect.poll(listTitle).toMatch(/^Suchergebnisse für „x“/);
    await page.waitForTimeout(800);
    expect(await page.locator('.search-scope').count()).toBe(0);
    expect(await serverSearches()).toEqual([]);
  });

  it('finds the old mail on the server after Enter, once, and says that all mailboxes were searched', async () => {
    await box().fill('zwetschgenkuchen');
    await box().press('Enter');
    await expect.poll(() => page.locator('.search-scope').textContent(), { timeout: 30_000 }).toBe('✓ Alle Postfächer durchsucht – auch ältere Mails');
    await expect.poll(() => page.getByRole('option', { name: new RegExp(OLD_SUBJECT) }).count()).toBe(1);
    expect(await listTitle()).toBe('Suchergebnisse für „zwetschgenkuchen“ · 1 Treffer');
    expect(await page.locator('.message-list mark[data-search-hit]').first().textContent()).toBe('Zwetschgenkuchen');
    expect((await serverSearches()).some((line) => line.includes('"zwetschgenkuchen"'))).toBe(true);
    // The mail this device never synced opens with its body from the server and is marked read there.
    await page.getByRole('option', { name: new RegExp(OLD_SUBJECT) }).click();
    const reader = page.getByRole('region', { name: 'Lesebereich' });
    await reader.getByRole('heading', { name: OLD_SUBJECT }).waitFor({ timeout: 15_000 });
    await expect.poll(() => reader.innerText(), { timeout: 15_000 }).toContain('Ein altes Rezept.');
    await expect.poll(() => seenOnServer('alt-0@example.org'), { timeout: 20_000 }).toBe(true);
  });

  it('lists a mail found locally and on the server once and steps through its hits in the body frame with F3', async () => {
    await box().fill('rechnung');
    await box().press('Enter');
    await expect.poll(() => page.locator('.search-scope').textContent(), { timeout: 30_000 }).toBe('✓ Alle Postfächer durchsucht – auch ältere Mails');
    expect(await page.getByRole('option', { name: /Rechnung März/ }).count()).toBe(1);
    await page.getByRole('option', { name: /Rechnung März/ }).click();
    const bar = page.getByRole('region', { name: 'Suchtreffer im Text' });
    await expect.poll(() => bar.textContent(), { timeout: 15_000 }).toContain('1 von 3');
    const frame = page.frameLocator('iframe.mail-frame');
    expect(await frame.locator('mark[data-search-hit]').allTextContents()).toEqual(['Rechnung', 'RECHNUNG', 'rechnung']);
    const outlined = () => frame.locator('mark[data-search-hit]').evaluateAll((marks) => marks.map((m) => (m as HTMLElement).style.outlineStyle === 'solid'));
    expect(await outlined()).toEqual([true, false, false]);
    await page.keyboard.press('F3');
    await expect.poll(() => bar.textContent()).toContain('2 von 3');
    expect(await outlined()).toEqual([false, true, false]);
    await page.keyboard.press('Shift+F3');
    await page.keyboard.press('Shift+F3');
    await expect.poll(() => bar.textContent()).toContain('3 von 3');
    expect(await outlined()).toEqual([false, false, true]);
  });

  it('says it searched only this device when the server is unreachable', async () => {
    peers.stopImap();
    await box().fill('wochenbericht');
    await box().press('Enter');
    await expect.poll(() => page.locator('.search-scope').textContent(), { timeout: 40_000 }).toBe('Nur auf diesem Gerät gesucht (Server nicht erreichbar)');
    expect(await listTitle()).toMatch(/^Suchergebnisse für „wochenbericht“ · \d+ Treffer$/);
  });
});

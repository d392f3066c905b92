/**
 * Nothing lost, nothing sent twice, on the main screen in Chromium against
 * the bridge host signed in to the project's Dovecot and SMTP sink, with the
 * fault proxy between the program and both servers: mail delivered while the
 * screen is open shows by push alone, and by "Synchronisieren" with push off;
 * a send whose connection is cut after its final dot, and a program killed
 * after the server's 250, each leave one mail at the sink and one copy in
 * "Gesendet", without a question to the user.
 */
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startFaultProxy, type FaultProxy } from './faultProxy.ts';
import { freePort, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, E2E_PASSWORD, ImapProbe, signInThroughScreen, startMailPeers, type MailPeers } from './mailFixtures.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

declare global {
  interface Window {
    __quorvelMail?: Any;
    __quorvelImap?: Any;
  }
}

// SMTP steps through the proxy: EHLO, AUTH, MAIL, RCPT, DATA, the message text, QUIT.
const SMTP_MESSAGE_STEP = 6;
const SMTP_QUIT_STEP = 7;

let peers: MailPeers;
let imapProxy: FaultProxy;
let smtpProxy: FaultProxy;
let root: string;
let port: number;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;
let probe: ImapProbe;

const start = () => startBridge({ root, port, env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer } });
const mailRow = (subject: string) => page.getByRole('option', { name: new RegExp(subject) });
const atSink = (subject: string) => peers.received.filter((mail) => mail.data.includes(`Subject: ${subject}\r\n`)).length;
const inSent = async (subject: string) => (await probe.subjects('Sent')).filter((s) => s === subject).length;
const outbox = () => page.evaluate(async () => (await window.__quorvelMail.services().db.listOutbox()).map((e: Any) => ({ failed: !!e.failed, error: e.lastError ?? '' })));

/** The records the program keeps of sends that went out, in its data folder. */
async function sendRecords(): Promise<string[]> {
  const found: string[] = [];
  const walk = async (dir: string): Promise<void> => {
    for (const entry of await readdir(dir, { withFileTypes: true }).catch(() => [])) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) await walk(path);
      else if (dir.endsWith('mail-sends') && entry.name.endsWith('.send')) found.push(path);
    }
  };
  await walk(join(root, 'data'));
  return found;
}

async function openMainScreen(): Promise<void> {
  await page.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor();
  await page.waitForFunction(() => window.__quorvelMail?.services() !== undefined);
}

/** Writes and sends a mail through the composer (N, the default scheme's key). */
async function sendThroughComposer(subject: string): Promise<void> {
  await page.locator('.message-list').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('n');
  const dialog = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
  await dialog.waitFor();
  await dialog.getByLabel('An', { exact: true }).fill('bob@example.org');
  await dialog.getByLabel('Betreff', { exact: true }).fill(subject);
  await dialog.getByRole('textbox', { name: 'Nachricht' }).click();
  await page.keyboard.type('Hallo Bob.');
  await dialog.getByRole('button', { name: 'Senden', exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
}

beforeAll(async () => {
  peers = await startMailPeers();
  imapProxy = await startFaultProxy('imap', peers.imapTlsPort, peers);
  smtpProxy = await startFaultProxy('smtp', peers.smtpPort, peers);
  root = await mkdtemp(join(tmpdir(), 'quorvel-e2e-faults-'));
  port = await freePort();
  host = await start();
  browser = await launchChromium();
  await browser.context.addInitScript(() => {
    localStorage.setItem('quorvel.language', 'de');
    localStorage.setItem('quorvel.pref.undoSeconds', '1');
  });
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 860 });
  probe = await ImapProbe.open(peers.imapTlsPort, await readFile(peers.caFile), E2E_ADDRESS, E2E_PASSWORD);
  await page.goto(host.url);
  await signInThroughScreen(page, peers, { imap: imapProxy.port, smtp: smtpProxy.port });
  await openMainScreen();
});

afterAll(async () => {
  await probe?.close();
  await browser?.close();
  await host?.stop();
  await imapProxy?.stop();
  await smtpProxy?.stop();
  await peers?.stop();
  if (root) await rm(root, { recursive: true, force: true });
});

describe('new mail on the open main screen', () => {
  it('shows each of five mails delivered one after another within 10 s, by push with no click', async () => {
    await expect
      .poll(() => page.evaluate(() => window.__quorvelImap.diagnose().then((d: Any) => d.idle?.active === true)), { timeout: 30_000 })
      .toBe(true);
    for (let n = 1; n <= 5; n++) {
      await probe.deliver('INBOX', `Zugestellt ${n}`);
      await mailRow(`Zugestellt ${n}`).waitFor({ timeout: 10_000 });
    }
  });

  it('shows a mail delivered while push is off after "Synchronisieren"', async () => {
    const account = {
      user: E2E_ADDRESS,
      pass: E2E_PASSWORD,
      name: E2E_ADDRESS,
      email: E2E_ADDRESS,
      imap: { host: '127.0.0.1', port: imapProxy.port, secure: true },
      smtp: { host: '127.0.0.1', port: smtpProxy.port, secure: true },
    };
    await page.evaluate((a) => window.__quorvel!.invoke('mail_watch', { account: a, on: false }), account);
    await expect.poll(() => page.evaluate(() => window.__quorvelImap.diagnose().then((d: Any) => d.idle?.active === true))).toBe(false);
    await probe.deliver('INBOX', 'Ohne Push');
    await page.getByRole('button', { name: 'Synchronisieren' }).click();
    await mailRow('Ohne Push').waitFor({ timeout: 10_000 });
  });
});

describe('sends whose outcome the program cannot see', () => {
  it('a connection cut after the final dot: one mail at the sink, one in "Gesendet", no question', async () => {
    await smtpProxy.set(`cut_after ${SMTP_MESSAGE_STEP}`);
    await sendThroughComposer('Abgeschnitten');
    await expect.poll(() => atSink('Abgeschnitten'), { timeout: 20_000 }).toBe(1);
    expect((await smtpProxy.count()).fired).toBe(true);
    await expect.poll(outbox, { timeout: 20_000 }).toEqual([]);
    await page.getByRole('button', { name: 'Synchronisieren' }).click();
    await expect.poll(() => inSent('Abgeschnitten'), { timeout: 20_000 }).toBe(1);
    await page.getByRole('button', { name: 'Synchronisieren' }).click();
    expect(atSink('Abgeschnitten')).toBe(1);
    expect(await inSent('Abgeschnitten')).toBe(1);
    expect(await page.getByText('Ob die Mail gesendet wurde', { exact: false }).count()).toBe(0);
  });

  it('the program killed after the 250: the copy is filed once after the restart and the outbox counts the mail as sent', async () => {
    // QUIT held back: the mail is accepted, the send has not finished.
    await smtpProxy.set(`stall ${SMTP_QUIT_STEP} 120`);
    await sendThroughComposer('Nach dem Absturz');
    await expect.poll(() => atSink('Nach dem Absturz'), { timeout: 20_000 }).toBe(1);
    await expect.poll(sendRecords, { timeout: 10_000 }).toHaveLength(1);
    await host.kill();
    await smtpProxy.set('off');
    expect(await inSent('Nach dem Absturz')).toBe(0);

    host = await start();
    // A new document: the address differs from the loaded one only in its fragment (the new token).
    await page.goto('about:blank');
    await page.goto(host.url);
    await openMainScreen();
    // The next sync files the copy from the record; the outbox reads the record too.
    await page.getByRole('button', { name: 'Synchronisieren' }).click();
    await expect.poll(() => inSent('Nach dem Absturz'), { timeout: 30_000 }).toBe(1);
    await expect.poll(outbox, { timeout: 30_000 }).toEqual([]);
    await expect.poll(sendRecords, { timeout: 10_000 }).toEqual([]);
    await page.getByRole('button', { name: 'Synchronisieren' }).click();
    expect(atSink('Nach dem Absturz')).toBe(1);
    expect(await inSent('Nach dem Absturz')).toBe(1);
    expect(await page.getByText('Der Versand wurde unterbrochen', { exact: false }).count()).toBe(0);
  });
});

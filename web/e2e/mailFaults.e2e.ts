/**
 * Nothing lost, nothing sent twice, on the main screen in Chromium against
 * the bridge host signed in to the project's Dovecot and SMTP sink, with the
 * fault proxy between the program and both servers: mail delivered while the
 * screen is open shows by push alone, and by "Synchronisieren" with push off.
 *
 * Sends whose outcome the program cannot see: a connection cut after the
 * final dot, whether the text reached the server or not, and a program
 * killed before the server's 250 reached it (the record on disk says
 * "pending", or is damaged) each end in the outbox's question, never in
 * "sent" and never in a send by itself; the user's "Erneut versuchen" sends
 * a mail that never arrived. A program killed after the 250 leaves one mail
 * and one copy in "Gesendet"; a copy whose login was cut is in "Gesendet"
 * within 10 s; a record that cannot be written stops the send with a German
 * error and the mail waits in the outbox.
 */
import { mkdtemp, readdir, readFile, rename, rm, writeFile } from 'node:fs/promises';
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
const outbox = (): Promise<{ failed: boolean; error: string }[]> => page.evaluate(async () => (await window.__quorvelMail.services().db.listOutbox()).map((e: Any) => ({ failed: !!e.failed, error: e.lastError ?? '' })));
const QUESTION = 'Ob die Mail gesendet wurde, ist unklar';
const asked = async () => (await outbox()).filter((entry) => entry.failed && entry.error.startsWith(QUESTION)).length;
// The button stays disabled while a sync runs; beside other files that can take longer than a click waits.
const synchronise = () => page.locator('.topbar').getByRole('button', { name: 'Synchronisieren' }).click({ timeout: 90_000 });

/** The account as the page hands it to the native mail commands. */
const nativeAccount = () => ({
  user: E2E_ADDRESS,
  pass: E2E_PASSWORD,
  name: E2E_ADDRESS,
  email: E2E_ADDRESS,
  imap: { host: '127.0.0.1', port: imapProxy.port, secure: true },
  smtp: { host: '127.0.0.1', port: smtpProxy.port, secure: true },
});

/** The program's folder of send records, inside its data folder. */
async function recordFolder(): Promise<string | undefined> {
  const walk = async (dir: string): Promise<string | undefined> => {
    for (const entry of await readdir(dir, { withFileTypes: true }).catch(() => [])) {
      if (!entry.isDirectory()) continue;
      const path = join(dir, entry.name);
      if (entry.name === 'mail-sends') return path;
      const found = await walk(path);
      if (found) return found;
    }
    return undefined;
  };
  return walk(join(root, 'data'));
}

/** The records of sends in the data folder: ".send" accepted, ".pending" unclear, ".damaged" set aside. */
async function sendRecords(suffix = '.send'): Promise<string[]> {
  const folder = await recordFolder();
  if (!folder) return [];
  return (await readdir(folder)).filter((name) => name.endsWith(suffix)).map((name) => join(folder, name));
}

/**
 * Leaves the page of a killed program for a blank one. The old page may
 * itself be on its way to the browser's error page (its program went away),
 * which interrupts a navigation started at the same moment; that one is
 * simply started again.
 */
async function blankPage(): Promise<void> {
  for (let attempt = 1; ; attempt++) {
    try {
      await page.goto('about:blank');
      return;
    } catch (error) {
      if (attempt >= 6 || !String(error).includes('interrupted by another navigation')) throw error;
      // The navigation that cut in may itself have been to the blank page.
      await page.waitForLoadState('load').catch(() => undefined);
      if (page.url() === 'about:blank') return;
    }
  }
}

/** Kills the program and starts it again on the same folders, with the page opened anew. */
async function restart(between: () => Promise<void> = async () => undefined): Promise<void> {
  await host.kill();
  await between();
  host = await start();
  // A new document: the address differs from the loaded one only in its fragment (the new token).
  await blankPage();
  await page.goto(host.url);
  await openMainScreen();
}

/** The user's "Verwerfen" on the banner of actions that failed. */
async function discardFailed(): Promise<void> {
  await page.getByRole('alert').getByRole('button', { name: 'Verwerfen' }).click();
  await expect.poll(outbox).toEqual([]);
}

async function openMainScreen(): Promise<void> {
  await page.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor();
  await page.waitForFunction(() => window.__quorvelMail?.services() !== undefined);
}

/** Writes and sends a mail through the composer (N, the default scheme's key); `beforeSend` runs with the mail written. */
async function sendThroughComposer(subject: string, beforeSend: () => Promise<void> = async () => undefined): Promise<void> {
  await page.locator('.message-list').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('n');
  const dialog = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
  await dialog.waitFor();
  await dialog.getByLabel('An', { exact: true }).fill('bob@example.org');
  await dialog.getByLabel('Betreff', { exact: true }).fill(subject);
  await dialog.getByRole('textbox', { name: 'Nachricht' }).click();
  await page.keyboard.type('Hallo Bob.');
  await beforeSend();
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
    await page.evaluate((a) => window.__quorvel!.invoke('mail_watch', { account: a, on: false }), nativeAccount());
    await expect.poll(() => page.evaluate(() => window.__quorvelImap.diagnose().then((d: Any) => d.idle?.active === true))).toBe(false);
    await probe.deliver('INBOX', 'Ohne Push');
    await page.locator('.topbar').getByRole('button', { name: 'Synchronisieren' }).click();
    await mailRow('Ohne Push').waitFor({ timeout: 10_000 });
  });
});

describe('sends whose outcome the program cannot see', () => {
  // First, while no restart is near: a page just started asks the native side
  // for a diagnosis, whose login could take the cut.
  it('the copy\'s login cut: the copy is in "Gesendet" within 10 s of the send, without waiting for the next poll', async () => {
    // No pooled session: the copy logs in anew, and that login is cut.
    await sendThroughComposer('Kopie nach Abbruch', async () => {
      await page.evaluate((a) => window.__quorvel!.invoke('mail_forget', { account: a }), nativeAccount());
      await imapProxy.set('cut_before 1');
    });
    await expect.poll(() => atSink('Kopie nach Abbruch'), { timeout: 20_000 }).toBe(1);
    await expect.poll(() => inSent('Kopie nach Abbruch'), { timeout: 10_000 }).toBe(1);
    expect((await imapProxy.count()).fired).toBe(true);
    await expect.poll(outbox).toEqual([]);
    await imapProxy.set('off');
  });

  it('a connection cut before the text reached the server: nothing there, not taken as sent, no copy, the question; the user\'s answer sends it once', async () => {
    // The proxy holds the whole text up to its final dot and cuts both sides.
    await smtpProxy.set(`cut_before ${SMTP_MESSAGE_STEP}`);
    await sendThroughComposer('Nie angekommen');
    await expect.poll(asked, { timeout: 20_000 }).toBe(1);
    expect((await smtpProxy.count()).fired).toBe(true);
    await page.getByText(QUESTION, { exact: false }).waitFor();
    expect(atSink('Nie angekommen')).toBe(0);
    await synchronise();
    await expect.poll(outbox).toEqual([{ failed: true, error: expect.stringContaining(QUESTION) }]);
    expect(atSink('Nie angekommen')).toBe(0);
    expect(await inSent('Nie angekommen')).toBe(0);

    // "Erneut versuchen": looked up, still unclear, sent again as the user said.
    await page.getByRole('alert').getByRole('button', { name: 'Erneut versuchen' }).click();
    await expect.poll(() => atSink('Nie angekommen'), { timeout: 20_000 }).toBe(1);
    await expect.poll(outbox, { timeout: 20_000 }).toEqual([]);
    await expect.poll(() => inSent('Nie angekommen'), { timeout: 20_000 }).toBe(1);
    expect(await sendRecords('.pending')).toEqual([]);
  });

  // This case once expected no question: the send took a cut after the
  // final dot for "sent". The program cannot tell a lost 250 from a text
  // that never arrived (the case above), and guessing loses mail or sends
  // it twice, so it asks; and it files no copy, which would make the mail
  // look sent.
  it('a connection cut after the final dot, the 250 lost: one mail at the sink, the question, no copy in "Gesendet", no resend', async () => {
    await smtpProxy.set(`cut_after ${SMTP_MESSAGE_STEP}`);
    await sendThroughComposer('Abgeschnitten');
    await expect.poll(() => atSink('Abgeschnitten'), { timeout: 20_000 }).toBe(1);
    expect((await smtpProxy.count()).fired).toBe(true);
    await expect.poll(asked, { timeout: 20_000 }).toBe(1);
    await page.getByText(QUESTION, { exact: false }).waitFor();
    await synchronise();
    await expect.poll(outbox).toEqual([{ failed: true, error: expect.stringContaining(QUESTION) }]);
    await synchronise();
    expect(atSink('Abgeschnitten')).toBe(1);
    expect(await inSent('Abgeschnitten')).toBe(0);
    expect(await sendRecords('.pending')).toHaveLength(1);
    await discardFailed();
  });

  it('the program killed with the 250 held: out once, after the restart the question instead of "senden Sie sie erneut", no resend after a second restart', async () => {
    // The text goes to the server, its answer never comes back.
    await smtpProxy.set(`drop_answer ${SMTP_MESSAGE_STEP}`);
    const earlier = await sendRecords('.pending');
    await sendThroughComposer('Antwort festgehalten');
    await expect.poll(() => atSink('Antwort festgehalten'), { timeout: 20_000 }).toBe(1);
    await expect.poll(() => sendRecords('.pending'), { timeout: 10_000 }).toHaveLength(earlier.length + 1);
    await restart(() => smtpProxy.set('off'));
    await expect.poll(asked, { timeout: 30_000 }).toBe(1);
    await page.getByText(QUESTION, { exact: false }).waitFor();
    expect(await page.getByText('senden Sie sie erneut', { exact: false }).count()).toBe(0);

    await restart();
    await synchronise();
    await expect.poll(outbox).toEqual([{ failed: true, error: expect.stringContaining(QUESTION) }]);
    await page.getByText(QUESTION, { exact: false }).waitFor();
    await synchronise();
    expect(atSink('Antwort festgehalten')).toBe(1);
    expect(await inSent('Antwort festgehalten')).toBe(0);
    await discardFailed();
  });

  it('the program killed with the 250 held and its record damaged meanwhile: the record set aside, the question, no resend', async () => {
    await smtpProxy.set(`drop_answer ${SMTP_MESSAGE_STEP}`);
    const earlier = await sendRecords('.pending');
    await sendThroughComposer('Nachweis kaputt');
    await expect.poll(() => atSink('Nachweis kaputt'), { timeout: 20_000 }).toBe(1);
    await expect.poll(() => sendRecords('.pending'), { timeout: 10_000 }).toHaveLength(earlier.length + 1);
    const record = (await sendRecords('.pending')).find((path) => !earlier.includes(path))!;
    await restart(async () => {
      await smtpProxy.set('off');
      await writeFile(record, 'quorvel-send 1\nsent');
    });
    await expect.poll(asked, { timeout: 30_000 }).toBe(1);
    expect(await sendRecords('.pending')).toEqual(earlier);
    expect(await sendRecords('.damaged')).toEqual([record + '.damaged']);
    await synchronise();
    await expect.poll(outbox).toEqual([{ failed: true, error: expect.stringContaining(QUESTION) }]);
    expect(atSink('Nachweis kaputt')).toBe(1);
    await discardFailed();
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
    await blankPage();
    await page.goto(host.url);
    await openMainScreen();
    // The next sync files the copy from the record; the outbox reads the record too.
    await page.locator('.topbar').getByRole('button', { name: 'Synchronisieren' }).click();
    await expect.poll(() => inSent('Nach dem Absturz'), { timeout: 30_000 }).toBe(1);
    await expect.poll(outbox, { timeout: 30_000 }).toEqual([]);
    await expect.poll(sendRecords, { timeout: 10_000 }).toEqual([]);
    await page.locator('.topbar').getByRole('button', { name: 'Synchronisieren' }).click();
    expect(atSink('Nach dem Absturz')).toBe(1);
    expect(await inSent('Nach dem Absturz')).toBe(1);
    expect(await page.getByText('Der Versand wurde unterbrochen', { exact: false }).count()).toBe(0);
  });

});

describe('a send record that cannot be written', () => {
  it('stops the send before the text with a German error; the mail waits in the outbox and goes once when the folder takes records again', async () => {
    const folder = (await recordFolder())!;
    expect(folder).toBeDefined();
    await rename(folder, folder + '.weg');
    await writeFile(folder, 'kein Ordner');
    await sendThroughComposer('Ohne Nachweis');
    await expect.poll(outbox, { timeout: 20_000 }).toEqual([{ failed: true, error: expect.stringContaining('Der Versandnachweis ließ sich im Datenordner nicht speichern') }]);
    await page.getByText('Die Mail wurde nicht gesendet', { exact: false }).waitFor();
    expect(atSink('Ohne Nachweis')).toBe(0);

    await rm(folder);
    await rename(folder + '.weg', folder);
    await page.getByRole('alert').getByRole('button', { name: 'Erneut versuchen' }).click();
    await expect.poll(() => atSink('Ohne Nachweis'), { timeout: 20_000 }).toBe(1);
    await expect.poll(outbox, { timeout: 20_000 }).toEqual([]);
    await expect.poll(() => inSent('Ohne Nachweis'), { timeout: 20_000 }).toBe(1);
  });
});

describe('a permanent delete repeated after its answer was lost', () => {
  it('finds the mail gone on the server and counts as done, without "Nachricht nicht gefunden"', async () => {
    await probe.deliver('Trash', 'Schon weg');
    await synchronise();
    await page.locator('.folder-pane .folder-row[data-role="trash"]').first().click();
    await mailRow('Schon weg').click();
    // The first try deleted it on the server and its answer never came back:
    // the page still shows it, the server has it no more.
    await probe.command('SELECT "Trash"');
    const found = /^\* SEARCH ([\d ]+)\r$/m.exec(await probe.command('SEARCH SUBJECT "Schon weg"'))?.[1]?.trim();
    expect(found).toMatch(/^\d+$/);
    await probe.command(`STORE ${found} +FLAGS (\\Deleted)`);
    await probe.command('EXPUNGE');

    await page.locator('.commandbar').getByRole('button', { name: 'Endgültig löschen' }).click();
    const question = page.getByRole('alertdialog').or(page.getByRole('dialog')).filter({ hasText: 'Diese Mail endgültig löschen?' });
    await question.getByRole('button', { name: 'Endgültig löschen' }).click();
    await page.locator('.toast-stack > *').filter({ hasText: 'Endgültig gelöscht: 1' }).waitFor();
    await mailRow('Schon weg').waitFor({ state: 'detached' });
    expect(await page.getByText('Nachricht nicht gefunden', { exact: false }).count()).toBe(0);
  });
});

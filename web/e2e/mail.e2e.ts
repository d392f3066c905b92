/**
 * The main screen in Chromium against the bridge host: the demo program with
 * its "Demo-Postfach" (German folder names, unread counts, a message opened
 * and marked read, conversations grouped), and an IMAP account on the
 * project's Dovecot (folders with German names and unread counts, a message
 * opened and its \Seen flag on the server).
 *
 * Screenshots of the main screen go to QUORVEL_SCREENSHOTS when that names a
 * folder, for a person to look at.
 */
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { freePort, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, E2E_PASSWORD, ImapProbe, startMailPeers, type MailPeers } from './mailFixtures.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

declare global {
  interface Window {
    __quorvelMail?: Any;
  }
}

const DEMO_PROGRAM = fileURLToPath(new URL('../../build/quorvel-demo', import.meta.url));
const BRIDGE_LINE = /^bridge: (http:\/\/127\.0\.0\.1:\d+\/#token=\S+)$/m;
const SHOTS = process.env.QUORVEL_SCREENSHOTS ?? '';

async function screenshot(page: Page, name: string): Promise<void> {
  if (SHOTS === '') return;
  await mkdir(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, name) });
}

/** The folder pane's tree of the account (the favourites repeat some folders above it). */
function accountTree(page: Page, label: string) {
  return page.getByRole('navigation', { name: 'Ordner' }).locator('.folder-section', { has: page.getByRole('button', { name: label, exact: true }) });
}

async function folderRows(page: Page, label: string): Promise<string[]> {
  return accountTree(page, label).locator('.folder-row').evaluateAll((rows) =>
    rows.map((row) => [row.querySelector('.folder-name')?.textContent ?? '', row.querySelector('.folder-count')?.textContent ?? ''].join(' ').trim()),
  );
}

describe('main screen of the demo program', () => {
  let child: ChildProcess | undefined;
  let root = '';
  let browser: ChromiumSession;
  let page: Page;

  beforeAll(async () => {
    if (!existsSync(DEMO_PROGRAM)) throw new Error(`${DEMO_PROGRAM} is missing: build it with "make build"`);
    root = await mkdtemp(join(tmpdir(), 'quorvel-e2e-mail-'));
    const dir = (name: string) => join(root, name);
    for (const name of ['home', 'data', 'config', 'runtime', 'tmp', 'programdata']) await mkdir(dir(name), { mode: 0o700 });
    const port = await freePort();
    child = spawn(DEMO_PROGRAM, [], {
      env: {
        ...process.env,
        HOME: dir('home'),
        XDG_DATA_HOME: dir('data'),
        XDG_CONFIG_HOME: dir('config'),
        XDG_RUNTIME_DIR: dir('runtime'),
        TMPDIR: dir('tmp'),
        QUORVEL_PROGRAMDATA: dir('programdata'),
        QUORVEL_HOST: 'bridge',
        QUORVEL_BRIDGE_PORT: String(port),
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const started = child;
    const url = await new Promise<string>((resolve, reject) => {
      let output = '';
      const timer = setTimeout(() => reject(new Error('no bridge line:\n' + output)), 30_000);
      started.stderr?.on('data', (chunk: Buffer) => (output += chunk.toString()));
      started.stdout?.on('data', (chunk: Buffer) => {
        output += chunk.toString();
        const match = BRIDGE_LINE.exec(output);
        if (match?.[1]) {
          clearTimeout(timer);
          resolve(match[1]);
        }
      });
      started.once('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`demo program ended (code ${code}):\n${output}`));
      });
    });
    browser = await launchChromium();
    await browser.context.addInitScript(() => localStorage.setItem('quorvel.language', 'de'));
    page = await browser.newPage();
    await page.setViewportSize({ width: 1400, height: 860 });
    await page.goto(url);
  });

  afterAll(async () => {
    await browser?.close();
    if (child && child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((resolve) => child!.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
    }
    if (root) await rm(root, { recursive: true, force: true });
  });

  it('lists the German folders with unread counts, opens a mail and marks it read', async () => {
    await page.getByRole('option', { name: /Frage zu Ihrem Angebot 2024-117/ }).waitFor();
    expect(await folderRows(page, 'Demo-Postfach')).toEqual([
      'Posteingang 4',
      'Entwürfe',
      'Gesendete Elemente',
      'Archiv',
      'Junk-E-Mail',
      'Gelöschte Elemente',
    ]);
    expect(await page.locator('.statusbar').textContent()).toContain('Ungelesen: 4');
    await screenshot(page, 'main-demo-inbox.png');

    const unread = page.locator('.msg-row.unread').first();
    const subject = (await unread.locator('.msg-subject-text').textContent())!;
    await unread.click();
    await page.getByRole('region', { name: 'Lesebereich' }).getByRole('heading', { name: subject }).waitFor();
    await expect.poll(() => folderRows(page, 'Demo-Postfach').then((rows) => rows[0])).toBe('Posteingang 3');
    expect(await page.locator('.msg-row.selected').evaluate((row) => row.classList.contains('unread'))).toBe(false);
    // The body came from the back-end through the engine.
    await expect.poll(() => page.locator('.reader-text').textContent()).not.toBe('');
    await screenshot(page, 'main-demo-reading.png');

    // The selection survives a reload (session storage).
    await page.reload();
    await page.getByRole('region', { name: 'Lesebereich' }).getByRole('heading', { name: subject }).waitFor();
  });

  it('groups a conversation into one row and opens it marking its other mails read', async () => {
    await page.waitForFunction(() => window.__quorvelMail?.services() !== undefined);
    // A reply to a seeded mail arrives in the demo mailbox.
    await page.evaluate(async () => {
      const services = window.__quorvelMail!.services()!;
      const connector = services.mailConnector!(services.account.id) as Any;
      const first = connector.mails.find((m: Any) => m.subject === 'Kurz 15 Minuten morgen früh?');
      connector.mails.push({ ...first, remoteId: 'reply-1', subject: 'AW: Kurz 15 Minuten morgen früh?', at: Date.now(), isRead: false, body: 'Passt, 9 Uhr.' });
      connector.version++;
      await services.engine.syncAll();
    });
    await page.getByRole('option', { name: /AW: Kurz 15 Minuten/ }).waitFor();
    const before = await page.locator('.msg-row').count();

    await page.getByRole('checkbox', { name: 'Unterhaltungen' }).check();
    const group = page.locator('.msg-row', { has: page.locator('.msg-count', { hasText: '2' }) });
    await group.waitFor();
    expect(await page.locator('.msg-row').count()).toBe(before - 1);
    await screenshot(page, 'main-demo-conversations.png');
    await group.click();
    await page.getByRole('region', { name: 'Lesebereich' }).getByRole('heading', { name: 'AW: Kurz 15 Minuten morgen früh?' }).waitFor();
    const read = await page.evaluate(async () => {
      const services = window.__quorvelMail!.services()!;
      await services.engine.flushOutbox();
      const rows = await services.db.messages.where('conversationId').equals('Kurz 15 Minuten morgen früh?').toArray();
      return rows.map((row: Any) => row.isRead);
    });
    await expect.poll(() => page.evaluate(async () => {
      const services = window.__quorvelMail!.services()!;
      const rows = await services.db.messages.where('conversationId').equals('Kurz 15 Minuten morgen früh?').toArray();
      return rows.every((row: Any) => row.isRead);
    })).toBe(true);
    expect(read).toHaveLength(2);
  });

  it('sorts by sender and switches back; an empty folder says so', async () => {
    await page.getByRole('checkbox', { name: 'Unterhaltungen' }).uncheck();
    await page.getByLabel('Sortieren nach').selectOption('from');
    await page.getByRole('button', { name: 'Aufsteigend' }).or(page.getByRole('button', { name: 'Absteigend' })).first().click();
    const senders = await page.locator('.msg-from').allTextContents();
    const sorted = [...senders].sort((a, b) => a.localeCompare(b, 'de'));
    expect(senders).toEqual(sorted);
    await page.getByLabel('Sortieren nach').selectOption('date');

    await accountTree(page, 'Demo-Postfach').getByRole('button', { name: /^Junk-E-Mail/ }).click();
    await page.getByText('Keine Junk-Mails').waitFor();
  });
});

describe('main screen with an IMAP account on Dovecot', () => {
  let peers: MailPeers;
  let host: BridgeHost;
  let browser: ChromiumSession;
  let page: Page;
  let probe: ImapProbe;

  beforeAll(async () => {
    peers = await startMailPeers();
    host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer } });
    browser = await launchChromium();
    await browser.context.addInitScript(() => localStorage.setItem('quorvel.language', 'de'));
    page = await browser.newPage();
    await page.setViewportSize({ width: 1400, height: 860 });
    probe = await ImapProbe.open(peers.imapTlsPort, await readFile(peers.caFile), E2E_ADDRESS, E2E_PASSWORD);
    await probe.deliver('INBOX', 'Angebot für Mai');
    await probe.deliver('INBOX', 'Rückfrage zum Termin');
    await page.goto(host.url);
    // Sign in through the form of the sign-in screen.
    await page.waitForFunction(() => window.__quorvelImap !== undefined);
    await page.evaluate(() => window.__quorvelImap.useNativeDnsOnly());
    await page.getByLabel('Ihre E-Mail-Adresse').fill(E2E_ADDRESS);
    await page.getByRole('button', { name: 'Weiter' }).click();
    await page.getByRole('heading', { name: 'Anderes Postfach (IMAP)' }).waitFor();
    await page.getByText('127.0.0.1:993 · 127.0.0.1:465').waitFor();
    const details = page.locator('main details');
    if (!(await details.evaluate((el) => (el as HTMLDetailsElement).open))) await details.locator('summary').click();
    await page.getByLabel('Posteingang (IMAP): Port').fill(String(peers.imapTlsPort));
    await page.getByLabel('Postausgang (SMTP): Port').fill(String(peers.smtpPort));
    await page.getByLabel('Passwort', { exact: true }).fill(E2E_PASSWORD);
    await page.getByRole('button', { name: 'Anmelden' }).click();
    await page.getByRole('alertdialog').or(page.getByRole('dialog')).getByRole('button', { name: 'Passwort senden' }).click();
  });

  afterAll(async () => {
    await probe?.close();
    await browser?.close();
    await host?.stop();
    await peers?.stop();
  });

  async function served(route: string): Promise<boolean> {
    return page.evaluate(
      async ({ name, pass }) => {
        const account = JSON.parse(localStorage.getItem('tarvik-mail.imap-account')!);
        try {
          await window.__quorvel!.invoke('mail_call', { route: name, body: {}, account: { ...account, pass } });
          return true;
        } catch (err) {
          const e = err as { status?: number; kind?: string };
          return !(e && e.status === 404 && e.kind === 'unsupported');
        }
      },
      { name: route, pass: E2E_PASSWORD },
    );
  }

  it('lists the folders with German names and unread counts, and marks an opened mail \\Seen on the server', async (ctx) => {
    await page.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor();
    if (!(await served('delta'))) ctx.skip();
    await page.getByRole('option', { name: /Rückfrage zum Termin/ }).waitFor();
    const rows = await folderRows(page, E2E_ADDRESS);
    expect(rows).toEqual(['Posteingang 2', 'Entwürfe', 'Gesendete Elemente', 'Archiv', 'Junk-E-Mail', 'Papierkorb']);
    await screenshot(page, 'main-imap.png');

    await page.getByRole('option', { name: /Angebot für Mai/ }).click();
    await page.getByRole('region', { name: 'Lesebereich' }).getByRole('heading', { name: 'Angebot für Mai' }).waitFor();
    await expect.poll(() => folderRows(page, E2E_ADDRESS).then((list) => list[0])).toBe('Posteingang 1');
    if (!(await served('flag')) && !(await served('read'))) ctx.skip();
    const uid = await page.evaluate(async () => {
      const services = window.__quorvelMail!.services()!;
      await services.engine.flushOutbox();
      const row = (await services.db.messages.toArray()).find((m: Any) => m.subject === 'Angebot für Mai');
      return Number(row.remoteId.split(':')[0]);
    });
    await expect.poll(() => probe.flags('INBOX', uid), { timeout: 20_000 }).toContain('\\Seen');
  });
});

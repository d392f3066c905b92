/**
 * Mail peers of the IMAP end-to-end test, all on 127.0.0.1 and private to
 * one test file: the project's Dovecot fixture (with one extra user whose
 * login name is an e-mail address, as the sign-in form sends it), the
 * project's dnsmasq fixture with the test domain's SRV records, a small
 * SMTP sink over TLS that keeps what it receives, and a second IMAP
 * connection of our own to check the server's state independently.
 */
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { connect, createServer, type Server, type TLSSocket } from 'node:tls';
import { readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Locator, Page } from 'playwright-core';
import { freePort, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

const REPO = fileURLToPath(new URL('../..', import.meta.url));
const DOVECOT_SCRIPT = join(REPO, 'tests/fixtures/mail/dovecot.sh');
const DNS_SCRIPT = join(REPO, 'tests/fixtures/dns/dnsmasq.sh');

export interface MailPeers {
  dir: string;
  caFile: string;
  imapTlsPort: number;
  /** ManageSieve on 127.0.0.1 (0 unless asked for). */
  sievePort: number;
  smtpPort: number;
  dnsServer: string;
  /** Mails the SMTP sink accepted: envelope and data. */
  received: { from: string; to: string[]; data: string; user: string }[];
  /** Everything the IMAP server has received from its clients so far (Dovecot's rawlog). */
  imapInput(): Promise<string>;
  /** Stops Dovecot alone, so that the servers are unreachable. */
  stopImap(): void;
  stop(): Promise<void>;
}

export const E2E_DOMAIN = 'e2e.quorvel.test';
export const E2E_ADDRESS = 'anna@' + E2E_DOMAIN;
export const E2E_PASSWORD = 'geheim-e2e';

/** The test account's credentials record, as the page keeps it after the sign-in. */
export function e2eCredentials(peers: MailPeers) {
  return {
    user: E2E_ADDRESS,
    email: E2E_ADDRESS,
    name: 'Anna',
    pass: E2E_PASSWORD,
    imap: { host: '127.0.0.1', port: peers.imapTlsPort, secure: true },
    smtp: { host: '127.0.0.1', port: peers.smtpPort, secure: true },
  };
}

async function waitFor(check: () => boolean | Promise<boolean>, what: string, ms = 15_000): Promise<void> {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`${what} did not come up`);
}

function startSmtpSink(cert: Buffer, key: Buffer, port: number, received: MailPeers['received'], logins: ReadonlySet<string>, host = '127.0.0.1'): Promise<Server> {
  const server = createServer({ cert, key }, (socket) => {
    let buffer = '';
    let user = '';
    let from = '';
    let to: string[] = [];
    let inData = false;
    let data = '';
    let authStep: 'none' | 'login-user' | 'login-pass' = 'none';
    const say = (line: string) => socket.write(line + '\r\n');
    say('220 e2e-sink ESMTP');
    socket.on('error', () => undefined);
    socket.on('data', (chunk) => {
      buffer += chunk.toString('latin1');
      let at: number;
      while ((at = buffer.indexOf('\r\n')) >= 0) {
        const line = buffer.slice(0, at);
        buffer = buffer.slice(at + 2);
        if (inData) {
          if (line === '.') {
            inData = false;
            received.push({ from, to, data, user });
            say('250 OK stored');
          } else data += (line.startsWith('..') ? line.slice(1) : line) + '\r\n';
          continue;
        }
        if (authStep === 'login-user') {
          user = Buffer.from(line, 'base64').toString('utf8');
          authStep = 'login-pass';
          say('334 UGFzc3dvcmQ6');
          continue;
        }
        if (authStep === 'login-pass') {
          authStep = 'none';
          const pass = Buffer.from(line, 'base64').toString('utf8');
          if (logins.has(user) && pass === E2E_PASSWORD) say('235 OK');
          else (user = ''), say('535 5.7.8 Authentication failed');
          continue;
        }
        const verb = line.split(' ')[0]!.toUpperCase();
        if (verb === 'EHLO' || verb === 'HELO') say('250-e2e-sink\r\n250-AUTH PLAIN LOGIN\r\n250-8BITMIME\r\n250 SIZE 50000000');
        else if (verb === 'AUTH') {
          const [, mech, initial] = line.split(' ');
          if (mech?.toUpperCase() === 'LOGIN') {
            authStep = 'login-user';
            say('334 VXNlcm5hbWU6');
          } else {
            const parts = Buffer.from(initial ?? '', 'base64').toString('utf8').split('\0');
            if (logins.has(parts[1] ?? '') && parts[2] === E2E_PASSWORD) (user = parts[1]!), say('235 OK');
            else say('535 5.7.8 Authentication failed');
          }
        } else if (verb === 'MAIL') {
          if (!user) say('530 5.7.0 Authentication required');
          else (from = /<([^>]*)>/.exec(line)?.[1] ?? ''), (to = []), say('250 OK');
        } else if (verb === 'RCPT') to.push(/<([^>]*)>/.exec(line)?.[1] ?? ''), say('250 OK');
        else if (verb === 'DATA') (inData = true), (data = ''), say('354 go ahead');
        else if (verb === 'RSET') (from = ''), (to = []), say('250 OK');
        else if (verb === 'NOOP') say('250 OK');
        else if (verb === 'QUIT') say('221 bye'), socket.end();
        else say('502 5.5.2 unknown command');
      }
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve(server));
  });
}

export interface MailPeerOptions {
  managesieve?: boolean;
  /** More dnsmasq options, one record each (e.g. "--mx-host=…"). */
  dnsRows?: string[];
  /** More users whose login name is their address, with the test password; the SMTP sink takes them too. */
  extraUsers?: string[];
  /**
   * Another loopback address (127.0.0.2 to 127.0.0.4, which the certificate
   * names) with IMAP and the SMTP sink on the standard ports 993 and 465, as
   * a provider a user types only the server name of; one address a file, so
   * files running side by side do not meet.
   */
  address?: '127.0.0.2' | '127.0.0.3' | '127.0.0.4';
}

export async function startMailPeers(options: MailPeerOptions = {}): Promise<MailPeers> {
  const dir = await mkdtemp(join(tmpdir(), 'quorvel-e2e-mail-'));
  spawnSync('chmod', ['0755', dir]);
  // Dovecot's daemon keeps the output it inherits open: it goes to a file, never to our pipes.
  const log = join(dir, 'start.log');
  let imapTlsPort = 0;
  let sievePort = 0;
  // A port that another process took meanwhile makes it try other ones.
  for (let attempt = 1; ; attempt++) {
    const plainPort = await freePort();
    imapTlsPort = options.address ? 993 : await freePort();
    // ManageSieve, folder rights and the shared namespace only for the tests that ask for them.
    sievePort = options.managesieve ? await freePort() : 0;
    const started = spawnSync('bash', ['-c', 'bash "$0" start "$1" "$2" "$3" >"$4" 2>&1', DOVECOT_SCRIPT, dir, String(plainPort), String(imapTlsPort), log], {
      stdio: 'ignore',
      env: { ...process.env, ...(sievePort ? { MANAGESIEVE_PORT: String(sievePort) } : {}), ...(options.address ? { LISTEN_ADDRESS: options.address } : {}) },
    });
    if (started.status === 0) break;
    const text = await readFile(log, 'utf8').catch(() => '');
    if (attempt >= 3 || !/Address already in use/i.test(text)) throw new Error('Dovecot did not start: ' + text);
    spawnSync('bash', [DOVECOT_SCRIPT, 'stop', dir], { stdio: 'ignore' });
  }
  // A user whose login name is the address (the form signs in with the address).
  const users = await readFile(join(dir, 'users'), 'utf8');
  const alice = users.split('\n').find((line) => line.startsWith('alice:'))!;
  const fields = alice.split(':');
  fields[0] = E2E_ADDRESS;
  fields[1] = '{PLAIN}' + E2E_PASSWORD;
  fields[5] = join(dir, 'mail', 'anna');
  const lines = [fields.join(':')];
  for (const address of options.extraUsers ?? []) {
    const extra = [...fields];
    extra[0] = address;
    extra[5] = join(dir, 'mail', address.replace(/[^a-z0-9]/gi, '_'));
    lines.push(extra.join(':'));
  }
  await writeFile(join(dir, 'users'), users.trimEnd() + '\n' + lines.join('\n') + '\n');
  const logins = new Set([E2E_ADDRESS, ...(options.extraUsers ?? [])]);

  const dnsPort = await freePort();
  const dns: ChildProcess = spawn(
    'bash',
    [
      DNS_SCRIPT,
      String(dnsPort),
      `--srv-host=_imaps._tcp.${E2E_DOMAIN},127.0.0.1,993,0,1`,
      `--srv-host=_submissions._tcp.${E2E_DOMAIN},127.0.0.1,465,0,1`,
      ...(options.dnsRows ?? []),
    ],
    { stdio: ['ignore', 'ignore', 'pipe'] },
  );
  let dnsLog = '';
  dns.stderr?.on('data', (chunk: Buffer) => (dnsLog += chunk.toString()));

  const received: MailPeers['received'] = [];
  const pki = join(dir, 'pki');
  const smtpPort = options.address ? 465 : await freePort();
  const sink = await startSmtpSink(await readFile(join(pki, 'server.pem')), await readFile(join(pki, 'server.key')), smtpPort, received, logins, options.address);

  const stop = async () => {
    sink.close();
    dns.kill('SIGTERM');
    spawnSync('bash', [DOVECOT_SCRIPT, 'stop', dir], { stdio: 'ignore' });
    await rm(dir, { recursive: true, force: true });
  };
  try {
    await waitFor(() => dnsLog.includes('started, version'), 'dnsmasq', 10_000);
  } catch (err) {
    await stop();
    throw err;
  }
  const imapInput = async () => {
    const folder = join(dir, 'rawlog');
    const names = (await readdir(folder).catch(() => [] as string[])).filter((name) => name.endsWith('.in'));
    return (await Promise.all(names.map((name) => readFile(join(folder, name), 'utf8').catch(() => '')))).join('\n');
  };
  // The master alone leaves the processes of open sessions serving: they go too, by their ids.
  const stopImap = () => {
    const master = readFileSync(join(dir, 'run', 'master.pid'), 'utf8').trim();
    const children = spawnSync('ps', ['-o', 'pid=', '--ppid', master], { encoding: 'utf8' }).stdout.split(/\s+/).filter((pid) => /^\d+$/.test(pid));
    spawnSync('bash', [DOVECOT_SCRIPT, 'stop', dir], { stdio: 'ignore' });
    for (const pid of children) {
      try {
        process.kill(Number(pid), 'SIGKILL');
      } catch {
        // already gone
      }
    }
  };
  return { dir, caFile: join(dir, 'ca.pem'), imapTlsPort, sievePort, smtpPort, dnsServer: `127.0.0.1:${dnsPort}`, received, imapInput, stopImap, stop };
}

/** A plain IMAP connection of the test's own, for checking and changing the server behind the program's back. */
/** Every folder of a mailbox with its message count, as a second client sees them. */
export async function imapFolderCounts(caFile: string, user: string, password: string, host = '127.0.0.1', port = 993): Promise<Map<string, number>> {
  const probe = await ImapProbe.open(port, await readFile(caFile), user, password, host);
  try {
    const list = await probe.command('LIST "" "*"');
    const names = [...list.matchAll(/^\* LIST \([^)]*\) "[^"]*" "?([^"\r\n]*)"?\r$/gm)].map((m) => m[1]!);
    const counts = new Map<string, number>();
    for (const name of names) {
      const status = await probe.command(`STATUS "${name}" (MESSAGES)`);
      counts.set(name, Number(/MESSAGES (\d+)/.exec(status)?.[1] ?? 0));
    }
    return counts;
  } finally {
    await probe.command('LOGOUT').catch(() => undefined);
  }
}

export class ImapProbe {
  private socket!: TLSSocket;
  private buffer = '';
  private tag = 0;
  private waiting: (() => void) | undefined;

  static async open(port: number, ca: Buffer, user: string, password: string, host = '127.0.0.1'): Promise<ImapProbe> {
    const probe = new ImapProbe();
    await new Promise<void>((resolve, reject) => {
      probe.socket = connect({ host, port, ca, servername: 'imap.test' }, resolve);
      probe.socket.once('error', reject);
    });
    probe.socket.on('data', (chunk) => {
      probe.buffer += chunk.toString('utf8');
      probe.waiting?.();
    });
    await probe.until(/^\* OK.*\r\n/m);
    await probe.command(`LOGIN "${user}" "${password}"`);
    return probe;
  }

  private async until(pattern: RegExp): Promise<string> {
    for (;;) {
      const match = pattern.exec(this.buffer);
      if (match) {
        const end = match.index + match[0].length;
        const text = this.buffer.slice(0, end);
        this.buffer = this.buffer.slice(end);
        return text;
      }
      await new Promise<void>((resolve) => (this.waiting = resolve));
    }
  }

  /** Sends one command (literals given as extra parts) and answers all its responses. */
  async command(line: string, literal?: string): Promise<string> {
    const tag = 'p' + ++this.tag;
    if (literal === undefined) this.socket.write(`${tag} ${line}\r\n`);
    else {
      this.socket.write(`${tag} ${line} {${Buffer.byteLength(literal)}}\r\n`);
      await this.until(/^\+.*\r\n/m);
      this.socket.write(literal + '\r\n');
    }
    const text = await this.until(new RegExp(`^${tag} (OK|NO|BAD).*\\r\\n`, 'm'));
    if (!new RegExp(`^${tag} OK`, 'm').test(text)) throw new Error(`IMAP ${line} failed: ${text}`);
    return text;
  }

  async flags(mailbox: string, uid: number): Promise<string> {
    await this.command(`SELECT "${mailbox}"`);
    const text = await this.command(`UID FETCH ${uid} (FLAGS)`);
    return /FLAGS \(([^)]*)\)/.exec(text)?.[1] ?? '';
  }

  async subjects(mailbox: string): Promise<string[]> {
    await this.command(`SELECT "${mailbox}"`);
    const text = await this.command('FETCH 1:* (BODY.PEEK[HEADER.FIELDS (SUBJECT)])').catch(() => '');
    return [...text.matchAll(/^Subject: (.*)\r$/gim)].map((m) => m[1]!);
  }

  async deliver(mailbox: string, subject: string, body = 'Hallo aus dem Test.'): Promise<void> {
    const message = [
      'From: Bea <bea@example.org>',
      `To: ${E2E_ADDRESS}`,
      `Subject: ${subject}`,
      `Message-ID: <${Date.now()}.${Math.random().toString(16).slice(2)}@example.org>`,
      'Date: Tue, 15 Dec 2026 10:00:00 +0000',
      '',
      body,
    ].join('\r\n');
    await this.command(`APPEND "${mailbox}"`, message);
  }

  async close(): Promise<void> {
    await this.command('LOGOUT').catch(() => undefined);
    this.socket.destroy();
  }
}

/** A plain mail from the given sender with one line of text and the Message-ID "<id>@example.org". */
export function mailFrom(from: string, subject: string, id: string): string {
  return [
    `From: ${from}`,
    `To: ${E2E_ADDRESS}`,
    `Subject: ${subject}`,
    `Message-ID: <${id}@example.org>`,
    'Date: Tue, 15 Dec 2026 10:00:00 +0000',
    'MIME-Version: 1.0',
    'Content-Type: text/plain; charset=utf-8',
    '',
    `${subject}: bitte um Rückmeldung.`,
    '',
  ].join('\r\n');
}

/** A mail from Bea with a line of text and the given files as base64 attachments. */
export function mailWithFiles(subject: string, files: { name: string; type: string; data: string | Buffer }[]): string {
  return [
    'From: Bea <bea@example.org>',
    `To: ${E2E_ADDRESS}`,
    `Subject: ${subject}`,
    `Message-ID: <att-${subject.replace(/\W/g, '')}.${Date.now()}@example.org>`,
    'Date: Tue, 15 Dec 2026 10:00:00 +0000',
    'MIME-Version: 1.0',
    'Content-Type: multipart/mixed; boundary="mix"',
    '',
    '--mix',
    'Content-Type: text/plain; charset=utf-8',
    '',
    `${subject} im Anhang.`,
    ...files.flatMap((f) => ['--mix', `Content-Type: ${f.type}; name="${f.name}"`, `Content-Disposition: attachment; filename="${f.name}"`, 'Content-Transfer-Encoding: base64', '', (Buffer.from(f.data).toString('base64').match(/.{1,76}/g) ?? []).join('\r\n')]),
    '--mix--',
    '',
  ].join('\r\n');
}

/**
 * Fills the server step of the IMAP sign-in form with the fixtures' ports and
 * a password, presses "Anmelden" and, since 127.0.0.1 came from DNS and lies
 * outside the address's domain, confirms sending the password there.
 */
export async function submitImapForm(
  page: Page,
  form: Locator,
  peers: MailPeers,
  password: string,
  imapPort = peers.imapTlsPort,
  smtpPort = peers.smtpPort,
): Promise<void> {
  const details = form.locator('details');
  if (!(await details.evaluate((el) => (el as HTMLDetailsElement).open))) await details.locator('summary').click();
  await form.getByLabel('Posteingang (IMAP): Port').fill(String(imapPort));
  await form.getByLabel('Postausgang (SMTP): Port').fill(String(smtpPort));
  await form.getByLabel('Passwort', { exact: true }).fill(password);
  await form.getByRole('button', { name: 'Anmelden', exact: true }).click();
  const dialog = page.getByRole('alertdialog').or(page.getByRole('dialog'));
  await dialog.getByText('127.0.0.1').first().waitFor();
  await dialog.getByRole('button', { name: 'Passwort senden' }).click();
}

/**
 * Signs the fixtures' IMAP account in through the sign-in screen of a freshly
 * loaded page; `ports` puts something (a fault proxy) in front of the servers.
 */
export async function signInThroughScreen(page: Page, peers: MailPeers, ports: { imap?: number; smtp?: number } = {}): Promise<void> {
  await page.waitForFunction(() => (window as { __quorvelImap?: unknown }).__quorvelImap !== undefined);
  await page.evaluate(() => (window as unknown as { __quorvelImap: { useNativeDnsOnly(): void } }).__quorvelImap.useNativeDnsOnly());
  await page.getByLabel('Ihre E-Mail-Adresse').fill(E2E_ADDRESS);
  await page.getByRole('button', { name: 'Weiter' }).click();
  await page.getByRole('heading', { name: 'Anderes Postfach (IMAP)' }).waitFor();
  await page.getByText('127.0.0.1:993 · 127.0.0.1:465').waitFor();
  await submitImapForm(page, page.locator('main'), peers, E2E_PASSWORD, ports.imap, ports.smtp);
}

/** The program's page with the fixtures' IMAP account signed in, and how to end it (the peers stay). */
export interface SignedInPage {
  host: BridgeHost;
  browser: ChromiumSession;
  page: Page;
  stop(): Promise<void>;
}

/**
 * Starts the program trusting the peers' CA and asking their DNS, and a
 * Chromium page on it in German with sender screening off (plus `storage`,
 * set before every load), then signs the account in through the sign-in
 * screen as a user does. Mail saved on the server beforehand is what the
 * first sync brings.
 */
export async function openSignedInPage(
  peers: MailPeers,
  options: {
    viewport?: { width: number; height: number };
    storage?: Record<string, string>;
    /** Set in sessionStorage before every load (e.g. "qvl-test-endpoints"). */
    session?: Record<string, string>;
    permissions?: string[];
    /** The page runs on Playwright's clock, which the test can move on. */
    clock?: boolean;
    /** More environment for the program (e.g. the test hook's save path). */
    hostEnv?: Record<string, string>;
  } = {},
): Promise<SignedInPage> {
  const host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer, ...options.hostEnv } });
  let browser: ChromiumSession | undefined;
  const stop = async () => {
    await browser?.close();
    await host.stop();
  };
  try {
    browser = await launchChromium();
    if (options.permissions) await browser.context.grantPermissions(options.permissions, { origin: host.origin });
    const storage = { 'quorvel.language': 'de', 'tarvik-mail.setting.sender-screening': 'off', ...options.storage };
    await browser.context.addInitScript(
      ([local, session]) => {
        for (const [key, value] of local) localStorage.setItem(key, value);
        for (const [key, value] of session) sessionStorage.setItem(key, value);
      },
      [Object.entries(storage), Object.entries(options.session ?? {})] as const,
    );
    const page = await browser.newPage();
    await page.setViewportSize(options.viewport ?? { width: 1400, height: 900 });
    if (options.clock) await page.clock.install();
    await page.goto(host.url);
    await signInThroughScreen(page, peers);
    return { host, browser, page, stop };
  } catch (err) {
    await stop().catch(() => undefined);
    throw err;
  }
}

/** A page of the program signed out, with the mail peers, the IMAP test hook ready and a probe connection. */
export interface ImapSession {
  peers: MailPeers;
  host: BridgeHost;
  browser: ChromiumSession;
  page: Page;
  probe: ImapProbe;
  stop(): Promise<void>;
}

/**
 * Starts the mail peers, the program trusting their CA and asking their DNS
 * (with extra environment, such as a policy folder), and Chromium on its
 * page; loads the secrets and points discovery at the fixtures' DNS only
 * (no traffic off the machine).
 */
export async function openImapSession(env: Record<string, string> = {}): Promise<ImapSession> {
  const peers = await startMailPeers();
  const parts: Partial<ImapSession> = { peers };
  const stop = async () => {
    await parts.page?.evaluate(() => (window as { __imapBox?: { stop(): void } }).__imapBox?.stop()).catch(() => undefined);
    await parts.probe?.close();
    await parts.browser?.close();
    await parts.host?.stop();
    await peers.stop();
  };
  try {
    parts.host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer, ...env } });
    parts.browser = await launchChromium();
    const page = (parts.page = await parts.browser.newPage());
    await page.goto(parts.host.url);
    await page.waitForFunction(() => (window as { __quorvelImap?: unknown }).__quorvelImap !== undefined);
    await page.evaluate(async () => {
      const hook = (window as unknown as { __quorvelImap: { loadSecrets(): Promise<void>; useNativeDnsOnly(): void } }).__quorvelImap;
      await hook.loadSecrets();
      hook.useNativeDnsOnly();
    });
    parts.probe = await ImapProbe.open(peers.imapTlsPort, await readFile(peers.caFile), E2E_ADDRESS, E2E_PASSWORD);
    return { ...(parts as Omit<ImapSession, 'stop'>), stop };
  } catch (err) {
    await stop();
    throw err;
  }
}

type TestHooks = {
  __quorvelImap: {
    openSignInForm(address: string): void;
    signedIn: unknown[];
    loadSecrets(): Promise<void>;
    startMailbox(): void;
  };
  __imapBox?: { engine: { syncAll(): Promise<void> } };
  __quorvelCompose?: unknown;
};

/** Signs the test account in through the IMAP sign-in form of the test hook. */
export async function signInTestAccount(page: Page, peers: MailPeers): Promise<void> {
  await page.evaluate((a) => (window as unknown as TestHooks).__quorvelImap.openSignInForm(a), E2E_ADDRESS);
  const form = page.locator('#imap-signin-test');
  await form.getByText('127.0.0.1:993 · 127.0.0.1:465').waitFor();
  await submitImapForm(page, form, peers, E2E_PASSWORD);
  await page.waitForFunction(() => (window as unknown as TestHooks).__quorvelImap.signedIn.length === 1);
}

/** Starts the signed-in account's mailbox (once per page) and syncs it. */
export async function startTestMailbox(page: Page): Promise<void> {
  await page.waitForFunction(() => {
    const hooks = window as unknown as Partial<TestHooks>;
    return hooks.__quorvelImap !== undefined && hooks.__quorvelCompose !== undefined;
  });
  await page.evaluate(async () => {
    const hooks = window as unknown as TestHooks;
    await hooks.__quorvelImap.loadSecrets();
    if (!hooks.__imapBox) hooks.__quorvelImap.startMailbox();
    await hooks.__imapBox!.engine.syncAll();
  });
}

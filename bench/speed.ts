/**
 * Speed and memory of the program as a new user meets them, each figure
 * printed next to its anchor from the same run on the same machine (the
 * machine is shared, so the ratios are what to compare):
 *
 * - signin: from the click on "Passwort senden" in the IMAP form (bridge host
 *   in headless Chromium, Dovecot on loopback) until the newest 500 messages
 *   of INBOX are stored, against bench/plain_fetch.py fetching the same
 *   headers and 2 KB previews over its own TLS connection (its start, TLS
 *   and LOGIN included); INBOX with 10,000 and with 50,000 messages.
 * - resync: a delta of INBOX with its own token when nothing changed
 *   (mail_call through the bridge host's IPC, the session pooled), against a
 *   CONDSTORE-only check (SELECT with CONDSTORE on an open connection).
 * - start: from the program's start under Xvfb until the page reports its
 *   first screen painted (the demo program, whose first screen is the main
 *   screen, when it is built; "Wird geladen …" does not count), against
 *   bench/blank_webview.py loading a blank page.
 * - memory: RSS of the bridge host with no account, with three idle
 *   accounts (a sync and an IDLE watch each) and after each of ten syncs of
 *   the 50,000-message INBOX.
 *
 * Medians of RUNS runs (3, or BENCH_RUNS). Prints figures; asserts nothing.
 * Run: bench/run.sh speed [signin] [resync] [start] [memory]   (default: all)
 */
import { spawn, spawnSync } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import * as tls from 'node:tls';
import { fileURLToPath } from 'node:url';
import { DEMO_PROGRAM, PROGRAM, launchChromium, startBridge, type BridgeHost } from '../web/e2e/harness.ts';
import { E2E_ADDRESS, E2E_PASSWORD, startMailPeers, type MailPeers } from '../web/e2e/mailFixtures.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

const HERE = dirname(fileURLToPath(import.meta.url));
const RUNS = Number(process.env.BENCH_RUNS) || 3;
const SIZES = [10_000, 50_000];

// --- helpers ------------------------------------------------------------------

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}

function ms(value: number): string {
  return `${value.toFixed(value < 10 ? 1 : 0)} ms`;
}

function line(label: string, ours: number, anchor: number, anchorLabel: string, unit = ms): void {
  console.log(`  ${label.padEnd(34)} ${unit(ours).padStart(10)}   ${anchorLabel} ${unit(anchor).padStart(10)}   ratio ${(ours / anchor).toFixed(2)}`);
}

async function rssMb(pid: number): Promise<number> {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0) / 1024;
}

/** Runs a process to its end; the wall time in ms from spawn to exit. */
function timedRun(command: string, args: string[], env: NodeJS.ProcessEnv = process.env): Promise<[number, string]> {
  return new Promise((resolve, reject) => {
    const start = performance.now();
    const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (chunk: Buffer) => (out += chunk.toString()));
    child.stderr.on('data', (chunk: Buffer) => (out += chunk.toString()));
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve([performance.now() - start, out]) : reject(new Error(`${command}: ${code}\n${out}`))));
  });
}

function account(peers: MailPeers, user = E2E_ADDRESS, pass = E2E_PASSWORD): Record<string, unknown> {
  return {
    user,
    email: user.includes('@') ? user : `${user}@example.test`,
    name: user,
    pass,
    imap: { host: '127.0.0.1', port: peers.imapTlsPort, secure: true },
    smtp: { host: '127.0.0.1', port: peers.smtpPort, secure: true },
  };
}

async function mailCall(host: BridgeHost, route: string, body: Record<string, unknown>, who: Record<string, unknown>): Promise<Any> {
  return invoke(host, 'mail_call', { route, body, account: who });
}

async function invoke(host: BridgeHost, command: string, args: Record<string, unknown>): Promise<Any> {
  const answer = await fetch(`${host.origin}/ipc/${command}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', 'x-quorvel-token': host.token, origin: host.origin },
    body: JSON.stringify(args),
  });
  const text = await answer.text();
  if (!answer.ok) throw new Error(`${command}: ${answer.status} ${text}`);
  return JSON.parse(text);
}

function message(i: number): string {
  const body = `Guten Tag,\r\n\r\nNachricht ${i}. ` + 'Sehr geehrte Damen und Herren, anbei die Unterlagen zum Vorgang. '.repeat(50);
  return (
    `From: Lena Hartmann <lena${i % 97}@example.test>\r\nTo: ${E2E_ADDRESS}\r\nSubject: Vorgang ${i}\r\n` +
    `Message-ID: <bench-${i}@example.test>\r\nDate: Tue, 5 Mar 2024 14:07:09 +0000\r\n` +
    `MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n${body}\r\n`
  );
}

/** Writes messages from..to-1 straight into anna's INBOX (Maildir) and lets Dovecot index them. */
async function fillInbox(peers: MailPeers, from: number, to: number): Promise<void> {
  const home = join(peers.dir, 'mail', 'anna', 'Maildir');
  for (const sub of ['cur', 'new', 'tmp']) await mkdir(join(home, sub), { recursive: true });
  const base = 1_700_000_000;
  for (let i = from; i < to; i += 1000) {
    const writes = [];
    for (let j = i; j < Math.min(to, i + 1000); j++) {
      writes.push(writeFile(join(home, 'cur', `${base + j}.M${j}P1.bench,S=${message(j).length}:2,${j % 3 === 0 ? 'S' : ''}`), message(j)));
    }
    await Promise.all(writes);
  }
  if (process.getuid?.() === 0) spawnSync('chown', ['-R', 'dovecot:dovecot', join(peers.dir, 'mail')]);
  await plainFetch(peers); // the first SELECT indexes the new files
}

async function plainFetch(peers: MailPeers): Promise<number> {
  const [time, out] = await timedRun('/usr/bin/python3', [join(HERE, 'plain_fetch.py'), '127.0.0.1', String(peers.imapTlsPort), peers.caFile, E2E_ADDRESS, E2E_PASSWORD]);
  if (out.trim() !== '500') throw new Error('plain_fetch.py: ' + out);
  return time;
}

// --- sign-in --------------------------------------------------------------------

async function signInOnce(peers: MailPeers): Promise<number> {
  const host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer } });
  const browser = await launchChromium();
  try {
    const page = await browser.newPage();
    await page.goto(host.url);
    await page.getByRole('heading', { name: 'Quorvel.app' }).waitFor();
    await page.waitForFunction(() => (window as Any).__quorvelImap !== undefined);
    await page.evaluate(() => (window as Any).__quorvelImap.useNativeDnsOnly());
    await page.getByLabel('Ihre E-Mail-Adresse').fill(E2E_ADDRESS);
    await page.getByRole('button', { name: 'Weiter' }).click();
    const form = page.locator('main');
    const details = form.locator('details');
    await details.waitFor();
    if (!(await details.evaluate((el) => (el as HTMLDetailsElement).open))) await details.locator('summary').click();
    await form.getByLabel('Posteingang (IMAP): Port').fill(String(peers.imapTlsPort));
    await form.getByLabel('Postausgang (SMTP): Port').fill(String(peers.smtpPort));
    await form.getByLabel('Passwort', { exact: true }).fill(E2E_PASSWORD);
    await form.getByRole('button', { name: 'Anmelden', exact: true }).click();
    const dialog = page.getByRole('alertdialog').or(page.getByRole('dialog'));
    const send = dialog.getByRole('button', { name: 'Passwort senden' });
    await send.waitFor();
    const start = performance.now();
    await send.click();
    // Polled from here: a page function answering a promise would count as true at once.
    const stored = () =>
      page.evaluate(async () => {
        let most = 0;
        for (const info of await indexedDB.databases()) {
          if (!info.name?.startsWith('tarvik-mail')) continue;
          most = Math.max(
            most,
            await new Promise<number>((resolve) => {
              const open = indexedDB.open(info.name!);
              open.onsuccess = () => {
                const db = open.result;
                if (!db.objectStoreNames.contains('messages')) return db.close(), resolve(0);
                const request = db.transaction('messages').objectStore('messages').count();
                request.onsuccess = () => (db.close(), resolve(request.result));
                request.onerror = () => (db.close(), resolve(0));
              };
              open.onerror = () => resolve(0);
            }),
          );
        }
        return most;
      });
    while ((await stored()) < 500) {
      if (performance.now() - start > 120_000) throw new Error('the newest 500 were not stored');
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return performance.now() - start;
  } finally {
    await browser.close();
    await host.stop();
  }
}

async function signIn(peers: MailPeers, size: number): Promise<void> {
  const ours: number[] = [];
  const anchor: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    anchor.push(await plainFetch(peers));
    ours.push(await signInOnce(peers));
  }
  line(`sign-in, newest 500 of ${size.toLocaleString('en-US')}`, median(ours), median(anchor), 'plain script');
}

// --- no-change resync -------------------------------------------------------------

/** A logged-in connection of our own whose check() times one SELECT (CONDSTORE) round trip. */
async function condstoreConnection(peers: MailPeers): Promise<{ check(): Promise<number>; close(): void }> {
  const socket = tls.connect({ host: '127.0.0.1', port: peers.imapTlsPort, ca: await readFile(peers.caFile) });
  let buffer = '';
  socket.setEncoding('latin1');
  socket.on('data', (chunk: string) => (buffer += chunk));
  const until = async (tag: string) => {
    while (!new RegExp(`(^|\\r\\n)${tag} (OK|NO|BAD)`).test(buffer)) await new Promise((resolve) => setTimeout(resolve, 0));
    buffer = '';
  };
  await until('\\*');
  socket.write(`a LOGIN "${E2E_ADDRESS}" "${E2E_PASSWORD}"\r\n`);
  await until('a');
  let n = 0;
  return {
    async check() {
      const tag = `s${n++}`;
      const start = performance.now();
      socket.write(`${tag} SELECT "INBOX" (CONDSTORE)\r\n`);
      await until(tag);
      return performance.now() - start;
    },
    close: () => socket.end('z LOGOUT\r\n'),
  };
}

async function resync(peers: MailPeers, host: BridgeHost, size: number): Promise<void> {
  const who = account(peers);
  const first = await mailCall(host, 'delta', { path: 'INBOX' }, who);
  const plain = await condstoreConnection(peers);
  const ours: number[] = [];
  const anchor: number[] = [];
  // Taken in turns, so that both see the server in the same state.
  for (let i = 0; i < 20; i++) {
    const start = performance.now();
    const again = await mailCall(host, 'delta', { path: 'INBOX', token: first.token }, who);
    ours.push(performance.now() - start);
    if (again.upserted.length !== 0) throw new Error('resync delivered mail');
    anchor.push(await plain.check());
  }
  plain.close();
  line(`no-change resync of ${size.toLocaleString('en-US')}`, median(ours), median(anchor), 'CONDSTORE check');
}

// --- start to the first screen ---------------------------------------------------------

/** Signals a process group that may have ended on its own already. */
function kill(group: number, signal: NodeJS.Signals): void {
  try {
    process.kill(-group, signal);
  } catch {
    // gone already
  }
}

async function startOnce(command: string[], display: string): Promise<number> {
  const root = await mkdtemp(join(tmpdir(), 'quorvel-bench-start-'));
  const dirs = ['data', 'config', 'runtime', 'tmp', 'home'].map((name) => join(root, name));
  for (const dir of dirs) await mkdir(dir, { recursive: true, mode: 0o700 });
  const env = {
    ...process.env,
    DISPLAY: display,
    NO_AT_BRIDGE: '1',
    XDG_DATA_HOME: dirs[0],
    XDG_CONFIG_HOME: dirs[1],
    XDG_RUNTIME_DIR: dirs[2],
    TMPDIR: dirs[3],
    HOME: dirs[4],
    QUORVEL_PROGRAMDATA: join(root, 'programdata'),
  };
  delete env.QUORVEL_HOST;
  try {
    return await new Promise<number>((resolve, reject) => {
      const start = performance.now();
      const child = spawn('dbus-run-session', ['--', ...command], { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
      let log = '';
      let done = false;
      const timer = setTimeout(() => (kill(child.pid!, 'SIGKILL'), reject(new Error('no first screen: ' + log))), 60_000);
      const watch = (chunk: Buffer) => {
        log += chunk.toString();
        if (!done && (log.includes('page shown (main)') || log.includes('loaded'))) {
          done = true;
          const took = performance.now() - start;
          clearTimeout(timer);
          if (child.exitCode !== null) return resolve(took);
          child.on('exit', () => resolve(took));
          kill(child.pid!, 'SIGTERM');
        }
      };
      child.stdout.on('data', watch);
      child.stderr.on('data', watch);
      child.on('error', reject);
    });
  } finally {
    await rm(root, { recursive: true, force: true });
  }
}

async function startScreen(): Promise<void> {
  const work = await mkdtemp(join(tmpdir(), 'quorvel-bench-xvfb-'));
  const xvfb = spawn('sh', ['-c', `exec Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"${work}/display"`], { stdio: 'ignore' });
  try {
    let display = '';
    for (let i = 0; i < 100 && !display; i++) {
      await new Promise((resolve) => setTimeout(resolve, 50));
      display = (await readFile(join(work, 'display'), 'utf8').catch(() => '')).trim();
    }
    if (!display) throw new Error('Xvfb did not start');
    const program = spawnSync('test', ['-x', DEMO_PROGRAM]).status === 0 ? DEMO_PROGRAM : PROGRAM;
    const ours: number[] = [];
    const anchor: number[] = [];
    for (let run = 0; run < RUNS; run++) {
      anchor.push(await startOnce(['/usr/bin/python3', join(HERE, 'blank_webview.py')], `:${display}`));
      ours.push(await startOnce([program], `:${display}`));
    }
    line(`start to first screen (${program === DEMO_PROGRAM ? 'demo' : 'sign-in'})`, median(ours), median(anchor), 'bare WebKitGTK');
  } finally {
    xvfb.kill('SIGTERM');
    await rm(work, { recursive: true, force: true });
  }
}

// --- memory of the bridge host -------------------------------------------------------------

async function memory(peers: MailPeers): Promise<void> {
  const host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile } });
  try {
    await new Promise((resolve) => setTimeout(resolve, 1000));
    console.log(`  bridge host RSS, no account        ${(await rssMb(host.pid)).toFixed(1).padStart(7)} MB`);
    const others = [account(peers), account(peers, 'alice', 'secret'), account(peers, 'jörg', 'pässwörd')];
    for (const who of others) {
      await mailCall(host, 'delta', { path: 'INBOX' }, who);
      await invoke(host, 'mail_watch', { account: who, on: true });
    }
    await new Promise((resolve) => setTimeout(resolve, 2000));
    console.log(`  bridge host RSS, 3 idle accounts   ${(await rssMb(host.pid)).toFixed(1).padStart(7)} MB`);
    const after: string[] = [];
    for (let i = 0; i < 10; i++) {
      await mailCall(host, 'delta', { path: 'INBOX' }, others[0]!);
      after.push((await rssMb(host.pid)).toFixed(1));
    }
    console.log(`  after each of 10 syncs of 50,000   ${after.join(' ')} MB`);
  } finally {
    await host.stop();
  }
}

// --- the run ----------------------------------------------------------------------------

export async function main(): Promise<void> {
  const asked = process.argv.slice(2).filter((arg) => /^[a-z]+$/.test(arg));
  const want = (part: string) => asked.length === 0 || asked.includes(part);
  console.log(`speed (medians of ${RUNS}; ours, anchor, ratio)`);
  if (want('start')) await startScreen();
  if (!want('signin') && !want('resync') && !want('memory')) return;
  const peers = await startMailPeers();
  try {
    let filled = 0;
    for (const size of SIZES) {
      await fillInbox(peers, filled, size);
      filled = size;
      if (want('signin')) await signIn(peers, size);
      if (want('resync')) {
        const host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile } });
        try {
          await resync(peers, host, size);
        } finally {
          await host.stop();
        }
      }
    }
    if (want('memory')) await memory(peers);
  } finally {
    await peers.stop();
  }
}

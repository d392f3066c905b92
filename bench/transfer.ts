/**
 * How fast the mailbox transfer copies one IMAP mailbox into another through
 * the native routes: two private Dovecots on loopback, the bridge host's
 * mail_call carrying every route (delta and raw from A; folders,
 * createfolder, msgids and append into B), the engine itself running in this
 * process. N messages (default 2,000) of 5 KB to 5 MB, about 100 KB on
 * average, spread over five folders (one delta answer lists at most 500 of a
 * folder). Prints messages/s, MB/s, the engine's peak heap and the bridge
 * host's peak RSS; asserts nothing.
 *
 * Run: bench/run.sh transfer [N]
 */
import { spawnSync } from 'node:child_process';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { ImapConnector, imapMailAccount } from '../web/src/backends/imap/connector.ts';
import { NativeTransport, type MailCredentials } from '../web/src/backends/imap/transports.ts';
import { connectorTransferSource, connectorTransferTarget } from '../web/src/import/transfer/adapters.ts';
import { createTransferJob, planTransferFolders } from '../web/src/import/transfer/plan.ts';
import { runTransfer } from '../web/src/import/transfer/run.ts';
import { startBridge, type BridgeHost } from '../web/e2e/harness.ts';
import { E2E_ADDRESS, e2eCredentials, startMailPeers, type MailPeers } from '../web/e2e/mailFixtures.ts';

const FOLDERS = ['INBOX', 'Ablage1', 'Ablage2', 'Ablage3', 'Ablage4'];

function argCount(): number {
  const value = Number(process.argv.slice(2).find((arg) => /^\d+$/.test(arg)) ?? 2000);
  return Number.isSafeInteger(value) && value > 0 ? value : 2000;
}

/** 5 MB for every hundredth message, else 5 to 100 KB. */
function sizeOf(i: number): number {
  return i % 100 === 99 ? 5 * 1024 * 1024 : 5 * 1024 + (i % 20) * 5 * 1024;
}

function message(i: number): string {
  const head =
    `From: Lena Hartmann <lena${i % 97}@example.test>\r\nTo: ${E2E_ADDRESS}\r\nSubject: Vorgang ${i}\r\n` +
    `Message-ID: <transfer-${i}@example.test>\r\nDate: Tue, 5 Mar 2024 14:07:09 +0000\r\nMIME-Version: 1.0\r\n` +
    'Content-Type: text/plain; charset=utf-8\r\n\r\n';
  const line = 'Sehr geehrte Damen und Herren, anbei die Unterlagen zum Vorgang.\r\n';
  return head + line.repeat(Math.max(1, Math.ceil((sizeOf(i) - head.length) / line.length)));
}

/** The messages as Maildir files of A, written before the first login indexes them. */
async function seed(peers: MailPeers, count: number): Promise<number> {
  const maildir = join(peers.dir, 'mail', 'anna', 'Maildir');
  let bytes = 0;
  for (const [f, folder] of FOLDERS.entries()) {
    const dir = folder === 'INBOX' ? maildir : join(maildir, '.' + folder);
    for (const sub of ['cur', 'new', 'tmp']) await mkdir(join(dir, sub), { recursive: true });
    for (let i = f; i < count; i += FOLDERS.length) {
      const text = message(i);
      bytes += text.length;
      await writeFile(join(dir, 'cur', `${1_700_000_000 + i}.M${i}P1.bench:2,${i % 3 === 0 ? 'S' : ''}`), text);
    }
  }
  const users = await readFile(join(peers.dir, 'users'), 'utf8');
  const [, , uid, gid] = users.split('\n').find((line) => line.startsWith(E2E_ADDRESS + ':'))!.split(':');
  spawnSync('chown', ['-R', `${uid}:${gid}`, join(peers.dir, 'mail', 'anna')]);
  return bytes;
}

/** B's user gets room for the whole copy (the fixture's users have 100 MB). */
async function widenQuota(peers: MailPeers): Promise<void> {
  const file = join(peers.dir, 'users');
  const lines = (await readFile(file, 'utf8')).split('\n').map((line) => (line.startsWith(E2E_ADDRESS + ':') ? line + '::userdb_quota_rule=*:storage=4G' : line));
  await writeFile(file, lines.join('\n'));
}

function bridgeInvoke(host: BridgeHost) {
  return async (route: string, body: Record<string, unknown>, account: MailCredentials): Promise<unknown> => {
    const answer = await fetch(`${host.origin}/ipc/mail_call`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', 'x-quorvel-token': host.token, origin: host.origin },
      body: JSON.stringify({ route, body, account }),
    });
    const text = await answer.text();
    const value = text ? JSON.parse(text) : null;
    if (!answer.ok) throw value;
    return value;
  };
}

function peakRss(pid: number): number {
  const status = spawnSync('cat', [`/proc/${pid}/status`], { encoding: 'utf8' }).stdout;
  return Number(/VmHWM:\s+(\d+) kB/.exec(status)?.[1] ?? 0) * 1024;
}

const mb = (bytes: number) => `${(bytes / 1024 / 1024).toFixed(1)} MB`;

export async function main(): Promise<void> {
  const count = argCount();
  const [a, b] = await Promise.all([startMailPeers(), startMailPeers()]);
  let host: BridgeHost | undefined;
  try {
    const bytes = await seed(a, count);
    await widenQuota(b);
    const cas = join(a.dir, 'both-ca.pem');
    await writeFile(cas, Buffer.concat([await readFile(a.caFile), await readFile(b.caFile)]));
    host = await startBridge({ env: { SSL_CERT_FILE: cas } });
    const transport = new NativeTransport(bridgeInvoke(host));
    const connector = (peers: MailPeers) => {
      const credentials = e2eCredentials(peers);
      return new ImapConnector(imapMailAccount(E2E_ADDRESS), '', () => credentials, undefined, transport);
    };
    const source = connectorTransferSource(connector(a), 'A');
    const target = connectorTransferTarget(connector(b), 'B');
    const job = createTransferJob({ id: 'bench', sourceLabel: 'A', targetLabel: 'B', folders: planTransferFolders(await source.listFolders()) });

    let heap = process.memoryUsage().heapUsed;
    const sampler = setInterval(() => (heap = Math.max(heap, process.memoryUsage().heapUsed)), 50);
    const start = performance.now();
    const done = await runTransfer(job, source, target, { isOnline: () => true });
    const seconds = (performance.now() - start) / 1000;
    clearInterval(sampler);
    const copied = done.folders.reduce((n, f) => n + f.copied, 0);
    const copiedBytes = done.folders.reduce((n, f) => n + f.bytes, 0);
    const failed = done.folders.reduce((n, f) => n + f.failed, 0);
    console.log(`transfer: ${count} messages (${mb(bytes)}) from Dovecot A to B through the native routes`);
    console.log(`  copied ${copied}, failed ${failed}, phase ${done.phase}, ${seconds.toFixed(1)} s (listing, copy and check)`);
    console.log(`  ${(copied / seconds).toFixed(1)} messages/s, ${(copiedBytes / 1024 / 1024 / seconds).toFixed(2)} MB/s`);
    console.log(`  peak heap of the engine: ${mb(heap)}; peak RSS of the bridge host: ${mb(peakRss(host.pid))}`);
  } finally {
    await host?.stop();
    await a.stop();
    await b.stop();
  }
}

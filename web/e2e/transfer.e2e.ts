/**
 * Moving a mailbox between two servers, end to end: the regular program in
 * Chromium against the bridge host, signed in to one private Dovecot (A),
 * copies that mailbox into a second one (B) through the native routes, and
 * takes the mail rules along into B's Sieve script through the loopback
 * gateway. The servers are read over IMAP connections of the test's own and
 * with dovecot-lda, so the test sees what really arrived: every message once
 * with its flags, keywords and arrival time, a paused run that goes on
 * without a second copy, and a rule that files a delivered mail.
 */
import { spawnSync } from 'node:child_process';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mergeSieveRules, rulesToSieve } from '../src/import/sieve/rulesToSieve.ts';
import { ALL_EXTENSIONS, RULE_CASES } from '../src/import/sieve/testing/ruleCases.ts';
import { fetchOnServer } from './dovecotMail.ts';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, E2E_PASSWORD, ImapProbe, e2eCredentials, signInThroughScreen, startMailPeers, type MailPeers } from './mailFixtures.ts';
import { activeSieveScript, startMailGateway, type MailGateway } from './mailGateway.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

let a: MailPeers;
let b: MailPeers;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;
let gateway: MailGateway;
let caB: Buffer;

interface Seed {
  mailbox: string;
  subject: string;
  flags: string;
  date: string;
  id?: string | null;
  /** Padding of the body, in bytes. */
  pad?: number;
}

const SEEDS: Seed[] = [
  { mailbox: 'INBOX', subject: 'Eins', flags: '\\Seen \\Flagged Kunde', date: '02-Feb-2025 10:00:00 +0000' },
  { mailbox: 'INBOX', subject: 'Zwei', flags: '\\Answered', date: '03-Feb-2025 11:30:00 +0100' },
  { mailbox: 'INBOX', subject: 'Drei', flags: 'Projekt_X', date: '04-Feb-2025 09:15:00 +0000' },
  { mailbox: 'INBOX', subject: 'Vier', flags: '\\Seen', date: '05-Feb-2025 08:00:00 +0000' },
  { mailbox: 'INBOX', subject: 'Ohne Kennung', flags: '\\Seen', date: '06-Feb-2025 08:00:00 +0000', id: null },
  { mailbox: 'INBOX', subject: 'Sechs', flags: '', date: '07-Feb-2025 08:00:00 +0000' },
  { mailbox: 'INBOX', subject: 'Sieben', flags: '\\Seen \\Answered \\Flagged', date: '08-Feb-2025 08:00:00 +0000' },
  { mailbox: 'INBOX', subject: 'Gross', flags: '', date: '09-Feb-2025 08:00:00 +0000', pad: 1_200_000 },
  { mailbox: 'Projekte/Kunde A', subject: 'Kunde eins', flags: '', date: '01-Jan-2024 12:00:00 +0000' },
  { mailbox: 'Projekte/Kunde A', subject: 'Kunde zwei', flags: '\\Flagged', date: '02-Jan-2024 12:00:00 +0000' },
  { mailbox: 'Sent', subject: 'Gesendet eins', flags: '\\Seen', date: '03-Jan-2024 12:00:00 +0000' },
];
const MAILBOXES = ['INBOX', 'Projekte/Kunde A', 'Sent'];
const IN_INBOX = SEEDS.filter((s) => s.mailbox === 'INBOX').length;

interface OnServer {
  subject: string;
  flags: string[];
  internalDate: string;
  messageId: string;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** An INTERNALDATE ("03-Feb-2025 11:30:00 +0100") as its instant, so zones written differently compare equal. */
function instant(text: string): string {
  const m = /^ ?(\d{1,2})-(\w{3})-(\d{4}) (\d{2}):(\d{2}):(\d{2}) ([+-])(\d{2})(\d{2})$/.exec(text);
  if (!m) return 'unreadable ' + text;
  const offset = (m[7] === '-' ? -1 : 1) * (Number(m[8]) * 60 + Number(m[9])) * 60_000;
  return new Date(Date.UTC(Number(m[3]), MONTHS.indexOf(m[2]!), Number(m[1]), Number(m[4]), Number(m[5]), Number(m[6])) - offset).toISOString();
}

/** Every message of the mailbox as the server keeps it (\Recent left out). */
async function onServer(peers: MailPeers, mailbox: string): Promise<OnServer[]> {
  const probe = await ImapProbe.open(peers.imapTlsPort, await readFile(peers.caFile), E2E_ADDRESS, E2E_PASSWORD);
  try {
    await probe.command(`SELECT "${mailbox}"`);
    const text = await probe.command('UID FETCH 1:* (FLAGS INTERNALDATE BODY.PEEK[HEADER.FIELDS (SUBJECT MESSAGE-ID)])').catch(() => '');
    return text
      .split(/^\* \d+ FETCH /m)
      .slice(1)
      .map((chunk) => ({
        subject: /^Subject: (.*)\r$/im.exec(chunk)?.[1] ?? '',
        flags: (/FLAGS \(([^)]*)\)/.exec(chunk)?.[1] ?? '').split(' ').filter((f) => f !== '' && f !== '\\Recent').sort(),
        internalDate: instant(/INTERNALDATE "([^"]+)"/.exec(chunk)?.[1] ?? ''),
        messageId: /^Message-ID: (.*)\r$/im.exec(chunk)?.[1] ?? '',
      }))
      .sort((x, y) => x.subject.localeCompare(y.subject));
  } finally {
    await probe.close();
  }
}

const copy = (options: Record<string, unknown> = {}) =>
  page.evaluate(([target, opts]) => (window as Any).__quorvelTransfer.copyMailbox(target, opts), [e2eCredentials(b), options] as const);

function sievec(file: string): { status: number | null; output: string } {
  const run = spawnSync('sievec', ['-c', join(b.dir, 'dovecot.conf'), file], { encoding: 'utf8' });
  return { status: run.status, output: run.stdout + run.stderr };
}

beforeAll(async () => {
  [a, b] = await Promise.all([startMailPeers(), startMailPeers({ managesieve: true })]);
  const probe = await ImapProbe.open(a.imapTlsPort, await readFile(a.caFile), E2E_ADDRESS, E2E_PASSWORD);
  await probe.command('CREATE "Projekte"');
  await probe.command('CREATE "Projekte/Kunde A"');
  for (const [n, seed] of SEEDS.entries()) {
    const id = seed.id === null ? [] : [`Message-ID: <move-${n}@example.org>`];
    const body = [`Text ${n}`, ...(seed.pad ? ['x'.repeat(76)].flatMap((line) => Array<string>(Math.ceil(seed.pad! / 78)).fill(line)) : [])];
    const mail = ['From: Bea <bea@example.org>', `To: ${E2E_ADDRESS}`, `Subject: ${seed.subject}`, ...id, 'Date: Tue, 15 Dec 2026 10:00:00 +0000', '', ...body].join('\r\n');
    await probe.command(`APPEND "${seed.mailbox}" (${seed.flags}) "${seed.date}"`, mail);
  }
  await probe.close();

  // The program trusts both servers' test authorities.
  const cas = join(a.dir, 'both-ca.pem');
  caB = await readFile(b.caFile);
  await writeFile(cas, Buffer.concat([await readFile(a.caFile), caB]));
  gateway = await startMailGateway({ ca: caB, sievePort: b.sievePort });
  host = await startBridge({ env: { SSL_CERT_FILE: cas, QUORVEL_DNS_SERVER: a.dnsServer } });
  browser = await launchChromium();
  await browser.context.addInitScript(() => localStorage.setItem('tarvik-mail.setting.sender-screening', 'off'));
  page = await browser.newPage();
  await page.goto(host.url);
  await signInThroughScreen(page, a);
  await page.waitForFunction(() => (window as Any).__quorvelTransfer !== undefined && (window as Any).__quorvelMail?.services() !== undefined, undefined, { timeout: 60_000 });
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await gateway?.close();
  await a?.stop();
  await b?.stop();
});

describe('copying a mailbox to another server', () => {
  it('a run paused after its first batch and started again leaves every message once, with flags, keywords and date', async () => {
    const paused = await copy({ pauseAfterBatches: 1 });
    expect(paused.phase).toBe('paused');
    const early = (await onServer(b, 'INBOX')).length;
    expect(early).toBeGreaterThan(0);
    expect(early).toBeLessThan(IN_INBOX);

    const done = await copy();
    expect(done.phase).toBe('done');
    for (const mailbox of MAILBOXES) {
      const [from, to] = [await onServer(a, mailbox), await onServer(b, mailbox)];
      expect(to, mailbox).toEqual(from);
    }
    const ids = (await Promise.all(MAILBOXES.map((m) => onServer(b, m)))).flat().map((m) => m.messageId).filter((id) => id !== '');
    expect(new Set(ids).size).toBe(ids.length);
    expect(ids).toHaveLength(SEEDS.length - 1);
    const inbox = done.folders.find((f: Any) => f.role === 'inbox');
    expect(inbox).toMatchObject({ status: 'done', withMessageId: IN_INBOX - 1, verified: IN_INBOX - 1 });
    const skipped = done.folders.filter((f: Any) => f.status === 'skipped').map((f: Any) => f.skipReason).sort();
    expect(skipped).toEqual(['Junk/Spam nicht gewählt', 'Papierkorb nicht gewählt']);
  });

  it('a second run copies nothing and counts every message as a duplicate', async () => {
    const again = await copy();
    expect(again.phase).toBe('done');
    const sum = (key: string) => again.folders.reduce((n: number, f: Any) => n + f[key], 0);
    expect([sum('copied'), sum('duplicates'), sum('failed')]).toEqual([0, SEEDS.length, 0]);
    expect((await onServer(b, 'INBOX')).length).toBe(IN_INBOX);
  });

  it('a target without room: what does not fit fails with the append\'s reason, and the job still ends', async () => {
    const small = { ...e2eCredentials(b), user: 'small', email: 'small@e2e.quorvel.test', pass: 'smallsecret' };
    const done = await page.evaluate((target) => (window as Any).__quorvelTransfer.copyMailbox(target), small);
    expect(done.phase).toBe('done');
    const inbox = done.folders.find((f: Any) => f.role === 'inbox');
    expect(inbox.status).toBe('error');
    expect(inbox.failed).toBeGreaterThan(0);
    expect(inbox.errors[0].reason).toBe('Mail konnte nicht abgelegt werden');
    expect(done.folders.find((f: Any) => f.role === 'sent')).toMatchObject({ status: 'done', copied: 1 });
  });
});

describe('the rules on the new server', () => {
  it('every converted rule of the table compiles on the server', async () => {
    for (const c of RULE_CASES.filter((x) => x.sieve)) {
      const file = join(b.dir, 'rule.sieve');
      await writeFile(file, mergeSieveRules('require "vacation";\n', rulesToSieve([c.rule], { ...ALL_EXTENSIONS, ...c.options })));
      const compiled = sievec(file);
      expect(compiled.status, `${c.name}: ${compiled.output}`).toBe(0);
    }
  });

  it('the rules step writes its block into the active script, and a delivered mail lands in the rule folder', async () => {
    const credentials = e2eCredentials(b);
    await gateway.putScript(credentials, 'quorvel', 'require "fileinto";\r\n# eigene Regel\r\nif header :contains "subject" "Spam" { fileinto "Junk"; }\r\n');
    await page.evaluate(async () => {
      const { engine, account } = (window as Any).__quorvelMail.services();
      await engine.rules.createRule(account.id, {
        id: '',
        name: 'Rechnungen "Firma"',
        fromContains: ['rechnung@firma.example'],
        moveToFolderId: account.id + ':Projekte/Kunde A',
        markRead: true,
      });
    });
    const result = await page.evaluate(([target, url]) => (window as Any).__quorvelTransfer.moveRules(target, url), [credentials, gateway.url] as const);
    expect(result).toMatchObject({ kind: 'rules', ok: true, text: '1 Regeln als Server-Filter (Sieve) übernommen – sie wirken auch, wenn kein Programm läuft.' });
    expect(result.file).toMatchObject({ name: 'regeln.txt', content: '✓ Rechnungen "Firma"' });
    const active = (await activeSieveScript(gateway, credentials))!;
    expect(active.script.startsWith('require "fileinto";\r\n# quorvel:rules-require begin\r\nrequire ["imap4flags"];\r\n# quorvel:rules-require end\r\n# eigene Regel\r\n')).toBe(true);
    const file = join(b.dir, 'active.sieve');
    await writeFile(file, active.script);
    expect(sievec(file).status).toBe(0);

    const id = `<rule-${Date.now()}@firma.example>`;
    const mail = ['From: Buchhaltung <rechnung@firma.example>', `To: ${E2E_ADDRESS}`, 'Subject: Rechnung 42', `Message-ID: ${id}`, '', 'Anbei die Rechnung.', ''].join('\r\n');
    const lda = spawnSync('/usr/lib/dovecot/dovecot-lda', ['-c', join(b.dir, 'dovecot.conf'), '-d', E2E_ADDRESS, '-f', 'rechnung@firma.example'], { input: mail, encoding: 'utf8' });
    expect(lda.status, lda.stderr).toBe(0);
    const filed = fetchOnServer(b, 'mailbox flags', ['header', 'message-id', id]).map((line) => line.replace(/ ?\\Recent/, ''));
    expect(filed).toEqual(['Projekte/Kunde A\t\\Seen']);

    // Twice: still one block.
    await page.evaluate(([target, url]) => (window as Any).__quorvelTransfer.moveRules(target, url), [credentials, gateway.url] as const);
    const twice = (await activeSieveScript(gateway, credentials))!.script;
    expect(twice).toBe(active.script);
  });

  it('a damaged block on the server fails the step and leaves the script as it was', async () => {
    const credentials = e2eCredentials(b);
    const damaged = 'require "fileinto";\r\n# quorvel:rules begin\r\nif true { stop; }\r\n';
    await gateway.putScript(credentials, 'quorvel', damaged);
    const failed = await page.evaluate(([target, url]) => (window as Any).__quorvelTransfer.moveRules(target, url).then(() => 'ok', (e: Error) => e.message), [credentials, gateway.url] as const);
    expect(failed).toBe('Die Filterregeln am Mail-Server sind unlesbar – die Regeln wurden nicht übertragen.');
    expect((await activeSieveScript(gateway, credentials))!.script).toBe(damaged);
  });
});

/**
 * The IMAP connector's out-of-office reply and folder rights against the
 * project's Dovecot (ManageSieve, Pigeonhole, acl/imap_acl, shared
 * namespace) through the loopback test gateway: what the connector writes
 * is what the server stores and runs, and a share lets the other person in
 * exactly as far as its level says.
 */
import { spawnSync } from 'node:child_process';
import { readdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ImapConnector, imapMailAccount } from '../src/backends/imap/connector.ts';
import { rightsForLevel } from '../src/backends/imap/acl.ts';
import { RemoteGateway, type MailCredentials } from '../src/backends/imap/transports.ts';
import type { AutomaticRepliesSettings, MailFolder } from '../src/store/types.ts';
import { E2E_ADDRESS, E2E_PASSWORD, ImapProbe, e2eCredentials, startMailPeers, type MailPeers } from './mailFixtures.ts';
import { activeSieveScript, startMailGateway, type MailGateway } from './mailGateway.ts';

let peers: MailPeers;
let gateway: MailGateway;
let ca: Buffer;
let connector: ImapConnector;
let credentials: MailCredentials;

beforeAll(async () => {
  peers = await startMailPeers({ managesieve: true });
  ca = await readFile(peers.caFile);
  gateway = await startMailGateway({ ca, sievePort: peers.sievePort });
  credentials = e2eCredentials(peers);
  connector = new ImapConnector(imapMailAccount(E2E_ADDRESS), gateway.url, () => credentials, undefined, new RemoteGateway(gateway.url));
});

afterAll(async () => {
  await gateway?.close();
  await peers?.stop();
});

const activeScript = () => activeSieveScript(gateway, credentials);

function compiles(file: string): { status: number | null; output: string } {
  const result = spawnSync('sievec', ['-c', join(peers.dir, 'dovecot.conf'), file], { encoding: 'utf8' });
  return { status: result.status, output: result.stdout + result.stderr };
}

/** Delivers one mail through Sieve and answers the replies Sieve sent meanwhile. */
async function deliver(extra: string[]): Promise<string[]> {
  const out = join(peers.dir, 'outgoing');
  const before = new Set(await readdir(out));
  const mail = [
    'From: Bea Kunde <bea@kunde.example>',
    `To: ${E2E_ADDRESS}`,
    'Subject: Angebot',
    `Message-ID: <${Date.now()}.${Math.random().toString(16).slice(2)}@kunde.example>`,
    'Date: Tue, 15 Dec 2026 10:00:00 +0000',
    ...extra,
    '',
    'Hallo Anna',
    '',
  ].join('\r\n');
  const lda = spawnSync('/usr/lib/dovecot/dovecot-lda', ['-c', join(peers.dir, 'dovecot.conf'), '-d', E2E_ADDRESS, '-f', 'bea@kunde.example'], {
    input: mail,
    encoding: 'utf8',
  });
  if (lda.status !== 0) throw new Error('dovecot-lda failed: ' + lda.stderr);
  const names = (await readdir(out)).filter((name) => !before.has(name));
  return Promise.all(names.map((name) => readFile(join(out, name), 'utf8')));
}

describe('automatic replies on the server', () => {
  it.each<[string, AutomaticRepliesSettings]>([
    ['always on', { status: 'alwaysEnabled', message: 'Ich bin bis Freitag im Urlaub.\n.\nGruß Anna' }],
    ['scheduled', { status: 'scheduled', message: 'Zurück am 16.', start: '2025-07-01T08:00:00.000Z', end: '2099-07-15T18:00:00.000Z' }],
  ])('%s: the written script is the active one, compiles and reads back', async (_name, settings) => {
    await connector.setAutomaticReplies(settings);
    const active = await activeScript();
    expect(active?.name).toBe('quorvel');
    const file = join(peers.dir, 'check.sieve');
    await writeFile(file, active!.script);
    const compiled = compiles(file);
    expect(compiled.status, compiled.output).toBe(0);
    expect(await connector.getAutomaticReplies()).toEqual(settings);
  });

  it('answers a delivered mail, but not one marked as spam', async () => {
    await connector.setAutomaticReplies({ status: 'alwaysEnabled', message: 'Bin im Urlaub.' });
    const replies = await deliver([]);
    expect(replies).toHaveLength(1);
    expect(replies[0]).toMatch(/^To: .*bea@kunde\.example/m);
    expect(replies[0]).toContain('Bin im Urlaub.');
    expect(await deliver(['X-Spam-Flag: YES'])).toEqual([]);
  });

  it('keeps a change made between read and write, and turning off keeps the rest of the script', async () => {
    await connector.setAutomaticReplies({ status: 'disabled', message: '' });
    gateway.beforePut = () => gateway.putScript(credentials, 'quorvel', 'require "fileinto";\r\nif header :contains "Subject" "Rechnung" { fileinto "INBOX"; }\r\n');
    await connector.setAutomaticReplies({ status: 'alwaysEnabled', message: 'Weg.' });
    const puts = gateway.received.filter((call) => call.route === 'sieveput');
    expect(puts.length).toBeGreaterThanOrEqual(2);
    const script = (await activeScript())!.script;
    expect(script).toMatch(/^require "fileinto";\r\n# quorvel:vacation begin[\s\S]*# quorvel:vacation end\r\nif header/);
    await connector.setAutomaticReplies({ status: 'disabled', message: '' });
    expect((await activeScript())!.script).toBe('require "fileinto";\r\nif header :contains "Subject" "Rechnung" { fileinto "INBOX"; }\r\n');
    expect(await connector.sieveExtensions()).toEqual(expect.arrayContaining(['vacation', 'date', 'relational', 'fileinto']));
  });
});

describe('folder rights on the server', () => {
  it('level "read" lets the other person select the folder but not add to it', async () => {
    const own = await ImapProbe.open(peers.imapTlsPort, ca, E2E_ADDRESS, E2E_PASSWORD);
    await own.command('CREATE "Teilen"');
    const folder = { id: 'x', accountId: connector.account.id, remoteId: 'Teilen', name: 'Teilen', role: 'other', unreadCount: 0, totalCount: 0 } as MailFolder;
    const info = await connector.sharingInfo(true);
    expect(info).toMatchObject({ acl: true, namespaces: { other: [{ prefix: 'shared/' }] } });
    await connector.setFolderAcl(folder, ' bob ', rightsForLevel('read', info!.rights));
    const acl = await connector.getFolderAcl(folder);
    expect(acl.entries).toContainEqual({ identifier: 'bob', rights: 'lrs', level: 'read' });

    const bob = await ImapProbe.open(peers.imapTlsPort, ca, 'bob', 'bobsecret');
    const shared = `shared/${E2E_ADDRESS}/Teilen`;
    await bob.command(`SELECT "${shared}"`);
    // LITERAL+: the server answers the APPEND itself, not the wait for the literal.
    const mail = 'Subject: x\r\n\r\nx';
    await expect(bob.command(`APPEND "${shared}" {${mail.length}+}\r\n${mail}`)).rejects.toThrow(/NO/);
    await bob.close();
    await own.close();

    await expect(connector.setFolderAcl(folder, 'bob', 'lrs?')).rejects.toThrow('Ungültige Rechte');
    await connector.setFolderAcl(folder, 'bob', '');
    expect((await connector.getFolderAcl(folder)).entries?.map((e) => e.identifier)).not.toContain('bob');
  });

  it('refuses a change the server does not allow with the gateway text', async () => {
    const other = { id: 'y', accountId: connector.account.id, remoteId: 'Gibt-es-nicht', name: 'x', role: 'other', unreadCount: 0, totalCount: 0 } as MailFolder;
    await expect(connector.setFolderAcl(other, 'bob', 'lrs')).rejects.toMatchObject({ status: 403 });
  });
});

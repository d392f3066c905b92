/**
 * The reader's attachment bar over an IMAP account on the project's Dovecot,
 * in Chromium against the bridge host with the native test hooks: saving
 * writes the file with its download mark, and a program attachment is not
 * opened but saved instead. A mail signed with openssl hides its smime.p7s
 * and shows the signature line.
 */
import { execFileSync } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { E2E_ADDRESS, mailWithFiles, openImapSession, signInTestAccount, startTestMailbox, type ImapSession } from './mailFixtures.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

let session: ImapSession | undefined;
let page: Page;
let dir = '';
const savePath = () => join(dir, 'gespeichert.bin');

async function signedMail(): Promise<string> {
  const run = (...args: string[]) => execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  run('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'bea.key', '-out', 'bea.pem', '-days', '30', '-subj', '/CN=Bea Beispiel',
    '-addext', 'subjectAltName=email:bea@example.org', '-addext', 'extendedKeyUsage=emailProtection');
  await writeFile(join(dir, 'content.txt'), 'Content-Type: text/plain; charset=utf-8\n\nUnterschrieben.\n');
  run('cms', '-sign', '-in', 'content.txt', '-out', 'signed.eml', '-signer', 'bea.pem', '-inkey', 'bea.key');
  const signed = (await readFile(join(dir, 'signed.eml'), 'latin1')).replace(/\r?\n/g, '\r\n');
  return [
    'From: Bea <bea@example.org>',
    `To: ${E2E_ADDRESS}`,
    'Subject: Signiert',
    `Message-ID: <signed.${Date.now()}@example.org>`,
    'Date: Tue, 15 Dec 2026 11:00:00 +0000',
    signed,
  ].join('\r\n');
}

beforeAll(async () => {
  dir = await mkdtemp(join(tmpdir(), 'qvl-att-e2e-'));
  session = await openImapSession({ QUORVEL_TEST_SAVE_PATH: savePath() });
  page = session.page;
  await session.probe.command('APPEND "INBOX"', mailWithFiles('Vertrag', [{ name: 'Vertrag.pdf', type: 'application/pdf', data: '%PDF-1.4 Vertrag' }]));
  await session.probe.command('APPEND "INBOX"', mailWithFiles('Starter', [{ name: 'starter.desktop', type: 'application/x-desktop', data: '[Desktop Entry]\nExec=true\n' }]));
  await session.probe.command('APPEND "INBOX"', await signedMail());
  await signInTestAccount(page, session.peers);
  await startTestMailbox(page);
  await page.waitForFunction(() => (window as Any).__quorvelReader !== undefined);
  await page.evaluate(() => {
    (window as Any).__fileNotices = [];
    window.addEventListener('quorvel:file-notice', (e) => (window as Any).__fileNotices.push((e as CustomEvent).detail.text));
  });
});

afterAll(async () => {
  await session?.stop();
  if (dir) await rm(dir, { recursive: true, force: true });
});

async function openMail(subject: string): Promise<void> {
  const id = await page.evaluate(async (s) => {
    const rows = await (window as Any).__imapBox.db.messages.toArray();
    return rows.find((row: Any) => row.subject === s).id as string;
  }, subject);
  await page.evaluate((messageId) => (window as Any).__quorvelReader.open(messageId), id);
}

const notices = () => page.evaluate(() => (window as Any).__fileNotices as string[]);
const opened = () => page.evaluate(() => (window as Any).__quorvel.invoke('__opened') as Promise<string[]>);

describe('attachment bar over IMAP', () => {
  it('saves a file with its download mark and says where', async () => {
    await openMail('Vertrag');
    const pane = page.locator('#reader-imap-root');
    await pane.locator('.attachment-card', { hasText: 'Vertrag.pdf' }).getByRole('button', { name: 'Speichern' }).click();
    await expect.poll(notices).toEqual([expect.stringMatching(/^Gespeichert unter .+: gespeichert\.bin$/)]);
    expect(await readFile(savePath(), 'latin1')).toBe('%PDF-1.4 Vertrag');
    expect(execFileSync('getfattr', ['--only-values', '-n', 'user.Zone.Identifier', savePath()]).toString()).toContain('ZoneId=3');
  });

  it('does not open a .desktop file but saves it, and the opener record stays empty', async () => {
    await openMail('Starter');
    const before = await opened();
    const pane = page.locator('#reader-imap-root');
    await pane.locator('.attachment-card', { hasText: 'starter.desktop' }).locator('.attachment-open').click();
    await expect.poll(notices).toContain(
      'Programme und Skripte öffnet die App aus Sicherheitsgründen nicht direkt. Bitte speichern Sie die Datei und prüfen Sie sie vor dem Öffnen.',
    );
    await expect.poll(async () => (await readFile(savePath(), 'latin1').catch(() => '')).includes('[Desktop Entry]')).toBe(true);
    expect(await opened()).toEqual(before);
  });

  it('hides smime.p7s of a signed mail and shows the signature line', async () => {
    await openMail('Signiert');
    const pane = page.locator('#reader-imap-root');
    await pane.locator('.smime-status').getByText('Signatur gültig – Inhalt unverändert').waitFor({ timeout: 15_000 });
    expect(await pane.locator('.smime-status').textContent()).toContain('Bea Beispiel <bea@example.org>');
    expect(await pane.locator('.attachment-card').count()).toBe(0);
  });
});

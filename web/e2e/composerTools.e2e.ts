/**
 * The composer's tools end to end, in Chromium against the bridge host with
 * an IMAP account on the project's Dovecot and the SMTP sink: a drop marked
 * for automatic Bcc is in the envelope of a sent mail; the invoice line of
 * the reader forwards an invoice to an accounting drop; an attachment
 * edited through the native local-edit commands (the test rewrites the copy
 * the opener record names) comes back as the attachment of a reply; the
 * signature manager takes a signature with a cid: logo from a sent mail as
 * a data: picture and reads installed signatures from the fixture folder
 * named by QUORVEL_SIGNATURES_DIR.
 */
import { mkdtemp, rm, stat, utimes, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { E2E_ADDRESS, mailWithFiles, openImapSession, signInTestAccount, startTestMailbox, type ImapSession, type MailPeers } from './mailFixtures.ts';
import { allParts, decodedBody, parsePart } from './mailMime.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

let session: ImapSession | undefined;
let peers: MailPeers;
let page: Page;
let signatureDir = '';
const LOGO_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

function sentWithLogo(): string {
  return [
    `From: Anna <${E2E_ADDRESS}>`,
    'To: Bob <bob@example.org>',
    'Subject: Angebot verschickt',
    `Message-ID: <sent-logo.${Date.now()}@e2e.quorvel.test>`,
    'Date: Mon, 14 Dec 2026 09:00:00 +0000',
    'MIME-Version: 1.0',
    'Content-Type: multipart/related; boundary="rel"',
    '',
    '--rel',
    'Content-Type: text/html; charset=utf-8',
    '',
    '<div>Hallo Bob,<br>anbei.</div><div class="gmail_signature"><b>Anna Berg</b><br><img src="cid:logo@firma" alt="Firma" width="40" height="40"></div>',
    '<div class="gmail_quote">Am Montag schrieb Bob:<div class="gmail_signature">Bob Kunde</div></div>',
    '--rel',
    'Content-Type: image/png; name="logo.png"',
    'Content-ID: <logo@firma>',
    'Content-Disposition: inline; filename="logo.png"',
    'Content-Transfer-Encoding: base64',
    '',
    LOGO_PNG,
    '--rel--',
    '',
  ].join('\r\n');
}

const DROPS = [
  { id: 'd1', name: 'Lexware Office', address: 'belege@lexware.example', autoBcc: false },
  { id: 'd2', name: 'CRM', address: 'crm-bcc@example.org', autoBcc: true },
  { id: 'd3', name: 'Kaputt', address: 'ohne-at-zeichen', autoBcc: true },
];

const dialog = () => page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
const reader = () => page.locator('#compose-test-reader');

async function sentTo(address: string, subject: string) {
  const find = () => peers.received.find((mail) => mail.to.includes(address) && mail.data.includes(subject));
  await expect.poll(() => find() !== undefined, { timeout: 20_000 }).toBe(true);
  return find()!;
}

beforeAll(async () => {
  signatureDir = await mkdtemp(join(tmpdir(), 'qvl-signatures-'));
  await writeFile(join(signatureDir, 'Büro.htm'), '<html><body><p>Anna Berg &ndash; Büro</p></body></html>');
  session = await openImapSession({ QUORVEL_SIGNATURES_DIR: signatureDir });
  ({ peers, page } = session);
  await session.probe.command('APPEND "Sent"', sentWithLogo());
  await session.probe.command('APPEND "INBOX"', mailWithFiles('Rechnung 4711', [{ name: 'invoice_4711.pdf', type: 'application/pdf', data: '%PDF-1.4 Rechnung' }]));
  await session.probe.command('APPEND "INBOX"', mailWithFiles('Angebot zum Prüfen', [{ name: 'Angebot.odt', type: 'application/vnd.oasis.opendocument.text', data: 'alte Fassung' }]));
  await signInTestAccount(page, peers);
  await startTestMailbox(page);
  await page.evaluate((drops) => {
    localStorage.setItem('tarvik-mail.maildrops', JSON.stringify(drops));
    localStorage.setItem('quorvel.pref.undoSeconds', '1');
  }, DROPS);
});

afterAll(async () => {
  await session?.stop();
  if (signatureDir) await rm(signatureDir, { recursive: true, force: true });
});

describe('mail drops and local editing against Dovecot and the SMTP sink', () => {
  it('puts the automatic Bcc drop into the envelope of a new mail, and not the drop without at sign', async () => {
    await page.evaluate(() => (window as Any).__quorvelCompose.open());
    await expect.poll(() => dialog().getByLabel('Bcc', { exact: true }).inputValue()).toContain('crm-bcc@example.org');
    expect(await dialog().getByLabel('Bcc', { exact: true }).inputValue()).not.toContain('ohne-at-zeichen');
    await dialog().getByLabel('An', { exact: true }).fill('bob@example.org');
    await dialog().getByLabel('Betreff', { exact: true }).fill('Mit Ablage');
    await dialog().getByRole('textbox', { name: 'Nachricht' }).click();
    await page.keyboard.type('Hallo Bob.');
    await dialog().getByRole('button', { name: 'Senden', exact: true }).click();
    const mail = await sentTo('bob@example.org', 'Mit Ablage');
    expect(mail.to).toEqual(expect.arrayContaining(['bob@example.org', 'crm-bcc@example.org']));
    expect(mail.data).not.toMatch(/^Bcc:/im);
  });

  it('forwards an invoice mail to the accounting drop from the invoice line', async () => {
    await page.evaluate(() => (window as Any).__quorvelCompose.read('Rechnung 4711'));
    const line = reader().locator('.attachment-invoice');
    await line.getByText('Rechnung erkannt').waitFor({ timeout: 15_000 });
    expect(await line.getByRole('button').allTextContents()).toEqual(['An Lexware Office senden']);
    await line.getByRole('button', { name: 'An Lexware Office senden' }).click();
    await line.getByText('An Lexware Office gesendet').waitFor();
    const mail = await sentTo('belege@lexware.example', 'WG: Rechnung 4711');
    const parts = allParts(parsePart(mail.data));
    const pdf = parts.find((p) => /invoice_4711\.pdf/.test(p.headers.get('content-disposition') ?? p.headers.get('content-type') ?? ''));
    expect(decodedBody(pdf!).toString('latin1')).toBe('%PDF-1.4 Rechnung');
  });

  it('edits an attachment through the native commands and sends it back as a reply', async () => {
    await page.evaluate(() => (window as Any).__quorvelCompose.read('Angebot zum Prüfen'));
    const before = await page.evaluate(() => (window as Any).__quorvel.invoke('__opened') as Promise<string[]>);
    const card = reader().locator('.attachment-card', { hasText: 'Angebot.odt' });
    await card.waitFor({ timeout: 15_000 });
    await card.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Bearbeiten' }).click();
    const edit = page.getByRole('dialog', { name: 'Mit installiertem Programm bearbeiten' });
    await edit.getByRole('button', { name: 'Im Programm öffnen' }).click();
    await edit.getByText('Die Datei ist in Ihrem Office-Programm geöffnet.').waitFor();
    await edit.getByText('Warte auf Speichern …').waitFor();
    let path = '';
    await expect
      .poll(async () => (path = (await page.evaluate(() => (window as Any).__quorvel.invoke('__opened') as Promise<string[]>)).slice(before.length)[0] ?? ''))
      .toMatch(/Angebot\.odt$/);
    // The office program saves: new content, a later modification time.
    await writeFile(path, 'neue Fassung');
    const later = new Date((await stat(path)).mtimeMs + 5000);
    await utimes(path, later, later);
    await edit.getByText(/^✓ Änderungen gespeichert um \d\d:\d\d:\d\d$/).waitFor({ timeout: 10_000 });
    await edit.getByRole('button', { name: /Als Antwort senden/ }).click();
    await dialog().getByText(/Angebot\.odt/).waitFor();
    await expect.poll(() => stat(path).then(() => true, () => false)).toBe(false);
    await dialog().getByRole('button', { name: 'Senden', exact: true }).click();
    const mail = await sentTo('bea@example.org', 'Angebot.odt');
    const parts = allParts(parsePart(mail.data));
    const file = parts.find((p) => /Angebot\.odt/.test(p.headers.get('content-disposition') ?? p.headers.get('content-type') ?? ''));
    expect(decodedBody(file!).toString('utf8')).toBe('neue Fassung');
  });

  it('takes a signature with its cid logo from a sent mail and the installed ones from the signature folder', async () => {
    await page.evaluate(() => (window as Any).__quorvelCompose.open());
    await dialog().getByRole('button', { name: /^Signatur: .* – andere wählen$/ }).click();
    await dialog().getByRole('menuitem', { name: 'Signaturen verwalten …' }).click();
    const manager = page.getByRole('dialog', { name: 'Signaturen' });
    await manager.getByRole('button', { name: /Übernehmen ▾/ }).click();
    await manager.getByRole('menuitem', { name: 'Aus dem Microsoft-Mailprogramm' }).click();
    await manager.getByText('1 Signaturen übernommen.').waitFor();
    const listed = manager.getByRole('listbox', { name: 'Signaturen' }).getByRole('option');
    expect(await listed.count()).toBe(1);
    expect(await listed.first().textContent()).toMatch(/^Büro/);

    await manager.getByRole('button', { name: /Übernehmen ▾/ }).click();
    await manager.getByRole('menuitem', { name: 'Aus einer gesendeten Mail' }).click();
    const box = manager.getByRole('group', { name: 'Aus einer gesendeten Mail übernehmen' });
    await box.getByText('Gefundene Signatur').waitFor({ timeout: 15_000 });
    await box.getByRole('button', { name: 'Übernehmen' }).click();
    await manager.getByText(`Signatur „${E2E_ADDRESS}“ übernommen.`).waitFor();
    const src = await manager.getByTestId('signature-preview').locator('img').getAttribute('src');
    expect(src).toBe('data:image/png;base64,' + LOGO_PNG);
    expect(await manager.getByTestId('signature-preview').textContent()).not.toContain('Bob Kunde');
    await manager.getByRole('button', { name: 'Speichern' }).click();
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('quorvel.signatureLibrary') ?? '{}'));
    expect(stored.signatures.map((s: Any) => s.name)).toEqual(['Büro', E2E_ADDRESS]);
    expect(stored.signatures[1].html).toContain('data:image/png;base64,');
    await dialog().getByRole('button', { name: 'Verwerfen' }).click();
  });
});

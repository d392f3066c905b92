/**
 * The reader's attachment bar over an IMAP account on the project's Dovecot,
 * in Chromium against the bridge host with the native test hooks: saving
 * writes the file with its download mark, and a program attachment is not
 * opened but saved instead, also a Windows program without extension (known
 * by its bytes); a save onto a link is refused and says why. A mail signed
 * with openssl hides its smime.p7s and shows the signature line; a mail that
 * carries that signed part beside its own text and an attachment says that
 * only a part is signed and marks the unsigned attachment; an enveloped
 * signed mail (smime.p7m) shows its signed content under the verdict. The file viewer opens a PDF made by qpdf
 * that carries factur-x.xml after another XML on its invoice card, and the
 * app's own PDF renderer (pdf.js in its worker, under the page's content
 * security policy) draws a page and names a file encrypted by qpdf as
 * locked.
 */
import { execFileSync } from 'node:child_process';
import { lstat, mkdtemp, readFile, rm, symlink, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { E2E_ADDRESS, mailWithFiles, openImapSession, signInTestAccount, startTestMailbox, type ImapSession } from './mailFixtures.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

let session: ImapSession | undefined;
let page: Page;
let dir = '';
const savePath = () => join(dir, 'gespeichert.bin');

/** Bea's signed part (its multipart/signed entity), made once with openssl. */
async function signedPart(): Promise<string> {
  const run = (...args: string[]) => execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  run('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'bea.key', '-out', 'bea.pem', '-days', '30', '-subj', '/CN=Bea Beispiel',
    '-addext', 'subjectAltName=email:bea@example.org', '-addext', 'extendedKeyUsage=emailProtection');
  await writeFile(join(dir, 'content.txt'), 'Content-Type: text/plain; charset=utf-8\n\nUnterschrieben.\n');
  run('cms', '-sign', '-in', 'content.txt', '-out', 'signed.eml', '-signer', 'bea.pem', '-inkey', 'bea.key');
  return (await readFile(join(dir, 'signed.eml'), 'latin1')).replace(/\r?\n/g, '\r\n');
}

/** The same content signed and enveloped in one smime.p7m part (after signedPart made the key). */
async function opaqueSignedMail(): Promise<string> {
  execFileSync('openssl', ['cms', '-sign', '-nodetach', '-in', 'content.txt', '-out', 'opaque.eml', '-signer', 'bea.pem', '-inkey', 'bea.key'], { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  const opaque = (await readFile(join(dir, 'opaque.eml'), 'latin1')).replace(/\r?\n/g, '\r\n');
  return ['From: Bea <bea@example.org>', `To: ${E2E_ADDRESS}`, 'Subject: Eingepackt', `Message-ID: <opaque.${Date.now()}@example.org>`, 'Date: Tue, 15 Dec 2026 11:40:00 +0000', opaque].join('\r\n');
}

/** Bea's signed part carried in a mail beside text and an attachment of someone else. */
function partlySignedMail(signed: string): string {
  return [
    'From: Bea <bea@example.org>',
    `To: ${E2E_ADDRESS}`,
    'Subject: Teilweise signiert',
    `Message-ID: <partly.${Date.now()}@example.org>`,
    'Date: Tue, 15 Dec 2026 11:30:00 +0000',
    'MIME-Version: 1.0',
    'Content-Type: multipart/mixed; boundary="aussen"',
    '',
    '--aussen',
    'Content-Type: text/plain; charset=utf-8',
    '',
    'Neue Bankverbindung: DE00 1234 5678',
    '--aussen',
    signed.replace(/(\r\n)+$/, ''),
    '--aussen',
    'Content-Type: application/pdf; name="rechnung.pdf"',
    'Content-Disposition: attachment; filename="rechnung.pdf"',
    'Content-Transfer-Encoding: base64',
    '',
    Buffer.from('%PDF-1.4 Rechnung').toString('base64'),
    '--aussen--',
    '',
  ].join('\r\n');
}

async function signedMail(signed: string): Promise<string> {
  return [
    'From: Bea <bea@example.org>',
    `To: ${E2E_ADDRESS}`,
    'Subject: Signiert',
    `Message-ID: <signed.${Date.now()}@example.org>`,
    'Date: Tue, 15 Dec 2026 11:00:00 +0000',
    signed,
  ].join('\r\n');
}

/** A one-page PDF with a blue box, its cross-reference table written exactly. */
function plainPdf(): Buffer {
  const content = '0 0 1 rg 72 700 200 60 re f';
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  let out = '%PDF-1.7\n';
  const offsets = objects.map((body, i) => {
    const at = out.length;
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

const CII_FIXTURE = fileURLToPath(new URL('../src/einvoice/fixtures/cii-credit-note.xml', import.meta.url));
let invoicePdf = '';

/** The plain PDF, the same with a delivery note and factur-x.xml attached, and the same encrypted. */
async function pdfFixtures(): Promise<{ plain: Buffer; invoice: Buffer; locked: Buffer }> {
  const at = (name: string) => join(dir, name);
  await writeFile(at('plan.pdf'), plainPdf());
  await writeFile(at('anlage.xml'), '<?xml version="1.0" encoding="UTF-8"?>\n<Lieferschein><Nummer>LS-77</Nummer></Lieferschein>\n');
  await writeFile(at('factur-x.xml'), await readFile(CII_FIXTURE));
  invoicePdf = at('rechnung.pdf');
  const attach = (name: string) => ['--add-attachment', at(name), '--mimetype=text/xml', '--'];
  execFileSync('qpdf', [at('plan.pdf'), invoicePdf, ...attach('anlage.xml'), ...attach('factur-x.xml')]);
  execFileSync('qpdf', ['--encrypt', 'geheim', 'geheim', '256', '--', at('plan.pdf'), at('gesperrt.pdf')]);
  return { plain: await readFile(at('plan.pdf')), invoice: await readFile(invoicePdf), locked: await readFile(at('gesperrt.pdf')) };
}

beforeAll(async () => {
  dir = await mkdtemp(join(tmpdir(), 'qvl-att-e2e-'));
  const pdfs = await pdfFixtures();
  session = await openImapSession({ QUORVEL_TEST_SAVE_PATH: savePath() });
  page = session.page;
  await session.probe.command('APPEND "INBOX"', mailWithFiles('Vertrag', [{ name: 'Vertrag.pdf', type: 'application/pdf', data: '%PDF-1.4 Vertrag' }]));
  await session.probe.command('APPEND "INBOX"', mailWithFiles('Starter', [{ name: 'starter.desktop', type: 'application/x-desktop', data: '[Desktop Entry]\nExec=true\n' }]));
  const signed = await signedPart();
  await session.probe.command('APPEND "INBOX"', await signedMail(signed));
  await session.probe.command('APPEND "INBOX"', partlySignedMail(signed));
  await session.probe.command('APPEND "INBOX"', await opaqueSignedMail());
  // A Windows program without an extension: the "MZ" header pointing to its "PE" header.
  const program = Buffer.alloc(128);
  program.write('MZ', 0, 'latin1');
  program.writeUInt32LE(0x40, 0x3c);
  program.write('PE\0\0', 0x40, 'latin1');
  await session.probe.command('APPEND "INBOX"', mailWithFiles('Programm', [{ name: 'Rechnungsdaten', type: 'application/octet-stream', data: program }]));
  await session.probe.command('APPEND "INBOX"', mailWithFiles('E-Rechnung', [{ name: 'Rechnung_4711.pdf', type: 'application/pdf', data: pdfs.invoice }]));
  await session.probe.command('APPEND "INBOX"', mailWithFiles('Plan', [{ name: 'plan.pdf', type: 'application/pdf', data: pdfs.plain }]));
  await session.probe.command('APPEND "INBOX"', mailWithFiles('Gesperrt', [{ name: 'gesperrt.pdf', type: 'application/octet-stream', data: pdfs.locked }]));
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

describe('hostile attachments and signatures over IMAP', () => {
  it('does not open a Windows program without extension, known by its bytes, but saves it', async () => {
    await openMail('Programm');
    const before = await opened();
    const pane = page.locator('#reader-imap-root');
    await pane.locator('.attachment-card', { hasText: 'Rechnungsdaten' }).locator('.attachment-open').click();
    await expect.poll(async () => (await notices()).filter((text) => text.startsWith('Programme und Skripte')).length).toBe(2);
    await expect.poll(async () => (await readFile(savePath()).catch(() => Buffer.alloc(0))).subarray(0, 2).toString()).toBe('MZ');
    expect(await opened()).toEqual(before);
  });

  it('says that only a part is signed and marks the unsigned attachment', async () => {
    await openMail('Teilweise signiert');
    const pane = page.locator('#reader-imap-root');
    const status = pane.locator('.smime-status');
    await status.getByText('Nur ein Teil der Mail ist signiert').waitFor({ timeout: 15_000 });
    expect(await status.textContent()).not.toContain('Signatur gültig');
    expect(await status.locator('.smime-partly').textContent()).toBe('Signiert ist nur: Text. Nicht signiert und nicht geprüft: Text, „rechnung.pdf“.');
    expect(await pane.locator('.attachment-card', { hasText: 'rechnung.pdf' }).textContent()).toContain('nicht signiert');
  });

  it('shows the signed content of an enveloped signed mail under its verdict', async () => {
    await openMail('Eingepackt');
    const pane = page.locator('#reader-imap-root');
    await pane.locator('.smime-status').getByText('Signatur gültig – Inhalt unverändert').waitFor({ timeout: 15_000 });
    await pane.getByText('Unterschrieben.').waitFor();
  });

  it('refuses to save onto a link at the chosen name and says why', async () => {
    const elsewhere = join(dir, 'anderswo.txt');
    await writeFile(elsewhere, 'alt');
    await rm(savePath(), { force: true });
    await symlink(elsewhere, savePath());
    await openMail('Vertrag');
    const pane = page.locator('#reader-imap-root');
    await pane.locator('.attachment-card', { hasText: 'Vertrag.pdf' }).getByRole('button', { name: 'Speichern' }).click();
    await expect
      .poll(async () => (await notices()).at(-1))
      .toMatch(/^„Vertrag\.pdf“ konnte nicht gespeichert werden\. Der gewählte Ort ist eine Verknüpfung/);
    expect(await readFile(elsewhere, 'latin1')).toBe('alt');
    expect((await lstat(savePath())).isSymbolicLink()).toBe(true);
    await rm(savePath());
  });
});

describe('file viewer over IMAP', () => {
  const viewer = (name: string) => page.getByRole('dialog', { name: `Ansicht: ${name}` });
  const view = async (subject: string, name: string) => {
    await openMail(subject);
    await page.locator('#reader-imap-root .attachment-card', { hasText: name }).locator('.attachment-open').click();
    await viewer(name).waitFor();
  };
  const close = async (name: string) => {
    await page.keyboard.press('Escape');
    await viewer(name).waitFor({ state: 'detached' });
  };

  it('opens a PDF carrying factur-x.xml after another XML on its invoice card', async () => {
    expect(execFileSync('pdfdetach', ['-list', invoicePdf]).toString()).toMatch(/1: anlage\.xml\n2: factur-x\.xml/);
    expect((await readFile(invoicePdf, 'latin1')).match(/\/Type \/EmbeddedFile[^>]*\/Filter \/FlateDecode/g)).toHaveLength(2);
    await view('E-Rechnung', 'Rechnung_4711.pdf');
    await viewer('Rechnung_4711.pdf').getByText('ZUGFeRD / Factur-X / XRechnung (CII)').waitFor();
    await viewer('Rechnung_4711.pdf').getByText('Kabelwerk Nord AG').first().waitFor();
    expect(await viewer('Rechnung_4711.pdf').getByRole('button', { name: 'PDF anzeigen' }).count()).toBe(1);
    await close('Rechnung_4711.pdf');
  });

  it("draws a PDF's page with the app's renderer and names an encrypted one as locked", async () => {
    // The page query switch forces the app's own renderer.
    await page.evaluate(() => history.replaceState(null, '', location.pathname + '?pdfviewer=app'));
    const violations: string[] = [];
    page.on('console', (m) => /Content.Security.Policy|Refused/i.test(m.text()) && violations.push(m.text()));
    await view('Plan', 'plan.pdf');
    await viewer('plan.pdf').locator('.pdf-page canvas').waitFor({ timeout: 15_000 });
    expect(await viewer('plan.pdf').locator('.pdf-counter').textContent()).toBe('Seite 1 von 1');
    // The page is drawn: the blue box's pixels are there.
    const blue = await viewer('plan.pdf')
      .locator('.pdf-page canvas')
      .evaluate((canvas: HTMLCanvasElement) => {
        const data = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
        let count = 0;
        for (let i = 0; i < data.length; i += 4) if (data[i]! < 40 && data[i + 1]! < 40 && data[i + 2]! > 200) count++;
        return count;
      });
    expect(blue).toBeGreaterThan(100);
    await close('plan.pdf');

    await view('Gesperrt', 'gesperrt.pdf');
    await viewer('gesperrt.pdf')
      .getByRole('alert')
      .getByText('Diese PDF ist mit einem Kennwort geschützt. Bitte laden Sie sie herunter oder öffnen Sie sie mit einer anderen App.')
      .waitFor({ timeout: 15_000 });
    expect(await viewer('gesperrt.pdf').getByRole('alert').getByRole('button', { name: /Speichern/ }).count()).toBe(1);
    await close('gesperrt.pdf');
    await page.evaluate(() => history.replaceState(null, '', location.pathname));
    expect(violations).toEqual([]);
  });
});
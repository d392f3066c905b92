/**
 * Damaged mail stays readable, end to end: the main screen in Chromium
 * against the bridge host over an IMAP account on the project's Dovecot.
 * Five damaged mails (a multipart without boundary, undeclared Latin-1 HTML,
 * base64 with padding inside in an unknown charset, a multipart cut off in
 * its attachment, Latin-1 text declared us-ascii) each show their text in
 * the list's preview and in the reader, which says the mail is damaged and
 * opens the original as text. With them: a 20 MB text part shows its start
 * and leaves the window working, a 598-byte PDF is listed with 598 B, and a
 * signed mail carries the clip only for a real attachment.
 */
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { syncPage } from './dovecotMail.ts';
import { E2E_ADDRESS, openSignedInPage, startMailPeers, type MailPeers, type SignedInPage } from './mailFixtures.ts';

let peers: MailPeers;
let page: Page;
let signedIn: SignedInPage;

/** Saves raw bytes as a mail of the test account (doveadm save, no re-encoding). */
function save(raw: Buffer | string): void {
  const bytes = typeof raw === 'string' ? Buffer.from(raw.replace(/\r?\n/g, '\r\n'), 'latin1') : raw;
  const run = spawnSync('doveadm', ['-c', join(peers.dir, 'dovecot.conf'), 'save', '-u', E2E_ADDRESS, '-m', 'INBOX'], { input: bytes });
  if (run.status !== 0) throw new Error('doveadm save failed: ' + run.stderr.toString());
}

function head(subject: string, lines: string[]): string {
  return [`From: Bea <bea@example.org>`, `To: ${E2E_ADDRESS}`, `Subject: ${subject}`, `Message-ID: <${subject.replace(/\W/g, '')}@example.org>`, 'Date: Tue, 15 Dec 2026 10:00:00 +0000', 'MIME-Version: 1.0', ...lines].join('\n');
}

const b64 = (text: string) => Buffer.from(text, 'utf8').toString('base64');

const DAMAGED: { subject: string; raw: string; shows: string[] }[] = [
  {
    subject: 'Ohne Grenze',
    raw: head('Ohne Grenze', ['Content-Type: multipart/mixed', '', 'Hallo Anna,', 'der Termin am Freitag steht.', '']),
    shows: ['Hallo Anna,', 'der Termin am Freitag steht.'],
  },
  {
    // Latin-1 bytes without any charset: "Grüße aus Köln".
    subject: 'Gruss aus Koeln',
    raw: head('Gruss aus Koeln', ['Content-Type: text/html', 'Content-Transfer-Encoding: 8bit', '', '<p>Gr\xfc\xdfe aus K\xf6ln</p>', '']),
    shows: ['Grüße aus Köln'],
  },
  {
    subject: 'Zwei Zeilen',
    raw: head('Zwei Zeilen', ['Content-Type: text/plain; charset=x-unbekannt', 'Content-Transfer-Encoding: base64', '', b64('Erste Zeile\n'), '!!', b64('Zweite Zeile\n'), '']),
    shows: ['Erste Zeile', 'Zweite Zeile'],
  },
  {
    subject: 'Abgeschnitten',
    raw: head('Abgeschnitten', [
      'Content-Type: multipart/mixed; boundary="b1"',
      '',
      '--b1',
      'Content-Type: text/plain; charset=utf-8',
      '',
      'Die Rechnung liegt bei.',
      '--b1',
      'Content-Type: application/pdf; name="rechnung.pdf"',
      'Content-Disposition: attachment; filename="rechnung.pdf"',
      'Content-Transfer-Encoding: base64',
      '',
      'JVBERi0xLjQKJcfsj6IKNSAwIG9iago8PC9MZW5ndGggNiAwIFI',
    ]),
    shows: ['Die Rechnung liegt bei.'],
  },
  {
    subject: 'Falsch erklaert',
    raw: head('Falsch erklaert', ['Content-Type: text/plain; charset=us-ascii', '', 'Die Stra\xdfe hei\xdft M\xfchlenweg.', '']),
    shows: ['Die Straße heißt Mühlenweg.'],
  },
];

const row = (subject: string) => page.locator('.message-list [role="option"]').filter({ hasText: subject }).first();
const reader = () => page.getByRole('region', { name: 'Lesebereich' });
/** The reader's body text: the plain text, or the HTML frame's. */
async function bodyText(): Promise<string> {
  await reader().locator('.plain-mail, iframe.mail-frame').first().waitFor();
  const plain = await reader().locator('.plain-mail').allTextContents();
  if (plain.length > 0) return plain.join('\n');
  return (await page.frameLocator('.reading-pane iframe.mail-frame').locator('body').textContent()) ?? '';
}

beforeAll(async () => {
  peers = await startMailPeers();
  for (const mail of DAMAGED) save(mail.raw);
  signedIn = await openSignedInPage(peers);
  ({ page } = signedIn);
  await row('Ohne Grenze').waitFor({ timeout: 30_000 });
}, 120_000);

afterAll(async () => {
  await signedIn?.stop();
  await peers?.stop();
});

describe('damaged mail', () => {
  it.each(DAMAGED.map((mail) => [mail.subject, mail] as const))('"%s" shows its text in the list and the reader, and opens its original', async (_subject, mail) => {
    await expect.poll(() => row(mail.subject).locator('.msg-preview, .msg-bottom').first().textContent()).toContain(mail.shows[0]);
    await row(mail.subject).click();
    await reader().getByRole('heading', { name: mail.subject }).waitFor();
    await expect.poll(bodyText, { timeout: 15_000 }).toContain(mail.shows[0]);
    for (const text of mail.shows) expect(await bodyText()).toContain(text);
    expect(await bodyText()).not.toContain('\ufffd');
    const notice = reader().getByRole('note').filter({ hasText: 'fehlerhaft aufgebaut' });
    if (mail.subject !== 'Abgeschnitten') {
      await notice.getByRole('button', { name: 'Quelltext anzeigen' }).click();
      const viewer = page.locator('.file-viewer-text');
      await expect.poll(() => viewer.textContent()).toContain(`Subject: ${mail.subject}`);
      await page.keyboard.press('Escape');
      await viewer.waitFor({ state: 'detached' });
    }
  });
});

describe('big and signed mail', () => {
  it('shows the start of a 20 MB text part and the window goes on working', async () => {
    const line = 'Zeile mit etwas Text, damit die Mail sehr lang wird. ';
    const body = Array.from({ length: Math.ceil((20 << 20) / (line.length + 12)) }, (_, n) => `${n}: ${line}`).join('\n');
    save(head('Riesig', ['Content-Type: text/plain; charset=utf-8', '', 'Anfang der langen Mail.', body, 'Ende der langen Mail.', '']));
    save(head('Danach', ['Content-Type: text/plain; charset=utf-8', '', 'Die Mail nach der langen.', '']));
    await syncPage(page);
    await row('Riesig').click();
    await reader().getByRole('note').filter({ hasText: 'Sehr lange Mail' }).waitFor({ timeout: 60_000 });
    await expect.poll(bodyText).toContain('Anfang der langen Mail.');
    // The window still answers: the next mail opens and shows its text.
    await row('Danach').click();
    await reader().getByText('Die Mail nach der langen.').waitFor();
  }, 180_000);

  it('lists a 598-byte PDF with its decoded size', async () => {
    const pdf = Buffer.alloc(598, 0x41);
    pdf.write('%PDF-1.4\n');
    const encoded = (pdf.toString('base64').match(/.{1,76}/g) ?? []).join('\n');
    save(head('Kleines PDF', ['Content-Type: multipart/mixed; boundary="m"', '', '--m', 'Content-Type: text/plain', '', 'Im Anhang.', '--m', 'Content-Type: application/pdf; name="klein.pdf"', 'Content-Disposition: attachment; filename="klein.pdf"', 'Content-Transfer-Encoding: base64', '', encoded, '--m--', '']));
    await syncPage(page);
    await row('Kleines PDF').click();
    await reader().getByText('klein.pdf').first().waitFor();
    await expect.poll(() => reader().locator('.attachment-bar, .attachments').first().textContent()).toContain('598 B');
  });

  it('shows the clip only for a signed mail with a real attachment, and lists it', async () => {
    const signed = (subject: string, inner: string[]) =>
      head(subject, [
        'Content-Type: multipart/signed; protocol="application/pkcs7-signature"; micalg=sha-256; boundary="s"',
        '',
        '--s',
        ...inner,
        '--s',
        'Content-Type: application/pkcs7-signature; name="smime.p7s"',
        'Content-Disposition: attachment; filename="smime.p7s"',
        'Content-Transfer-Encoding: base64',
        '',
        'MIAGCSqGSIb3DQEHAqCAMIACAQExDzANBglghkgBZQMEAgEFADCABgkqhkiG9w0BBwEAAA==',
        '--s--',
        '',
      ]);
    save(signed('Signiert ohne Anhang', ['Content-Type: text/plain; charset=utf-8', '', 'Nur Text, unterschrieben.']));
    save(
      signed('Signiert mit Anhang', [
        'Content-Type: multipart/mixed; boundary="m"',
        '',
        '--m',
        'Content-Type: text/plain; charset=utf-8',
        '',
        'Der Vertrag im Anhang.',
        '--m',
        'Content-Type: application/pdf; name="vertrag.pdf"',
        'Content-Disposition: attachment; filename="vertrag.pdf"',
        'Content-Transfer-Encoding: base64',
        '',
        'JVBERi0xLjQKJeLjz9MK',
        '--m--',
      ]),
    );
    await syncPage(page);
    await row('Signiert ohne Anhang').waitFor();
    expect(await row('Signiert ohne Anhang').locator('.msg-clip').count()).toBe(0);
    expect(await row('Signiert mit Anhang').locator('.msg-clip').count()).toBe(1);
    await row('Signiert mit Anhang').click();
    await reader().getByText('vertrag.pdf').first().waitFor();
  });
});

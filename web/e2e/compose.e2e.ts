/**
 * The composer end to end in Chromium against the real bridge host, over an
 * IMAP account on the project's Dovecot and the SMTP sink: a mail with an
 * umlaut subject, an attachment and an inline picture reaches the sink with
 * the right MIME structure and lands in Sent; undo inside the undo time
 * sends nothing; a reply threads; a server draft survives a reload as one;
 * the editor links typed addresses and writes sizes as point styles.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openImapSession, signInTestAccount, startTestMailbox, type ImapProbe, type ImapSession, type MailPeers } from './mailFixtures.ts';
import { allParts, decodedBody, decodeWords, mediaType, parsePart } from './mailMime.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

declare global {
  interface Window {
    __quorvelImap?: Any;
    __imapBox?: Any;
    __quorvelCompose?: Any;
  }
}

let peers: MailPeers;
let page: Page;
let probe: ImapProbe;

// A 1 × 1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

// --- page helpers ------------------------------------------------------------------

const signIn = () => signInTestAccount(page, peers);
const startBox = () => startTestMailbox(page);

const dialog = () => page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });

async function write(to: string, subject: string, text: string): Promise<void> {
  await dialog().getByLabel('An', { exact: true }).fill(to);
  await dialog().getByLabel('Betreff', { exact: true }).fill(subject);
  await dialog().getByRole('textbox', { name: 'Nachricht' }).click();
  await page.keyboard.type(text);
}

let session: ImapSession | undefined;

beforeAll(async () => {
  session = await openImapSession();
  ({ peers, page, probe } = session);
  await signIn();
});

afterAll(async () => {
  await session?.stop();
});

describe('composer against Dovecot and the SMTP sink', () => {
  it('sends a mail with an umlaut subject, an attachment and an inline picture', async () => {
    await startBox();
    await page.evaluate(() => localStorage.setItem('quorvel.pref.undoSeconds', '1'));
    await page.evaluate(() => window.__quorvelCompose.open());
    await write('Bob <bob@example.org>', 'Grüße aus Köln', 'Hallo Bob, hier der Plan.');
    await dialog().getByTestId('compose-files').setInputFiles({ name: 'plan.txt', mimeType: 'text/plain', buffer: Buffer.from('Plan: äöü') });
    await dialog().getByText('plan.txt').waitFor();
    await dialog().getByTestId('compose-picture').setInputFiles({ name: 'punkt.png', mimeType: 'image/png', buffer: PNG });
    await expect.poll(() => dialog().locator('.rte-area img').count()).toBe(1);
    await dialog().getByRole('button', { name: 'Senden', exact: true }).click();

    await expect.poll(() => peers.received.length, { timeout: 20_000 }).toBe(1);
    const received = peers.received[0]!;
    expect(received.to).toEqual(['bob@example.org']);
    const mime = parsePart(received.data);
    expect(decodeWords(mime.headers.get('subject') ?? '')).toBe('Grüße aus Köln');
    const parts = allParts(mime);
    const html = parts.find((p) => mediaType(p) === 'text/html');
    const plain = parts.find((p) => mediaType(p) === 'text/plain' && !/attachment/i.test(p.headers.get('content-disposition') ?? ''));
    const picture = parts.find((p) => mediaType(p) === 'image/png');
    const file = parts.find((p) => /plan\.txt/.test((p.headers.get('content-disposition') ?? '') + (p.headers.get('content-type') ?? '')));
    expect(plain && decodedBody(plain).toString('utf8')).toContain('Hallo Bob, hier der Plan.');
    const contentId = (picture?.headers.get('content-id') ?? '').replace(/[<>]/g, '');
    expect(contentId).toMatch(/^qvl-/);
    expect(decodedBody(picture!).equals(PNG)).toBe(true);
    const htmlText = decodedBody(html!).toString('utf8');
    expect(htmlText).toContain('cid:' + contentId);
    expect(htmlText).not.toContain('data:image');
    expect(htmlText).not.toContain('data-qvl');
    expect(decodedBody(file!).toString('utf8')).toBe('Plan: äöü');
    // The picture is related to the HTML; the file is beside both.
    const related = parts.find((p) => mediaType(p) === 'multipart/related');
    expect(related?.parts.map(mediaType)).toEqual(expect.arrayContaining(['image/png']));
    expect(mediaType(mime)).toBe('multipart/mixed');

    await expect.poll(async () => (await probe.subjects('Sent')).map(decodeWords), { timeout: 20_000 }).toContain('Grüße aus Köln');
  });

  it('sends nothing when the send is taken back within the undo time', async () => {
    await startBox();
    await page.evaluate(() => localStorage.setItem('quorvel.pref.undoSeconds', '30'));
    const before = peers.received.length;
    await page.evaluate(() => window.__quorvelCompose.open());
    await write('bob@example.org', 'Doch nicht', 'Bitte nicht senden.');
    await dialog().getByRole('button', { name: 'Senden', exact: true }).click();
    await page.getByRole('button', { name: /Rückgängig/ }).click();
    // The composer comes back with the mail.
    await expect.poll(() => dialog().getByLabel('Betreff', { exact: true }).inputValue()).toBe('Doch nicht');
    expect(await page.evaluate(() => window.__imapBox.db.listOutbox().then((list: Any[]) => list.length))).toBe(0);
    await page.evaluate(() => window.__imapBox.engine.flushOutbox());
    expect(peers.received.length).toBe(before);
    await dialog().getByRole('button', { name: 'Verwerfen' }).click();
  });

  it('threads a reply: In-Reply-To and References on the server copy', async () => {
    await probe.deliver('INBOX', 'Frage zum Angebot');
    await startBox();
    const original = await page.evaluate(async () => {
      await window.__imapBox.engine.syncAll();
      const row = (await window.__imapBox.db.messages.toArray()).find((m: Any) => m.subject === 'Frage zum Angebot');
      return row?.internetMessageId as string;
    });
    expect(original).toMatch(/^<.+@example\.org>$/);
    await page.evaluate(() => localStorage.setItem('quorvel.pref.undoSeconds', '1'));
    await page.evaluate(() => window.__quorvelCompose.reply('Frage zum Angebot'));
    await expect.poll(() => dialog().getByLabel('Betreff', { exact: true }).inputValue()).toBe('AW: Frage zum Angebot');
    expect(await dialog().getByLabel('An', { exact: true }).inputValue()).toBe('Bea <bea@example.org>');
    await expect.poll(() => dialog().locator('.rte-area blockquote').textContent()).toContain('Hallo aus dem Test.');
    await dialog().getByRole('textbox', { name: 'Nachricht' }).press('Control+Home');
    await page.keyboard.type('Gern, hier die Antwort.');
    await dialog().getByRole('button', { name: 'Senden', exact: true }).click();

    await expect.poll(async () => (await probe.subjects('Sent')).includes('AW: Frage zum Angebot'), { timeout: 20_000 }).toBe(true);
    await probe.command('SELECT "Sent"');
    const headers = await probe.command('FETCH 1:* (BODY.PEEK[HEADER.FIELDS (SUBJECT IN-REPLY-TO REFERENCES)])');
    const block = headers.split(/\r\n\* /).find((b) => b.includes('AW: Frage zum Angebot')) ?? '';
    expect(block).toContain('In-Reply-To: ' + original);
    expect(block).toMatch(new RegExp('References:[^\\r]*' + original.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
  });

  it('keeps a server draft across a reload, stored exactly once', async () => {
    await startBox();
    await page.evaluate(() => window.__quorvelCompose.open());
    await write('carl@example.org', 'Entwurf über Nacht', 'Erste Fassung.');
    await dialog().getByText(/Gespeichert · \d\d:\d\d/).waitFor({ timeout: 20_000 });
    // A second change replaces the draft on the server instead of adding one.
    await page.keyboard.type(' Zweite Fassung.');
    await expect
      .poll(
        async () => {
          await probe.command('SELECT "Drafts"');
          return /^\* SEARCH \d/m.test(await probe.command('SEARCH BODY "Zweite Fassung"'));
        },
        { timeout: 20_000 },
      )
      .toBe(true);
    await expect.poll(async () => (await probe.subjects('Drafts')).filter((s) => decodeWords(s) === 'Entwurf über Nacht').length, { timeout: 20_000 }).toBe(1);

    await page.reload();
    await startBox();
    const stored = await page.evaluate(async () => {
      const { db, engine } = window.__imapBox;
      await engine.syncAll();
      const drafts = (await db.getFolders()).find((f: Any) => f.role === 'drafts');
      return (await db.listMessages(drafts.id)).map((m: Any) => m.subject);
    });
    expect(stored.filter((s: string) => s === 'Entwurf über Nacht')).toHaveLength(1);
    expect((await probe.subjects('Drafts')).filter((s) => decodeWords(s) === 'Entwurf über Nacht')).toHaveLength(1);
  });
  it('links addresses while typing, takes a link back with Backspace, and writes sizes as point styles', async () => {
    await startBox();
    await page.evaluate(() => localStorage.setItem('quorvel.pref.autoLink', 'on'));
    await page.evaluate(() => window.__quorvelCompose.open({ subject: 'Links' }));
    const area = dialog().getByRole('textbox', { name: 'Nachricht' });
    await area.click();
    await page.keyboard.type('Siehe beispiel.de. Ruf +49 30 1234567 an oder x.de ');
    expect(await area.innerHTML()).toContain('<a href="https://x.de">x.de</a>');
    await page.keyboard.press('Backspace');
    const html = await area.innerHTML();
    expect(await area.textContent()).toMatch(/oder x\.de\s$/);
    expect(html).toContain('<a href="https://beispiel.de">beispiel.de</a>.');
    expect(html).not.toContain('tel:');
    expect(html).not.toContain('href="https://x.de"');
    // Enter links a phone number with blanks inside; the blank after it does not.
    await page.keyboard.type('Tel. +49 30 7654321');
    await page.keyboard.press('Enter');
    await page.keyboard.type('Gruß');
    expect(await area.innerHTML()).toContain('<a href="tel:+49307654321">+49 30 7654321</a>');

    await page.keyboard.press('Control+a');
    await dialog().getByRole('button', { name: 'Schrift und Absatz' }).click();
    await dialog().getByLabel('Größe', { exact: true }).selectOption('14');
    await expect.poll(() => area.innerHTML()).toMatch(/<span style="font-size: 14pt">/);
    expect(await area.innerHTML()).not.toContain('<font');

    await dialog().getByRole('button', { name: 'Verwerfen' }).click();
  });
});

/**
 * Signatures in the composer end to end, in Chromium against the real
 * bridge host over an IMAP account on the project's Dovecot and the SMTP
 * sink: a new mail starts with the sender's default and a reply with the
 * reply default; switching replaces only the block; the sent mail carries
 * the filled signature and the vCard; a reopened server draft keeps its
 * signature; an enforced company signature from
 * the machine's policy file cannot be chosen away and reaches the sink even
 * when the block was deleted in the editor.
 */
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { E2E_ADDRESS, openImapSession, signInTestAccount, startTestMailbox, type ImapProbe, type ImapSession, type MailPeers } from './mailFixtures.ts';
import { allParts, decodedBody, mediaType, parsePart, type Part } from './mailMime.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

declare global {
  interface Window {
    __quorvelCompose?: Any;
  }
}

let session: ImapSession | undefined;
let peers: MailPeers;
let page: Page;
let probe: ImapProbe;
let programData: string;

const LIBRARY = {
  v: 1,
  signatures: [
    { id: 'lang', name: 'Ausführlich', html: '<p><b>{Name}</b> | {Position}<br>Tel. {Telefon} | Mobil {Mobil}<br>Fax: {Fax}</p>', vcard: true },
    { id: 'kurz', name: 'Kurz', html: '<p>Gruß, {Vorname}</p>' },
  ],
  defaults: { '*': { new: 'lang', reply: 'kurz' } },
};
const PROFILE = { firstName: 'Anna', displayName: 'Anna Berg', jobTitle: 'Einkauf', phone: '030 1234' };

const dialog = () => page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
const area = () => dialog().getByRole('textbox', { name: 'Nachricht' });
const blockId = () => area().evaluate((el) => el.querySelector('[data-qvl-signature]')?.getAttribute('data-qvl-signature') ?? null);

async function pick(current: string, wanted: string): Promise<void> {
  await dialog().getByRole('button', { name: `Signatur: ${current} – andere wählen` }).click();
  await dialog().getByRole('menuitemradio', { name: wanted }).click();
}

/** Types at the start of the message, above the signature. */
async function write(to: string, subject: string, text: string): Promise<void> {
  await dialog().getByLabel('An', { exact: true }).fill(to);
  await dialog().getByLabel('Betreff', { exact: true }).fill(subject);
  await area().click();
  await area().press('Control+Home');
  await page.keyboard.type(text);
}

async function sentTo(address: string): Promise<Part[]> {
  await expect.poll(() => peers.received.filter((mail) => mail.to.includes(address)).length, { timeout: 20_000 }).toBe(1);
  return allParts(parsePart(peers.received.find((mail) => mail.to.includes(address))!.data));
}

const text = (parts: Part[], type: string) => decodedBody(parts.find((p) => mediaType(p) === type && !/attachment/i.test(p.headers.get('content-disposition') ?? ''))!).toString('utf8');

beforeAll(async () => {
  programData = await mkdtemp(join(tmpdir(), 'quorvel-programdata-'));
  session = await openImapSession({ QUORVEL_PROGRAMDATA: programData });
  ({ peers, page, probe } = session);
  await signInTestAccount(page, peers);
  await startTestMailbox(page);
  await page.evaluate(
    ([library, profile]) => {
      localStorage.setItem('quorvel.signatureLibrary', JSON.stringify(library));
      localStorage.setItem('quorvel.signatureProfile', JSON.stringify(profile));
      localStorage.setItem('quorvel.pref.undoSeconds', '1');
      window.dispatchEvent(new StorageEvent('storage', { key: 'quorvel.signatureLibrary' }));
    },
    [LIBRARY, PROFILE] as const,
  );
});

afterAll(async () => {
  await session?.stop();
  if (programData) await rm(programData, { recursive: true, force: true });
});

describe('signatures in the composer against Dovecot and the SMTP sink', () => {
  it('starts with the default, switches only the block and sends the filled signature with the vCard', async () => {
    await page.evaluate(() => window.__quorvelCompose.open());
    await expect.poll(blockId).toBe('lang');
    await write('Bob <bob@example.org>', 'Mit Signatur', 'Hallo Bob, der Plan steht.');
    await pick('Ausführlich', 'Kurz');
    expect(await blockId()).toBe('kurz');
    expect(await area().textContent()).toMatch(/^Hallo Bob, der Plan steht\.-- Gruß, Anna/);
    await expect.poll(() => dialog().getByText('📇 Anna Berg.vcf').count()).toBe(0);
    await pick('Kurz', 'Ausführlich');
    await dialog().getByText('📇 Anna Berg.vcf').waitFor();
    await dialog().getByRole('button', { name: 'Senden', exact: true }).click();

    const parts = await sentTo('bob@example.org');
    const html = text(parts, 'text/html');
    expect(html).toContain('<b>Anna Berg</b> | Einkauf<br>Tel. 030 1234');
    expect(html).toContain('Fax: {Fax}');
    expect(html).not.toMatch(/Mobil|\{Name|Gruß, Anna|data-qvl/);
    expect(html).toContain('Hallo Bob, der Plan steht.');
    expect(text(parts, 'text/plain')).toMatch(/Hallo Bob, der Plan steht\.\s+--\s+Anna Berg \| Einkauf\s+Tel\. 030 1234/);
    const card = parts.find((p) => mediaType(p) === 'text/vcard');
    expect(card?.headers.get('content-disposition') ?? card?.headers.get('content-type')).toContain('Anna Berg.vcf');
    const vcard = decodedBody(card!).toString('utf8');
    expect(vcard).toMatch(/^BEGIN:VCARD\r\nVERSION:4\.0\r\n/);
    expect(vcard).toContain('\r\nFN:Anna Berg\r\n');
    expect(vcard).toContain(`\r\nEMAIL;TYPE=work:${E2E_ADDRESS}\r\n`);
  });

  it('gives a reply the reply default above the quote', async () => {
    await probe.deliver('INBOX', 'Frage zur Signatur');
    await startTestMailbox(page);
    await page.evaluate(() => window.__quorvelCompose.reply('Frage zur Signatur'));
    await expect.poll(blockId).toBe('kurz');
    const order = await area().evaluate((el) => {
      const block = el.querySelector('[data-qvl-signature]')!;
      const quote = el.querySelector('[data-qvl-quote]')!;
      return Boolean(block.compareDocumentPosition(quote) & Node.DOCUMENT_POSITION_FOLLOWING);
    });
    expect(order).toBe(true);
    await dialog().getByRole('button', { name: 'Verwerfen' }).click();
  });

  it('carries the signature through a server draft reopened later', async () => {
    await page.evaluate(() => window.__quorvelCompose.open());
    await expect.poll(blockId).toBe('lang');
    await write('dora@example.org', 'Entwurf mit Signatur', 'Erste Fassung.');
    await pick('Ausführlich', 'Kurz');
    await dialog().getByText(/Gespeichert · \d\d:\d\d/).waitFor({ timeout: 20_000 });
    await dialog().getByRole('button', { name: 'Schließen' }).click();
    await expect.poll(() => page.evaluate(() => window.__quorvelCompose.isOpen())).toBe(false);
    await startTestMailbox(page);
    await page.evaluate(() => window.__quorvelCompose.openDraft('Entwurf mit Signatur'));
    await expect.poll(blockId).toBe('kurz');
    expect(await area().textContent()).toMatch(/^Erste Fassung\.-- Gruß, Anna/);
    await dialog().getByRole('button', { name: 'Signatur: Kurz – andere wählen' }).waitFor();
    await dialog().getByRole('button', { name: 'Verwerfen' }).click();
  });

  it('keeps an enforced company signature from the policy file, also when the block was deleted', async () => {
    await mkdir(join(programData, 'quorvel'), { recursive: true });
    await writeFile(
      join(programData, 'quorvel', 'richtlinie.json'),
      JSON.stringify({ signature: { html: '<p>Nordwind GmbH · {Name} · Fax {Fax}</p><p>{Mobil}</p>', name: 'Nordwind', enforced: true } }),
    );
    // A fresh mailbox page, so nothing of the draft test above is still open.
    await startTestMailbox(page);
    await page.evaluate(() => window.__quorvelCompose.open());
    await expect.poll(blockId, { timeout: 20_000 }).toBe('firma');
    await write('carl@example.org', 'Firmensignatur', 'Guten Tag.');
    await dialog().getByRole('button', { name: 'Signatur: Nordwind (von Ihrer Firma vorgegeben)' }).click();
    expect(await dialog().getByRole('menuitemradio').allTextContents()).toEqual(['🔒 Nordwind']);
    await dialog().getByRole('menuitemradio', { name: '🔒 Nordwind' }).click();
    await area().evaluate((el) => {
      el.querySelector('[data-qvl-signature]')!.remove();
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(await blockId()).toBeNull();
    await dialog().getByRole('button', { name: 'Senden', exact: true }).click();

    const html = text(await sentTo('carl@example.org'), 'text/html');
    expect(html).toContain('Nordwind GmbH · Anna Berg · Fax {Fax}');
    expect(html).not.toMatch(/\{Mobil\}|<p><\/p>/);
    expect(html).toContain('Guten Tag.');
  });
});

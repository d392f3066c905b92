/**
 * What the recipient and the server get matches the screen: the main screen
 * in Chromium against the bridge host over an IMAP account on the project's
 * Dovecot and the SMTP sink. A signature typed in the settings and saved
 * with "OK" right away keeps every word; a reply's text/plain part keeps the
 * signature's lines and writes the quote with "> "; the answered mail gets
 * \Answered on the server (a forwarded one $Forwarded), and the next full
 * sync keeps the mark in the list.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { deliverTestMail, fetchOnServer, syncPage } from './dovecotMail.ts';
import { openSignedInPage, startMailPeers, type MailPeers, type SignedInPage } from './mailFixtures.ts';
import { allParts, decodedBody, mediaType, parsePart, type Part } from './mailMime.ts';

let peers: MailPeers;
let page: Page;
let signedIn: SignedInPage;

const row = (subject: string) => page.locator('.message-list [role="option"]').filter({ hasText: subject }).first();
const reader = () => page.getByRole('region', { name: 'Lesebereich' });
const composer = () => page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
const settings = () => page.getByRole('dialog', { name: 'Einstellungen' });

/** The flags of the mail with that subject on the server. */
const flagsOf = (subject: string) => fetchOnServer(peers, 'flags', ['mailbox', 'INBOX', 'header', 'subject', subject]).join(' ');

async function sentTo(address: string): Promise<Part[]> {
  await expect.poll(() => peers.received.filter((mail) => mail.to.includes(address)).length, { timeout: 20_000 }).toBe(1);
  return allParts(parsePart(peers.received.find((mail) => mail.to.includes(address))!.data));
}

const plainOf = (parts: Part[]) => decodedBody(parts.find((p) => mediaType(p) === 'text/plain')!).toString('utf8').replace(/\r\n/g, '\n');

beforeAll(async () => {
  peers = await startMailPeers();
  deliverTestMail(peers, { from: 'Bea Kunde <bea@example.org>', subject: 'Frage zum Angebot' });
  deliverTestMail(peers, { from: 'Carl <carl@example.org>', subject: 'Bitte weitergeben' });
  signedIn = await openSignedInPage(peers, { storage: { 'quorvel.pref.undoSeconds': '1' } });
  ({ page } = signedIn);
  await row('Frage zum Angebot').waitFor({ timeout: 30_000 });
}, 120_000);

afterAll(async () => {
  await signedIn?.stop();
  await peers?.stop();
});

describe('what the recipient and the server get', () => {
  it('keeps every word of a signature typed just before "OK"', async () => {
    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    await settings().getByRole('button', { name: /Signaturen/ }).first().click();
    await settings().getByRole('button', { name: '+ Neu' }).click();
    const editor = settings().getByRole('textbox', { name: 'Signatur' });
    await editor.click();
    await page.keyboard.type('Anna Beispiel');
    await page.keyboard.press('Enter');
    await page.keyboard.type('Vertrieb Nord - Tel. 0421 555 77');
    await settings().getByRole('button', { name: 'OK', exact: true }).click();
    await expect.poll(() => page.evaluate(() => localStorage.getItem('quorvel.signatureLibrary') ?? '')).toContain('Tel. 0421 555 77');
    await settings().waitFor({ state: 'detached' });
  });

  it('sends a reply whose text part keeps the signature lines and quotes with "> ", and marks the mail answered on the server', async () => {
    await row('Frage zum Angebot').click();
    await reader().getByText('Hallo aus dem Test.').waitFor();
    await reader().getByRole('button', { name: 'Antworten', exact: true }).click();
    const area = composer().getByRole('textbox', { name: 'Nachricht' });
    await expect.poll(() => area.evaluate((el) => el.querySelector('[data-qvl-signature]') !== null)).toBe(true);
    await area.click();
    await area.press('Control+Home');
    await page.keyboard.type('Danke, das passt so.');
    await composer().getByRole('button', { name: 'Senden', exact: true }).click();

    const parts = await sentTo('bea@example.org');
    const text = plainOf(parts);
    expect(text).toMatch(/^Danke, das passt so\./);
    expect(text).toContain('\n-- \nAnna Beispiel\nVertrieb Nord - Tel. 0421 555 77\n');
    expect(text).toMatch(/\nAm .* schrieb Bea Kunde <bea@example\.org>:\n> Hallo aus dem Test\./);
    expect(decodedBody(parts.find((p) => mediaType(p) === 'text/html')!).toString('utf8')).toContain('Vertrieb Nord - Tel. 0421 555 77');

    await expect.poll(() => flagsOf('Frage zum Angebot'), { timeout: 20_000 }).toContain('\\Answered');
    // The next full sync keeps the mark in the list.
    await syncPage(page);
    await syncPage(page);
    await row('Frage zum Angebot').locator('.msg-status[aria-label^="Beantwortet"]').waitFor();
  });

  it('marks a forwarded mail $Forwarded on the server', async () => {
    await row('Bitte weitergeben').click();
    await reader().getByText('Hallo aus dem Test.').waitFor();
    await reader().getByRole('button', { name: 'Weiterleiten', exact: true }).click();
    await composer().getByLabel('An', { exact: true }).fill('dora@example.org');
    await composer().getByRole('button', { name: 'Senden', exact: true }).click();
    await sentTo('dora@example.org');
    await expect.poll(() => flagsOf('Bitte weitergeben'), { timeout: 20_000 }).toContain('$Forwarded');
    await syncPage(page);
    await row('Bitte weitergeben').locator('.msg-status[aria-label^="Weitergeleitet"]').waitFor();
  });
});

/**
 * Sender screening, phishing reports and muted conversations end to end:
 * the main screen in Chromium against the bridge host with an IMAP account
 * on the project's Dovecot and the SMTP sink. Mail is delivered with
 * `doveadm save` and the server's state is read back with `doveadm fetch`,
 * independent of the program.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { deliverTestMail, fetchOnServer, syncPage } from './dovecotMail.ts';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { signInThroughScreen, startMailPeers, type MailPeers } from './mailFixtures.ts';
import { allParts, mediaType, parsePart } from './mailMime.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

const IT_ADDRESS = 'it-sicherheit@firma.example';
const VIP = 'chefin@example.org';

let peers: MailPeers;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

function deliver(from: string, subject: string, extra: string[] = []): string {
  return deliverTestMail(peers, { from, subject, extra });
}

/** Where the server keeps the mails with that subject (and sender): mailbox and flags of each. */
function onServer(subject: string, from?: string): { mailbox: string; flags: string }[] {
  const query = ['header', 'subject', subject, ...(from ? ['from', from] : [])];
  return fetchOnServer(peers, 'mailbox flags', query).map((line) => {
    const [mailbox, flags] = line.split('\t');
    return { mailbox: mailbox!, flags: flags ?? '' };
  });
}

const sync = () => syncPage(page);

async function openMail(subject: string): Promise<void> {
  await page.getByRole('option', { name: new RegExp(subject) }).first().click();
  await page.locator('h2').filter({ hasText: subject }).first().waitFor();
  // "Mehr" keeps its state from mail to mail.
  if (!(await page.locator('.reader-more').isVisible())) await page.locator('.reader-actions').getByRole('button', { name: 'Mehr', exact: true }).click();
}

beforeAll(async () => {
  peers = await startMailPeers();
  host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer } });
  browser = await launchChromium();
  await browser.context.addInitScript(
    ([it, vip]) => {
      localStorage.setItem('quorvel.language', 'de');
      localStorage.setItem('tarvik-mail.setting.it-report-address', it!);
      localStorage.setItem('tarvik-mail.importance', JSON.stringify({ vip: [vip], muted: [] }));
    },
    [IT_ADDRESS, VIP],
  );
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  // Mail from before screening began is allowed: these two show in the inbox at once.
  deliver('Bank <sicherheit@bank-phish.example>', 'Konto gesperrt');
  deliver('Bea <bea@example.org>', 'Projekt Apfel');
  await page.goto(host.url);
  await signInThroughScreen(page, peers);
  await page.getByRole('option', { name: /Konto gesperrt/ }).waitFor({ timeout: 30_000 });
  // Screening begins with the first full synchronisation; mail stamped in that second still counts as older.
  await sync();
  const since = await page.evaluate(() => (window as Any).__quorvelMail.services().db.getMeta('screeningSince') as Promise<string>);
  await page.waitForFunction((iso) => Date.now() >= Math.floor(Date.parse(iso) / 1000) * 1000 + 1000, since);
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await peers?.stop();
});

describe('junk, phishing and muted conversations against Dovecot', () => {
  it('blocking a new sender moves its mail into Junk on the server, later mail follows, and undo brings the first back', async () => {
    deliver('Werber <werber@spam.example>', 'Erstes Angebot');
    await sync();
    const row = page.locator('.screener-row').filter({ hasText: 'Erstes Angebot' });
    await row.getByRole('button', { name: 'Blockieren' }).click();
    const toast = page.locator('.toast-stack > *').filter({ hasText: 'werber@spam.example blockiert – Mails gehen in „Junk-E-Mail“' });
    // The pointer rests on the toast, so it stays until its undo is used.
    await toast.hover();
    await sync();
    await expect.poll(() => onServer('Erstes Angebot'), { timeout: 20_000 }).toEqual([expect.objectContaining({ mailbox: 'Junk' })]);

    deliver('Werber <werber@spam.example>', 'Zweites Angebot');
    await sync();
    await expect.poll(() => onServer('Zweites Angebot'), { timeout: 20_000 }).toEqual([expect.objectContaining({ mailbox: 'Junk' })]);

    await toast.locator('.toast-undo').click();
    await sync();
    await expect.poll(() => onServer('Erstes Angebot'), { timeout: 20_000 }).toEqual([expect.objectContaining({ mailbox: 'INBOX' })]);
  });

  it('the palette offers "Absender annehmen" for a held-back sender, which takes the mail into the list, and then only blocking', async () => {
    deliver('Neue Kundin <kundin@neu.example>', 'Anfrage Messestand');
    await sync();
    await page.locator('.screener-row').filter({ hasText: 'Anfrage Messestand' }).locator('.screener-open').click();
    const palette = page.getByRole('dialog', { name: 'Befehle' });
    const senderCommands = async () => {
      await page.keyboard.press('Control+k');
      await palette.waitFor();
      await page.keyboard.type('absender');
      await palette.getByRole('option').first().waitFor();
      return (await palette.getByRole('option').allTextContents()).filter((text) => /^Absender (annehmen|blockieren)/.test(text));
    };
    expect(await senderCommands()).toEqual([expect.stringMatching(/^Absender annehmen/), expect.stringMatching(/^Absender blockieren/)]);
    await page.keyboard.type(' annehmen');
    await page.keyboard.press('Enter');
    await page.locator('.toast-text').getByText('kundin@neu.example angenommen').waitFor();
    await page.getByRole('option', { name: /Anfrage Messestand/ }).click();
    expect(await senderCommands()).toEqual([expect.stringMatching(/^Absender blockieren/)]);
    await page.keyboard.press('Escape');
    await palette.waitFor({ state: 'detached' });
  });

  it('a phishing report reaches the sink with the original attached as gemeldete-mail.eml and the mail goes to the trash', async () => {
    await openMail('Konto gesperrt');
    await page.locator('.reader-more').getByRole('button', { name: 'Phishing melden' }).click();
    await page.getByRole('button', { name: 'Als Phishing melden' }).click();
    await page.locator('.toast-text').getByText(`Als Phishing gemeldet und an ${IT_ADDRESS} geschickt – sicherheit@bank-phish.example ist blockiert`).waitFor();
    await sync();
    await expect.poll(() => peers.received.filter((m) => m.to.includes(IT_ADDRESS)).length, { timeout: 20_000 }).toBe(1);
    const report = parsePart(peers.received.find((m) => m.to.includes(IT_ADDRESS))!.data);
    expect(report.headers.get('subject')).toBe('Phishing-Meldung: Konto gesperrt');
    const attached = allParts(report).find((part) => /gemeldete-mail\.eml/.test(part.headers.get('content-disposition') ?? part.headers.get('content-type') ?? ''));
    expect(attached).toBeDefined();
    expect(mediaType(attached!)).toBe('message/rfc822');
    const encoding = (attached!.headers.get('content-transfer-encoding') ?? '').toLowerCase();
    const original = encoding === 'base64' ? Buffer.from(attached!.body.replace(/\s+/g, ''), 'base64').toString('utf8') : attached!.body;
    const inner = parsePart(original.replace(/\r?\n/g, '\r\n'));
    expect(inner.headers.get('subject')).toBe('Konto gesperrt');
    expect(inner.headers.get('from')).toBe('Bank <sicherheit@bank-phish.example>');
    // The report's own copy ("Phishing-Meldung: Konto gesperrt") is filed in Sent.
    await expect.poll(() => onServer('Konto gesperrt').map((m) => m.mailbox).sort(), { timeout: 20_000 }).toEqual(['Sent', 'Trash']);
  });

  it('a reply into a muted conversation ends up read in Archive, one from a VIP stays unread in the inbox', async () => {
    await openMail('Projekt Apfel');
    await page.locator('.reader-more').getByRole('button', { name: 'Stummschalten' }).click();
    await page.locator('.toast-text').getByText('Unterhaltung stummgeschaltet').waitFor();
    await sync();
    await expect.poll(() => onServer('Projekt Apfel'), { timeout: 20_000 }).toEqual([expect.objectContaining({ mailbox: 'Archive' })]);
    const root = await page.evaluate(async () => {
      const { db } = (window as Any).__quorvelMail.services();
      return ((await db.messages.toArray()) as Any[]).find((m) => m.subject === 'Projekt Apfel')?.internetMessageId as string | undefined;
    });
    const thread = root ? [`In-Reply-To: ${root}`, `References: ${root}`] : [];
    deliver('Bea <bea@example.org>', 'Re: Projekt Apfel', thread);
    deliver(`Chefin <${VIP}>`, 'Re: Projekt Apfel', thread);
    await sync();
    await expect.poll(() => onServer('Re: Projekt Apfel', 'bea@example.org'), { timeout: 20_000 }).toEqual([
      { mailbox: 'Archive', flags: expect.stringContaining('\\Seen') },
    ]);
    // Checked once the muted reply was handled, so the VIP's went through the same synchronisation.
    expect(onServer('Re: Projekt Apfel', VIP)).toEqual([{ mailbox: 'INBOX', flags: expect.not.stringContaining('\\Seen') }]);
  });
});

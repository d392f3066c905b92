/**
 * Message actions end to end: the main screen in Chromium against the
 * bridge host with an IMAP account on the project's Dovecot and the SMTP
 * sink. Mail is delivered with `doveadm save` and the server's state is
 * read back with `doveadm fetch`, independent of the program.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { deliverTestMail, doveadm, fetchOnServer, syncPage } from './dovecotMail.ts';
import type { ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, openSignedInPage, startMailPeers, type MailPeers, type SignedInPage } from './mailFixtures.ts';
import { allParts, mediaType, parsePart } from './mailMime.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

let peers: MailPeers;
let browser: ChromiumSession;
let page: Page;
let signedIn: SignedInPage;

function deliver(subject: string, options: { id?: string; references?: string; mailbox?: string; from?: string } = {}): string {
  return deliverTestMail(peers, {
    from: options.from ?? 'Bea <bea@example.org>',
    subject,
    ...(options.id ? { id: options.id } : {}),
    ...(options.mailbox ? { mailbox: options.mailbox } : {}),
    extra: options.references ? [`In-Reply-To: ${options.references}`, `References: ${options.references}`] : [],
  });
}

/** The mailboxes on the server that hold mails with that subject text. */
function mailboxesOf(subject: string): string[] {
  return fetchOnServer(peers, 'mailbox', ['header', 'subject', subject]).sort();
}

const sync = () => syncPage(page);

async function openFolder(role: 'inbox' | 'trash'): Promise<void> {
  await page.locator(`.folder-pane .folder-row[data-role="${role}"]`).first().click();
}

const row = (subject: string) => page.getByRole('option', { name: new RegExp(subject) }).first();
const toast = (text: string | RegExp) => page.locator('.toast-stack > *').filter({ hasText: text });

beforeAll(async () => {
  peers = await startMailPeers();
  deliver('Start');
  signedIn = await openSignedInPage(peers);
  ({ browser, page } = signedIn);
  await row('Start').waitFor({ timeout: 30_000 });
}, 120_000);

afterAll(async () => {
  await signedIn?.stop();
  await peers?.stop();
});

describe('message actions against Dovecot', () => {
  it('archiving a grouped conversation of 3 moves all 3, and one "Rückgängig" brings all 3 back to INBOX', async () => {
    const root = deliver('Planung Dreier');
    deliver('Re: Planung Dreier', { references: root });
    deliver('Re: Planung Dreier', { references: root });
    await sync();
    await page.getByRole('checkbox', { name: 'Unterhaltungen' }).check();
    const conversation = page.locator('.swipe-box').filter({ has: page.locator('.msg-count', { hasText: '3' }) });
    await conversation.hover();
    await conversation.getByRole('button', { name: 'Archivieren' }).click();
    const done = toast('Archiviert: 3');
    await done.hover();
    await sync();
    await expect.poll(() => mailboxesOf('Planung Dreier'), { timeout: 20_000 }).toEqual(['Archive', 'Archive', 'Archive']);
    await done.locator('.toast-undo').click();
    await sync();
    await expect.poll(() => mailboxesOf('Planung Dreier'), { timeout: 20_000 }).toEqual(['INBOX', 'INBOX', 'INBOX']);
    await page.getByRole('checkbox', { name: 'Unterhaltungen' }).uncheck();
  });

  it('a drop of mails from two accounts moves only the target account’s and says so', async () => {
    deliver('Zum Ablegen');
    doveadm(peers, ['mailbox', 'create', '-u', E2E_ADDRESS, 'Projekte']);
    await sync();
    await row('Zum Ablegen').waitFor();
    const ids = await page.evaluate(async () => {
      const { db } = (window as Any).__quorvelMail.services();
      const mine = ((await db.messages.toArray()) as Any[]).find((m) => m.subject === 'Zum Ablegen');
      // A mail of another mailbox, as a second account's rows lie in the same store.
      const foreign = { ...mine, id: 'imap-other@example.org:1:INBOX', accountId: 'imap-other@example.org', folderId: 'imap-other@example.org:INBOX' };
      await db.messages.put(foreign);
      return [mine.id as string, foreign.id as string];
    });
    const target = page.locator('.folder-pane .folder-row').filter({ hasText: /^Projekte/ }).first();
    const data = await page.evaluateHandle((list) => {
      const transfer = new DataTransfer();
      transfer.setData('application/x-quorvel-messages', JSON.stringify(list));
      return transfer;
    }, ids);
    await target.dispatchEvent('dragover', { dataTransfer: data });
    await target.dispatchEvent('drop', { dataTransfer: data });
    await toast('Mails lassen sich nur innerhalb desselben Postfachs verschieben.').waitFor();
    await toast('Verschoben nach „Projekte“').waitFor();
    await sync();
    await expect.poll(() => mailboxesOf('Zum Ablegen'), { timeout: 20_000 }).toEqual(['Projekte']);
    const foreignFolder = await page.evaluate(async (id) => (await (window as Any).__quorvelMail.services().db.getMessage(id))?.folderId, ids[1]);
    expect(foreignFolder).toBe('imap-other@example.org:INBOX');
    await page.evaluate((id) => (window as Any).__quorvelMail.services().db.messages.delete(id), ids[1]);
  });

  it('dragging a row onto a folder moves it there on the server', async () => {
    deliver('Gezogen');
    doveadm(peers, ['mailbox', 'create', '-u', E2E_ADDRESS, 'Ablage']);
    await sync();
    await openFolder('inbox');
    await row('Gezogen').locator('xpath=ancestor::div[contains(@class,"swipe-box")]').dragTo(page.locator('.folder-pane .folder-row').filter({ hasText: /^Ablage/ }).first());
    await toast('Verschoben nach „Ablage“').waitFor();
    await sync();
    await expect.poll(() => mailboxesOf('Gezogen'), { timeout: 20_000 }).toEqual(['Ablage']);
  });

  it('forwarding as attachment sends a mail whose message/rfc822 part reaches the sink', async () => {
    deliver('Original zum Weiterleiten');
    await sync();
    await row('Original zum Weiterleiten').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Als Anlage weiterleiten' }).click();
    const dialog = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
    await expect.poll(() => dialog.getByLabel('Betreff', { exact: true }).inputValue(), { timeout: 15_000 }).toBe('WG: Original zum Weiterleiten');
    await dialog.getByLabel('An', { exact: true }).fill('carla@example.org');
    await dialog.getByRole('button', { name: 'Senden', exact: true }).click();
    await expect.poll(() => peers.received.filter((m) => m.to.includes('carla@example.org')).length, { timeout: 30_000 }).toBe(1);
    const sent = parsePart(peers.received.find((m) => m.to.includes('carla@example.org'))!.data);
    expect(sent.headers.get('subject')).toBe('WG: Original zum Weiterleiten');
    const attached = allParts(sent).find((part) => mediaType(part) === 'message/rfc822');
    expect(attached).toBeDefined();
    expect(attached!.headers.get('content-disposition') ?? attached!.headers.get('content-type') ?? '').toMatch(/Original zum Weiterleiten\.eml/);
    const encoding = (attached!.headers.get('content-transfer-encoding') ?? '').toLowerCase();
    const original = encoding === 'base64' ? Buffer.from(attached!.body.replace(/\s+/g, ''), 'base64').toString('utf8') : attached!.body;
    expect(parsePart(original.replace(/\r?\n/g, '\r\n')).headers.get('subject')).toBe('Original zum Weiterleiten');
  });

  it('a swipe with touch emulation archives a row', async () => {
    deliver('Zum Wischen');
    await sync();
    const target = row('Zum Wischen');
    await target.waitFor();
    const box = (await target.boundingBox())!;
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
    const y = box.y + box.height / 2;
    const x = box.x + box.width - 40;
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
    for (const step of [15, 40, 70, 100, 120]) await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: x - step, y }] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: false });
    await toast('Archiviert').waitFor();
    await sync();
    await expect.poll(() => mailboxesOf('Zum Wischen'), { timeout: 20_000 }).toEqual(['Archive']);
  });

  it('deleting in the trash asks first and offers no undo', async () => {
    deliver('Schon im Papierkorb', { mailbox: 'Trash' });
    await sync();
    await openFolder('trash');
    await row('Schon im Papierkorb').click();
    await page.locator('.commandbar').getByRole('button', { name: 'Endgültig löschen' }).click();
    const question = page.getByRole('alertdialog').or(page.getByRole('dialog')).filter({ hasText: 'Diese Mail endgültig löschen? Das lässt sich nicht rückgängig machen.' });
    await question.getByRole('button', { name: 'Endgültig löschen' }).click();
    const done = toast('Endgültig gelöscht: 1');
    await done.waitFor();
    expect(await done.locator('.toast-undo').count()).toBe(0);
    await expect.poll(() => mailboxesOf('Schon im Papierkorb'), { timeout: 20_000 }).toEqual([]);
  });
});

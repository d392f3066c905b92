/**
 * Undo that never hits the wrong mail, end to end: the main screen in
 * Chromium against the bridge host over an IMAP account on the project's
 * Dovecot with 3,000 mails from 2023 to 2025. Fifty times in a row: archive
 * the selected mail with "e", take it back with Strg+Z, step to the next
 * mail and delete it with Entf. The undo comes at once (the server never
 * sees the move), just as the move falls due (the outbox is about to send
 * it), or after the server moved the mail (the undo is a move back). After
 * every step the server is read with doveadm: the archived mail is back in
 * INBOX and nowhere else, the deleted one is in the trash, and the list, its
 * selection, the reader and "Elemente" show what the server holds.
 */
import { spawnSync } from 'node:child_process';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { fetchOnServer } from './dovecotMail.ts';
import { E2E_ADDRESS, openSignedInPage, startMailPeers, type MailPeers, type SignedInPage } from './mailFixtures.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

const MAILS = 3000;
const ROUNDS = 50;

let peers: MailPeers;
let page: Page;
let signedIn: SignedInPage;

const id = (n: number) => `<loop-${n}@example.org>`;

/** The 3,000 mails as Maildir files, written before the first login indexes them. */
async function seedMaildir(): Promise<void> {
  const maildir = join(peers.dir, 'mail', 'anna', 'Maildir');
  for (const sub of ['cur', 'new', 'tmp']) await mkdir(join(maildir, sub), { recursive: true });
  const start = Date.parse('2023-01-02T08:00:00Z');
  const step = Math.floor((Date.parse('2025-12-30T18:00:00Z') - start) / MAILS);
  const writes: Promise<void>[] = [];
  for (let n = 1; n <= MAILS; n++) {
    const text = [
      `From: Kunde ${n % 37} <kunde${n % 37}@example.org>`,
      `To: ${E2E_ADDRESS}`,
      `Subject: Vorgang ${String(n).padStart(4, '0')}`,
      `Message-ID: ${id(n)}`,
      `Date: ${new Date(start + n * step).toUTCString()}`,
      'Content-Type: text/plain; charset=utf-8',
      '',
      `Hallo, das ist Vorgang ${n}.`,
      '',
    ].join('\r\n');
    writes.push(writeFile(join(maildir, 'new', `${1_700_000_000 + n}.M${n}P1.e2e`), text));
  }
  await Promise.all(writes);
  // Dovecot reads the mail as the user the users file names.
  const anna = (await readFile(join(peers.dir, 'users'), 'utf8')).split('\n').find((line) => line.startsWith(E2E_ADDRESS + ':'))!;
  const [, , uid, gid] = anna.split(':');
  const owned = spawnSync('chown', ['-R', `${uid}:${gid}`, join(peers.dir, 'mail', 'anna')]);
  if (owned.status !== 0) throw new Error('chown failed: ' + owned.stderr.toString());
}

/** The mailboxes on the server holding the mail with that Message-ID. */
const mailboxesOf = (n: number) => fetchOnServer(peers, 'mailbox', ['header', 'message-id', id(n)]).sort();
const inboxCount = () => fetchOnServer(peers, 'uid', ['mailbox', 'INBOX', 'undeleted']).length;

/** The number of the selected row's mail (from its subject), or 0. */
async function selectedNumber(): Promise<number> {
  const text = await page.locator('.message-list [role="option"][aria-selected="true"] .msg-subject-text').first().textContent({ timeout: 5_000 });
  return Number(/Vorgang (\d+)/.exec(text ?? '')?.[1] ?? 0);
}

const rowOf = (n: number) => page.locator('.message-list [role="option"]').filter({ hasText: `Vorgang ${String(n).padStart(4, '0')}` });
const reader = () => page.getByRole('region', { name: 'Lesebereich' });

/** Whether the archive move of the mail is due in the outbox (the flush is about to send it). */
async function moveDue(n: number): Promise<boolean> {
  return page.evaluate(async (messageId) => {
    const { db } = (window as Any).__quorvelMail.services();
    const rows = (await db.messages.toArray()) as Any[];
    const row = rows.find((m) => m.internetMessageId === messageId);
    const entry = ((await db.listOutbox()) as Any[]).find((e) => e.op.kind === 'move' && row && e.op.messageId === row.id);
    return !entry || (entry.notBefore ?? '') <= new Date().toISOString();
  }, id(n));
}

beforeAll(async () => {
  peers = await startMailPeers();
  await seedMaildir();
  signedIn = await openSignedInPage(peers);
  ({ page } = signedIn);
  await rowOf(MAILS).waitFor({ timeout: 60_000 });
}, 180_000);

afterAll(async () => {
  await signedIn?.stop();
  await peers?.stop();
});

describe('the undo loop against Dovecot with 3,000 mails', () => {
  it(`archive, undo, delete the next: ${ROUNDS} rounds, the server checked after each step`, async () => {
    await rowOf(MAILS - 2).click();
    await reader().getByText(`Hallo, das ist Vorgang ${MAILS - 2}.`).waitFor();
    const failures: string[] = [];
    for (let round = 1; round <= ROUNDS; round++) {
      const when = round % 5 === 0 ? 'after the server moved it' : round % 5 === 3 ? 'as the move falls due' : 'at once';
      const say = (what: string) => failures.push(`round ${round} (${when}): ${what}`);
      try {
        const a = await selectedNumber();
        expect(a).toBeGreaterThan(0);
        await page.keyboard.press('e');
        await expect.poll(() => rowOf(a).count()).toBe(0);
        if (when === 'after the server moved it') await expect.poll(() => mailboxesOf(a), { timeout: 20_000 }).toEqual(['Archive']);
        if (when === 'as the move falls due') await expect.poll(() => moveDue(a), { timeout: 10_000, interval: 20 }).toBe(true);
        await page.keyboard.press('Control+z');
        // The row is back at once, selected, and the reader shows its text without waiting.
        await expect.poll(() => rowOf(a).and(page.locator('[aria-selected="true"]')).count(), { timeout: 3_000 }).toBe(1);
        await reader().getByText(`Hallo, das ist Vorgang ${a}.`).waitFor({ timeout: 3_000 });
        await expect.poll(() => mailboxesOf(a), { timeout: 20_000 }).toEqual(['INBOX']);

        await page.keyboard.press('ArrowDown');
        await expect.poll(() => selectedNumber().then((n) => n !== a && n > 0)).toBe(true);
        const b = await selectedNumber();
        await page.keyboard.press('Delete');
        await expect.poll(() => rowOf(b).count()).toBe(0);
        await expect.poll(() => mailboxesOf(b), { timeout: 20_000 }).toEqual(['Trash']);
        // Only the mail that was shown selected left INBOX, and the count says so.
        expect(mailboxesOf(a)).toEqual(['INBOX']);
        expect(await rowOf(a).count()).toBe(1);
        const onServer = inboxCount();
        await expect.poll(() => page.locator('.statusbar').getByText(/^Elemente: /).textContent()).toBe(`Elemente: ${onServer}`);
        console.log(`round ${round} (${when}): clean`);
      } catch (err) {
        say(err instanceof Error ? err.message.split('\n')[0]! : String(err));
        console.log(failures[failures.length - 1]);
        // Back to a known state for the next round: a visible row selected.
        await page.locator('.message-list [role="option"]').nth(3).click().catch(() => undefined);
      }
    }
    expect(failures).toEqual([]);
  }, 1_200_000);
});

/**
 * The reading pane over an IMAP account on the project's Dovecot, in
 * Chromium against the bridge host: 40 HTML mails (tables, links, inline
 * images, long bodies, read and unread) opened one after another in one and
 * the same pane, as the main screen does. Every body must show on the first
 * open, also when the row changes (read flag, body signals) while its body
 * is on the way.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { E2E_ADDRESS, E2E_PASSWORD, openImapSession, submitImapForm, type ImapSession } from './mailFixtures.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

const COUNT = 40;
// A 1 × 1 PNG.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';

let session: ImapSession | undefined;
let page: Page;

const kinds = ['table', 'inline', 'long', 'link'] as const;
const kindOf = (n: number) => kinds[n % kinds.length]!;

function mail(n: number): string {
  const head = [
    'From: Bea <bea@example.org>',
    `To: ${E2E_ADDRESS}`,
    `Subject: Mail ${String(n).padStart(2, '0')}`,
    `Message-ID: <reader-${n}.${Date.now()}@example.org>`,
    'Date: Tue, 15 Dec 2026 10:00:00 +0000',
    'MIME-Version: 1.0',
  ];
  const marker = `<p id="m${n}">Mail ${n}</p>`;
  const kind = kindOf(n);
  if (kind === 'inline') {
    return [
      ...head,
      'Content-Type: multipart/related; boundary="rel"',
      '',
      '--rel',
      'Content-Type: text/html; charset=utf-8',
      '',
      `${marker}<img id="logo" src="cid:logo${n}@example.org" alt="Logo" width="40" height="40">`,
      '--rel',
      'Content-Type: image/png',
      'Content-Transfer-Encoding: base64',
      `Content-ID: <logo${n}@example.org>`,
      '',
      PNG,
      '--rel--',
      '',
    ].join('\r\n');
  }
  const html =
    kind === 'table'
      ? `${marker}<table border="1"><tr><th>Pos.</th><th>Preis</th></tr><tr><td>1</td><td><a href="https://example.org/p/${n}">12,00 €</a></td></tr></table>`
      : kind === 'long'
        ? marker + Array.from({ length: 400 }, (_, i) => `<p>Absatz ${i} mit etwas Text, damit die Mail lang wird.</p>`).join('\n')
        : `${marker}<p>Bitte <a href="https://example.org/termin?id=${n}">hier</a> bestätigen.</p>`;
  return [...head, 'Content-Type: text/html; charset=utf-8', '', html, ''].join('\r\n');
}

/** Opens every mail in turn and waits for its body; the subjects of those that did not show. */
async function openAll(ids: string[]): Promise<void> {
  const pane = page.locator('#reader-imap-root');
  for (let n = 1; n <= COUNT; n++) {
    await page.evaluate((id) => (window as Any).__quorvelReader.open(id), ids[n - 1]!);
    const body = page.frameLocator('#reader-imap-root iframe.mail-frame');
    await body.locator(`#m${n}`).waitFor({ timeout: 15_000 });
    // The inline picture is in the body, loaded or standing as its chip.
    if (kindOf(n) === 'inline') await body.locator('img#logo').waitFor({ state: 'attached', timeout: 15_000 });
    expect(await pane.getByText('Wird geladen …').count()).toBe(0);
    expect(await pane.getByText('Inhalt konnte nicht geladen werden.').count()).toBe(0);
  }
}

beforeAll(async () => {
  session = await openImapSession();
  page = session.page;
  for (let n = 1; n <= COUNT; n++) {
    await session.probe.command(`APPEND "INBOX"${n % 3 === 0 ? ' (\\Seen)' : ''}`, mail(n));
  }
  await page.evaluate((a) => (window as Any).__quorvelImap.openSignInForm(a), E2E_ADDRESS);
  const form = page.locator('#imap-signin-test');
  await form.getByText('127.0.0.1:993 · 127.0.0.1:465').waitFor();
  await submitImapForm(page, form, session.peers, E2E_PASSWORD);
  await page.waitForFunction(() => (window as Any).__quorvelImap.signedIn.length === 1);
  await page.waitForFunction(() => (window as Any).__quorvelReader !== undefined);
  await page.evaluate(async () => {
    const box = (window as Any).__imapBox ?? (window as Any).__quorvelImap.startMailbox();
    await box.engine.syncAll();
  });
});

afterAll(async () => {
  await session?.stop();
});

async function messageIds(): Promise<string[]> {
  return page.evaluate(async () => {
    const rows = await (window as Any).__imapBox.db.messages.toArray();
    return rows
      .filter((row: Any) => /^Mail \d\d$/.test(row.subject))
      .sort((a: Any, b: Any) => a.subject.localeCompare(b.subject))
      .map((row: Any) => row.id);
  });
}

describe('reading pane over IMAP', () => {
  it('shows every one of 40 HTML mails on the first open and marks the unread ones read', async () => {
    const ids = await messageIds();
    expect(ids).toHaveLength(COUNT);
    await openAll(ids);
    const unread = await page.evaluate(async () => (await (window as Any).__imapBox.db.messages.toArray()).filter((row: Any) => !row.isRead).length);
    expect(unread).toBe(0);
  });

  it('shows every body again when the row changes while the body is on the way', async () => {
    const ids = await messageIds();
    await page.evaluate(async () => {
      const box = (window as Any).__imapBox;
      await box.db.bodies.clear();
      const fetchBody = box.connector.getBody.bind(box.connector);
      // The read flag flips before the request and the flag after it, both before the answer reaches the pane.
      box.connector.getBody = async (message: Any) => {
        const row = await box.db.messages.get(message.id);
        await box.db.messages.update(message.id, { isRead: !row.isRead });
        const answer = await fetchBody(message);
        await box.db.messages.update(message.id, { isFlagged: !row.isFlagged });
        return answer;
      };
    });
    await openAll(ids);
    const fetched = await page.evaluate(async () => (await (window as Any).__imapBox.db.bodies.count()) as number);
    expect(fetched).toBe(COUNT);
  });
});

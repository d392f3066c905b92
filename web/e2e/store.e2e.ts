/**
 * The mail store in the built page in Chromium against the real bridge host:
 * the sync engine fills the browser's own IndexedDB from a back-end, keeps
 * it over reloads, survives a page that goes away in the middle of a sync,
 * and replays queued changes after a reload.
 *
 * The back-end is the in-memory fake connector of the store's test kit,
 * seeded the same way after every load, so that its delta tokens stay valid
 * across reloads as a server's would.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

type AnyClass = new (...args: any[]) => any;

interface Mailbox {
  db: any;
  engine: any;
  fake: any;
}

declare global {
  interface Window {
    __quorvelStore?: {
      MailDatabase: AnyClass;
      MailEngine: AnyClass;
      FakeConnector: AnyClass;
      FakeClock: AnyClass;
      mailDatabaseName(accountId: string): string;
    };
    /** A mailbox over the database of `accountId`, its server seeded with `count` messages. */
    __mailbox?: (accountId: string, options?: { count?: number; pageSize?: number; online?: boolean }) => Mailbox;
    __box?: Mailbox;
  }
}

let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

async function ready(): Promise<void> {
  await page.getByRole('heading', { name: 'Quorvel' }).waitFor();
  await page.waitForFunction(() => window.__quorvelStore !== undefined);
  await page.evaluate(() => {
    window.__mailbox = (accountId, options = {}) => {
      const store = window.__quorvelStore!;
      const fake = new store.FakeConnector({
        account: { id: accountId, address: 'e2e@example.org' },
        pageSize: options.pageSize,
      });
      const start = Date.UTC(2024, 0, 1);
      for (let i = 1; i <= (options.count ?? 0); i++) {
        fake.addMessage('INBOX', {
          remoteId: String(i),
          subject: `E2E ${i}`,
          internetMessageId: `<e2e-${i}@example.org>`,
          receivedAt: new Date(start + i * 60_000).toISOString(),
        });
      }
      const db = new store.MailDatabase(store.mailDatabaseName(accountId));
      const online = options.online ?? true;
      const engine = new store.MailEngine(db, new Map([[accountId, fake]]), { isOnline: () => online });
      return (window.__box = { db, engine, fake });
    };
  });
}

async function reload(): Promise<void> {
  await page.reload();
  await ready();
}

beforeAll(async () => {
  host = await startBridge();
  browser = await launchChromium();
  page = await browser.newPage();
  await page.goto(host.url);
  await ready();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
});

describe('the mail store in Chromium', () => {
  it('syncs a folder page by page into IndexedDB and reads on from the stored token after a reload', async () => {
    const first = await page.evaluate(async () => {
      const { db, engine, fake } = window.__mailbox!('imap-erst@example.org', { count: 1200, pageSize: 500 });
      for (let i = 0; i < 3; i++) await engine.syncAll();
      const inbox = fake.folderId('INBOX');
      return {
        count: await db.messages.count(),
        newest: (await db.listNewest(inbox, 2)).map((row: { subject: string }) => row.subject),
        folders: (await db.getFolders()).length,
        token: await db.getSyncToken(inbox),
      };
    });
    expect(first).toMatchObject({ count: 1200, newest: ['E2E 1200', 'E2E 1199'], folders: 5 });
    expect(first.token).toMatch(/^v\d+$/);

    await reload();
    const after = await page.evaluate(async () => {
      const { db, engine, fake } = window.__mailbox!('imap-erst@example.org', { count: 1200, pageSize: 500 });
      fake.addMessage('INBOX', { remoteId: 'neu', subject: 'Nach dem Neuladen' });
      await engine.syncAll();
      const inboxRead = fake.callsOf('delta').find((args: [{ remoteId: string }]) => args[0].remoteId === 'INBOX');
      return { count: await db.messages.count(), token: inboxRead?.[1], fresh: (await db.getMessage(fake.messageId('neu')))?.subject };
    });
    expect(after).toEqual({ count: 1201, token: first.token, fresh: 'Nach dem Neuladen' });
  });

  it('loses and doubles nothing when the page goes away between the rows and the token of a delta', async () => {
    const before = await page.evaluate(async () => {
      const { db, engine, fake } = window.__mailbox!('imap-abbruch@example.org', { count: 1200, pageSize: 500 });
      await engine.syncAll();
      const pinned = await db.getMessage(fake.messageId('7'));
      await db.upsertMessages([{ ...pinned, isPinned: true, privateNote: 'vor dem Absturz' }]);
      const token = await db.getSyncToken(fake.folderId('INBOX'));
      // The next token write never finishes: the page is gone before it.
      db.setSyncToken = () => new Promise(() => undefined);
      void engine.syncAll();
      return token;
    });
    await page.waitForFunction(async () => (await window.__box!.db.messages.count()) === 1000);

    await reload();
    const after = await page.evaluate(async () => {
      const { db, engine, fake } = window.__mailbox!('imap-abbruch@example.org', { count: 1200, pageSize: 500 });
      const inbox = fake.folderId('INBOX');
      const tokenAfterCrash = await db.getSyncToken(inbox);
      for (let i = 0; i < 3; i++) await engine.syncAll();
      const rows = await db.listMessages(inbox);
      return {
        tokenAfterCrash,
        count: rows.length,
        distinctSubjects: new Set(rows.map((row: { subject: string }) => row.subject)).size,
        pinned: await db.getMessage(fake.messageId('7')),
      };
    });
    expect(after.tokenAfterCrash).toBe(before);
    expect(after).toMatchObject({ count: 1200, distinctSubjects: 1200, pinned: { isPinned: true, privateNote: 'vor dem Absturz' } });
  });

  it('replays a change queued offline after a reload', async () => {
    const queued = await page.evaluate(async () => {
      const { db, engine, fake } = window.__mailbox!('imap-offline@example.org', { count: 3 });
      await engine.syncAll();
      const { engine: offline } = window.__mailbox!('imap-offline@example.org', { count: 3, online: false });
      await offline.setFlag(await db.getMessage(fake.messageId('2')), true);
      return { outbox: (await db.listOutbox()).length, local: (await db.getMessage(fake.messageId('2'))).isFlagged };
    });
    expect(queued).toEqual({ outbox: 1, local: true });

    await reload();
    const replayed = await page.evaluate(async () => {
      const { db, engine, fake } = window.__mailbox!('imap-offline@example.org', { count: 3 });
      await engine.syncAll();
      return { outbox: (await db.listOutbox()).length, server: fake.serverMessage('2').isFlagged };
    });
    expect(replayed).toEqual({ outbox: 0, server: true });
  });
});

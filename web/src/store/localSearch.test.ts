// @vitest-environment node
// Date filters are local days; these cases pin the zone to Berlin.
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const previousZone = env.TZ;
env.TZ = 'Europe/Berlin';

import { afterAll, describe, expect, it, vi } from 'vitest';
import { parseSearchQuery } from './searchQuery.ts';
import { SEARCH_PAGE, searchMessages } from './localSearch.ts';
import { FakeConnector, memoryDatabase, storedMessage, testMailbox } from './testing/index.ts';
import type { MailMessage } from './types.ts';

afterAll(() => {
  if (previousZone === undefined) delete env.TZ;
  else env.TZ = previousZone;
});

const message = storedMessage;

describe('searchLocal', () => {
  it('reads 2001 rows with one receivedAt in pages of 2000 without repeats or gaps', async () => {
    const db = memoryDatabase();
    const rows: MailMessage[] = [];
    for (let i = 0; i < SEARCH_PAGE + 1; i++) rows.push(message(String(i).padStart(5, '0'), { subject: 'Treffer' }));
    await db.upsertMessages(rows);
    const ids = (await db.searchLocal('treffer', 100_000)).map((m) => m.id);
    expect(ids).toHaveLength(rows.length);
    expect(new Set(ids).size).toBe(rows.length);
  }, 90_000);

  // Small pages, so ties fall on page borders in every way: a run longer than a page, a run across one border, none.
  it.each([
    ['one time for all', [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]],
    ['runs across borders', [9, 9, 8, 8, 8, 8, 7, 7, 7, 7, 7, 7, 7, 7, 6, 5, 5]],
    ['distinct times', [10, 9, 8, 7, 6, 5, 4, 3, 2, 1]],
  ])('pages %s without repeats or gaps', async (_label, minutes) => {
    const db = memoryDatabase();
    const rows = minutes.map((m, i) => message('r' + i, { receivedAt: new Date(Date.UTC(2024, 0, 1) + m * 60_000).toISOString() }));
    await db.upsertMessages(rows);
    const found = await searchMessages(db, 'betreff', 1000, 3);
    expect(found.map((m) => m.id).sort()).toEqual(rows.map((m) => m.id).sort());
    expect(found.every((m, i) => i === 0 || found[i - 1]!.receivedAt >= m.receivedAt)).toBe(true);
  });

  it('stops at the limit after the newest page and scans nothing for a blank line', async () => {
    const db = memoryDatabase();
    const rows: MailMessage[] = [];
    for (let i = 0; i < 40; i++) rows.push(message('m' + i, { receivedAt: new Date(Date.UTC(2024, 0, 1) + i * 60_000).toISOString() }));
    await db.upsertMessages(rows);
    const where = vi.spyOn(db.messages, 'where');
    expect(await db.searchLocal('   ')).toEqual([]);
    expect(where).not.toHaveBeenCalled();
    const found = await searchMessages(db, 'betreff', 4, 10);
    expect(found.map((m) => m.remoteId)).toEqual(['m39', 'm38', 'm37', 'm36']);
    expect(where).toHaveBeenCalledTimes(1);
  });

  it('applies the exact local-day bounds inside the wider scan window', async () => {
    const db = memoryDatabase();
    await db.upsertMessages([
      message('vorher', { receivedAt: '2024-02-29T22:59:59.999Z' }),
      message('mitternacht', { receivedAt: '2024-02-29T23:00:00.000Z' }),
      message('letzter', { receivedAt: '2024-03-01T22:59:59.999Z' }),
      message('danach', { receivedAt: '2024-03-01T23:00:00.000Z' }),
    ]);
    expect((await db.searchLocal('nach:1.3.24 vor:2.3.24')).map((m) => m.remoteId)).toEqual(['letzter', 'mitternacht']);
  });

  it('looks folders and attachments up only through the context the query needs', async () => {
    const db = memoryDatabase();
    await db.putFolders([{ id: 'k:Sent', accountId: 'k', remoteId: 'Sent Items', name: 'Sent Items', role: 'sent', unreadCount: 0, totalCount: 1 }]);
    await db.upsertMessages([
      message('gesendet', { folderId: 'k:Sent' }),
      message('gross', { hasAttachments: true }),
      message('ungescannt', { hasAttachments: true }),
      message('ohne'),
    ]);
    await db.attachmentIndex.bulkPut([
      { key: 'k:gross|1', messageId: 'k:gross', receivedAt: '2024-05-01T10:00:00.000Z', kind: 'pdf', name: 'Plan.pdf', size: 6_000_000, isInline: false },
      { key: 'k:gross|2', messageId: 'k:gross', receivedAt: '2024-05-01T10:00:00.000Z', kind: 'image', name: 'logo.png', size: 100, isInline: true },
    ]);
    await db.attachmentScans.put({ messageId: 'k:gross' });
    expect((await db.searchLocal('in:gesendet')).map((m) => m.remoteId)).toEqual(['gesendet']);
    expect((await db.searchLocal('größe:>5mb')).map((m) => m.remoteId)).toEqual(['gross']);
    expect((await db.searchLocal('größe:<1,5k')).map((m) => m.remoteId).sort()).toEqual(['gesendet', 'ohne']);
    expect((await db.searchLocal('datei:plan')).map((m) => m.remoteId)).toEqual(['gross']);
    expect(await db.searchContext(parseSearchQuery('anna'))).toEqual({});
  });
});

describe('engine search', () => {
  it('asks every mailbox at once with the same arguments and concatenates the answers', async () => {
    const other = new FakeConnector({ account: { id: 'konto2', address: 'b@example.org' } });
    const box = testMailbox({ extra: [other] });
    box.fake.addMessage('INBOX', { subject: 'Rechnung eins' });
    other.addMessage('INBOX', { subject: 'Rechnung zwei' });
    const held = other.hold('search');
    const pending = box.engine.search('rechnung', { after: '2024-03-01' });
    await held.reached;
    // The first mailbox was asked before the second answered.
    expect(box.fake.calls.filter((c) => c.method === 'search')).toHaveLength(1);
    held.release();
    expect((await pending).map((m) => m.subject)).toEqual(['Rechnung eins', 'Rechnung zwei']);
    expect(other.calls.find((c) => c.method === 'search')?.args).toEqual(['rechnung', { after: '2024-03-01' }]);
  });

  it('fails as a whole when one mailbox fails', async () => {
    const other = new FakeConnector({ account: { id: 'konto2', address: 'b@example.org' } });
    const box = testMailbox({ extra: [other] });
    other.failNext('search', new Error('Server weg'));
    await expect(box.engine.search('rechnung', {})).rejects.toThrow('Server weg');
  });
});

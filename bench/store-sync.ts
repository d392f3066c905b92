/**
 * How fast the sync engine fills and updates a mail database: a fake back-end
 * delivers N messages in delta pages of 500 (as the IMAP delta does) into an
 * in-memory IndexedDB. Prints figures; asserts nothing.
 *
 * Run: bench/run.sh store-sync [N]   (default N = 10000)
 */
import { memoryDatabase, testMailbox } from '../web/src/store/testing/index.ts';

const PAGE = 500;

function argCount(): number {
  const value = Number(process.argv.slice(2).find((arg) => /^\d+$/.test(arg)) ?? 10_000);
  return Number.isSafeInteger(value) && value > 0 ? value : 10_000;
}

function rate(count: number, ms: number): string {
  return `${Math.round((count / ms) * 1000).toLocaleString('en-US')} messages/s`;
}

async function timed<T>(work: () => Promise<T>): Promise<[T, number]> {
  const start = performance.now();
  const result = await work();
  return [result, performance.now() - start];
}

export async function main(): Promise<void> {
  const count = argCount();
  const db = memoryDatabase('tarvik-mail-bench');
  const box = testMailbox({ db, pageSize: PAGE });
  const { fake, engine } = box;
  fake.addMessages('INBOX', count, (i) => ({
    subject: `Rechnung ${i}`,
    internetMessageId: `<bench-${i}@example.org>`,
    preview: 'Sehr geehrte Damen und Herren, anbei erhalten Sie die Rechnung für den vergangenen Monat.',
    isRead: i % 3 === 0,
  }));

  // Count write transactions over the messages table: one per delta page.
  let transactions = 0;
  db.use({
    stack: 'dbcore',
    name: 'count-transactions',
    create: (core) => ({
      ...core,
      transaction: (tables, mode, options) => {
        if (mode === 'readwrite' && tables.includes('messages')) transactions++;
        return core.transaction(tables, mode, options);
      },
    }),
  });
  await db.open();
  const inbox = (await fake.listFolders()).find((folder) => folder.role === 'inbox')!;
  await db.putFolders([inbox]);

  const pages = Math.ceil(count / PAGE);
  const [, fillMs] = await timed(async () => {
    for (let i = 0; i < pages; i++) await engine.syncFolder(inbox);
  });
  const stored = await db.messages.count();
  console.log(`initial sync: ${stored} messages in ${pages} delta pages, ${fillMs.toFixed(0)} ms, ${rate(stored, fillMs)}`);
  console.log(`  write transactions on messages: ${transactions} (${(transactions / pages).toFixed(2)} per page)`);

  // Device-only fields on every tenth row must survive re-reads.
  const pinned = (await db.messages.toArray()).filter((_, i) => i % 10 === 0).map((row) => ({ ...row, isPinned: true }));
  await db.upsertMessages(pinned);

  const changed = Math.min(count, Math.max(1, Math.round(count / 100)));
  const server = fake.serverMessages('INBOX');
  for (let i = 0; i < changed; i++) fake.updateMessage(server[i]!.remoteId, { isFlagged: true });
  fake.addMessages('INBOX', 100);
  const [, deltaMs] = await timed(() => engine.syncFolder(inbox));
  console.log(`incremental sync: ${changed} changed + 100 new in ${deltaMs.toFixed(0)} ms, ${rate(changed + 100, deltaMs)}`);

  // A full re-read, as after a repair: every row read and merged with its stored copy.
  fake.pageSize = undefined;
  await db.tokens.clear();
  const [, rereadMs] = await timed(() => engine.syncFolder(inbox));
  const total = await db.messages.count();
  const stillPinned = (await db.messages.toArray()).filter((row) => row.isPinned).length;
  console.log(`full re-read of ${total} stored messages in one delta: ${rereadMs.toFixed(0)} ms, ${rate(total, rereadMs)}`);
  console.log(`  pinned rows kept: ${stillPinned} of ${pinned.length}`);

  const runs = 20;
  const [, listMs] = await timed(async () => {
    for (let i = 0; i < runs; i++) await db.listNewest(inbox.id, 50);
  });
  console.log(`newest 50 of the folder (index, no sort): ${(listMs / runs).toFixed(2)} ms per query`);

  const [hits, searchMs] = await timed(() => db.searchLocal('rechnung 42', 300));
  console.log(`local word search over ${total} messages: ${hits.length} hits in ${searchMs.toFixed(0)} ms`);
  db.close();
}

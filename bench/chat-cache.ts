/**
 * How the chat cache copes with many rooms: R rooms of 500 messages each
 * (default 200) are stored into IndexedDB (fake-indexeddb), merged with a
 * fresh page, their newest 60 read back, and pruned down to the 150 most
 * recently saved rooms. Prints figures; asserts nothing.
 *
 * Run: bench/run.sh chat-cache [R]
 */
import { installMemoryIndexedDb } from '../web/src/chat/testing/indexedDb.ts';
import { chatCache } from '../web/src/chat/cache.ts';
import { mergeHistory } from '../web/src/chat/history.ts';
import type { ChatMessage } from '../web/src/chat/types.ts';

function argCount(): number {
  const value = Number(process.argv.slice(2).find((arg) => /^\d+$/.test(arg)) ?? 200);
  return Number.isSafeInteger(value) && value > 0 ? value : 200;
}

async function timed<T>(work: () => Promise<T>): Promise<[T, number]> {
  const start = performance.now();
  const result = await work();
  return [result, performance.now() - start];
}

const minute = 60_000;
const base = Date.UTC(2026, 11, 1);

function messages(room: number, count: number, from = 0): ChatMessage[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `m${room}-${from + i}`,
    roomId: `mattermost:r${room}`,
    text: 'Kurze Rückfrage zum Angebot, bitte bis Freitag melden. '.repeat(1 + (i % 4)),
    created: new Date(base + (from + i) * minute).toISOString(),
    personId: i % 3 === 0 ? 'me' : `mattermost:u${i % 7}`,
  }));
}

export async function main(): Promise<void> {
  const rooms = argCount();
  installMemoryIndexedDb();
  const cache = chatCache();

  const [, storeMs] = await timed(async () => {
    for (let r = 0; r < rooms; r++) await cache.saveMessages(`mattermost:r${r}`, messages(r, 500));
  });
  const [merged, mergeMs] = await timed(async () => {
    let total = 0;
    for (let r = 0; r < rooms; r++) {
      const older = await cache.loadMessages(`mattermost:r${r}`);
      total += mergeHistory(older, messages(r, 50, 480)).length;
    }
    return total;
  });
  const [newest, readMs] = await timed(async () => {
    let total = 0;
    for (let r = 0; r < rooms; r++) total += (await cache.loadMessages(`mattermost:r${r}`)).length;
    return total;
  });
  const [, pruneMs] = await timed(() => cache.prune());
  let left = 0;
  for (let r = 0; r < rooms; r++) if ((await cache.loadMessages(`mattermost:r${r}`)).length > 0) left += 1;

  console.log(`chat-cache: ${rooms} rooms × 500 messages`);
  console.log(`  store (trimmed to 60 each): ${storeMs.toFixed(0)} ms (${(storeMs / rooms).toFixed(1)} ms/room)`);
  console.log(`  merge with a fresh page:    ${mergeMs.toFixed(0)} ms (${merged} messages)`);
  console.log(`  newest 60 read back:        ${readMs.toFixed(0)} ms (${newest} messages)`);
  console.log(`  prune:                      ${pruneMs.toFixed(0)} ms (${left} rooms kept)`);
}

/**
 * Joining message pages of the open room: a fresh page of the newest
 * messages with what was loaded before it, and loading older pages until a
 * given time is covered (the jump to the first unread message).
 */
import type { ChatMessage } from './types.ts';

const byCreated = (a: ChatMessage, b: ChatMessage) => (a.created < b.created ? -1 : a.created > b.created ? 1 : 0);

/**
 * The older messages kept before a fresh page. A short fresh page is the
 * whole room; a gap between the two (the newest older one before the
 * oldest fresh one) drops the older ones, since messages may be missing
 * in between.
 */
export function mergeHistory(older: readonly ChatMessage[], fresh: readonly ChatMessage[], n = 50): ChatMessage[] {
  const sorted = [...fresh].sort(byCreated);
  if (sorted.length === 0) return [];
  if (sorted.length < n) return sorted;
  const oldestFresh = sorted[0]!.created;
  const olderSorted = [...older].sort(byCreated);
  const newestOlder = olderSorted[olderSorted.length - 1];
  if (!newestOlder || newestOlder.created < oldestFresh) return sorted;
  const ids = new Set(sorted.map((m) => m.id));
  return [...olderSorted.filter((m) => m.created < oldestFresh && !ids.has(m.id)), ...sorted];
}

/** Loads older pages (at most maxPages) until the oldest message is at or before until. */
export async function loadOlderUntil(
  fresh: readonly ChatMessage[] | undefined,
  until: string | undefined,
  loadBefore: ((before: string) => Promise<ChatMessage[]>) | undefined,
  maxPages = 3,
): Promise<{ list: ChatMessage[]; complete: boolean; pages: number }> {
  const list = [...(fresh ?? [])].sort(byCreated);
  if (!loadBefore || until === undefined || list.length === 0) return { list, complete: until === undefined || list.length === 0, pages: 0 };
  const ids = new Set(list.map((m) => m.id));
  let pages = 0;
  while (list[0]!.created > until && pages < maxPages) {
    const oldest = list[0]!.created;
    const page = await loadBefore(oldest);
    pages += 1;
    if (page.length === 0) break;
    for (const message of page) {
      if (ids.has(message.id)) continue;
      ids.add(message.id);
      list.push(message);
    }
    list.sort(byCreated);
    if (list[0]!.created === oldest) break;
  }
  return { list, complete: list[0]!.created <= until, pages };
}

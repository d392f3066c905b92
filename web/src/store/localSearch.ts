/**
 * The local search scan over one mail database: the `receivedAt` index read
 * newest first in pages, each row put through the exact match test of the
 * search language. A common term stops after the newest pages; a term
 * without hits reads the whole window once. Pages are cut by time with a
 * skip count for rows that share the border time, so equal times are
 * neither lost nor read twice, however many rows share one time.
 */
import Dexie, { type Table } from 'dexie';
import {
  isEmptyQuery,
  localMidnight,
  messageMatchesQuery,
  parseSearchQuery,
  shiftDay,
  type IndexedAttachment,
  type SearchContext,
  type SearchQuery,
} from './searchQuery.ts';
import type { MailFolder, MailMessage } from './types.ts';

export const SEARCH_PAGE = 2000;

/** The tables the scan reads. */
export interface SearchTables {
  messages: Table<MailMessage, string>;
  folders: Table<MailFolder, string>;
  attachmentIndex: Table<Record<string, unknown>, string>;
  attachmentScans: Table<{ messageId: string }, string>;
}

/** The look-ups a query needs: folders for folder terms, the attachment index for file and size terms. */
export async function buildSearchContext(tables: SearchTables, query: SearchQuery): Promise<SearchContext> {
  const context: SearchContext = {};
  if (query.folders.length > 0) {
    const folders = new Map((await tables.folders.toArray()).map((f) => [f.id, f]));
    context.folder = (id) => folders.get(id);
  }
  if (query.files.length > 0 || query.minSize !== undefined || query.maxSize !== undefined) {
    const [entries, scans] = await Promise.all([tables.attachmentIndex.toArray(), tables.attachmentScans.toCollection().primaryKeys()]);
    const byMessage = new Map<string, IndexedAttachment[]>();
    for (const entry of entries) {
      const id = entry.messageId;
      if (typeof id !== 'string') continue;
      const list = byMessage.get(id);
      const attachment = entry as IndexedAttachment;
      if (list) list.push(attachment);
      else byMessage.set(id, [attachment]);
    }
    const scanned = new Set<string>(scans);
    context.attachments = (message) => (scanned.has(message.id) ? (byMessage.get(message.id) ?? []) : undefined);
  }
  return context;
}

function isoOrKey(day: string | undefined, delta: number, fallback: unknown): unknown {
  if (day === undefined) return fallback;
  const ms = localMidnight(shiftDay(day, delta));
  return Number.isFinite(ms) ? new Date(ms).toISOString() : fallback;
}

/** Matches of the search line, newest first, at most `limit`. */
export async function searchMessages(tables: SearchTables, text: string, limit = 300, pageSize = SEARCH_PAGE): Promise<MailMessage[]> {
  if (limit <= 0 || text.trim() === '') return [];
  const query = parseSearchQuery(text);
  if (isEmptyQuery(query)) return [];
  const context = await buildSearchContext(tables, query);
  // A day of slack on either side; the match test applies the exact bounds.
  const lower = isoOrKey(query.after, -1, Dexie.minKey);
  let upper = isoOrKey(query.before, 1, Dexie.maxKey);
  let skip = 0;
  const kept: MailMessage[] = [];
  for (;;) {
    const page = await tables.messages.where('receivedAt').between(lower, upper, true, true).reverse().offset(skip).limit(pageSize).toArray();
    for (const message of page) if (messageMatchesQuery(message, query, context)) kept.push(message);
    if (page.length < pageSize || kept.length >= limit) break;
    const last = page[page.length - 1]!.receivedAt;
    let same = 0;
    for (let i = page.length - 1; i >= 0 && page[i]!.receivedAt === last; i--) same++;
    skip = last === upper ? skip + same : same;
    upper = last;
  }
  kept.sort((a, b) => (a.receivedAt < b.receivedAt ? 1 : a.receivedAt > b.receivedAt ? -1 : 0));
  return kept.slice(0, limit);
}

/**
 * The local index of every mail's attachments behind the attachments view.
 * Listing attachments costs one server request per mail, so the index is
 * built in runs: each run takes at most 300 mails with attachments that have
 * no scan row yet (newest first, trash and junk left out), lists them with 4
 * requests in flight, and stores the descriptions and the scan rows in one
 * transaction. A mail whose listing failed gets no scan row and comes back in
 * a later run. Only one run per database is under way at a time; a second
 * caller joins it and hears its progress.
 *
 * Filtering and searching the index are pure functions, tested as tables.
 */
import type { MailDatabase } from '../store/db.ts';
import type { AttachmentInfo, MailAddress, MailFolder, MailMessage } from '../store/types.ts';
import { attachmentKind, type AttachmentKind } from './attachments.ts';

export const INDEX_RUN_SIZE = 300;
export const INDEX_PARALLEL = 4;

/** One stored row: the attachment's description plus what the view shows of its mail. */
export interface AttachmentIndexEntry extends AttachmentInfo {
  key: string;
  messageId: string;
  accountId: string;
  subject: string;
  from: MailAddress;
  receivedAt: string;
  kind: AttachmentKind;
}

/** What the index needs of the engine. */
export interface AttachmentLister {
  listAttachments(message: MailMessage): Promise<AttachmentInfo[]>;
}

export interface IndexProgress {
  done: number;
  total: number;
}

export interface IndexRunResult {
  total: number;
  stored: number;
  failed: string[];
}

export function indexEntry(message: MailMessage, attachment: AttachmentInfo): AttachmentIndexEntry {
  const { id, name, contentType, size, isInline, contentId } = attachment;
  return {
    id,
    name,
    contentType,
    size,
    isInline,
    ...(contentId !== undefined ? { contentId } : {}),
    key: `${message.id}|${id}`,
    messageId: message.id,
    accountId: message.accountId,
    subject: message.subject,
    from: message.from,
    receivedAt: message.receivedAt,
    kind: attachmentKind(attachment),
  };
}

function hiddenFolders(folders: readonly MailFolder[]): Set<string> {
  return new Set(folders.filter((f) => f.role === 'trash' || f.role === 'junk').map((f) => f.id));
}

/** The mails a run lists: with attachments, outside trash and junk, not scanned yet, newest first. */
export async function pendingScans(db: MailDatabase, limit = INDEX_RUN_SIZE, exclude: ReadonlySet<string> = new Set()): Promise<MailMessage[]> {
  const [folders, scanned] = await Promise.all([db.folders.toArray(), db.attachmentScans.toCollection().primaryKeys()]);
  const hidden = hiddenFolders(folders);
  const done = new Set<string>(scanned);
  return db.messages
    .orderBy('receivedAt')
    .reverse()
    .filter((m) => m.hasAttachments === true && !hidden.has(m.folderId) && !done.has(m.id) && !exclude.has(m.id))
    .limit(limit)
    .toArray();
}

/** One run over at most `limit` mails. */
export async function runAttachmentIndex(
  db: MailDatabase,
  lister: AttachmentLister,
  options: { limit?: number; parallel?: number; exclude?: ReadonlySet<string>; onProgress?: (progress: IndexProgress) => void } = {},
): Promise<IndexRunResult> {
  const messages = await pendingScans(db, options.limit ?? INDEX_RUN_SIZE, options.exclude);
  const total = messages.length;
  const entries: AttachmentIndexEntry[] = [];
  const scanned: string[] = [];
  const failed: string[] = [];
  let next = 0;
  let done = 0;
  if (total > 0) options.onProgress?.({ done, total });
  const worker = async () => {
    while (next < messages.length) {
      const message = messages[next++]!;
      try {
        const list = await lister.listAttachments(message);
        for (const attachment of list) if (!attachment.isInline) entries.push(indexEntry(message, attachment));
        scanned.push(message.id);
      } catch {
        failed.push(message.id);
      }
      done += 1;
      options.onProgress?.({ done, total });
    }
  };
  await Promise.all(Array.from({ length: Math.min(options.parallel ?? INDEX_PARALLEL, total) }, worker));
  if (scanned.length > 0) await db.storeAttachmentScans(entries, scanned);
  return { total, stored: scanned.length, failed };
}

interface Run {
  promise: Promise<void>;
  listeners: Set<(progress: IndexProgress) => void>;
  /** One per caller; the runs go on while any caller still wants them. */
  stops: Set<() => boolean>;
}

const runs = new WeakMap<MailDatabase, Run>();

/**
 * Brings the index up to date: runs of 300 one after another while a run was
 * full and stored something; mails that failed in this call are not asked
 * again before the next call. The loop ends after the current run once
 * every caller's `stopped` says so.
 */
export function updateAttachmentIndex(
  db: MailDatabase,
  lister: AttachmentLister,
  onProgress: (progress: IndexProgress) => void,
  stopped: () => boolean = () => false,
): Promise<void> {
  const current = runs.get(db);
  if (current) {
    current.listeners.add(onProgress);
    current.stops.add(stopped);
    return current.promise;
  }
  const run: Run = { listeners: new Set([onProgress]), stops: new Set([stopped]), promise: Promise.resolve() };
  const exclude = new Set<string>();
  run.promise = (async () => {
    try {
      for (;;) {
        const result = await runAttachmentIndex(db, lister, { exclude, onProgress: (p) => run.listeners.forEach((l) => l(p)) });
        for (const id of result.failed) exclude.add(id);
        if (result.total < INDEX_RUN_SIZE || result.stored === 0 || [...run.stops].every((stop) => stop())) break;
      }
    } finally {
      runs.delete(db);
    }
  })();
  runs.set(db, run);
  return run.promise;
}

/** Index rows whose mail still exists outside trash and junk. */
export async function shownIndexEntries(db: MailDatabase): Promise<AttachmentIndexEntry[]> {
  const [rows, folders] = await Promise.all([db.attachmentIndex.toArray(), db.folders.toArray()]);
  const entries = rows as unknown as AttachmentIndexEntry[];
  const ids = [...new Set(entries.map((e) => e.messageId))];
  const messages = await db.messages.bulkGet(ids);
  const hidden = hiddenFolders(folders);
  const alive = new Set(messages.filter((m): m is MailMessage => m !== undefined && !hidden.has(m.folderId)).map((m) => m.id));
  return entries.filter((e) => alive.has(e.messageId));
}

export type KindFilter = 'all' | AttachmentKind;

/** The filter buttons in their order, with their labels (German source texts). */
export const KIND_FILTERS: readonly { kind: KindFilter; label: string }[] = [
  { kind: 'all', label: 'Alle' },
  { kind: 'pdf', label: 'PDF' },
  { kind: 'image', label: 'Bilder' },
  { kind: 'office', label: 'Office' },
  { kind: 'odf', label: 'OpenDocument' },
  { kind: 'invoice', label: 'E-Rechnung' },
  { kind: 'archive', label: 'Archive' },
  { kind: 'other', label: 'Sonstige' },
];

/** The filters to offer: "Alle" and every kind present, each with its count. */
export function offeredFilters(entries: readonly AttachmentIndexEntry[]): { kind: KindFilter; label: string; count: number }[] {
  const counts = new Map<KindFilter, number>([['all', entries.length]]);
  for (const e of entries) counts.set(e.kind, (counts.get(e.kind) ?? 0) + 1);
  return KIND_FILTERS.filter((f) => f.kind === 'all' || counts.has(f.kind)).map((f) => ({ ...f, count: counts.get(f.kind) ?? 0 }));
}

/** Rows of the kind whose name, sender or subject holds every word of the search, newest first, then by name. */
export function filterIndexEntries(entries: readonly AttachmentIndexEntry[], kind: KindFilter, search: string): AttachmentIndexEntry[] {
  const words = search.toLocaleLowerCase('de').split(/\s+/).filter(Boolean);
  const kept = entries.filter((e) => {
    if (kind !== 'all' && e.kind !== kind) return false;
    if (words.length === 0) return true;
    // Fields joined by line breaks, so a word never matches across two of them.
    const haystack = [e.name, e.from?.name ?? '', e.from?.address ?? '', e.subject].join('\n').toLocaleLowerCase('de');
    return words.every((w) => haystack.includes(w));
  });
  return kept.sort((a, b) => (a.receivedAt < b.receivedAt ? 1 : a.receivedAt > b.receivedAt ? -1 : a.name.localeCompare(b.name, 'de')));
}

/**
 * One run of a mailbox transfer: folder after folder, page after page,
 * batches of a few messages in parallel, each copied as raw bytes with its
 * flags, date and keywords unless the target already holds its Message-ID.
 * The job is handed to the owner after every batch and page (`onUpdate`), so
 * a run stopped at any moment (pause, closed window, lost network) goes on
 * from the stored cursor and the count of items of that page already
 * handled; what the last batch had appended is then found as a duplicate.
 *
 * Failures stay as small as they can: an item's failure is counted in its
 * folder, a folder's failure marks that folder, and only a source or target
 * whose folders cannot be listed fails the job. A pause is never an error.
 */
import { errorText, interpolate, markText } from '../../core/errors.ts';
import {
  normalizeMessageId,
  resolveTargetFolder,
  toImapKeywords,
  type SourceFolder,
  type TargetFolder,
  type TransferFolder,
  type TransferItem,
  type TransferJob,
  type TransferSource,
  type TransferTarget,
} from './plan.ts';
import { isAbort, withRetry, type RetryReport, type SleepFn } from './retry.ts';

export const TEXT_OFFLINE = markText('Keine Verbindung – es geht automatisch weiter, sobald das Netz zurück ist.');
export const TEXT_THROTTLED = markText('Der Dienst bremst gerade (zu viele Anfragen) – kurze Pause, dann geht es weiter.');
export const TEXT_FOLDER_GONE = markText('Diesen Ordner gibt es in der Quelle nicht mehr.');
export const TEXT_TOO_BIG = markText('Zu groß für diesen Weg – bitte mit der Desktop-App übernehmen.');
export const TEXT_NO_TARGET_FOLDER = markText('Zielordner fehlt: {path}');
export const TEXT_LISTING_SHORT = markText(
  'Die Quelle hat nur {listed} von {total} Nachrichten dieses Ordners geliefert – {missing} wurden nicht übernommen.',
);

const MAX_ERRORS = 50;
const MAX_ERROR_TEXT = 200;

export interface RunOptions {
  signal?: AbortSignal;
  isOnline?: () => boolean;
  concurrency?: number;
  onUpdate?: (job: TransferJob) => void | Promise<void>;
  maxRetries?: number;
  verify?: boolean;
  keywords?: boolean;
  sleep?: SleepFn;
  now?: () => number;
}

function reasonOf(err: unknown): string {
  const { text, vars } = errorText(err);
  return interpolate(text, vars).slice(0, MAX_ERROR_TEXT);
}

function addError(folder: TransferFolder, id: string, reason: string): void {
  if (folder.errors.length < MAX_ERRORS) folder.errors.push({ id, reason: reason.slice(0, MAX_ERROR_TEXT) });
}

class Paused extends Error {}

export async function runTransfer(input: TransferJob, source: TransferSource, target: TransferTarget, options: RunOptions = {}): Promise<TransferJob> {
  const job: TransferJob = structuredClone(input);
  const now = options.now ?? (() => Date.now());
  const iso = () => new Date(now()).toISOString();
  const concurrency = Math.max(1, Math.floor(options.concurrency ?? 3));
  const persist = async () => {
    job.updatedAt = iso();
    await options.onUpdate?.(structuredClone(job));
  };
  const setPhase = async (phase: 'running' | 'waiting', note?: string) => {
    if (job.phase === phase && job.note === note) return;
    job.phase = phase;
    if (note) job.note = note;
    else delete job.note;
    await persist();
  };
  const onReport = (report: RetryReport) =>
    report.kind === 'offline' ? setPhase('waiting', TEXT_OFFLINE) : report.kind === 'throttled' ? setPhase('waiting', TEXT_THROTTLED) : setPhase('running');
  const retry = <T>(call: () => Promise<T>) =>
    withRetry(call, { signal: options.signal, isOnline: options.isOnline, maxRetries: options.maxRetries, sleep: options.sleep, onReport });
  const aborted = () => options.signal?.aborted === true;

  const pause = async () => {
    job.phase = 'paused';
    delete job.note;
    for (const folder of job.folders) if (folder.status === 'running') folder.status = 'pending';
    await persist();
    return job;
  };

  job.phase = 'running';
  delete job.note;
  job.startedAt ??= iso();
  await persist();

  let sourceFolders: SourceFolder[];
  let targetFolders: TargetFolder[];
  try {
    sourceFolders = await retry(() => source.listFolders());
    targetFolders = [...(await retry(() => target.listFolders()))];
  } catch (err) {
    if (isAbort(err)) return pause();
    job.phase = 'failed';
    job.note = reasonOf(err);
    await persist();
    return job;
  }
  const creating = { createFolder: (name: string, parent?: TargetFolder) => retry(() => target.createFolder(name, parent)) };

  for (const folder of job.folders) {
    if (folder.status === 'done' || folder.status === 'skipped') continue;
    if (aborted()) return pause();
    const from = sourceFolders.find((f) => f.id === folder.sourceId);
    if (!from) {
      folder.status = 'error';
      addError(folder, '', TEXT_FOLDER_GONE);
      await persist();
      continue;
    }
    if (folder.status === 'error' && folder.cursor === undefined) {
      folder.failed = 0;
      folder.errors = [];
    }
    folder.status = 'running';
    try {
      await copyFolder(folder, from);
    } catch (err) {
      if (isAbort(err) || err instanceof Paused) return pause();
      folder.status = 'error';
      addError(folder, '', reasonOf(err));
      await persist();
    }
  }

  job.phase = 'done';
  delete job.note;
  job.finishedAt = iso();
  await persist();
  return job;

  async function copyFolder(folder: TransferFolder, from: SourceFolder): Promise<void> {
    const resolved = await resolveTargetFolder(folder, targetFolders, creating, !job.dryRun);
    const into = resolved.folder;
    if (!into && !job.dryRun) {
      folder.status = 'error';
      addError(folder, '', interpolate(TEXT_NO_TARGET_FOLDER, { path: [folder.targetRole ?? '', ...folder.targetPath].filter(Boolean).join(' › ') }));
      await persist();
      return;
    }
    const seen = new Set<string>();
    if (into) for (const id of await retry(() => target.messageIds(into))) {
      const key = normalizeMessageId(id);
      if (key) seen.add(key);
    }
    const copiedWithoutId = new Set(folder.copiedWithoutId ?? []);
    await persist();

    for (;;) {
      const page = await retry(() => source.listItems(from, folder.cursor));
      const start = folder.pageDone ?? 0;
      for (let i = start; i < page.items.length; i += concurrency) {
        if (aborted()) throw new Paused();
        const batch = page.items.slice(i, i + concurrency);
        const results = await Promise.allSettled(batch.map((item) => copyItem(folder, from, into, item, seen, copiedWithoutId)));
        if (results.some((r) => r.status === 'rejected')) throw new Paused();
        folder.pageDone = i + batch.length;
        await persist();
      }
      // Counted once the page is through, so a page begun again is not counted twice.
      folder.listed = (folder.listed ?? 0) + page.items.length;
      if (page.cursor === undefined) break;
      folder.cursor = page.cursor;
      folder.pageDone = 0;
      await persist();
    }

    if (options.verify !== false && !job.dryRun && into) {
      const present = new Set<string>();
      for (const id of await retry(() => target.messageIds(into))) {
        const key = normalizeMessageId(id);
        if (key) present.add(key);
      }
      let withMessageId = 0;
      let verified = 0;
      let cursor: string | undefined;
      do {
        const page = await retry(() => source.listItems(from, cursor));
        for (const item of page.items) {
          const key = item.nonMail ? undefined : normalizeMessageId(item.messageId);
          if (!key) continue;
          withMessageId++;
          if (present.has(key)) verified++;
        }
        cursor = page.cursor;
      } while (cursor !== undefined);
      folder.withMessageId = withMessageId;
      folder.verified = verified;
    }
    // A source that lists fewer items than it counts leaves mail behind: that is no success.
    const listed = folder.listed ?? 0;
    const short = from.total !== undefined && listed < from.total;
    if (short) addError(folder, '', interpolate(TEXT_LISTING_SHORT, { listed, total: from.total, missing: from.total! - listed }));
    folder.status = folder.failed > 0 || short ? 'error' : 'done';
    delete folder.cursor;
    delete folder.pageDone;
    delete folder.listed;
    await persist();
  }

  async function copyItem(
    folder: TransferFolder,
    from: SourceFolder,
    into: TargetFolder | undefined,
    item: TransferItem,
    seen: Set<string>,
    copiedWithoutId: Set<string>,
  ): Promise<void> {
    try {
      if (item.nonMail) {
        folder.skipped++;
        return;
      }
      const key = normalizeMessageId(item.messageId);
      if (key ? seen.has(key) : copiedWithoutId.has(item.id)) {
        folder.duplicates++;
        return;
      }
      if (item.sizeBytes !== undefined && item.sizeBytes > target.maxMessageBytes) {
        folder.skipped++;
        addError(folder, item.id, TEXT_TOO_BIG);
        return;
      }
      if (job.dryRun) {
        folder.copied++;
        folder.bytes += item.sizeBytes ?? 0;
        if (key) seen.add(key);
        return;
      }
      const raw = await retry(() => source.getRaw(from, item));
      if (raw.length > target.maxMessageBytes) {
        folder.skipped++;
        addError(folder, item.id, TEXT_TOO_BIG);
        return;
      }
      // A parallel worker may have taken the same Message-ID meanwhile.
      if (key && seen.has(key)) {
        folder.duplicates++;
        return;
      }
      if (key) seen.add(key);
      const flags = {
        seen: item.isRead,
        flagged: item.isFlagged,
        ...(item.isAnswered ? { answered: true } : {}),
        ...(item.isDraft || folder.role === 'drafts' ? { draft: true } : {}),
        ...(options.keywords !== false && item.categories?.length ? { keywords: toImapKeywords(item.categories) } : {}),
        date: item.receivedAt,
      };
      try {
        if (!into) throw new Error(interpolate(TEXT_NO_TARGET_FOLDER, { path: folder.targetPath.join(' › ') }));
        await retry(() => target.append(into, raw, flags));
      } catch (err) {
        if (key) seen.delete(key);
        throw err;
      }
      if (!key) {
        copiedWithoutId.add(item.id);
        folder.copiedWithoutId = [...copiedWithoutId];
      }
      folder.copied++;
      folder.bytes += raw.length;
    } catch (err) {
      if (isAbort(err)) throw err;
      folder.failed++;
      addError(folder, item.id, reasonOf(err));
    }
  }
}

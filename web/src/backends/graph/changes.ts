/**
 * Changes to messages of a Graph mailbox: read, flag and categories
 * (PATCH), moves, verbs with their icon, extended properties, batches of
 * queued changes in one `$batch`, permanent deletes and the folder jobs.
 * A folder job reads the folder's ids page by page (100 a page) and sends
 * them in `$batch`es of 20 whose throttled parts are resent (batch.ts); a
 * message that keeps failing is skipped in the next pass, and a pass that
 * gets nothing done ends the job, so a folder whose mails all refuse never
 * loops. Failed mails end the job with the count of those that went.
 */
import { AbortedError, markText, withText } from '../../core/errors.ts';
import type { BatchOp, BatchOpResult, FolderJobOptions } from '../../store/connector.ts';
import { parseRetryAfter } from '../../store/planner.ts';
import type { MailFolder, MailMessage, MailVerb } from '../../store/types.ts';
import { runBatch, type BatchRequest } from './batch.ts';
import { folderCounts } from './folders.ts';
import { PROP, VERB_CODES } from './mapping.ts';
import { PROVIDER, TEXT_PROVIDER_STATUS, enc, graphGet, providerError, transient, type GraphContext } from './request.ts';

export const TEXT_STALLED = markText('{n} Mails konnten nicht bearbeitet werden ({done} erledigt).');

const MAX_PASSES = 100_000;

export function patch(ctx: GraphContext, message: MailMessage | string, body: unknown): Promise<unknown> {
  return ctx.request('PATCH', 'messages/' + enc(typeof message === 'string' ? message : message.remoteId), body);
}

export async function setRead(ctx: GraphContext, message: MailMessage, isRead: boolean): Promise<void> {
  await patch(ctx, message, { isRead });
}

export async function setFlag(ctx: GraphContext, message: MailMessage, isFlagged: boolean): Promise<void> {
  await patch(ctx, message, { flag: { flagStatus: isFlagged ? 'flagged' : 'notFlagged' } });
}

export async function setCategories(ctx: GraphContext, message: MailMessage, categories: string[]): Promise<void> {
  await patch(ctx, message, { categories });
}

export async function move(ctx: GraphContext, message: MailMessage, destination: MailFolder): Promise<string> {
  const moved = await ctx.request<{ id?: string }>('POST', 'messages/' + enc(message.remoteId) + '/move', { destinationId: destination.remoteId });
  return moved?.id ?? '';
}

export async function writeProperties(ctx: GraphContext, message: MailMessage, entries: [string, string][]): Promise<void> {
  await patch(ctx, message, { singleValueExtendedProperties: entries.map(([id, value]) => ({ id, value })) });
}

export async function setVerb(ctx: GraphContext, message: MailMessage, verb: MailVerb, at: string): Promise<void> {
  await writeProperties(ctx, message, [
    [PROP.lastVerb, VERB_CODES[verb]],
    [PROP.lastVerbTime, at],
    [PROP.iconIndex, verb === 'forward' ? '262' : '261'],
  ]);
}

function batchPath(ctx: GraphContext, path: string): string {
  return ctx.base + '/' + path;
}

export async function executeBatch(ctx: GraphContext, ops: BatchOp[]): Promise<BatchOpResult[]> {
  const requests = ops.map((op, index) => {
    const path = 'messages/' + enc(op.message.remoteId);
    const base = { id: String(index), headers: { 'Content-Type': 'application/json' } };
    if (op.kind === 'move') return { ...base, method: 'POST', url: batchPath(ctx, path + '/move'), body: { destinationId: op.destination.remoteId } };
    const body = op.kind === 'setRead' ? { isRead: op.isRead } : op.kind === 'setFlag' ? { flag: { flagStatus: op.isFlagged ? 'flagged' : 'notFlagged' } } : { categories: op.categories };
    return { ...base, method: 'PATCH', url: batchPath(ctx, path), body };
  });
  const answer = await ctx.request<{ responses?: { id: string; status: number; headers?: Record<string, string>; body?: { id?: string; error?: { message?: string } } }[] }>(
    'POST',
    '/$batch',
    { requests },
  );
  const byId = new Map((answer?.responses ?? []).map((r) => [r.id, r]));
  return ops.map((op, index): BatchOpResult => {
    const response = byId.get(String(index));
    if (!response) return { ok: false, error: transient(TEXT_PROVIDER_STATUS, { provider: PROVIDER, status: 0 }) };
    const { status } = response;
    if (status >= 200 && status < 300) {
      return op.kind === 'move' ? { ok: true, newRemoteId: response.body?.id ?? op.message.remoteId } : { ok: true };
    }
    if (status === 429 || status >= 500) {
      const retry = parseRetryAfter(response.headers?.['Retry-After'] ?? null);
      return { ok: false, error: transient(TEXT_PROVIDER_STATUS, { provider: PROVIDER, status }, retry ? retry : undefined) };
    }
    return { ok: false, error: providerError(status, response.body?.error?.message ?? '') };
  });
}

/** `$batch` of the requests with resends of throttled parts (batch.ts). */
export function sendBatch(ctx: GraphContext, requests: BatchRequest[], signal?: AbortSignal): Promise<{ ok: number; failed: number[] }> {
  return runBatch((body) => ctx.request('POST', '/$batch', body), requests.map((r) => ({ ...r, url: batchPath(ctx, r.url) })), signal);
}

export async function deletePermanently(ctx: GraphContext, messages: MailMessage[]): Promise<void> {
  if (messages.length === 1) {
    await ctx.request('POST', 'messages/' + enc(messages[0]!.remoteId) + '/permanentDelete');
    return;
  }
  let failures = 0;
  let done = 0;
  for (let i = 0; i < messages.length; i += 20) {
    const slice = messages.slice(i, i + 20);
    const result = await sendBatch(ctx, slice.map((m) => ({ method: 'POST', url: 'messages/' + enc(m.remoteId) + '/permanentDelete' })));
    failures += result.failed.length;
    done += result.ok;
  }
  if (failures > 0) throw withText(new Error(TEXT_STALLED), TEXT_STALLED, { n: failures, done });
}

function withAbort(count: number): Error {
  return new AbortedError(count);
}

async function pageJob(
  ctx: GraphContext,
  folder: MailFolder,
  unreadOnly: boolean,
  expected: number,
  make: (id: string) => BatchRequest,
  options: FolderJobOptions,
): Promise<number> {
  options.onProgress?.(0, expected);
  const failed = new Set<string>();
  let count = 0;
  const filter = unreadOnly ? '&$filter=' + enc('isRead eq false') : '';
  for (let pass = 0; pass < MAX_PASSES; pass++) {
    if (options.signal?.aborted) throw withAbort(count);
    const page = await graphGet<{ value?: { id: string }[] }>(ctx, 'mailFolders/' + enc(folder.remoteId) + '/messages?$select=id&$top=100' + filter);
    const ids = (page?.value ?? []).map((m) => m.id).filter((id) => !failed.has(id));
    if (ids.length === 0) break;
    let passDone = 0;
    for (let i = 0; i < ids.length; i += 20) {
      if (options.signal?.aborted) throw withAbort(count);
      const slice = ids.slice(i, i + 20);
      const result = await sendBatch(ctx, slice.map(make), options.signal);
      for (const index of result.failed) failed.add(slice[index]!);
      count += result.ok;
      passDone += result.ok;
      options.onProgress?.(count, Math.max(expected, count));
    }
    if (passDone === 0) break;
  }
  if (failed.size > 0) throw withText(new Error(TEXT_STALLED), TEXT_STALLED, { n: failed.size, done: count });
  return count;
}

export async function emptyFolder(ctx: GraphContext, folder: MailFolder, options: FolderJobOptions): Promise<number> {
  const expected = (await folderCounts(ctx, folder))?.total ?? 0;
  return pageJob(ctx, folder, false, expected, (id) => ({ method: 'POST', url: 'messages/' + enc(id) + '/permanentDelete' }), options);
}

export async function markFolderRead(ctx: GraphContext, folder: MailFolder, options: FolderJobOptions): Promise<number> {
  const counts = await folderCounts(ctx, folder);
  if (counts && counts.unread === 0) return 0;
  return pageJob(ctx, folder, true, counts?.unread ?? 0, (id) => ({ method: 'PATCH', url: 'messages/' + enc(id), body: { isRead: true } }), options);
}

export async function moveFolderContents(ctx: GraphContext, folder: MailFolder, destination: MailFolder, options: FolderJobOptions): Promise<number> {
  const expected = (await folderCounts(ctx, folder))?.total ?? 0;
  return pageJob(
    ctx,
    folder,
    false,
    expected,
    (id) => ({ method: 'POST', url: 'messages/' + enc(id) + '/move', body: { destinationId: destination.remoteId } }),
    options,
  );
}

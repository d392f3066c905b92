/**
 * Changes to messages of an IMAP mailbox: the seen, flagged, answered and
 * forwarded flags, moves (answered with the moved copy's id when the other
 * side names its UID), permanent deletes grouped by folder (a folder whose
 * messages are all gone already counts as done), and the folder jobs (empty, mark all
 * read, move all), each one route call whose count, when the answer has
 * one, is the job's progress. A folder job the other side does not offer is
 * `UnsupportedError`.
 */
import { UnsupportedError, throwIfAborted } from '../../core/errors.ts';
import type { FolderJobOptions } from '../../store/connector.ts';
import { isNotFound } from '../../store/failures.ts';
import type { MailFolder, MailMessage } from '../../store/types.ts';
import { isUnknownRoute, type ImapContext } from './context.ts';
import { imapRemoteId } from './ids.ts';
import { target } from './items.ts';

/** One flag: \\Seen, \\Flagged, \\Answered or $Forwarded (the route's names). */
export async function setFlag(ctx: ImapContext, message: MailMessage, flag: 'seen' | 'flagged' | 'answered' | 'forwarded', on: boolean): Promise<void> {
  await ctx.request('flag', { ...target(message), flag, on });
}

/** The message's id in the destination; empty when the answer names no UID. */
export async function move(ctx: ImapContext, message: MailMessage, folder: MailFolder): Promise<string> {
  const body: Record<string, unknown> = { ...target(message), destination: folder.remoteId };
  const messageId = message.internetMessageId?.trim();
  if (messageId) body.messageId = messageId;
  const answer = await ctx.request<{ uid?: unknown }>('move', body);
  return typeof answer?.uid === 'number' && answer.uid > 0 ? imapRemoteId(answer.uid, folder.remoteId) : '';
}

export async function deletePermanently(ctx: ImapContext, messages: MailMessage[]): Promise<void> {
  const byPath = new Map<string, number[]>();
  for (const message of messages) {
    const { path, uid } = target(message);
    if (!Number.isInteger(uid)) continue;
    const list = byPath.get(path) ?? [];
    list.push(uid);
    byPath.set(path, list);
  }
  for (const [path, uids] of byPath) {
    try {
      await ctx.request('expunge', { path, uids });
    } catch (err) {
      // None of them is there any more (a repeat after a lost answer): done.
      if (!isNotFound(err)) throw err;
    }
  }
}

async function folderJob(
  ctx: ImapContext,
  route: string,
  body: Record<string, unknown>,
  expectedCount: number,
  options: FolderJobOptions,
): Promise<number | undefined> {
  throwIfAborted(options.signal);
  const expected = expectedCount > 0 ? expectedCount : undefined;
  options.onProgress?.(0, expected);
  let answer: { count?: unknown };
  try {
    answer = await ctx.request(route, body);
  } catch (err) {
    if (isUnknownRoute(err)) throw new UnsupportedError(route);
    throw err;
  }
  const count = typeof answer?.count === 'number' ? answer.count : undefined;
  if (count !== undefined) options.onProgress?.(count, count);
  else options.onProgress?.(expected ?? 0, expected);
  return count;
}

export function emptyFolder(ctx: ImapContext, folder: MailFolder, options: FolderJobOptions): Promise<number | undefined> {
  return folderJob(ctx, 'expunge', { path: folder.remoteId, all: true }, folder.totalCount, options);
}

export function markFolderRead(ctx: ImapContext, folder: MailFolder, options: FolderJobOptions): Promise<number | undefined> {
  return folderJob(ctx, 'markallread', { path: folder.remoteId }, folder.unreadCount, options);
}

export function moveFolderContents(ctx: ImapContext, folder: MailFolder, destination: MailFolder, options: FolderJobOptions): Promise<number | undefined> {
  return folderJob(ctx, 'moveall', { path: folder.remoteId, destination: destination.remoteId }, folder.totalCount, options);
}

/**
 * The write of one folder delta: everything the delta changes in the store,
 * in one transaction over messages, bodies, meta, tokens and the outbox.
 *
 * Inside it, in this order: the queued moves are read (a message with a
 * pending move is left alone, listed or removed), damaged rows of a repair
 * pass and the rows the server removed are deleted (removals first: after
 * the folder was renumbered a removed id can come back as a different mail
 * in the same delta), the stored rows of the upserted messages are read
 * (skipped when the account has no rows yet, as on its first sync) and the
 * merged rows written in one bulk put, then the pending reply reminders and
 * known recipients of a sent folder, and the folder's token last. A failure
 * in any step leaves rows and token as they were, so the next run reads the
 * same changes again; reading the outbox and the reminders inside the same
 * transaction means no move or reminder queued meanwhile is overwritten.
 *
 * The work that needs no store (folding duplicates, normalising the rows)
 * happens before the transaction opens, so it stays as short as the writes.
 */
import { scopedId } from '../core/errors.ts';
import type { FolderDelta } from './connector.ts';
import { normalizeMessage, type MailDatabase } from './db.ts';
import { removeDeltaRows, takeRemovedRow } from './deltaRemovals.ts';
import { addKnownRecipients, mergeRow } from './deltaRows.ts';
import type { MailFolder, MailMessage, PendingReplyReminder, SnoozeMap } from './types.ts';

export interface DeltaWriteOptions {
  /** The token the delta was read from; undefined for a full listing. */
  token: string | undefined;
  /** Damaged rows of the folder that the delta does not list are deleted. */
  repair: boolean;
  idsSurviveMoves: boolean | undefined;
  snoozeMap: SnoozeMap | undefined;
}

export interface DeltaWriteResult {
  /** The rows written, in delta order. */
  written: MailMessage[];
  /** The stored row of each written one before the write; undefined where none. */
  previous: (MailMessage | undefined)[];
}

/** The message ids of queued moves that have not failed. */
export async function pendingMoveIds(db: MailDatabase): Promise<Set<string>> {
  const ids = new Set<string>();
  for (const entry of await db.listOutbox()) {
    if (entry.op.kind === 'move' && !entry.failed) ids.add(entry.op.messageId);
  }
  return ids;
}

/** Writes the delta of the folder and its token, all or nothing. */
export async function writeDelta(db: MailDatabase, folder: MailFolder, delta: FolderDelta, options: DeltaWriteOptions): Promise<DeltaWriteResult> {
  // A message listed twice is written once, the later copy winning.
  const upserted = new Map<string, MailMessage>();
  for (const message of delta.upserted) {
    upserted.delete(message.id);
    upserted.set(message.id, normalizeMessage(message));
  }
  const removed = new Set(delta.removedRemoteIds.map((remoteId) => scopedId(folder.accountId, remoteId)));
  const isSent = folder.role === 'sent';

  return db.transaction('rw', [db.messages, db.bodies, db.meta, db.tokens, db.outbox], async () => {
    // The reads that decide what to write go out together. Ids carry the
    // account, so an account without rows has none of the incoming ones: its
    // first sync writes without reading (asked before the removals, which
    // cannot leave rows where there were none).
    const [pendingMoves, accountHasRows, storedReminders] = await Promise.all([
      pendingMoveIds(db),
      options.token === undefined ? db.hasAccountMessages(folder.accountId) : true,
      isSent ? db.getMeta<PendingReplyReminder[]>('pendingReplyReminders') : undefined,
    ]);
    if (options.repair) {
      const damaged = await db.listDamaged(folder.id);
      await db.removeMessages(damaged.filter((row) => !upserted.has(row.id) && !pendingMoves.has(row.id)).map((row) => row.id));
    }
    // A restarted delta lists the whole folder: what it lacks was deleted on
    // the server while the token was invalid, and would otherwise stay here
    // for good. Device-only fields of the rows it lists are kept as always.
    if (delta.restarted === true) {
      for (const row of await db.listMessages(folder.id)) if (!upserted.has(row.id)) removed.add(row.id);
    }
    const removedIds = [...removed].filter((id) => !pendingMoves.has(id));
    await removeDeltaRows(db, folder, removedIds, options.idsSurviveMoves);

    const incoming = [...upserted.values()].filter((message) => !pendingMoves.has(message.id));
    const previous = accountHasRows ? await db.getMessages(incoming.map((message) => message.id)) : incoming.map(() => undefined);
    const pendingReminders = isSent ? [...(storedReminders ?? [])] : undefined;
    const reminderCount = pendingReminders?.length ?? 0;
    const written = incoming.map((message, index) =>
      mergeRow(message, previous[index] ?? takeRemovedRow(db, message), pendingReminders, options.snoozeMap),
    );
    await db.upsertMessages(written);
    if (pendingReminders && pendingReminders.length !== reminderCount) {
      await db.setMeta('pendingReplyReminders', pendingReminders);
    }
    if (isSent && written.length > 0) await addKnownRecipients(db, written);
    await db.setSyncToken(folder.id, delta.nextToken);
    return { written, previous };
  });
}

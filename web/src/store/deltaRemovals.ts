/**
 * The removals of one folder's delta, for back-ends whose message ids
 * survive a move (folders as labels). There a message can leave folder A and
 * show up in folder B under the same id, and the two folders' deltas come in
 * either order: A's removal deletes the row only while it still lies in A,
 * so B's addition written before it stands; a row A's removal did delete is
 * remembered (while the page lives, the latest few hundred), so that B's
 * addition written after it keeps the row's device-only fields (pins, notes,
 * reminders). Other back-ends give a moved message a new id, and their
 * removals delete by id as before.
 *
 * Kept apart from the engine's sync pass, which calls it inside the delta's
 * transaction.
 */
import type { MailDatabase } from './db.ts';
import type { MailFolder, MailMessage } from './types.ts';

const REMEMBERED = 500;

const removedRows = new WeakMap<MailDatabase, Map<string, MailMessage>>();

/** Deletes the rows a delta of the folder removed; with surviving ids only those that still lie in it. */
export async function removeDeltaRows(db: MailDatabase, folder: MailFolder, ids: string[], idsSurviveMoves: boolean | undefined): Promise<void> {
  if (idsSurviveMoves !== true || ids.length === 0) return db.removeMessages(ids);
  const rows = await db.getMessages(ids);
  const gone: string[] = [];
  let remembered = removedRows.get(db);
  ids.forEach((id, index) => {
    const row = rows[index];
    if (row && row.folderId !== folder.id) return;
    gone.push(id);
    if (!row) return;
    if (!remembered) removedRows.set(db, (remembered = new Map()));
    remembered.delete(id);
    remembered.set(id, row);
  });
  while (remembered && remembered.size > REMEMBERED) remembered.delete(remembered.keys().next().value!);
  await db.removeMessages(gone);
}

/** The row an earlier removal deleted under this message's id, taken out of memory; undefined when none. */
export function takeRemovedRow(db: MailDatabase, message: Pick<MailMessage, 'id'>): MailMessage | undefined {
  const remembered = removedRows.get(db);
  const row = remembered?.get(message.id);
  if (row) remembered!.delete(message.id);
  return row;
}

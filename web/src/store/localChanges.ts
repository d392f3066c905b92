/**
 * The user's changes to stored mail, made locally first and queued in the
 * outbox for the server: read and flag marks, categories, moves with their
 * silent undo window, archive and delete (moves to the role folders),
 * permanent deletion (online only, on the server first) and reply or forward
 * marks. The folder counts move with each change, never below 0. A
 * permanent delete that finds its messages gone on the server counts as done.
 *
 * A class of its own over a small host rather than engine methods, like the
 * other parts of the engine (sends, marks, screening): the engine keeps its
 * public methods as one-line calls into it, and the parts that need a move or
 * a read mark get it through the same host functions.
 */
import { withText } from '../core/errors.ts';
import { cleanCategories, sameCategories } from './categories.ts';
import type { CategoryDefinition, MailConnector, UndoHandle } from './connector.ts';
import type { MailDatabase } from './db.ts';
import { isNotFound } from './failures.ts';
import { MOVE_DELAY_MS, type Outbox } from './outbox.ts';
import { normalizeIso } from './time.ts';
import type { FolderRole, MailFolder, MailMessage, MailVerb } from './types.ts';

export const TEXT_DELETE_OFFLINE = 'Endgültig löschen geht nur mit Internetverbindung.';
export const TEXT_NO_PERMANENT_DELETE = 'Dieses Postfach kann Mails nicht endgültig löschen.';

export const NOOP_UNDO: UndoHandle = { undo: async () => undefined };

/**
 * Folder counts as a listing gave them, with the moves still waiting in the
 * outbox applied: the server has not seen those yet, while the rows here
 * already lie in their new folders. Without this a listing taken during a
 * move's undo window would put the moved mail back into the counts, and the
 * undo's own correction would then count it twice.
 */
export async function withPendingMoves(db: MailDatabase, folders: MailFolder[]): Promise<MailFolder[]> {
  const moves = (await db.listOutbox()).flatMap((entry) =>
    entry.op.kind === 'move' && !entry.failed && entry.op.fromFolderId !== undefined ? [entry.op] : [],
  );
  if (moves.length === 0) return folders;
  const rows = await db.getMessages(moves.map((op) => op.messageId));
  const byId = new Map(folders.map((folder) => [folder.id, { ...folder }]));
  moves.forEach((op, index) => {
    const unread = rows[index] && !rows[index]!.isRead ? 1 : 0;
    const from = byId.get(op.fromFolderId!);
    const to = byId.get(op.toFolderId);
    if (from) {
      from.totalCount = Math.max(0, from.totalCount - 1);
      from.unreadCount = Math.max(0, from.unreadCount - unread);
    }
    if (to) {
      to.totalCount += 1;
      to.unreadCount += unread;
    }
  });
  return folders.map((folder) => byId.get(folder.id)!);
}

export interface LocalChangesHost {
  db: MailDatabase;
  outbox: Outbox;
  connector(accountId: string): MailConnector;
  isOnline(): boolean;
  nowIso(): string;
}

export class LocalChanges {
  constructor(private readonly host: LocalChangesHost) {}

  async current(message: MailMessage): Promise<MailMessage> {
    return (await this.host.db.getMessage(message.id)) ?? message;
  }

  /** Changes a folder's counts by the given amounts, never below 0; unknown folders are skipped. */
  async shiftCounts(changes: { folderId: string; total: number; unread: number }[]): Promise<void> {
    const ids = [...new Set(changes.map((change) => change.folderId))];
    const folders = await this.host.db.folders.bulkGet(ids);
    const byId = new Map<string, MailFolder>();
    folders.forEach((folder) => folder && byId.set(folder.id, { ...folder }));
    for (const change of changes) {
      const folder = byId.get(change.folderId);
      if (!folder) continue;
      folder.totalCount = Math.max(0, folder.totalCount + change.total);
      folder.unreadCount = Math.max(0, folder.unreadCount + change.unread);
    }
    if (byId.size > 0) await this.host.db.putFolders([...byId.values()]);
  }

  async setRead(message: MailMessage, isRead: boolean): Promise<void> {
    const row = await this.current(message);
    if (row.isRead === isRead) return;
    await this.host.db.messages.update(row.id, { isRead });
    await this.shiftCounts([{ folderId: row.folderId, total: 0, unread: isRead ? -1 : 1 }]);
    await this.host.outbox.enqueue({ kind: 'setRead', accountId: row.accountId, messageId: row.id, isRead });
  }

  async setFlag(message: MailMessage, isFlagged: boolean): Promise<void> {
    const row = await this.current(message);
    if (row.isFlagged === isFlagged) return;
    await this.host.db.messages.update(row.id, { isFlagged });
    await this.host.outbox.enqueue({ kind: 'setFlag', accountId: row.accountId, messageId: row.id, isFlagged });
  }

  async setCategories(message: MailMessage, names: string[]): Promise<void> {
    const row = await this.current(message);
    const categories = cleanCategories(names);
    await this.host.db.messages.update(row.id, { categories: categories.length > 0 ? categories : undefined });
    if (this.host.connector(row.accountId).setCategories) {
      await this.host.outbox.enqueue({ kind: 'setCategories', accountId: row.accountId, messageId: row.id, categories });
    }
  }

  /**
   * Changes a message's categories from the freshest list: the server's
   * when it can tell and no change of ours is still queued. A confirm that
   * refuses leaves the change undone but stores the list read.
   */
  async updateCategories(
    message: MailMessage,
    change: (categories: string[]) => string[],
    confirm?: (categories: string[]) => Promise<boolean>,
  ): Promise<string[] | undefined> {
    const row = await this.current(message);
    let categories = row.categories ?? [];
    const connector = this.host.connector(row.accountId);
    if (connector.getCategories && this.host.isOnline()) {
      const queued = (await this.host.db.listOutbox()).some(
        (entry) => entry.op.kind === 'setCategories' && entry.op.messageId === row.id && !entry.failed,
      );
      if (!queued) {
        try {
          categories = await connector.getCategories(row);
        } catch {
          // keep the local list
        }
      }
    }
    if (confirm && !(await confirm(categories))) {
      if (!sameCategories(categories, row.categories)) {
        await this.host.db.messages.update(row.id, { categories: categories.length > 0 ? [...categories] : undefined });
      }
      return undefined;
    }
    const next = cleanCategories(change([...categories]));
    await this.setCategories(row, next);
    return next;
  }

  async listCategories(accountId: string): Promise<CategoryDefinition[]> {
    const connector = this.host.connector(accountId);
    return connector.listCategories ? connector.listCategories() : [];
  }

  supportsServerCategories(accountId: string): boolean {
    return typeof this.host.connector(accountId).setCategories === 'function';
  }

  /** The id a message has now, following re-keys by replayed moves. */
  currentId(id: string): string {
    let current = id;
    const seen = new Set<string>([id]);
    for (;;) {
      const next = this.host.outbox.renamed.get(current);
      if (next === undefined || seen.has(next)) return current;
      seen.add(next);
      current = next;
    }
  }

  /**
   * Moves a message locally at once and queues the move for 5 s, the window
   * of a silent undo. The row, the counts and the entry change in one
   * transaction, which the outbox's re-keying of a row also takes: a move
   * made while an earlier move of the message is on its way lands on the row
   * under whichever id it has, and its entry names that id.
   */
  async move(message: MailMessage, destination: MailFolder): Promise<UndoHandle> {
    const db = this.host.db;
    const done = await db.transaction('rw', [db.messages, db.folders, db.outbox], async () => {
      const row = (await db.getMessage(message.id)) ?? (await db.getMessage(this.currentId(message.id))) ?? message;
      if (row.folderId === destination.id) return undefined;
      const sourceId = row.folderId;
      const unread = row.isRead ? 0 : 1;
      await db.messages.update(row.id, { folderId: destination.id });
      await this.shiftCounts([
        { folderId: sourceId, total: -1, unread: -unread },
        { folderId: destination.id, total: 1, unread },
      ]);
      const entryId = await this.host.outbox.add(
        { kind: 'move', accountId: row.accountId, messageId: row.id, toFolderId: destination.id, fromFolderId: sourceId },
        MOVE_DELAY_MS,
      );
      return { row, sourceId, unread, entryId };
    });
    if (!done) return NOOP_UNDO;
    await this.host.outbox.kick(MOVE_DELAY_MS);
    const { row, sourceId, unread, entryId } = done;
    return {
      undo: async () => {
        if (await this.host.outbox.cancel(entryId)) {
          if (await this.host.db.getMessage(row.id)) await this.host.db.messages.update(row.id, { folderId: sourceId });
          await this.shiftCounts([
            { folderId: destination.id, total: -1, unread: -unread },
            { folderId: sourceId, total: 1, unread },
          ]);
          return;
        }
        // On its way or done: a move back, from wherever the row is now.
        const source = await this.host.db.folders.get(sourceId);
        const moved = await this.host.db.getMessage(this.currentId(row.id));
        if (source && moved) await this.move(moved, source);
      },
    };
  }

  async folderWithRole(accountId: string, role: FolderRole): Promise<MailFolder | undefined> {
    return (await this.host.db.getAccountFolders(accountId)).find((folder) => folder.role === role);
  }

  async archive(message: MailMessage): Promise<UndoHandle | undefined> {
    const archive = await this.folderWithRole(message.accountId, 'archive');
    return archive ? this.move(message, archive) : undefined;
  }

  async delete(message: MailMessage): Promise<UndoHandle | undefined> {
    const trash = await this.folderWithRole(message.accountId, 'trash');
    if (!trash) return undefined;
    const row = await this.current(message);
    if (row.folderId === trash.id) return undefined;
    return this.move(row, trash);
  }

  /** Deletes on the server at once (online only), then locally; account by account. */
  async deletePermanently(messages: MailMessage[]): Promise<void> {
    if (!this.host.isOnline()) throw withText(new Error(), TEXT_DELETE_OFFLINE);
    const groups = new Map<string, MailMessage[]>();
    for (const message of messages) {
      const group = groups.get(message.accountId);
      if (group) group.push(message);
      else groups.set(message.accountId, [message]);
    }
    for (const [accountId, group] of groups) {
      const connector = this.host.connector(accountId);
      if (!connector.deletePermanently) throw withText(new Error(), TEXT_NO_PERMANENT_DELETE);
      try {
        await connector.deletePermanently(group);
      } catch (err) {
        // Gone on the server already (a repeat after a lost answer): done, as for moves.
        if (!isNotFound(err)) throw err;
      }
      const rows = await this.host.db.getMessages(group.map((message) => message.id));
      await this.host.db.removeMessages(group.map((message) => message.id));
      await this.shiftCounts(
        group.map((message, index) => {
          const row = rows[index] ?? message;
          return { folderId: row.folderId, total: -1, unread: row.isRead ? 0 : -1 };
        }),
      );
    }
  }

  /**
   * Marks a message replied or forwarded. The mark for the server goes
   * through the outbox like every other change, so it reaches the server
   * also when the mail was answered offline or the server was busy. A delay
   * holds the server's mark back while the answer itself can still be taken
   * back (the send's undo time); the undo takes back the local mark and a
   * mark still waiting in the outbox.
   */
  async markVerb(message: MailMessage, verb: MailVerb, at?: string, delayMs = 0): Promise<UndoHandle> {
    const row = await this.current(message);
    const before = { lastVerb: row.lastVerb, lastVerbAt: row.lastVerbAt };
    const when = (at !== undefined ? normalizeIso(at) : undefined) ?? this.host.nowIso();
    await this.host.db.messages.update(row.id, { lastVerb: verb, lastVerbAt: when });
    const entryId = this.host.connector(row.accountId).setVerb
      ? await this.host.outbox.enqueue({ kind: 'setVerb', accountId: row.accountId, messageId: row.id, verb, at: when }, delayMs)
      : undefined;
    return {
      undo: async () => {
        if (entryId !== undefined) await this.host.outbox.cancel(entryId);
        const current = await this.host.db.getMessage(this.currentId(row.id));
        if (current) await this.host.db.messages.update(current.id, before);
      },
    };
  }
}

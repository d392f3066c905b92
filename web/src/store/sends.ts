/**
 * Sends, server drafts and whole-folder jobs of the sync engine.
 *
 * A send is an ordinary outbox entry that waits out its undo time (or its
 * send time): taking it back removes the entry while it is still queued.
 * Once the outbox has started handing the mail to the back-end the entry is
 * marked "sending" and can no longer be taken back; undo then fails with
 * "Die Mail wurde bereits gesendet." instead of reporting a mail that left
 * as cancelled.
 *
 * Drafts live on the server only: saving hands the mail to the back-end and
 * the draft row arrives with the next sync of the drafts folder. Deleting a
 * server draft that fails (offline, server error) is kept in meta
 * "pendingDraftDeletes" and retried at the start of every full sync.
 *
 * Folder jobs call the back-end's one-step operation where it has one and
 * fall back to per-message changes through the outbox otherwise.
 */
import { AbortedError, TransientError, withText } from '../core/errors.ts';
import type { FolderJobOptions, MailConnector, UndoHandle } from './connector.ts';
export type { FolderActions } from './capabilities.ts';
import { withPendingMoves } from './localChanges.ts';
import type { MailDatabase } from './db.ts';
import { isAborted, isTransient, isUnsupported } from './failures.ts';
import { isoFromMs } from './time.ts';
import type {
  ComposedMail,
  MailFolder,
  MailMessage,
  OutboxEntry,
  OutboxOp,
  PendingReplyReminder,
  SendOptions,
} from './types.ts';

export const TEXT_ALREADY_SENT = 'Die Mail wurde bereits gesendet.';
export const TEXT_NO_DEFERRED = 'Dieses Postfach kann nicht zeitversetzt beim Anbieter senden.';
export const TEXT_NO_DRAFTS = 'Dieses Postfach kann keine Entwürfe beim Anbieter speichern.';
export const TEXT_DRAFT_OFFLINE = 'Offline – der Entwurf ist nur auf diesem Gerät gespeichert.';
export const TEXT_REFRESH_OFFLINE = 'Abgleichen geht nur mit Internetverbindung.';
export const TEXT_EMPTY_OFFLINE = 'Endgültig löschen geht nur mit Internetverbindung.';
export const TEXT_NO_EMPTY = 'Dieses Postfach kann Mails nicht endgültig löschen.';
export const TEXT_NO_TRASH = 'Dieses Postfach hat keinen Ordner „Gelöschte Elemente“.';
export const TEXT_BAD_FOLDER_NAME = 'Ungültiger Ordnername: {name}';
export const TEXT_SYSTEM_DELETE = 'Systemordner lassen sich nicht löschen.';
export const TEXT_SYSTEM_MOVE = 'Systemordner lassen sich nicht verschieben.';
export const TEXT_SYSTEM_RENAME = 'Systemordner lassen sich nicht umbenennen.';
export const TEXT_NO_FOLDER_DELETE = 'Dieses Postfach erlaubt kein Löschen von Ordnern.';
export const TEXT_NO_FOLDER_MOVE = 'Dieses Postfach erlaubt kein Verschieben von Ordnern.';
export const TEXT_NO_FOLDER_RENAME = 'Dieses Postfach erlaubt kein Umbenennen von Ordnern.';
export const TEXT_OTHER_ACCOUNT = 'Ordner lassen sich nur innerhalb desselben Postfachs verschieben.';
export const TEXT_INTO_ITSELF = 'Ein Ordner kann nicht in sich selbst verschoben werden.';

export const DEFAULT_UNDO_SECONDS = 10;
const PENDING_DRAFT_LIMIT = 200;
const FLUSH_SLACK_MS = 50;

/** A server draft deletion that failed and waits for the next full sync. */
export interface PendingDraftDelete {
  accountId: string;
  draftId: string;
}

/**
 * What the sends need of their engine: the database, the clock and timer,
 * the connectors, the outbox and sync runs, and the two local changes a
 * folder job falls back to.
 */
export interface SendsHost {
  db: MailDatabase;
  now(): number;
  newId(): string;
  schedule(callback: () => unknown, ms: number): void;
  connector(accountId: string): MailConnector;
  hasConnector(accountId: string): boolean;
  isOnline(): boolean;
  enqueue(op: OutboxOp, delayMs: number, entryId: string): Promise<string>;
  flushOutbox(): Promise<void>;
  syncFolder(folder: MailFolder): Promise<void>;
  syncAll(): Promise<void>;
  move(message: MailMessage, destination: MailFolder): Promise<UndoHandle>;
  setRead(message: MailMessage, isRead: boolean): Promise<void>;
}

function fail(text: string, vars?: Record<string, unknown>): Error {
  return withText(new Error(), text, vars);
}

function badName(name: string): boolean {
  const trimmed = name.trim();
  return trimmed === '' || trimmed.includes('/');
}

export class Sends {
  constructor(private readonly host: SendsHost) {}

  private get db(): MailDatabase {
    return this.host.db;
  }

  private connectorOrNone(accountId: string): MailConnector | undefined {
    return this.host.hasConnector(accountId) ? this.host.connector(accountId) : undefined;
  }

  // --- sending ---------------------------------------------------------------------

  async send(accountId: string, mail: ComposedMail, options: SendOptions = {}): Promise<UndoHandle> {
    const now = this.host.now();
    let delay: number;
    if (options.sendAt !== undefined) {
      const at = Date.parse(options.sendAt);
      delay = Number.isFinite(at) ? Math.max(0, at - now) : 0;
    } else {
      const seconds = Number(options.undoSeconds ?? DEFAULT_UNDO_SECONDS);
      delay = Number.isFinite(seconds) && seconds > 0 ? seconds * 1000 : 0;
    }
    const entryId = this.host.newId();
    if (options.remindIfNoReplyAt) {
      const reminder: PendingReplyReminder = {
        id: entryId,
        accountId,
        subject: typeof mail.subject === 'string' ? mail.subject : '',
        recipients: [...(mail.to ?? []), ...(mail.cc ?? [])].map((person) => person.address.trim().toLowerCase()),
        queuedAt: isoFromMs(now + delay) ?? new Date(now + delay).toISOString(),
        remindAt: options.remindIfNoReplyAt,
      };
      const list = (await this.db.getMeta<PendingReplyReminder[]>('pendingReplyReminders')) ?? [];
      await this.db.setMeta('pendingReplyReminders', [...list, reminder]);
    }
    const op: OutboxOp = {
      kind: 'send',
      accountId,
      draft: mail,
      ...(options.crmAutoLog ? { crmAutoLog: true as const } : {}),
      ...(options.sendAt !== undefined ? { planned: true as const } : {}),
    };
    await this.host.enqueue(op, delay, entryId);
    return {
      undo: async () => {
        if (!(await this.cancelSend(entryId))) throw fail(TEXT_ALREADY_SENT);
      },
    };
  }

  /**
   * Takes a queued send back. False when it is gone, and also when the
   * outbox has already started handing it to the back-end: that mail is on
   * its way and must not be reported as cancelled.
   */
  async cancelSend(entryId: string): Promise<boolean> {
    const db = this.db;
    const removed = await db.transaction('rw', db.outbox, async () => {
      const entry = await db.getOutbox(entryId);
      if (!entry || entry.sendingSince !== undefined) return false;
      await db.removeOutbox(entryId);
      return true;
    });
    if (removed) await this.removeReminder(entryId);
    return removed;
  }

  private async removeReminder(entryId: string): Promise<void> {
    const list = (await this.db.getMeta<PendingReplyReminder[]>('pendingReplyReminders')) ?? [];
    const kept = list.filter((reminder) => reminder.id !== entryId);
    if (kept.length !== list.length) await this.db.setMeta('pendingReplyReminders', kept);
  }

  async rescheduleSend(entryId: string, at?: string): Promise<void> {
    const entry = await this.db.getOutbox(entryId);
    if (!entry || entry.sendingSince !== undefined) return;
    const next: OutboxEntry = { ...entry };
    if (at !== undefined) {
      const ms = Date.parse(at);
      next.notBefore = isoFromMs(Number.isFinite(ms) ? ms : this.host.now());
      await this.db.updateOutbox(next);
      const wait = Math.max(0, (Number.isFinite(ms) ? ms : 0) - this.host.now());
      this.host.schedule(
        () => this.host.flushOutbox().catch((err: unknown) => console.warn('Ausstehende Änderungen ließen sich nicht übertragen', err)),
        wait + FLUSH_SLACK_MS,
      );
      return;
    }
    delete next.notBefore;
    await this.db.updateOutbox(next);
    if (this.host.isOnline()) await this.host.flushOutbox();
  }

  /** The steps after a send went out: the draft it was written in goes, its recipients become known. */
  async afterSend(entry: OutboxEntry): Promise<void> {
    if (entry.op.kind !== 'send') return;
    const { accountId, draft } = entry.op;
    if (draft.draftId) {
      try {
        const connector = this.connectorOrNone(accountId);
        if (connector?.sendsDrafts === true) await this.removeLocalDraft(accountId, draft.draftId);
        else await this.discardDraft(accountId, draft.draftId);
      } catch {
        // the draft stays; the user can delete it
      }
    }
    try {
      const known = (await this.db.getMeta<string[]>('knownRecipients')) ?? [];
      const set = new Set(known);
      for (const person of [...(draft.to ?? []), ...(draft.cc ?? []), ...(draft.bcc ?? [])]) {
        const address = person.address.trim().toLowerCase();
        if (address !== '') set.add(address);
      }
      if (set.size !== known.length) await this.db.setMeta('knownRecipients', [...set]);
    } catch {
      // known recipients are a nicety
    }
  }

  async sendDeferredOnServer(accountId: string, mail: ComposedMail, at: string): Promise<string> {
    const connector = this.host.connector(accountId);
    if (!connector.sendDeferred) throw fail(TEXT_NO_DEFERRED);
    return connector.sendDeferred(mail, at);
  }

  async cancelDeferredOnServer(accountId: string, serverId: string): Promise<boolean> {
    const connector = this.connectorOrNone(accountId);
    if (!connector?.cancelDeferred) return false;
    return connector.cancelDeferred(serverId);
  }

  // --- drafts ----------------------------------------------------------------------

  async saveDraft(
    accountId: string,
    mail: ComposedMail,
    existingDraftId?: string,
    options: { attachmentsChanged?: boolean } = {},
  ): Promise<string> {
    const connector = this.host.connector(accountId);
    if (!connector.saveDraft) throw fail(TEXT_NO_DRAFTS);
    if (!this.host.isOnline()) throw withText(new TransientError(TEXT_DRAFT_OFFLINE), TEXT_DRAFT_OFFLINE);
    const copy: ComposedMail = { ...mail };
    delete copy.draftId;
    return connector.saveDraft(copy, existingDraftId, options);
  }

  private async removeLocalDraft(accountId: string, draftId: string): Promise<void> {
    const folders = (await this.db.getAccountFolders(accountId)).filter((folder) => folder.role === 'drafts');
    const ids: string[] = [];
    for (const folder of folders) {
      for (const row of await this.db.listMessages(folder.id)) {
        if (row.remoteId === draftId || (row.internetMessageId !== undefined && 'mid:' + row.internetMessageId === draftId)) {
          ids.push(row.id);
        }
      }
    }
    if (ids.length === 0) return;
    // The folder's counts follow the rows, as the server's will.
    const rows = (await this.db.getMessages(ids)).filter((row): row is MailMessage => row !== undefined);
    await this.db.removeMessages(ids);
    const byFolder = new Map<string, MailFolder>();
    for (const row of rows) {
      const folder = byFolder.get(row.folderId) ?? (await this.db.folders.get(row.folderId));
      if (!folder) continue;
      byFolder.set(folder.id, {
        ...folder,
        totalCount: Math.max(0, folder.totalCount - 1),
        unreadCount: Math.max(0, folder.unreadCount - (row.isRead ? 0 : 1)),
      });
    }
    if (byFolder.size > 0) await this.db.putFolders([...byFolder.values()]);
  }

  async discardDraft(accountId: string, draftId: string): Promise<void> {
    await this.removeLocalDraft(accountId, draftId);
    const connector = this.connectorOrNone(accountId);
    if (!connector?.deleteDraft) return;
    let failed = !this.host.isOnline();
    if (!failed) {
      try {
        await connector.deleteDraft(draftId);
      } catch {
        failed = true;
      }
    }
    if (!failed) return;
    const list = (await this.db.getMeta<PendingDraftDelete[]>('pendingDraftDeletes')) ?? [];
    if (list.some((entry) => entry.accountId === accountId && entry.draftId === draftId)) return;
    await this.db.setMeta('pendingDraftDeletes', [...list, { accountId, draftId }].slice(-PENDING_DRAFT_LIMIT));
  }

  /** Runs at the start of every full sync. */
  async retryDraftDeletes(): Promise<void> {
    const list = (await this.db.getMeta<PendingDraftDelete[]>('pendingDraftDeletes')) ?? [];
    if (list.length === 0) return;
    const kept: PendingDraftDelete[] = [];
    for (const entry of list) {
      const connector = this.connectorOrNone(entry.accountId);
      if (!connector?.deleteDraft) continue;
      try {
        await connector.deleteDraft(entry.draftId);
      } catch (err) {
        if (isTransient(err)) kept.push(entry);
      }
    }
    await this.db.setMeta('pendingDraftDeletes', kept);
  }

  // --- folder jobs -------------------------------------------------------------------

  async folderSize(folder: MailFolder): Promise<number | undefined> {
    const connector = this.connectorOrNone(folder.accountId);
    if (!connector?.folderSize || !this.host.isOnline()) return undefined;
    return connector.folderSize(folder);
  }

  async refreshFolder(folder: MailFolder): Promise<void> {
    if (!this.host.isOnline()) throw fail(TEXT_REFRESH_OFFLINE);
    await this.host.flushOutbox();
    const fresh = (await this.host.connector(folder.accountId).listFolders()).find((row) => row.id === folder.id);
    if (fresh) await this.db.putFolders(await withPendingMoves(this.db, [fresh]));
    await this.host.syncFolder(fresh ?? folder);
  }

  private async refreshQuietly(folder: MailFolder): Promise<void> {
    try {
      await this.refreshFolder(folder);
    } catch {
      // the folder is read again at the next sync
    }
  }

  private async storeCounts(folder: MailFolder, changes: Partial<Pick<MailFolder, 'unreadCount' | 'totalCount'>>): Promise<void> {
    const row = (await this.db.folders.get(folder.id)) ?? folder;
    await this.db.putFolders([{ ...row, ...changes }]);
  }

  async emptyFolder(folder: MailFolder, options: FolderJobOptions = {}): Promise<number> {
    const connector = this.host.connector(folder.accountId);
    if (!this.host.isOnline() && connector.localOnly !== true) throw fail(TEXT_EMPTY_OFFLINE);
    const stored = await this.db.listMessages(folder.id);
    let count: number;
    if (connector.emptyFolder) {
      try {
        const answer = await connector.emptyFolder(folder, options);
        count = typeof answer === 'number' ? answer : Math.max(stored.length, folder.totalCount);
      } catch (err) {
        if (isAborted(err)) await this.refreshQuietly(folder);
        throw err;
      }
    } else if (connector.deletePermanently && connector.localOnly === true) {
      options.onProgress?.(0, stored.length);
      await connector.deletePermanently(stored);
      options.onProgress?.(stored.length, stored.length);
      count = stored.length;
    } else {
      throw fail(TEXT_NO_EMPTY);
    }
    await this.db.removeMessages(stored.map((row) => row.id));
    await this.storeCounts(folder, { unreadCount: 0, totalCount: 0 });
    return count;
  }

  async moveFolderContentsToTrash(folder: MailFolder, options: FolderJobOptions = {}): Promise<number> {
    const trash = (await this.db.getAccountFolders(folder.accountId)).find((row) => row.role === 'trash');
    if (!trash || trash.id === folder.id) throw fail(TEXT_NO_TRASH);
    const stored = await this.db.listMessages(folder.id);
    const connector = this.host.connector(folder.accountId);
    const syncTrash = () => void this.host.syncFolder(trash).catch(() => undefined);
    if (connector.moveFolderContents && this.host.isOnline()) {
      try {
        await this.host.flushOutbox();
        const answer = await connector.moveFolderContents(folder, trash, options);
        const count = typeof answer === 'number' ? answer : Math.max(stored.length, folder.totalCount);
        await this.db.removeMessages(stored.map((row) => row.id));
        await this.storeCounts(folder, { unreadCount: 0, totalCount: 0 });
        const trashRow = (await this.db.folders.get(trash.id)) ?? trash;
        await this.db.putFolders([{ ...trashRow, totalCount: trashRow.totalCount + count }]);
        syncTrash();
        return count;
      } catch (err) {
        if (isAborted(err)) {
          await this.refreshQuietly(folder);
          syncTrash();
          throw err;
        }
        if (!isUnsupported(err)) throw err;
      }
    }
    options.onProgress?.(0, stored.length);
    let done = 0;
    for (const row of stored) {
      if (options.signal?.aborted) throw new AbortedError(done);
      await this.host.move(row, trash);
      done += 1;
      options.onProgress?.(done, stored.length);
    }
    return done;
  }

  async markFolderRead(folder: MailFolder, options: FolderJobOptions = {}): Promise<number> {
    const unread = (await this.db.listMessages(folder.id)).filter((row) => !row.isRead);
    const connector = this.host.connector(folder.accountId);
    if (connector.markFolderRead && this.host.isOnline()) {
      try {
        await this.host.flushOutbox();
        const answer = await connector.markFolderRead(folder, options);
        if (unread.length > 0) {
          await this.db.messages.bulkUpdate(unread.map((row) => ({ key: row.id, changes: { isRead: true } })));
        }
        await this.storeCounts(folder, { unreadCount: 0 });
        return typeof answer === 'number' ? answer : Math.max(unread.length, folder.unreadCount);
      } catch (err) {
        if (isAborted(err)) {
          await this.refreshQuietly(folder);
          throw err;
        }
        if (!isUnsupported(err)) throw err;
      }
    }
    options.onProgress?.(0, unread.length);
    let done = 0;
    for (const row of unread) {
      if (options.signal?.aborted) throw new AbortedError(done);
      await this.host.setRead(row, true);
      done += 1;
      options.onProgress?.(done, unread.length);
    }
    await this.storeCounts(folder, { unreadCount: 0 });
    return unread.length;
  }

  async createFolder(accountId: string, name: string, parent?: MailFolder): Promise<MailFolder> {
    if (badName(name)) throw fail(TEXT_BAD_FOLDER_NAME, { name });
    const created = await this.host.connector(accountId).createFolder(name.trim(), parent);
    await this.db.putFolders([created]);
    return created;
  }

  async deleteFolder(folder: MailFolder): Promise<void> {
    if (folder.role !== 'other') throw fail(TEXT_SYSTEM_DELETE);
    const connector = this.host.connector(folder.accountId);
    if (!connector.deleteFolder) throw fail(TEXT_NO_FOLDER_DELETE);
    await connector.deleteFolder(folder);
    const all = await this.db.getAccountFolders(folder.accountId);
    const collected = new Set([folder.id]);
    for (let grown = true; grown; ) {
      grown = false;
      for (const row of all) {
        if (row.parentId !== undefined && collected.has(row.parentId) && !collected.has(row.id)) {
          collected.add(row.id);
          grown = true;
        }
      }
    }
    await this.db.removeFolders([...collected]);
  }

  private startFullSync(): void {
    void this.host.syncAll().catch(() => undefined);
  }

  /** Stores the folder as the back-end answered it; a new id replaces the row and brings its mail in again. */
  private async rekeyed(old: MailFolder, answered: MailFolder, sameId: () => MailFolder): Promise<MailFolder> {
    if (answered.id !== old.id) {
      await this.db.removeFolders([old.id]);
      await this.db.putFolders([answered]);
      this.startFullSync();
    } else {
      await this.db.putFolders([sameId()]);
    }
    return answered;
  }

  async moveFolder(folder: MailFolder, parent?: MailFolder): Promise<MailFolder> {
    if (folder.role !== 'other') throw fail(TEXT_SYSTEM_MOVE);
    if (parent && parent.accountId !== folder.accountId) throw fail(TEXT_OTHER_ACCOUNT);
    if (parent) {
      const byId = new Map((await this.db.getAccountFolders(folder.accountId)).map((row) => [row.id, row]));
      const seen = new Set<string>();
      for (let at: MailFolder | undefined = parent; at && !seen.has(at.id); at = at.parentId ? byId.get(at.parentId) : undefined) {
        if (at.id === folder.id) throw fail(TEXT_INTO_ITSELF);
        seen.add(at.id);
      }
    }
    const connector = this.host.connector(folder.accountId);
    if (!connector.moveFolder) throw fail(TEXT_NO_FOLDER_MOVE);
    const answered = await connector.moveFolder(folder, parent);
    return this.rekeyed(folder, answered, () => {
      const row: MailFolder = { ...folder };
      if (parent) row.parentId = parent.id;
      else delete row.parentId;
      return row;
    });
  }

  async renameFolder(folder: MailFolder, name: string): Promise<MailFolder> {
    if (badName(name)) throw fail(TEXT_BAD_FOLDER_NAME, { name });
    if (folder.role !== 'other') throw fail(TEXT_SYSTEM_RENAME);
    const connector = this.host.connector(folder.accountId);
    if (!connector.renameFolder) throw fail(TEXT_NO_FOLDER_RENAME);
    const answered = await connector.renameFolder(folder, name.trim());
    return this.rekeyed(folder, answered, () => ({ ...folder, name: answered.name }));
  }
}


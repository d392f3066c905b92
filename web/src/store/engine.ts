/**
 * The sync engine of one signed-in main account: built over the account's
 * `MailDatabase` and a map of connectors (main mailbox first, then shared
 * mailboxes and extra accounts, the local archive last). It pulls folders and
 * messages from every back-end into the database, applies the user's changes
 * locally first and replays them from the outbox, and reads bodies and
 * attachments on demand.
 *
 * Everything runs on the page's single script thread; awaits interleave with
 * user actions. `syncAll` and `flushOutbox` are coalesced: a call during a
 * run asks for one more pass and shares the running promise. The engine
 * starts no pull timer of its own; the planner drives it.
 *
 * Per folder a delta is written in one transaction (deltaWrite.ts): rows the
 * server removed are deleted first, then the stored rows of the upserted
 * messages are read (skipped when the account has no rows yet) and the new
 * rows written in one bulk put (carrying the device-only fields of the same
 * mail over). The folder's token is written last inside the same
 * transaction, so a failure in any step leaves rows and token as they were
 * and the next run reads the same changes again.
 *
 * The engine is the one object the views hold, so its public methods stay
 * here; the work behind many of them lives in parts over small hosts: the
 * folder schedule (folderSchedule.ts), the write and row merge of a delta
 * (deltaWrite.ts, deltaRows.ts), the local changes (localChanges.ts), team notes
 * (teamNotesAccess.ts), sends, marks, screening, muted threads and rules.
 * What the first screen and every sync pass need (local changes, outbox,
 * muted threads) is built with the engine; sends, marks, team notes,
 * screening and the rules load on first use (engineHalves.ts), so the start
 * does not parse them; the first full pass fetches them, and what it did not
 * need, after it.
 */
import { withText } from '../core/errors.ts';
import { loadInlineImages } from './inlineImages.ts';
import * as can from './capabilities.ts';
import type { TeamMe, TeamNote, TeamNoteAuthor } from './teamNotes.ts';
import type { TeamNotesAccess, TeamNotesView } from './teamNotesAccess.ts';
import { storeBodySignals } from './classSignals.ts';
import type {
  CategoryDefinition,
  FolderJobOptions,
  FolderState,
  InlineImage,
  MailConnector,
  UndoHandle,
} from './connector.ts';
import type { MailDatabase } from './db.ts';
import { readVerbs } from './deltaRows.ts';
import { writeDelta } from './deltaWrite.ts';
import { folderDue, sortByRole, type FolderSyncRecord } from './folderSchedule.ts';
import { LocalChanges, withPendingMoves } from './localChanges.ts';
import type { Marks } from './markChanges.ts';
import type { TimeInput } from './marks.ts';
import { Outbox, type OutboxHost } from './outbox.ts';
import { MutedThreads, type MuteContext } from './muted.ts';
import type { PhishingReport, ScreeningContext, SenderDecision } from './screening.ts';
import type { Screening } from './senderScreening.ts';
import { engineHalves, type RulesAccess, type SweepsAccess } from './engineHalves.ts';
import type { LazyHalf } from './lazyHalf.ts';
import type { Sends } from './sends.ts';
import { isoFromMs } from './time.ts';
import type {
  AttachmentInfo,
  AutomaticRepliesSettings,
  ComposedMail,
  ContactLookup,
  FolderRole,
  MailBody,
  MailFolder,
  MailMessage,
  MailVerb,
  MutedThreadStore,
  OutboxEntry,
  OutboxOp,
  PendingReplyReminder,
  SendOptions,
  SnoozeMap,
  SnoozeStore,
} from './types.ts';

// The engine's callers import these from here: the folder sync record, the
// no-op undo, and the team notes view.
export type { FolderSyncRecord } from './folderSchedule.ts';
export { NOOP_UNDO } from './localChanges.ts';
export type { TeamNotesView } from './teamNotesAccess.ts';
export type { RulesAccess, SweepsAccess } from './engineHalves.ts';

export interface EngineOptions {
  /** The web view's online state; always true by default. */
  isOnline?: () => boolean;
  /** The current time in ms. */
  now?: () => number;
  newId?: () => string;
  /** Runs the callback once after ms. */
  schedule?: (callback: () => unknown, ms: number) => void;
  contacts?: ContactLookup;
  snoozes?: SnoozeStore;
  mutedThreads?: MutedThreadStore;
  isVip?: (address: string) => boolean;
}

/** The notice to `onSent` listeners after a send went out. */
export interface SentEvent {
  entryId: string;
  accountId: string;
  draft: ComposedMail;
  sentAt: string;
  crmAutoLog: boolean;
}

export const TEXT_NO_AUTOMATIC_REPLIES = 'Abwesenheitsnotiz wird von diesem Konto nicht unterstützt';

export class MailEngine {
  readonly db: MailDatabase;
  private readonly connectors: Map<string, MailConnector>;
  private readonly isOnlineFn: () => boolean;
  private readonly nowFn: () => number;
  private readonly newIdFn: () => string;
  private readonly scheduleFn: (callback: () => unknown, ms: number) => void;
  readonly contacts: ContactLookup | undefined;
  readonly snoozes: SnoozeStore | undefined;
  readonly mutedThreads: MutedThreadStore | undefined;
  readonly isVip: ((address: string) => boolean) | undefined;

  /** Folder id -> the last sync of the folder while this engine lives. */
  readonly folderSynced = new Map<string, FolderSyncRecord>();
  private readonly repairChecked = new Set<string>();
  private readonly inboxIds = new Set<string>();
  private readonly verbsFetchedAt = new Map<string, number>();
  private syncingAll: Promise<void> | undefined;
  /** The halves that load on first use, fetched after the first full pass. */
  private readonly later: LazyHalf<unknown>[];
  private syncAgain = false;
  readonly outbox: Outbox;
  private readonly sentListeners = new Set<(event: SentEvent) => void>();
  /** Sends, drafts and folder jobs (sends.ts). */
  private readonly sends: LazyHalf<Sends>;
  /** Snoozes, reminders, notes and pins (markChanges.ts). */
  private readonly marks: LazyHalf<Marks>;
  /** Sender screening, junk and phishing reports (senderScreening.ts). */
  private readonly screening: LazyHalf<Screening>;
  /** Muted conversations (muted.ts). */
  readonly muted: MutedThreads;
  /** Mail rules (rules.ts) and sweep rules (sweeps.ts). */
  readonly rules: RulesAccess;
  readonly sweeps: SweepsAccess;
  /** The user's changes to stored mail (localChanges.ts). */
  private readonly local: LocalChanges;
  private readonly teamNotes: LazyHalf<TeamNotesAccess>;

  constructor(
    db: MailDatabase,
    connectors: Map<string, MailConnector> | Iterable<readonly [string, MailConnector]>,
    options: EngineOptions = {},
  ) {
    this.db = db;
    this.connectors = new Map(connectors);
    this.isOnlineFn = options.isOnline ?? (() => true);
    this.nowFn = options.now ?? (() => Date.now());
    this.newIdFn = options.newId ?? (() => crypto.randomUUID());
    this.scheduleFn =
      options.schedule ??
      ((callback, ms) => {
        setTimeout(() => void callback(), ms);
      });
    this.contacts = options.contacts;
    this.snoozes = options.snoozes;
    this.mutedThreads = options.mutedThreads;
    this.isVip = options.isVip;

    const host: OutboxHost = {
      db,
      connector: (id) => this.connector(id),
      hasConnector: (id) => this.connectors.has(id),
      isOnline: () => this.isOnline(),
      now: () => this.nowFn(),
      newId: () => this.newIdFn(),
      schedule: (callback, ms) => this.scheduleFn(callback, ms),
      syncFolderRows: (folder) => this.syncFolderRows(folder),
      sendCompleted: async (entry) => {
        // The mail went out: a half that did not load leaves its draft, never fails the send.
        await this.sends.run((sends) => sends.afterSend(entry)).catch(() => undefined);
        this.announceSent(entry);
      },
    };
    this.outbox = new Outbox(host);
    this.local = new LocalChanges({
      db,
      outbox: this.outbox,
      connector: (id) => this.connector(id),
      isOnline: () => this.isOnline(),
      nowIso: () => this.nowIso(),
    });
    this.muted = new MutedThreads({
      db,
      store: this.mutedThreads,
      now: () => this.nowFn(),
      nowIso: () => this.nowIso(),
      muteContext: (accountId) => this.muteContext(accountId),
      folderWithRole: (accountId, role) => this.folderWithRole(accountId, role),
      current: (message) => this.current(message),
      archive: (message) => this.archive(message),
      setRead: (message, isRead) => this.setRead(message, isRead),
    });
    const halves = engineHalves(this, {
      db,
      now: () => this.nowFn(),
      nowIso: () => this.nowIso(),
      newId: () => this.newIdFn(),
      schedule: (callback, ms) => this.scheduleFn(callback, ms),
      current: (message) => this.current(message),
      folderWithRole: (accountId, role) => this.folderWithRole(accountId, role),
      hasConnector: (id) => this.connectors.has(id),
    });
    ({ sends: this.sends, marks: this.marks, teamNotes: this.teamNotes, screening: this.screening, rules: this.rules, sweeps: this.sweeps } = halves);
    this.later = halves.all;
  }

  isOnline(): boolean {
    return this.isOnlineFn();
  }

  private nowIso(): string {
    return isoFromMs(this.nowFn()) ?? new Date().toISOString();
  }

  /** The account's connector. */
  connector(accountId: string): MailConnector {
    const connector = this.connectors.get(accountId);
    if (!connector) throw new Error('Kein Connector für Konto ' + accountId);
    return connector;
  }

  /** The account ids in sync order. */
  accountIds(): string[] {
    return [...this.connectors.keys()];
  }

  // --- pulling -----------------------------------------------------------------

  /** One full synchronisation of every account; coalesced. */
  syncAll(): Promise<void> {
    if (this.syncingAll) {
      this.syncAgain = true;
      return this.syncingAll;
    }
    let run!: Promise<void>;
    run = (async () => {
      try {
        do {
          this.syncAgain = false;
          await this.fullPass();
        } while (this.syncAgain);
      } finally {
        if (this.syncingAll === run) this.syncingAll = undefined;
      }
    })();
    this.syncingAll = run;
    return run;
  }

  private async fullPass(): Promise<void> {
    if (!this.isOnline()) return;
    await this.flushOutbox();
    try {
      await this.retryDraftDeletes();
    } catch {
      // retried at the next pass
    }
    let failed = false;
    let firstError: unknown;
    for (const accountId of this.accountIds()) {
      try {
        await this.syncAccount(accountId);
      } catch (err) {
        if (!failed) {
          failed = true;
          firstError = err;
        }
      }
    }
    await this.afterFullPass();
    if (failed) throw firstError;
  }

  /** Pending server draft deletions. */
  protected async retryDraftDeletes(): Promise<void> {
    await this.sends.run((sends) => sends.retryDraftDeletes());
  }

  /**
   * The steps after every full pass that work on the synced mail: reply
   * reminders, sender screening, local mail rules, then the sweep rules,
   * whose failure is ignored.
   */
  protected async afterFullPass(): Promise<void> {
    try {
      await this.marks.run((marks) => marks.resolveReplyReminders());
    } catch (err) {
      console.error('Antworterinnerungen konnten nicht geprüft werden', err);
    }
    try {
      await this.screening.run((screening) => screening.applySenderRules());
    } catch (err) {
      console.error('Absenderregeln konnten nicht angewandt werden', err);
    }
    try {
      await this.rules.applyRules();
    } catch (err) {
      console.error('Regeln konnten nicht angewandt werden', err);
    }
    await this.sweeps.applySweepRules().catch(() => undefined);
    for (const half of this.later) await half.load().catch(() => undefined);
  }

  // --- muted conversations (muted.ts) --------------------------------------------------

  /** New arrivals of muted conversations in an inbox are marked read and archived. */
  protected async applyMutedArrivals(folder: MailFolder, written: MailMessage[], previous: (MailMessage | undefined)[]): Promise<void> {
    try {
      await this.muted.applyMutedArrivals(folder, written, previous);
    } catch (err) {
      console.error('Stummgeschaltete Unterhaltungen konnten nicht abgelegt werden', err);
    }
  }
  isMuted(message: MailMessage): boolean {
    return this.muted.isMuted(message);
  }
  muteConversation(message: MailMessage, mute: boolean): Promise<UndoHandle> {
    return this.muted.muteConversation(message, mute);
  }
  unmuteThread(key: string): void {
    this.muted.unmuteThread(key);
  }
  muteContext(accountId: string): MuteContext {
    const account = this.connectors.get(accountId)?.account;
    const context: MuteContext = { own: account?.address ? [account.address] : [] };
    if (account?.displayName) context.ownNames = [account.displayName];
    if (this.isVip) context.isVip = this.isVip;
    return context;
  }

  /**
   * A push said new mail arrived: the next account sync reads every inbox
   * whatever its counts and fingerprint say (a server may answer counts from
   * an old view; the push is the fresher news).
   */
  inboxChanged(): void {
    for (const [folderId] of this.folderSynced) {
      if (this.inboxIds.has(folderId)) this.folderSynced.delete(folderId);
    }
  }
  /** The account's folder list and its due folders (every folder with `all`). */
  async syncAccount(accountId: string, options: { all?: boolean } = {}): Promise<void> {
    const connector = this.connector(accountId);
    let folders: MailFolder[] | undefined;
    let states: Record<string, FolderState> | undefined;
    let statesMissing = false;
    if (connector.folderStates) {
      const answer = await connector.folderStates();
      if (answer) {
        folders = answer.folders;
        states = answer.states;
      } else {
        statesMissing = true;
      }
    }
    if (!folders) folders = await connector.listFolders();

    await this.removeVanishedFolders(accountId, folders);
    await this.db.putFolders(await withPendingMoves(this.db, folders));

    const now = this.nowFn();
    for (const folder of sortByRole(folders)) {
      if (folder.role === 'inbox') this.inboxIds.add(folder.id);
      const state = states?.[folder.id];
      if (!options.all && !folderDue(folder.role, this.folderSynced.get(folder.id), state, now, statesMissing)) continue;
      await this.syncFolder(folder);
      const record: FolderSyncRecord = { at: now };
      if (state) record.fingerprint = state.fingerprint;
      this.folderSynced.set(folder.id, record);
    }
  }

  /**
   * Removes stored folders the server no longer lists, with their messages.
   * An empty list, or one that lacks the inbox we have, is taken for a
   * broken answer: nothing is removed, so device-only data (pins, notes,
   * reminders) survives a bad listing.
   */
  private async removeVanishedFolders(accountId: string, folders: MailFolder[]): Promise<void> {
    const stored = await this.db.getAccountFolders(accountId);
    const listed = new Set(folders.map((folder) => folder.id));
    const vanished = stored.filter((folder) => !listed.has(folder.id));
    if (vanished.length === 0) return;
    const lostInbox = stored.some((folder) => folder.role === 'inbox' && !listed.has(folder.id));
    if (folders.length === 0 || lostInbox) {
      console.warn(
        `Ordnerliste von ${accountId} ist leer oder ohne Posteingang: ${vanished.length} Ordner bleiben erhalten`,
      );
      return;
    }
    await this.db.removeFolders(vanished.map((folder) => folder.id));
  }

  /** One delta pass over one folder. */
  async syncFolder(folder: MailFolder): Promise<void> {
    await this.syncFolderRows(folder);
  }

  private loadSnoozeMap(): SnoozeMap | undefined {
    if (!this.snoozes) return undefined;
    try {
      return this.snoozes.load();
    } catch {
      return undefined;
    }
  }

  /** The delta of one folder; answers the rows it wrote. */
  private async syncFolderRows(folder: MailFolder): Promise<MailMessage[]> {
    const db = this.db;
    const connector = this.connector(folder.accountId);

    let repair = false;
    if (!this.repairChecked.has(folder.id)) {
      repair = (await db.listDamaged(folder.id)).length > 0;
      if (!repair) this.repairChecked.add(folder.id);
    }
    const token = repair ? undefined : await db.getSyncToken(folder.id);
    const delta = await connector.delta(folder, token);
    const { written, previous } = await writeDelta(db, folder, delta, {
      token,
      repair,
      idsSurviveMoves: connector.idsSurviveMoves,
      snoozeMap: this.loadSnoozeMap(),
    });

    const isInbox = folder.role === 'inbox';
    if (isInbox) await this.applyMutedArrivals(folder, written, previous);
    if (repair) this.repairChecked.add(folder.id);
    if (isInbox && connector.listVerbs) await readVerbs(db, folder, connector, this.verbsFetchedAt, this.nowFn());
    await this.outbox.folderSynced(folder, written);
    return written;
  }

  // --- on-demand reads -----------------------------------------------------------

  /** The message's body: stored, else fetched and stored; nothing offline without one. */
  async loadBody(message: MailMessage): Promise<MailBody | undefined> {
    const stored = await this.db.getBody(message.id);
    if (stored) {
      if (!message.classSignals?.footer && !message.classSignals?.pixel) await storeBodySignals(this.db, message, stored);
      return stored;
    }
    if (!this.isOnline()) return undefined;
    const body = await this.connector(message.accountId).getBody(message);
    await this.db.putBody(body);
    await storeBodySignals(this.db, message, body);
    return body;
  }

  listAttachments(message: MailMessage): Promise<AttachmentInfo[]> {
    return this.connector(message.accountId).listAttachments(message);
  }

  getAttachment(message: MailMessage, attachment: AttachmentInfo): Promise<Uint8Array> {
    return this.connector(message.accountId).getAttachment(message, attachment);
  }

  async getRawMessage(message: MailMessage): Promise<Uint8Array | undefined> {
    const connector = this.connector(message.accountId);
    return connector.getRawMessage ? connector.getRawMessage(message) : undefined;
  }

  // --- team notes and inline images -----------------------------------------

  supportsTeamNotes(accountId: string): boolean {
    return can.supportsTeamNotes(this.connectors.get(accountId));
  }
  /** The message's team notes; offline (or on a passing failure) the last ones read, marked stale. */
  getTeamNotes(message: MailMessage): Promise<TeamNotesView> {
    return this.teamNotes.run((notes) => notes.get(message));
  }
  addTeamNote(message: MailMessage, text: string, author: TeamNoteAuthor): Promise<TeamNote[]> {
    return this.teamNotes.run((notes) => notes.add(message, text, author));
  }
  removeTeamNote(message: MailMessage, id: string, me: TeamMe): Promise<TeamNote[]> {
    return this.teamNotes.run((notes) => notes.remove(message, id, me));
  }

  /** The cid: images of a body; nothing offline unless the data lives on this device. */
  async getInlineImages(message: MailMessage, contentIds: readonly string[]): Promise<InlineImage[]> {
    if (contentIds.length === 0) return [];
    const connector = this.connector(message.accountId);
    if (!this.isOnline() && !connector.localOnly) return [];
    return loadInlineImages(connector, message, contentIds);
  }

  /**
   * The server search of every mailbox at once, results concatenated in
   * connector order; one failing mailbox fails the whole call. Nothing is
   * stored: server hits are shown next to the local ones only.
   */
  async search(text: string, options: { after?: string; before?: string } = {}): Promise<MailMessage[]> {
    const lists = await Promise.all([...this.connectors.values()].map((connector) => connector.search(text, { ...options })));
    return lists.flat();
  }

  /**
   * Stores a server search hit that this device does not hold, so that
   * opening it reads, marks and moves it like any stored mail. A row stored
   * meanwhile (by a sync) is kept as it is; the hit's own counts are already
   * in the folder's server figures, so none are shifted.
   */
  async keepSearchHit(message: MailMessage): Promise<void> {
    await this.db.transaction('rw', this.db.messages, async () => {
      if (!(await this.db.getMessage(message.id))) await this.db.upsertMessages([message]);
    });
  }

  maxAttachmentBytes(accountId: string): number {
    return this.connector(accountId).maxAttachmentBytes;
  }

  /** One folder listing for the connection test; nothing is stored. */
  async checkConnection(accountId: string): Promise<{ folders: number; inbox?: { total: number; unread: number } }> {
    const folders = await this.connector(accountId).listFolders();
    const inbox = folders.find((folder) => folder.role === 'inbox');
    const answer: { folders: number; inbox?: { total: number; unread: number } } = { folders: folders.length };
    if (inbox) answer.inbox = { total: inbox.totalCount, unread: inbox.unreadCount };
    return answer;
  }

  supportsAutomaticReplies(accountId: string): boolean {
    return typeof this.connector(accountId).getAutomaticReplies === 'function';
  }

  async getAutomaticReplies(accountId: string): Promise<AutomaticRepliesSettings> {
    const connector = this.connector(accountId);
    if (!connector.getAutomaticReplies) throw withText(new Error(), TEXT_NO_AUTOMATIC_REPLIES);
    return connector.getAutomaticReplies();
  }

  async setAutomaticReplies(accountId: string, settings: AutomaticRepliesSettings): Promise<void> {
    const connector = this.connector(accountId);
    if (connector.setAutomaticReplies) await connector.setAutomaticReplies(settings);
  }

  // --- outbox --------------------------------------------------------------------

  flushOutbox(): Promise<void> {
    return this.outbox.flush();
  }

  /** `answered`: the user's own "try again", which also takes up sends whose outcome was unclear. */
  retryFailed(options?: { answered?: boolean }): Promise<number> {
    return this.outbox.retryFailed(options);
  }

  cancel(entryId: string): Promise<boolean> {
    return this.outbox.cancel(entryId);
  }

  /** Queues a change for the server (sends and other features use it too). */
  enqueue(op: OutboxOp, delayMs = 0, entryId?: string): Promise<string> {
    return this.outbox.enqueue(op, delayMs, entryId);
  }

  /** Listens for sends that went out; answers the function that stops listening. */
  onSent(listener: (event: SentEvent) => void): () => void {
    this.sentListeners.add(listener);
    return () => this.sentListeners.delete(listener);
  }

  private announceSent(entry: OutboxEntry): void {
    if (entry.op.kind !== 'send') return;
    const event: SentEvent = {
      entryId: entry.id,
      accountId: entry.op.accountId,
      draft: entry.op.draft,
      sentAt: this.nowIso(),
      crmAutoLog: entry.op.crmAutoLog === true,
    };
    for (const listener of [...this.sentListeners]) {
      try {
        listener(event);
      } catch (err) {
        console.error('Fehler bei der Meldung einer gesendeten Mail', err);
      }
    }
  }

  // --- sends, drafts and folder jobs (sends.ts) -------------------------------------

  send(accountId: string, mail: ComposedMail, options: SendOptions = {}): Promise<UndoHandle> {
    return this.sends.run((sends) => sends.send(accountId, mail, options));
  }
  cancelSend(entryId: string): Promise<boolean> {
    return this.sends.run((sends) => sends.cancelSend(entryId));
  }
  rescheduleSend(entryId: string, at?: string): Promise<void> {
    return this.sends.run((sends) => sends.rescheduleSend(entryId, at));
  }
  canSendDeferred(accountId: string): boolean {
    return can.canSendDeferred(this.connectors.get(accountId));
  }
  sendDeferredOnServer(accountId: string, mail: ComposedMail, at: string): Promise<string> {
    return this.sends.run((sends) => sends.sendDeferredOnServer(accountId, mail, at));
  }
  cancelDeferredOnServer(accountId: string, serverId: string): Promise<boolean> {
    return this.sends.run((sends) => sends.cancelDeferredOnServer(accountId, serverId));
  }
  canSaveDrafts(accountId: string): boolean {
    return can.canSaveDrafts(this.connectors.get(accountId));
  }
  saveDraft(accountId: string, mail: ComposedMail, existingDraftId?: string, options?: { attachmentsChanged?: boolean }): Promise<string> {
    return this.sends.run((sends) => sends.saveDraft(accountId, mail, existingDraftId, options));
  }
  discardDraft(accountId: string, draftId: string): Promise<void> {
    return this.sends.run((sends) => sends.discardDraft(accountId, draftId));
  }
  draftIdFor(message: MailMessage): string {
    return can.draftIdOf(this.connectors.get(message.accountId), message);
  }
  folderActions(folder: MailFolder): can.FolderActions {
    return can.folderActionsOf(this.connectors.get(folder.accountId), folder);
  }
  folderSize(folder: MailFolder): Promise<number | undefined> {
    return this.sends.run((sends) => sends.folderSize(folder));
  }
  refreshFolder(folder: MailFolder): Promise<void> {
    return this.sends.run((sends) => sends.refreshFolder(folder));
  }
  emptyFolder(folder: MailFolder, options?: FolderJobOptions): Promise<number> {
    return this.sends.run((sends) => sends.emptyFolder(folder, options));
  }
  moveFolderContentsToTrash(folder: MailFolder, options?: FolderJobOptions): Promise<number> {
    return this.sends.run((sends) => sends.moveFolderContentsToTrash(folder, options));
  }
  markFolderRead(folder: MailFolder, options?: FolderJobOptions): Promise<number> {
    return this.sends.run((sends) => sends.markFolderRead(folder, options));
  }
  createFolder(accountId: string, name: string, parent?: MailFolder): Promise<MailFolder> {
    return this.sends.run((sends) => sends.createFolder(accountId, name, parent));
  }
  deleteFolder(folder: MailFolder): Promise<void> {
    return this.sends.run((sends) => sends.deleteFolder(folder));
  }
  moveFolder(folder: MailFolder, parent?: MailFolder): Promise<MailFolder> {
    return this.sends.run((sends) => sends.moveFolder(folder, parent));
  }
  renameFolder(folder: MailFolder, name: string): Promise<MailFolder> {
    return this.sends.run((sends) => sends.renameFolder(folder, name));
  }

  // --- snoozes, reminders, notes and pins (markChanges.ts) ------------------------------

  snooze(message: MailMessage, until: TimeInput | null): Promise<UndoHandle> {
    return this.marks.run((marks) => marks.snooze(message, until));
  }
  applySyncedSnoozes(): Promise<string | null> {
    return this.marks.run((marks) => marks.applySyncedSnoozes());
  }
  setReplyReminder(message: MailMessage, at: TimeInput | null): Promise<UndoHandle> {
    return this.marks.run((marks) => marks.setReplyReminder(message, at));
  }
  setReminder(message: MailMessage, at: TimeInput | null, note?: string): Promise<UndoHandle> {
    return this.marks.run((marks) => marks.setReminder(message, at, note));
  }
  setPrivateNote(message: MailMessage, text: string, at?: TimeInput): Promise<UndoHandle> {
    return this.marks.run((marks) => marks.setPrivateNote(message, text, at));
  }
  setPinned(message: MailMessage, pinned: boolean): Promise<void> {
    return this.marks.run((marks) => marks.setPinned(message, pinned));
  }
  resolveReplyReminders(): Promise<number> {
    return this.marks.run((marks) => marks.resolveReplyReminders());
  }
  pendingReplyReminders(): Promise<PendingReplyReminder[]> {
    return this.marks.run((marks) => marks.pendingReplyReminders());
  }

  // --- sender screening (senderScreening.ts) ---------------------------------------------

  knownRecipients(): Promise<Set<string>> {
    return this.screening.run((screening) => screening.knownRecipients());
  }
  senderDecisions(): Promise<Map<string, SenderDecision>> {
    return this.screening.run((screening) => screening.senderDecisions());
  }
  screeningContext(): Promise<ScreeningContext> {
    return this.screening.run((screening) => screening.screeningContext());
  }
  applySenderRules(): Promise<void> {
    return this.screening.run((screening) => screening.applySenderRules());
  }
  setSenderStatus(addresses: readonly string[], status: 'accepted' | 'blocked'): Promise<UndoHandle> {
    return this.screening.run((screening) => screening.setSenderStatus(addresses, status));
  }
  markJunk(message: MailMessage): Promise<UndoHandle> {
    return this.screening.run((screening) => screening.markJunk(message));
  }
  markNotJunk(message: MailMessage): Promise<UndoHandle> {
    return this.screening.run((screening) => screening.markNotJunk(message));
  }
  reportPhishing(message: MailMessage, report?: PhishingReport): Promise<UndoHandle> {
    return this.screening.run((screening) => screening.reportPhishing(message, report));
  }
  moveToJunk(message: MailMessage): Promise<UndoHandle> {
    return this.screening.run((screening) => screening.moveToJunk(message));
  }
  inboxMessages(): Promise<MailMessage[]> {
    return this.screening.run((screening) => screening.inboxMessages());
  }

  // --- local changes (localChanges.ts) -------------------------------------------

  private current(message: MailMessage): Promise<MailMessage> {
    return this.local.current(message);
  }
  private folderWithRole(accountId: string, role: FolderRole): Promise<MailFolder | undefined> {
    return this.local.folderWithRole(accountId, role);
  }
  setRead(message: MailMessage, isRead: boolean): Promise<void> {
    return this.local.setRead(message, isRead);
  }
  setFlag(message: MailMessage, isFlagged: boolean): Promise<void> {
    return this.local.setFlag(message, isFlagged);
  }
  setCategories(message: MailMessage, names: string[]): Promise<void> {
    return this.local.setCategories(message, names);
  }
  /** The categories changed from the freshest list; undefined when `confirm` refused. */
  updateCategories(
    message: MailMessage,
    change: (categories: string[]) => string[],
    confirm?: (categories: string[]) => Promise<boolean>,
  ): Promise<string[] | undefined> {
    return this.local.updateCategories(message, change, confirm);
  }
  listCategories(accountId: string): Promise<CategoryDefinition[]> {
    return this.local.listCategories(accountId);
  }
  supportsServerCategories(accountId: string): boolean {
    return this.local.supportsServerCategories(accountId);
  }
  /** Moves a message locally at once and queues the move for 5 s, the window of a silent undo. */
  move(message: MailMessage, destination: MailFolder): Promise<UndoHandle> {
    return this.local.move(message, destination);
  }
  /** The id a message has now: replayed moves give rows new ids. */
  currentId(id: string): string {
    return this.local.currentId(id);
  }
  archive(message: MailMessage): Promise<UndoHandle | undefined> {
    return this.local.archive(message);
  }
  delete(message: MailMessage): Promise<UndoHandle | undefined> {
    return this.local.delete(message);
  }
  /** Deletes on the server at once (online only), then locally; account by account. */
  deletePermanently(messages: MailMessage[]): Promise<void> {
    return this.local.deletePermanently(messages);
  }
  /** Marks a message replied or forwarded; the mark reaches the server through the outbox (after `delayMs`). */
  markVerb(message: MailMessage, verb: MailVerb, at?: string, delayMs?: number): Promise<UndoHandle> {
    return this.local.markVerb(message, verb, at, delayMs);
  }
}

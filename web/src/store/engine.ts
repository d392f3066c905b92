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
 * Per folder a delta is written in one transaction: rows the server removed
 * are deleted first, then the stored rows of the upserted messages are read
 * (skipped when the account has no rows yet) and the new rows written in one
 * bulk put (carrying the device-only fields of the same mail over). The
 * folder's token is written last inside the same transaction, so a failure in
 * any step leaves rows and token as they were and the next run reads the
 * same changes again.
 */
import { scopedId, TransientError, withText } from '../core/errors.ts';
import { loadInlineImages } from './inlineImages.ts';
import {
  asTeamNotesRead,
  changeTeamNotes,
  normalizeTeamNoteText,
  TeamNoteError,
  type TeamMe,
  type TeamNote,
  type TeamNoteAuthor,
  type TeamNotesChange,
  type TeamNotesRead,
} from './teamNotes.ts';
import { cleanCategories, sameCategories } from './categories.ts';
import { bodyClassSignals, mergeClassSignals, sameClassSignals } from './classSignals.ts';
import type {
  CategoryDefinition,
  FolderJobOptions,
  FolderState,
  InlineImage,
  MailConnector,
  UndoHandle,
} from './connector.ts';
import { normalizeMessage, type MailDatabase } from './db.ts';
import { removeDeltaRows, takeRemovedRow } from './deltaRemovals.ts';
import { differentInternetMessage, matchesPendingReplyReminder, snoozeKey } from './keys.ts';
import { Marks, type TimeInput } from './marks.ts';
import { MOVE_DELAY_MS, Outbox, type OutboxHost } from './outbox.ts';
import { MutedThreads, type MuteContext } from './muted.ts';
import { Screening, type PhishingReport, type ScreeningContext, type SenderDecision } from './screening.ts';
import { MailRules } from './rules.ts';
import { SweepRules } from './sweeps.ts';
import { Sends, type FolderActions } from './sends.ts';
import { isoFromMs, normalizeIso } from './time.ts';
import {
  LOCAL_FIELDS,
  type AttachmentInfo,
  type AutomaticRepliesSettings,
  type ComposedMail,
  type ContactLookup,
  type FolderRole,
  type MailBody,
  type MailFolder,
  type MailMessage,
  type MailVerb,
  type MutedThreadStore,
  type OutboxEntry,
  type OutboxOp,
  type PendingReplyReminder,
  type SendOptions,
  type SnoozeMap,
  type SnoozeStore,
} from './types.ts';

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

/** What the reader shows of a message's team notes. */
export interface TeamNotesView {
  notes: TeamNote[];
  /** The stored text was written by a newer version or cannot be read. */
  problem?: 'newer' | 'unreadable';
  /** Offline: the last notes read since the program started. */
  stale: boolean;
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
export const TEXT_DELETE_OFFLINE = 'Endgültig löschen geht nur mit Internetverbindung.';
export const TEXT_NO_PERMANENT_DELETE = 'Dieses Postfach kann Mails nicht endgültig löschen.';

const MINUTE = 60_000;

/** The order in which an account's folders are synchronised. */
export const ROLE_ORDER: readonly FolderRole[] = ['inbox', 'sent', 'drafts', 'archive', 'other', 'junk', 'trash'];

export type FolderCategory = 'inbox' | 'active' | 'other';

export function folderCategory(role: FolderRole): FolderCategory {
  if (role === 'inbox') return 'inbox';
  if (role === 'sent' || role === 'drafts') return 'active';
  return 'other';
}

/** How long an unchanged folder waits, by category. */
export const DUE_UNCHANGED: Readonly<Record<FolderCategory, number>> = { inbox: 5 * MINUTE, active: 15 * MINUTE, other: 30 * MINUTE };
/** How long a folder whose exact fingerprint did not change waits. */
export const DUE_EXACT = 6 * 60 * MINUTE;
/** How long a folder waits when the back-end can give states but gave none this time. */
export const DUE_NO_STATE: Readonly<Record<FolderCategory, number>> = { inbox: 0, active: 5 * MINUTE, other: 15 * MINUTE };
export const VERBS_INTERVAL = 5 * MINUTE;

export interface FolderSyncRecord {
  /** The time (ms) of the account sync that last synced the folder. */
  at: number;
  fingerprint?: string;
}

/** Whether a folder is due for a delta in this account sync. */
export function folderDue(
  role: FolderRole,
  record: FolderSyncRecord | undefined,
  state: FolderState | undefined,
  now: number,
  statesMissing: boolean,
): boolean {
  if (!record) return true;
  const age = now - record.at;
  const category = folderCategory(role);
  if (state) {
    if (state.fingerprint !== record.fingerprint) return true;
    return age >= (state.exact ? DUE_EXACT : DUE_UNCHANGED[category]);
  }
  if (statesMissing) return age >= DUE_NO_STATE[category];
  return true;
}

export const NOOP_UNDO: UndoHandle = { undo: async () => undefined };

function sortByRole(folders: MailFolder[]): MailFolder[] {
  const rank = (role: FolderRole) => {
    const index = ROLE_ORDER.indexOf(role);
    return index < 0 ? ROLE_ORDER.indexOf('other') : index;
  };
  // Array sort is stable: folders of one role keep the connector's order.
  return [...folders].sort((a, b) => rank(a.role) - rank(b.role));
}

type Writable = Record<string, unknown>;

export class MailEngine {
  readonly db: MailDatabase;
  private readonly connectors: Map<string, MailConnector>;
  private readonly isOnlineFn: () => boolean;
  private readonly nowFn: () => number;
  private readonly newIdFn: () => string;
  /** Message id -> the last team notes read and their problem, in memory only. */
  private readonly teamNotesSeen = new Map<string, Omit<TeamNotesView, 'stale'>>();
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
  private syncAgain = false;
  readonly outbox: Outbox;
  private readonly sentListeners = new Set<(event: SentEvent) => void>();
  /** Sends, drafts and folder jobs (sends.ts). */
  readonly sends: Sends;
  /** Snoozes, reminders, notes and pins (marks.ts). */
  readonly marks: Marks;
  /** Sender screening, junk and phishing reports (screening.ts). */
  readonly screening: Screening;
  /** Muted conversations (muted.ts). */
  readonly muted: MutedThreads;
  /** Mail rules (rules.ts) and sweep rules (sweeps.ts). */
  readonly rules: MailRules;
  readonly sweeps: SweepRules;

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
        await this.sends.afterSend(entry);
        this.announceSent(entry);
      },
    };
    this.outbox = new Outbox(host);
    this.marks = new Marks({
      db,
      now: () => this.nowFn(),
      snoozes: this.snoozes,
      setRead: (message, isRead) => this.setRead(message, isRead),
    });
    this.screening = new Screening({
      db,
      accountIds: () => this.accountIds(),
      ownAddress: (id) => this.connector(id).account.address,
      isOnline: () => this.isOnline(),
      nowIso: () => this.nowIso(),
      contacts: this.contacts,
      folderWithRole: (accountId, role) => this.folderWithRole(accountId, role),
      current: (message) => this.current(message),
      move: (message, destination) => this.move(message, destination),
      delete: (message) => this.delete(message),
      getRawMessage: (message) => this.getRawMessage(message),
      send: (accountId, mail, options) => this.send(accountId, mail, options),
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
    const ops = {
      db,
      folderWithRole: (accountId: string, role: FolderRole) => this.folderWithRole(accountId, role),
      move: (message: MailMessage, destination: MailFolder) => this.move(message, destination),
    };
    this.rules = new MailRules({
      ...ops,
      accountIds: () => this.accountIds(),
      connector: (id) => this.connector(id),
      newId: () => this.newIdFn(),
      current: (message) => this.current(message),
      delete: (message) => this.delete(message),
      setRead: (message, isRead) => this.setRead(message, isRead),
      setFlag: (message, isFlagged) => this.setFlag(message, isFlagged),
      setCategories: (message, names) => this.setCategories(message, names),
    });
    this.sweeps = new SweepRules({
      ...ops,
      hasConnector: (id) => this.connectors.has(id),
      now: () => this.nowFn(),
      nowIso: () => this.nowIso(),
      newId: () => this.newIdFn(),
    });
    this.sends = new Sends(this, {
      now: () => this.nowFn(),
      newId: () => this.newIdFn(),
      schedule: (callback, ms) => this.scheduleFn(callback, ms),
    });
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
    await this.sends.retryDraftDeletes();
  }

  /**
   * The steps after every full pass that work on the synced mail: reply
   * reminders, sender screening, local mail rules, then the sweep rules,
   * whose failure is ignored.
   */
  protected async afterFullPass(): Promise<void> {
    try {
      await this.marks.resolveReplyReminders();
    } catch (err) {
      console.error('Antworterinnerungen konnten nicht geprüft werden', err);
    }
    try {
      await this.screening.applySenderRules();
    } catch (err) {
      console.error('Absenderregeln konnten nicht angewandt werden', err);
    }
    try {
      await this.rules.applyRules();
    } catch (err) {
      console.error('Regeln konnten nicht angewandt werden', err);
    }
    await this.sweeps.applySweepRules().catch(() => undefined);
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
    await this.db.putFolders(folders);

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

  private async pendingMoveIds(): Promise<Set<string>> {
    const ids = new Set<string>();
    for (const entry of await this.db.listOutbox()) {
      if (entry.op.kind === 'move' && !entry.failed) ids.add(entry.op.messageId);
    }
    return ids;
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

    // A message listed twice is written once, the later copy winning.
    const upserted = new Map<string, MailMessage>();
    for (const message of delta.upserted) {
      upserted.delete(message.id);
      upserted.set(message.id, normalizeMessage(message));
    }
    const pendingMoves = await this.pendingMoveIds();
    const removed = new Set(delta.removedRemoteIds.map((remoteId) => scopedId(folder.accountId, remoteId)));
    // A restarted delta lists the whole folder: what it lacks was deleted on
    // the server while the token was invalid, and would otherwise stay here
    // for good. Device-only fields of the rows it lists are kept as always.
    if (delta.restarted === true) {
      for (const row of await db.listMessages(folder.id)) if (!upserted.has(row.id)) removed.add(row.id);
    }
    const removedIds = [...removed].filter((id) => !pendingMoves.has(id));

    const isSent = folder.role === 'sent';
    const isInbox = folder.role === 'inbox';
    const pendingReminders = isSent
      ? [...((await db.getMeta<PendingReplyReminder[]>('pendingReplyReminders')) ?? [])]
      : undefined;
    const reminderCount = pendingReminders?.length ?? 0;
    const snoozeMap = this.loadSnoozeMap();

    let written: MailMessage[] = [];
    let previous: (MailMessage | undefined)[] = [];
    await db.transaction('rw', [db.messages, db.bodies, db.meta, db.tokens], async () => {
      if (repair) {
        const damaged = await db.listDamaged(folder.id);
        await db.removeMessages(
          damaged.filter((row) => !upserted.has(row.id) && !pendingMoves.has(row.id)).map((row) => row.id),
        );
      }
      // Removed rows go first: after the folder was renumbered a removed id
      // can come back as a different mail in the same delta.
      await removeDeltaRows(db, folder, removedIds, connector.idsSurviveMoves);
      const incoming = [...upserted.values()].filter((message) => !pendingMoves.has(message.id));
      // Ids carry the account, so an account without rows has none of these:
      // its first sync writes without reading.
      const empty = token === undefined && !(await db.hasAccountMessages(folder.accountId));
      previous = empty ? incoming.map(() => undefined) : await db.getMessages(incoming.map((message) => message.id));
      written = incoming.map((message, index) => this.mergeRow(message, previous[index] ?? takeRemovedRow(db, message), pendingReminders, snoozeMap));
      await db.upsertMessages(written);
      if (pendingReminders && pendingReminders.length !== reminderCount) {
        await db.setMeta('pendingReplyReminders', pendingReminders);
      }
      if (isSent && written.length > 0) await this.addKnownRecipients(written);
      await db.setSyncToken(folder.id, delta.nextToken);
    });

    if (isInbox) await this.applyMutedArrivals(folder, written, previous);
    if (repair) this.repairChecked.add(folder.id);
    if (isInbox && connector.listVerbs) await this.readVerbs(folder, connector);
    await this.outbox.folderSynced(folder, written);
    return written;
  }

  /** The row to write for an upserted message, given the stored row of the same id. */
  private mergeRow(
    message: MailMessage,
    stored: MailMessage | undefined,
    pendingReminders: PendingReplyReminder[] | undefined,
    snoozeMap: SnoozeMap | undefined,
  ): MailMessage {
    const row = { ...message } as MailMessage & Writable;
    // A stored row of the same id that carries another Message-ID is a
    // different mail (the folder was renumbered): nothing of it carries over.
    const same = stored !== undefined && !differentInternetMessage(stored, message);
    if (same) {
      for (const field of LOCAL_FIELDS) {
        if (stored[field] !== undefined) (row as Writable)[field] = stored[field];
      }
      if (stored.classSignals) {
        const merged = mergeClassSignals(stored.classSignals, message.classSignals);
        if (merged) row.classSignals = merged;
        else delete row.classSignals;
      }
      if (stored.lastVerbAt && (!message.lastVerbAt || message.lastVerbAt < stored.lastVerbAt)) {
        if (stored.lastVerb) row.lastVerb = stored.lastVerb;
        else delete row.lastVerb;
        row.lastVerbAt = stored.lastVerbAt;
      }
    } else if (pendingReminders) {
      const index = pendingReminders.findIndex((reminder) => matchesPendingReplyReminder(row, reminder));
      if (index >= 0) {
        const remindAt = normalizeIso(pendingReminders[index]!.remindAt);
        if (remindAt) row.replyReminderAt = remindAt;
        pendingReminders.splice(index, 1);
      }
    }
    const snooze = snoozeMap?.[snoozeKey(row)];
    if (snooze) {
      const until = snooze.until === null ? undefined : normalizeIso(snooze.until);
      if (until) row.snoozedUntil = until;
      else if (snooze.until === null) delete row.snoozedUntil;
    }
    return row;
  }

  private async addKnownRecipients(rows: MailMessage[]): Promise<void> {
    const known = (await this.db.getMeta<string[]>('knownRecipients')) ?? [];
    const set = new Set(known);
    for (const row of rows) {
      for (const person of [...row.to, ...row.cc]) {
        const address = person.address.trim().toLowerCase();
        if (address !== '') set.add(address);
      }
    }
    if (set.size !== known.length) await this.db.setMeta('knownRecipients', [...set]);
  }

  /** Reply and forward marks from the server, at most every 5 min per inbox; failures are ignored. */
  private async readVerbs(folder: MailFolder, connector: MailConnector): Promise<void> {
    const now = this.nowFn();
    const last = this.verbsFetchedAt.get(folder.id);
    if (last !== undefined && now - last < VERBS_INTERVAL) return;
    this.verbsFetchedAt.set(folder.id, now);
    try {
      const verbs = await connector.listVerbs!(folder);
      const ids = verbs.map((verb) => scopedId(folder.accountId, verb.remoteId));
      const rows = await this.db.getMessages(ids);
      const changes = new Map<string, { lastVerb: MailVerb; lastVerbAt: string; before?: string }>();
      verbs.forEach((verb, index) => {
        const at = normalizeIso(verb.at);
        const row = rows[index];
        if (!at || !row) return;
        const seen = changes.get(row.id)?.lastVerbAt ?? row.lastVerbAt;
        if (!seen || seen < at) changes.set(row.id, { lastVerb: verb.verb, lastVerbAt: at });
      });
      if (changes.size > 0) {
        await this.db.messages.bulkUpdate(
          [...changes].map(([key, change]) => ({ key, changes: { lastVerb: change.lastVerb, lastVerbAt: change.lastVerbAt } })),
        );
      }
    } catch {
      // verbs are a nicety; the next interval tries again
    }
  }

  // --- on-demand reads -----------------------------------------------------------

  /** The message's body: stored, else fetched and stored; nothing offline without one. */
  async loadBody(message: MailMessage): Promise<MailBody | undefined> {
    const stored = await this.db.getBody(message.id);
    if (stored) {
      if (!message.classSignals?.footer && !message.classSignals?.pixel) await this.addBodySignals(message, stored);
      return stored;
    }
    if (!this.isOnline()) return undefined;
    const body = await this.connector(message.accountId).getBody(message);
    await this.db.putBody(body);
    await this.addBodySignals(message, body);
    return body;
  }

  private async addBodySignals(message: MailMessage, body: MailBody): Promise<void> {
    try {
      const row = (await this.db.getMessage(message.id)) ?? message;
      const merged = mergeClassSignals(row.classSignals, body.classSignals, bodyClassSignals(body.content, body.contentType));
      if (merged && !sameClassSignals(merged, row.classSignals)) {
        await this.db.messages.update(row.id, { classSignals: merged });
      }
    } catch {
      // signals are a nicety
    }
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
    const connector = this.connectors.get(accountId);
    return !!connector?.getTeamNotes && !!connector.setTeamNotes;
  }

  /** The message's team notes; offline (or on a passing failure) the last ones read, marked stale. */
  async getTeamNotes(message: MailMessage): Promise<TeamNotesView> {
    const connector = this.connector(message.accountId);
    if (!connector.getTeamNotes) return { notes: [], stale: false };
    const remembered = (): TeamNotesView => {
      const seen = this.teamNotesSeen.get(message.id);
      return seen ? { ...seen, stale: true } : { notes: [], stale: true };
    };
    if (!this.isOnline()) return remembered();
    try {
      const read = asTeamNotesRead(await connector.getTeamNotes(message));
      return { ...this.rememberTeamNotes(message.id, read), stale: false };
    } catch (error) {
      if (error instanceof TransientError) return remembered();
      throw error;
    }
  }

  private rememberTeamNotes(messageId: string, read: TeamNotesRead): Omit<TeamNotesView, 'stale'> {
    const seen = read.status === 'newer' || read.status === 'unreadable'
      ? { notes: read.notes, problem: read.status }
      : { notes: read.notes };
    this.teamNotesSeen.set(messageId, seen);
    return seen;
  }

  async addTeamNote(message: MailMessage, text: string, author: TeamNoteAuthor): Promise<TeamNote[]> {
    const note: TeamNote = {
      id: this.newIdFn(),
      author: { name: String(author.name ?? '').trim(), address: String(author.address ?? '').trim() },
      text: normalizeTeamNoteText(text),
      at: this.nowIso(),
    };
    return this.changeTeamNotes(message, { kind: 'add', note });
  }

  removeTeamNote(message: MailMessage, id: string, me: TeamMe): Promise<TeamNote[]> {
    return this.changeTeamNotes(message, { kind: 'remove', id, me });
  }

  private async changeTeamNotes(message: MailMessage, change: TeamNotesChange): Promise<TeamNote[]> {
    const connector = this.connector(message.accountId);
    const { getTeamNotes, setTeamNotes } = connector;
    if (!getTeamNotes || !setTeamNotes) throw new TeamNoteError('unsupported');
    if (!this.isOnline()) throw new TeamNoteError('offline');
    const backend = {
      getTeamNotes: async () => asTeamNotesRead(await getTeamNotes.call(connector, message)),
      setTeamNotes: (notes: TeamNote[], read: TeamNotesRead) => setTeamNotes.call(connector, message, notes, read),
    };
    return changeTeamNotes(backend, change, (read) => this.rememberTeamNotes(message.id, read));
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

  retryFailed(): Promise<number> {
    return this.outbox.retryFailed();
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
    return this.sends.send(accountId, mail, options);
  }
  cancelSend(entryId: string): Promise<boolean> {
    return this.sends.cancelSend(entryId);
  }
  rescheduleSend(entryId: string, at?: string): Promise<void> {
    return this.sends.rescheduleSend(entryId, at);
  }
  canSendDeferred(accountId: string): boolean {
    return this.sends.canSendDeferred(accountId);
  }
  sendDeferredOnServer(accountId: string, mail: ComposedMail, at: string): Promise<string> {
    return this.sends.sendDeferredOnServer(accountId, mail, at);
  }
  cancelDeferredOnServer(accountId: string, serverId: string): Promise<boolean> {
    return this.sends.cancelDeferredOnServer(accountId, serverId);
  }
  canSaveDrafts(accountId: string): boolean {
    return this.sends.canSaveDrafts(accountId);
  }
  saveDraft(accountId: string, mail: ComposedMail, existingDraftId?: string, options?: { attachmentsChanged?: boolean }): Promise<string> {
    return this.sends.saveDraft(accountId, mail, existingDraftId, options);
  }
  discardDraft(accountId: string, draftId: string): Promise<void> {
    return this.sends.discardDraft(accountId, draftId);
  }
  draftIdFor(message: MailMessage): string {
    return this.sends.draftIdFor(message);
  }
  folderActions(folder: MailFolder): FolderActions {
    return this.sends.folderActions(folder);
  }
  folderSize(folder: MailFolder): Promise<number | undefined> {
    return this.sends.folderSize(folder);
  }
  refreshFolder(folder: MailFolder): Promise<void> {
    return this.sends.refreshFolder(folder);
  }
  emptyFolder(folder: MailFolder, options?: FolderJobOptions): Promise<number> {
    return this.sends.emptyFolder(folder, options);
  }
  moveFolderContentsToTrash(folder: MailFolder, options?: FolderJobOptions): Promise<number> {
    return this.sends.moveFolderContentsToTrash(folder, options);
  }
  markFolderRead(folder: MailFolder, options?: FolderJobOptions): Promise<number> {
    return this.sends.markFolderRead(folder, options);
  }
  createFolder(accountId: string, name: string, parent?: MailFolder): Promise<MailFolder> {
    return this.sends.createFolder(accountId, name, parent);
  }
  deleteFolder(folder: MailFolder): Promise<void> {
    return this.sends.deleteFolder(folder);
  }
  moveFolder(folder: MailFolder, parent?: MailFolder): Promise<MailFolder> {
    return this.sends.moveFolder(folder, parent);
  }
  renameFolder(folder: MailFolder, name: string): Promise<MailFolder> {
    return this.sends.renameFolder(folder, name);
  }

  // --- snoozes, reminders, notes and pins (marks.ts) ------------------------------

  snooze(message: MailMessage, until: TimeInput | null): Promise<UndoHandle> {
    return this.marks.snooze(message, until);
  }
  applySyncedSnoozes(): Promise<string | null> {
    return this.marks.applySyncedSnoozes();
  }
  setReplyReminder(message: MailMessage, at: TimeInput | null): Promise<UndoHandle> {
    return this.marks.setReplyReminder(message, at);
  }
  setReminder(message: MailMessage, at: TimeInput | null, note?: string): Promise<UndoHandle> {
    return this.marks.setReminder(message, at, note);
  }
  setPrivateNote(message: MailMessage, text: string, at?: TimeInput): Promise<UndoHandle> {
    return this.marks.setPrivateNote(message, text, at);
  }
  setPinned(message: MailMessage, pinned: boolean): Promise<void> {
    return this.marks.setPinned(message, pinned);
  }
  resolveReplyReminders(): Promise<number> {
    return this.marks.resolveReplyReminders();
  }
  pendingReplyReminders(): Promise<PendingReplyReminder[]> {
    return this.marks.pendingReplyReminders();
  }

  // --- sender screening (screening.ts) ---------------------------------------------

  knownRecipients(): Promise<Set<string>> {
    return this.screening.knownRecipients();
  }
  senderDecisions(): Promise<Map<string, SenderDecision>> {
    return this.screening.senderDecisions();
  }
  screeningContext(): Promise<ScreeningContext> {
    return this.screening.screeningContext();
  }
  applySenderRules(): Promise<void> {
    return this.screening.applySenderRules();
  }
  setSenderStatus(addresses: readonly string[], status: 'accepted' | 'blocked'): Promise<UndoHandle> {
    return this.screening.setSenderStatus(addresses, status);
  }
  markJunk(message: MailMessage): Promise<UndoHandle> {
    return this.screening.markJunk(message);
  }
  markNotJunk(message: MailMessage): Promise<UndoHandle> {
    return this.screening.markNotJunk(message);
  }
  reportPhishing(message: MailMessage, report?: PhishingReport): Promise<UndoHandle> {
    return this.screening.reportPhishing(message, report);
  }
  moveToJunk(message: MailMessage): Promise<UndoHandle> {
    return this.screening.moveToJunk(message);
  }
  inboxMessages(): Promise<MailMessage[]> {
    return this.screening.inboxMessages();
  }

  // --- local changes ---------------------------------------------------------------

  private async current(message: MailMessage): Promise<MailMessage> {
    return (await this.db.getMessage(message.id)) ?? message;
  }

  /** Changes a folder's counts by the given amounts, never below 0; unknown folders are skipped. */
  private async shiftCounts(changes: { folderId: string; total: number; unread: number }[]): Promise<void> {
    const ids = [...new Set(changes.map((change) => change.folderId))];
    const folders = await this.db.folders.bulkGet(ids);
    const byId = new Map<string, MailFolder>();
    folders.forEach((folder) => folder && byId.set(folder.id, { ...folder }));
    for (const change of changes) {
      const folder = byId.get(change.folderId);
      if (!folder) continue;
      folder.totalCount = Math.max(0, folder.totalCount + change.total);
      folder.unreadCount = Math.max(0, folder.unreadCount + change.unread);
    }
    if (byId.size > 0) await this.db.putFolders([...byId.values()]);
  }

  async setRead(message: MailMessage, isRead: boolean): Promise<void> {
    const row = await this.current(message);
    if (row.isRead === isRead) return;
    await this.db.messages.update(row.id, { isRead });
    await this.shiftCounts([{ folderId: row.folderId, total: 0, unread: isRead ? -1 : 1 }]);
    await this.outbox.enqueue({ kind: 'setRead', accountId: row.accountId, messageId: row.id, isRead });
  }

  async setFlag(message: MailMessage, isFlagged: boolean): Promise<void> {
    const row = await this.current(message);
    if (row.isFlagged === isFlagged) return;
    await this.db.messages.update(row.id, { isFlagged });
    await this.outbox.enqueue({ kind: 'setFlag', accountId: row.accountId, messageId: row.id, isFlagged });
  }

  async setCategories(message: MailMessage, names: string[]): Promise<void> {
    const row = await this.current(message);
    const categories = cleanCategories(names);
    await this.db.messages.update(row.id, { categories: categories.length > 0 ? categories : undefined });
    if (this.connector(row.accountId).setCategories) {
      await this.outbox.enqueue({ kind: 'setCategories', accountId: row.accountId, messageId: row.id, categories });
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
    const connector = this.connector(row.accountId);
    if (connector.getCategories && this.isOnline()) {
      const queued = (await this.db.listOutbox()).some(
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
        await this.db.messages.update(row.id, { categories: categories.length > 0 ? [...categories] : undefined });
      }
      return undefined;
    }
    const next = cleanCategories(change([...categories]));
    await this.setCategories(row, next);
    return next;
  }

  async listCategories(accountId: string): Promise<CategoryDefinition[]> {
    const connector = this.connector(accountId);
    return connector.listCategories ? connector.listCategories() : [];
  }

  supportsServerCategories(accountId: string): boolean {
    return typeof this.connector(accountId).setCategories === 'function';
  }

  /** The id a message has now, following re-keys by replayed moves. */
  private currentId(id: string): string {
    let current = id;
    const seen = new Set<string>([id]);
    for (;;) {
      const next = this.outbox.renamed.get(current);
      if (next === undefined || seen.has(next)) return current;
      seen.add(next);
      current = next;
    }
  }

  /** Moves a message locally at once and queues the move for 5 s, the window of a silent undo. */
  async move(message: MailMessage, destination: MailFolder): Promise<UndoHandle> {
    const row = await this.current(message);
    if (row.folderId === destination.id) return NOOP_UNDO;
    const sourceId = row.folderId;
    const unread = row.isRead ? 0 : 1;
    await this.db.messages.update(row.id, { folderId: destination.id });
    await this.shiftCounts([
      { folderId: sourceId, total: -1, unread: -unread },
      { folderId: destination.id, total: 1, unread },
    ]);
    const entryId = await this.outbox.enqueue(
      { kind: 'move', accountId: row.accountId, messageId: row.id, toFolderId: destination.id },
      MOVE_DELAY_MS,
    );
    return {
      undo: async () => {
        if (await this.outbox.cancel(entryId)) {
          if (await this.db.getMessage(row.id)) await this.db.messages.update(row.id, { folderId: sourceId });
          await this.shiftCounts([
            { folderId: destination.id, total: -1, unread: -unread },
            { folderId: sourceId, total: 1, unread },
          ]);
          return;
        }
        const source = await this.db.folders.get(sourceId);
        const moved = await this.db.getMessage(this.currentId(row.id));
        if (source && moved) await this.move(moved, source);
      },
    };
  }

  private async folderWithRole(accountId: string, role: FolderRole): Promise<MailFolder | undefined> {
    return (await this.db.getAccountFolders(accountId)).find((folder) => folder.role === role);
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
    if (!this.isOnline()) throw withText(new Error(), TEXT_DELETE_OFFLINE);
    const groups = new Map<string, MailMessage[]>();
    for (const message of messages) {
      const group = groups.get(message.accountId);
      if (group) group.push(message);
      else groups.set(message.accountId, [message]);
    }
    for (const [accountId, group] of groups) {
      const connector = this.connector(accountId);
      if (!connector.deletePermanently) throw withText(new Error(), TEXT_NO_PERMANENT_DELETE);
      await connector.deletePermanently(group);
      const rows = await this.db.getMessages(group.map((message) => message.id));
      await this.db.removeMessages(group.map((message) => message.id));
      await this.shiftCounts(
        group.map((message, index) => {
          const row = rows[index] ?? message;
          return { folderId: row.folderId, total: -1, unread: row.isRead ? 0 : -1 };
        }),
      );
    }
  }

  /** Marks a message replied or forwarded; the server hears of it at once where it can. */
  async markVerb(message: MailMessage, verb: MailVerb, at?: string): Promise<UndoHandle> {
    const row = await this.current(message);
    const before = { lastVerb: row.lastVerb, lastVerbAt: row.lastVerbAt };
    const when = (at !== undefined ? normalizeIso(at) : undefined) ?? this.nowIso();
    await this.db.messages.update(row.id, { lastVerb: verb, lastVerbAt: when });
    const connector = this.connector(row.accountId);
    if (connector.setVerb && this.isOnline()) {
      try {
        await connector.setVerb(row, verb, when);
      } catch {
        // the local mark stands
      }
    }
    return {
      undo: async () => {
        if (await this.db.getMessage(row.id)) await this.db.messages.update(row.id, before);
      },
    };
  }
}

/**
 * The outbox: every change the user makes to mail is applied to the local
 * database first and queued here; a flush replays the due entries through
 * the account's connector, in the order they were queued, up to 20 changes
 * of one account per batch call where the back-end can take batches.
 *
 * Lifecycle of an entry: queued (due, or waiting for `notBefore`), then
 * executed and deleted, dropped (its message is gone here or on the server),
 * or failed; a failed entry waits for `retryFailed` or the user's discard.
 * A transient failure keeps the entry queued and ends the pass.
 *
 * Sends are marked "sending" just before the back-end is asked. An entry
 * found in that state by a later engine (after a crash or a reload) may have
 * gone out already: it is looked up in the sent folder by its Message-ID and
 * offered to the user again only when it is not there, so a mail is never
 * sent twice without the user knowing. The same look comes before every
 * repeat of a send that was handed to the back-end before, and right after
 * a send whose outcome is unknown (the answer after the whole message never
 * came, or the native side could not be reached): such a send is never
 * repeated by itself; when the look does not find it, the user is asked.
 * A look the back-end answers "unclear" (its record says the text may have
 * gone out) asks at once, whoever started the send. The question is asked
 * once: the entry keeps `unclearAsked`, only the user's "try again" takes it
 * up, and then it goes out again unless the look finds it sent.
 */
import { scopedId, withText } from '../core/errors.ts';
import type { BatchOp, MailConnector } from './connector.ts';
import type { MailDatabase } from './db.ts';
import {
  classifyFailure,
  countsAsNotFound,
  failureFields,
  isNotFound,
  isTransient,
  mayHaveBeenSent,
  retryAfterOf,
} from './failures.ts';
import {
  differentInternetMessage,
  localFieldsByMessageId,
  localFieldsOf,
  messageIdKey,
  restoreLocalFields,
  sameInternetMessage,
  withLocalFields,
} from './keys.ts';
import { isoFromMs, isoMs } from './time.ts';
import type { MailFolder, MailMessage, OutboxEntry, OutboxOp } from './types.ts';

/** A queued move waits this long, the window in which its undo only reverts the local row. */
export const MOVE_DELAY_MS = 5000;
/** A delayed entry's flush runs this long after the entry becomes due. */
export const TIMER_SLACK_MS = 50;
export const BATCH_SIZE = 20;
/**
 * A send still marked "sending" is checked only once this much time has
 * passed since the mark, longer than any send may take, so that a send that
 * another window of the app is running is never taken for an interrupted one.
 */
export const SEND_SETTLE_MS = 5 * 60_000;

export const TEXT_NO_DESTINATION = 'Zielordner nicht gefunden';
export const TEXT_SEND_INTERRUPTED =
  'Der Versand wurde unterbrochen, und die Mail ist nicht im Ordner „Gesendet“. Bitte prüfen Sie sie und senden Sie sie erneut.';
export const TEXT_SEND_UNCHECKED =
  'Der Versand wurde unterbrochen; ob die Mail gesendet wurde, ließ sich nicht prüfen: {error}';
export const TEXT_SEND_UNKNOWN =
  'Ob die Mail gesendet wurde, ist unklar: Die Verbindung brach nach der Übertragung ab, und im Ordner „Gesendet“ liegt sie nicht. Bitte prüfen Sie das beim Empfänger, bevor Sie sie erneut senden.';
export const TEXT_NO_BATCH_RESULT = 'Der Server hat diese Änderung nicht bestätigt.';

/** What the outbox needs from its engine. */
export interface OutboxHost {
  readonly db: MailDatabase;
  connector(accountId: string): MailConnector;
  hasConnector(accountId: string): boolean;
  isOnline(): boolean;
  now(): number;
  newId(): string;
  schedule(callback: () => unknown, ms: number): void;
  /** One delta pass over the folder; the rows it wrote. */
  syncFolderRows(folder: MailFolder): Promise<MailMessage[]>;
  /** A send left the outbox: it went out (or was found in the sent folder). */
  sendCompleted(entry: OutboxEntry): void | Promise<void>;
}

interface ResyncItem {
  message: MailMessage;
  destination: MailFolder;
}

type MessageOp = Exclude<OutboxOp, { kind: 'send' }>;

function isDue(entry: OutboxEntry, nowIso: string): boolean {
  return !entry.failed && (entry.notBefore === undefined || entry.notBefore <= nowIso);
}

function randomToken(length: number): string {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
  const bytes = new Uint8Array(length);
  crypto.getRandomValues(bytes);
  let out = '';
  for (const byte of bytes) out += alphabet[byte % alphabet.length];
  return out;
}

/** A new Message-ID in the sender's domain. */
export function newMessageId(address: string): string {
  const at = address.lastIndexOf('@');
  const domain = at >= 0 ? address.slice(at + 1).trim().toLowerCase() : '';
  const safe = /^[a-z0-9.-]+$/.test(domain) && domain !== '' ? domain : 'localhost';
  return '<' + randomToken(36) + '@' + safe + '>';
}

export class Outbox {
  /** Old message id -> new id, for every message a replayed move re-keyed. */
  readonly renamed = new Map<string, string>();
  private readonly resyncQueue: ResyncItem[] = [];
  /** Moves whose destination could not be read again; linked at its next sync. */
  private readonly deferred: ResyncItem[] = [];
  private flushing: Promise<void> | undefined;
  private flushAgain = false;
  private readonly sendingNow = new Set<string>();
  /**
   * Entries handed to the back-end right now (alone or in a batch). Such an
   * entry can no longer be cancelled: the server may already be doing it, so
   * an undo has to go the other way (a move back) instead of dropping it.
   */
  private readonly inFlight = new Set<string>();
  /** Sends marked "sending" by another engine that were looked up once before their settle time. */
  private readonly lookedEarly = new Set<string>();

  constructor(private readonly host: OutboxHost) {}

  private get db(): MailDatabase {
    return this.host.db;
  }

  private nowIso(): string {
    return isoFromMs(this.host.now()) ?? new Date().toISOString();
  }

  /** Queues a change; without a delay and online it is flushed before this resolves. */
  async enqueue(op: OutboxOp, delayMs = 0, id = this.host.newId()): Promise<string> {
    await this.add(op, delayMs, id);
    await this.kick(delayMs);
    return id;
  }

  /**
   * Writes the entry only, inside the caller's transaction when it runs in
   * one (a local change and its entry then land together); `kick` follows.
   */
  async add(op: OutboxOp, delayMs = 0, id = this.host.newId()): Promise<string> {
    const now = this.host.now();
    const entry: OutboxEntry = { id, op, createdAt: isoFromMs(now) ?? this.nowIso(), attempts: 0 };
    if (delayMs > 0) entry.notBefore = isoFromMs(now + delayMs);
    await this.db.addOutbox(entry);
    return id;
  }

  /** After an `add`: the flush timer of a delayed entry, else a flush now when online. */
  async kick(delayMs = 0): Promise<void> {
    if (delayMs > 0) {
      this.scheduleFlush(delayMs + TIMER_SLACK_MS);
    } else if (this.host.isOnline()) {
      try {
        await this.flush();
      } catch (err) {
        // The change is applied here and stays queued; the next full sync
        // flushes again and reports the failure.
        console.warn('Ausstehende Änderungen ließen sich nicht übertragen', err);
      }
    }
  }

  scheduleFlush(ms: number): void {
    this.host.schedule(() => this.flush().catch((err: unknown) => console.warn('Ausstehende Änderungen ließen sich nicht übertragen', err)), Math.max(0, ms));
  }

  /** Replays due entries; a call while a flush runs asks for one more pass and shares its promise. */
  flush(): Promise<void> {
    if (this.flushing) {
      this.flushAgain = true;
      return this.flushing;
    }
    let run!: Promise<void>;
    run = (async () => {
      try {
        do {
          this.flushAgain = false;
          await this.pass();
        } while (this.flushAgain && this.host.isOnline());
      } finally {
        if (this.flushing === run) this.flushing = undefined;
      }
    })();
    this.flushing = run;
    return run;
  }

  /** Whether a flush is running. */
  get busy(): boolean {
    return this.flushing !== undefined;
  }

  /**
   * Removes the entry when it is still queued; false when it is gone
   * (executed or dropped), and also for a send already handed to the
   * back-end, which may be on its way.
   */
  async cancel(id: string): Promise<boolean> {
    if (this.inFlight.has(id)) return false;
    return this.db.transaction('rw', this.db.outbox, async () => {
      if (this.inFlight.has(id)) return false;
      const entry = await this.db.getOutbox(id);
      if (!entry || entry.sendingSince !== undefined) return false;
      await this.db.removeOutbox(id);
      return true;
    });
  }

  /**
   * Makes every failed entry queued again; the number reset. Sends waiting
   * for the user's answer to an unclear outcome only when the user asks
   * (`answered`): nothing else may send them again.
   */
  async retryFailed(options: { answered?: boolean } = {}): Promise<number> {
    const failed = (await this.db.listOutbox()).filter((entry) => entry.failed && (options.answered === true || entry.unclearAsked !== true));
    for (const entry of failed) {
      const next: OutboxEntry = { ...entry, failed: false, attempts: 0 };
      delete next.sendingSince;
      await this.db.updateOutbox(next);
    }
    if (failed.length > 0 && this.host.isOnline()) await this.flush();
    return failed.length;
  }

  // --- one pass ----------------------------------------------------------------

  private async pass(): Promise<void> {
    const nowIso = this.nowIso();
    const entries = await this.db.listOutbox();
    const handled = new Set<string>();
    for (const listed of entries) {
      if (listed.failed && listed.op.kind !== 'send' && countsAsNotFound(listed)) {
        await this.db.removeOutbox(listed.id);
        continue;
      }
      if (!isDue(listed, nowIso)) continue;
      if (!this.host.isOnline()) return;
      if (handled.has(listed.id)) continue;

      const op = listed.op;
      if (op.kind !== 'send' && this.host.hasConnector(op.accountId)) {
        const connector = this.host.connector(op.accountId);
        if (connector.executeBatch && op.kind !== 'setVerb') {
          const group = this.gatherBatch(entries, listed, nowIso, handled);
          if (group.length > 1) {
            for (const entry of group) handled.add(entry.id);
            let transient: boolean;
            for (const entry of group) this.inFlight.add(entry.id);
            try {
              transient = await this.runBatch(connector, group);
            } finally {
              for (const entry of group) this.inFlight.delete(entry.id);
            }
            if (transient) return;
            continue;
          }
        }
      }

      // The entry may have been cancelled or changed since the list was read;
      // from here on an undo can no longer cancel it.
      this.inFlight.add(listed.id);
      try {
        if (!(await this.runSingle(listed.id, nowIso))) return;
      } finally {
        this.inFlight.delete(listed.id);
      }
    }
  }

  /** Runs one entry of a pass alone; false when the pass must end. */
  private async runSingle(id: string, nowIso: string): Promise<boolean> {
    const entry = await this.db.getOutbox(id);
    if (!entry || !isDue(entry, nowIso)) return true;
    if (entry.op.kind === 'send' && entry.sendingSince !== undefined && !this.sendingNow.has(entry.id)) {
      return this.recoverSend(entry);
    }
    try {
      // A send taken back while this pass ran is skipped.
      if (!(await this.execute(entry))) return true;
      await this.db.removeOutbox(entry.id);
      await this.workResyncQueue();
      if (entry.op.kind === 'send') await this.host.sendCompleted(entry);
    } catch (thrown) {
      const err = classifyFailure(thrown);
      if (entry.op.kind === 'send' && mayHaveBeenSent(err)) return this.settleUncertainSend(entry);
      if (entry.op.kind !== 'send' && isNotFound(err)) {
        await this.db.removeOutbox(entry.id);
        return true;
      }
      await this.fail(entry.id, entry, err, !isTransient(err));
      if (isTransient(err)) return false;
    }
    return true;
  }

  /** The due, unhandled non-send entries of the entry's account, the first per message, at most 20. */
  private gatherBatch(entries: OutboxEntry[], first: OutboxEntry, nowIso: string, handled: Set<string>): OutboxEntry[] {
    const accountId = first.op.accountId;
    const group: OutboxEntry[] = [];
    const messages = new Set<string>();
    for (const entry of entries.slice(entries.indexOf(first))) {
      if (group.length >= BATCH_SIZE) break;
      const op = entry.op;
      // Reply marks have no batch form: they go alone.
      if (op.kind === 'send' || op.kind === 'setVerb' || op.accountId !== accountId) continue;
      if (!isDue(entry, nowIso) || handled.has(entry.id)) continue;
      if (messages.has(op.messageId)) continue;
      messages.add(op.messageId);
      group.push(entry);
    }
    return group;
  }

  /** Files a failure on the stored entry (or the given one when it is gone from the list). */
  private async fail(id: string, fallback: OutboxEntry, err: unknown, lasting: boolean, extra: Partial<OutboxEntry> = {}): Promise<void> {
    const current = (await this.db.getOutbox(id)) ?? fallback;
    const next: OutboxEntry = { ...current, ...extra, attempts: current.attempts + 1, ...failureFields(err) };
    delete next.sendingSince;
    if (lasting) next.failed = true;
    const retry = retryAfterOf(err);
    if (!lasting && retry !== undefined) next.notBefore = isoFromMs(this.host.now() + retry);
    await this.db.updateOutbox(next);
  }

  // --- batches -----------------------------------------------------------------

  /** Runs the entries as one batch call; true when a transient failure occurred. */
  private async runBatch(connector: MailConnector, gathered: OutboxEntry[]): Promise<boolean> {
    // Read again: an undo may have taken an entry back since the pass listed it.
    const stored = await Promise.all(gathered.map((entry) => this.db.getOutbox(entry.id)));
    const entries = stored.filter((entry): entry is OutboxEntry => entry !== undefined);
    if (entries.length === 0) return false;
    const folders = new Map((await this.db.getFolders()).map((folder) => [folder.id, folder]));
    const rows = await this.db.getMessages(entries.map((entry) => (entry.op as MessageOp).messageId));
    const ops: BatchOp[] = [];
    const opEntries: OutboxEntry[] = [];
    for (const [index, entry] of entries.entries()) {
      const op = entry.op as MessageOp;
      const message = rows[index];
      if (!message) {
        await this.db.removeOutbox(entry.id);
        continue;
      }
      switch (op.kind) {
        case 'setRead':
          ops.push({ kind: 'setRead', message, isRead: op.isRead });
          break;
        case 'setFlag':
          ops.push({ kind: 'setFlag', message, isFlagged: op.isFlagged });
          break;
        case 'setCategories':
          ops.push({ kind: 'setCategories', message, categories: op.categories });
          break;
        case 'setVerb':
          // never gathered into a batch (gatherBatch leaves reply marks out)
          continue;
        case 'move': {
          const destination = folders.get(op.toFolderId);
          if (!destination) {
            await this.fail(entry.id, entry, withText(new Error(), TEXT_NO_DESTINATION), true);
            continue;
          }
          ops.push({ kind: 'move', message, destination });
          break;
        }
      }
      opEntries.push(entry);
    }
    if (ops.length === 0) return false;

    let results;
    try {
      results = await connector.executeBatch!(ops);
    } catch (thrown) {
      const err = classifyFailure(thrown);
      if (isTransient(err)) return true;
      throw err;
    }

    let transient = false;
    for (const [index, op] of ops.entries()) {
      const entry = opEntries[index]!;
      const result = results[index];
      if (!result) {
        await this.fail(entry.id, entry, withText(new Error(), TEXT_NO_BATCH_RESULT), true);
        continue;
      }
      if (result.ok) {
        if (op.kind === 'move') {
          if (result.newRemoteId === '') this.resyncQueue.push({ message: op.message, destination: op.destination });
          else if (result.newRemoteId) await this.rekey(op.message, result.newRemoteId, op.destination, entry.id);
        }
        await this.db.removeOutbox(entry.id);
        continue;
      }
      const err = classifyFailure(result.error);
      if (isNotFound(err)) {
        await this.db.removeOutbox(entry.id);
      } else if (isTransient(err)) {
        transient = true;
      } else {
        await this.fail(entry.id, entry, err, true);
      }
    }
    await this.workResyncQueue();
    return transient;
  }

  // --- single changes ------------------------------------------------------------

  /** Runs one entry; false when a send was taken back before it started. */
  private async execute(entry: OutboxEntry): Promise<boolean> {
    const op = entry.op;
    if (op.kind === 'send') return this.executeSend(entry, op);
    const connector = this.host.connector(op.accountId);
    const message = await this.db.getMessage(op.messageId);
    if (!message) return true;
    switch (op.kind) {
      case 'setRead':
        await connector.setRead(message, op.isRead);
        return true;
      case 'setFlag':
        await connector.setFlag(message, op.isFlagged);
        return true;
      case 'setCategories':
        if (connector.setCategories) await connector.setCategories(message, op.categories);
        return true;
      case 'setVerb':
        if (connector.setVerb) await this.sendVerb(connector, message, op);
        return true;
      case 'move': {
        const destination = await this.db.folders.get(op.toFolderId);
        if (!destination) throw withText(new Error(), TEXT_NO_DESTINATION);
        const newRemoteId = await connector.move(message, destination);
        if (!newRemoteId) this.resyncQueue.push({ message, destination });
        else await this.rekey(message, newRemoteId, destination, entry.id);
        return true;
      }
    }
  }

  /**
   * A reply or forward mark: a server that cannot keep it (a lasting
   * refusal) leaves the local mark as it is; only a passing failure keeps
   * the entry for the next pass.
   */
  private async sendVerb(connector: MailConnector, message: MailMessage, op: Extract<OutboxOp, { kind: 'setVerb' }>): Promise<void> {
    try {
      await connector.setVerb!(message, op.verb, op.at);
    } catch (thrown) {
      const err = classifyFailure(thrown);
      if (isTransient(err) || isNotFound(err)) throw err;
      console.warn('Die Antwortmarkierung ließ sich nicht auf dem Server setzen', err);
    }
  }

  private async executeSend(entry: OutboxEntry, op: Extract<OutboxOp, { kind: 'send' }>): Promise<boolean> {
    const connector = this.host.connector(op.accountId);
    const messageId = op.draft.messageId ?? newMessageId(connector.account.address);
    // The mark and the Message-ID reach the database before the back-end is
    // asked, so that a crash after the send can be recognised. The mark is
    // written only while the entry is still there: an undo that removed it
    // in the meantime wins, and once marked the send can no longer be undone.
    const marked: OutboxEntry = {
      ...entry,
      op: { ...op, draft: { ...op.draft, messageId } },
      sendingSince: this.nowIso(),
      sendTried: true,
    };
    // Handed over before: it may have gone out, so look before sending again.
    // One that may have gone out goes again only as the user's answer.
    if (entry.sendTried === true) {
      const look = await this.foundInSent(marked);
      if (look === true) {
        await this.db.updateOutbox(marked);
        return true;
      }
      if (look === 'unclear' && entry.unclearAsked !== true) {
        await this.askUnclear(entry);
        return false;
      }
    }
    const stillQueued = await this.db.transaction('rw', this.db.outbox, async () => {
      if (!(await this.db.getOutbox(entry.id))) return false;
      await this.db.updateOutbox(marked);
      return true;
    });
    if (!stillQueued) return false;
    const mail = { ...op.draft, messageId };
    if (connector.sendsDrafts !== true) delete mail.draftId;
    this.sendingNow.add(entry.id);
    try {
      if (entry.unclearAsked === true) await connector.send(mail, { resend: true });
      else await connector.send(mail);
    } finally {
      this.sendingNow.delete(entry.id);
    }
    return true;
  }

  /**
   * A send found marked "sending" by this engine, which did not start it.
   * Answers false when the pass must end (a transient failure of the check).
   */
  private async recoverSend(entry: OutboxEntry): Promise<boolean> {
    const waited = this.host.now() - isoMs(entry.sendingSince);
    if (waited < SEND_SETTLE_MS) {
      // A send that went out is done, whoever ran it: the back-end's record
      // or the sent folder says so at once (after a crash right after the
      // server took it). Only "not there" waits out the settle time, since
      // another window may still be sending it. One early look per entry.
      // A record that says "unclear" asks at once: the send that wrote it
      // has ended, or the back-end would not say so.
      if (!this.lookedEarly.has(entry.id)) {
        this.lookedEarly.add(entry.id);
        let found: boolean | 'unclear' = false;
        try {
          found = await this.foundInSent(entry);
        } catch {
          found = false; // looked at again after the settle time
        }
        if (found === true && (await this.db.getOutbox(entry.id))) {
          await this.db.removeOutbox(entry.id);
          await this.host.sendCompleted(entry);
          return true;
        }
        if (found === 'unclear' && (await this.db.getOutbox(entry.id))) {
          await this.askUnclear(entry);
          return true;
        }
      }
      this.scheduleFlush(SEND_SETTLE_MS - waited + TIMER_SLACK_MS);
      return true;
    }
    return this.settleByLook(entry, TEXT_SEND_INTERRUPTED);
  }

  /**
   * Right after a send whose outcome is unknown: done when the look finds
   * it, else failed with the question to the user. False when the pass must end.
   */
  private async settleUncertainSend(entry: OutboxEntry): Promise<boolean> {
    return this.settleByLook((await this.db.getOutbox(entry.id)) ?? entry, TEXT_SEND_UNKNOWN);
  }

  /**
   * Looks for a send that may have gone out: found, it is done; missing, it
   * fails with `missingText` and waits for the user. When the look itself
   * fails for a while, the entry keeps its "sending" mark for a later pass,
   * and the answer is false (the pass ends).
   */
  private async settleByLook(entry: OutboxEntry, missingText: string): Promise<boolean> {
    let found: boolean | 'unclear';
    try {
      found = await this.foundInSent(entry);
    } catch (thrown) {
      const err = classifyFailure(thrown);
      if (isTransient(err) || mayHaveBeenSent(err)) return false;
      await this.fail(entry.id, entry, withText(new Error(), TEXT_SEND_UNCHECKED, { error: failureFields(err).lastError }), true);
      return true;
    }
    if (found === true) {
      await this.db.removeOutbox(entry.id);
      await this.host.sendCompleted(entry);
    } else if (found === 'unclear' || missingText === TEXT_SEND_UNKNOWN) {
      await this.askUnclear(entry);
    } else {
      await this.fail(entry.id, entry, withText(new Error(), missingText), true);
    }
    return true;
  }

  /** Fails the send with the question for an unclear outcome; it waits for the user's answer. */
  private async askUnclear(entry: OutboxEntry): Promise<void> {
    await this.fail(entry.id, entry, withText(new Error(), TEXT_SEND_UNKNOWN), true, { unclearAsked: true });
  }

  /**
   * Whether the send's Message-ID went out: the back-end's own answer (which
   * may be "unclear"), else the sent folder's list.
   */
  private async foundInSent(entry: OutboxEntry): Promise<boolean | 'unclear'> {
    const op = entry.op as Extract<OutboxOp, { kind: 'send' }>;
    const messageId = op.draft.messageId;
    if (!messageId) return false;
    const connector = this.host.connector(op.accountId);
    if (connector.wasSent) return connector.wasSent(op.draft);
    const sent = (await this.db.getAccountFolders(op.accountId)).find((folder) => folder.role === 'sent');
    if (!sent) return false;
    const key = messageIdKey(messageId);
    if (connector.listMessageIds) return (await connector.listMessageIds(sent)).some((id) => messageIdKey(id) === key);
    const probe = { internetMessageId: messageId };
    const written = await this.host.syncFolderRows(sent);
    return (
      written.some((row) => sameInternetMessage(row, probe)) ||
      (await this.db.listMessages(sent.id)).some((row) => sameInternetMessage(row, probe))
    );
  }

  // --- re-keying -----------------------------------------------------------------

  /** Points queued changes of a message at its new id. */
  private async retarget(oldId: string, newId: string): Promise<void> {
    for (const entry of await this.db.listOutbox()) {
      const op = entry.op;
      if (op.kind !== 'send' && op.messageId === oldId) {
        await this.db.updateOutbox({ ...entry, op: { ...op, messageId: newId } });
      }
    }
  }

  /**
   * After a move that gave the message a new remote id: the row moves to its
   * new id, with its stored body (the reader shows it at once). When a later
   * move of the message waits in the outbox (an undo that came while this
   * one was on its way), the row stays in the folder that move leads to; the
   * back-end finds the message by its new remote id alone.
   */
  private async rekey(message: MailMessage, newRemoteId: string, destination: MailFolder, entryId: string): Promise<void> {
    const newId = scopedId(message.accountId, newRemoteId);
    if (newId === message.id) return;
    this.renamed.set(message.id, newId);
    await this.db.transaction('rw', [this.db.messages, this.db.bodies, this.db.outbox], async () => {
      const current = (await this.db.getMessage(message.id)) ?? message;
      const body = await this.db.getBody(message.id);
      const movedAgain = (await this.db.listOutbox()).some(
        (entry) => entry.id !== entryId && entry.op.kind === 'move' && entry.op.messageId === message.id && !entry.failed,
      );
      await this.db.removeMessages([message.id]);
      await this.db.upsertMessages([{ ...current, id: newId, remoteId: newRemoteId, folderId: movedAgain ? current.folderId : destination.id }]);
      if (body) await this.db.putBody({ ...body, messageId: newId });
      await this.retarget(message.id, newId);
    });
  }

  /**
   * Moves whose new remote id is unknown: the row is dropped and the
   * destination read again; the re-read row with the same Message-ID takes
   * over the old row's device-only fields and its queued changes.
   */
  private async workResyncQueue(): Promise<void> {
    while (this.resyncQueue.length > 0) {
      const item = this.resyncQueue.shift()!;
      const kept = (await this.db.getMessage(item.message.id)) ?? { ...item.message, folderId: item.destination.id };
      await this.db.removeMessages([kept.id]);
      let written: MailMessage[];
      try {
        written = await this.host.syncFolderRows(item.destination);
      } catch {
        if (!(await this.db.getMessage(kept.id))) await this.db.upsertMessages([kept]);
        // The next sync of the destination brings the row under its new id;
        // the old one must not stay beside it.
        if (kept.internetMessageId) this.deferred.push({ message: kept, destination: item.destination });
        continue;
      }
      await this.handOver(kept, item.destination, written);
    }
  }

  /**
   * Links the row kept from before a move to the row the destination's sync
   * brought under a new id (same Message-ID): the old id is renamed, its
   * device-only fields and queued changes go to the new row, and the old row,
   * if it is still there, is dropped. False when no such row exists yet.
   */
  private async handOver(kept: MailMessage, destination: MailFolder, written: MailMessage[]): Promise<boolean> {
    // A back-end that cannot tell the new id may still have kept the old one.
    const same = written.find((row) => row.id === kept.id && !differentInternetMessage(row, kept));
    if (same) {
      const restored = withLocalFields(same, localFieldsOf(kept));
      if (restored) await this.db.upsertMessages([restored]);
      return true;
    }
    if (!kept.internetMessageId) return false;
    const matches = (row: MailMessage) =>
      row.id !== kept.id && row.folderId === destination.id && sameInternetMessage(row, kept);
    const found = written.find(matches) ?? (await this.db.listMessages(destination.id)).find(matches);
    if (!found) return false;
    const old = (await this.db.getMessage(kept.id)) ?? kept;
    await this.db.removeMessages([kept.id]);
    this.renamed.set(kept.id, found.id);
    const current = (await this.db.getMessage(found.id)) ?? found;
    const restored = restoreLocalFields([current], localFieldsByMessageId([old]));
    if (restored.length > 0) await this.db.upsertMessages(restored);
    await this.retarget(kept.id, found.id);
    return true;
  }

  /** After any sync of a folder: moves into it whose re-read failed before are linked now. */
  async folderSynced(folder: MailFolder, written: MailMessage[]): Promise<void> {
    if (this.deferred.length === 0) return;
    const waiting = this.deferred.filter((item) => item.destination.id === folder.id);
    for (const item of waiting) {
      if (await this.handOver(item.message, folder, written)) this.deferred.splice(this.deferred.indexOf(item), 1);
    }
  }
}

/**
 * The halves of the mail engine that load on first use: sends, drafts and
 * folder jobs (sends.ts), snoozes, reminders, notes and pins
 * (markChanges.ts), team notes (teamNotesAccess.ts), sender screening
 * (senderScreening.ts), mail rules (rules.ts) and sweep rules (sweeps.ts).
 * None of them runs before the first screen: they first work after the first
 * full sync or on a user action, so the start parses none of their code
 * (each comes as its own chunk through a dynamic import). Their hosts are
 * built here over the engine's public operations and the few inner ones the
 * engine hands over; what the views must know at once while they render
 * (can this account keep drafts, keep rules on the server) is answered by
 * capabilities.ts without loading a half.
 */
import * as can from './capabilities.ts';
import type { MailConnector, UndoHandle } from './connector.ts';
import type { MailDatabase } from './db.ts';
import { deferredMethods, lazyHalf, type LazyHalf } from './lazyHalf.ts';
import type { Marks } from './markChanges.ts';
import type { MailRules } from './rules.ts';
import type { Sends } from './sends.ts';
import type { Screening } from './senderScreening.ts';
import type { SweepRules } from './sweeps.ts';
import type { TeamNotesAccess } from './teamNotesAccess.ts';
import type {
  ComposedMail,
  ContactLookup,
  FolderRole,
  MailFolder,
  MailMessage,
  OutboxOp,
  SendOptions,
  SnoozeStore,
} from './types.ts';

/** The mail rules as the views reach them. */
export type RulesAccess = Pick<MailRules, 'localRules' | 'listRules' | 'createRule' | 'deleteRule' | 'applyRules' | 'rulesOnServer'>;
export type SweepsAccess = Pick<SweepRules, 'listSweepRules' | 'saveSweepRule' | 'deleteSweepRule' | 'applySweepRules'>;

/**
 * The engine's public operations the halves call back into. The engine
 * hands itself over as this host, so a half sees only these few and never
 * the whole engine (whose module imports this one).
 */
interface EngineOps {
  readonly snoozes: SnoozeStore | undefined;
  readonly contacts: ContactLookup | undefined;
  connector(accountId: string): MailConnector;
  accountIds(): string[];
  isOnline(): boolean;
  enqueue(op: OutboxOp, delayMs: number, entryId: string): Promise<string>;
  flushOutbox(): Promise<void>;
  syncFolder(folder: MailFolder): Promise<void>;
  syncAll(): Promise<void>;
  send(accountId: string, mail: ComposedMail, options?: SendOptions): Promise<UndoHandle>;
  getRawMessage(message: MailMessage): Promise<Uint8Array | undefined>;
  move(message: MailMessage, destination: MailFolder): Promise<UndoHandle>;
  delete(message: MailMessage): Promise<UndoHandle | undefined>;
  setRead(message: MailMessage, isRead: boolean): Promise<void>;
  setFlag(message: MailMessage, isFlagged: boolean): Promise<void>;
  setCategories(message: MailMessage, names: string[]): Promise<void>;
}

/** What the halves need of the engine beyond its public operations. */
export interface EngineInner {
  db: MailDatabase;
  now(): number;
  nowIso(): string;
  newId(): string;
  schedule(callback: () => unknown, ms: number): void;
  current(message: MailMessage): Promise<MailMessage>;
  folderWithRole(accountId: string, role: FolderRole): Promise<MailFolder | undefined>;
  hasConnector(accountId: string): boolean;
}

export interface EngineHalves {
  sends: LazyHalf<Sends>;
  marks: LazyHalf<Marks>;
  teamNotes: LazyHalf<TeamNotesAccess>;
  screening: LazyHalf<Screening>;
  rules: RulesAccess;
  sweeps: SweepsAccess;
  /** Every half, for the fetch after the first full pass. */
  all: LazyHalf<unknown>[];
}

export function engineHalves(engine: EngineOps, inner: EngineInner): EngineHalves {
  const { db } = inner;
  const ops = {
    db,
    folderWithRole: (accountId: string, role: FolderRole) => inner.folderWithRole(accountId, role),
    move: (message: MailMessage, destination: MailFolder) => engine.move(message, destination),
  };
  const sends = lazyHalf(async () =>
    new (await import('./sends.ts')).Sends({
      ...ops,
      now: () => inner.now(),
      newId: () => inner.newId(),
      schedule: (callback, ms) => inner.schedule(callback, ms),
      connector: (id) => engine.connector(id),
      hasConnector: (id) => inner.hasConnector(id),
      isOnline: () => engine.isOnline(),
      enqueue: (op, delayMs, entryId) => engine.enqueue(op, delayMs, entryId),
      flushOutbox: () => engine.flushOutbox(),
      syncFolder: (folder) => engine.syncFolder(folder),
      syncAll: () => engine.syncAll(),
      setRead: (message, isRead) => engine.setRead(message, isRead),
    }),
  );
  const marks = lazyHalf(async () =>
    new (await import('./markChanges.ts')).Marks({
      db,
      now: () => inner.now(),
      snoozes: engine.snoozes,
      setRead: (message, isRead) => engine.setRead(message, isRead),
    }),
  );
  const teamNotes = lazyHalf(async () =>
    new (await import('./teamNotesAccess.ts')).TeamNotesAccess({
      connector: (id) => engine.connector(id),
      isOnline: () => engine.isOnline(),
      nowIso: () => inner.nowIso(),
      newId: () => inner.newId(),
    }),
  );
  const screening = lazyHalf(async () =>
    new (await import('./senderScreening.ts')).Screening({
      db,
      accountIds: () => engine.accountIds(),
      ownAddress: (id) => engine.connector(id).account.address,
      isOnline: () => engine.isOnline(),
      nowIso: () => inner.nowIso(),
      contacts: engine.contacts,
      folderWithRole: (accountId, role) => inner.folderWithRole(accountId, role),
      current: (message) => inner.current(message),
      move: (message, destination) => engine.move(message, destination),
      delete: (message) => engine.delete(message),
      getRawMessage: (message) => engine.getRawMessage(message),
      send: (accountId, mail, options) => engine.send(accountId, mail, options),
    }),
  );
  const rules = lazyHalf(async () =>
    new (await import('./rules.ts')).MailRules({
      ...ops,
      accountIds: () => engine.accountIds(),
      connector: (id) => engine.connector(id),
      newId: () => inner.newId(),
      current: (message) => inner.current(message),
      delete: (message) => engine.delete(message),
      setRead: (message, isRead) => engine.setRead(message, isRead),
      setFlag: (message, isFlagged) => engine.setFlag(message, isFlagged),
      setCategories: (message, names) => engine.setCategories(message, names),
    }),
  );
  const sweeps = lazyHalf(async () =>
    new (await import('./sweeps.ts')).SweepRules({
      ...ops,
      hasConnector: (id) => inner.hasConnector(id),
      now: () => inner.now(),
      nowIso: () => inner.nowIso(),
      newId: () => inner.newId(),
    }),
  );
  return {
    sends,
    marks,
    teamNotes,
    screening,
    rules: {
      ...deferredMethods(rules, ['localRules', 'listRules', 'createRule', 'deleteRule', 'applyRules']),
      rulesOnServer: (accountId) => can.rulesOnServer(engine.connector(accountId)),
    },
    sweeps: deferredMethods(sweeps, ['listSweepRules', 'saveSweepRule', 'deleteSweepRule', 'applySweepRules']),
    all: [sends, marks, screening, rules, sweeps, teamNotes],
  };
}

/**
 * The one mailbox move of the program: its record in IndexedDB
 * ("quorvel-eu-move", table jobs, only the record "current"), the run of the
 * transfer engine over it while the program is open, pause, and the
 * continuation after a restart, which the main screen asks for once.
 *
 * The record holds the job with its page positions, so a move interrupted
 * at any moment goes on where it stood. While the job runs the record is
 * written at most every 1.5 s, except after a batch that appended mails
 * without Message-ID: those can only be told apart by the ids the job
 * remembers, so that record is written before the engine goes on and a
 * restart never appends them a second time.
 *
 * The record holds no password. The target's credentials are the secret
 * "eu-move-target" of the encrypted secrets store, and go with
 * `clearEuMove` when the user closes the move.
 */
import type { ImapCredentials } from '../../core/accounts.ts';
import { markText, withText } from '../../core/i18n.ts';
import { getSecret, setSecret } from '../../core/secrets.ts';
import type { TransferJob, TransferSource, TransferTarget } from '../transfer/plan.ts';
import { runTransfer } from '../transfer/run.ts';
import type { MoveExtra } from './extras.ts';

export const TARGET_SECRET = 'eu-move-target';
export const TEXT_TARGET_MISSING = markText('Die Zugangsdaten zum neuen Postfach fehlen – bitte im Schritt „Ziel“ erneut verbinden.');
const DB_NAME = 'quorvel-eu-move';
const STORE = 'jobs';
const RECORD_ID = 'current';
export const WRITE_INTERVAL_MS = 1500;

/** The new mailbox, as stored in the secrets store. */
export interface EuMoveTarget {
  providerId: string;
  demo?: boolean;
  imap: ImapCredentials;
  dav?: { user: string; password: string; caldavHome?: string; carddavHome?: string };
}

export interface EuMoveRecord {
  id: 'current';
  providerId: string;
  targetAddress: string;
  extras: MoveExtra[];
  keywords: boolean;
  job: TransferJob;
  userPaused: boolean;
}

/** Where the record lives; IndexedDB in the program, a map in tests. */
export interface RecordStore {
  get(): Promise<EuMoveRecord | undefined>;
  put(record: EuMoveRecord): Promise<void>;
  delete(): Promise<void>;
}

function openDb(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(DB_NAME, 1);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains(STORE)) request.result.createObjectStore(STORE, { keyPath: 'id' });
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
    request.onblocked = () => reject(new Error('blocked'));
  });
}

async function inStore<T>(mode: IDBTransactionMode, act: (store: IDBObjectStore) => IDBRequest | undefined): Promise<T | undefined> {
  const db = await openDb();
  try {
    return await new Promise<T | undefined>((resolve, reject) => {
      const tx = db.transaction(STORE, mode);
      const request = act(tx.objectStore(STORE));
      tx.oncomplete = () => resolve(request?.result as T | undefined);
      tx.onerror = () => reject(tx.error);
      tx.onabort = () => reject(tx.error);
    });
  } finally {
    db.close();
  }
}

/** The record in IndexedDB; failures read as nothing and write nothing. */
export const indexedDbRecordStore: RecordStore = {
  get: () => inStore<EuMoveRecord>('readonly', (s) => s.get(RECORD_ID)).catch(() => undefined),
  put: (record) => inStore<void>('readwrite', (s) => s.put(record)).then(() => undefined, () => undefined),
  delete: () => inStore<void>('readwrite', (s) => s.delete(RECORD_ID)).then(() => undefined, () => undefined),
};

export function readMoveTarget(): EuMoveTarget | undefined {
  const text = getSecret(TARGET_SECRET);
  if (!text) return undefined;
  try {
    const value = JSON.parse(text) as EuMoveTarget;
    return value && typeof value === 'object' && value.imap ? value : undefined;
  } catch {
    return undefined;
  }
}

export function storeMoveTarget(target: EuMoveTarget): Promise<boolean> {
  return setSecret(TARGET_SECRET, JSON.stringify(target));
}

/** Ends the move: the record and the stored credentials go. */
export async function clearEuMove(store: RecordStore = indexedDbRecordStore): Promise<void> {
  await store.delete();
  await setSecret(TARGET_SECRET, '');
}

/** The engine's two ends for a stored target, built by the caller from the program's services. */
export interface MoveEnds {
  source: TransferSource;
  target: TransferTarget;
  /** Messages in flight: 4 for Gmail, else 3. */
  concurrency: number;
}

export type Listener = (record: EuMoveRecord | undefined, running: boolean) => void;

export interface ControllerDeps<S> {
  ends(services: S, target: EuMoveTarget): Promise<MoveEnds>;
  store?: RecordStore;
  isOnline?: () => boolean;
  now?: () => number;
  readTarget?: () => EuMoveTarget | undefined;
}

const withoutIdCount = (job: TransferJob) => job.folders.reduce((n, f) => n + (f.copiedWithoutId?.length ?? 0), 0);

export class EuMoveController<S> {
  private record: EuMoveRecord | undefined;
  private running = false;
  private abort: AbortController | undefined;
  private readonly listeners = new Set<Listener>();
  private readonly store: RecordStore;

  constructor(private readonly deps: ControllerDeps<S>) {
    this.store = deps.store ?? indexedDbRecordStore;
  }

  /** Calls the listener at once and after every change. */
  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    listener(this.record, this.running);
    return () => this.listeners.delete(listener);
  }

  private notify(): void {
    for (const listener of this.listeners) listener(this.record, this.running);
  }

  async load(): Promise<EuMoveRecord | undefined> {
    if (!this.running) this.record = await this.store.get();
    this.notify();
    return this.record;
  }

  async set(record: EuMoveRecord | undefined): Promise<void> {
    this.record = record;
    if (record) await this.store.put(record);
    else await this.store.delete();
    this.notify();
  }

  get isRunning(): boolean {
    return this.running;
  }

  /** Runs the record's job to its end, pause or failure; nothing while a run is going. */
  async start(services: S, record: EuMoveRecord): Promise<TransferJob> {
    if (this.running) return this.record?.job ?? record.job;
    const stored = (this.deps.readTarget ?? readMoveTarget)();
    if (!stored) throw withText(new Error(TEXT_TARGET_MISSING), TEXT_TARGET_MISSING);
    const abort = new AbortController();
    this.abort = abort;
    this.running = true;
    this.record = { ...record, userPaused: false };
    const now = this.deps.now ?? (() => Date.now());
    let lastWrite = now();
    let writtenWithoutId = withoutIdCount(record.job);
    // A new phase is written at once: a restart must find the job running to go on with it.
    let writtenPhase = record.job.phase;
    await this.store.put(this.record);
    this.notify();
    try {
      const ends = await this.deps.ends(services, stored);
      const final = await runTransfer(this.record.job, ends.source, ends.target, {
        signal: abort.signal,
        isOnline: this.deps.isOnline ?? (() => (typeof navigator === 'undefined' ? true : navigator.onLine !== false)),
        concurrency: ends.concurrency,
        keywords: record.keywords !== false,
        onUpdate: async (job) => {
          this.record = { ...this.record!, job };
          this.notify();
          const withoutId = withoutIdCount(job);
          const at = now();
          if (at - lastWrite > WRITE_INTERVAL_MS || job.phase !== 'running' || job.phase !== writtenPhase || withoutId > writtenWithoutId) {
            lastWrite = at;
            writtenWithoutId = withoutId;
            writtenPhase = job.phase;
            await this.store.put(this.record);
          }
        },
      });
      this.record = { ...this.record, job: final };
      await this.store.put(this.record);
      return final;
    } finally {
      this.running = false;
      if (this.abort === abort) this.abort = undefined;
      this.notify();
    }
  }

  /** Stops the run where it is; it stays paused, also after a restart, until the user goes on. */
  pause(): void {
    if (this.record) this.record = { ...this.record, userPaused: true };
    this.abort?.abort();
    this.notify();
  }

  /** Goes on with an interrupted move once the main screen is open; failures are ignored. */
  async resumeAfterRestart(services: S): Promise<void> {
    try {
      const record = await this.load();
      if (!record || record.userPaused || record.job.dryRun) return;
      if (record.job.phase !== 'running' && record.job.phase !== 'waiting') return;
      if (!(this.deps.readTarget ?? readMoveTarget)()) return;
      await this.start(services, record);
    } catch {
      // the move waits for the user in the wizard
    }
  }
}

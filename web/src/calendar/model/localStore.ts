/**
 * Where the local calendar keeps its events: one small IndexedDB database
 * per account ("quorvel-calendar-<accountId>"), so appointments kept only on
 * this device outlive a reload. `memoryEventStore` serves tests and pages
 * without IndexedDB.
 */
import Dexie, { type Table } from 'dexie';
import type { CalendarEvent } from './types.ts';

export interface LocalCalendarState {
  events: CalendarEvent[];
  /** Number of the next created event; only grows, so ids are never reused. */
  nextId: number;
  /** Monday (YYYY-MM-DD) of the week the demo events were laid into; "" when never seeded. */
  seedWeek: string;
}

export interface LocalEventStore {
  load(): Promise<LocalCalendarState>;
  /** Writes events (new or changed) and removes the ids in `removed`, with the counters, in one step. */
  save(change: { put?: CalendarEvent[]; removed?: string[]; nextId?: number; seedWeek?: string }): Promise<void>;
}

/** The IndexedDB implementation to use (tests hand in their own). */
export interface DexieDeps {
  indexedDB: IDBFactory;
  IDBKeyRange: typeof IDBKeyRange;
}

interface MetaRow {
  key: string;
  value: string | number;
}

class CalendarDatabase extends Dexie {
  events!: Table<CalendarEvent, string>;
  meta!: Table<MetaRow, string>;
  constructor(name: string, deps?: DexieDeps) {
    super(name, deps);
    this.version(1).stores({ events: 'id', meta: 'key' });
  }
}

export function localCalendarDatabaseName(accountId: string): string {
  return 'quorvel-calendar-' + accountId;
}

/** The IndexedDB store of an account's local calendar; the database opens on first use. */
export function indexedDbEventStore(accountId: string, deps?: DexieDeps): LocalEventStore {
  let db: CalendarDatabase | undefined;
  const open = () => (db ??= new CalendarDatabase(localCalendarDatabaseName(accountId), deps));
  return {
    async load() {
      const database = open();
      const [events, meta] = await Promise.all([database.events.toArray(), database.meta.toArray()]);
      const value = (key: string) => meta.find((row) => row.key === key)?.value;
      const nextId = Number(value('nextId'));
      const seedWeek = value('seedWeek');
      return {
        events,
        nextId: Number.isInteger(nextId) && nextId > 0 ? nextId : 1,
        seedWeek: typeof seedWeek === 'string' ? seedWeek : '',
      };
    },
    async save(change) {
      const database = open();
      await database.transaction('rw', database.events, database.meta, async () => {
        if (change.removed?.length) await database.events.bulkDelete(change.removed);
        if (change.put?.length) await database.events.bulkPut(change.put);
        if (change.nextId !== undefined) await database.meta.put({ key: 'nextId', value: change.nextId });
        if (change.seedWeek !== undefined) await database.meta.put({ key: 'seedWeek', value: change.seedWeek });
      });
    },
  };
}

/** A store that lives as long as the object. */
export function memoryEventStore(initial?: Partial<LocalCalendarState>): LocalEventStore & { state: LocalCalendarState } {
  const state: LocalCalendarState = { events: [], nextId: 1, seedWeek: '', ...initial };
  return {
    state,
    load: () => Promise.resolve({ ...state, events: state.events.map((event) => structuredClone(event)) }),
    save(change) {
      const removed = new Set(change.removed ?? []);
      const put = new Map((change.put ?? []).map((event) => [event.id, structuredClone(event)]));
      state.events = state.events.filter((event) => !removed.has(event.id) && !put.has(event.id)).concat([...put.values()]);
      if (change.nextId !== undefined) state.nextId = change.nextId;
      if (change.seedWeek !== undefined) state.seedWeek = change.seedWeek;
      return Promise.resolve();
    },
  };
}

/** The store a local calendar uses by default: IndexedDB where the page has it. */
export function defaultEventStore(accountId: string): LocalEventStore {
  return typeof indexedDB === 'undefined' ? memoryEventStore() : indexedDbEventStore(accountId);
}

/**
 * The store's test kit: an in-memory database, the fake connector, the fake
 * clock, and a ready mailbox that wires them to a `MailEngine`.
 */
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import type { MailConnector } from '../connector.ts';
import { MailDatabase } from '../db.ts';
import { MailEngine, type EngineOptions } from '../engine.ts';
import type { MailMessage } from '../types.ts';
import { FakeClock } from './fakeClock.ts';
import { FakeConnector, type FakeConnectorOptions } from './fakeConnector.ts';

export { FakeClock, settle, DEFAULT_START } from './fakeClock.ts';
export { FakeConnector } from './fakeConnector.ts';
export type { FakeAbilities, FakeConnectorOptions, FakeFolderInput, FakeMessageInput } from './fakeConnector.ts';

let counter = 0;

/** A stored message row of account "k" in folder "k:INBOX", for tests that write rows directly. */
export function storedMessage(id: string, fields: Partial<MailMessage> = {}): MailMessage {
  return {
    id: 'k:' + id,
    accountId: 'k',
    remoteId: id,
    folderId: 'k:INBOX',
    conversationId: id,
    subject: 'Betreff ' + id,
    from: { name: 'A', address: 'a@example.org' },
    to: [],
    cc: [],
    receivedAt: '2024-05-01T10:00:00.000Z',
    preview: '',
    isRead: false,
    isFlagged: false,
    hasAttachments: false,
    ...fields,
  };
}

/** A mail database in a fresh in-memory IndexedDB of its own. */
export function memoryDatabase(name = 'tarvik-mail-test-' + ++counter, factory = new IDBFactory()): MailDatabase {
  return new MailDatabase(name, { indexedDB: factory, IDBKeyRange });
}

export interface TestMailbox {
  db: MailDatabase;
  clock: FakeClock;
  fake: FakeConnector;
  engine: MailEngine;
  /** Switches the engine's online state. */
  online: { value: boolean };
}

export interface TestMailboxOptions extends FakeConnectorOptions {
  engine?: EngineOptions;
  /** Further connectors after the main one, in sync order. */
  extra?: FakeConnector[];
  db?: MailDatabase;
  clock?: FakeClock;
}

/** A database, a fake connector and an engine driven by a fake clock, with ids "id-1", "id-2", …. */
export function testMailbox(options: TestMailboxOptions = {}): TestMailbox {
  const db = options.db ?? memoryDatabase();
  const clock = options.clock ?? new FakeClock();
  const fake = new FakeConnector(options);
  const online = { value: true };
  let ids = 0;
  const connectors = new Map<string, MailConnector>([[fake.account.id, fake]]);
  for (const extra of options.extra ?? []) connectors.set(extra.account.id, extra);
  const engine = new MailEngine(db, connectors, {
    isOnline: () => online.value,
    now: clock.now,
    newId: () => 'id-' + ++ids,
    schedule: clock.schedule,
    ...options.engine,
  });
  return { db, clock, fake, engine, online };
}

/**
 * Test hook of the mail store: with sessionStorage "qvl-test-hooks" set to
 * "1" (end-to-end harness), main.tsx loads this module and it offers the
 * database, the engine, the fake connector and the fake clock as
 * window.__quorvelStore, so Chromium tests can drive a sync against the
 * browser's real IndexedDB. A normal start never loads it.
 */
import { MailDatabase, mailDatabaseName } from '../store/db.ts';
import { MailEngine } from '../store/engine.ts';
import { FakeClock } from '../store/testing/fakeClock.ts';
import { FakeConnector } from '../store/testing/fakeConnector.ts';

export interface StoreTestHook {
  MailDatabase: typeof MailDatabase;
  MailEngine: typeof MailEngine;
  FakeConnector: typeof FakeConnector;
  FakeClock: typeof FakeClock;
  mailDatabaseName: typeof mailDatabaseName;
}

declare global {
  interface Window {
    __quorvelStore?: StoreTestHook;
  }
}

export function installStoreTestHooks(): void {
  window.__quorvelStore = { MailDatabase, MailEngine, FakeConnector, FakeClock, mailDatabaseName };
}

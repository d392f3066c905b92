/**
 * Test hook of the importers' readers: with sessionStorage "qvl-test-hooks"
 * set to "1" (end-to-end harness), main.tsx loads this module and it offers
 * the SQLite reader as window.__quorvelImport, so a test can hand it the
 * bytes that the native importer commands answered. A normal start never
 * loads it.
 */
import { SqliteReader, type SqliteValue } from '../import/readers/sqlite.ts';

export interface ImportTestHook {
  /** The rows of `table` in a database and its write-ahead log, as the commands answered them. */
  sqliteObjects(db: ArrayBuffer, log: ArrayBuffer | null, table: string): Record<string, SqliteValue>[];
}

declare global {
  interface Window {
    __quorvelImport?: ImportTestHook;
  }
}

export function installImportTestHooks(): void {
  window.__quorvelImport = {
    sqliteObjects: (db, log, table) => new SqliteReader(new Uint8Array(db), log ? new Uint8Array(log) : undefined).objects(table),
  };
}

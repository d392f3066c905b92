/**
 * A fresh in-memory IndexedDB installed as the page's, for benchmarks that
 * run the chat cache under Node (imported from here so the package resolves
 * from the web folder).
 */
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';

export function installMemoryIndexedDb(): void {
  Object.assign(globalThis, { indexedDB: new IDBFactory(), IDBKeyRange });
}

// The contacts table behind the import and the server sync: duplicates and
// incomplete contacts are skipped in one bulk write, a sync replaces the
// synced rows of its provider only, and a listing failing in the middle
// leaves the table exactly as it was.
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { beforeEach, describe, expect, it } from 'vitest';
import { MailDatabase } from '../../store/db.ts';
import type { Contact, ContactFields, ContactFolder } from './contact.ts';
import { allContacts, cachedContactFolders, storeImportedContacts, syncContactsOncePerTab, syncRemoteContacts, type RemoteContacts } from './contactStore.ts';

let db: MailDatabase;
beforeEach(() => {
  db = new MailDatabase('contacts-' + Math.random(), { indexedDB: new IDBFactory(), IDBKeyRange });
  localStorage.clear();
  sessionStorage.clear();
});

const row = (id: string, extra: Partial<Contact> = {}): Contact => ({ id, firstName: '', lastName: id, emails: [], createdAt: 't', updatedAt: 't', ...extra });
const ms = (id: string, folderId = 'default') => row('ms:' + id, { source: { provider: 'microsoft', folderId, remoteId: id } });

function remote(folders: ContactFolder[], lists: Record<string, Contact[] | Error>): RemoteContacts & { asked: string[] } {
  const asked: string[] = [];
  const never = () => Promise.reject(new Error('not here'));
  return {
    kind: 'graph',
    asked,
    listFolders: (name) => Promise.resolve(folders.map((f) => (f.id === 'default' ? { ...f, name } : f))),
    listContacts: (id) => {
      asked.push(id);
      const list = lists[id] ?? [];
      return list instanceof Error ? Promise.reject(list) : Promise.resolve(list);
    },
    create: never, update: never, getPhoto: never, setPhoto: never, remove: never,
  };
}

describe('syncRemoteContacts', () => {
  it('replaces the synced rows of its provider, keeps local and other providers\' rows, and caches the folders', async () => {
    const other = row('ews:1', { source: { provider: 'exchange', folderId: 'default', remoteId: '1' } });
    await db.contacts.bulkPut([row('local'), ms('gone'), ms('kept'), other] as unknown as Record<string, unknown>[]);
    const book = remote([{ id: 'default', name: '' }, { id: 'f1', name: 'Kunden' }], { default: [ms('kept')], f1: [ms('new', 'f1')] });
    const folders = await syncRemoteContacts(db, book, 'acc');
    expect(book.asked).toEqual(['default', 'f1']);
    expect((await allContacts(db)).map((c) => c.id).sort()).toEqual(['ews:1', 'local', 'ms:kept', 'ms:new']);
    expect(folders).toEqual([{ id: 'default', name: 'Kontakte' }, { id: 'f1', name: 'Kunden' }]);
    expect(cachedContactFolders('acc')).toEqual(folders);
  });

  it('a listing that fails mid-sync changes nothing and reaches the caller', async () => {
    await db.contacts.bulkPut([ms('a'), row('local')] as unknown as Record<string, unknown>[]);
    const before = await allContacts(db);
    const book = remote([{ id: 'default', name: '' }, { id: 'f1', name: 'B' }], { default: [ms('b')], f1: new Error('Microsoft-Fehler 500') });
    await expect(syncRemoteContacts(db, book, 'acc')).rejects.toThrow('Microsoft-Fehler 500');
    expect(await allContacts(db)).toEqual(before);
    expect(cachedContactFolders('acc')).toEqual([]);
  });

  it('runs once per tab and not offline; an unreadable folder cache is empty', async () => {
    const book = remote([{ id: 'default', name: '' }], { default: [ms('x')] });
    syncContactsOncePerTab(db, book, 'acc', false);
    expect(book.asked).toEqual([]);
    syncContactsOncePerTab(db, book, 'acc', true);
    syncContactsOncePerTab(db, book, 'acc', true);
    await expect.poll(() => db.contacts.count()).toBe(1);
    expect(book.asked).toEqual(['default']);
    expect(sessionStorage.getItem('tarvik-mail.contacts-synced.acc')).toBe('1');
    localStorage.setItem('tarvik-mail.contact-folders.bad', '{not json');
    expect(cachedContactFolders('bad')).toEqual([]);
  });
});

describe('storeImportedContacts', () => {
  it('skips incomplete contacts and addresses already shown or seen earlier in the file, storing the rest as the device\'s own', async () => {
    const shown = [row('s', { emails: ['known@x.de'] })];
    const found: ContactFields[] = [
      { firstName: 'A', lastName: '', emails: ['a@x.de'] },
      { firstName: 'B', lastName: '', emails: ['KNOWN@x.de'] },
      { firstName: 'C', lastName: '', emails: ['a@x.de'] },
      { firstName: '', lastName: '', emails: [] },
      { firstName: 'D', lastName: '', emails: ['kaputt'] },
      { firstName: 'E', lastName: 'F', emails: [] },
    ];
    const result = await storeImportedContacts(db, found, shown, new Date('2025-01-01T00:00:00Z'));
    expect(result).toEqual({ count: 2, skipped: 4, notice: 'Kontakte importiert: 2, übersprungen (doppelt oder unvollständig): 4' });
    const stored = await allContacts(db);
    expect(stored.map((c) => c.firstName).sort()).toEqual(['A', 'E']);
    expect(stored.every((c) => !c.source && c.createdAt === '2025-01-01T00:00:00.000Z' && /^[0-9a-f-]{36}$/.test(c.id))).toBe(true);
    expect((await storeImportedContacts(db, [], [])).notice).toMatch(/^In dieser Datei wurden keine Kontakte erkannt\./);
    expect((await storeImportedContacts(db, [{ firstName: 'G', lastName: '', emails: [] }], [])).notice).toBe('Kontakte importiert: 1');
  });
});

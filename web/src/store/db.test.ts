// @vitest-environment node
import Dexie from 'dexie';
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { describe, expect, it } from 'vitest';
import { MailDatabase, SCHEMA_VERSIONS, collapsedSchemaVersions, declareSchema, mailDatabaseName } from './db.ts';
import { collationKey, messageSortKeys } from './sortKeys.ts';
import { memoryDatabase, storedMessage } from './testing/index.ts';
import { EPOCH_ISO, normalizeIso } from './time.ts';
import type { MailMessage } from './types.ts';

const message = storedMessage;

// One row per table that exists at each version, so an upgrade can be checked table by table.
const SAMPLE_ROWS: Record<string, Record<string, unknown>> = {
  folders: { id: 'k:INBOX', accountId: 'k', remoteId: 'INBOX', name: 'Posteingang', role: 'inbox', unreadCount: 1, totalCount: 2 },
  messages: { ...message('1'), snoozedUntil: '2024-06-01T08:00:00.000Z', reminderAt: '2024-06-02T08:00:00.000Z', replyReminderAt: '2024-06-03T08:00:00.000Z' },
  bodies: { messageId: 'k:1', contentType: 'text', content: 'Hallo' },
  tokens: { folderId: 'k:INBOX', token: 'v7' },
  outbox: { id: 'o1', op: { kind: 'setRead', accountId: 'k', messageId: 'k:1', isRead: true }, createdAt: '2024-05-01T10:00:00.000Z', attempts: 0 },
  meta: { key: 'knownRecipients', value: ['b@example.org'] },
  snippets: { id: 'gruss', shortcut: 'gruss', name: 'Gruß', body: 'Viele Grüße' },
  contacts: { id: 'c1', lastName: 'Muster', emails: ['m@example.org'] },
  marketingLists: { id: 'l1', createdAt: '2024-01-01T00:00:00.000Z' },
  campaigns: { id: 'c1', createdAt: '2024-01-01T00:00:00.000Z' },
  suppressions: { email: 'x@example.org' },
  templates: { id: 't1', createdAt: '2024-01-01T00:00:00.000Z' },
  attachmentIndex: { key: 'k:1|2', messageId: 'k:1', receivedAt: '2024-05-01T10:00:00.000Z', kind: 'pdf' },
  attachmentScans: { messageId: 'k:1' },
  archiveRaw: { messageId: 'archive:1', bytes: [1, 2, 3] },
  aiSummaries: { key: 's1', createdAt: '2024-01-01T00:00:00.000Z' },
};

describe('schema versions', () => {
  it('names the database after the account', () => {
    expect(mailDatabaseName('imap-a@example.org')).toBe('tarvik-mail-imap-a@example.org');
  });

  it.each(SCHEMA_VERSIONS.slice(0, -1).map(({ version }) => version))(
    'an upgrade from version %i keeps every row and indexes old rows',
    async (version) => {
      const factory = new IDBFactory();
      const old = new Dexie('tarvik-mail-upgrade', { indexedDB: factory, IDBKeyRange });
      declareSchema(old, version);
      await old.open();
      const tables = old.tables.map((table) => table.name);
      for (const name of tables) await old.table(name).put(SAMPLE_ROWS[name]);
      old.close();

      const db = new MailDatabase('tarvik-mail-upgrade', { indexedDB: factory, IDBKeyRange });
      await db.open();
      expect(db.verno).toBe(SCHEMA_VERSIONS.length);
      for (const name of tables) {
        // Rows keep every field; messages gain their derived sort keys.
        const expected = name === 'messages' ? { ...SAMPLE_ROWS[name], ...messageSortKeys(SAMPLE_ROWS[name] as unknown as MailMessage) } : SAMPLE_ROWS[name];
        expect(await db.table(name).toArray(), name).toEqual([expected]);
      }
      // Indexes added later cover rows written before them.
      expect((await db.listSnoozed()).map((row) => row.id)).toEqual(['k:1']);
      expect((await db.listReminders()).map((row) => row.id)).toEqual(['k:1']);
      expect((await db.listConversation('1')).map((row) => row.id)).toEqual(['k:1']);
      db.close();
    },
  );
});

describe('the schema the store declares when it opens', () => {
  /** Every object store with its key path and indexes, as IndexedDB itself has them. */
  async function installedSchema(open: (factory: IDBFactory) => Dexie): Promise<Record<string, unknown>> {
    const factory = new IDBFactory();
    const db = open(factory);
    await db.open();
    const idb = db.backendDB();
    const out: Record<string, unknown> = { version: idb.version };
    const tx = idb.transaction([...idb.objectStoreNames], 'readonly');
    for (const name of [...idb.objectStoreNames]) {
      const store = tx.objectStore(name);
      out[name] = {
        keyPath: store.keyPath,
        indexes: [...store.indexNames].map((index) => {
          const { keyPath, multiEntry, unique } = store.index(index);
          return { index, keyPath, multiEntry, unique };
        }),
      };
    }
    db.close();
    return out;
  }

  it('creates the same database as the versions declared one by one', async () => {
    const stepwise = await installedSchema((factory) => {
      const db = new Dexie('tarvik-mail-steps', { indexedDB: factory, IDBKeyRange });
      declareSchema(db);
      return db;
    });
    const opened = await installedSchema((factory) => new MailDatabase('tarvik-mail-steps', { indexedDB: factory, IDBKeyRange }));
    expect(opened).toEqual(stepwise);
  });

  it('keeps each version with an upgrade and the latest, each with the whole schema up to it', () => {
    const up = async () => undefined;
    const collapsed = collapsedSchemaVersions([
      { version: 1, stores: { a: 'id', b: 'id' } },
      { version: 2, stores: { a: 'id, x' }, upgrade: up },
      { version: 3, stores: { c: 'id' } },
      { version: 4, stores: { b: null as unknown as string, a: 'id, x, y' } },
    ]);
    expect(collapsed).toEqual([
      { version: 2, stores: { a: 'id, x', b: 'id' }, upgrade: up },
      { version: 4, stores: { a: 'id, x, y', b: null, c: 'id' } },
    ]);
  });
});

describe('sort keys', () => {
  // Names whose collator order differs from plain code-unit order.
  const NAMES = ['Zoë Zimmer', 'ärger GmbH', 'Anton', 'Øyvind', 'bernd', 'Ömer', 'Oliver', 'Straße AG', 'Strasse Bau', 'Émile', 'eva', 'Ünal', 'Ulla', '  Zacharias'];

  it('a version-9 database upgraded keeps every row and its sender index follows the collator', async () => {
    const factory = new IDBFactory();
    const old = new Dexie('tarvik-mail-sortkeys', { indexedDB: factory, IDBKeyRange });
    declareSchema(old, 9);
    await old.open();
    const rows = NAMES.map((name, i) => message(String(i), { from: { name, address: 'p' + i + '@example.org' }, subject: 'AW: ' + NAMES[NAMES.length - 1 - i], receivedAt: '2024-05-01T10:00:0' + (i % 10) + '.000Z' }));
    rows.push(message('pin', { isPinned: true, from: { name: '', address: 'zz@example.org' } }));
    await old.table('messages').bulkPut(rows);
    old.close();

    const db = new MailDatabase('tarvik-mail-sortkeys', { indexedDB: factory, IDBKeyRange });
    const stored = await db.messages.toArray();
    expect(stored).toHaveLength(rows.length);
    for (const row of rows) expect(stored.find((s) => s.id === row.id)).toEqual({ ...row, ...messageSortKeys(row) });

    const collator = new Intl.Collator('de');
    const byName = [...rows].sort((a, b) => collator.compare((a.from.name || a.from.address).trim(), (b.from.name || b.from.address).trim()));
    const ids = (await db.listSortedPage('k:INBOX', 'from', true, 100)).map((r) => r.id);
    expect(ids.map((id) => rows.find((r) => r.id === id)!.from.name || id)).toEqual(byName.map((r) => r.from.name || r.id));
    expect((await db.listSortedPage('k:INBOX', 'from', false, 100)).map((r) => r.id)).toEqual([...ids].reverse());
    const bySubject = [...rows].sort((a, b) => collator.compare(a.subject.replace(/^AW: /, '').trim(), b.subject.replace(/^AW: /, '').trim()));
    expect((await db.listSortedPage('k:INBOX', 'subject', true, 100)).map((r) => r.id)).toEqual(bySubject.map((r) => r.id));
    expect((await db.listPinned('k:INBOX')).map((r) => r.id)).toEqual(['k:pin']);
    // A page reads the first rows in that order, and the pinned rows wherever they sort.
    expect((await db.listSortedPage('k:INBOX', 'from', true, 3)).map((r) => r.id)).toEqual([...ids.slice(0, 3), 'k:pin']);
    expect((await db.listSortedPage('k:INBOX', 'from', false, 2)).map((r) => r.id)).toEqual([ids[ids.length - 1], ids[ids.length - 2]]);
    db.close();
  });

  it('follow every write of sender, subject and pin, also partial updates and moves', async () => {
    const db = memoryDatabase();
    await db.upsertMessages([message('1', { subject: 'WG: Über uns', from: { name: 'Jörg', address: 'j@example.org' } })]);
    expect(await db.getMessage('k:1')).toMatchObject({ senderKey: 'jorg', subjectKey: 'uber uns' });
    await db.messages.update('k:1', { isPinned: true, 'from.name': 'Ärmel' } as never);
    expect(await db.getMessage('k:1')).toMatchObject({ senderKey: 'armel', pinKey: 1 });
    await db.messages.update('k:1', { folderId: 'k:Archiv' });
    expect((await db.listPinned('k:Archiv')).map((r) => r.id)).toEqual(['k:1']);
    expect(await db.listPinned('k:INBOX')).toEqual([]);
    await db.messages.update('k:1', { isPinned: undefined });
    expect((await db.getMessage('k:1'))?.pinKey).toBeUndefined();
    expect(await db.listPinned('k:Archiv')).toEqual([]);
    await db.upsertMessages([message('2', { snoozedUntil: '2024-06-01T08:00:00.000Z' }), message('3', { snoozedUntil: '2024-04-01T08:00:00.000Z' })]);
    expect((await db.listSnoozedIn('k:INBOX', '2024-05-01T00:00:00.000Z')).map((r) => r.id)).toEqual(['k:2']);
    expect(collationKey('  Straße\tÖl  ')).toBe('strasse ol');
  });

  // Writes that bypass upsertMessages: the keys follow the row as written, and a stale key never stays.
  it.each<[string, (db: MailDatabase) => Promise<unknown>, { senderKey: string; subjectKey: string; pinKey?: 1 }]>([
    ['put with stale keys', (db) => db.messages.put({ ...message('1', { subject: 'Re: Ärger' }), senderKey: 'alt', subjectKey: 'alt', pinKey: 1 }), { senderKey: 'a', subjectKey: 'arger' }],
    ['bulkPut of a pinned row', (db) => db.messages.bulkPut([{ ...message('1'), isPinned: true }]), { senderKey: 'a', subjectKey: 'betreff 1', pinKey: 1 }],
    ['bulkUpdate of the subject', (db) => db.messages.bulkUpdate([{ key: 'k:1', changes: { subject: 'AW: Öl' } }]), { senderKey: 'anna', subjectKey: 'ol' }],
    ['modify of the sender', (db) => db.messages.where('folderId').equals('k:INBOX').modify({ from: { name: 'Émile', address: 'e@example.org' } }), { senderKey: 'emile', subjectKey: 'betreff 1' }],
  ])('%s', async (_name, write, expected) => {
    const db = memoryDatabase();
    await db.upsertMessages([message('1', { from: { name: 'Anna', address: 'a@example.org' } })]);
    await write(db);
    const row = (await db.getMessage('k:1'))!;
    expect({ senderKey: row.senderKey, subjectKey: row.subjectKey, pinKey: row.pinKey }).toEqual({ pinKey: undefined, ...expected });
    expect('pinKey' in row).toBe(expected.pinKey !== undefined);
  });
});

describe('MailDatabase', () => {
  it('keeps positions in getMessages and pages newest first', async () => {
    const db = memoryDatabase();
    await db.upsertMessages([
      message('a', { receivedAt: '2024-05-01T10:00:00Z' }),
      message('c', { receivedAt: '2024-05-03T10:00:00Z' }),
      message('b', { receivedAt: '2024-05-02T10:00:00+02:00' }),
      message('x', { folderId: 'k:Other', receivedAt: '2030-01-01T00:00:00Z' }),
    ]);
    const rows = await db.getMessages(['k:a', 'k:missing', 'k:c']);
    expect(rows.map((row) => row?.id)).toEqual(['k:a', undefined, 'k:c']);
    expect((await db.listNewest('k:INBOX', 2)).map((row) => row.id)).toEqual(['k:c', 'k:b']);
    expect((await db.listMessages('k:INBOX')).length).toBe(3);
  });

  it('lists snoozed rows ascending and leaves cleared ones out', async () => {
    const db = memoryDatabase();
    await db.upsertMessages([
      message('late', { snoozedUntil: '2024-06-02T08:00:00.000Z' }),
      message('early', { snoozedUntil: '2024-06-01T08:00:00.000Z' }),
      message('cleared', { snoozedUntil: null as unknown as string }),
      message('never'),
    ]);
    expect((await db.listSnoozed()).map((row) => row.id)).toEqual(['k:early', 'k:late']);
    const cleared = await db.getMessage('k:cleared');
    expect(cleared && 'snoozedUntil' in cleared).toBe(false);
  });

  it('removes folders with their messages, bodies and tokens, and messages with their bodies', async () => {
    const db = memoryDatabase();
    await db.putFolders([
      SAMPLE_ROWS.folders as never,
      { ...(SAMPLE_ROWS.folders as never as object), id: 'k:Other', remoteId: 'Other', role: 'other' } as never,
    ]);
    await db.upsertMessages([message('1'), message('2'), message('3', { folderId: 'k:Other' })]);
    for (const id of ['k:1', 'k:2', 'k:3']) await db.putBody({ messageId: id, contentType: 'text', content: id });
    await db.setSyncToken('k:INBOX', 'v9');

    await db.removeFolders(['k:INBOX']);
    expect((await db.getFolders()).map((folder) => folder.id)).toEqual(['k:Other']);
    expect((await db.messages.toArray()).map((row) => row.id)).toEqual(['k:3']);
    expect(await db.getBody('k:1')).toBeUndefined();
    // A folder that comes back must be read in full, not from its old token.
    expect(await db.getSyncToken('k:INBOX')).toBeUndefined();

    await db.removeMessages(['k:3']);
    expect(await db.messages.count()).toBe(0);
    expect(await db.bodies.count()).toBe(0);
  });

  it('finds damaged rows: the epoch as date and no sender', async () => {
    const db = memoryDatabase();
    await db.upsertMessages([
      message('bad', { receivedAt: 'kaputt', from: { name: '', address: '' } }),
      message('epoch-with-sender', { receivedAt: EPOCH_ISO }),
      message('dated-without-sender', { from: { name: '', address: '' } }),
    ]);
    expect((await db.listDamaged('k:INBOX')).map((row) => row.id)).toEqual(['k:bad']);
  });

  it('seeds the snippets once; a deleted seed stays deleted', async () => {
    const db = memoryDatabase();
    await db.seedSnippets();
    await db.seedSnippets();
    const seeded = await db.snippets.orderBy('id').toArray();
    expect(seeded.map((s) => [s.id, s.shortcut])).toEqual([
      ['danke', 'danke'],
      ['nachfassen', 'nachfassen'],
      ['termin', 'termin'],
    ]);
    expect(seeded.find((s) => s.id === 'termin')?.body).toBe(
      'Hallo {vorname},\n\ngerne besprechen wir das in einem kurzen Webex-Termin. Passt Ihnen einer dieser Zeitpunkte?\n\n- \n- \n\nViele Grüße\n{meinname}',
    );
    await db.snippets.delete('termin');
    await db.seedSnippets();
    expect(await db.snippets.get('termin')).toBeUndefined();
  });

  it('stores every time in one form, so that text order is time order', async () => {
    const db = memoryDatabase();
    await db.upsertMessages([
      message('1', {
        receivedAt: 'Wed, 01 May 2024 12:00:00 +0200',
        lastVerbAt: '2024-05-01T10:00:00+02:00',
        reminderAt: '2024-05-01 09:00:00',
        privateNoteAt: 'nie',
      }),
    ]);
    await db.addOutbox({ ...(SAMPLE_ROWS.outbox as never as object), createdAt: '2024-05-01T12:00:00+02:00', notBefore: '' } as never);
    const row = await db.getMessage('k:1');
    expect(row).toMatchObject({
      receivedAt: '2024-05-01T10:00:00.000Z',
      lastVerbAt: '2024-05-01T08:00:00.000Z',
      reminderAt: '2024-05-01T09:00:00.000Z',
    });
    expect(row && 'privateNoteAt' in row).toBe(false);
    const [entry] = await db.listOutbox();
    expect(entry?.createdAt).toBe('2024-05-01T10:00:00.000Z');
    expect(entry && 'notBefore' in entry).toBe(false);
  });

  it('finds messages by words of subject, people and preview, newest first', async () => {
    const db = memoryDatabase();
    await db.upsertMessages([
      message('1', { subject: 'Angebot Fenster', receivedAt: '2024-05-01T10:00:00Z' }),
      message('2', { subject: 'Rechnung', preview: 'zum Angebot', receivedAt: '2024-05-02T10:00:00Z' }),
      message('3', { subject: 'Anderes', from: { name: 'Angelika', address: 'angebot@example.org' }, receivedAt: '2024-05-03T10:00:00Z' }),
    ]);
    expect((await db.searchLocal('angebot')).map((row) => row.id)).toEqual(['k:3', 'k:2', 'k:1']);
    expect((await db.searchLocal('ANGEBOT fenster')).map((row) => row.id)).toEqual(['k:1']);
    expect(await db.searchLocal('angebot', 1)).toHaveLength(1);
    expect(await db.searchLocal('   ')).toEqual([]);
  });
});

describe('normalizeIso', () => {
  it.each([
    ['2024-05-01T10:00:00.000Z', '2024-05-01T10:00:00.000Z'],
    ['2024-05-01T10:00:00Z', '2024-05-01T10:00:00.000Z'],
    ['2024-05-01T12:00:00+02:00', '2024-05-01T10:00:00.000Z'],
    ['2024-05-01T12:00:00+0200', '2024-05-01T10:00:00.000Z'],
    ['2024-05-01T10:00:00', '2024-05-01T10:00:00.000Z'],
    ['2024-05-01', '2024-05-01T00:00:00.000Z'],
    ['Wed, 1 May 2024 06:00:00 -0400', '2024-05-01T10:00:00.000Z'],
    [Date.parse('2024-05-01T10:00:00Z'), '2024-05-01T10:00:00.000Z'],
    ['5', undefined],
    ['-5', undefined],
    ['', undefined],
    ['morgen', undefined],
    [null, undefined],
    [8.64e15, undefined],
  ])('%s -> %s', (input, expected) => {
    expect(normalizeIso(input)).toBe(expected);
  });
});

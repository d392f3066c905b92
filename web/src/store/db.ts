/**
 * The per-account mail database: folders, message summaries, bodies, sync
 * tokens, the outbox and small per-account state under `meta` keys, plus the
 * tables of a few neighbouring features. One IndexedDB database per signed-in
 * main account ("tarvik-mail-<accountId>"); the rows of every mailbox that
 * account works with live in it, their ids prefixed with the mailbox's
 * account id.
 *
 * The schema is versioned: each version lists only the tables it adds or
 * changes, so an upgrade from any earlier version keeps every row. The only
 * data a version writes is derived: version 10 fills in the sort keys of
 * stored rows (sortKeys.ts). Writes normalise every time field (time.ts), so
 * text order is time order in all indexes, and every write of a message keeps
 * its sort keys in step with its sender, subject and pin.
 */
import Dexie, { type DexieOptions, type Table, type Transaction } from 'dexie';
import { t } from '../core/i18n.ts';
import type { SearchContext, SearchQuery } from './searchQuery.ts';
import { buildSearchContext, searchMessages } from './localSearch.ts';
import { messageSortKeys, sortKeysMiddleware } from './sortKeys.ts';
import { EPOCH_ISO, normalizeIso } from './time.ts';
import type {
  MailBody,
  MailFolder,
  MailTemplate,
  MailMessage,
  MetaRow,
  OutboxEntry,
  Snippet,
  SyncTokenRow,
} from './types.ts';

/** The schema versions in order; a table listed again replaces its index string. */
export interface SchemaVersion {
  version: number;
  stores: Readonly<Record<string, string>>;
  /** Fills in derived fields of stored rows. */
  upgrade?: (tx: Transaction) => Promise<unknown>;
}

export const SCHEMA_VERSIONS: readonly SchemaVersion[] = [
  {
    version: 1,
    stores: {
      folders: 'id, accountId',
      messages: 'id, folderId, accountId, receivedAt, [folderId+receivedAt]',
      bodies: 'messageId',
      tokens: 'folderId',
      outbox: 'id, createdAt',
    },
  },
  {
    version: 2,
    stores: {
      messages: 'id, folderId, accountId, receivedAt, conversationId, replyReminderAt, [folderId+receivedAt]',
      meta: 'key',
      snippets: 'id, shortcut',
    },
  },
  { version: 3, stores: { contacts: 'id, lastName, *emails' } },
  {
    version: 4,
    stores: {
      messages:
        'id, folderId, accountId, receivedAt, conversationId, replyReminderAt, reminderAt, snoozedUntil, [folderId+receivedAt]',
    },
  },
  { version: 5, stores: { marketingLists: 'id, createdAt', campaigns: 'id, createdAt', suppressions: 'email' } },
  { version: 6, stores: { templates: 'id, createdAt' } },
  { version: 7, stores: { attachmentIndex: 'key, messageId, receivedAt, kind', attachmentScans: 'messageId' } },
  { version: 8, stores: { archiveRaw: 'messageId' } },
  { version: 9, stores: { aiSummaries: 'key, createdAt' } },
  {
    // The list's sender and subject sorts and its pinned and snoozed rows read straight from indexes.
    version: 10,
    stores: {
      messages:
        'id, folderId, accountId, receivedAt, conversationId, replyReminderAt, reminderAt, snoozedUntil, [folderId+receivedAt], ' +
        '[folderId+senderKey+receivedAt], [folderId+subjectKey+receivedAt], [folderId+pinKey], [folderId+snoozedUntil]',
    },
    upgrade: (tx) =>
      tx
        .table('messages')
        .toCollection()
        .modify((row: MailMessage) => {
          Object.assign(row, messageSortKeys(row));
          if (row.isPinned !== true) delete row.pinKey;
        }),
  },
];

export const DEFAULT_DATABASE_NAME = 'tarvik-mail';

/** The database name of an account's mail store. */
export function mailDatabaseName(accountId: string): string {
  return DEFAULT_DATABASE_NAME + '-' + accountId;
}

/**
 * Declares the schema version by version up to `upTo`, as every release
 * before this one did (tests build the databases of earlier releases so).
 * @internal test seam
 */
export function declareSchema(db: Dexie, upTo = SCHEMA_VERSIONS.length): void {
  declareVersions(db, SCHEMA_VERSIONS.filter(({ version }) => version <= upTo));
}

function declareVersions(db: Dexie, versions: readonly SchemaVersion[]): void {
  for (const { version, stores, upgrade } of versions) {
    const declared = db.version(version).stores(stores);
    if (upgrade) declared.upgrade(upgrade);
  }
}

/**
 * The versions the mail store declares when it opens: each version with an
 * upgrade and the latest one, each with the whole schema up to it. Dexie
 * compares with the schema the database really has, so the versions in
 * between are not needed for an upgrade, and declaring each of them cost the
 * start 20-40 ms (Dexie rebuilds its table objects for every version).
 */
export function collapsedSchemaVersions(versions: readonly SchemaVersion[] = SCHEMA_VERSIONS): SchemaVersion[] {
  const out: SchemaVersion[] = [];
  const whole: Record<string, string> = {};
  versions.forEach((step, i) => {
    Object.assign(whole, step.stores);
    if (step.upgrade || i === versions.length - 1) {
      out.push({ version: step.version, stores: { ...whole }, ...(step.upgrade ? { upgrade: step.upgrade } : {}) });
    }
  });
  return out;
}

const CURRENT_SCHEMA = collapsedSchemaVersions();

// The seed snippets: German source texts, translated when seeded.
const SEED_SNIPPETS: readonly { id: string; name: string; body: string }[] = [
  {
    id: 'danke',
    name: 'Danke, melde mich',
    body: [
      'Hallo {vorname},',
      '',
      'vielen Dank für Ihre Nachricht. Ich kümmere mich darum und melde mich bis morgen bei Ihnen.',
      '',
      'Viele Grüße',
      '{meinname}',
    ].join('\n'),
  },
  {
    id: 'termin',
    name: 'Terminvorschlag (Webex)',
    body: [
      'Hallo {vorname},',
      '',
      'gerne besprechen wir das in einem kurzen Webex-Termin. Passt Ihnen einer dieser Zeitpunkte?',
      '',
      '- ',
      '- ',
      '',
      'Viele Grüße',
      '{meinname}',
    ].join('\n'),
  },
  {
    id: 'nachfassen',
    name: 'Nachfassen',
    body: [
      'Hallo {vorname},',
      '',
      'ich wollte kurz nachfragen, ob Sie schon Gelegenheit hatten, sich unseren Vorschlag für {firma} anzusehen.',
      '',
      'Viele Grüße',
      '{meinname}',
    ].join('\n'),
  },
];

const MESSAGE_TIMES = ['lastVerbAt', 'snoozedUntil', 'replyReminderAt', 'reminderAt', 'privateNoteAt'] as const;
const MESSAGE_OPTIONALS = [
  'internetMessageId',
  'importance',
  'categories',
  'classSignals',
  'lastVerb',
  'isPinned',
  'reminderNote',
  'privateNote',
] as const;

/**
 * The row as it is stored: `receivedAt` in the canonical form (the epoch when
 * unreadable), optional times canonical or absent, no null-valued optional
 * field. Gives the same object when nothing needs changing.
 */
export function normalizeMessage(message: MailMessage): MailMessage {
  let out = message;
  const record = (): Record<string, unknown> => {
    if (out === message) out = { ...message };
    return out as unknown as Record<string, unknown>;
  };
  const received = normalizeIso(message.receivedAt) ?? EPOCH_ISO;
  if (received !== message.receivedAt) record().receivedAt = received;
  const source = message as unknown as Record<string, unknown>;
  for (const key of MESSAGE_TIMES) {
    if (!(key in source)) continue;
    const value = source[key];
    const iso = normalizeIso(value);
    if (iso === value) continue;
    if (iso === undefined) delete record()[key];
    else record()[key] = iso;
  }
  for (const key of MESSAGE_OPTIONALS) {
    if (key in source && (source[key] === null || source[key] === undefined)) delete record()[key];
  }
  const keys = messageSortKeys(message);
  if (message.senderKey !== keys.senderKey) record().senderKey = keys.senderKey;
  if (message.subjectKey !== keys.subjectKey) record().subjectKey = keys.subjectKey;
  if (keys.pinKey === undefined) {
    if ('pinKey' in source) delete record().pinKey;
  } else if (message.pinKey !== 1) record().pinKey = 1;
  return out;
}

function normalizeEntry(entry: OutboxEntry): OutboxEntry {
  const out: OutboxEntry = { ...entry, createdAt: normalizeIso(entry.createdAt) ?? new Date().toISOString() };
  for (const key of ['notBefore', 'sendingSince'] as const) {
    if (!(key in out)) continue;
    const iso = normalizeIso(out[key]);
    if (iso === undefined) delete out[key];
    else out[key] = iso;
  }
  return out;
}

export type MailDatabaseOptions = Pick<DexieOptions, 'indexedDB' | 'IDBKeyRange'>;

export class MailDatabase extends Dexie {
  folders!: Table<MailFolder, string>;
  messages!: Table<MailMessage, string>;
  bodies!: Table<MailBody, string>;
  tokens!: Table<SyncTokenRow, string>;
  outbox!: Table<OutboxEntry, string>;
  meta!: Table<MetaRow, string>;
  snippets!: Table<Snippet, string>;
  contacts!: Table<Record<string, unknown>, string>;
  marketingLists!: Table<Record<string, unknown>, string>;
  campaigns!: Table<Record<string, unknown>, string>;
  suppressions!: Table<Record<string, unknown>, string>;
  templates!: Table<MailTemplate, string>;
  attachmentIndex!: Table<Record<string, unknown>, string>;
  attachmentScans!: Table<{ messageId: string }, string>;
  archiveRaw!: Table<{ messageId: string; bytes: Uint8Array | ArrayBuffer }, string>;
  aiSummaries!: Table<Record<string, unknown>, string>;

  constructor(name = DEFAULT_DATABASE_NAME, options: MailDatabaseOptions = {}) {
    super(name, options);
    declareVersions(this, CURRENT_SCHEMA);
    // Every write, partial updates (flags, moves, pins) included, keeps the sort keys in step.
    this.use(sortKeysMiddleware('messages'));
  }

  // --- folders ---------------------------------------------------------------

  async putFolders(folders: MailFolder[]): Promise<void> {
    await this.folders.bulkPut(folders);
  }

  getFolders(): Promise<MailFolder[]> {
    return this.folders.toArray();
  }

  /** The folder rows of one account. */
  getAccountFolders(accountId: string): Promise<MailFolder[]> {
    return this.folders.where('accountId').equals(accountId).toArray();
  }

  /**
   * Deletes the folders with their messages, the messages' bodies and the
   * folders' sync tokens, all or nothing. The token must go too: a folder
   * that comes back later would otherwise be read from its old token and the
   * deleted messages would never arrive again.
   */
  async removeFolders(folderIds: string[]): Promise<void> {
    if (folderIds.length === 0) return;
    await this.transaction('rw', [this.folders, this.messages, this.bodies, this.tokens], async () => {
      await this.folders.bulkDelete(folderIds);
      const messageIds = await this.messages.where('folderId').anyOf(folderIds).primaryKeys();
      await this.messages.bulkDelete(messageIds);
      await this.bodies.bulkDelete(messageIds);
      await this.tokens.bulkDelete(folderIds);
    });
  }

  // --- messages --------------------------------------------------------------

  /** Bulk put; a row is replaced whole, so callers pass complete rows. */
  async upsertMessages(messages: MailMessage[]): Promise<void> {
    await this.messages.bulkPut(messages.map(normalizeMessage));
  }

  /** Deletes the rows and their bodies, all or nothing. */
  async removeMessages(messageIds: string[]): Promise<void> {
    if (messageIds.length === 0) return;
    await this.transaction('rw', [this.messages, this.bodies], async () => {
      await this.messages.bulkDelete(messageIds);
      await this.bodies.bulkDelete(messageIds);
    });
  }

  getMessage(id: string): Promise<MailMessage | undefined> {
    return this.messages.get(id);
  }

  /** Whether any message row of the account is stored (a key-only look at one row). */
  async hasAccountMessages(accountId: string): Promise<boolean> {
    return (await this.messages.where('accountId').equals(accountId).limit(1).primaryKeys()).length > 0;
  }

  /** Rows in the order asked, undefined where a row is missing. */
  getMessages(ids: string[]): Promise<(MailMessage | undefined)[]> {
    return this.messages.bulkGet(ids);
  }

  listMessages(folderId: string): Promise<MailMessage[]> {
    return this.messages.where('folderId').equals(folderId).toArray();
  }

  /** Newest first over the folder's date index, without sorting. */
  listNewest(folderId: string, limit: number): Promise<MailMessage[]> {
    return this.messages
      .where('[folderId+receivedAt]')
      .between([folderId, Dexie.minKey], [folderId, Dexie.maxKey])
      .reverse()
      .limit(limit)
      .toArray();
  }

  /**
   * The newest `limit` rows of a folder plus its pinned rows, however old:
   * the date sort's window, which always places the pinned mail on top.
   */
  async listNewestPage(folderId: string, limit: number): Promise<MailMessage[]> {
    const [rows, pinned] = await Promise.all([this.listNewest(folderId, limit), this.listPinned(folderId)]);
    const listed = new Set(rows.map((row) => row.id));
    return [...rows, ...pinned.filter((row) => !listed.has(row.id))];
  }

  /**
   * The first `limit` rows of a folder in sender or subject order, plus its
   * pinned rows: only those rows are read, however large the folder. Read
   * over the index in one go (as the date order is), not key by key: a
   * window of 2,000 rows is then one range for the live queries to watch
   * instead of 2,000 requests and keys.
   */
  async listSortedPage(folderId: string, field: 'from' | 'subject', ascending: boolean, limit: number): Promise<MailMessage[]> {
    const index = field === 'from' ? '[folderId+senderKey+receivedAt]' : '[folderId+subjectKey+receivedAt]';
    const range = this.messages.where(index).between([folderId, Dexie.minKey, Dexie.minKey], [folderId, Dexie.maxKey, Dexie.maxKey]);
    const [rows, pinned] = await Promise.all([(ascending ? range : range.reverse()).limit(limit).toArray(), this.listPinned(folderId)]);
    const listed = new Set(rows.map((row) => row.id));
    return [...rows, ...pinned.filter((row) => !listed.has(row.id))];
  }

  /** The pinned rows of a folder. */
  listPinned(folderId: string): Promise<MailMessage[]> {
    return this.messages.where('[folderId+pinKey]').equals([folderId, 1]).toArray();
  }

  /** The rows of a folder snoozed beyond `nowIso`. */
  listSnoozedIn(folderId: string, nowIso: string): Promise<MailMessage[]> {
    return this.messages.where('[folderId+snoozedUntil]').between([folderId, nowIso], [folderId, Dexie.maxKey], false, true).toArray();
  }

  listConversation(conversationId: string): Promise<MailMessage[]> {
    return this.messages.where('conversationId').equals(conversationId).toArray();
  }

  /**
   * Messages of the folder without a usable date and without a sender: rows
   * that a back-end wrote from a damaged answer. Read over the date index, so
   * only the epoch's day is scanned.
   */
  listDamaged(folderId: string): Promise<MailMessage[]> {
    return this.messages
      .where('[folderId+receivedAt]')
      .between([folderId, '1970-01-01'], [folderId, '1970-01-02'], true, false)
      .filter((message) => !message.from?.address)
      .toArray();
  }

  listReplyReminders(): Promise<MailMessage[]> {
    return this.messages.orderBy('replyReminderAt').toArray();
  }

  listReminders(): Promise<MailMessage[]> {
    return this.messages.orderBy('reminderAt').toArray();
  }

  listSnoozed(): Promise<MailMessage[]> {
    return this.messages.orderBy('snoozedUntil').toArray();
  }

  // --- bodies and tokens ---------------------------------------------------------

  async putBody(body: MailBody): Promise<void> {
    await this.bodies.put(body);
  }

  getBody(messageId: string): Promise<MailBody | undefined> {
    return this.bodies.get(messageId);
  }

  async getSyncToken(folderId: string): Promise<string | undefined> {
    return (await this.tokens.get(folderId))?.token;
  }

  async setSyncToken(folderId: string, token: string): Promise<void> {
    await this.tokens.put({ folderId, token });
  }

  // --- outbox ----------------------------------------------------------------

  async addOutbox(entry: OutboxEntry): Promise<void> {
    await this.outbox.put(normalizeEntry(entry));
  }

  async updateOutbox(entry: OutboxEntry): Promise<void> {
    await this.outbox.put(normalizeEntry(entry));
  }

  async removeOutbox(id: string): Promise<void> {
    await this.outbox.delete(id);
  }

  getOutbox(id: string): Promise<OutboxEntry | undefined> {
    return this.outbox.get(id);
  }

  /** Every entry, oldest first. */
  listOutbox(): Promise<OutboxEntry[]> {
    return this.outbox.orderBy('createdAt').toArray();
  }

  // --- meta and snippets --------------------------------------------------------

  async getMeta<T = unknown>(key: string): Promise<T | undefined> {
    return (await this.meta.get(key))?.value as T | undefined;
  }

  async setMeta(key: string, value: unknown): Promise<void> {
    await this.meta.put({ key, value });
  }

  /** Puts the seed snippets once per database; snippets the user deleted never come back. */
  async seedSnippets(): Promise<void> {
    await this.transaction('rw', [this.meta, this.snippets], async () => {
      if ((await this.meta.get('snippetsSeeded')) !== undefined) return;
      await this.snippets.bulkPut(
        SEED_SNIPPETS.map((seed) => ({ id: seed.id, shortcut: seed.id, name: t(seed.name), body: t(seed.body) })),
      );
      await this.meta.put({ key: 'snippetsSeeded', value: true });
    });
  }

  // --- attachment index -----------------------------------------------------------

  /** The listed attachments of scanned messages and their scan rows, all or nothing. */
  async storeAttachmentScans(entries: readonly object[], messageIds: readonly string[]): Promise<void> {
    await this.transaction('rw', this.attachmentIndex, this.attachmentScans, async () => {
      await this.attachmentIndex.bulkPut(entries as Record<string, unknown>[]);
      await this.attachmentScans.bulkPut(messageIds.map((messageId) => ({ messageId })));
    });
  }

  /**
   * Stores a snippet unless another one already has its shortcut ("taken");
   * the check and the write share one transaction, so two saves cannot both
   * take the same shortcut.
   */
  async putSnippet(snippet: Snippet): Promise<'stored' | 'taken'> {
    return this.transaction('rw', this.snippets, async () => {
      const holders = await this.snippets.where('shortcut').equals(snippet.shortcut).toArray();
      if (holders.some((other) => other.id !== snippet.id)) return 'taken';
      await this.snippets.put(snippet);
      return 'stored';
    });
  }

  async deleteSnippet(id: string): Promise<void> {
    await this.snippets.delete(id);
  }

  /** The templates, newest first. */
  async listTemplates(): Promise<MailTemplate[]> {
    return (await this.templates.orderBy('createdAt').toArray()).reverse();
  }

  async putTemplate(template: MailTemplate): Promise<void> {
    await this.templates.put(template);
  }

  async deleteTemplate(id: string): Promise<void> {
    await this.templates.delete(id);
  }

  // --- search ------------------------------------------------------------------

  /** Messages that match the search line, newest first, at most `limit` (see localSearch.ts). */
  searchLocal(text: string, limit = 300): Promise<MailMessage[]> {
    return searchMessages(this, text, limit);
  }

  /** The folder and attachment look-ups the query needs. */
  searchContext(query: SearchQuery): Promise<SearchContext> {
    return buildSearchContext(this, query);
  }
}

/**
 * The chat cache: IndexedDB "quorvel-chat" (schema 1) with the room list and
 * room avatars (kv), the newest messages per room (messages) and the chat
 * outbox (outbox). It makes the messenger show something at once and keeps
 * written messages across a restart. Without IndexedDB an in-memory store
 * with the same operations stands in, keeping structured copies. Every
 * operation swallows its own failure: a broken cache only costs speed.
 * Tokens never come here: rooms and messages carry none.
 */
import Dexie, { type Table } from 'dexie';
import type { ChatMessage, ChatRoom } from './types.ts';

export const CHAT_CACHE_LIMITS = Object.freeze({ messagesPerRoom: 60, rooms: 150, maxAgeDays: 30, textChars: 4000, htmlChars: 20000 });
const ROOM_LIST_MAX = 1000;
const PRUNE_EVERY = 25;
const DB_NAME = 'quorvel-chat';

export interface ChatCacheMessages {
  roomId: string;
  at: number;
  list: ChatMessage[];
}

export interface ChatOutboxItem {
  localId: string;
  roomId: string;
  text: string;
  files?: File[];
  parentId?: string;
  markdown?: true;
  created: string;
  state: 'queued' | 'sending' | 'failed';
  attempts: number;
  uncertain?: true;
  error?: string;
}

export interface RoomAvatarValue {
  at: number;
  bytes?: Uint8Array;
  contentType?: string;
}

export interface ChatOutboxStore {
  load(): Promise<ChatOutboxItem[]>;
  put(item: ChatOutboxItem): Promise<void>;
  remove(localId: string): Promise<void>;
}

/** The three tables, as the IndexedDB and the in-memory backends both offer them. */
interface Backend {
  kvGet(key: string): Promise<unknown>;
  kvPut(key: string, value: unknown): Promise<void>;
  messagesGet(roomId: string): Promise<ChatCacheMessages | undefined>;
  messagesPut(row: ChatCacheMessages): Promise<void>;
  messagesIndex(): Promise<{ roomId: string; at: number }[]>;
  messagesDelete(roomIds: string[]): Promise<void>;
  outboxAll(): Promise<ChatOutboxItem[]>;
  outboxPut(item: ChatOutboxItem): Promise<void>;
  outboxDelete(localIds: string[]): Promise<void>;
  forget(prefix: string): Promise<void>;
  clear(): Promise<void>;
}

class ChatDatabase extends Dexie {
  declare kv: Table<{ key: string; value: unknown }, string>;
  declare messages: Table<ChatCacheMessages, string>;
  declare outbox: Table<ChatOutboxItem, string>;
  constructor() {
    // The factory of the moment, so a page (or a test) that provides one later is served.
    super(DB_NAME, { indexedDB: globalThis.indexedDB, IDBKeyRange: globalThis.IDBKeyRange });
    this.version(1).stores({ kv: 'key', messages: 'roomId, at', outbox: 'localId, created' });
  }
}

function indexedBackend(): Backend {
  const db = new ChatDatabase();
  return {
    kvGet: async (key) => (await db.kv.get(key))?.value,
    kvPut: async (key, value) => void (await db.kv.put({ key, value })),
    messagesGet: (roomId) => db.messages.get(roomId),
    messagesPut: async (row) => void (await db.messages.put(row)),
    messagesIndex: async () => {
      const out: { roomId: string; at: number }[] = [];
      await db.messages.each((row) => void out.push({ roomId: row.roomId, at: row.at }));
      return out;
    },
    messagesDelete: (roomIds) => db.messages.bulkDelete(roomIds),
    outboxAll: () => db.outbox.orderBy('created').toArray(),
    outboxPut: async (item) => void (await db.outbox.put(item)),
    outboxDelete: (localIds) => db.outbox.bulkDelete(localIds),
    forget: async (prefix) => {
      await db.transaction('rw', db.kv, db.messages, db.outbox, async () => {
        const rooms = (await db.kv.get('rooms'))?.value;
        if (Array.isArray(rooms)) await db.kv.put({ key: 'rooms', value: (rooms as ChatRoom[]).filter((room) => !room.id.startsWith(prefix)) });
        await db.kv.where('key').startsWith('avatar:' + prefix).delete();
        await db.messages.where('roomId').startsWith(prefix).delete();
        await db.outbox.filter((item) => item.roomId.startsWith(prefix)).delete();
      });
    },
    clear: async () => {
      await db.transaction('rw', db.kv, db.messages, db.outbox, async () => {
        await Promise.all([db.kv.clear(), db.messages.clear(), db.outbox.clear()]);
      });
    },
  };
}

/** The stand-in without IndexedDB: structured copies, like the database would keep. */
function memoryBackend(): Backend {
  const kv = new Map<string, unknown>();
  const messages = new Map<string, ChatCacheMessages>();
  const outbox = new Map<string, ChatOutboxItem>();
  const copy = <T>(value: T): T => structuredClone(value);
  return {
    kvGet: async (key) => copy(kv.get(key)),
    kvPut: async (key, value) => void kv.set(key, copy(value)),
    messagesGet: async (roomId) => copy(messages.get(roomId)),
    messagesPut: async (row) => void messages.set(row.roomId, copy(row)),
    messagesIndex: async () => [...messages.values()].map((row) => ({ roomId: row.roomId, at: row.at })),
    messagesDelete: async (roomIds) => roomIds.forEach((id) => messages.delete(id)),
    outboxAll: async () => [...outbox.values()].map(copy).sort((a, b) => (a.created < b.created ? -1 : a.created > b.created ? 1 : 0)),
    outboxPut: async (item) => void outbox.set(item.localId, copy(item)),
    outboxDelete: async (localIds) => localIds.forEach((id) => outbox.delete(id)),
    forget: async (prefix) => {
      const rooms = kv.get('rooms');
      if (Array.isArray(rooms)) kv.set('rooms', (rooms as ChatRoom[]).filter((room) => !room.id.startsWith(prefix)));
      for (const key of [...kv.keys()]) if (key.startsWith('avatar:' + prefix)) kv.delete(key);
      for (const id of [...messages.keys()]) if (id.startsWith(prefix)) messages.delete(id);
      for (const [id, item] of [...outbox]) if (item.roomId.startsWith(prefix)) outbox.delete(id);
    },
    clear: async () => {
      kv.clear();
      messages.clear();
      outbox.clear();
    },
  };
}

const byCreated = (a: ChatMessage, b: ChatMessage) => (a.created < b.created ? -1 : a.created > b.created ? 1 : 0);

/** The form a message list is cached in: the newest 60, long texts cut, long HTML dropped. */
export function trimForCache(list: readonly ChatMessage[]): ChatMessage[] {
  const limits = CHAT_CACHE_LIMITS;
  return [...list]
    .sort(byCreated)
    .slice(-limits.messagesPerRoom)
    .map((message) => {
      const out = { ...message };
      if (out.text.length > limits.textChars) out.text = out.text.slice(0, limits.textChars) + ' …';
      if (out.html !== undefined && out.html.length > limits.htmlChars) delete out.html;
      return out;
    });
}

/** The rooms whose message rows go: older than 30 days, or beyond the 150 most recently saved. */
export function roomsToPrune(index: readonly { roomId: string; at: number }[], now: number): string[] {
  const oldest = now - CHAT_CACHE_LIMITS.maxAgeDays * 86_400_000;
  return [...index]
    .sort((a, b) => b.at - a.at)
    .filter((row, position) => row.at < oldest || position >= CHAT_CACHE_LIMITS.rooms)
    .map((row) => row.roomId);
}

const cachedRoom = (room: ChatRoom) => !room.id.startsWith('mailto:') && !room.id.startsWith('teamsch:');

export class ChatCache {
  private saves = 0;
  readonly outbox: ChatOutboxStore;

  constructor(
    private readonly backend: Backend,
    private readonly now: () => number = Date.now,
  ) {
    this.outbox = {
      load: () => this.quiet(() => backend.outboxAll(), []),
      put: (item) => this.quiet(() => backend.outboxPut(item), undefined),
      remove: (localId) => this.quiet(() => backend.outboxDelete([localId]), undefined),
    };
  }

  private async quiet<T>(run: () => Promise<T>, fallback: T): Promise<T> {
    try {
      return await run();
    } catch {
      return fallback;
    }
  }

  loadRooms(): Promise<ChatRoom[] | null> {
    return this.quiet(async () => {
      const rooms = await this.backend.kvGet('rooms');
      return Array.isArray(rooms) ? (rooms as ChatRoom[]) : null;
    }, null);
  }

  saveRooms(rooms: readonly ChatRoom[]): Promise<void> {
    return this.quiet(() => this.backend.kvPut('rooms', rooms.filter(cachedRoom).slice(0, ROOM_LIST_MAX)), undefined);
  }

  loadMessages(roomId: string): Promise<ChatMessage[]> {
    return this.quiet(async () => (await this.backend.messagesGet(roomId))?.list ?? [], []);
  }

  async saveMessages(roomId: string, list: readonly ChatMessage[]): Promise<void> {
    if (roomId.startsWith('mailto:')) return;
    await this.quiet(() => this.backend.messagesPut({ roomId, at: this.now(), list: trimForCache(list) }), undefined);
    if (this.saves++ % PRUNE_EVERY === 0) await this.prune();
  }

  prune(): Promise<void> {
    return this.quiet(async () => {
      const gone = roomsToPrune(await this.backend.messagesIndex(), this.now());
      if (gone.length > 0) await this.backend.messagesDelete(gone);
    }, undefined);
  }

  forgetService(prefix: string): Promise<void> {
    return this.quiet(() => this.backend.forget(prefix), undefined);
  }

  loadAvatar(roomId: string): Promise<RoomAvatarValue | undefined> {
    return this.quiet(async () => (await this.backend.kvGet('avatar:' + roomId)) as RoomAvatarValue | undefined, undefined);
  }

  saveAvatar(roomId: string, value: RoomAvatarValue): Promise<void> {
    return this.quiet(() => this.backend.kvPut('avatar:' + roomId, value), undefined);
  }

  clear(): Promise<void> {
    return this.quiet(() => this.backend.clear(), undefined);
  }
}

let shared: ChatCache | undefined;

/** The one chat cache of the page: on IndexedDB when there is one, else in memory. */
export function chatCache(): ChatCache {
  shared ??= new ChatCache(typeof globalThis.indexedDB === 'undefined' ? memoryBackend() : indexedBackend());
  return shared;
}

/** Empties the chat cache (sign-out of the application and of Webex). */
export function clearChatCache(): Promise<void> {
  return chatCache().clear();
}

/** @internal test seam */
export function memoryChatCache(now?: () => number): ChatCache {
  return new ChatCache(memoryBackend(), now);
}

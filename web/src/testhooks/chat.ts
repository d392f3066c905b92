/**
 * Test hook of the chat: with sessionStorage "qvl-test-hooks" set to "1"
 * (end-to-end harness, benchmark), main.tsx loads this module and it offers
 * the hub, the outbox and the connecting of services as window.__quorvelChat,
 * for tests of the hub alone (the chat view's own tests go through the
 * screen). A normal start never loads it.
 */
import { chatAccounts } from '../chat/accounts.ts';
import { chatCache } from '../chat/cache.ts';
import { connectChat, connectDiscordBot } from '../chat/connect.ts';
import { chatLive } from '../chat/live.ts';
import { newLocalId } from '../chat/outbox.ts';
import type { ChatOutboxItem } from '../chat/cache.ts';
import type { ChatMessage, ChatRoom, ChatService } from '../chat/types.ts';
import { errorMessage } from '../core/i18n.ts';

export interface ChatTestHook {
  /** connectChat; a failure comes back as its German message. */
  connect(service: ChatService, input: { baseUrl: string; user?: string; secret: string; isToken?: boolean }): Promise<{ name?: string; error?: string }>;
  /** connectDiscordBot with a pasted bot token. */
  connectDiscord(token: string): Promise<{ name?: string; error?: string }>;
  services(): string[];
  /** The rooms of the coordinator's snapshot once a load or the cache gave some. */
  rooms(): { rooms: ChatRoom[] | null; fromCache: boolean; error: string };
  refresh(): Promise<void>;
  listRooms(): Promise<{ rooms?: ChatRoom[]; errors: Record<string, string> }>;
  messages(roomId: string): Promise<ChatMessage[]>;
  /** The hub's room picture, its bytes as numbers so that they cross into the test. */
  roomAvatar(roomId: string): Promise<{ bytes: number[]; contentType: string } | null>;
  /** Queues a message as the chat composer will. */
  send(roomId: string, text: string): Promise<string>;
  /** Queues a file with its caption as the chat composer will. */
  sendFile(roomId: string, file: File, caption: string): Promise<string>;
  outbox(): readonly ChatOutboxItem[];
  cachedRooms(): Promise<ChatRoom[] | null>;
}

declare global {
  interface Window {
    __quorvelChat?: ChatTestHook;
  }
}

function hub() {
  return chatLive.hub ?? chatLive.hubFor('imap');
}

export function installChatTestHooks(): void {
  window.__quorvelChat = {
    async connect(service, input) {
      try {
        return { name: await connectChat(service, input) };
      } catch (err) {
        return { error: errorMessage(err) };
      }
    },
    async connectDiscord(token) {
      try {
        return { name: await connectDiscordBot(token) };
      } catch (err) {
        return { error: errorMessage(err) };
      }
    },
    services: () => chatAccounts().map((account) => account.service),
    rooms: () => {
      const { rooms, fromCache, error } = chatLive.snapshot;
      return { rooms, fromCache, error };
    },
    refresh: () => chatLive.refresh(true),
    async listRooms() {
      const current = hub();
      try {
        const rooms = await current.listRooms(1000);
        return { rooms, errors: Object.fromEntries(current.extraErrors) };
      } catch {
        return { errors: Object.fromEntries(current.extraErrors) };
      }
    },
    messages: (roomId) => hub().listMessages(roomId),
    async roomAvatar(roomId) {
      const avatar = await hub().roomAvatar(roomId);
      return avatar ? { bytes: Array.from(avatar.bytes), contentType: avatar.contentType } : null;
    },
    async send(roomId, text) {
      const localId = newLocalId();
      await chatLive.outbox.enqueue({ localId, roomId, text, created: new Date().toISOString() });
      return localId;
    },
    async sendFile(roomId, file, caption) {
      const localId = newLocalId();
      await chatLive.outbox.enqueue({ localId, roomId, text: caption, files: [file], created: new Date().toISOString() });
      return localId;
    },
    outbox: () => chatLive.outbox.list,
    cachedRooms: () => chatCache().loadRooms(),
  };
}

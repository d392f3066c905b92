/**
 * Telegram as a chat provider: the user's own account through the protocol
 * client behind `TelegramClientPort`, with the session the phone login saved.
 * The client connects once per provider and is kept; the dialog list is
 * remembered because every later call needs a dialog's input entity, and its
 * read-outbox position is what tells whether the others have read the
 * user's messages. Errors are the protocol client's own.
 */
import { markText, withText } from '../../../core/errors.ts';
import type { ChatAccount, ChatFile, ChatLiveHandlers, ChatMessage, ChatPerson, ChatProvider, ChatReaction, ChatRoom } from '../../types.ts';
import {
  buildCredentials,
  clientOptions,
  type TelegramClientFactory,
  type TelegramClientPort,
  type TelegramCredentials,
  type TelegramDialog,
  type TelegramMessage,
  type TelegramUser,
} from './port.ts';
import { gramClientFactory } from './loadGramClient.ts';

export const TEXT_TELEGRAM_NO_CHAT = markText('Telegram-Chat nicht gefunden.');
const MAX_DIALOGS = 100;
const MAX_MESSAGES = 100;
const INLINE_IMAGES = new Set(['image/png', 'image/jpeg', 'image/webp']);

const iso = (seconds: number) => new Date(seconds * 1000).toISOString();

/** The name Telegram shows for a user or chat. */
export function telegramName(user: TelegramUser): string {
  const full = [user.firstName, user.lastName].filter((part) => part && part.trim() !== '').join(' ');
  return full || user.title || user.username || user.phone || 'Telegram';
}

function reactionsOf(message: TelegramMessage): ChatReaction[] | undefined {
  const list = message.reactions
    .filter((reaction) => reaction.emoticon)
    .map((reaction) => ({ emoji: reaction.emoticon!, count: reaction.count ?? 1, mine: reaction.chosen }));
  return list.length > 0 ? list : undefined;
}

function textOf(message: TelegramMessage): string {
  const media = message.media;
  if (!media) return message.text;
  const line = media.kind === 'photo' ? '🖼 Foto' : '📎 ' + (media.name || 'Datei');
  return message.text ? message.text + '\n' + line : line;
}

export class TelegramProvider implements ChatProvider {
  readonly service = 'telegram';
  private client: Promise<TelegramClientPort> | undefined;
  private readonly known = new Map<string, TelegramDialog>();
  private ownId: string | undefined;

  constructor(
    private readonly account: ChatAccount,
    private readonly factory: TelegramClientFactory = gramClientFactory,
    private readonly credentials: () => TelegramCredentials = buildCredentials,
  ) {}

  /** The connected client; a failed connection is tried again by the next call. */
  private connected(): Promise<TelegramClientPort> {
    if (!this.client) {
      const pending = (async () => {
        const client = await this.factory(clientOptions(this.account.token, this.credentials()));
        await client.connect();
        return client;
      })();
      pending.catch(() => {
        if (this.client === pending) this.client = undefined;
      });
      this.client = pending;
    }
    return this.client;
  }

  private async dialog(roomId: string): Promise<{ client: TelegramClientPort; dialog: TelegramDialog }> {
    const client = await this.connected();
    if (!this.known.has(roomId)) await this.listRooms();
    const dialog = this.known.get(roomId);
    if (!dialog) throw withText(new Error(''), TEXT_TELEGRAM_NO_CHAT);
    return { client, dialog };
  }

  private async own(client: TelegramClientPort): Promise<string> {
    this.ownId ??= (await client.me()).id;
    return this.ownId;
  }

  private toMessage(roomId: string, message: TelegramMessage, ownId: string, readUpTo: number): ChatMessage {
    const result: ChatMessage = { id: String(message.id), roomId, text: textOf(message), created: iso(message.date) };
    if (message.out) {
      result.personId = ownId;
      result.readByOthers = message.id <= readUpTo;
    } else {
      if (message.senderId) result.personId = message.senderId;
      if (message.senderName) result.personName = message.senderName;
    }
    if (message.replyToId !== undefined) result.parentId = String(message.replyToId);
    const reactions = reactionsOf(message);
    if (reactions) result.reactions = reactions;
    return result;
  }

  async me(): Promise<ChatPerson> {
    const user = await (await this.connected()).me();
    this.ownId = user.id;
    return { id: user.id, displayName: telegramName(user), emails: [] };
  }

  async listRooms(): Promise<ChatRoom[]> {
    const dialogs = await (await this.connected()).dialogs(MAX_DIALOGS);
    return dialogs.map((dialog) => {
      this.known.set(dialog.peerId, dialog);
      const room: ChatRoom = { id: dialog.peerId, title: dialog.title, type: dialog.kind === 'user' ? 'direct' : 'group', service: 'telegram' };
      if (dialog.date > 0) room.lastActivity = iso(dialog.date);
      if (dialog.kind === 'channel') {
        if (dialog.canPost) room.isAnnouncementOnly = true;
        else room.isReadOnly = true;
      }
      return room;
    });
  }

  async listMessages(roomId: string, limit = 50): Promise<ChatMessage[]> {
    const { client, dialog } = await this.dialog(roomId);
    const ownId = await this.own(client);
    const messages = await client.messages(dialog.entity, Math.min(Math.max(limit, 1), MAX_MESSAGES));
    return messages
      .filter((message) => message.text !== '' || message.media)
      .map((message) => this.toMessage(roomId, message, ownId, dialog.readOutboxMaxId))
      .sort((a, b) => (a.created < b.created ? -1 : a.created > b.created ? 1 : Number(a.id) - Number(b.id)));
  }

  async sendMessage(roomId: string, text: string): Promise<ChatMessage> {
    const { client, dialog } = await this.dialog(roomId);
    const sent = await client.sendText(dialog.entity, text);
    return { id: String(sent.id), roomId, text, created: iso(sent.date), personId: await this.own(client), readByOthers: false };
  }

  async sendFile(roomId: string, file: ChatFile, caption: string): Promise<ChatMessage> {
    const { client, dialog } = await this.dialog(roomId);
    const sent = await client.sendFile(dialog.entity, file, caption, !INLINE_IMAGES.has(file.contentType.toLowerCase()));
    const text = caption ? caption + '\n📎 ' + file.name : '📎 ' + file.name;
    return { id: String(sent.id), roomId, text, created: iso(sent.date), personId: await this.own(client), files: [file.name], readByOthers: false };
  }

  async react(roomId: string, messageId: string, emoji: string, on: boolean): Promise<void> {
    const { client, dialog } = await this.dialog(roomId);
    await client.react(dialog.entity, Number(messageId), on ? emoji : null);
  }

  async setTyping(roomId: string, on: boolean): Promise<void> {
    const { client, dialog } = await this.dialog(roomId);
    await client.setTyping(dialog.entity, on);
  }

  async searchMessages(query: string, limit = 30): Promise<ChatMessage[]> {
    const client = await this.connected();
    const ownId = await this.own(client);
    const hits = await client.search(query, limit);
    return hits
      .filter((hit) => hit.text !== '')
      .map((hit) => this.toMessage(hit.peerId, hit, ownId, this.known.get(hit.peerId)?.readOutboxMaxId ?? 0));
  }

  async markRead(roomId: string): Promise<void> {
    const { client, dialog } = await this.dialog(roomId);
    await client.markRead(dialog.entity);
  }

  live(handlers: ChatLiveHandlers): () => void {
    let stop: (() => void) | undefined;
    let stopped = false;
    void (async () => {
      try {
        const client = await this.connected();
        const ownId = await this.own(client);
        if (stopped) return;
        stop = client.onUpdate((update) => {
          if (update.kind === 'typing') {
            if (update.userId !== ownId) handlers.typing(update.peerId, update.userId, !update.cancel);
            return;
          }
          if (update.kind === 'readOutbox') {
            const dialog = this.known.get(update.peerId);
            if (dialog) dialog.readOutboxMaxId = Math.max(dialog.readOutboxMaxId, update.maxId);
          }
          handlers.activity(update.peerId);
        });
        handlers.status(true);
      } catch {
        if (!stopped) handlers.status(false);
      }
    })();
    return () => {
      stopped = true;
      stop?.();
    };
  }
}

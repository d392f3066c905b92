/**
 * `TelegramClientPort` over the npm package `telegram` (an MTProto client
 * that runs in the page and reaches Telegram's data centres over secure
 * WebSockets). This module is the only one that imports the package; it
 * loads by dynamic import with the first Telegram call, so no other user of
 * the page pays for it. Its records are turned into the port's plain ones
 * here: marked peer ids as text, the protocol's error names as `code`.
 */
import { Buffer } from 'buffer/';
import { Api, TelegramClient, sessions, utils } from 'telegram';
import { CustomFile } from 'telegram/client/uploads';
import { Raw } from 'telegram/events';
import { LogLevel, Logger } from 'telegram/extensions/Logger';
import type { ChatFile } from '../../types.ts';
import type { TelegramClientOptions, TelegramClientPort, TelegramDialog, TelegramMessage, TelegramUpdate, TelegramUser } from './port.ts';

type Entity = Api.User | Api.Chat | Api.Channel | Api.ChatForbidden | Api.ChannelForbidden | Api.UserEmpty | Api.ChatEmpty;

/** The protocol's error name of a failure: "FLOOD_WAIT_<seconds>" for a flood wait. */
function portError(err: unknown): Error {
  const value = err as { errorMessage?: unknown; seconds?: unknown; message?: unknown } | null;
  const name = typeof value?.errorMessage === 'string' ? value.errorMessage : '';
  const code = typeof value?.seconds === 'number' && name.startsWith('FLOOD') ? 'FLOOD_WAIT_' + value.seconds : name;
  const error = new Error(typeof value?.message === 'string' ? value.message : code) as Error & { code?: string };
  if (code) error.code = code;
  return error;
}

const peerText = (peer: Api.TypePeer | Api.TypeInputPeer): string => utils.getPeerId(peer);

function userOf(entity: unknown): TelegramUser {
  const user = entity as Partial<Api.User> & { title?: string; id?: { toString(): string } };
  const result: TelegramUser = { id: user.id ? user.id.toString() : '' };
  if (user.firstName) result.firstName = user.firstName;
  if (user.lastName) result.lastName = user.lastName;
  if (user.title) result.title = user.title;
  if (user.username) result.username = user.username;
  if (user.phone) result.phone = user.phone;
  return result;
}

function senderName(entity: unknown): string | undefined {
  if (!entity) return undefined;
  const user = userOf(entity);
  const name = [user.firstName, user.lastName].filter(Boolean).join(' ') || user.title || user.username;
  return name || undefined;
}

function messageOf(message: Api.Message): TelegramMessage {
  const result: TelegramMessage = { id: message.id, date: message.date, out: message.out === true, text: message.message ?? '', reactions: [] };
  if (message.senderId) result.senderId = message.senderId.toString();
  const name = senderName(message.sender);
  if (name) result.senderName = name;
  if (message.media instanceof Api.MessageMediaPhoto) result.media = { kind: 'photo' };
  else if (message.media instanceof Api.MessageMediaDocument) {
    const file = message.file?.name;
    result.media = file ? { kind: 'file', name: file } : { kind: 'file' };
  }
  const reply = message.replyTo;
  if (reply instanceof Api.MessageReplyHeader && reply.replyToMsgId !== undefined) result.replyToId = reply.replyToMsgId;
  for (const count of message.reactions?.results ?? []) {
    const reaction = count.reaction;
    result.reactions.push({
      emoticon: reaction instanceof Api.ReactionEmoji ? reaction.emoticon : undefined,
      count: count.count,
      chosen: count.chosenOrder !== undefined,
    });
  }
  return result;
}

function dialogKind(entity: Entity | undefined): TelegramDialog['kind'] {
  if (entity instanceof Api.User) return 'user';
  if (entity instanceof Api.Channel && entity.broadcast) return 'channel';
  return 'group';
}

function updateOf(update: Api.TypeUpdate | Api.TypeUpdates): TelegramUpdate | null {
  const cancel = (action: Api.TypeSendMessageAction) => action instanceof Api.SendMessageCancelAction;
  if (update instanceof Api.UpdateUserTyping) {
    const id = update.userId.toString();
    return { kind: 'typing', peerId: id, userId: id, cancel: cancel(update.action) };
  }
  if (update instanceof Api.UpdateChatUserTyping) {
    return { kind: 'typing', peerId: '-' + update.chatId.toString(), userId: peerText(update.fromId), cancel: cancel(update.action) };
  }
  if (update instanceof Api.UpdateChannelUserTyping) {
    return { kind: 'typing', peerId: '-100' + update.channelId.toString(), userId: peerText(update.fromId), cancel: cancel(update.action) };
  }
  if (update instanceof Api.UpdateShortMessage) return { kind: 'activity', peerId: update.userId.toString() };
  if (update instanceof Api.UpdateShortChatMessage) return { kind: 'activity', peerId: '-' + update.chatId.toString() };
  if (update instanceof Api.UpdateReadHistoryOutbox) return { kind: 'readOutbox', peerId: peerText(update.peer), maxId: update.maxId };
  const carried = (update as { message?: unknown }).message;
  if (carried instanceof Api.Message || carried instanceof Api.MessageService) {
    if (carried.peerId) return { kind: 'activity', peerId: peerText(carried.peerId) };
  }
  return null;
}

export function createGramClient(options: TelegramClientOptions): TelegramClientPort {
  const session = new sessions.StringSession(options.session);
  const client = new TelegramClient(session, options.apiId, options.apiHash, {
    connectionRetries: options.connectionRetries,
    deviceModel: options.deviceModel,
    appVersion: options.appVersion,
    systemVersion: options.systemVersion,
    useWSS: true,
    baseLogger: new Logger(LogLevel.NONE),
  });
  const call = async <T>(work: () => Promise<T>): Promise<T> => {
    try {
      return await work();
    } catch (err) {
      throw portError(err);
    }
  };
  const peer = (entity: unknown) => entity as Api.TypeInputPeer;

  return {
    connect: () => call(async () => void (await client.connect())),
    disconnect: () => call(() => client.disconnect()),
    me: () => call(async () => userOf(await client.getMe())),
    dialogs: (limit) =>
      call(async () => {
        const list = await client.getDialogs({ limit });
        return list.map((dialog) => {
          const entity = dialog.entity as Entity | undefined;
          const channel = entity instanceof Api.Channel ? entity : undefined;
          return {
            peerId: peerText(dialog.dialog.peer),
            title: dialog.title ?? dialog.name ?? '',
            kind: dialogKind(entity),
            canPost: channel ? channel.creator === true || channel.adminRights !== undefined : true,
            date: dialog.date,
            readOutboxMaxId: dialog.dialog.readOutboxMaxId,
            entity: dialog.inputEntity,
          };
        });
      }),
    messages: (entity, limit) => call(async () => (await client.getMessages(peer(entity), { limit })).map(messageOf)),
    sendText: (entity, text) =>
      call(async () => {
        const sent = await client.sendMessage(peer(entity), { message: text });
        return { id: sent.id, date: sent.date };
      }),
    sendFile: (entity, file: ChatFile, caption, asDocument) =>
      call(async () => {
        // The library is typed with Node's Buffer; the page's is the buffer package's, the same at run time.
        const bytes = Buffer.from(file.bytes) as unknown as ConstructorParameters<typeof CustomFile>[3];
        const upload = new CustomFile(file.name, file.bytes.length, '', bytes);
        const sent = await client.sendFile(peer(entity), { file: upload, caption, forceDocument: asDocument });
        return { id: sent.id, date: sent.date };
      }),
    react: (entity, messageId, emoticon) =>
      call(async () => {
        const reaction = emoticon === null ? [] : [new Api.ReactionEmoji({ emoticon })];
        await client.invoke(new Api.messages.SendReaction({ peer: peer(entity), msgId: messageId, reaction }));
      }),
    setTyping: (entity, on) =>
      call(async () => {
        const action = on ? new Api.SendMessageTypingAction() : new Api.SendMessageCancelAction();
        await client.invoke(new Api.messages.SetTyping({ peer: peer(entity), action }));
      }),
    search: (query, limit) =>
      call(async () => {
        const found = await client.invoke(
          new Api.messages.SearchGlobal({
            q: query,
            filter: new Api.InputMessagesFilterEmpty(),
            minDate: 0,
            maxDate: 0,
            offsetRate: 0,
            offsetPeer: new Api.InputPeerEmpty(),
            offsetId: 0,
            limit,
          }),
        );
        if (!('messages' in found)) return [];
        return found.messages
          .filter((message): message is Api.Message => message instanceof Api.Message)
          .map((message) => ({ ...messageOf(message), peerId: peerText(message.peerId) }));
      }),
    markRead: (entity) => call(async () => void (await client.markAsRead(peer(entity)))),
    onUpdate(handler) {
      const listener = (update: Api.TypeUpdate | Api.TypeUpdates) => {
        const mapped = updateOf(update);
        if (mapped) handler(mapped);
      };
      const event = new Raw({});
      client.addEventHandler(listener, event);
      return () => client.removeEventHandler(listener, event);
    },
    async signIn(phone, ask) {
      let first: unknown;
      try {
        await client.start({
          phoneNumber: phone,
          phoneCode: () => ask.code(),
          password: (hint) => ask.password(hint),
          onError: (err) => {
            first ??= err;
            return Promise.resolve(true);
          },
        });
      } catch (err) {
        throw portError(first ?? err);
      }
      if (first) throw portError(first);
    },
    saveSession: () => session.save(),
  };
}

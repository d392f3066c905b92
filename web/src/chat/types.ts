/**
 * The records every chat service is mapped into, the contract of a further
 * chat provider, and the faces of the Webex and Teams clients as the hub
 * calls them. Times are ISO 8601 texts in UTC and compare as text; optional
 * fields are left out rather than empty, so the records survive a structured
 * copy into the chat cache unchanged.
 */

export interface ChatRoom {
  id: string;
  title: string;
  type: 'direct' | 'group';
  lastActivity?: string;
  created?: string;
  teamId?: string;
  isPublic?: true;
  isLocked?: true;
  isAnnouncementOnly?: true;
  isReadOnly?: true;
  readUntil?: string;
  service: string;
}

export interface ChatReaction {
  emoji: string;
  count: number;
  mine: boolean;
}

export interface ChatQuote {
  messageId: string;
  name: string;
  preview: string;
}

export interface ChatMessage {
  id: string;
  roomId: string;
  text: string;
  created: string;
  personId?: string;
  personEmail?: string;
  personName?: string;
  files?: string[];
  foreignImages?: number;
  quote?: ChatQuote;
  hasCard?: true;
  parentId?: string;
  html?: string;
  edited?: true;
  readByOthers?: boolean;
  reactions?: ChatReaction[];
  webUrl?: string;
}

export interface ChatPerson {
  id: string;
  displayName: string;
  emails: string[];
  avatar?: string;
  status?: string;
  statusMessage?: string;
  lastActivity?: string;
}

export interface ChatMember {
  id: string;
  name: string;
  email: string;
  isModerator?: boolean;
  sameOrg?: boolean;
}

export interface ChatFile {
  name: string;
  contentType: string;
  bytes: Uint8Array;
}

export interface ChatPin {
  pinId: string;
  messageId: string;
  name: string;
  text: string;
}

export interface ChatCapabilities {
  edit: boolean;
  delete: boolean;
  react: boolean;
  pin: boolean;
  reactions?: string[];
  quote: 'thread' | 'text' | 'native';
}

/** What a single provider's live connection reports. */
export interface ChatLiveHandlers {
  typing(roomId: string, personId: string, on: boolean, name?: string): void;
  activity(roomId: string, personId?: string): void;
  status(connected: boolean): void;
}

/** What the hub's live connection reports: the status names its service. */
export interface HubLiveHandlers {
  typing(roomId: string, personId: string, on: boolean, name?: string): void;
  activity(roomId: string, personId?: string): void;
  status(service: string, connected: boolean): void;
}

export type ChatService =
  | 'matrix'
  | 'mattermost'
  | 'rocketchat'
  | 'zulip'
  | 'nextcloud'
  | 'telegram'
  | 'slack'
  | 'discord'
  | 'googlechat';

export const CHAT_SERVICES: readonly ChatService[] = ['matrix', 'mattermost', 'rocketchat', 'zulip', 'nextcloud', 'telegram', 'slack', 'discord', 'googlechat'];

/** One connected further service, kept in the secrets store. */
export interface ChatAccount {
  service: ChatService;
  baseUrl: string;
  token: string;
  user?: string;
}

export interface ChatAvatar {
  bytes: Uint8Array;
  contentType: string;
}

/** A further chat service. The optional members are the abilities it has. */
export interface ChatProvider {
  readonly service: string;
  me(): Promise<ChatPerson>;
  listRooms(): Promise<ChatRoom[]>;
  listMessages(roomId: string, limit?: number): Promise<ChatMessage[]>;
  sendMessage(roomId: string, text: string): Promise<ChatMessage>;
  sendFile?(roomId: string, file: ChatFile, caption: string): Promise<ChatMessage>;
  react?(roomId: string, messageId: string, emoji: string, on: boolean): Promise<void>;
  markRead?(roomId: string): Promise<void>;
  members?(roomId: string): Promise<ChatMember[]>;
  searchMessages?(query: string, limit?: number): Promise<ChatMessage[]>;
  setTyping?(roomId: string, on: boolean): Promise<void>;
  live?(handlers: ChatLiveHandlers): () => void;
  roomAvatar?(roomId: string): Promise<ChatAvatar | null>;
}

export interface ChatFileInfo {
  name: string;
  contentType: string;
  size: number;
}

export interface ChatDownload {
  name: string;
  contentType: string;
  bytes: Uint8Array;
}

/** The Webex client as the hub calls it. */
export interface WebexChatClient {
  readonly needsReadConsent?: boolean;
  me(): Promise<ChatPerson>;
  listRooms(max?: number): Promise<ChatRoom[]>;
  ownReadStates(max?: number): Promise<Map<string, string> | null>;
  /** The conversation uuid of a room, the key of ownReadStates. */
  conversationOf(roomId: string): string;
  listMessages(roomId: string, max?: number, before?: string): Promise<ChatMessage[]>;
  sendMessage(roomId: string, text: string, file?: ChatFile, parentId?: string, markdown?: boolean): Promise<ChatMessage>;
  editMessage(roomId: string, messageId: string, text: string, markdown?: boolean): Promise<void>;
  deleteMessage(messageId: string): Promise<void>;
  members(roomId: string): Promise<ChatMember[]>;
  people(ids: string[]): Promise<ChatPerson[]>;
  findPersonByEmail(address: string): Promise<ChatPerson | null>;
  searchPeople(query: string, max?: number): Promise<ChatPerson[]>;
  fileInfo(url: string): Promise<ChatFileInfo>;
  downloadFile(url: string): Promise<ChatDownload>;
  acknowledge(roomId: string, messageId: string): Promise<void>;
  react(roomId: string, messageId: string, emoji: string, on: boolean): Promise<void>;
  setTyping(roomId: string, on: boolean): Promise<void>;
  roomAvatar(roomId: string): Promise<ChatAvatar | null>;
  live(handlers: ChatLiveHandlers): () => void;
}

/** The Teams chat client as the hub calls it. */
export interface TeamsChatClient {
  me(): Promise<ChatPerson>;
  listRooms(): Promise<ChatRoom[]>;
  listMessages(chatId: string, top?: number, before?: string): Promise<ChatMessage[]>;
  listChannelMessages(teamId: string, channelId: string, top?: number): Promise<ChatMessage[]>;
  searchMessages(query: string, size?: number): Promise<ChatMessage[]>;
  markRead(chatId: string): Promise<void>;
  createChat(user: string): Promise<ChatRoom>;
  sendMessage(chatId: string, text: string, file?: ChatFile, parentId?: string, markdown?: boolean): Promise<ChatMessage>;
  /** Posts to a channel; the client builds the HTML body (Markdown converted, else escaped text). */
  sendChannelMessage(teamId: string, channelId: string, text: string, markdown: boolean, parentId?: string): Promise<ChatMessage>;
  uploadChatFile(file: ChatFile, shareWith: string[]): Promise<{ id: string; name: string; webUrl: string }>;
  sendFileReference(chatId: string, text: string, uploaded: { id: string; name: string; webUrl: string }): Promise<ChatMessage>;
  editMessage(chatId: string, messageId: string, text: string, markdown?: boolean): Promise<void>;
  deleteMessage(chatId: string, messageId: string): Promise<void>;
  pinned(chatId: string): Promise<ChatPin[]>;
  pin(chatId: string, messageId: string): Promise<void>;
  unpin(chatId: string, pinId: string): Promise<void>;
  react(chatId: string, messageId: string, emoji: string, on: boolean): Promise<void>;
  members(chatId: string): Promise<ChatMember[]>;
  presences(userIds: string[]): Promise<ChatPerson[]>;
  photo(userId: string): Promise<ChatAvatar | null>;
  downloadHosted(url: string): Promise<ChatDownload>;
  /** The Graph v1.0 base; hosted contents live below it. */
  readonly graphBase: string;
}

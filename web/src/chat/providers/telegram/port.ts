/**
 * The face of a Telegram protocol (MTProto) client as the provider and the
 * phone login use it. The protocol client is a large library that only a
 * Telegram user needs, so it sits behind this small interface and loads on
 * the first call (`loadGramClient.ts`); the tests script the interface instead,
 * since nobody can run Telegram's servers on loopback. Records here are
 * plain: peer ids are already the marked texts the rooms use (a user's id,
 * "-<chat id>" for groups, "-100<channel id>" for channels), times are Unix
 * seconds as the protocol gives them, and `entity` is whatever the client
 * needs to address a dialog again.
 */
import { AppConfig } from '../../../core/prefs.ts';
import { appVersion } from '../../../version.ts';
import type { ChatFile } from '../../types.ts';

export interface TelegramUser {
  id: string;
  firstName?: string;
  lastName?: string;
  title?: string;
  username?: string;
  phone?: string;
}

export interface TelegramDialog {
  peerId: string;
  title: string;
  /** channel: a broadcast channel; a supergroup counts as group. */
  kind: 'user' | 'group' | 'channel';
  /** The user created or administers it (what decides whether a broadcast channel takes posts). */
  canPost: boolean;
  date: number;
  readOutboxMaxId: number;
  entity: unknown;
}

export interface TelegramMessage {
  id: number;
  date: number;
  out: boolean;
  senderId?: string;
  senderName?: string;
  text: string;
  media?: { kind: 'photo' } | { kind: 'file'; name?: string };
  replyToId?: number;
  reactions: { emoticon?: string; count?: number; chosen: boolean }[];
}

export type TelegramUpdate =
  | { kind: 'typing'; peerId: string; userId: string; cancel: boolean }
  | { kind: 'activity'; peerId: string }
  | { kind: 'readOutbox'; peerId: string; maxId: number };

/** What the phone login asks of its caller while it runs. */
export interface TelegramAsk {
  code(): Promise<string>;
  password(hint?: string): Promise<string>;
}

export interface TelegramClientPort {
  connect(): Promise<void>;
  disconnect(): Promise<void>;
  me(): Promise<TelegramUser>;
  dialogs(limit: number): Promise<TelegramDialog[]>;
  messages(entity: unknown, limit: number): Promise<TelegramMessage[]>;
  sendText(entity: unknown, text: string): Promise<{ id: number; date: number }>;
  sendFile(entity: unknown, file: ChatFile, caption: string, asDocument: boolean): Promise<{ id: number; date: number }>;
  /** Sets the user's reaction; null takes it away. */
  react(entity: unknown, messageId: number, emoticon: string | null): Promise<void>;
  setTyping(entity: unknown, on: boolean): Promise<void>;
  search(query: string, limit: number): Promise<(TelegramMessage & { peerId: string })[]>;
  markRead(entity: unknown): Promise<void>;
  /** Every raw update the client receives, as far as it names a peer; returns the unsubscribe. */
  onUpdate(handler: (update: TelegramUpdate) => void): () => void;
  /** The phone login; rejects with the first error, whose `code` is the protocol's error name. */
  signIn(phone: string, ask: TelegramAsk): Promise<void>;
  saveSession(): string;
}

export interface TelegramClientOptions {
  session: string;
  apiId: number;
  apiHash: string;
  deviceModel: string;
  appVersion: string;
  systemVersion: string;
  connectionRetries: number;
}

export type TelegramClientFactory = (options: TelegramClientOptions) => Promise<TelegramClientPort>;

/** The application's registration as the build configured it. */
export interface TelegramCredentials {
  apiId: string;
  apiHash: string;
}

export const buildCredentials = (): TelegramCredentials => ({ apiId: AppConfig.telegramApiId, apiHash: AppConfig.telegramApiHash });

/** The client's settings for a stored session ("" for a new login). */
export function clientOptions(session: string, credentials: TelegramCredentials): TelegramClientOptions {
  const platform = typeof navigator !== 'undefined' && navigator.platform ? navigator.platform : 'web';
  return {
    session,
    apiId: Number(credentials.apiId),
    apiHash: credentials.apiHash,
    deviceModel: 'Quorvel',
    appVersion,
    systemVersion: platform,
    connectionRetries: 3,
  };
}

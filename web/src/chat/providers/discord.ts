/**
 * Discord through a bot (REST API v10, header "Bot <token>"). A bot sees
 * the text and announcement channels of the guilds it was invited to, so
 * the room list is built guild by guild; message times come from the
 * snowflake ids. There is no read state, member list, search or live
 * connection for a bot here.
 */
import { withText } from '../../core/errors.ts';
import { base64ToBytes } from '../../core/base64.ts';
import { endpoint } from '../../core/endpoints.ts';
import type { ChatAccount, ChatFile, ChatMessage, ChatPerson, ChatProvider, ChatReaction, ChatRoom } from '../types.ts';
import { buildMultipart, chatRequest, proxyFetch, type ChatFetch } from './http.ts';

const NAME = 'Discord';
const DISCORD_EPOCH = 1_420_070_400_000n;
const MAX_GUILDS = 20;
const MAX_TEXT = 2000;
const SEND_PERMISSIONS = 101440;
export const TEXT_DISCORD_NO_TOKEN = 'Bitte das Bot-Token eingeben.';

interface DiscordChannel {
  id: string;
  type: number;
  name?: string;
  position?: number;
  last_message_id?: string | null;
}

interface DiscordMessage {
  id: string;
  channel_id: string;
  type: number;
  content?: string;
  author?: { id: string; username?: string; global_name?: string | null };
  edited_timestamp?: string | null;
  attachments?: { filename?: string }[];
  embeds?: unknown[];
  referenced_message?: { id: string } | null;
  message_reference?: { message_id?: string };
  reactions?: { count?: number; me?: boolean; emoji?: { id?: string | null; name?: string | null } }[];
}

/** The time a Discord id was made. */
export function snowflakeTime(id: string): string {
  try {
    return new Date(Number((BigInt(id) >> 22n) + DISCORD_EPOCH)).toISOString();
  } catch {
    return new Date(0).toISOString();
  }
}

/** The token as Discord wants it after "Bot ": a pasted prefix and blanks removed. */
export function bareDiscordToken(token: string): string {
  return token.trim().replace(/^bot\s+/i, '').replace(/\s+/g, '');
}

/** The address that invites the bot into a guild, or null when the token names no client id. */
export function discordInviteUrl(token: string): string | null {
  const head = bareDiscordToken(token).split('.')[0] ?? '';
  let id = '';
  try {
    id = new TextDecoder().decode(base64ToBytes(head.replace(/-/g, '+').replace(/_/g, '/')));
  } catch {
    return null;
  }
  if (!/^\d{15,22}$/.test(id)) return null;
  const query = new URLSearchParams({ client_id: id, scope: 'bot', permissions: String(SEND_PERMISSIONS) });
  return endpoint('discord') + '/oauth2/authorize?' + query.toString();
}

const nameOf = (author: DiscordMessage['author']) => author?.global_name || author?.username || '';

export class DiscordProvider implements ChatProvider {
  readonly service = 'discord';
  private readonly base: string;
  private ownId: string | undefined;

  constructor(
    private readonly account: ChatAccount,
    private readonly fetcher: ChatFetch = proxyFetch,
  ) {
    this.base = account.baseUrl + '/api/v10';
  }

  private request<T>(path: string, init: RequestInit = {}): Promise<T> {
    const headers = new Headers(init.headers);
    headers.set('Authorization', 'Bot ' + this.account.token);
    if (typeof init.body === 'string') headers.set('Content-Type', 'application/json');
    return chatRequest<T>(this.fetcher, NAME, this.base + path, { ...init, headers });
  }

  async me(): Promise<ChatPerson> {
    const user = await this.request<{ id: string; username?: string; global_name?: string | null }>('/users/@me');
    this.ownId = user.id;
    return { id: user.id, displayName: nameOf(user) || user.id, emails: [] };
  }

  private async ensureOwnId(): Promise<string> {
    if (this.ownId === undefined) await this.me();
    return this.ownId!;
  }

  async listRooms(): Promise<ChatRoom[]> {
    const guilds = (await this.request<{ id: string; name: string }[]>('/users/@me/guilds')).slice(0, MAX_GUILDS);
    const perGuild = await Promise.all(
      guilds.map(async (guild) => {
        const channels = await this.request<DiscordChannel[]>(`/guilds/${guild.id}/channels`).catch(() => [] as DiscordChannel[]);
        return channels
          .filter((c) => c.type === 0 || c.type === 5)
          .sort((a, b) => (a.position ?? 0) - (b.position ?? 0))
          .map((c) => {
            const room: ChatRoom = { id: c.id, title: `# ${c.name ?? c.id} · ${guild.name}`, type: 'group', service: this.service };
            if (c.last_message_id) room.lastActivity = snowflakeTime(c.last_message_id);
            if (c.type === 5) room.isAnnouncementOnly = true;
            return room;
          });
      }),
    );
    return perGuild.flat();
  }

  private toMessage(raw: DiscordMessage): ChatMessage {
    const files = (raw.attachments ?? []).map((a) => '📎 ' + (a.filename ?? ''));
    let text = [raw.content ?? '', ...files].filter(Boolean).join('\n');
    if (text === '' && (raw.embeds ?? []).length > 0) text = '🔗';
    const message: ChatMessage = { id: raw.id, roomId: raw.channel_id, text, created: snowflakeTime(raw.id) };
    if (raw.author) {
      message.personId = raw.author.id;
      const name = nameOf(raw.author);
      if (name) message.personName = name;
    }
    if (raw.edited_timestamp) message.edited = true;
    const parent = raw.message_reference?.message_id ?? raw.referenced_message?.id;
    if (parent) message.parentId = parent;
    const reactions: ChatReaction[] = (raw.reactions ?? []).map((r) => ({
      emoji: r.emoji?.id ? ':' + (r.emoji.name ?? r.emoji.id) + ':' : (r.emoji?.name ?? ''),
      count: r.count ?? 1,
      mine: r.me === true,
    }));
    if (reactions.length > 0) message.reactions = reactions;
    return message;
  }

  async listMessages(roomId: string, limit = 50): Promise<ChatMessage[]> {
    await this.ensureOwnId();
    const list = await this.request<DiscordMessage[]>(`/channels/${roomId}/messages?limit=${Math.min(limit, 100)}`);
    return list
      .filter((m) => m.type === 0 || m.type === 19)
      .map((m) => this.toMessage(m))
      .reverse();
  }

  async sendMessage(roomId: string, text: string): Promise<ChatMessage> {
    const sent = await this.request<DiscordMessage>(`/channels/${roomId}/messages`, { method: 'POST', body: JSON.stringify({ content: text.slice(0, MAX_TEXT) }) });
    return this.toMessage(sent);
  }

  async sendFile(roomId: string, file: ChatFile, caption: string): Promise<ChatMessage> {
    const { body, contentType } = buildMultipart({ payload_json: JSON.stringify({ content: caption.slice(0, MAX_TEXT) }) }, { field: 'files[0]', ...file });
    const sent = await this.request<DiscordMessage>(`/channels/${roomId}/messages`, { method: 'POST', headers: { 'Content-Type': contentType }, body: body as BodyInit });
    return this.toMessage(sent);
  }

  async react(roomId: string, messageId: string, emoji: string, on: boolean): Promise<void> {
    await this.request(`/channels/${roomId}/messages/${messageId}/reactions/${encodeURIComponent(emoji)}/@me`, { method: on ? 'PUT' : 'DELETE' });
  }

  async setTyping(roomId: string, on: boolean): Promise<void> {
    if (on) await this.request(`/channels/${roomId}/typing`, { method: 'POST' });
  }
}

/** A Discord account for a pasted bot token; refuses an empty one. */
export function discordAccount(token: string): ChatAccount {
  const bare = bareDiscordToken(token);
  if (bare === '') throw withText(new Error(''), TEXT_DISCORD_NO_TOKEN);
  return { service: 'discord', baseUrl: endpoint('discord'), token: bare };
}

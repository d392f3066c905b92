/**
 * Mattermost (REST API v4 and its WebSocket): the model of the further
 * providers. Every request goes through `chatRequest` with the bearer
 * token; users are loaded in bulk and kept for the provider's life, since
 * channels and posts only carry user ids.
 */
import { withText } from '../../core/errors.ts';
import type { ChatAccount, ChatFile, ChatLiveHandlers, ChatMember, ChatMessage, ChatPerson, ChatProvider, ChatRoom } from '../types.ts';
import { aggregateReactions, emojiFromName, reactionEntry, RECONNECT_FIRST_MS, RECONNECT_MAX_MS, watchOnline } from './common.ts';
import { buildMultipart, ChatGatewayRefusal, chatRequest, chatResponse, type ChatFetch } from './http.ts';

const NAME = 'Mattermost';
export const TEXT_MM_NO_TOKEN = 'Mattermost hat kein Token geliefert – bitte ein persönliches Zugriffstoken verwenden.';
const TEXT_REACTION = '{provider}: Reaktion nicht verfügbar';

interface MmUser {
  id: string;
  username?: string;
  first_name?: string;
  last_name?: string;
  nickname?: string;
  email?: string;
}

interface MmChannel {
  id: string;
  type: string;
  name?: string;
  display_name?: string;
  last_post_at?: number;
}

interface MmPost {
  id: string;
  channel_id: string;
  user_id: string;
  message: string;
  create_at: number;
  edit_at?: number;
  root_id?: string;
  type?: string;
  file_ids?: string[];
  metadata?: { reactions?: { user_id: string; emoji_name: string }[] };
}

interface MmPostList {
  order?: string[];
  posts?: Record<string, MmPost>;
}

function userName(user: MmUser | undefined): string {
  if (!user) return '';
  const full = `${user.first_name ?? ''} ${user.last_name ?? ''}`.trim();
  return full || user.nickname || user.username || '';
}

const iso = (ms: number) => new Date(ms).toISOString();

/** The Mattermost password login: the session token of the answer's "Token" header. */
export async function mattermostLogin(fetcher: ChatFetch, baseUrl: string, login: string, password: string): Promise<string> {
  let response: Response;
  try {
    response = await chatResponse(fetcher, NAME, baseUrl + '/api/v4/users/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ login_id: login, password }),
    });
  } catch (err) {
    if (err instanceof ChatGatewayRefusal) throw err;
    const status = (err as { status?: unknown }).status;
    if (status === 401) throw withText(new Error(''), 'Mattermost: Benutzername oder Passwort falsch');
    if (typeof status === 'number') throw withText(new Error(''), 'Mattermost-Fehler {status}', { status });
    throw err;
  }
  const token = response.headers.get('Token');
  if (!token) throw withText(new Error(''), TEXT_MM_NO_TOKEN);
  return token;
}

export class MattermostProvider implements ChatProvider {
  readonly service = 'mattermost';
  private readonly api: string;
  private ownId = '';
  private readonly users = new Map<string, MmUser>();

  constructor(
    private readonly account: ChatAccount,
    private readonly fetcher: ChatFetch,
  ) {
    this.api = account.baseUrl + '/api/v4';
  }

  private request<T>(path: string, method = 'GET', body?: unknown): Promise<T> {
    return chatRequest<T>(this.fetcher, NAME, this.api + path, {
      method,
      headers: { Authorization: 'Bearer ' + this.account.token, 'Content-Type': 'application/json' },
      ...(body === undefined ? {} : { body: JSON.stringify(body) }),
    });
  }

  private async loadUsers(ids: Iterable<string>): Promise<void> {
    const unknown = [...new Set(ids)].filter((id) => id && !this.users.has(id));
    if (unknown.length === 0) return;
    try {
      const list = await this.request<MmUser[]>('/users/ids', 'POST', unknown);
      for (const user of list ?? []) this.users.set(user.id, user);
    } catch {
      // names stay unknown
    }
  }

  private async ensureOwnId(): Promise<string> {
    if (this.ownId === '') await this.me();
    return this.ownId;
  }

  async me(): Promise<ChatPerson> {
    const user = await this.request<MmUser>('/users/me');
    this.ownId = user.id;
    this.users.set(user.id, user);
    return { id: user.id, displayName: userName(user), emails: user.email ? [user.email] : [] };
  }

  async listRooms(): Promise<ChatRoom[]> {
    const own = await this.ensureOwnId();
    const teams = await this.request<{ id: string }[]>('/users/me/teams');
    const seen = new Map<string, MmChannel>();
    for (const team of teams ?? []) {
      const channels = await this.request<MmChannel[]>(`/users/me/teams/${encodeURIComponent(team.id)}/channels`);
      for (const channel of channels ?? []) if (!seen.has(channel.id)) seen.set(channel.id, channel);
    }
    const partners = new Map<string, string>();
    for (const channel of seen.values()) {
      if (channel.type !== 'D') continue;
      const ids = (channel.name ?? '').split('__');
      const partner = ids.find((id) => id !== own) ?? ids[0] ?? '';
      partners.set(channel.id, partner);
    }
    await this.loadUsers(partners.values());
    return [...seen.values()].map((channel) => {
      const direct = channel.type === 'D';
      const title = direct
        ? userName(this.users.get(partners.get(channel.id) ?? '')) || channel.display_name || 'Direktnachricht'
        : channel.display_name || channel.name || '—';
      const room: ChatRoom = { id: channel.id, title, type: direct ? 'direct' : 'group', service: this.service };
      if (channel.last_post_at) room.lastActivity = iso(channel.last_post_at);
      if (channel.type === 'O') room.isPublic = true;
      return room;
    });
  }

  private toMessage(post: MmPost): ChatMessage {
    const files = post.file_ids?.length ?? 0;
    const message: ChatMessage = {
      id: post.id,
      roomId: post.channel_id,
      text: files > 0 ? (post.message ? post.message + '\n' : '') + '📎 ' + files : post.message,
      created: iso(post.create_at),
      personId: post.user_id,
    };
    const name = userName(this.users.get(post.user_id));
    if (name) message.personName = name;
    if (post.root_id) message.parentId = post.root_id;
    if (post.edit_at) message.edited = true;
    const reactions = post.metadata?.reactions ?? [];
    if (reactions.length > 0) message.reactions = aggregateReactions(reactions.map((r) => ({ emoji: emojiFromName(r.emoji_name), mine: r.user_id === this.ownId })));
    return message;
  }

  private async postList(list: MmPostList | undefined): Promise<ChatMessage[]> {
    const posts = (list?.order ?? []).map((id) => list?.posts?.[id]).filter((post): post is MmPost => post !== undefined && !post.type);
    await this.loadUsers(posts.map((post) => post.user_id));
    return posts.map((post) => this.toMessage(post));
  }

  async listMessages(roomId: string, limit = 50): Promise<ChatMessage[]> {
    await this.ensureOwnId();
    const list = await this.request<MmPostList>(`/channels/${encodeURIComponent(roomId)}/posts?page=0&per_page=${Math.min(limit, 200)}`);
    return this.postList(list);
  }

  async sendMessage(roomId: string, text: string): Promise<ChatMessage> {
    return this.toMessage(await this.request<MmPost>('/posts', 'POST', { channel_id: roomId, message: text }));
  }

  async sendFile(roomId: string, file: ChatFile, caption: string): Promise<ChatMessage> {
    const multipart = buildMultipart({ channel_id: roomId }, { field: 'files', name: file.name, contentType: file.contentType, bytes: file.bytes });
    const uploaded = await chatRequest<{ file_infos?: { id: string }[] }>(this.fetcher, NAME, `${this.api}/files?channel_id=${encodeURIComponent(roomId)}`, {
      method: 'POST',
      headers: { Authorization: 'Bearer ' + this.account.token, 'Content-Type': multipart.contentType },
      body: multipart.body as Uint8Array<ArrayBuffer>,
    });
    const ids = (uploaded?.file_infos ?? []).map((info) => info.id);
    const post = await this.request<MmPost>('/posts', 'POST', { channel_id: roomId, message: caption, file_ids: ids });
    return { ...this.toMessage(post), text: (caption ? caption + '\n' : '') + '📎 ' + file.name };
  }

  async react(_roomId: string, messageId: string, emoji: string, on: boolean): Promise<void> {
    const entry = reactionEntry(emoji);
    if (!entry) throw withText(new Error(''), TEXT_REACTION, { provider: NAME });
    const own = await this.ensureOwnId();
    if (on) await this.request('/reactions', 'POST', { user_id: own, post_id: messageId, emoji_name: entry.mattermost });
    else await this.request(`/users/${encodeURIComponent(own)}/posts/${encodeURIComponent(messageId)}/reactions/${encodeURIComponent(entry.mattermost)}`, 'DELETE');
  }

  async markRead(roomId: string): Promise<void> {
    await this.request('/channels/members/me/view', 'POST', { channel_id: roomId });
  }

  async members(roomId: string): Promise<ChatMember[]> {
    const list = await this.request<{ user_id: string }[]>(`/channels/${encodeURIComponent(roomId)}/members?page=0&per_page=200`);
    await this.loadUsers((list ?? []).map((member) => member.user_id));
    return (list ?? []).map((member) => {
      const user = this.users.get(member.user_id);
      return { id: member.user_id, name: userName(user), email: user?.email ?? '' };
    });
  }

  async searchMessages(query: string, limit = 30): Promise<ChatMessage[]> {
    await this.ensureOwnId();
    const teams = await this.request<{ id: string }[]>('/users/me/teams');
    const found: ChatMessage[] = [];
    for (const team of teams ?? []) {
      const list = await this.request<MmPostList>(`/teams/${encodeURIComponent(team.id)}/posts/search`, 'POST', { terms: query, is_or_search: false, per_page: limit });
      found.push(...(await this.postList(list)));
    }
    return found.sort((a, b) => (a.created < b.created ? 1 : a.created > b.created ? -1 : 0)).slice(0, limit);
  }

  async setTyping(roomId: string, on: boolean): Promise<void> {
    if (on) await this.request('/users/me/typing', 'POST', { channel_id: roomId });
  }

  live(handlers: ChatLiveHandlers): () => void {
    if (typeof WebSocket === 'undefined') return () => undefined;
    const address = this.api.replace(/^http/, 'ws') + '/websocket';
    let stopped = false;
    let socket: WebSocket | undefined;
    let backoff = RECONNECT_FIRST_MS;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let connected = false;
    const report = (value: boolean) => {
      if (value === connected) return;
      connected = value;
      handlers.status(value);
    };
    const open = () => {
      timer = undefined;
      if (stopped) return;
      socket = new WebSocket(address);
      socket.onopen = () => {
        socket?.send(JSON.stringify({ seq: 1, action: 'authentication_challenge', data: { token: this.account.token } }));
        report(true);
        backoff = RECONNECT_FIRST_MS;
      };
      socket.onmessage = (event) => {
        let data: { event?: string; broadcast?: { channel_id?: string }; data?: { user_id?: string } };
        try {
          data = JSON.parse(String(event.data)) as typeof data;
        } catch {
          return;
        }
        const channel = data.broadcast?.channel_id;
        if (!channel || !data.event) return;
        if (data.event === 'typing') {
          const user = data.data?.user_id ?? '';
          if (user && user !== this.ownId) handlers.typing(channel, user, true, userName(this.users.get(user)) || undefined);
        } else if (['posted', 'post_edited', 'post_deleted', 'reaction_added', 'reaction_removed', 'channel_viewed'].includes(data.event)) {
          handlers.activity(channel);
        }
      };
      socket.onclose = () => {
        socket = undefined;
        if (stopped) return;
        report(false);
        timer = setTimeout(open, backoff);
        backoff = Math.min(backoff * 2, RECONNECT_MAX_MS);
      };
    };
    const stopOnline = watchOnline(() => {
      if (timer !== undefined) {
        clearTimeout(timer);
        open();
      }
    });
    void this.ensureOwnId().catch(() => undefined);
    open();
    return () => {
      stopped = true;
      stopOnline();
      if (timer !== undefined) clearTimeout(timer);
      socket?.close();
    };
  }
}


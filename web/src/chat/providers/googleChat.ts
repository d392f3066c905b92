/**
 * Google Chat (REST v1) with the token of the Google sign-in for the
 * account's address. Google's APIs answer cross-origin requests, so the
 * page's own fetch carries them. Spaces and messages name people only by
 * "users/<id>"; names come from the messages' senders and the members of
 * direct spaces, kept for the provider's life. The API tells no one's own
 * reactions, so "mine" holds only for reactions added in this session.
 */
import { endpoint } from '../../core/endpoints.ts';
import type { ChatAccount, ChatMember, ChatMessage, ChatPerson, ChatProvider, ChatRoom } from '../types.ts';
import { chatRequest, type ChatFetch } from './http.ts';

const NAME = 'Google Chat';
const MAX_PAGES = 5;
const MAX_DIRECT_LOOKUPS = 60;

interface GSpace {
  name: string;
  displayName?: string;
  spaceType?: string;
  lastActiveTime?: string;
}

interface GMessage {
  name: string;
  text?: string;
  createTime: string;
  lastUpdateTime?: string;
  sender?: { name?: string; displayName?: string };
  thread?: { name?: string };
  threadReply?: boolean;
  attachment?: { contentName?: string }[];
  emojiReactionSummaries?: { emoji?: { unicode?: string }; reactionCount?: number }[];
}

interface GMember {
  member?: { name?: string; displayName?: string; type?: string };
}

export class GoogleChatProvider implements ChatProvider {
  readonly service = 'googlechat';
  private readonly base: string;
  private ownId: string | undefined;
  private readonly names = new Map<string, string>();
  /** Reactions added in this session: "<message>|<emoji>" -> reaction name. */
  private readonly added = new Map<string, string>();

  constructor(
    private readonly account: ChatAccount,
    private readonly token: (address: string) => Promise<string>,
    private readonly fetcher: ChatFetch = (url, init) => fetch(url, init),
  ) {
    this.base = account.baseUrl + '/v1';
  }

  private async request<T>(url: string, init: RequestInit = {}): Promise<T> {
    const headers = new Headers(init.headers);
    headers.set('Authorization', 'Bearer ' + (await this.token(this.account.user ?? '')));
    if (typeof init.body === 'string') headers.set('Content-Type', 'application/json');
    return chatRequest<T>(this.fetcher, NAME, url, { ...init, headers });
  }

  private api<T>(path: string, init: RequestInit = {}): Promise<T> {
    return this.request<T>(this.base + path, init);
  }

  async me(): Promise<ChatPerson> {
    const info = await this.request<{ sub: string; name?: string; email?: string }>(endpoint('googleUserinfo') + '/v1/userinfo');
    this.ownId = 'users/' + info.sub;
    return { id: this.ownId, displayName: info.name || info.email || 'Google', emails: info.email ? [info.email] : [] };
  }

  private async ensureOwnId(): Promise<string> {
    if (this.ownId === undefined) await this.me();
    return this.ownId!;
  }

  private nameOf(id: string): string {
    return this.names.get(id) || id.replace(/^users\//, '');
  }

  async listRooms(): Promise<ChatRoom[]> {
    const own = await this.ensureOwnId();
    const spaces: GSpace[] = [];
    let pageToken = '';
    for (let page = 0; page < MAX_PAGES; page++) {
      const answer = await this.api<{ spaces?: GSpace[]; nextPageToken?: string }>('/spaces?pageSize=200' + (pageToken ? '&pageToken=' + encodeURIComponent(pageToken) : ''));
      spaces.push(...(answer.spaces ?? []));
      pageToken = answer.nextPageToken ?? '';
      if (!pageToken) break;
    }
    let lookups = 0;
    const rooms: ChatRoom[] = [];
    for (const space of spaces) {
      const group = space.spaceType === 'SPACE' || space.spaceType === 'GROUP_CHAT';
      let title = space.displayName ?? '';
      if (!title && !group && lookups < MAX_DIRECT_LOOKUPS) {
        lookups += 1;
        const members = await this.api<{ memberships?: GMember[] }>(`/${space.name}/members?pageSize=10`).catch(() => undefined);
        const other = (members?.memberships ?? []).map((m) => m.member).find((m) => m?.name && m.name !== own);
        if (other?.name) {
          if (other.displayName) this.names.set(other.name, other.displayName);
          title = this.nameOf(other.name);
        }
      }
      const room: ChatRoom = { id: space.name, title: title || 'Google Chat', type: group ? 'group' : 'direct', service: this.service };
      if (space.lastActiveTime) room.lastActivity = space.lastActiveTime;
      rooms.push(room);
    }
    return rooms;
  }

  async listMessages(roomId: string, limit = 50): Promise<ChatMessage[]> {
    const answer = await this.api<{ messages?: GMessage[] }>(`/${roomId}/messages?pageSize=${Math.min(limit, 100)}&orderBy=${encodeURIComponent('createTime desc')}`);
    return (answer.messages ?? []).reverse().map((raw) => {
      const senderId = raw.sender?.name;
      if (senderId && raw.sender?.displayName) this.names.set(senderId, raw.sender.displayName);
      const files = (raw.attachment ?? []).map((a) => '📎 ' + (a.contentName ?? ''));
      const message: ChatMessage = { id: raw.name, roomId, text: [raw.text ?? '', ...files].filter(Boolean).join('\n'), created: raw.createTime };
      if (senderId) {
        message.personId = senderId;
        message.personName = raw.sender?.displayName || this.nameOf(senderId);
      }
      if (raw.threadReply && raw.thread?.name) message.parentId = raw.thread.name;
      if (raw.lastUpdateTime && raw.lastUpdateTime !== raw.createTime) message.edited = true;
      const reactions = (raw.emojiReactionSummaries ?? [])
        .filter((r) => r.emoji?.unicode)
        .map((r) => ({ emoji: r.emoji!.unicode!, count: r.reactionCount ?? 1, mine: this.added.has(raw.name + '|' + r.emoji!.unicode!) }));
      if (reactions.length > 0) message.reactions = reactions;
      return message;
    });
  }

  async sendMessage(roomId: string, text: string): Promise<ChatMessage> {
    const raw = await this.api<GMessage>(`/${roomId}/messages`, { method: 'POST', body: JSON.stringify({ text }) });
    return { id: raw.name, roomId, text, created: raw.createTime, personId: await this.ensureOwnId() };
  }

  async react(roomId: string, messageId: string, emoji: string, on: boolean): Promise<void> {
    void roomId;
    const key = messageId + '|' + emoji;
    if (on) {
      const made = await this.api<{ name: string }>(`/${messageId}/reactions`, { method: 'POST', body: JSON.stringify({ emoji: { unicode: emoji } }) });
      this.added.set(key, made.name);
      return;
    }
    let name = this.added.get(key);
    if (!name) {
      const own = await this.ensureOwnId();
      const filter = `emoji.unicode = "${emoji.replace(/["\\]/g, '')}" AND user.name = "${own}"`;
      const found = await this.api<{ reactions?: { name: string }[] }>(`/${messageId}/reactions?filter=${encodeURIComponent(filter)}`);
      name = found.reactions?.[0]?.name;
    }
    if (name) await this.api(`/${name}`, { method: 'DELETE' });
    this.added.delete(key);
  }

  async markRead(roomId: string): Promise<void> {
    await this.api(`/users/me/${roomId}/spaceReadState?updateMask=lastReadTime`, { method: 'PATCH', body: JSON.stringify({ lastReadTime: new Date().toISOString() }) });
  }

  async members(roomId: string): Promise<ChatMember[]> {
    const answer = await this.api<{ memberships?: GMember[] }>(`/${roomId}/members?pageSize=200`);
    return (answer.memberships ?? []).flatMap((m) => {
      const id = m.member?.name;
      if (!id?.startsWith('users/')) return [];
      if (m.member?.displayName) this.names.set(id, m.member.displayName);
      return [{ id, name: this.nameOf(id), email: '' }];
    });
  }
}

/** The Google Chat account of a Google address signed in for chat. */
export function googleChatAccount(address: string): ChatAccount {
  return { service: 'googlechat', baseUrl: endpoint('googleChatApi'), token: '', user: address };
}

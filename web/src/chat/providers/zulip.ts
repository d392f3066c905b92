/**
 * Zulip: REST API v1 with basic authentication (address and API key), form
 * bodies, and its event queue (register, then long-poll events) for live
 * updates. A stream is one room ("s:<stream id>"); direct conversations are
 * rooms named by the other participants' ids ("dm:<ids>", sorted).
 */
import { withText } from '../../core/errors.ts';
import type { ChatAccount, ChatFile, ChatLiveHandlers, ChatMessage, ChatPerson, ChatProvider, ChatRoom } from '../types.ts';
import { chatHtmlToPlain, CHAT_REACTIONS, reactionEntry, reconnectLoop } from './common.ts';
import { buildMultipart, chatRequest, ChatRequestError, type ChatFetch } from './http.ts';

const NAME = 'Zulip';
const PRODUCT_TOPIC = 'Quorvel';
const RECENT = 200;

interface ZMessage {
  id: number;
  sender_id: number;
  sender_full_name?: string;
  sender_email?: string;
  content: string;
  timestamp: number;
  type: 'stream' | 'private';
  stream_id?: number;
  subject?: string;
  display_recipient: string | { id: number; full_name?: string; email?: string }[];
  reactions?: { emoji_name: string; emoji_code: string; user_id: number }[];
  last_edit_timestamp?: number;
}

function basic(user: string, key: string): string {
  const bytes = new TextEncoder().encode(user + ':' + key);
  let text = '';
  for (const byte of bytes) text += String.fromCharCode(byte);
  return 'Basic ' + btoa(text);
}

export async function zulipApiKey(fetcher: ChatFetch, baseUrl: string, user: string, password: string): Promise<string> {
  const answer = await chatRequest<{ api_key?: string }>(fetcher, NAME, baseUrl + '/api/v1/fetch_api_key', {
    method: 'POST',
    body: new URLSearchParams({ username: user, password }),
  });
  if (!answer?.api_key) throw new ChatRequestError('{provider}-Fehler {status}: {details}', { provider: NAME, status: 200, details: 'api_key' }, 200);
  return answer.api_key;
}

const iso = (seconds: number) => new Date(seconds * 1000).toISOString();

export class ZulipProvider implements ChatProvider {
  readonly service = 'zulip';
  private readonly api: string;
  private ownId = '';
  private readonly topics = new Map<string, string>();
  private queue: { id: string; last: number } | undefined;

  constructor(
    private readonly account: ChatAccount,
    private readonly fetcher: ChatFetch,
  ) {
    this.api = account.baseUrl + '/api/v1';
  }

  private request<T>(path: string, method = 'GET', form?: Record<string, string>, signal?: AbortSignal): Promise<T> {
    return chatRequest<T>(this.fetcher, NAME, this.api + path, {
      method,
      headers: { Authorization: basic(this.account.user ?? '', this.account.token) },
      ...(form ? { body: new URLSearchParams(form) } : {}),
      ...(signal ? { signal } : {}),
    });
  }

  async me(): Promise<ChatPerson> {
    const me = await this.request<{ user_id: number; full_name?: string; email?: string }>('/users/me');
    this.ownId = String(me.user_id);
    return { id: this.ownId, displayName: me.full_name ?? '', emails: me.email ? [me.email] : [] };
  }

  private async ensureOwnId(): Promise<string> {
    if (this.ownId === '') await this.me();
    return this.ownId;
  }

  /** The room of a message: "s:<stream>" or "dm:<the other participants, all when alone>". */
  private roomOf(message: { type: string; stream_id?: number; display_recipient: ZMessage['display_recipient'] }): string {
    if (message.type === 'stream') return 's:' + message.stream_id;
    const ids = (Array.isArray(message.display_recipient) ? message.display_recipient : []).map((r) => r.id);
    const others = ids.filter((id) => String(id) !== this.ownId);
    return 'dm:' + (others.length > 0 ? others : ids).sort((a, b) => a - b).join(',');
  }

  private messages(narrow: unknown[], count: number, anchor = 'newest'): Promise<{ messages?: ZMessage[] }> {
    const query = new URLSearchParams({ anchor, num_before: String(count), num_after: '0', narrow: JSON.stringify(narrow), apply_markdown: 'true' });
    return this.request('/messages?' + query.toString());
  }

  async listRooms(): Promise<ChatRoom[]> {
    await this.ensureOwnId();
    const [subscriptions, recent, direct] = await Promise.all([
      this.request<{ subscriptions?: { stream_id: number; name: string }[] }>('/users/me/subscriptions'),
      this.messages([], RECENT),
      this.messages([{ operator: 'is', operand: 'dm' }], RECENT),
    ]);
    const newest = new Map<string, number>();
    for (const message of [...(recent?.messages ?? []), ...(direct?.messages ?? [])]) {
      const room = this.roomOf(message);
      newest.set(room, Math.max(newest.get(room) ?? 0, message.timestamp));
    }
    const rooms: ChatRoom[] = (subscriptions?.subscriptions ?? []).map((stream) => {
      const room: ChatRoom = { id: 's:' + stream.stream_id, title: '# ' + stream.name, type: 'group', isPublic: true, service: this.service };
      const last = newest.get(room.id);
      if (last) room.lastActivity = iso(last);
      return room;
    });
    const seen = new Set<string>();
    for (const message of direct?.messages ?? []) {
      const id = this.roomOf(message);
      if (seen.has(id)) continue;
      seen.add(id);
      const others = (Array.isArray(message.display_recipient) ? message.display_recipient : []).filter((r) => String(r.id) !== this.ownId);
      const title = others.map((r) => r.full_name ?? '').filter(Boolean).join(', ') || message.sender_full_name || '—';
      rooms.push({ id, title, type: id.includes(',') ? 'group' : 'direct', lastActivity: iso(newest.get(id) ?? message.timestamp), service: this.service });
    }
    return rooms;
  }

  private narrowOf(roomId: string): unknown[] {
    if (roomId.startsWith('s:')) return [{ operator: 'channel', operand: Number(roomId.slice(2)) }];
    return [{ operator: 'dm', operand: roomId.slice(3).split(',').map(Number) }];
  }

  private toMessage(raw: ZMessage): ChatMessage {
    const roomId = this.roomOf(raw);
    if (raw.type === 'stream' && raw.subject !== undefined) this.topics.set(roomId, raw.subject);
    const prefix = raw.type === 'stream' && raw.subject ? `[${raw.subject}] ` : '';
    const message: ChatMessage = { id: String(raw.id), roomId, text: prefix + chatHtmlToPlain(raw.content), created: iso(raw.timestamp), personId: String(raw.sender_id) };
    if (raw.sender_full_name) message.personName = raw.sender_full_name;
    if (raw.last_edit_timestamp) message.edited = true;
    const counts = new Map<string, { emoji: string; count: number; mine: boolean }>();
    for (const reaction of raw.reactions ?? []) {
      const known = CHAT_REACTIONS.find((entry) => entry.zulipCode === reaction.emoji_code);
      let emoji = known?.emoji;
      if (!emoji) {
        try {
          emoji = String.fromCodePoint(...reaction.emoji_code.split('-').map((part) => parseInt(part, 16)));
        } catch {
          emoji = ':' + reaction.emoji_name + ':';
        }
      }
      const entry = counts.get(emoji) ?? { emoji, count: 0, mine: false };
      entry.count += 1;
      entry.mine ||= String(reaction.user_id) === this.ownId;
      counts.set(emoji, entry);
    }
    if (counts.size > 0) message.reactions = [...counts.values()];
    return message;
  }

  async listMessages(roomId: string, limit = 50): Promise<ChatMessage[]> {
    await this.ensureOwnId();
    const answer = await this.messages(this.narrowOf(roomId), Math.min(limit, 100));
    const list = (answer?.messages ?? []).map((m) => this.toMessage(m));
    if (roomId.startsWith('dm:')) await this.markReadByOthers(roomId, list);
    return list;
  }

  /** Direct conversations: own messages up to the newest one all others have read. */
  private async markReadByOthers(roomId: string, list: ChatMessage[]): Promise<void> {
    const others = roomId.slice(3).split(',');
    const own = list.filter((m) => m.personId === this.ownId).sort((a, b) => Number(b.id) - Number(a.id)).slice(0, 8);
    if (own.length === 0) return;
    let readUpTo: number | undefined;
    let known = true;
    for (const message of own) {
      try {
        const answer = await this.request<{ user_ids?: number[] }>(`/messages/${message.id}/read_receipts`);
        if (!Array.isArray(answer?.user_ids)) {
          known = false;
          break;
        }
        const readers = new Set(answer.user_ids.map(String));
        if (others.every((id) => readers.has(id))) {
          readUpTo = Number(message.id);
          break;
        }
      } catch {
        known = false;
        break;
      }
    }
    if (!known && readUpTo === undefined) return;
    for (const message of list) if (message.personId === this.ownId) message.readByOthers = readUpTo !== undefined && Number(message.id) <= readUpTo;
  }

  private target(roomId: string): Record<string, string> {
    if (roomId.startsWith('s:')) return { type: 'stream', to: roomId.slice(2), topic: this.topics.get(roomId) ?? PRODUCT_TOPIC };
    return { type: 'direct', to: JSON.stringify(roomId.slice(3).split(',').map(Number)) };
  }

  async sendMessage(roomId: string, text: string): Promise<ChatMessage> {
    const own = await this.ensureOwnId();
    const answer = await this.request<{ id: number }>('/messages', 'POST', { ...this.target(roomId), content: text });
    return { id: String(answer.id), roomId, text, created: new Date().toISOString(), personId: own };
  }

  async sendFile(roomId: string, file: ChatFile, caption: string): Promise<ChatMessage> {
    const multipart = buildMultipart({}, { field: 'filename', name: file.name, contentType: file.contentType, bytes: file.bytes });
    const uploaded = await chatRequest<{ uri?: string; url?: string }>(this.fetcher, NAME, this.api + '/user_uploads', {
      method: 'POST',
      headers: { Authorization: basic(this.account.user ?? '', this.account.token), 'Content-Type': multipart.contentType },
      body: multipart.body as Uint8Array<ArrayBuffer>,
    });
    const link = `[${file.name.replace(/[[\]]/g, '')}](${uploaded?.url ?? uploaded?.uri ?? ''})`;
    return this.sendMessage(roomId, caption ? caption + '\n' + link : link);
  }

  async react(_roomId: string, messageId: string, emoji: string, on: boolean): Promise<void> {
    const entry = reactionEntry(emoji);
    if (!entry) throw withText(new Error(''), '{provider}: Reaktion nicht verfügbar', { provider: NAME });
    const values = { emoji_name: entry.zulipName, emoji_code: entry.zulipCode, reaction_type: 'unicode_emoji' };
    if (on) await this.request(`/messages/${encodeURIComponent(messageId)}/reactions`, 'POST', values);
    else await this.request(`/messages/${encodeURIComponent(messageId)}/reactions?${new URLSearchParams(values).toString()}`, 'DELETE');
  }

  async searchMessages(query: string, limit = 30): Promise<ChatMessage[]> {
    await this.ensureOwnId();
    const answer = await this.messages([{ operator: 'search', operand: query }], Math.min(limit, 100));
    return (answer?.messages ?? []).map((m) => this.toMessage(m)).sort((a, b) => (a.created < b.created ? 1 : -1));
  }

  async setTyping(roomId: string, on: boolean): Promise<void> {
    const op = on ? 'start' : 'stop';
    if (roomId.startsWith('s:')) await this.request('/typing', 'POST', { type: 'stream', stream_id: roomId.slice(2), topic: this.topics.get(roomId) ?? PRODUCT_TOPIC, op });
    else await this.request('/typing', 'POST', { type: 'direct', to: JSON.stringify(roomId.slice(3).split(',').map(Number)), op });
  }

  live(handlers: ChatLiveHandlers): () => void {
    return reconnectLoop(
      async (signal) => {
        await this.ensureOwnId();
        if (!this.queue) {
          const registered = await this.request<{ queue_id: string; last_event_id: number }>(
            '/register',
            'POST',
            { event_types: JSON.stringify(['message', 'typing', 'reaction', 'update_message']) },
            signal,
          );
          this.queue = { id: registered.queue_id, last: registered.last_event_id };
        }
        let answer: { events?: { id: number; type: string; op?: string; sender?: { user_id: number }; recipients?: { user_id: number }[]; message_type?: string; stream_id?: number; message?: ZMessage }[] };
        try {
          const query = new URLSearchParams({ queue_id: this.queue.id, last_event_id: String(this.queue.last) });
          answer = await this.request('/events?' + query.toString(), 'GET', undefined, signal);
        } catch (err) {
          this.queue = undefined;
          throw err;
        }
        for (const event of answer?.events ?? []) {
          if (this.queue) this.queue.last = Math.max(this.queue.last, event.id);
          if (event.type === 'typing' && event.sender && String(event.sender.user_id) !== this.ownId) {
            const room =
              event.message_type === 'stream'
                ? 's:' + event.stream_id
                : 'dm:' +
                  (event.recipients ?? [])
                    .map((r) => r.user_id)
                    .filter((id) => String(id) !== this.ownId)
                    .sort((a, b) => a - b)
                    .join(',');
            handlers.typing(room, String(event.sender.user_id), event.op === 'start');
          } else if (event.type === 'message' && event.message) handlers.activity(this.roomOf(event.message));
          else if (event.type === 'reaction' || event.type === 'update_message') handlers.activity('*');
        }
      },
      undefined,
      (connected) => handlers.status(connected),
    );
  }
}

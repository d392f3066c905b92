/**
 * Matrix over the client-server API v3. Home servers answer cross-origin
 * requests themselves, so this provider uses the page's own fetch. Rooms
 * come from one filtered /sync (one timeline event per room, lazily loaded
 * members); rooms with end-to-end encryption are listed read-only, since
 * this client holds no keys: their messages show a hint, and sending into
 * them is refused before anything leaves. Live updates long-poll /sync.
 */
import { withText } from '../../core/errors.ts';
import type { ChatAccount, ChatAvatar, ChatFile, ChatLiveHandlers, ChatMember, ChatMessage, ChatPerson, ChatProvider, ChatRoom } from '../types.ts';
import { aggregateReactions, reconnectLoop } from './common.ts';
import { ChatProviderAuthError, chatRequest, chatResponse, type ChatFetch } from './http.ts';

const NAME = 'Matrix';
export const TEXT_MATRIX_ENCRYPTED = 'Dieser Raum ist Ende-zu-Ende verschlüsselt – bitte in Element antworten.';
export const TEXT_MATRIX_WRONG_LOGIN = 'Matrix: Benutzername oder Passwort falsch';
const ENCRYPTED_BODY = '🔒 Verschlüsselte Nachricht – nur in Element lesbar';
const DEVICE_NAME = 'Quorvel';
const LONG_POLL_MS = 30_000;

interface MxEvent {
  type: string;
  event_id?: string;
  sender?: string;
  state_key?: string;
  origin_server_ts?: number;
  content?: Record<string, unknown>;
}

interface MxJoinedRoom {
  summary?: { 'm.heroes'?: string[]; 'm.joined_member_count'?: number };
  state?: { events?: MxEvent[] };
  timeline?: { events?: MxEvent[] };
  ephemeral?: { events?: MxEvent[] };
}

interface MxSync {
  next_batch: string;
  account_data?: { events?: MxEvent[] };
  rooms?: { join?: Record<string, MxJoinedRoom> };
}

const plainFetch: ChatFetch = (url, init) => fetch(url, init);
const bareId = (id: string) => id.replace(/^@/, '').replace(/:.*$/, '');
const filterParam = (filter: unknown) => encodeURIComponent(JSON.stringify(filter));

/** A transaction id: unique per request, so a repeated PUT is not sent twice by the server. */
export function matrixTxnId(): string {
  return 'qvl' + Date.now() + Array.from({ length: 5 }, () => Math.floor(Math.random() * 36).toString(36)).join('');
}

/** The password login; answers the access token. */
export async function matrixLogin(baseUrl: string, user: string, password: string, fetcher: ChatFetch = plainFetch): Promise<string> {
  let answer: { access_token?: string } | undefined;
  try {
    answer = await chatRequest<{ access_token?: string }>(fetcher, NAME, baseUrl + '/_matrix/client/v3/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ type: 'm.login.password', identifier: { type: 'm.id.user', user }, password, initial_device_display_name: DEVICE_NAME }),
    });
  } catch (err) {
    if (err instanceof ChatProviderAuthError) throw withText(new Error(''), TEXT_MATRIX_WRONG_LOGIN);
    throw err;
  }
  if (!answer?.access_token) throw withText(new Error(''), 'Matrix hat kein Zugriffstoken geliefert.');
  return answer.access_token;
}

const ROOM_LIST_FILTER = {
  room: {
    timeline: { limit: 1 },
    state: { lazy_load_members: true, types: ['m.room.name', 'm.room.avatar', 'm.room.encryption', 'm.room.member', 'm.room.canonical_alias'] },
    ephemeral: { types: [] },
  },
  presence: { types: [] },
  account_data: { types: ['m.direct'] },
};

const LIVE_FILTER = {
  room: {
    timeline: { limit: 1, types: ['m.room.message', 'm.room.encrypted', 'm.reaction', 'm.room.redaction'] },
    ephemeral: { types: ['m.typing', 'm.receipt'] },
    state: { types: [] },
    account_data: { types: [] },
  },
  presence: { types: [] },
  account_data: { types: [] },
};

export class MatrixProvider implements ChatProvider {
  readonly service = 'matrix';
  private readonly api: string;
  private ownId: string | undefined;
  private readonly names = new Map<string, string>();
  private readonly encrypted = new Set<string>();
  /** Rooms known to be without encryption. */
  private readonly plain = new Set<string>();
  private readonly avatars = new Map<string, string>();

  constructor(
    private readonly account: ChatAccount,
    private readonly fetcher: ChatFetch = plainFetch,
  ) {
    this.api = account.baseUrl + '/_matrix/client/v3';
  }

  private init(init: RequestInit = {}): RequestInit {
    const headers = new Headers(init.headers);
    headers.set('Authorization', 'Bearer ' + this.account.token);
    if (typeof init.body === 'string') headers.set('Content-Type', 'application/json');
    return { ...init, headers };
  }

  private request<T>(path: string, init: RequestInit = {}): Promise<T> {
    return chatRequest<T>(this.fetcher, NAME, this.api + path, this.init(init));
  }

  private nameOf(id: string): string {
    return this.names.get(id) || bareId(id);
  }

  private async ensureOwnId(): Promise<string> {
    if (this.ownId === undefined) this.ownId = (await this.request<{ user_id: string }>('/account/whoami')).user_id;
    return this.ownId;
  }

  async me(): Promise<ChatPerson> {
    const id = await this.ensureOwnId();
    const profile = await this.request<{ displayname?: string }>('/profile/' + encodeURIComponent(id)).catch(() => undefined);
    return { id, displayName: profile?.displayname || id, emails: [] };
  }

  async listRooms(): Promise<ChatRoom[]> {
    const own = await this.ensureOwnId();
    const sync = await this.request<MxSync>('/sync?timeout=0&filter=' + filterParam(ROOM_LIST_FILTER));
    const direct = new Set<string>();
    for (const event of sync.account_data?.events ?? []) {
      if (event.type !== 'm.direct') continue;
      for (const rooms of Object.values(event.content ?? {})) if (Array.isArray(rooms)) for (const id of rooms) direct.add(String(id));
    }
    const rooms: ChatRoom[] = [];
    for (const [id, joined] of Object.entries(sync.rooms?.join ?? {})) {
      let title = '';
      const state = [...(joined.state?.events ?? []), ...(joined.timeline?.events ?? []).filter((e) => e.state_key !== undefined)];
      for (const event of state) {
        if (event.type === 'm.room.encryption') this.encrypted.add(id);
        if (event.type === 'm.room.member' && event.state_key && typeof event.content?.displayname === 'string') this.names.set(event.state_key, event.content.displayname);
        if (event.type === 'm.room.name' && typeof event.content?.name === 'string') title = event.content.name;
        if (event.type === 'm.room.avatar' && typeof event.content?.url === 'string' && event.content.url.startsWith('mxc://')) this.avatars.set(id, event.content.url);
      }
      const named = title !== '';
      if (!named) {
        const heroes = (joined.summary?.['m.heroes'] ?? []).filter((hero) => hero !== own);
        title = heroes.length > 0 ? heroes.map((hero) => this.nameOf(hero)).join(', ') : id;
      }
      const members = joined.summary?.['m.joined_member_count'] ?? 3;
      const room: ChatRoom = { id, title, type: direct.has(id) || (!named && members <= 2) ? 'direct' : 'group', service: this.service };
      const last = joined.timeline?.events?.at(-1)?.origin_server_ts;
      if (last) room.lastActivity = new Date(last).toISOString();
      if (this.encrypted.has(id)) room.isReadOnly = true;
      else this.plain.add(id);
      rooms.push(room);
    }
    return rooms;
  }

  async roomAvatar(roomId: string): Promise<ChatAvatar | null> {
    const mxc = /^mxc:\/\/([^/]+)\/([^/?#]+)$/.exec(this.avatars.get(roomId) ?? '');
    if (!mxc) return null;
    const tail = `/thumbnail/${encodeURIComponent(mxc[1]!)}/${encodeURIComponent(mxc[2]!)}?width=96&height=96&method=crop`;
    for (const path of ['/_matrix/client/v1/media' + tail, '/_matrix/media/v3' + tail]) {
      try {
        const response = await chatResponse(this.fetcher, NAME, this.account.baseUrl + path, this.init());
        const contentType = response.headers.get('content-type') ?? '';
        if (contentType.startsWith('image/')) return { bytes: new Uint8Array(await response.arrayBuffer()), contentType };
      } catch {
        // the next address, else none
      }
    }
    return null;
  }

  /** The newest event other members have read in the room, or null. */
  private async othersRead(roomId: string, own: string): Promise<string | null> {
    const filter = { room: { rooms: [roomId], timeline: { limit: 0 }, state: { types: [] }, ephemeral: { types: ['m.receipt'] } }, presence: { types: [] }, account_data: { types: [] } };
    const sync = await this.request<MxSync>('/sync?timeout=0&filter=' + filterParam(filter)).catch(() => undefined);
    let best: { ts: number; event: string } | null = null;
    for (const event of sync?.rooms?.join?.[roomId]?.ephemeral?.events ?? []) {
      if (event.type !== 'm.receipt') continue;
      for (const [eventId, kinds] of Object.entries(event.content ?? {})) {
        const readers = (kinds as { 'm.read'?: Record<string, { ts?: number }> })['m.read'] ?? {};
        for (const [user, receipt] of Object.entries(readers)) {
          if (user === own) continue;
          const ts = receipt.ts ?? 0;
          if (!best || ts > best.ts) best = { ts, event: eventId };
        }
      }
    }
    return best?.event ?? null;
  }

  async listMessages(roomId: string, limit = 50): Promise<ChatMessage[]> {
    const own = await this.ensureOwnId();
    const filter = { types: ['m.room.message', 'm.room.encrypted', 'm.reaction'], lazy_load_members: true };
    const room = encodeURIComponent(roomId);
    const [page, readUpTo] = await Promise.all([
      this.request<{ chunk?: MxEvent[]; state?: MxEvent[] }>(`/rooms/${room}/messages?dir=b&limit=${Math.min(limit, 100)}&filter=${filterParam(filter)}`),
      this.othersRead(roomId, own),
    ]);
    for (const event of page.state ?? []) {
      if (event.type === 'm.room.member' && event.state_key && typeof event.content?.displayname === 'string') this.names.set(event.state_key, event.content.displayname);
    }
    const events = [...(page.chunk ?? [])].reverse();
    const reactions = new Map<string, { emoji: string; mine: boolean }[]>();
    for (const event of events) {
      const relation = event.content?.['m.relates_to'] as { rel_type?: string; event_id?: string; key?: string } | undefined;
      if (event.type !== 'm.reaction' || relation?.rel_type !== 'm.annotation' || !relation.event_id || !relation.key) continue;
      reactions.set(relation.event_id, [...(reactions.get(relation.event_id) ?? []), { emoji: relation.key, mine: event.sender === own }]);
    }
    const readAt = readUpTo === null ? -1 : events.findIndex((event) => event.event_id === readUpTo);
    const out: ChatMessage[] = [];
    events.forEach((event, index) => {
      if (event.type === 'm.reaction' || !event.event_id) return;
      const body = typeof event.content?.body === 'string' ? event.content.body : '';
      const kind = event.content?.msgtype;
      const text = event.type === 'm.room.encrypted' ? ENCRYPTED_BODY : kind === 'm.image' ? '🖼 ' + body : kind === 'm.file' ? '📎 ' + body : body;
      const message: ChatMessage = { id: event.event_id, roomId, text, created: new Date(event.origin_server_ts ?? 0).toISOString() };
      if (event.sender) {
        message.personId = event.sender;
        message.personName = this.nameOf(event.sender);
      }
      const counted = reactions.get(event.event_id);
      if (counted) message.reactions = aggregateReactions(counted);
      if (event.sender === own && readUpTo !== null) message.readByOthers = readAt >= 0 && index <= readAt;
      out.push(message);
    });
    return out;
  }

  /**
   * Refuses an encrypted room. A room the list has not shown yet (a message
   * queued before a reload) is asked for its encryption state first, so no
   * text ever goes into an encrypted room in the clear.
   */
  private async refuseEncrypted(roomId: string): Promise<void> {
    if (!this.encrypted.has(roomId) && !this.plain.has(roomId)) {
      try {
        await this.request(`/rooms/${encodeURIComponent(roomId)}/state/m.room.encryption/`);
        this.encrypted.add(roomId);
      } catch (err) {
        if ((err as { status?: unknown }).status !== 404) throw err;
        this.plain.add(roomId);
      }
    }
    if (this.encrypted.has(roomId)) throw withText(new Error(''), TEXT_MATRIX_ENCRYPTED);
  }

  private async send(roomId: string, type: string, content: unknown): Promise<string> {
    const answer = await this.request<{ event_id: string }>(`/rooms/${encodeURIComponent(roomId)}/send/${type}/${matrixTxnId()}`, { method: 'PUT', body: JSON.stringify(content) });
    return answer.event_id;
  }

  async sendMessage(roomId: string, text: string): Promise<ChatMessage> {
    await this.refuseEncrypted(roomId);
    const own = await this.ensureOwnId();
    const id = await this.send(roomId, 'm.room.message', { msgtype: 'm.text', body: text });
    return { id, roomId, text, created: new Date().toISOString(), personId: own };
  }

  async sendFile(roomId: string, file: ChatFile, caption: string): Promise<ChatMessage> {
    await this.refuseEncrypted(roomId);
    const own = await this.ensureOwnId();
    const contentType = file.contentType || 'application/octet-stream';
    const upload = await chatRequest<{ content_uri: string }>(
      this.fetcher,
      NAME,
      this.account.baseUrl + '/_matrix/media/v3/upload?filename=' + encodeURIComponent(file.name),
      this.init({ method: 'POST', headers: { 'Content-Type': contentType }, body: file.bytes as BodyInit }),
    );
    const image = contentType.startsWith('image/');
    const id = await this.send(roomId, 'm.room.message', { msgtype: image ? 'm.image' : 'm.file', body: file.name, url: upload.content_uri, info: { mimetype: contentType, size: file.bytes.length } });
    if (caption.trim() !== '') await this.send(roomId, 'm.room.message', { msgtype: 'm.text', body: caption });
    return { id, roomId, text: (image ? '🖼 ' : '📎 ') + file.name, created: new Date().toISOString(), personId: own, files: [file.name] };
  }

  async searchMessages(query: string, limit = 30): Promise<ChatMessage[]> {
    const answer = await this.request<{ search_categories?: { room_events?: { results?: { result?: MxEvent & { room_id?: string } }[] } } }>('/search', {
      method: 'POST',
      body: JSON.stringify({ search_categories: { room_events: { search_term: query, order_by: 'recent', filter: { limit } } } }),
    });
    return (answer.search_categories?.room_events?.results ?? []).flatMap(({ result }) => {
      if (!result?.event_id || !result.room_id) return [];
      const message: ChatMessage = { id: result.event_id, roomId: result.room_id, text: typeof result.content?.body === 'string' ? result.content.body : '', created: new Date(result.origin_server_ts ?? 0).toISOString() };
      if (result.sender) Object.assign(message, { personId: result.sender, personName: this.nameOf(result.sender) });
      return [message];
    });
  }

  async react(roomId: string, messageId: string, emoji: string, on: boolean): Promise<void> {
    const room = encodeURIComponent(roomId);
    if (on) {
      await this.send(roomId, 'm.reaction', { 'm.relates_to': { rel_type: 'm.annotation', event_id: messageId, key: emoji } });
      return;
    }
    const own = await this.ensureOwnId();
    const related = await this.request<{ chunk?: MxEvent[] }>(`/rooms/${room}/relations/${encodeURIComponent(messageId)}/m.annotation/m.reaction`);
    const mine = (related.chunk ?? []).find((event) => event.sender === own && (event.content?.['m.relates_to'] as { key?: string } | undefined)?.key === emoji);
    if (mine?.event_id) await this.request(`/rooms/${room}/redact/${encodeURIComponent(mine.event_id)}/${matrixTxnId()}`, { method: 'PUT', body: '{}' });
  }

  async members(roomId: string): Promise<ChatMember[]> {
    const answer = await this.request<{ joined?: Record<string, { display_name?: string }> }>(`/rooms/${encodeURIComponent(roomId)}/joined_members`);
    return Object.entries(answer.joined ?? {}).map(([id, member]) => ({ id, name: member.display_name || id, email: '' }));
  }

  async setTyping(roomId: string, on: boolean): Promise<void> {
    const own = await this.ensureOwnId();
    await this.request(`/rooms/${encodeURIComponent(roomId)}/typing/${encodeURIComponent(own)}`, { method: 'PUT', body: JSON.stringify(on ? { typing: true, timeout: 10000 } : { typing: false }) });
  }

  live(handlers: ChatLiveHandlers): () => void {
    let since: string | undefined;
    const typing = new Map<string, Set<string>>();
    return reconnectLoop(
      async (signal) => {
        const own = await this.ensureOwnId();
        const wait = since === undefined ? '&timeout=0' : `&since=${encodeURIComponent(since)}&timeout=${LONG_POLL_MS}`;
        const sync = await this.request<MxSync>('/sync?filter=' + filterParam(LIVE_FILTER) + wait, { signal });
        const first = since === undefined;
        since = sync.next_batch;
        if (first) return;
        for (const [roomId, joined] of Object.entries(sync.rooms?.join ?? {})) {
          const ephemeral = joined.ephemeral?.events ?? [];
          if ((joined.timeline?.events ?? []).length > 0 || ephemeral.some((e) => e.type === 'm.receipt')) handlers.activity(roomId);
          const typingEvent = ephemeral.find((e) => e.type === 'm.typing');
          if (!typingEvent) continue;
          const now = new Set(((typingEvent.content?.user_ids as string[] | undefined) ?? []).filter((id) => id !== own));
          const before = typing.get(roomId) ?? new Set<string>();
          for (const id of now) if (!before.has(id)) handlers.typing(roomId, id, true, this.nameOf(id));
          for (const id of before) if (!now.has(id)) handlers.typing(roomId, id, false);
          typing.set(roomId, now);
        }
      },
      undefined,
      handlers.status,
    );
  }
}

/**
 * Rocket.Chat: REST API v1 with the "X-Auth-Token" and "X-User-Id"
 * headers, and its DDP stream over WebSocket for typing and new messages.
 * Whether the server reports read state is learnt once (a message with an
 * unread flag, or an answered read-receipts query) and remembered, so a
 * server that never tells leaves readByOthers absent instead of "unread".
 */
import { withText } from '../../core/errors.ts';
import type { ChatAccount, ChatFile, ChatLiveHandlers, ChatMessage, ChatPerson, ChatProvider, ChatRoom } from '../types.ts';
import { emojiFromName, reactionEntry, RECONNECT_FIRST_MS, RECONNECT_MAX_MS, watchOnline } from './common.ts';
import { buildMultipart, chatRequest, type ChatFetch } from './http.ts';

const NAME = 'Rocket.Chat';
const ROOM_SUBSCRIPTIONS_MAX = 200;

interface RcRoom {
  _id?: string;
  rid?: string;
  t?: string;
  name?: string;
  fname?: string;
  lm?: string;
  _updatedAt?: string;
  ls?: string;
}

interface RcMessage {
  _id: string;
  rid: string;
  msg?: string;
  ts: string | { $date: number };
  t?: string;
  tmid?: string;
  u?: { _id: string; username?: string; name?: string };
  reactions?: Record<string, { usernames?: string[] }>;
  attachments?: { title?: string }[];
  unread?: boolean;
  editedAt?: unknown;
}

const when = (ts: string | { $date: number } | undefined): string =>
  ts === undefined ? new Date(0).toISOString() : typeof ts === 'string' ? new Date(ts).toISOString() : new Date(ts.$date).toISOString();

export async function rocketChatLogin(fetcher: ChatFetch, baseUrl: string, user: string, password: string): Promise<{ userId: string; token: string }> {
  const answer = await chatRequest<{ data?: { userId?: string; authToken?: string } }>(fetcher, NAME, baseUrl + '/api/v1/login', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ user, password }),
  });
  const userId = answer?.data?.userId;
  const token = answer?.data?.authToken;
  if (!userId || !token) throw withText(new Error(''), '{provider}-Fehler {status}: {details}', { provider: NAME, status: 200, details: 'login' });
  return { userId, token };
}

export class RocketChatProvider implements ChatProvider {
  readonly service = 'rocketchat';
  private readonly api: string;
  private ownId = '';
  private username = '';
  private readonly types = new Map<string, string>();
  private reportsRead: boolean | undefined;
  private receiptsAsked = false;

  constructor(
    private readonly account: ChatAccount,
    private readonly fetcher: ChatFetch,
  ) {
    this.api = account.baseUrl + '/api/v1';
  }

  private headers(json = true): Record<string, string> {
    return { 'X-Auth-Token': this.account.token, 'X-User-Id': this.account.user ?? '', ...(json ? { 'Content-Type': 'application/json' } : {}) };
  }

  private request<T>(path: string, method = 'GET', body?: unknown): Promise<T> {
    return chatRequest<T>(this.fetcher, NAME, this.api + path, { method, headers: this.headers(), ...(body === undefined ? {} : { body: JSON.stringify(body) }) });
  }

  async me(): Promise<ChatPerson> {
    const me = await this.request<{ _id: string; name?: string; username?: string; emails?: { address: string }[] }>('/me');
    this.ownId = me._id;
    this.username = me.username ?? '';
    return { id: me._id, displayName: me.name || me.username || '', emails: (me.emails ?? []).map((e) => e.address) };
  }

  async listRooms(): Promise<ChatRoom[]> {
    const [subscriptions, rooms] = await Promise.all([
      this.request<{ update?: RcRoom[] }>('/subscriptions.get'),
      this.request<{ update?: RcRoom[] }>('/rooms.get').catch(() => ({ update: [] })),
    ]);
    const byId = new Map((rooms?.update ?? []).map((room) => [room._id ?? '', room]));
    const out: ChatRoom[] = [];
    for (const sub of subscriptions?.update ?? []) {
      const rid = sub.rid ?? '';
      if (!rid || !['c', 'p', 'd'].includes(sub.t ?? '')) continue;
      this.types.set(rid, sub.t!);
      const room = byId.get(rid);
      const entry: ChatRoom = { id: rid, title: sub.fname || sub.name || room?.fname || room?.name || '—', type: sub.t === 'd' ? 'direct' : 'group', service: this.service };
      const last = room?.lm ?? room?._updatedAt;
      if (last) entry.lastActivity = when(last);
      if (sub.ls) entry.readUntil = when(sub.ls);
      if (sub.t === 'c') entry.isPublic = true;
      out.push(entry);
    }
    return out;
  }

  private toMessage(raw: RcMessage): ChatMessage {
    const text = raw.msg || (raw.attachments ?? []).map((a) => '📎 ' + (a.title ?? '')).join('\n');
    const message: ChatMessage = { id: raw._id, roomId: raw.rid, text, created: when(raw.ts) };
    if (raw.u?._id) message.personId = raw.u._id;
    if (raw.u?.name || raw.u?.username) message.personName = raw.u.name || raw.u.username!;
    if (raw.tmid) message.parentId = raw.tmid;
    if (raw.editedAt) message.edited = true;
    const reactions = Object.entries(raw.reactions ?? {}).map(([name, value]) => ({
      emoji: emojiFromName(name),
      count: value.usernames?.length || 1,
      mine: this.username !== '' && (value.usernames ?? []).includes(this.username),
    }));
    if (reactions.length > 0) message.reactions = reactions;
    if (raw.u?._id === this.ownId && this.reportsRead) message.readByOthers = raw.unread !== true;
    return message;
  }

  async listMessages(roomId: string, limit = 50): Promise<ChatMessage[]> {
    if (this.ownId === '') await this.me();
    const kind = { c: 'channels', p: 'groups', d: 'im' }[this.types.get(roomId) ?? 'c'] ?? 'channels';
    const answer = await this.request<{ messages?: RcMessage[] }>(`/${kind}.history?roomId=${encodeURIComponent(roomId)}&count=${Math.min(limit, 100)}`);
    const raw = (answer?.messages ?? []).filter((m) => !m.t);
    if (raw.some((m) => typeof m.unread === 'boolean')) this.reportsRead = true;
    if (this.reportsRead === undefined && !this.receiptsAsked) {
      const own = raw.find((m) => m.u?._id === this.ownId);
      if (own) {
        this.receiptsAsked = true;
        try {
          const receipts = await this.request<{ receipts?: unknown[] }>('/chat.getMessageReadReceipts?messageId=' + encodeURIComponent(own._id));
          if (Array.isArray(receipts?.receipts) && receipts.receipts.length > 0) this.reportsRead = true;
        } catch {
          // the server keeps no receipts
        }
      }
    }
    return raw.map((m) => this.toMessage(m));
  }

  async sendMessage(roomId: string, text: string): Promise<ChatMessage> {
    const answer = await this.request<{ message: RcMessage }>('/chat.sendMessage', 'POST', { message: { rid: roomId, msg: text } });
    return this.toMessage(answer.message);
  }

  async sendFile(roomId: string, file: ChatFile, caption: string): Promise<ChatMessage> {
    const part = { name: file.name, contentType: file.contentType, bytes: file.bytes };
    const upload = (path: string, fields: Record<string, string>) => {
      const multipart = buildMultipart(fields, { field: 'file', ...part });
      return chatRequest<{ file?: { _id: string }; message?: RcMessage }>(this.fetcher, NAME, this.api + path, {
        method: 'POST',
        headers: { ...this.headers(false), 'Content-Type': multipart.contentType },
        body: multipart.body as Uint8Array<ArrayBuffer>,
      });
    };
    let message: RcMessage | undefined;
    try {
      const media = await upload('/rooms.media/' + encodeURIComponent(roomId), {});
      const confirmed = await this.request<{ message?: RcMessage }>(`/rooms.mediaConfirm/${encodeURIComponent(roomId)}/${encodeURIComponent(media?.file?._id ?? '')}`, 'POST', { msg: caption });
      message = confirmed?.message;
    } catch {
      message = (await upload('/rooms.upload/' + encodeURIComponent(roomId), { msg: caption }))?.message;
    }
    const sent = message ? this.toMessage(message) : { id: '', roomId, text: '', created: new Date().toISOString() };
    return { ...sent, text: (caption ? caption + '\n' : '') + '📎 ' + file.name };
  }

  async react(_roomId: string, messageId: string, emoji: string, on: boolean): Promise<void> {
    const entry = reactionEntry(emoji);
    if (!entry) throw withText(new Error(''), '{provider}: Reaktion nicht verfügbar', { provider: NAME });
    await this.request('/chat.react', 'POST', { messageId, emoji: ':' + entry.slack + ':', shouldReact: on });
  }

  async markRead(roomId: string): Promise<void> {
    await this.request('/subscriptions.read', 'POST', { rid: roomId });
  }

  private socket: WebSocket | undefined;
  private connected = false;
  private callId = 0;

  async setTyping(roomId: string, on: boolean): Promise<void> {
    if (!this.socket || !this.connected) return;
    this.callId += 1;
    this.socket.send(
      JSON.stringify({ msg: 'method', method: 'stream-notify-room', id: String(this.callId), params: [`${roomId}/user-activity`, this.username, on ? ['user-typing'] : [], {}] }),
    );
  }

  live(handlers: ChatLiveHandlers): () => void {
    if (typeof WebSocket === 'undefined') return () => undefined;
    const address = this.account.baseUrl.replace(/^http/, 'ws') + '/websocket';
    let stopped = false;
    let backoff = RECONNECT_FIRST_MS;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let reported = false;
    const report = (value: boolean) => {
      if (value === reported) return;
      reported = value;
      handlers.status(value);
    };
    const send = (socket: WebSocket, value: unknown) => socket.send(JSON.stringify(value));
    if (this.username === '') void this.me().catch(() => undefined);
    const open = () => {
      timer = undefined;
      if (stopped) return;
      const socket = new WebSocket(address);
      this.socket = socket;
      socket.onopen = () => send(socket, { msg: 'connect', version: '1', support: ['1'] });
      socket.onmessage = (event) => {
        let data: { msg?: string; collection?: string; fields?: { eventName?: string; args?: unknown[] } };
        try {
          data = JSON.parse(String(event.data)) as typeof data;
        } catch {
          return;
        }
        if (data.msg === 'ping') return send(socket, { msg: 'pong' });
        if (data.msg === 'connected') {
          this.connected = true;
          report(true);
          backoff = RECONNECT_FIRST_MS;
          const id = () => String(++this.callId);
          send(socket, { msg: 'method', method: 'login', id: id(), params: [{ resume: this.account.token }] });
          send(socket, { msg: 'sub', id: id(), name: 'stream-room-messages', params: ['__my_messages__', false] });
          void (this.types.size > 0 ? Promise.resolve([...this.types.keys()]) : this.listRooms().then((rooms) => rooms.map((r) => r.id), () => [] as string[])).then((rids) => {
            if (socket !== this.socket) return;
            for (const rid of rids.slice(0, ROOM_SUBSCRIPTIONS_MAX)) {
              send(socket, { msg: 'sub', id: id(), name: 'stream-notify-room', params: [`${rid}/user-activity`, false] });
              send(socket, { msg: 'sub', id: id(), name: 'stream-notify-room', params: [`${rid}/typing`, false] });
            }
          });
          return;
        }
        if (data.msg !== 'changed') return;
        const args = data.fields?.args ?? [];
        if (data.collection === 'stream-room-messages') {
          const first = args[0] as { rid?: string } | undefined;
          if (first?.rid) handlers.activity(first.rid);
        } else if (data.collection === 'stream-notify-room') {
          const [rid = '', kind = ''] = (data.fields?.eventName ?? '').split('/');
          const [username, value] = args as [unknown, unknown];
          if (typeof username !== 'string' || username === this.username || !rid) return;
          const on = (kind === 'typing' && value === true) || (kind === 'user-activity' && Array.isArray(value) && value.includes('user-typing'));
          handlers.typing(rid, '@' + username, on, username);
        }
      };
      socket.onclose = () => {
        if (socket === this.socket) {
          this.socket = undefined;
          this.connected = false;
        }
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
    open();
    return () => {
      stopped = true;
      stopOnline();
      if (timer !== undefined) clearTimeout(timer);
      this.socket?.close();
    };
  }
}

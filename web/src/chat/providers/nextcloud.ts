/**
 * Nextcloud Talk (the spreed app's OCS API; answers unwrapped from
 * ocs.data) with an app password. Files go through WebDAV into the user's
 * "Talk" folder and are shared into the room. The file name is reduced to
 * its last component with reserved characters replaced before it becomes a
 * path, so a name like "../x.pdf" can never leave that folder.
 */
import type { ChatAccount, ChatFile, ChatMember, ChatMessage, ChatPerson, ChatProvider, ChatRoom } from '../types.ts';
import { chatRequest, chatResponse, ChatRequestError, type ChatFetch } from './http.ts';

const NAME = 'Nextcloud';
const TALK_FOLDER = 'Talk';
const MAX_COPIES = 19;

interface TalkRoom {
  token: string;
  type: number;
  displayName?: string;
  name?: string;
  lastActivity?: number;
  readOnly?: number;
  lastCommonReadMessage?: number;
}

interface TalkMessage {
  id: number;
  token: string;
  actorId: string;
  actorDisplayName?: string;
  message: string;
  messageParameters?: Record<string, { type?: string; name?: string }> | unknown[];
  timestamp: number;
  systemMessage?: string;
  parent?: { id?: number };
  reactions?: Record<string, number> | unknown[];
  reactionsSelf?: string[];
  lastEditTime?: number;
}

function basic(user: string, secret: string): string {
  const bytes = new TextEncoder().encode(user + ':' + secret);
  let text = '';
  for (const byte of bytes) text += String.fromCharCode(byte);
  return 'Basic ' + btoa(text);
}

/** The last component of a file name, reserved characters as "_": a name, never a path. */
export function talkFileName(name: string): string {
  const last = name.split(/[\\/]/).pop() ?? '';
  const safe = last.replace(/[\\/:*?"<>|#%]/g, '_').replace(/[\u0000-\u001f]/g, '_').trim();
  return safe === '' || safe === '.' || safe === '..' ? 'Datei' : safe;
}

/** "a.pdf" -> "a (n).pdf". */
function numbered(name: string, n: number): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? `${name.slice(0, dot)} (${n})${name.slice(dot)}` : `${name} (${n})`;
}

export class NextcloudTalkProvider implements ChatProvider {
  readonly service = 'nextcloud';
  private readonly ocs: string;
  private ownId = '';
  private readonly commonRead = new Map<string, number>();

  constructor(
    private readonly account: ChatAccount,
    private readonly fetcher: ChatFetch,
  ) {
    this.ocs = account.baseUrl + '/ocs/v2.php';
  }

  private get auth(): string {
    return basic(this.account.user ?? '', this.account.token);
  }

  private async request<T>(path: string, method = 'GET', body?: unknown): Promise<T> {
    const answer = await chatRequest<{ ocs?: { data?: T } }>(this.fetcher, NAME, this.ocs + path, {
      method,
      headers: { Authorization: this.auth, 'OCS-APIRequest': 'true', Accept: 'application/json', ...(body === undefined ? {} : { 'Content-Type': 'application/json' }) },
      ...(body === undefined ? {} : { body: JSON.stringify(body) }),
    });
    return answer?.ocs?.data as T;
  }

  async me(): Promise<ChatPerson> {
    const user = await this.request<{ id: string; 'display-name'?: string; displayname?: string; email?: string | null }>('/cloud/user');
    this.ownId = user.id;
    return { id: user.id, displayName: user['display-name'] || user.displayname || user.id, emails: user.email ? [user.email] : [] };
  }

  async listRooms(): Promise<ChatRoom[]> {
    const rooms = (await this.request<TalkRoom[]>('/apps/spreed/api/v4/room')) ?? [];
    return rooms
      .filter((room) => room.type !== 4)
      .map((room) => {
        if (room.lastCommonReadMessage !== undefined) this.commonRead.set(room.token, room.lastCommonReadMessage);
        const out: ChatRoom = { id: room.token, title: room.displayName || room.name || '—', type: room.type === 1 ? 'direct' : 'group', service: this.service };
        if (room.lastActivity) out.lastActivity = new Date(room.lastActivity * 1000).toISOString();
        if (room.type === 3) out.isPublic = true;
        if (room.readOnly) out.isReadOnly = true;
        return out;
      });
  }

  private toMessage(raw: TalkMessage): ChatMessage {
    const parameters = Array.isArray(raw.messageParameters) ? {} : (raw.messageParameters ?? {});
    const text = raw.message.replace(/\{([\w-]+)\}/g, (whole, key: string) => {
      const parameter = (parameters as Record<string, { type?: string; name?: string }>)[key];
      if (!parameter) return whole;
      return parameter.type === 'file' ? '📎 ' + (parameter.name ?? '') : '@' + (parameter.name ?? '');
    });
    const message: ChatMessage = { id: String(raw.id), roomId: raw.token, text, created: new Date(raw.timestamp * 1000).toISOString(), personId: raw.actorId };
    if (raw.actorDisplayName) message.personName = raw.actorDisplayName;
    if (raw.parent?.id !== undefined) message.parentId = String(raw.parent.id);
    if (raw.lastEditTime) message.edited = true;
    const reactions = Array.isArray(raw.reactions) ? [] : Object.entries(raw.reactions ?? {});
    if (reactions.length > 0) message.reactions = reactions.map(([emoji, count]) => ({ emoji, count, mine: (raw.reactionsSelf ?? []).includes(emoji) }));
    const common = this.commonRead.get(raw.token);
    if (raw.actorId === this.ownId && common !== undefined) message.readByOthers = raw.id <= common;
    return message;
  }

  async listMessages(roomId: string, limit = 50): Promise<ChatMessage[]> {
    if (this.ownId === '') await this.me();
    const list = await this.request<TalkMessage[]>(`/apps/spreed/api/v1/chat/${encodeURIComponent(roomId)}?lookIntoFuture=0&limit=${Math.min(limit, 200)}&setReadMarker=0`);
    return (list ?? []).filter((m) => !m.systemMessage).map((m) => this.toMessage(m));
  }

  async sendMessage(roomId: string, text: string): Promise<ChatMessage> {
    return this.toMessage(await this.request<TalkMessage>(`/apps/spreed/api/v1/chat/${encodeURIComponent(roomId)}`, 'POST', { message: text }));
  }

  private dav(path: string): string {
    const segments = [this.account.user ?? '', ...path.split('/')].map((segment) => encodeURIComponent(segment));
    return `${this.account.baseUrl}/remote.php/dav/files/${segments.join('/')}`;
  }

  private davCall(url: string, method: string, extra: Record<string, string> = {}, body?: Uint8Array): Promise<Response> {
    return this.fetcher(url, { method, headers: { Authorization: this.auth, ...extra }, ...(body ? { body: body as Uint8Array<ArrayBuffer> } : {}) });
  }

  async sendFile(roomId: string, file: ChatFile, caption: string): Promise<ChatMessage> {
    await this.davCall(this.dav(TALK_FOLDER), 'MKCOL').catch(() => undefined);
    const base = talkFileName(file.name);
    let name = base;
    for (let n = 2; ; n += 1) {
      const probe = await chatResponse(this.fetcher, NAME, this.dav(`${TALK_FOLDER}/${name}`), { method: 'PROPFIND', headers: { Authorization: this.auth, Depth: '0' } }).then(
        () => true,
        (err: unknown) => {
          if (err instanceof ChatRequestError && err.status === 404) return false;
          throw err;
        },
      );
      if (!probe) break;
      if (n > MAX_COPIES) break;
      name = numbered(base, n);
    }
    const put = await this.davCall(this.dav(`${TALK_FOLDER}/${name}`), 'PUT', { 'Content-Type': file.contentType || 'application/octet-stream' }, file.bytes);
    if (!put.ok) throw new ChatRequestError('Nextcloud: {status}', { status: put.status }, put.status);
    await this.request('/apps/files_sharing/api/v1/shares', 'POST', {
      shareType: 10,
      shareWith: roomId,
      path: `/${TALK_FOLDER}/${name}`,
      ...(caption ? { talkMetaData: JSON.stringify({ caption }) } : {}),
    });
    return { id: 'file-' + Date.now().toString(36), roomId, text: (caption ? caption + '\n' : '') + '📎 ' + name, created: new Date().toISOString(), personId: this.ownId };
  }

  async react(roomId: string, messageId: string, emoji: string, on: boolean): Promise<void> {
    const path = `/apps/spreed/api/v1/reaction/${encodeURIComponent(roomId)}/${encodeURIComponent(messageId)}`;
    if (on) await this.request(path, 'POST', { reaction: emoji });
    else await this.request(`${path}?reaction=${encodeURIComponent(emoji)}`, 'DELETE');
  }

  async markRead(roomId: string): Promise<void> {
    await this.request(`/apps/spreed/api/v1/chat/${encodeURIComponent(roomId)}/read`, 'POST', {});
  }

  async members(roomId: string): Promise<ChatMember[]> {
    const list = (await this.request<{ actorId: string; displayName?: string }[]>(`/apps/spreed/api/v4/room/${encodeURIComponent(roomId)}/participants`)) ?? [];
    return list.map((p) => ({ id: p.actorId, name: p.displayName ?? p.actorId, email: '' }));
  }
}

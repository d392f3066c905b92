/**
 * The Webex client the chat hub calls: rooms, messages, people and files
 * from the Webex REST API, and from the conversation service (found once
 * through the service catalog) what REST does not tell: the own read
 * positions, whether others have read a message, acknowledging and typing.
 * A refusal of the conversation service (401/403) only switches those
 * extras off for the client's life and never fails a listing. Reactions,
 * room pictures and live events need the encryption SDK (sdk.ts): the hub
 * attaches its key provider and file decryptor, and without them this
 * client refuses or skips those extras; a failure there only leaves the
 * reactions or the picture out, never the messages.
 */
import { markText, TransientError, withText } from '../../core/errors.ts';
import { endpoint } from '../../core/endpoints.ts';
import type { ChatAvatar, ChatDownload, ChatFile, ChatFileInfo, ChatLiveHandlers, ChatMember, ChatMessage, ChatPerson, ChatReaction, ChatRoom, WebexChatClient } from '../types.ts';
import { chatHtmlToPlain } from '../providers/common.ts';
import { buildMultipart, type ChatFetch } from '../providers/http.ts';
import { webexLive } from './liveEvents.ts';
import { ownReactionId, reactionFingerprint, snapshotReactions, webexReactionName, type WxSnapshot } from './reactions.ts';
import type { WebexFileDecryptor, WebexKeyProvider } from './sdk.ts';

const NAME = 'Webex';
export const TEXT_WEBEX_AUTH = markText('{provider}-Anmeldung abgelaufen – bitte in den Einstellungen neu verbinden');
export const TEXT_WEBEX_ANSWERS = markText('{provider} antwortet mit {status}');
const TEXT_UNREACHABLE = markText('{provider} nicht erreichbar: {details}');
const TEXT_FAILED = markText('{provider}-Fehler {status}: {details}');
export const TEXT_UNKNOWN_FILE_LINK = markText('Unbekannter Dateilink');
export const TEXT_WEBEX_REACTION = markText('Diese Reaktion gibt es in Webex nicht.');
export const TEXT_REACT_ELSEWHERE = markText('Reaktionen gehen in diesem Dienst nur dort selbst.');
const TEXT_TOO_LARGE = markText('Die Datei ist zu groß für Webex (höchstens 100 MB).');
export const WEBEX_FILE_MAX = 104_857_600;
const PEOPLE_BATCH = 85;
const RICH_TAGS = /<(?:b|strong|i|em|u|s|strike|del|code|pre|blockquote|ul|ol|li|h[1-6]|table)[\s>]/i;

/** The uuid inside a Webex REST id (base64url of "ciscospark://<region>/<TYPE>/<uuid>"); else the id unchanged. */
export function webexUuid(id: string): string {
  try {
    let text = id.replace(/-/g, '+').replace(/_/g, '/');
    while (text.length % 4 !== 0) text += '=';
    const decoded = atob(text);
    return decoded.startsWith('ciscospark://') ? decoded.slice(decoded.lastIndexOf('/') + 1) : id;
  } catch {
    return id;
  }
}

interface WxMessage {
  id: string;
  roomId: string;
  text?: string;
  html?: string;
  markdown?: string;
  personId?: string;
  personEmail?: string;
  files?: string[];
  parentId?: string;
  attachments?: unknown[];
  created: string;
  updated?: string;
}

interface WxPerson {
  id: string;
  displayName?: string;
  emails?: string[];
  avatar?: string;
  status?: string;
  lastActivity?: string;
  orgId?: string;
}

interface WxMembership {
  personId?: string;
  personEmail?: string;
  personDisplayName?: string;
  personOrgId?: string;
  isModerator?: boolean;
  lastSeenDate?: string;
  lastSeenId?: string;
}

function htmlText(html: string): string {
  return chatHtmlToPlain(html.replace(/<\/?(?:ul|ol)\s*>/gi, '\n')).replace(/[ \t]*\n[ \t]*/g, '\n');
}

function toMessage(raw: WxMessage, fallback = ''): ChatMessage {
  const text = raw.text?.trim() || (raw.html ? htmlText(raw.html) : '') || raw.markdown?.trim() || fallback;
  const message: ChatMessage = { id: raw.id, roomId: raw.roomId, text, created: raw.created };
  if (raw.personId) message.personId = raw.personId;
  if (raw.personEmail) message.personEmail = raw.personEmail;
  if (raw.files?.length) message.files = raw.files;
  if (raw.parentId) message.parentId = raw.parentId;
  if (raw.attachments?.length) message.hasCard = true;
  if (raw.html && RICH_TAGS.test(raw.html)) message.html = raw.html;
  if (raw.updated && raw.updated !== raw.created) message.edited = true;
  return message;
}

function toPerson(raw: WxPerson): ChatPerson {
  const person: ChatPerson = { id: raw.id, displayName: raw.displayName ?? '', emails: raw.emails ?? [] };
  if (raw.avatar) person.avatar = raw.avatar;
  if (raw.status) person.status = raw.status;
  if (raw.lastActivity) person.lastActivity = raw.lastActivity;
  return person;
}

function retryAfterMs(value: string | null): number | undefined {
  const seconds = Number(value);
  return value !== null && Number.isFinite(seconds) && seconds >= 0 ? seconds * 1000 : undefined;
}

/** The file name of a content-disposition header; "Datei" when there is none. */
export function dispositionName(header: string | null): string {
  if (!header) return 'Datei';
  const extended = /filename\*=UTF-8''([^;]+)/i.exec(header)?.[1];
  const plain = /filename="?([^";]+)"?/i.exec(header)?.[1];
  try {
    return decodeURIComponent((extended ?? plain ?? '').trim()) || 'Datei';
  } catch {
    return 'Datei';
  }
}

export class WebexClient implements WebexChatClient {
  myId: string | undefined;
  readStatusUnavailable = false;
  needsReadConsent = false;
  /** Attached by the hub: the encryption SDK's content keys and file decryption. */
  keyProvider: WebexKeyProvider | undefined;
  fileDecryptor: WebexFileDecryptor | undefined;
  /** "<message uuid>|<name>" -> the id of the own reaction added in this session. */
  private readonly ownReactions = new Map<string, string>();
  /** Per room, the conversation of the last read-status query, for the reactions of the next listing. */
  private readonly snapshots = new Map<string, WxSnapshot>();
  /** Room -> message uuid -> reactions, as last read. */
  private readonly reactionCache = new Map<string, Map<string, ChatReaction[]>>();
  private conversationBase: Promise<string | undefined> | undefined;
  private ownOrg: Promise<string | undefined> | undefined;
  private readonly base: string;

  constructor(
    readonly getToken: () => Promise<string>,
    private readonly fetcher: ChatFetch = (url, init) => fetch(url, init),
    base = endpoint('webexApi'),
    private readonly catalog = endpoint('webexCatalog'),
  ) {
    this.base = base.replace(/\/+$/, '');
  }

  private async send(url: string, init: RequestInit = {}): Promise<Response> {
    const headers = new Headers(init.headers);
    headers.set('Authorization', 'Bearer ' + (await this.getToken()));
    if (typeof init.body === 'string') headers.set('Content-Type', 'application/json');
    let response: Response;
    try {
      response = await this.fetcher(url, { ...init, headers });
    } catch (err) {
      throw withText(new TransientError(''), TEXT_UNREACHABLE, { provider: NAME, details: err instanceof Error ? err.message : String(err) });
    }
    if (response.ok) return response;
    const vars = { provider: NAME, status: response.status, details: (await response.text().catch(() => '')).slice(0, 300) };
    if (response.status === 401) throw Object.assign(withText(new Error(''), TEXT_WEBEX_AUTH, vars), { status: 401 });
    if (response.status === 429 || response.status >= 500) {
      throw Object.assign(withText(new TransientError('', retryAfterMs(response.headers.get('Retry-After'))), TEXT_WEBEX_ANSWERS, vars), { status: response.status });
    }
    throw Object.assign(withText(new Error(''), TEXT_FAILED, vars), { status: response.status });
  }

  private async rest<T>(path: string, init: RequestInit = {}): Promise<T> {
    const response = await this.send(this.base + path, init);
    if (response.status === 204) return undefined as T;
    const text = await response.text();
    return (text.trim() === '' ? undefined : JSON.parse(text)) as T;
  }

  async me(): Promise<ChatPerson> {
    const raw = await this.rest<WxPerson>('/people/me');
    this.myId = raw.id;
    this.ownOrg ??= Promise.resolve(raw.orgId);
    return toPerson(raw);
  }

  async listRooms(max = 100): Promise<ChatRoom[]> {
    const answer = await this.rest<{ items?: (Record<string, unknown> & { id: string })[] }>(`/rooms?sortBy=lastactivity&max=${max}`);
    return (answer.items ?? []).map((raw) => {
      const room: ChatRoom = { id: raw.id, title: typeof raw.title === 'string' && raw.title !== '' ? raw.title : '—', type: raw.type === 'direct' ? 'direct' : 'group', service: 'webex' };
      for (const key of ['lastActivity', 'teamId', 'created'] as const) if (typeof raw[key] === 'string') room[key] = raw[key];
      for (const key of ['isPublic', 'isLocked', 'isAnnouncementOnly', 'isReadOnly'] as const) if (raw[key] === true) room[key] = true;
      return room;
    });
  }

  conversationOf(roomId: string): string {
    return webexUuid(roomId);
  }

  async listMessages(roomId: string, max = 50, before?: string): Promise<ChatMessage[]> {
    const query = new URLSearchParams({ roomId, max: String(max) });
    if (before) query.set('before', before);
    const [page, readUntil] = await Promise.all([this.rest<{ items?: WxMessage[] }>('/messages?' + query.toString()), this.othersReadUntil(roomId).catch(() => null)]);
    const list = (page.items ?? []).map((raw) => toMessage(raw));
    if (readUntil && this.myId) for (const message of list) if (message.personId === this.myId) message.readByOthers = message.created <= readUntil;
    if (!before) await this.attachReactions(roomId, list).catch((err: unknown) => console.warn('Webex-Reaktionen', err));
    return list;
  }

  /** Reactions of the newest page: from the room's fresh snapshot, else as last read. */
  private async attachReactions(roomId: string, list: ChatMessage[]): Promise<void> {
    if (!this.keyProvider) return;
    const snapshot = this.snapshots.get(roomId);
    this.snapshots.delete(roomId);
    let cache = this.reactionCache.get(roomId);
    if (snapshot) {
      const found = await snapshotReactions(snapshot, new Set(list.map((m) => webexUuid(m.id))), this.keyProvider, await this.ownUuid());
      cache = new Map([...(cache ?? []), ...found]);
      this.reactionCache.set(roomId, cache);
    }
    if (!cache) return;
    for (const message of list) {
      const reactions = cache.get(webexUuid(message.id));
      if (reactions?.length) message.reactions = reactions;
    }
  }

  async sendMessage(roomId: string, text: string, file?: ChatFile, parentId?: string, markdown = false): Promise<ChatMessage> {
    const target: Record<string, string> = roomId.startsWith('mailto:') ? { toPersonEmail: roomId.slice(7) } : { roomId };
    const textField = markdown ? 'markdown' : 'text';
    let raw: WxMessage;
    if (file) {
      if (file.bytes.length > WEBEX_FILE_MAX) throw withText(new Error(''), TEXT_TOO_LARGE);
      const fields: Record<string, string> = { ...target };
      if (parentId) fields.parentId = parentId;
      if (text !== '') fields[textField] = text;
      const { body, contentType } = buildMultipart(fields, { field: 'files', name: file.name, contentType: file.contentType || 'application/octet-stream', bytes: file.bytes });
      raw = await this.rest<WxMessage>('/messages', { method: 'POST', headers: { 'Content-Type': contentType }, body: body as BodyInit });
    } else {
      raw = await this.rest<WxMessage>('/messages', { method: 'POST', body: JSON.stringify({ ...target, [textField]: text, ...(parentId ? { parentId } : {}) }) });
    }
    return toMessage(raw, text);
  }

  async editMessage(roomId: string, messageId: string, text: string, markdown = false): Promise<void> {
    await this.rest(`/messages/${encodeURIComponent(messageId)}`, { method: 'PUT', body: JSON.stringify({ roomId, [markdown ? 'markdown' : 'text']: text }) });
  }

  async deleteMessage(messageId: string): Promise<void> {
    await this.rest(`/messages/${encodeURIComponent(messageId)}`, { method: 'DELETE' });
  }

  private ownOrgId(): Promise<string | undefined> {
    this.ownOrg ??= this.rest<WxPerson>('/people/me').then(
      (raw) => raw.orgId,
      () => undefined,
    );
    return this.ownOrg;
  }

  async members(roomId: string): Promise<ChatMember[]> {
    const [answer, org] = await Promise.all([this.rest<{ items?: WxMembership[] }>(`/memberships?roomId=${encodeURIComponent(roomId)}&max=1000`), this.ownOrgId()]);
    return (answer.items ?? []).flatMap((m) => {
      if (!m.personEmail) return [];
      const member: ChatMember = { id: m.personId ?? '', name: m.personDisplayName || m.personEmail, email: m.personEmail, isModerator: m.isModerator === true };
      if (org && m.personOrgId) member.sameOrg = org === m.personOrgId;
      return [member];
    });
  }

  async people(ids: string[]): Promise<ChatPerson[]> {
    const distinct = [...new Set(ids.filter((id) => id !== ''))];
    const out: ChatPerson[] = [];
    for (let at = 0; at < distinct.length; at += PEOPLE_BATCH) {
      const batch = distinct.slice(at, at + PEOPLE_BATCH);
      const answer = await this.rest<{ items?: WxPerson[] }>(`/people?id=${batch.map(encodeURIComponent).join(',')}&max=${batch.length}`);
      out.push(...(answer.items ?? []).map(toPerson));
    }
    return out;
  }

  /** The directory's people whose name starts with the query; under 3 characters nothing is asked. */
  async searchPeople(query: string, max = 10): Promise<ChatPerson[]> {
    const text = query.trim();
    if (text.length < 3) return [];
    const answer = await this.rest<{ items?: WxPerson[] }>(`/people?displayName=${encodeURIComponent(text)}&max=${max}`);
    return (answer.items ?? []).map(toPerson);
  }

  async findPersonByEmail(address: string): Promise<ChatPerson | null> {
    const answer = await this.rest<{ items?: WxPerson[] }>(`/people?email=${encodeURIComponent(address)}&max=1`);
    const first = answer.items?.[0];
    return first ? toPerson(first) : null;
  }

  /** A file link of this REST base, else the refusal before any token is sent. */
  private fileUrl(url: string): string {
    if (!url.startsWith(this.base + '/contents/')) throw withText(new Error(''), TEXT_UNKNOWN_FILE_LINK);
    return url;
  }

  async fileInfo(url: string): Promise<ChatFileInfo> {
    const response = await this.send(this.fileUrl(url), { method: 'HEAD' });
    return {
      name: dispositionName(response.headers.get('content-disposition')),
      contentType: response.headers.get('content-type') || 'application/octet-stream',
      size: Number(response.headers.get('content-length') ?? 0) || 0,
    };
  }

  async downloadFile(url: string): Promise<ChatDownload> {
    const response = await this.send(this.fileUrl(url));
    return {
      name: dispositionName(response.headers.get('content-disposition')),
      contentType: response.headers.get('content-type') || 'application/octet-stream',
      bytes: new Uint8Array(await response.arrayBuffer()),
    };
  }

  // --- conversation service -------------------------------------------------------------

  /** The conversation service's base, looked up once; a refusal switches the extras off. */
  private conversation(): Promise<string | undefined> {
    this.conversationBase ??= this.send(this.catalog + '/u2c/api/v1/catalog?format=hostmap')
      .then(async (response) => {
        const data = (await response.json().catch(() => null)) as { serviceLinks?: { conversation?: unknown } } | null;
        const link = data?.serviceLinks?.conversation;
        return typeof link === 'string' && link !== '' ? link.replace(/\/+$/, '') : undefined;
      })
      .catch((err: unknown) => {
        this.noteRefusal(err);
        return undefined;
      });
    return this.conversationBase;
  }

  private noteRefusal(err: unknown): void {
    const status = (err as { status?: unknown }).status;
    if (status === 401 || status === 403) this.needsReadConsent = true;
  }

  private async ownUuid(): Promise<string> {
    if (!this.myId) await this.me();
    return webexUuid(this.myId!);
  }

  /** When the others have read up to: an ISO time, null when unknown. */
  private async othersReadUntil(roomId: string): Promise<string | null> {
    const own = await this.ownUuid();
    const fromService = await this.conversationReadUntil(roomId, own);
    if (fromService !== undefined) return fromService;
    if (this.readStatusUnavailable) return null;
    const answer = await this.rest<{ items?: WxMembership[] }>(`/memberships?roomId=${encodeURIComponent(roomId)}&max=100`);
    const others = (answer.items ?? []).filter((m) => m.personId && m.personId !== this.myId);
    if (others.length > 0 && others.every((m) => !m.lastSeenDate && !m.lastSeenId)) this.readStatusUnavailable = true;
    if (others.length === 0 || others.some((m) => !m.lastSeenDate)) return null;
    return others.map((m) => m.lastSeenDate!).sort()[0]!;
  }

  /** The conversation service's answer: a time, null (it says unknown), or undefined (it gave none). */
  private async conversationReadUntil(roomId: string, own: string): Promise<string | null | undefined> {
    if (this.needsReadConsent) return undefined;
    const base = await this.conversation();
    if (!base) return undefined;
    try {
      const response = await this.send(`${base}/conversations/${webexUuid(roomId)}?participantAckFilter=all&activitiesLimit=${this.keyProvider ? 120 : 0}`);
      const data = (await response.json()) as WxSnapshot & { participants?: { items?: { id?: string; roomProperties?: { lastSeenActivityDate?: string } }[] } };
      if (this.keyProvider) this.snapshots.set(roomId, data);
      const others = (data.participants?.items ?? []).filter((p) => p.id && p.id !== own);
      if (others.length === 0 || others.some((p) => !p.roomProperties?.lastSeenActivityDate)) return null;
      return others.map((p) => new Date(p.roomProperties!.lastSeenActivityDate!).toISOString()).sort()[0]!;
    } catch (err) {
      this.noteRefusal(err);
      return undefined;
    }
  }

  async ownReadStates(max = 1000): Promise<Map<string, string> | null> {
    if (this.needsReadConsent) return null;
    const base = await this.conversation();
    if (!base) return null;
    try {
      const response = await this.send(`${base}/conversations?conversationsLimit=${max}&participantsLimit=0&activitiesLimit=0&uuidEntryFormat=true&personRefresh=false`);
      const data = (await response.json()) as { items?: { id?: string; lastSeenActivityDate?: string }[] };
      const out = new Map<string, string>();
      for (const item of data.items ?? []) {
        const at = item.lastSeenActivityDate ? Date.parse(item.lastSeenActivityDate) : NaN;
        if (item.id && !Number.isNaN(at)) out.set(item.id, new Date(at).toISOString());
      }
      return out;
    } catch (err) {
      this.noteRefusal(err);
      return null;
    }
  }

  async acknowledge(roomId: string, messageId: string): Promise<void> {
    if (this.needsReadConsent) return;
    const base = await this.conversation();
    if (!base) return;
    const room = webexUuid(roomId);
    const message = webexUuid(messageId);
    await this.send(`${base}/activities`, {
      method: 'POST',
      body: JSON.stringify({
        objectType: 'activity',
        clientTempId: crypto.randomUUID(),
        verb: 'acknowledge',
        actor: { objectType: 'person', id: await this.ownUuid() },
        object: { objectType: 'activity', id: message, url: `${base}/activities/${message}` },
        target: { objectType: 'conversation', id: room, url: `${base}/conversations/${room}` },
      }),
    });
  }

  async react(roomId: string, messageId: string, emoji: string, on: boolean): Promise<void> {
    const name = webexReactionName(emoji);
    if (!name) throw withText(new Error(''), TEXT_WEBEX_REACTION);
    const keys = this.keyProvider;
    const base = keys ? await this.conversation() : undefined;
    if (!base || !keys) throw withText(new Error(''), TEXT_REACT_ELSEWHERE);
    const room = webexUuid(roomId);
    const message = webexUuid(messageId);
    const common = {
      objectType: 'activity',
      clientTempId: crypto.randomUUID(),
      actor: { objectType: 'person', id: await this.ownUuid() },
      target: { objectType: 'conversation', id: room, url: `${base}/conversations/${room}` },
    };
    const post = (body: object) => this.send(`${base}/conversations/${room}/activities?personRefresh=true`, { method: 'POST', body: JSON.stringify({ ...common, ...body }) });
    const remembered = message + '|' + name;
    if (on) {
      const keyUrl = ((await (await this.send(`${base}/activities/${message}`)).json()) as { encryptionKeyUrl?: string }).encryptionKeyUrl;
      if (!keyUrl) throw withText(new Error(''), TEXT_REACT_ELSEWHERE);
      const hmac = await reactionFingerprint(await keys(keyUrl), message, name);
      const answer = (await (await post({ verb: 'add', encryptionKeyUrl: keyUrl, parent: { type: 'reaction', id: message }, object: { objectType: 'reaction2', displayName: name, hmac } })).json().catch(() => ({}))) as { id?: string };
      if (answer.id) this.ownReactions.set(remembered, answer.id);
      return;
    }
    let id = this.ownReactions.get(remembered);
    if (!id) {
      const activity = (await (await this.send(`${base}/activities/${message}?includeChildren=true`)).json()) as { encryptionKeyUrl?: string };
      if (activity.encryptionKeyUrl) id = ownReactionId(activity, await reactionFingerprint(await keys(activity.encryptionKeyUrl), message, name));
      if (!id) throw Object.assign(withText(new Error(''), TEXT_FAILED, { provider: NAME, status: 404, details: '' }), { status: 404 });
    }
    await post({ verb: 'delete', object: { objectType: 'activity', id } });
    this.ownReactions.delete(remembered);
  }

  async setTyping(roomId: string, on: boolean): Promise<void> {
    if (this.needsReadConsent) return;
    const base = await this.conversation();
    if (!base) return;
    const uuid = webexUuid(roomId);
    try {
      await this.send(`${base}/conversations/${uuid}/status/typing`, { method: 'POST', body: JSON.stringify({ conversationId: uuid, eventType: on ? 'status.start_typing' : 'status.stop_typing' }) });
    } catch (err) {
      if ((err as { status?: unknown }).status !== 404) throw err;
    }
  }

  /** The room picture: an encrypted file of the conversation, decrypted through the SDK. */
  async roomAvatar(roomId: string): Promise<ChatAvatar | null> {
    if (!this.fileDecryptor || this.needsReadConsent) return null;
    const base = await this.conversation();
    if (!base) return null;
    const response = await this.send(`${base}/conversations/${webexUuid(roomId)}?uuidEntryFormat=true&personRefresh=false&activitiesLimit=0&includeParticipants=false`);
    const data = (await response.json()) as {
      avatarEncryptionKeyUrl?: string;
      avatar?: { files?: { items?: { url?: string; scr?: string; encryptionKeyUrl?: string; mimeType?: string }[] } };
    };
    const picture = data.avatar?.files?.items?.[0];
    const keyUrl = picture?.encryptionKeyUrl ?? data.avatarEncryptionKeyUrl;
    if (!picture?.url || !picture.scr || !keyUrl) return null;
    return this.fileDecryptor({ url: picture.url, scr: picture.scr, keyUrl, ...(picture.mimeType ? { contentType: picture.mimeType } : {}) });
  }

  /** Live events come through the encryption SDK's socket; without the SDK the hub polls. */
  live(handlers: ChatLiveHandlers): () => void {
    return this.keyProvider ? webexLive(this.getToken, handlers) : () => undefined;
  }
}

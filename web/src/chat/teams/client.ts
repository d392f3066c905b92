/**
 * The Microsoft Teams chat client the chat hub calls for a Microsoft 365
 * mailbox: chats, messages, reactions, pins, members, presences and photos
 * over Graph v1.0 with delegated tokens. Every chat request goes one way:
 * a token failure, 401 or 403 is a `TeamsChatAuthError` (the hub then hides
 * Teams and offers consent), 429 and 5xx are transient with Graph's
 * Retry-After, anything else names status and body. Presences and photos
 * have token sources of their own and never fail a listing; the channel
 * functions and the OneDrive upload run with theirs (channels.ts).
 */
import { bytesToBase64 } from '../../core/base64.ts';
import { markText, TransientError, withText } from '../../core/errors.ts';
import { endpoint } from '../../core/endpoints.ts';
import { graphRoot } from '../../backends/graph/request.ts';
import { aggregateReactions } from '../providers/common.ts';
import type { ChatAvatar, ChatDownload, ChatFile, ChatMember, ChatMessage, ChatPerson, ChatPin, ChatQuote, ChatRoom, TeamsChatClient as TeamsChatFace } from '../types.ts';
import {
  channelRoomId,
  listChannelMessages,
  postChannelMessage,
  TeamsChatAuthError,
  uploadTeamsChatFile,
  type TeamsAccess,
  type TeamsFetch,
  type UploadedChatFile,
  graphFetch,
} from './channels.ts';
import { chatBodyHtml, cleanTeamsHtml, escapeChatText, imageSource, imageTags, isEmojiImage, presenceWord, reactionEmoji, teamsHtmlToPlain } from './markup.ts';

const PROVIDER = 'Microsoft Teams';
const TEXT_UNREACHABLE = markText('{provider} nicht erreichbar: {details}');
const TEXT_ANSWERS = markText('{provider} antwortet mit {status}');
const TEXT_FAILED = markText('{provider}-Fehler {status}: {details}');
export const TEXT_TEAMS_UNKNOWN_LINK = markText('Unbekannter Dateilink');
export const TEXT_TEAMS_IMAGES_ONLY = markText('In Teams-Chats lassen sich hier nur Bilder senden – andere Dateien bitte direkt in Microsoft Teams teilen.');
export const TEXT_TEAMS_IMAGE_TOO_LARGE = markText('Das Bild ist zu groß für Teams (höchstens 4 MB).');

const INLINE_MAX = 4_194_304;
const INLINE_TYPES = ['image/png', 'image/jpeg', 'image/gif'];
const PRESENCE_BATCH = 650;
const RICH_TAGS = /<(?:b|strong|i|em|u|s|strike|del|code|pre|blockquote|ul|ol|li|h[1-6]|table)[\s>]/i;
const ADAPTIVE_CARD = 'application/vnd.microsoft.card.adaptive';

type TokenSource = () => Promise<string>;

interface RawMessage {
  id: string;
  messageType?: string;
  deletedDateTime?: string | null;
  createdDateTime?: string;
  lastEditedDateTime?: string | null;
  chatId?: string;
  body?: { contentType?: string; content?: string };
  from?: { user?: { id?: string; displayName?: string } | null } | null;
  attachments?: { id?: string; contentType?: string; contentUrl?: string | null; content?: string | null; name?: string | null }[];
  reactions?: { reactionType?: string; displayName?: string; user?: { user?: { id?: string } } }[];
}

interface RawMember {
  userId?: string;
  displayName?: string | null;
  email?: string | null;
  tenantId?: string | null;
}

interface RawChat {
  id: string;
  topic?: string | null;
  chatType?: string;
  createdDateTime?: string;
  lastUpdatedDateTime?: string;
  members?: RawMember[];
  lastMessagePreview?: { createdDateTime?: string } | null;
  viewpoint?: { isHidden?: boolean; lastMessageReadDateTime?: string | null } | null;
}

function retryAfterMs(value: string | null): number | undefined {
  const seconds = Number(value);
  return value !== null && value.trim() !== '' && Number.isFinite(seconds) && seconds >= 0 ? seconds * 1000 : undefined;
}

/** The claim tid of an access token; undefined when it cannot be read. */
export function tenantOf(token: string): string | undefined {
  try {
    const part = token.split('.')[1] ?? '';
    let text = part.replace(/-/g, '+').replace(/_/g, '/');
    while (text.length % 4 !== 0) text += '=';
    const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
    const tid = (JSON.parse(new TextDecoder().decode(bytes)) as { tid?: unknown }).tid;
    return typeof tid === 'string' && tid !== '' ? tid : undefined;
  } catch {
    return undefined;
  }
}

export class TeamsChatClient implements TeamsChatFace {
  private ownId: string | undefined;
  readonly graphBase = graphRoot();

  constructor(
    private readonly getToken: TokenSource,
    private readonly fetcher: TeamsFetch = graphFetch,
    private readonly getPresenceToken?: TokenSource,
    private readonly getPhotoToken?: TokenSource,
    /** The tokens of the channel functions and the upload (the sign-in's, by default). */
    private readonly access?: TeamsAccess,
  ) {}

  private async send(url: string, init: RequestInit = {}, token?: string): Promise<Response> {
    let bearer = token;
    if (bearer === undefined) {
      try {
        bearer = await this.getToken();
      } catch {
        throw new TeamsChatAuthError();
      }
    }
    let response: Response;
    try {
      response = await this.fetcher(url, { ...init, headers: { Authorization: 'Bearer ' + bearer, 'Content-Type': 'application/json' } });
    } catch (err) {
      throw withText(new TransientError(''), TEXT_UNREACHABLE, { provider: PROVIDER, details: err instanceof Error ? err.message : String(err) });
    }
    if (response.ok) return response;
    if (response.status === 401 || response.status === 403) throw new TeamsChatAuthError();
    const vars = { provider: PROVIDER, status: response.status };
    if (response.status === 429 || response.status >= 500) {
      throw withText(new TransientError('', retryAfterMs(response.headers.get('Retry-After'))), TEXT_ANSWERS, vars);
    }
    const details = (await response.text().catch(() => '')).slice(0, 300);
    throw withText(new Error(''), TEXT_FAILED, { ...vars, details });
  }

  private async graph<T>(path: string, init: RequestInit = {}): Promise<T> {
    const response = await this.send(this.graphBase + path, init);
    if (response.status === 204) return undefined as T;
    const text = await response.text();
    return (text.trim() === '' ? undefined : JSON.parse(text)) as T;
  }

  private post<T>(path: string, body: unknown): Promise<T> {
    return this.graph<T>(path, { method: 'POST', body: JSON.stringify(body) });
  }

  async me(): Promise<ChatPerson> {
    const raw = await this.graph<{ id: string; displayName?: string; mail?: string | null; userPrincipalName?: string }>('/me?$select=id,displayName,mail,userPrincipalName');
    this.ownId = raw.id;
    const address = raw.mail || raw.userPrincipalName;
    return { id: raw.id, displayName: raw.displayName ?? '', emails: address ? [address] : [] };
  }

  private async myId(): Promise<string | undefined> {
    if (this.ownId === undefined) await this.me().catch(() => undefined);
    return this.ownId;
  }

  async listRooms(): Promise<ChatRoom[]> {
    let answer: { value?: RawChat[] };
    try {
      answer = await this.graph('/me/chats?$expand=members,lastMessagePreview&$orderby=lastMessagePreview/createdDateTime desc&$top=50');
    } catch (err) {
      if (err instanceof TeamsChatAuthError) throw err;
      answer = await this.graph('/me/chats?$expand=members&$top=50');
    }
    const own = await this.myId();
    return (answer.value ?? [])
      .filter((chat) => !chat.viewpoint?.isHidden)
      .map((chat) => {
        const others = (chat.members ?? []).filter((m) => m.userId !== own).map((m) => m.displayName || m.email || '').filter((name) => name !== '');
        const room: ChatRoom = {
          id: chat.id,
          title: chat.topic || others.join(', ') || '—',
          type: chat.chatType === 'oneOnOne' ? 'direct' : 'group',
          service: 'msteams',
        };
        const last = chat.lastMessagePreview?.createdDateTime || chat.lastUpdatedDateTime || chat.createdDateTime;
        if (last) room.lastActivity = last;
        if (chat.createdDateTime) room.created = chat.createdDateTime;
        const read = chat.viewpoint?.lastMessageReadDateTime;
        if (read && !read.startsWith('0001')) room.readUntil = read;
        return room;
      });
  }

  private deepLink(chatId: string, messageId: string): string {
    const context = encodeURIComponent(JSON.stringify({ contextType: 'chat' }));
    return `${endpoint('teamsWeb').replace(/\/+$/, '')}/l/message/${encodeURIComponent(chatId)}/${encodeURIComponent(messageId)}?context=${context}`;
  }

  private hostedFiles(html: string): { files: string[]; foreign: number } {
    const files: string[] = [];
    let foreign = 0;
    for (const tag of imageTags(html)) {
      if (isEmojiImage(tag)) continue;
      const src = imageSource(tag);
      if (src.startsWith(this.graphBase) && src.includes('/hostedContents/')) files.push(src);
      else foreign += 1;
    }
    return { files, foreign };
  }

  private toMessage(raw: RawMessage, chatId: string, own: string | undefined): ChatMessage {
    const content = raw.body?.content ?? '';
    const isHtml = raw.body?.contentType === 'html';
    const lines = [isHtml ? teamsHtmlToPlain(content) : content];
    const message: ChatMessage = { id: raw.id, roomId: chatId, text: '', created: raw.createdDateTime ?? new Date().toISOString() };
    if (isHtml) {
      const { files, foreign } = this.hostedFiles(content);
      if (files.length > 0) message.files = files;
      if (foreign > 0) message.foreignImages = foreign;
      if (RICH_TAGS.test(content)) message.html = cleanTeamsHtml(content);
    }
    for (const attachment of raw.attachments ?? []) {
      if (attachment.contentType === 'reference' && attachment.contentUrl) lines.push(`📎 ${attachment.name ?? ''}: ${attachment.contentUrl}`);
      if (attachment.contentType === 'messageReference') {
        const quote = parseQuote(attachment);
        if (quote) message.quote = quote;
      }
      if (attachment.contentType === ADAPTIVE_CARD) message.hasCard = true;
    }
    message.text = lines.filter((line) => line !== '').join('\n');
    if (raw.from?.user?.id) message.personId = raw.from.user.id;
    if (raw.from?.user?.displayName) message.personName = raw.from.user.displayName;
    const reactions = aggregateReactions(
      (raw.reactions ?? []).map((r) => ({ emoji: reactionEmoji(r), mine: own !== undefined && r.user?.user?.id === own })).filter((r) => r.emoji !== ''),
    );
    if (reactions.length > 0) message.reactions = reactions;
    if (raw.lastEditedDateTime) message.edited = true;
    message.webUrl = this.deepLink(chatId, raw.id);
    return message;
  }

  async listMessages(chatId: string, top = 50, before?: string): Promise<ChatMessage[]> {
    let path = `/chats/${encodeURIComponent(chatId)}/messages?$top=${Math.min(top, 50)}`;
    // Encoded: a blank in a query is no valid address, and the native fetch refuses one.
    if (before) path += `&$orderby=${encodeURIComponent('createdDateTime desc')}&$filter=${encodeURIComponent('createdDateTime lt ' + before)}`;
    const [answer, own] = await Promise.all([this.graph<{ value?: RawMessage[] }>(path), this.myId()]);
    return (answer.value ?? []).filter(shown).map((raw) => this.toMessage(raw, chatId, own));
  }

  listChannelMessages(teamId: string, channelId: string, top = 30): Promise<ChatMessage[]> {
    return listChannelMessages(channelRoomId(teamId, channelId), top, this.access);
  }

  sendChannelMessage(teamId: string, channelId: string, text: string, markdown: boolean, parentId?: string): Promise<ChatMessage> {
    return postChannelMessage(channelRoomId(teamId, channelId), chatBodyHtml(text, markdown), parentId, this.access);
  }

  uploadChatFile(file: ChatFile, shareWith: string[]): Promise<UploadedChatFile> {
    return uploadTeamsChatFile(file, shareWith, this.access);
  }

  async searchMessages(query: string, size = 25): Promise<ChatMessage[]> {
    type Hit = { summary?: string; resource?: RawMessage & { chatId?: string } };
    const answer = await this.post<{ value?: { hitsContainers?: { hits?: Hit[] }[] }[] }>('/search/query', {
      requests: [{ entityTypes: ['chatMessage'], query: { queryString: query }, from: 0, size }],
    });
    const hits = answer.value?.[0]?.hitsContainers?.[0]?.hits ?? [];
    return hits
      .filter((hit) => hit.resource?.id && hit.resource.chatId)
      .map((hit) => {
        const r = hit.resource!;
        const content = r.body?.content;
        const text = content ? (r.body?.contentType === 'html' ? teamsHtmlToPlain(content) : content) : (hit.summary ?? '').replace(/<\/?c\d+>/g, '');
        const message: ChatMessage = { id: r.id, roomId: r.chatId!, text, created: r.createdDateTime ?? new Date().toISOString() };
        if (r.from?.user?.id) message.personId = r.from.user.id;
        if (r.from?.user?.displayName) message.personName = r.from.user.displayName;
        return message;
      });
  }

  async markRead(chatId: string): Promise<void> {
    let token: string;
    try {
      token = await this.getToken();
    } catch {
      throw new TeamsChatAuthError();
    }
    const tenantId = tenantOf(token);
    const own = await this.myId();
    if (!tenantId || !own) return;
    await this.send(this.graphBase + `/chats/${encodeURIComponent(chatId)}/markChatReadForUser`, { method: 'POST', body: JSON.stringify({ user: { id: own, tenantId } }) }, token);
  }

  async createChat(user: string): Promise<ChatRoom> {
    const own = await this.myId();
    const member = (who: string) => ({
      '@odata.type': '#microsoft.graph.aadUserConversationMember',
      roles: ['owner'],
      'user@odata.bind': `${this.graphBase}/users('${who.replace(/'/g, "''")}')`,
    });
    const raw = await this.post<RawChat>('/chats', { chatType: 'oneOnOne', members: [member(own ?? ''), member(user)] });
    return { id: raw.id, title: raw.topic || user, type: 'direct', lastActivity: raw.lastUpdatedDateTime ?? new Date().toISOString(), service: 'msteams' };
  }

  private async quoteOf(chatId: string, parentId: string): Promise<{ content: string; quote: ChatQuote } | undefined> {
    try {
      const parent = await this.graph<RawMessage>(`/chats/${encodeURIComponent(chatId)}/messages/${encodeURIComponent(parentId)}`);
      const html = parent.body?.content ?? '';
      const preview = (parent.body?.contentType === 'html' ? teamsHtmlToPlain(html, '📷 ') : html).trim().slice(0, 120);
      const sender = { id: parent.from?.user?.id ?? '', displayName: parent.from?.user?.displayName ?? '', userIdentityType: 'aadUser' };
      return {
        content: JSON.stringify({ messageId: parent.id, messagePreview: preview, messageSender: { user: sender } }),
        quote: { messageId: parent.id, name: sender.displayName, preview },
      };
    } catch {
      return undefined;
    }
  }

  async sendMessage(chatId: string, text: string, file?: ChatFile, parentId?: string, markdown = false): Promise<ChatMessage> {
    let body: Record<string, unknown>;
    let quote: ChatQuote | undefined;
    if (file) {
      if (!INLINE_TYPES.includes(file.contentType.toLowerCase())) throw withText(new Error(''), TEXT_TEAMS_IMAGES_ONLY);
      if (file.bytes.length > INLINE_MAX) throw withText(new Error(''), TEXT_TEAMS_IMAGE_TOO_LARGE);
      const lead = text !== '' ? chatBodyHtml(text, markdown) + '<br>' : '';
      body = {
        body: { contentType: 'html', content: `${lead}<img src="../hostedContents/1/$value" alt="${escapeChatText(file.name).replace(/"/g, '&quot;')}">` },
        hostedContents: [{ '@microsoft.graph.temporaryId': '1', contentBytes: bytesToBase64(file.bytes), contentType: file.contentType }],
      };
    } else {
      const parent = parentId ? await this.quoteOf(chatId, parentId) : undefined;
      if (parent && parentId) {
        quote = parent.quote;
        body = {
          body: { contentType: 'html', content: `<attachment id="${parentId}"></attachment>` + chatBodyHtml(text, markdown) },
          attachments: [{ id: parentId, contentType: 'messageReference', content: parent.content }],
        };
      } else body = { body: markdown ? { contentType: 'html', content: chatBodyHtml(text, true) } : { contentType: 'text', content: text } };
    }
    const raw = await this.post<RawMessage>(`/chats/${encodeURIComponent(chatId)}/messages`, body);
    const message: ChatMessage = { id: raw.id, roomId: chatId, text, created: raw.createdDateTime ?? new Date().toISOString() };
    const own = await this.myId();
    if (own) message.personId = own;
    const files = raw.body?.contentType === 'html' ? this.hostedFiles(raw.body.content ?? '').files : [];
    if (files.length > 0) message.files = files;
    if (quote) message.quote = quote;
    message.webUrl = this.deepLink(chatId, raw.id);
    return message;
  }

  async sendFileReference(chatId: string, text: string, uploaded: UploadedChatFile): Promise<ChatMessage> {
    const id = uploaded.id.replace(/[^A-Za-z0-9]/g, '').slice(0, 36) || String(Date.now());
    const lead = text !== '' ? escapeChatText(text) + '<br>' : '';
    const raw = await this.post<RawMessage>(`/chats/${encodeURIComponent(chatId)}/messages`, {
      body: { contentType: 'html', content: `${lead}<attachment id="${id}"></attachment>` },
      attachments: [{ id, contentType: 'reference', contentUrl: uploaded.webUrl, name: uploaded.name }],
    });
    const message: ChatMessage = {
      id: raw.id,
      roomId: chatId,
      text: [text, `📎 ${uploaded.name}: ${uploaded.webUrl}`].filter((line) => line !== '').join('\n'),
      created: raw.createdDateTime ?? new Date().toISOString(),
    };
    const own = await this.myId();
    if (own) message.personId = own;
    message.webUrl = this.deepLink(chatId, raw.id);
    return message;
  }

  async editMessage(chatId: string, messageId: string, text: string, markdown = false): Promise<void> {
    await this.graph(`/chats/${encodeURIComponent(chatId)}/messages/${encodeURIComponent(messageId)}`, {
      method: 'PATCH',
      body: JSON.stringify({ body: { contentType: 'html', content: chatBodyHtml(text, markdown) } }),
    });
  }

  async deleteMessage(chatId: string, messageId: string): Promise<void> {
    const own = await this.myId();
    await this.post(`/users/${encodeURIComponent(own ?? '')}/chats/${encodeURIComponent(chatId)}/messages/${encodeURIComponent(messageId)}/softDelete`, {});
  }

  async pinned(chatId: string): Promise<ChatPin[]> {
    const answer = await this.graph<{ value?: { id: string; message?: RawMessage | null }[] }>(`/chats/${encodeURIComponent(chatId)}/pinnedMessages?$expand=message`);
    return (answer.value ?? [])
      .filter((pin) => pin.message)
      .map((pin) => {
        const m = pin.message!;
        const content = m.body?.content ?? '';
        const text = (m.body?.contentType === 'html' ? teamsHtmlToPlain(content, '📷 ') : content).trim();
        return { pinId: pin.id, messageId: m.id, name: m.from?.user?.displayName ?? '', text };
      });
  }

  async pin(chatId: string, messageId: string): Promise<void> {
    await this.post(`/chats/${encodeURIComponent(chatId)}/pinnedMessages`, {
      'message@odata.bind': `${this.graphBase}/chats/${encodeURIComponent(chatId)}/messages/${encodeURIComponent(messageId)}`,
    });
  }

  async unpin(chatId: string, pinId: string): Promise<void> {
    await this.graph(`/chats/${encodeURIComponent(chatId)}/pinnedMessages/${encodeURIComponent(pinId)}`, { method: 'DELETE' });
  }

  async react(chatId: string, messageId: string, emoji: string, on: boolean): Promise<void> {
    await this.post(`/chats/${encodeURIComponent(chatId)}/messages/${encodeURIComponent(messageId)}/${on ? 'setReaction' : 'unsetReaction'}`, { reactionType: emoji });
  }

  async members(chatId: string): Promise<ChatMember[]> {
    const [answer, token] = await Promise.all([this.graph<{ value?: RawMember[] }>(`/chats/${encodeURIComponent(chatId)}/members`), this.getToken().catch(() => '')]);
    const ownTenant = tenantOf(token);
    return (answer.value ?? [])
      .filter((m) => m.email)
      .map((m) => {
        const member: ChatMember = { id: m.userId ?? '', name: m.displayName || m.email!, email: m.email! };
        if (ownTenant && m.tenantId) member.sameOrg = m.tenantId === ownTenant;
        return member;
      });
  }

  async presences(userIds: string[]): Promise<ChatPerson[]> {
    if (!this.getPresenceToken || userIds.length === 0) return [];
    let token: string;
    try {
      token = await this.getPresenceToken();
    } catch {
      return [];
    }
    const out: ChatPerson[] = [];
    for (let i = 0; i < userIds.length; i += PRESENCE_BATCH) {
      try {
        const response = await this.send(this.graphBase + '/communications/getPresencesByUserId', { method: 'POST', body: JSON.stringify({ ids: userIds.slice(i, i + PRESENCE_BATCH) }) }, token);
        type Raw = { id: string; activity?: string; availability?: string; statusMessage?: { message?: { content?: string } } | null };
        for (const p of ((await response.json()) as { value?: Raw[] }).value ?? []) {
          const person: ChatPerson = { id: p.id, displayName: '', emails: [] };
          const word = presenceWord(p.activity, p.availability);
          if (word) person.status = word;
          const note = (p.statusMessage?.message?.content ?? '').replace(/<[^>]*>/g, '').trim();
          if (note) person.statusMessage = note;
          out.push(person);
        }
      } catch {
        break;
      }
    }
    return out;
  }

  async photo(userId: string): Promise<ChatAvatar | null> {
    if (!this.getPhotoToken) return null;
    try {
      const token = await this.getPhotoToken();
      const response = await this.fetcher(this.graphBase + `/users/${encodeURIComponent(userId)}/photos/64x64/$value`, { headers: { Authorization: 'Bearer ' + token } });
      if (!response.ok) return null;
      return { bytes: new Uint8Array(await response.arrayBuffer()), contentType: response.headers.get('Content-Type') || 'image/jpeg' };
    } catch {
      return null;
    }
  }

  async downloadHosted(url: string): Promise<ChatDownload> {
    // Only hosted contents below the Graph root ever see the token.
    if (!url.startsWith(this.graphBase + '/') || !url.includes('/hostedContents/')) throw withText(new Error(''), TEXT_TEAMS_UNKNOWN_LINK);
    let token: string;
    try {
      token = await this.getToken();
    } catch {
      throw new TeamsChatAuthError();
    }
    const response = await this.fetcher(url, { headers: { Authorization: 'Bearer ' + token } });
    if (!response.ok) throw withText(new Error(''), TEXT_FAILED, { provider: PROVIDER, status: response.status, details: '' });
    const contentType = response.headers.get('Content-Type') || 'image/png';
    const subtype = (/^image\/([a-z0-9.+-]+)/i.exec(contentType)?.[1] ?? 'png').toLowerCase();
    return { name: 'Bild.' + (subtype === 'jpeg' ? 'jpg' : subtype), contentType, bytes: new Uint8Array(await response.arrayBuffer()) };
  }
}

function shown(raw: RawMessage): boolean {
  return (raw.messageType === undefined || raw.messageType === 'message') && !raw.deletedDateTime;
}

function parseQuote(attachment: { id?: string; content?: string | null }): ChatQuote | undefined {
  try {
    const content = JSON.parse(attachment.content ?? '{}') as { messageId?: string; messagePreview?: string; messageSender?: { user?: { displayName?: string } } };
    return { messageId: content.messageId || attachment.id || '', name: content.messageSender?.user?.displayName ?? '', preview: (content.messagePreview ?? '').trim() };
  } catch {
    return undefined;
  }
}

/**
 * Slack over its Web API with a user token. Every call is a form POST to
 * "<host>/api/<method>" with the token in the body, and Slack answers 200
 * with {ok:false, error} for most failures, so this provider reads its own
 * error codes instead of going through `chatRequest`. Messages carry only
 * user ids and Slack's angle-bracket markup; names are loaded one by one
 * with users.info and kept for the provider's life. The Web API answers
 * cross-origin form posts itself, so the page's own fetch carries them.
 */
import { TransientError, withText } from '../../core/errors.ts';
import type { ChatAccount, ChatFile, ChatMember, ChatMessage, ChatPerson, ChatProvider, ChatReaction, ChatRoom } from '../types.ts';
import { emojiFromName, reactionEntry } from './common.ts';
import { ChatGatewayRefusal, ChatProviderAuthError, ChatRequestError, TEXT_FAILED, TEXT_UNREACHABLE, type ChatFetch } from './http.ts';

const NAME = 'Slack';
export const TEXT_SLACK_REACTION = 'Diese Reaktion gibt es in Slack nicht.';
const AUTH_ERRORS = new Set(['invalid_auth', 'not_authed', 'token_revoked', 'token_expired', 'account_inactive']);
const KEPT_SUBTYPES = new Set(['thread_broadcast', 'file_share', 'me_message', 'bot_message']);
const MAX_PAGES = 5;

interface SlackUser {
  id: string;
  name?: string;
  real_name?: string;
  profile?: { display_name?: string; real_name?: string; email?: string };
}

interface SlackConversation {
  id: string;
  name?: string;
  is_im?: boolean;
  is_mpim?: boolean;
  is_channel?: boolean;
  is_private?: boolean;
  is_archived?: boolean;
  user?: string;
  updated?: number;
  purpose?: { value?: string };
}

interface SlackMessage {
  ts: string;
  user?: string;
  username?: string;
  text?: string;
  subtype?: string;
  thread_ts?: string;
  edited?: unknown;
  files?: { title?: string; name?: string }[];
  reactions?: { name: string; users?: string[]; count?: number }[];
  channel?: { id?: string };
}

type SlackAnswer<T> = T & { ok: boolean; error?: string; response_metadata?: { next_cursor?: string } };

const nameOf = (user: SlackUser | undefined) => user?.profile?.display_name || user?.profile?.real_name || user?.real_name || user?.name || '';
const tsToIso = (ts: string) => new Date(Math.round(Number(ts) * 1000)).toISOString();

function retryAfterMs(value: string | null): number | undefined {
  const seconds = Number(value);
  return value !== null && Number.isFinite(seconds) && seconds >= 0 ? seconds * 1000 : undefined;
}

/** The plain text of Slack's message markup; `names` answers a user id's name. */
export function slackMarkupToText(text: string, names: (id: string) => string): string {
  return text
    .replace(/<@([A-Z0-9]+)(?:\|([^>]*))?>/g, (_all, id: string, label?: string) => '@' + (names(id) || label || id))
    .replace(/<#[A-Z0-9]+\|([^>]*)>/g, '#$1')
    .replace(/<!(here|channel|everyone)(?:\|[^>]*)?>/g, '@$1')
    .replace(/<mailto:([^|>]+)\|[^>]*>/g, '$1')
    .replace(/<((?:https?|ftp):[^|>]+)\|([^>]+)>/g, '$2 ($1)')
    .replace(/<((?:https?|ftp|mailto):[^|>]+)>/g, '$1')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&amp;/g, '&');
}

const MENTIONED = /<@([A-Z0-9]+)(?:\|[^>]*)?>/g;

export class SlackProvider implements ChatProvider {
  readonly service = 'slack';
  private readonly base: string;
  private readonly users = new Map<string, SlackUser>();
  private ownId: string | undefined;

  constructor(
    private readonly account: ChatAccount,
    private readonly fetcher: ChatFetch = (url, init) => fetch(url, init),
  ) {
    this.base = account.baseUrl + '/api';
  }

  /** One Web API call; Slack's error codes become the providers' errors. */
  private async call<T>(method: string, params: Record<string, string | number | boolean> = {}): Promise<SlackAnswer<T>> {
    const body = new URLSearchParams({ token: this.account.token });
    for (const [key, value] of Object.entries(params)) body.set(key, String(value));
    let response: Response;
    try {
      response = await this.fetcher(this.base + '/' + method, { method: 'POST', body });
    } catch (err) {
      if ((err instanceof DOMException && err.name === 'AbortError') || err instanceof ChatGatewayRefusal) throw err;
      throw withText(new TypeError(''), TEXT_UNREACHABLE, { provider: NAME, details: err instanceof Error ? err.message : String(err) });
    }
    const answer = (await response.json().catch(() => null)) as SlackAnswer<T> | null;
    const error = answer && typeof answer === 'object' ? (answer.ok ? undefined : (answer.error ?? 'http_' + response.status)) : 'http_' + response.status;
    if (error === undefined && response.ok) return answer!;
    const code = error ?? 'http_' + response.status;
    if (AUTH_ERRORS.has(code) || response.status === 401) throw new ChatProviderAuthError(NAME, 401);
    const vars = { provider: NAME, status: response.status, details: code };
    if (response.status === 429 || code === 'ratelimited') {
      throw Object.assign(withText(new TransientError('', retryAfterMs(response.headers.get('Retry-After'))), TEXT_FAILED, vars), { status: 429 });
    }
    throw new ChatRequestError(TEXT_FAILED, vars, response.status);
  }

  private async user(id: string): Promise<SlackUser | undefined> {
    const known = this.users.get(id);
    if (known) return known;
    try {
      const answer = await this.call<{ user?: SlackUser }>('users.info', { user: id });
      if (answer.user) this.users.set(id, answer.user);
      return answer.user;
    } catch (err) {
      if (err instanceof ChatProviderAuthError) throw err;
      return undefined;
    }
  }

  private async loadUsers(ids: Iterable<string>): Promise<void> {
    for (const id of new Set(ids)) await this.user(id);
  }

  private text(raw: string): string {
    return slackMarkupToText(raw, (id) => nameOf(this.users.get(id)));
  }

  private async ensureOwnId(): Promise<string> {
    if (this.ownId === undefined) this.ownId = (await this.call<{ user_id: string }>('auth.test')).user_id;
    return this.ownId;
  }

  async me(): Promise<ChatPerson> {
    const id = await this.ensureOwnId();
    const user = await this.user(id);
    const email = user?.profile?.email;
    return { id, displayName: nameOf(user) || id, emails: email ? [email] : [] };
  }

  async listRooms(): Promise<ChatRoom[]> {
    const conversations: SlackConversation[] = [];
    let cursor = '';
    for (let page = 0; page < MAX_PAGES; page++) {
      const params: Record<string, string | number | boolean> = { types: 'public_channel,private_channel,mpim,im', exclude_archived: true, limit: 200 };
      if (cursor) params.cursor = cursor;
      const answer = await this.call<{ channels?: SlackConversation[] }>('users.conversations', params);
      conversations.push(...(answer.channels ?? []));
      cursor = answer.response_metadata?.next_cursor ?? '';
      if (!cursor) break;
    }
    const live = conversations.filter((c) => !c.is_archived);
    await this.loadUsers(live.filter((c) => c.is_im && c.user).map((c) => c.user!));
    return live.map((c) => {
      const room: ChatRoom = { id: c.id, title: '', type: 'group', service: this.service };
      if (c.is_im) {
        room.type = 'direct';
        room.title = nameOf(this.users.get(c.user ?? '')) || 'Direktnachricht';
      } else if (c.is_mpim) {
        room.title = (c.purpose?.value ?? '').replace('Group messaging with: ', '').trim() || c.name || c.id;
      } else {
        room.title = '# ' + (c.name ?? c.id);
        if (!c.is_private) room.isPublic = true;
      }
      if (c.updated) room.lastActivity = new Date(c.updated > 1e12 ? c.updated : c.updated * 1000).toISOString();
      return room;
    });
  }

  private toMessage(roomId: string, raw: SlackMessage, own: string): ChatMessage {
    const files = (raw.files ?? []).map((file) => '📎 ' + (file.title || file.name || ''));
    const text = [this.text(raw.text ?? ''), ...files].filter(Boolean).join('\n');
    const message: ChatMessage = { id: raw.ts, roomId, text, created: tsToIso(raw.ts) };
    if (raw.user) message.personId = raw.user;
    message.personName = nameOf(this.users.get(raw.user ?? '')) || raw.username || 'Bot';
    if (raw.thread_ts && raw.thread_ts !== raw.ts) message.parentId = raw.thread_ts;
    if (raw.edited) message.edited = true;
    const reactions = new Map<string, ChatReaction>();
    for (const reaction of raw.reactions ?? []) {
      const emoji = emojiFromName(reaction.name);
      const users = reaction.users ?? [];
      const known = reactions.get(emoji) ?? { emoji, count: 0, mine: false };
      known.count += Math.max(reaction.count ?? users.length, 1);
      known.mine ||= users.includes(own);
      reactions.set(emoji, known);
    }
    if (reactions.size > 0) message.reactions = [...reactions.values()];
    return message;
  }

  async listMessages(roomId: string, limit = 50): Promise<ChatMessage[]> {
    const own = await this.ensureOwnId();
    const answer = await this.call<{ messages?: SlackMessage[] }>('conversations.history', { channel: roomId, limit: Math.min(limit, 100) });
    const kept = (answer.messages ?? []).filter((m) => !m.subtype || KEPT_SUBTYPES.has(m.subtype));
    await this.loadUsers(kept.flatMap((m) => [...(m.user ? [m.user] : []), ...[...(m.text ?? '').matchAll(MENTIONED)].map((hit) => hit[1]!)]));
    return kept.map((m) => this.toMessage(roomId, m, own)).sort((a, b) => (a.created < b.created ? -1 : a.created > b.created ? 1 : 0));
  }

  async sendMessage(roomId: string, text: string): Promise<ChatMessage> {
    const own = await this.ensureOwnId();
    const answer = await this.call<{ ts: string }>('chat.postMessage', { channel: roomId, text });
    return { id: answer.ts, roomId, text, created: tsToIso(answer.ts), personId: own };
  }

  async sendFile(roomId: string, file: ChatFile, caption: string): Promise<ChatMessage> {
    const own = await this.ensureOwnId();
    const target = await this.call<{ upload_url: string; file_id: string }>('files.getUploadURLExternal', { filename: file.name, length: file.bytes.length });
    try {
      await this.fetcher(target.upload_url, { method: 'POST', body: new Blob([file.bytes as BlobPart], { type: file.contentType || 'application/octet-stream' }) });
    } catch (err) {
      throw withText(new TypeError(''), TEXT_UNREACHABLE, { provider: NAME, details: err instanceof Error ? err.message : String(err) });
    }
    const params: Record<string, string> = { files: JSON.stringify([{ id: target.file_id, title: file.name }]), channel_id: roomId };
    if (caption.trim() !== '') params.initial_comment = caption;
    await this.call('files.completeUploadExternal', params);
    return { id: 'file-' + target.file_id, roomId, text: caption, created: new Date().toISOString(), personId: own, files: [file.name] };
  }

  async react(roomId: string, messageId: string, emoji: string, on: boolean): Promise<void> {
    const entry = reactionEntry(emoji);
    if (!entry) throw withText(new Error(''), TEXT_SLACK_REACTION);
    await this.call(on ? 'reactions.add' : 'reactions.remove', { channel: roomId, timestamp: messageId, name: entry.slack });
  }

  async searchMessages(query: string, limit = 30): Promise<ChatMessage[]> {
    const own = await this.ensureOwnId();
    const answer = await this.call<{ messages?: { matches?: SlackMessage[] } }>('search.messages', { query, count: limit, sort: 'timestamp' });
    const matches = (answer.messages?.matches ?? []).filter((m) => m.channel?.id);
    await this.loadUsers(matches.flatMap((m) => (m.user ? [m.user] : [])));
    return matches.map((m) => this.toMessage(m.channel!.id!, m, own));
  }

  async markRead(roomId: string): Promise<void> {
    const answer = await this.call<{ messages?: SlackMessage[] }>('conversations.history', { channel: roomId, limit: 1 });
    const newest = answer.messages?.[0]?.ts;
    if (newest) await this.call('conversations.mark', { channel: roomId, ts: newest });
  }

  async members(roomId: string): Promise<ChatMember[]> {
    const answer = await this.call<{ members?: string[] }>('conversations.members', { channel: roomId, limit: 200 });
    const ids = answer.members ?? [];
    await this.loadUsers(ids.slice(0, 50));
    return ids.map((id) => {
      const user = this.users.get(id);
      return { id, name: nameOf(user) || id, email: user?.profile?.email ?? '' };
    });
  }
}

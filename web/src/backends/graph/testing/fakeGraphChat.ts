/**
 * The Teams resources of the fake Microsoft Graph, kept apart from the mail
 * resources of fakeGraph.ts, which hands them every request first: chats
 * ($expand=members,lastMessagePreview; $top with "@odata.nextLink"; an
 * $orderby the tenant may refuse with 400), chat messages (paged, $filter
 * "createdDateTime lt", hostedContents stored from a POST and served as
 * "…/hostedContents/<id>/$value"), reactions, soft deletes, pins, members,
 * markChatReadForUser, "POST /chats", presences (at most 650 ids a call,
 * as Graph allows), 64x64 photos (404 without one), the chat message
 * search, joined teams, channels with their messages and replies, and the
 * OneDrive chat-file folder with simple uploads and upload sessions (202
 * with nextExpectedRanges per piece, the item when the last byte arrived;
 * the session address is pre-authorised, so it takes no bearer).
 * Any path can be made to fail with a status and Retry-After (`failures`);
 * errors come as {"error":{"code","message"}}.
 */
import { takePiece, type FakeUploadSession } from './fakeUploadSession.ts';

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': 'Authorization, Content-Type, Content-Range, Prefer',
  'Access-Control-Allow-Methods': 'GET, POST, PATCH, PUT, DELETE',
  'Access-Control-Expose-Headers': 'Retry-After',
};

function json(status: number, value: unknown, headers: Record<string, string> = {}): Response {
  return new Response(status === 204 ? null : JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json', ...CORS, ...headers } });
}

function error(status: number, code: string, message: string, headers: Record<string, string> = {}): Response {
  return json(status, { error: { code, message } }, headers);
}

export interface FakeChatMember {
  userId: string;
  displayName: string;
  email: string;
  tenantId?: string;
}

export interface FakeChatMessage {
  id: string;
  messageType?: string;
  createdDateTime: string;
  lastEditedDateTime?: string;
  deletedDateTime?: string;
  from?: { user: { id: string; displayName: string } };
  body: { contentType: 'text' | 'html'; content: string };
  attachments?: Record<string, unknown>[];
  reactions?: { reactionType: string; displayName?: string; user: { user: { id: string } } }[];
  hosted?: Record<string, { bytes: Uint8Array; contentType: string }>;
  replies?: FakeChatMessage[];
}

export interface FakeChat {
  id: string;
  topic?: string | null;
  chatType: 'oneOnOne' | 'group' | 'meeting';
  createdDateTime: string;
  lastUpdatedDateTime: string;
  members: FakeChatMember[];
  messages: FakeChatMessage[];
  pins: { id: string; messageId: string }[];
  viewpoint?: { isHidden?: boolean; lastMessageReadDateTime?: string };
  readBy: { id: string; tenantId: string }[];
}

export interface FakeTeam {
  id: string;
  displayName: string;
  isArchived?: boolean;
  description?: string;
  webUrl?: string;
  channels: { id: string; displayName: string; description?: string; messages: FakeChatMessage[] }[];
}

export interface FakeDriveItem {
  id: string;
  name: string;
  webUrl: string;
  bytes: Uint8Array;
  contentType: string;
  invited: string[];
}

export class FakeGraphChat {
  readonly chats: FakeChat[] = [];
  readonly teams: FakeTeam[] = [];
  /** User id -> Graph presence ({activity, availability, statusMessage}). */
  readonly presences = new Map<string, Record<string, unknown>>();
  /** User id -> photo bytes (JPEG); users not here answer 404. */
  readonly photos = new Map<string, Uint8Array>();
  /** OneDrive items under "Microsoft Teams-Chatdateien", by name. */
  readonly files = new Map<string, FakeDriveItem>();
  /** Path prefix (after "/v1.0") -> failures still to answer: status, Retry-After, and the method they hit (any when unset). */
  readonly failures = new Map<string, { status: number; retryAfter?: string; method?: string }[]>();
  /** The piece requests of upload sessions: Content-Range and whether a bearer came along. */
  readonly uploadPieces: { range: string; bytes: number; withAuth: boolean }[] = [];
  /** The ids of every presence call, one entry per call. */
  readonly presenceCalls: string[][] = [];
  /** While set, chats with $orderby answer 400 as some tenants do. */
  refuseOrderBy = false;
  private readonly sessions = new Map<string, FakeUploadSession>();
  private serial = 0;

  addChat(fields: Partial<FakeChat> & { id: string }): FakeChat {
    const chat: FakeChat = { chatType: 'group', createdDateTime: '2026-12-01T08:00:00Z', lastUpdatedDateTime: '2026-12-01T08:00:00Z', members: [], messages: [], pins: [], readBy: [], ...fields };
    this.chats.push(chat);
    return chat;
  }

  /** Answers an upload-session piece (no bearer needed), or null for other paths. */
  routeUpload(method: string, url: URL, headers: Headers, body: Uint8Array | undefined): Response | null {
    const m = /^\/upload\/([^/]+)$/.exec(url.pathname);
    if (!m || method !== 'PUT') return null;
    const session = this.sessions.get(m[1]!);
    if (!session) return error(404, 'itemNotFound', 'The upload session was not found.');
    const range = headers.get('Content-Range') ?? '';
    this.uploadPieces.push({ range, bytes: body?.length ?? 0, withAuth: headers.has('Authorization') });
    const outcome = takePiece(session, range, body);
    if (outcome.kind === 'badRange') return error(416, 'invalidRange', 'The Content-Range does not match the expected range.');
    if (outcome.kind === 'more') return json(202, { expirationDateTime: '2026-12-02T08:00:00Z', nextExpectedRanges: [`${outcome.next}-`] });
    const bytes = outcome.bytes;
    this.sessions.delete(m[1]!);
    return json(201, this.storeFile(session.path, bytes, 'application/octet-stream'));
  }

  /** The answer for a Teams, presence, photo or chat-file path, or null for any other. */
  route(method: string, url: URL, body: string | undefined, raw: Uint8Array | undefined, headers: Headers): Response | null {
    const path = decodeURIComponent(url.pathname.replace(/^\/v1\.0/, ''));
    if (!/^\/(me\/chats|chats|communications|users\/[^/]+\/(photos|chats)|search|me\/joinedTeams|teams|me\/drive\/(root:|items))/.test(path)) return null;
    for (const [prefix, list] of this.failures) {
      if (!path.startsWith(prefix) || list.length === 0 || (list[0]!.method && list[0]!.method !== method)) continue;
      const failure = list.shift()!;
      const code = failure.status === 429 ? 'TooManyRequests' : failure.status === 403 ? 'Forbidden' : failure.status === 401 ? 'InvalidAuthenticationToken' : 'ServiceUnavailable';
      return error(failure.status, code, 'injected', failure.retryAfter !== undefined ? { 'Retry-After': failure.retryAfter } : {});
    }
    const input = body && method !== 'PUT' ? (JSON.parse(body) as Record<string, unknown>) : {};
    const q = url.searchParams;
    let m: RegExpExecArray | null;
    if (path === '/me/chats' && method === 'GET') return this.listChats(url);
    if (path === '/chats' && method === 'POST') return this.createChat(input);
    if ((m = /^\/chats\/([^/]+)\/(.*)$/.exec(path))) {
      const chat = this.chats.find((c) => c.id === m![1]);
      if (!chat) return error(404, 'NotFound', 'Chat not found.');
      return this.chatRoute(chat, method, m[2]!, url, input);
    }
    if ((m = /^\/users\/[^/]+\/chats\/([^/]+)\/messages\/([^/]+)\/softDelete$/.exec(path)) && method === 'POST') {
      const message = this.chats.find((c) => c.id === m![1])?.messages.find((x) => x.id === m![2]);
      if (!message) return error(404, 'NotFound', 'Message not found.');
      message.deletedDateTime = '2026-12-01T09:00:00Z';
      return json(204, null);
    }
    if (path === '/communications/getPresencesByUserId' && method === 'POST') {
      const ids = (input.ids as string[] | undefined) ?? [];
      if (ids.length > 650) return error(400, 'BadRequest', 'The number of ids exceeds the limit of 650.');
      this.presenceCalls.push(ids);
      return json(200, { value: ids.filter((id) => this.presences.has(id)).map((id) => ({ id, ...this.presences.get(id) })) });
    }
    if ((m = /^\/users\/([^/]+)\/photos\/64x64\/\$value$/.exec(path))) {
      const photo = this.photos.get(m[1]!);
      if (!photo) return error(404, 'ImageNotFound', 'The photo wasn’t found.');
      return new Response(photo as Uint8Array<ArrayBuffer>, { status: 200, headers: { ...CORS, 'Content-Type': 'image/jpeg' } });
    }
    if (path === '/search/query' && method === 'POST') return this.search(input);
    if (path === '/me/joinedTeams') return json(200, { value: this.teams.map(({ id, displayName, description, isArchived }) => ({ id, displayName, description: description ?? null, isArchived: isArchived === true })) });
    if ((m = /^\/teams\/([^/]+)(?:\/(.*))?$/.exec(path))) {
      const team = this.teams.find((t) => t.id === m![1]);
      if (!team) return error(404, 'NotFound', 'Team not found.');
      return this.teamRoute(team, method, m[2], q, input);
    }
    if ((m = /^\/me\/drive\/root:\/Microsoft Teams-Chatdateien\/([^/:]+):\/(content|createUploadSession)$/.exec(path))) {
      const name = m[1]!;
      if (m[2] === 'content' && method === 'PUT') {
        if (q.get('@microsoft.graph.conflictBehavior') !== 'rename') return error(409, 'nameAlreadyExists', 'The name is taken.');
        return json(201, this.storeFile(name, raw ?? new Uint8Array(), headers.get('Content-Type') ?? 'application/octet-stream'));
      }
      if (m[2] === 'createUploadSession' && method === 'POST') {
        const id = 'session-' + ++this.serial;
        this.sessions.set(id, { path: name, received: [], next: 0 });
        return json(200, { uploadUrl: `${url.origin}/upload/${id}`, expirationDateTime: '2026-12-02T08:00:00Z' });
      }
    }
    if ((m = /^\/me\/drive\/items\/([^/]+)\/invite$/.exec(path)) && method === 'POST') {
      const item = [...this.files.values()].find((f) => f.id === m![1]);
      if (!item) return error(404, 'itemNotFound', 'Item not found.');
      item.invited.push(...((input.recipients as { email: string }[] | undefined) ?? []).map((r) => r.email));
      return json(200, { value: [] });
    }
    return error(400, 'BadRequest', 'Unsupported in the fake: ' + method + ' ' + path);
  }

  private storeFile(name: string, bytes: Uint8Array, contentType: string): Record<string, unknown> {
    let stored = name;
    for (let n = 1; this.files.has(stored); n += 1) stored = name.replace(/(\.[^.]*)?$/, ` ${n}$1`);
    const item: FakeDriveItem = { id: '01ITEM' + ++this.serial + '!x', name: stored, webUrl: 'https://contoso-my.example.com/personal/' + encodeURIComponent(stored), bytes, contentType, invited: [] };
    this.files.set(stored, item);
    return { id: item.id, name: item.name, webUrl: item.webUrl, size: bytes.length };
  }

  private page(values: unknown[], url: URL, top: number): Response {
    const skip = Number(url.searchParams.get('$skip') ?? 0);
    const out: Record<string, unknown> = { value: values.slice(skip, skip + top) };
    if (skip + top < values.length) {
      const next = new URL(url);
      next.searchParams.set('$skip', String(skip + top));
      out['@odata.nextLink'] = next.toString();
    }
    return json(200, out);
  }

  private listChats(url: URL): Response {
    const q = url.searchParams;
    if (q.has('$orderby') && this.refuseOrderBy) return error(400, 'BadRequest', 'OrderBy on lastMessagePreview is not supported.');
    const expand = q.get('$expand') ?? '';
    const last = (chat: FakeChat) => chat.messages.filter((x) => !x.deletedDateTime).at(-1);
    const values = this.chats.map((chat) => {
      const out: Record<string, unknown> = { id: chat.id, topic: chat.topic ?? null, chatType: chat.chatType, createdDateTime: chat.createdDateTime, lastUpdatedDateTime: chat.lastUpdatedDateTime };
      out.viewpoint = { isHidden: chat.viewpoint?.isHidden === true, lastMessageReadDateTime: chat.viewpoint?.lastMessageReadDateTime ?? '0001-01-01T00:00:00Z' };
      if (expand.includes('members')) out.members = chat.members.map((m) => ({ '@odata.type': '#microsoft.graph.aadUserConversationMember', ...m }));
      if (expand.includes('lastMessagePreview')) out.lastMessagePreview = last(chat) ? { id: last(chat)!.id, createdDateTime: last(chat)!.createdDateTime } : null;
      return out;
    });
    return this.page(values, url, Math.min(Number(q.get('$top') ?? 20), 50));
  }

  private createChat(input: Record<string, unknown>): Response {
    const members = ((input.members as Record<string, unknown>[] | undefined) ?? []).map((m) => /users\('([^']+)'\)/.exec(String(m['user@odata.bind'] ?? ''))?.[1] ?? '');
    if (input.chatType !== 'oneOnOne' || members.length !== 2 || members.some((m) => m === '')) return error(400, 'BadRequest', 'A one-on-one chat needs two members.');
    const chat = this.addChat({ id: '19:' + members.join('_') + '@unq.gbl.spaces', chatType: 'oneOnOne', members: members.map((userId) => ({ userId, displayName: userId, email: userId })) });
    return json(201, { id: chat.id, topic: null, chatType: chat.chatType, lastUpdatedDateTime: chat.lastUpdatedDateTime });
  }

  private messageJson(message: FakeChatMessage, chatId: string): Record<string, unknown> {
    const { hosted: _hosted, replies, ...rest } = message;
    return { messageType: 'message', chatId, attachments: [], reactions: [], ...rest, ...(replies ? { replies: replies.map((r) => this.messageJson(r, chatId)) } : {}) };
  }

  private chatRoute(chat: FakeChat, method: string, rest: string, url: URL, input: Record<string, unknown>): Response {
    const q = url.searchParams;
    let m: RegExpExecArray | null;
    if (rest === 'messages' && method === 'GET') {
      let list = [...chat.messages].sort((a, b) => b.createdDateTime.localeCompare(a.createdDateTime));
      const before = /createdDateTime lt (\S+)/.exec(q.get('$filter') ?? '')?.[1];
      if (before) list = list.filter((x) => x.createdDateTime < before);
      const top = Number(q.get('$top') ?? 20);
      if (top > 50) return error(400, 'BadRequest', '$top must be at most 50.');
      return this.page(list.map((x) => this.messageJson(x, chat.id)), url, top);
    }
    if (rest === 'messages' && method === 'POST') return this.postMessage(chat, input, url);
    if ((m = /^messages\/([^/]+)(?:\/(.*))?$/.exec(rest))) {
      const message = chat.messages.find((x) => x.id === m![1]);
      if (!message) return error(404, 'NotFound', 'Message not found.');
      const action = m[2];
      if (!action && method === 'GET') return json(200, this.messageJson(message, chat.id));
      if (!action && method === 'PATCH') {
        message.body = input.body as FakeChatMessage['body'];
        message.lastEditedDateTime = '2026-12-01T09:00:00Z';
        return json(204, null);
      }
      if ((action === 'setReaction' || action === 'unsetReaction') && method === 'POST') {
        const me = this.me();
        message.reactions = (message.reactions ?? []).filter((r) => !(r.user.user.id === me && r.reactionType === input.reactionType));
        if (action === 'setReaction') message.reactions.push({ reactionType: String(input.reactionType), displayName: String(input.reactionType), user: { user: { id: me } } });
        return json(204, null);
      }
      const hosted = action ? /^hostedContents\/([^/]+)\/\$value$/.exec(action) : null;
      if (hosted && method === 'GET') {
        const content = message.hosted?.[hosted[1]!];
        if (!content) return error(404, 'NotFound', 'Hosted content not found.');
        return new Response(content.bytes as Uint8Array<ArrayBuffer>, { status: 200, headers: { ...CORS, 'Content-Type': content.contentType } });
      }
    }
    if (rest === 'members' && method === 'GET') return json(200, { value: chat.members.map((x) => ({ '@odata.type': '#microsoft.graph.aadUserConversationMember', id: 'm-' + x.userId, ...x })) });
    if (rest === 'markChatReadForUser' && method === 'POST') {
      const user = input.user as { id?: string; tenantId?: string } | undefined;
      if (!user?.id || !user.tenantId) return error(400, 'BadRequest', 'user.id and user.tenantId are required.');
      chat.readBy.push({ id: user.id, tenantId: user.tenantId });
      return json(204, null);
    }
    if (rest === 'pinnedMessages' && method === 'GET') {
      return json(200, { value: chat.pins.map((p) => ({ id: p.id, message: ((x) => (x ? this.messageJson(x, chat.id) : null))(chat.messages.find((x) => x.id === p.messageId)) })) });
    }
    if (rest === 'pinnedMessages' && method === 'POST') {
      const messageId = /messages\/([^/]+)$/.exec(String(input['message@odata.bind'] ?? ''))?.[1];
      if (!messageId || !chat.messages.some((x) => x.id === decodeURIComponent(messageId))) return error(400, 'BadRequest', 'message@odata.bind is required.');
      chat.pins.push({ id: 'pin-' + ++this.serial, messageId: decodeURIComponent(messageId) });
      return json(201, {});
    }
    if ((m = /^pinnedMessages\/([^/]+)$/.exec(rest)) && method === 'DELETE') {
      const before = chat.pins.length;
      chat.pins.splice(0, chat.pins.length, ...chat.pins.filter((p) => p.id !== m![1]));
      return before === chat.pins.length ? error(404, 'NotFound', 'Pin not found.') : json(204, null);
    }
    return error(400, 'BadRequest', 'Unsupported in the fake: ' + method + ' chats/' + rest);
  }

  /** The signed-in user's id as the chats know it (the first member's, by convention of the tests). */
  ownId = '00000000-0000-0000-66f3-3332eca7ea81';
  private me(): string {
    return this.ownId;
  }

  private postMessage(chat: FakeChat, input: Record<string, unknown>, url: URL): Response {
    const body = input.body as FakeChatMessage['body'] | undefined;
    if (!body || (body.contentType !== 'text' && body.contentType !== 'html') || typeof body.content !== 'string') return error(400, 'BadRequest', 'body is required.');
    const id = String(Date.parse('2026-12-01T10:00:00Z') + ++this.serial);
    const message: FakeChatMessage = { id, createdDateTime: new Date(Date.parse('2026-12-01T10:00:00Z') + this.serial * 1000).toISOString(), from: { user: { id: this.me(), displayName: 'Jana Kühn' } }, body: { ...body } };
    const hosted = (input.hostedContents as { '@microsoft.graph.temporaryId'?: string; contentBytes?: string; contentType?: string }[] | undefined) ?? [];
    for (const part of hosted) {
      const temp = part['@microsoft.graph.temporaryId'];
      if (!temp || !part.contentBytes || !part.contentType) return error(400, 'BadRequest', 'hostedContents need a temporary id, bytes and type.');
      const hid = 'aWQ9' + ++this.serial;
      message.hosted = { ...message.hosted, [hid]: { bytes: new Uint8Array(Buffer.from(part.contentBytes, 'base64')), contentType: part.contentType } };
      message.body.content = message.body.content.replace(`../hostedContents/${temp}/$value`, `${url.origin}/v1.0/chats/${chat.id}/messages/${id}/hostedContents/${hid}/$value`);
    }
    if (Array.isArray(input.attachments)) message.attachments = input.attachments as Record<string, unknown>[];
    chat.messages.push(message);
    chat.lastUpdatedDateTime = message.createdDateTime;
    return json(201, this.messageJson(message, chat.id));
  }

  private search(input: Record<string, unknown>): Response {
    const request = (input.requests as { entityTypes?: string[]; query?: { queryString?: string }; size?: number }[] | undefined)?.[0];
    if (!request || request.entityTypes?.[0] !== 'chatMessage') return error(400, 'BadRequest', 'entityTypes must be chatMessage.');
    const needle = (request.query?.queryString ?? '').toLowerCase();
    const hits = this.chats.flatMap((chat) =>
      chat.messages
        .filter((x) => !x.deletedDateTime && x.body.content.toLowerCase().includes(needle))
        .map((x) => ({ hitId: x.id, summary: x.body.content.replace(new RegExp(needle, 'ig'), (w) => `<c0>${w}</c0>`), resource: { '@odata.type': '#microsoft.graph.chatMessage', ...this.messageJson(x, chat.id) } })),
    );
    return json(200, { value: [{ searchTerms: [needle], hitsContainers: [{ hits: hits.slice(0, request.size ?? 25), total: hits.length, moreResultsAvailable: hits.length > (request.size ?? 25) }] }] });
  }

  private teamRoute(team: FakeTeam, method: string, rest: string | undefined, q: URLSearchParams, input: Record<string, unknown>): Response {
    if (!rest) return json(200, { id: team.id, webUrl: team.webUrl ?? null });
    if (rest === 'channels') return json(200, { value: team.channels.map(({ id, displayName, description }) => ({ id, displayName, description: description ?? null })) });
    const m = /^channels\/([^/]+)\/messages(?:\/([^/]+)\/replies)?$/.exec(rest);
    const channel = m ? team.channels.find((c) => c.id === m[1]) : undefined;
    if (!m || !channel) return error(404, 'NotFound', 'Channel not found.');
    if (method === 'GET') return json(200, { value: channel.messages.slice(0, Number(q.get('$top') ?? 20)).map((x) => this.messageJson(x, '')) });
    const body = input.body as FakeChatMessage['body'];
    const message: FakeChatMessage = { id: 'cm-' + ++this.serial, createdDateTime: '2026-12-01T10:00:00Z', from: { user: { id: this.me(), displayName: 'Jana Kühn' } }, body };
    if (m[2]) {
      const parent = channel.messages.find((x) => x.id === m[2]);
      if (!parent) return error(404, 'NotFound', 'Message not found.');
      (parent.replies ??= []).push(message);
    } else channel.messages.push(message);
    return json(201, this.messageJson(message, ''));
  }
}

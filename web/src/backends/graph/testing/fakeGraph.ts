/**
 * A fake of Microsoft Graph v1.0's mail resources for tests, as a Request ->
 * Response handler: one mailbox per "/me" and per "/users/<address>", with
 * folder and child-folder listings paged by $top with "@odata.nextLink",
 * message delta paged by Prefer "odata.maxpagesize" ending in a deltaLink,
 * createReply/createForward drafts, sendMail, attachments, extended
 * properties, masterCategories, the inbox's messageRules (list, create,
 * delete; a set status makes them all fail), and "$batch" whose parts answer on their
 * own (a part can be made to answer 429 with Retry-After a number of times).
 * The drive's app folder holds items by name ("drive/special/approot:/<name>"
 * with lastModifiedDateTime, 404 itemNotFound before the first upload, and
 * ":/content" GET and PUT).
 * Message listings with $select are paged by $top and $skip in
 * receivedDateTime order and carry the expanded extended properties (item
 * class 0x001A, size 0x0E08, icon 0x1080); "messages/<id>/$value" answers
 * the raw message; `failNext` answers the next requests with an error
 * status and Retry-After (503 for a busy service).
 * Bearer tokens are checked (401 InvalidAuthenticationToken), errors come as
 * {"error":{"code","message"}}, every answer carries CORS headers. Mail
 * tips, the people search and "/me" are answered by `people`
 * (fakeGraphPeople.ts).
 */
import { FakeGraphCalendar } from './fakeGraphCalendar.ts';
import { FakeTodo } from './fakeGraphTodo.ts';
import { FakeGraphPeople } from './fakeGraphPeople.ts';
import { FakeGraphDrive } from './fakeGraphDrive.ts';
import { FakeGraphChat } from './fakeGraphChat.ts';

export interface FakeFolder {
  id: string;
  displayName: string;
  parentFolderId: string;
  wellKnownName?: string;
}

export interface FakeMessage {
  id: string;
  folderId: string;
  subject: string;
  from: string;
  receivedDateTime: string;
  isRead: boolean;
  isDraft: boolean;
  flag: 'flagged' | 'notFlagged';
  categories: string[];
  body: string;
  version: number;
  props: Record<string, string>;
  attachments: { id: string; name: string; contentType: string; contentBytes: string }[];
  toRecipients?: unknown[];
}

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': 'Authorization, Content-Type, Content-Range, Prefer',
  'Access-Control-Allow-Methods': 'GET, POST, PATCH, PUT, DELETE',
  'Access-Control-Expose-Headers': 'Retry-After',
};

function json(status: number, value: unknown, headers: Record<string, string> = {}): Response {
  return new Response(status === 204 ? null : JSON.stringify(value), {
    status,
    headers: { 'Content-Type': 'application/json', ...CORS, ...headers },
  });
}

function error(status: number, code: string, message: string): Response {
  return json(status, { error: { code, message } });
}

export interface FakeRule {
  id: string;
  displayName: string;
  sequence: number;
  isEnabled: boolean;
  conditions?: Record<string, unknown>;
  actions?: Record<string, unknown>;
  exceptions?: Record<string, unknown>;
}

class Mailbox {
  folders: FakeFolder[] = [];
  rules: FakeRule[] = [];
  messages = new Map<string, FakeMessage>();
  /** Messages that left a folder: id -> [folder, version]. */
  gone: { id: string; folderId: string; version: number }[] = [];
}

export class FakeGraph {
  /** Access tokens Graph accepts; empty = any non-empty bearer. */
  tokens = new Set<string>();
  version = 1;
  private serial = 0;
  readonly mailboxes = new Map<string, Mailbox>();
  /** Every request as "METHOD path?query" (batch parts as "batch METHOD url"). */
  readonly log: string[] = [];
  /** Batch part url -> how many more times it answers 429. */
  readonly throttleParts = new Map<string, number>();
  /** Ids the delta lists with nothing but the id (a sparse change). */
  readonly sparse = new Set<string>();
  batchPosts = 0;
  /** Answered before the next requests: status and Retry-After seconds. */
  readonly failNext: { status: number; retryAfter?: string }[] = [];
  sent: unknown[] = [];
  readonly people = new FakeGraphPeople();
  /** While set, every messageRules request answers this status (400 or 403 as Graph does). */
  rulesFailure: 400 | 403 | null = null;
  /** The app folder: item name -> content and last change. */
  readonly appFolder = new Map<string, { content: string; lastModifiedDateTime: string }>();
  private clock = Date.parse('2026-12-01T08:00:00Z');
  /** The calendar resources (fakeGraphCalendar.ts). */
  readonly calendar = new FakeGraphCalendar();
  /** Microsoft To Do of "/me". */
  readonly todo = new FakeTodo();
  /** Teams chats, channels, presences, photos and chat files (fakeGraphChat.ts). */
  readonly chat = new FakeGraphChat();
  /** The user's OneDrive (fakeGraphDrive.ts). */
  readonly drive = new FakeGraphDrive();

  /** Puts an item into the app folder as another device would, with a new change time. */
  putAppItem(name: string, content: string): void {
    this.clock += 1000;
    this.appFolder.set(name, { content, lastModifiedDateTime: new Date(this.clock).toISOString() });
  }

  constructor() {
    this.mailbox('me');
  }

  readonly fetch = async (input: string | URL | Request, init?: RequestInit): Promise<Response> =>
    this.handle(input instanceof Request ? input : new Request(String(input), init));

  mailbox(key: string): Mailbox {
    let box = this.mailboxes.get(key.toLowerCase());
    if (!box) {
      box = new Mailbox();
      for (const [name, display] of [['inbox', 'Posteingang'], ['sentitems', 'Gesendete Elemente'], ['drafts', 'Entwürfe'], ['deleteditems', 'Gelöschte Elemente'], ['junkemail', 'Junk-E-Mail'], ['outbox', 'Postausgang']] as const) {
        box.folders.push({ id: 'AAMk-' + name, displayName: display, parentFolderId: 'root', wellKnownName: name });
      }
      this.mailboxes.set(key.toLowerCase(), box);
    }
    return box;
  }

  addFolder(displayName: string, parent = 'root', box = 'me'): FakeFolder {
    const folder = { id: 'AAMk-f' + ++this.serial, displayName, parentFolderId: parent };
    this.mailbox(box).folders.push(folder);
    return folder;
  }

  addMessage(folderId: string, fields: Partial<FakeMessage> = {}, box = 'me'): FakeMessage {
    const id = 'AAMk-m' + ++this.serial;
    const message: FakeMessage = {
      id,
      folderId,
      subject: 'Nachricht ' + this.serial,
      from: 'absender@example.com',
      receivedDateTime: new Date(Date.UTC(2026, 11, 1, 8, this.serial)).toISOString(),
      isRead: false,
      isDraft: false,
      flag: 'notFlagged',
      categories: [],
      body: '<p>Hallo</p>',
      version: this.version++,
      props: {},
      attachments: [],
      ...fields,
    };
    this.mailbox(box).messages.set(id, message);
    return message;
  }

  addRule(fields: Partial<FakeRule> & { displayName: string }, box = 'me'): FakeRule {
    const rules = this.mailbox(box).rules;
    const rule: FakeRule = { id: 'AQAAAJ-rule' + ++this.serial, sequence: rules.length + 1, isEnabled: true, ...fields };
    rules.push(rule);
    return rule;
  }

  remove(id: string, box: string | Mailbox = 'me'): void {
    const mailbox = typeof box === 'string' ? this.mailbox(box) : box;
    const message = mailbox.messages.get(id);
    if (!message) return;
    mailbox.messages.delete(id);
    mailbox.gone.push({ id, folderId: message.folderId, version: this.version++ });
  }

  touch(message: FakeMessage): void {
    message.version = this.version++;
  }

  async handle(request: Request): Promise<Response> {
    if (request.method === 'OPTIONS') return new Response(null, { status: 204, headers: CORS });
    const url = new URL(request.url);
    this.log.push(request.method + ' ' + decodeURIComponent(url.pathname + url.search));
    const raw = request.method === 'GET' ? undefined : new Uint8Array(await request.arrayBuffer());
    const upload = this.drive.routeUpload(request.method, url, request.headers, raw) ?? this.chat.routeUpload(request.method, url, request.headers, raw);
    if (upload) return upload;
    const token = /^Bearer (.+)$/.exec(request.headers.get('Authorization') ?? '')?.[1] ?? '';
    if (!token || (this.tokens.size > 0 && !this.tokens.has(token))) {
      return error(401, 'InvalidAuthenticationToken', 'Access token has expired or is not yet valid.');
    }
    const failure = this.failNext.shift();
    if (failure) {
      const response = error(failure.status, failure.status === 503 ? 'ServiceUnavailable' : 'Failure', 'injected');
      if (failure.retryAfter !== undefined) response.headers.set('Retry-After', failure.retryAfter);
      return response;
    }
    const body = raw === undefined ? undefined : new TextDecoder().decode(raw);
    const person = this.people.route(request.method, url, body);
    if (person) return person;
    const drive = this.drive.route(request.method, url, body, raw, request.headers);
    if (drive) return drive;
    const chat = this.chat.route(request.method, url, body, raw, request.headers);
    if (chat) return chat;
    if (url.pathname === '/v1.0/$batch') return this.batch(JSON.parse(body ?? '{}') as { requests: BatchPart[] });
    return this.route(request.method, url, body, request.headers);
  }

  private appItem(method: string, name: string, content: boolean, body: string | undefined): Response {
    const item = this.appFolder.get(name);
    if (content && method === 'PUT') {
      this.putAppItem(name, body ?? '');
      const stored = this.appFolder.get(name)!;
      return json(item ? 200 : 201, { id: 'item-' + name, name, size: stored.content.length, lastModifiedDateTime: stored.lastModifiedDateTime });
    }
    if (!item) return error(404, 'itemNotFound', 'The resource could not be found.');
    if (content) return new Response(item.content, { status: 200, headers: { ...CORS, 'Content-Type': 'application/octet-stream' } });
    return json(200, { lastModifiedDateTime: item.lastModifiedDateTime });
  }

  private async batch(input: { requests: BatchPart[] }): Promise<Response> {
    this.batchPosts += 1;
    const responses = [];
    for (const part of input.requests) {
      this.log.push('batch ' + part.method + ' ' + part.url);
      const left = this.throttleParts.get(part.url) ?? 0;
      if (left > 0) {
        this.throttleParts.set(part.url, left - 1);
        responses.push({ id: part.id, status: 429, headers: { 'Retry-After': '2' }, body: { error: { code: 'TooManyRequests', message: 'throttled' } } });
        continue;
      }
      const answer = await this.route(part.method, new URL('https://graph.test/v1.0' + part.url), part.body === undefined ? undefined : JSON.stringify(part.body), new Headers());
      const text = await answer.text();
      responses.push({ id: part.id, status: answer.status, headers: {}, body: text ? JSON.parse(text) : undefined });
    }
    return json(200, { responses });
  }

  private route(method: string, url: URL, body: string | undefined, headers: Headers): Response | Promise<Response> {
    const calendarAnswer = this.calendar.route(method, url, body);
    if (calendarAnswer) return calendarAnswer;
    const match = /^\/v1\.0\/(me|users\/([^/]+))\/(.*)$/.exec(url.pathname);
    if (!match) return error(400, 'BadRequest', 'Resource not found for the segment.');
    const box = this.mailbox(match[2] ? decodeURIComponent(match[2]) : 'me');
    const rest = match[3]!;
    const q = url.searchParams;
    const input = body ? (JSON.parse(body) as Record<string, unknown>) : {};
    let m: RegExpExecArray | null;
    if (rest.startsWith('todo/')) return this.todo.route(method, url, rest, input, json);
    if ((m = /^drive\/special\/approot:\/([^:/]+)(:\/content)?$/.exec(rest))) return this.appItem(method, decodeURIComponent(m[1]!), !!m[2], body);
    if ((m = /^mailFolders\/inbox\/messageRules(?:\/([^/]+))?$/i.exec(rest))) return this.rules(box, method, m[1] ? decodeURIComponent(m[1]) : undefined, input);
    if ((m = /^mailFolders\/([^/]+)\/messages\/delta$/.exec(rest))) return this.delta(box, url, headers, m[1]!);
    if ((m = /^mailFolders\/([^/]+)\/(childFolders)$/.exec(rest)) || rest === 'mailFolders') {
      const parent = m ? this.folder(box, m[1]!)?.id : 'root';
      if (!parent) return error(404, 'ErrorItemNotFound', 'The specified object was not found in the store.');
      if (method === 'POST') {
        const created = { id: 'AAMk-f' + ++this.serial, displayName: String(input.displayName), parentFolderId: parent };
        box.folders.push(created);
        return json(201, this.folderJson(box, created));
      }
      return this.page(box.folders.filter((f) => f.parentFolderId === parent).map((f) => this.folderJson(box, f)), url);
    }
    if ((m = /^mailFolders\/([^/]+)$/.exec(rest))) {
      const folder = this.folder(box, m[1]!);
      if (!folder) return error(404, 'ErrorItemNotFound', 'The specified object was not found in the store.');
      return json(200, this.folderJson(box, folder));
    }
    if ((m = /^mailFolders\/([^/]+)\/messages$/.exec(rest))) {
      const folder = this.folder(box, m[1]!);
      let list = [...box.messages.values()].filter((x) => x.folderId === folder?.id);
      if ((q.get('$filter') ?? '').includes('isRead eq false')) list = list.filter((x) => !x.isRead);
      if (q.has('$select')) {
        const wanted = [...(q.get('$expand') ?? '').matchAll(/id eq '([^']+)'/g)].map((x) => x[1]!.toLowerCase());
        const sorted = list.sort((a, b) => a.receivedDateTime.localeCompare(b.receivedDateTime));
        return this.page(
          sorted.map((x) => {
            const { singleValueExtendedProperties: props, ...rest } = this.messageJson(x) as { singleValueExtendedProperties?: { id: string; value: string }[] };
            const kept = (props ?? []).filter((p) => wanted.includes(p.id.toLowerCase()));
            return kept.length > 0 ? { ...rest, singleValueExtendedProperties: kept } : rest;
          }),
          url,
        );
      }
      return json(200, { value: list.slice(0, Number(q.get('$top') ?? 10)).map((x) => ({ id: x.id })) });
    }
    if (rest === 'sendMail' && method === 'POST') {
      this.sent.push(input.message);
      return json(202, {});
    }
    if (rest === 'outlook/masterCategories') {
      return json(200, { value: [{ displayName: 'Kunde', color: 'preset24' }, { displayName: 'Privat', color: 'none' }] });
    }
    if ((m = /^messages\/([^/]+)(?:\/(.+))?$/.exec(rest))) return this.message(box, method, m[1]!, m[2], input);
    if (rest === 'messages' && method === 'POST') {
      const content = (input.body as { content?: unknown } | undefined)?.content;
      const draft = this.addMessage(this.folder(box, 'drafts')!.id, { isDraft: true, subject: String(input.subject ?? ''), ...(typeof content === 'string' ? { body: content } : {}) }, this.keyOf(box));
      return json(201, { id: draft.id });
    }
    return error(400, 'BadRequest', 'Unsupported in the fake: ' + rest);
  }

  private message(box: Mailbox, method: string, id: string, action: string | undefined, input: Record<string, unknown>): Response {
    const message = box.messages.get(id);
    if (!message) return error(404, 'ErrorItemNotFound', 'The specified object was not found in the store.');
    if (!action && method === 'GET') return json(200, this.messageJson(message));
    if (action === '$value' && method === 'GET') {
      const raw = [`Message-ID: <${message.id}@example.com>`, `Subject: ${message.subject}`, `From: ${message.from}`, 'Content-Type: text/html; charset=utf-8', '', message.body].join('\r\n');
      return new Response(raw, { status: 200, headers: { ...CORS, 'Content-Type': 'message/rfc822' } });
    }
    if (!action && method === 'PATCH') {
      if (typeof input.isRead === 'boolean') message.isRead = input.isRead;
      const flag = (input.flag as { flagStatus?: string } | undefined)?.flagStatus;
      if (flag === 'flagged' || flag === 'notFlagged') message.flag = flag;
      if (Array.isArray(input.categories)) message.categories = input.categories as string[];
      if (typeof input.subject === 'string') message.subject = input.subject;
      const content = (input.body as { content?: unknown } | undefined)?.content;
      if (typeof content === 'string') message.body = content;
      for (const p of (input.singleValueExtendedProperties as { id: string; value: string }[] | undefined) ?? []) message.props[p.id] = p.value;
      this.touch(message);
      return json(200, this.messageJson(message));
    }
    if (!action && method === 'DELETE') {
      this.remove(id, box);
      return json(204, null);
    }
    if (action === 'move') {
      const target = this.folder(box, String(input.destinationId));
      if (!target) return error(404, 'ErrorItemNotFound', 'Destination not found.');
      box.gone.push({ id, folderId: message.folderId, version: this.version++ });
      message.folderId = target.id;
      this.touch(message);
      return json(201, this.messageJson(message));
    }
    if (action === 'permanentDelete') {
      this.remove(id, box);
      return json(204, null);
    }
    if (action === 'createReply' || action === 'createReplyAll' || action === 'createForward') {
      const draft = this.addMessage(this.folder(box, 'drafts')!.id, { isDraft: true, subject: 'AW: ' + message.subject }, this.keyOf(box));
      return json(201, { id: draft.id });
    }
    if (action === 'send') {
      if (!message.isDraft) return error(400, 'ErrorInvalidOperation', 'Only drafts can be sent.');
      message.isDraft = false;
      message.folderId = this.folder(box, 'sentitems')!.id;
      this.sent.push({ id });
      return json(202, {});
    }
    if (action === 'attachments') {
      if (method === 'POST') {
        message.attachments.push({ id: 'att-' + ++this.serial, ...(input as { name: string; contentType: string; contentBytes: string }) });
        return json(201, {});
      }
      return json(200, { value: message.attachments.map(({ contentBytes: _c, ...rest }) => rest) });
    }
    if (action?.startsWith('attachments/')) {
      const attachment = message.attachments.find((a) => a.id === action.slice(12));
      if (!attachment) return error(404, 'ErrorItemNotFound', 'Attachment not found.');
      if (method === 'DELETE') {
        message.attachments = message.attachments.filter((a) => a !== attachment);
        return json(204, null);
      }
      return json(200, attachment);
    }
    return error(400, 'BadRequest', 'Unsupported in the fake: ' + action);
  }

  private rules(box: Mailbox, method: string, id: string | undefined, input: Record<string, unknown>): Response {
    if (this.rulesFailure === 403) return error(403, 'ErrorAccessDenied', 'Access is denied. Check credentials and try again.');
    if (this.rulesFailure === 400) return error(400, 'ErrorInvalidRequest', 'The request is invalid.');
    if (id === undefined && method === 'GET') return json(200, { value: box.rules });
    if (id === undefined && method === 'POST') {
      const rule = { ...(input as Partial<FakeRule>), id: 'AQAAAJ-rule' + ++this.serial } as FakeRule;
      box.rules.push(rule);
      return json(201, rule);
    }
    const rule = box.rules.find((r) => r.id === id);
    if (!rule) return error(404, 'ErrorItemNotFound', 'The specified object was not found in the store.');
    if (method === 'DELETE') {
      box.rules = box.rules.filter((r) => r !== rule);
      return json(204, null);
    }
    return json(200, rule);
  }

  private keyOf(box: Mailbox): string {
    return [...this.mailboxes.entries()].find(([, b]) => b === box)![0];
  }

  private folder(box: Mailbox, key: string): FakeFolder | undefined {
    return box.folders.find((f) => f.id === key || f.wellKnownName === key.toLowerCase());
  }

  private folderJson(box: Mailbox, f: FakeFolder): Record<string, unknown> {
    const inFolder = [...box.messages.values()].filter((x) => x.folderId === f.id);
    return {
      id: f.id,
      displayName: f.displayName,
      parentFolderId: f.parentFolderId,
      childFolderCount: box.folders.filter((c) => c.parentFolderId === f.id).length,
      unreadItemCount: inFolder.filter((x) => !x.isRead).length,
      totalItemCount: inFolder.length,
    };
  }

  messageJson(m: FakeMessage): Record<string, unknown> {
    const props = Object.entries(m.props).map(([id, value]) => ({ id, value }));
    return {
      id: m.id,
      conversationId: 'conv-' + m.id,
      internetMessageId: '<' + m.id + '@example.com>',
      subject: m.subject,
      from: { emailAddress: { name: m.from, address: m.from } },
      toRecipients: m.toRecipients ?? [],
      ccRecipients: [],
      receivedDateTime: m.receivedDateTime,
      bodyPreview: m.body.replace(/<[^>]*>/g, ''),
      isRead: m.isRead,
      isDraft: m.isDraft,
      hasAttachments: m.attachments.length > 0,
      flag: { flagStatus: m.flag },
      categories: m.categories,
      importance: 'normal',
      inferenceClassification: 'focused',
      parentFolderId: m.folderId,
      body: { contentType: 'html', content: m.body },
      internetMessageHeaders: [{ name: 'Message-ID', value: '<' + m.id + '@example.com>' }],
      ...(props.length > 0 ? { singleValueExtendedProperties: props } : {}),
    };
  }

  /** A listing page of $top entries with a nextLink carrying $skip. */
  private page(values: unknown[], url: URL): Response {
    const top = Number(url.searchParams.get('$top') ?? 10);
    const skip = Number(url.searchParams.get('$skip') ?? 0);
    const out: Record<string, unknown> = { value: values.slice(skip, skip + top) };
    if (skip + top < values.length) {
      const next = new URL(url);
      next.searchParams.set('$skip', String(skip + top));
      out['@odata.nextLink'] = next.toString();
    }
    return json(200, out);
  }

  private delta(box: Mailbox, url: URL, headers: Headers, folderKey: string): Response {
    const folder = this.folder(box, folderKey);
    if (!folder) return error(404, 'ErrorItemNotFound', 'The specified object was not found in the store.');
    const size = Number(/odata\.maxpagesize=(\d+)/.exec(headers.get('Prefer') ?? '')?.[1] ?? 10);
    const token = url.searchParams.get('$deltatoken');
    if (token !== null && !/^v\d+$/.test(token)) return error(410, 'SyncStateNotFound', 'The sync state generation was not found.');
    const since = token === null ? 0 : Number(token.slice(1));
    const skip = Number(url.searchParams.get('$skiptoken') ?? 0);
    const upto = Number(url.searchParams.get('upto') ?? this.version);
    const entries: Record<string, unknown>[] = [];
    for (const m of box.messages.values()) {
      if (m.folderId !== folder.id || m.version <= since || m.version >= upto) continue;
      entries.push(this.sparse.has(m.id) ? { id: m.id } : this.messageJson(m));
    }
    if (token !== null) {
      for (const g of box.gone) if (g.folderId === folder.id && g.version > since && g.version < upto) entries.push({ id: g.id, '@removed': { reason: 'deleted' } });
    }
    const out: Record<string, unknown> = { value: entries.slice(skip, skip + size) };
    const base = url.origin + url.pathname;
    if (skip + size < entries.length) {
      out['@odata.nextLink'] = base + '?$skiptoken=' + (skip + size) + '&upto=' + upto + (token !== null ? '&$deltatoken=' + token : '');
    } else {
      out['@odata.deltaLink'] = base + '?$deltatoken=v' + (upto - 1);
    }
    return json(200, out);
  }
}

interface BatchPart {
  id: string;
  method: string;
  url: string;
  body?: unknown;
}

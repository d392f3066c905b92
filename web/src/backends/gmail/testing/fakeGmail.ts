/**
 * A fake Gmail API v1 for tests: the resources the back-end calls with their
 * documented wire format (labels with counts, message lists with
 * nextPageToken paging, metadata/full/raw messages with payload trees and
 * attachment ids, history records and the 404 for a start id that is too old,
 * drafts, send storing the raw message) and the documented error body
 * {"error": {code, message, errors, status}}. Failures are injected per
 * request: 401 for an unknown token, queued 429 with Retry-After, 403
 * rateLimitExceeded, 404 or 500. Message lists take the search terms
 * "-in:<label>" and "has:nouserlabels".
 *
 * It is a plain Request -> Response handler, so unit tests hand it to the
 * connector as its fetch and the end-to-end fixture serves it over https on
 * loopback.
 */
export interface FakePart {
  mimeType: string;
  filename?: string;
  headers?: { name: string; value: string }[];
  body: { size: number; data?: string; attachmentId?: string };
  parts?: FakePart[];
}

export interface FakeMessage {
  id: string;
  threadId: string;
  labelIds: string[];
  internalDate: number;
  snippet: string;
  headers: Record<string, string>;
  payload?: FakePart;
  raw?: string;
}

interface Label {
  id: string;
  name: string;
  type: 'system' | 'user';
}

type HistoryKind = 'messagesAdded' | 'messagesDeleted' | 'labelsAdded' | 'labelsRemoved';
interface HistoryRecord {
  id: number;
  kind: HistoryKind;
  message: { id: string; threadId: string; labelIds: string[] };
  labelIds?: string[];
}

export interface FakeRequestLog {
  method: string;
  path: string;
  body?: unknown;
}

const SYSTEM = ['INBOX', 'SENT', 'DRAFT', 'SPAM', 'TRASH', 'UNREAD', 'STARRED', 'IMPORTANT', 'CATEGORY_PROMOTIONS'];

export function b64url(text: string | Uint8Array): string {
  const bytes = typeof text === 'string' ? new TextEncoder().encode(text) : text;
  let binary = '';
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** The text of a raw message as the API stores it (URL-safe base64 of UTF-8). */
export function decodeRaw(raw: string): string {
  const binary = atob(raw.replace(/-/g, '+').replace(/_/g, '/'));
  return new TextDecoder().decode(Uint8Array.from(binary, (c) => c.charCodeAt(0)));
}

/** Points the Gmail API root at the in-process fake's name (tests without sockets). */
export const FAKE_GMAIL_ROOT = 'https://gmail.test';

function json(status: number, value: unknown, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json; charset=UTF-8', ...headers } });
}

const STATUS_NAMES: Record<number, string> = {
  400: 'INVALID_ARGUMENT',
  401: 'UNAUTHENTICATED',
  403: 'PERMISSION_DENIED',
  404: 'NOT_FOUND',
  429: 'RESOURCE_EXHAUSTED',
  500: 'INTERNAL',
};

export function gmailError(code: number, message: string, headers: Record<string, string> = {}): Response {
  const reason = code === 404 ? 'notFound' : code === 401 ? 'authError' : code === 429 || code === 403 ? 'rateLimitExceeded' : 'backendError';
  return json(code, { error: { code, message, errors: [{ message, domain: 'global', reason }], status: STATUS_NAMES[code] ?? 'UNKNOWN' } }, headers);
}

export class FakeGmail {
  readonly labels: Label[] = SYSTEM.map((id) => ({ id, name: id, type: 'system' as const }));
  readonly messages = new Map<string, FakeMessage>();
  readonly drafts = new Map<string, string>(); // draft id -> message id
  readonly attachments = new Map<string, string>(); // attachment id -> url-safe base64 data
  readonly log: FakeRequestLog[] = [];
  readonly tokens = new Set<string>(['good-token']);
  /** Answers given before the next requests are handled (429, 500...). */
  readonly failures: Response[] = [];
  /** Labels whose batchModify is accepted but has no effect. */
  readonly stuck = new Set<string>();
  historyId = 1000;
  /** History before this id is gone (answers 404). */
  oldestHistory = 1000;
  private history: HistoryRecord[] = [];
  private nextId = 1;

  addLabel(name: string, id = 'Label_' + this.nextId++): string {
    this.labels.push({ id, name, type: 'user' });
    return id;
  }

  addMessage(partial: Partial<FakeMessage> & { labelIds: string[] }): FakeMessage {
    const id = partial.id ?? (0x1000 + this.nextId++).toString(16);
    const message: FakeMessage = {
      id,
      threadId: partial.threadId ?? id,
      internalDate: partial.internalDate ?? 1_700_000_000_000 + this.nextId,
      snippet: partial.snippet ?? '',
      headers: partial.headers ?? { Subject: 'Mail ' + id, From: 'Anna <anna@example.org>', 'Message-ID': '<' + id + '@example.org>' },
      ...partial,
    };
    this.messages.set(id, message);
    this.record('messagesAdded', message);
    return message;
  }

  /** Changes labels as the user would elsewhere, with its history records. */
  relabel(id: string, add: string[], remove: string[]): void {
    const m = this.messages.get(id)!;
    const added = add.filter((l) => !m.labelIds.includes(l));
    const removed = remove.filter((l) => m.labelIds.includes(l));
    m.labelIds = [...m.labelIds.filter((l) => !removed.includes(l)), ...added];
    if (added.length > 0) this.record('labelsAdded', m, added);
    if (removed.length > 0) this.record('labelsRemoved', m, removed);
  }

  deleteMessage(id: string): void {
    const m = this.messages.get(id)!;
    this.messages.delete(id);
    this.record('messagesDeleted', m);
  }

  private record(kind: HistoryKind, m: FakeMessage, labelIds?: string[]): void {
    this.historyId += 1;
    const entry: HistoryRecord = { id: this.historyId, kind, message: { id: m.id, threadId: m.threadId, labelIds: [...m.labelIds] } };
    if (labelIds) entry.labelIds = labelIds;
    this.history.push(entry);
  }

  private sorted(filter: (m: FakeMessage) => boolean): FakeMessage[] {
    return [...this.messages.values()].filter(filter).sort((a, b) => b.internalDate - a.internalDate || (a.id < b.id ? 1 : -1));
  }

  private page<T>(items: T[], query: URLSearchParams, max: number): { items: T[]; next?: string } {
    const size = Math.min(Number(query.get('maxResults') ?? 100) || 100, max);
    const start = Number(query.get('pageToken') ?? 0);
    const slice = items.slice(start, start + size);
    return start + size < items.length ? { items: slice, next: String(start + size) } : { items: slice };
  }

  private resource(m: FakeMessage, format: string, query: URLSearchParams): unknown {
    const base = { id: m.id, threadId: m.threadId, labelIds: m.labelIds, snippet: m.snippet, historyId: String(this.historyId), internalDate: String(m.internalDate), sizeEstimate: 1000 };
    if (format === 'raw') return { ...base, raw: m.raw ?? b64url(Object.entries(m.headers).map(([k, v]) => k + ': ' + v).join('\r\n') + '\r\n\r\n' + m.snippet) };
    const headers = Object.entries(m.headers).map(([name, value]) => ({ name, value }));
    if (format === 'metadata') {
      const wanted = query.getAll('metadataHeaders').map((h) => h.toLowerCase());
      const kept = wanted.length > 0 ? headers.filter((h) => wanted.includes(h.name.toLowerCase())) : headers;
      return { ...base, payload: { mimeType: m.payload?.mimeType ?? 'text/plain', headers: kept } };
    }
    const payload = m.payload ?? { mimeType: 'text/plain', body: { size: m.snippet.length, data: b64url(m.snippet) } };
    return { ...base, payload: { partId: '', filename: '', ...payload, headers: [...headers, ...(payload.headers ?? [])] } };
  }

  private labelResource(label: Label, counts: boolean): unknown {
    const base = { id: label.id, name: label.name, type: label.type, messageListVisibility: 'show', labelListVisibility: 'labelShow' };
    if (!counts) return base;
    const inLabel = [...this.messages.values()].filter((m) => m.labelIds.includes(label.id));
    return { ...base, messagesTotal: inLabel.length, messagesUnread: inLabel.filter((m) => m.labelIds.includes('UNREAD')).length, threadsTotal: inLabel.length, threadsUnread: 0 };
  }

  private modify(m: FakeMessage, add: string[] = [], remove: string[] = []): void {
    this.relabel(m.id, add, remove);
  }

  /** The fetch the connector uses. */
  readonly fetch = async (input: string | URL | Request, init?: RequestInit): Promise<Response> => {
    const request = input instanceof Request ? input : new Request(String(input), init);
    return this.handle(request);
  };

  async handle(request: Request): Promise<Response> {
    const url = new URL(request.url);
    const prefix = '/gmail/v1/users/me';
    if (!url.pathname.startsWith(prefix)) return gmailError(404, 'Not Found');
    const path = url.pathname.slice(prefix.length);
    const method = request.method;
    const text = method === 'GET' || method === 'DELETE' ? '' : await request.text();
    const body = text ? (JSON.parse(text) as Record<string, unknown>) : undefined;
    this.log.push(body === undefined ? { method, path: path + url.search } : { method, path: path + url.search, body });
    const token = /^Bearer (.+)$/.exec(request.headers.get('Authorization') ?? '')?.[1];
    if (!token || !this.tokens.has(token)) {
      return gmailError(401, 'Request had invalid authentication credentials.', { 'WWW-Authenticate': 'Bearer realm="https://accounts.google.com/", error="invalid_token"' });
    }
    const failure = this.failures.shift();
    if (failure) return failure;
    const q = url.searchParams;
    const parts = path.split('/').filter(Boolean).map(decodeURIComponent);
    const notFound = (): Response => gmailError(404, 'Requested entity was not found.');
    const [root, id, sub, subId] = parts;

    if (root === 'profile') return json(200, { emailAddress: 'me@example.com', messagesTotal: this.messages.size, threadsTotal: this.messages.size, historyId: String(this.historyId) });

    if (root === 'labels') {
      if (!id && method === 'GET') return json(200, { labels: this.labels.map((l) => this.labelResource(l, false)) });
      if (!id && method === 'POST') {
        const name = String(body?.name ?? '');
        if (this.labels.some((l) => l.name === name)) return gmailError(400, 'Label name exists or conflicts');
        const created = this.addLabel(name);
        return json(200, this.labelResource(this.labels.find((l) => l.id === created)!, false));
      }
      const label = this.labels.find((l) => l.id === id);
      if (!label) return notFound();
      if (method === 'GET') return json(200, this.labelResource(label, true));
      if (method === 'PATCH') {
        label.name = String(body?.name ?? label.name);
        return json(200, this.labelResource(label, false));
      }
      if (method === 'DELETE') {
        this.labels.splice(this.labels.indexOf(label), 1);
        return new Response(null, { status: 204 });
      }
    }

    if (root === 'messages') {
      if (!id && method === 'GET') {
        const wanted = q.getAll('labelIds');
        const spamTrash = q.get('includeSpamTrash') === 'true' || wanted.includes('SPAM') || wanted.includes('TRASH');
        const terms = (q.get('q') ?? '').split(/\s+/).filter((w) => w && !/^(after|before):/.test(w)).map((w) => w.toLowerCase());
        // "-in:<label>" leaves a system label out, "has:nouserlabels" every labelled message.
        const without = terms.filter((w) => w.startsWith('-in:')).map((w) => ({ drafts: 'DRAFT' })[w.slice(4)] ?? w.slice(4).toUpperCase());
        const noUserLabels = terms.includes('has:nouserlabels');
        const words = terms.filter((w) => !w.startsWith('-in:') && w !== 'has:nouserlabels');
        const userLabels = new Set(this.labels.filter((l) => l.type === 'user').map((l) => l.id));
        const list = this.sorted(
          (m) =>
            wanted.every((l) => m.labelIds.includes(l)) &&
            without.every((l) => !m.labelIds.includes(l)) &&
            (!noUserLabels || !m.labelIds.some((l) => userLabels.has(l))) &&
            (spamTrash || !(m.labelIds.includes('SPAM') || m.labelIds.includes('TRASH'))) &&
            words.every((w) => (m.headers.Subject ?? '').toLowerCase().includes(w) || m.snippet.toLowerCase().includes(w)),
        );
        const { items, next } = this.page(list, q, 500);
        const answer: Record<string, unknown> = { resultSizeEstimate: list.length };
        if (items.length > 0) answer.messages = items.map((m) => ({ id: m.id, threadId: m.threadId }));
        if (next) answer.nextPageToken = next;
        return json(200, answer);
      }
      if (id === 'batchModify' && method === 'POST') {
        for (const mid of (body?.ids as string[]) ?? []) {
          const m = this.messages.get(mid);
          if (m && !m.labelIds.some((l) => this.stuck.has(l))) this.modify(m, body?.addLabelIds as string[], body?.removeLabelIds as string[]);
        }
        return new Response(null, { status: 204 });
      }
      if (id === 'send' && method === 'POST') {
        const sent = this.addMessage({ labelIds: ['SENT'], raw: String(body?.raw ?? ''), ...(body?.threadId ? { threadId: String(body.threadId) } : {}) });
        return json(200, { id: sent.id, threadId: sent.threadId, labelIds: sent.labelIds });
      }
      const m = this.messages.get(id ?? '');
      if (!m) return notFound();
      if (method === 'GET' && !sub) return json(200, this.resource(m, q.get('format') ?? 'full', q));
      if (method === 'GET' && sub === 'attachments') {
        const data = this.attachments.get(subId ?? '');
        return data === undefined ? notFound() : json(200, { attachmentId: subId, size: data.length, data });
      }
      if (method === 'POST' && sub === 'modify') this.modify(m, body?.addLabelIds as string[], body?.removeLabelIds as string[]);
      else if (method === 'POST' && sub === 'trash') this.modify(m, ['TRASH'], ['INBOX', 'SPAM']);
      else if (method === 'POST' && sub === 'untrash') this.modify(m, [], ['TRASH']);
      else return notFound();
      return json(200, { id: m.id, threadId: m.threadId, labelIds: m.labelIds });
    }

    if (root === 'history' && method === 'GET') {
      const start = Number(q.get('startHistoryId'));
      if (!Number.isFinite(start) || start < this.oldestHistory) return notFound();
      const label = q.get('labelId');
      const types = q.getAll('historyTypes');
      const kinds: Record<string, HistoryKind> = { messageAdded: 'messagesAdded', messageDeleted: 'messagesDeleted', labelAdded: 'labelsAdded', labelRemoved: 'labelsRemoved' };
      const wanted = types.map((t) => kinds[t]);
      const records = this.history.filter(
        (r) => r.id > start && (wanted.length === 0 || wanted.includes(r.kind)) && (!label || r.message.labelIds.includes(label) || (r.labelIds ?? []).includes(label)),
      );
      const { items, next } = this.page(records, q, 500);
      const answer: Record<string, unknown> = { historyId: String(this.historyId) };
      if (items.length > 0) {
        answer.history = items.map((r) => {
          const entry = r.labelIds ? { message: r.message, labelIds: r.labelIds } : { message: r.message };
          return { id: String(r.id), messages: [r.message], [r.kind]: [entry] };
        });
      }
      if (next) answer.nextPageToken = next;
      return json(200, answer);
    }

    if (root === 'drafts') {
      const draftResource = (draftId: string): unknown => {
        const mid = this.drafts.get(draftId)!;
        return { id: draftId, message: { id: mid, threadId: this.messages.get(mid)?.threadId ?? mid, labelIds: ['DRAFT'] } };
      };
      const store = (message: Record<string, unknown> | undefined): string =>
        this.addMessage({ labelIds: ['DRAFT'], raw: String(message?.raw ?? ''), ...(message?.threadId ? { threadId: String(message.threadId) } : {}) }).id;
      if (!id && method === 'GET') {
        const { items, next } = this.page([...this.drafts.keys()], q, 500);
        return json(200, next ? { drafts: items.map(draftResource), nextPageToken: next } : { drafts: items.map(draftResource) });
      }
      if (!id && method === 'POST') {
        const draftId = 'r' + this.nextId++;
        this.drafts.set(draftId, store(body?.message as Record<string, unknown>));
        return json(200, draftResource(draftId));
      }
      if (id === 'send' && method === 'POST') {
        const mid = this.drafts.get(String(body?.id ?? ''));
        if (!mid) return notFound();
        this.drafts.delete(String(body?.id));
        this.relabel(mid, ['SENT'], ['DRAFT']);
        return json(200, { id: mid, threadId: this.messages.get(mid)!.threadId, labelIds: ['SENT'] });
      }
      if (!this.drafts.has(id ?? '')) return notFound();
      if (method === 'PUT') {
        this.deleteMessage(this.drafts.get(id!)!);
        this.drafts.set(id!, store(body?.message as Record<string, unknown>));
        return json(200, draftResource(id!));
      }
      if (method === 'DELETE') {
        this.deleteMessage(this.drafts.get(id!)!);
        this.drafts.delete(id!);
        return new Response(null, { status: 204 });
      }
    }
    return gmailError(400, 'Invalid request');
  }
}

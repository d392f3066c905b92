/**
 * `GraphConnector`: the mail back-end of a Microsoft 365 mailbox over the
 * Graph REST API v1.0, for the signed-in user's mailbox ("/me") or, given an
 * address, a shared mailbox ("/users/<address>"), where the colleagues'
 * reply presence and team notes live as extended properties on the message.
 *
 * Every request goes through `request`: token, the connector's throttle gate
 * and the mapping of answers onto the engine's error kinds (429 and 5xx are
 * `TransientError`s, 404 `NotFoundError`, other refusals plain errors with
 * Graph's error message). The bearer token goes only to the configured Graph
 * origin: a next or delta link naming another host fails unsent. Folder jobs
 * and batched changes use `$batch` (batch.ts), whose parts are throttled one
 * by one.
 */
import { AbortedError, NotFoundError, TransientError, markText, scopedId, withText } from '../../core/errors.ts';
import { endpoint } from '../../core/endpoints.ts';
import { desktopFetch, isDesktop } from '../../core/gateway.ts';
import type { BatchOp, BatchOpResult, CategoryDefinition, FolderDelta, FolderJobOptions, InlineImage, MailConnector, MessageVerb } from '../../store/connector.ts';
import { headerSignals } from '../../store/classSignals.ts';
import { imageContentType, normalizeContentId } from '../../store/inlineImages.ts';
import { ThrottleGate, ThrottledError, parseRetryAfter, throttledFetch, type FetchFn } from '../../store/planner.ts';
import { readTeamNotes, serializeTeamNotes, type TeamNote, type TeamNotesRead } from '../../store/teamNotes.ts';
import type { AttachmentInfo, AutomaticRepliesSettings, ComposedMail, MailAccount, MailBody, MailFolder, MailMessage, MailVerb } from '../../store/types.ts';
import { bodyHeaderFields, findHeader, type ReplyContext } from '../imap/helpers.ts';
import { runPool } from '../mime/mime.ts';
import { urlBase64ToBytes } from '../gmail/helpers.ts';
import { runBatch, type BatchRequest } from './batch.ts';
import { draftFields, fileAttachments } from './compose.ts';
import {
  MESSAGE_FIELDS,
  PROP,
  VERB_CODES,
  expandProperties,
  graphCategoryColor,
  htmlToPlain,
  mapGraphFolder,
  mapGraphMessage,
  propertyValue,
  verbOf,
  type GraphFolder,
  type GraphMessage,
  type GraphProperty,
} from './mapping.ts';

export const PROVIDER = 'Microsoft Graph';
export const TEXT_PROVIDER_STATUS = markText('{provider} antwortet mit {status}');
export const TEXT_NETWORK = markText('Netzwerkfehler: {details}');
export const TEXT_PROVIDER_ERROR = markText('{provider}-Fehler {status}: {details}');
export const TEXT_STALLED = markText('{n} Mails konnten nicht bearbeitet werden ({done} erledigt).');
export const TEXT_FOREIGN_LINK = markText('{provider} verweist auf einen fremden Server ({host}); die Anfrage wurde nicht gesendet.');
export const TEXT_NOT_A_FILE = markText('Dieser Anhang ist keine Datei (z. B. eine eingebettete Mail) und kann noch nicht geöffnet werden');

const WELL_KNOWN = ['inbox', 'sentitems', 'drafts', 'archive', 'deleteditems', 'junkemail'];
const HIDDEN = ['outbox', 'conversationhistory', 'syncissues', 'scheduled', 'searchfolders'];
const MAX_PAGES = 1000;
const MAX_PASSES = 100_000;
const INLINE_LIMIT = 20;
const INLINE_BYTES = 5 * 1024 * 1024;

/** The access token; `fresh` after Graph refused the last one. */
export type GraphTokenFn = (options?: { fresh?: boolean }) => Promise<string>;

export function graphRoot(): string {
  return endpoint('graphApi') + '/v1.0';
}

export function transient(text: string, vars: Record<string, unknown>, retryAfterMs?: number): TransientError {
  return withText(new TransientError(text, retryAfterMs), text, vars);
}

export function providerError(status: number, details: string, notFound = true): Error {
  const vars = { provider: PROVIDER, status, details };
  const message = PROVIDER + '-Fehler ' + status + ': ' + details;
  return withText(status === 404 && notFound ? new NotFoundError(message) : new Error(message), TEXT_PROVIDER_ERROR, vars);
}

function graphErrorMessage(text: string): string {
  try {
    const message = (JSON.parse(text) as { error?: { message?: unknown } }).error?.message;
    if (typeof message === 'string' && message !== '') return message;
  } catch {
    // not JSON: the body itself
  }
  return text.slice(0, 300);
}

function detailsOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

const enc = encodeURIComponent;

export class GraphConnector implements MailConnector {
  readonly maxAttachmentBytes = 3 * 1024 * 1024;
  readonly sendsDrafts = true;
  readonly serverRules: boolean;
  readonly throttle = new ThrottleGate();
  readonly base: string;
  private readonly fetchFn: FetchFn;
  private hiddenIds: Set<string> | undefined;
  getTeamNotes?: (message: MailMessage) => Promise<TeamNotesRead | undefined>;
  setTeamNotes?: (message: MailMessage, notes: TeamNote[], read: TeamNotesRead) => Promise<void>;
  getReplyPresence?: (message: MailMessage) => Promise<{ raw: string | null; lastVerb?: { verb: MailVerb; at: string } }>;
  setReplyPresence?: (message: MailMessage, raw: string) => Promise<void>;

  constructor(
    readonly account: MailAccount,
    private readonly getToken: GraphTokenFn,
    fetchFn?: FetchFn,
    readonly mailbox?: string,
  ) {
    // On the desktop through the shell's HTTP fetch (the system's trust store, no page origin), as Gmail.
    this.fetchFn = fetchFn ?? (isDesktop() ? (url, init) => desktopFetch(url, init) : (url, init) => fetch(url, init));
    this.base = mailbox ? '/users/' + enc(mailbox) : '/me';
    this.serverRules = !mailbox;
    if (mailbox) {
      this.getTeamNotes = async (message) => {
        const value = await this.readProperty(message, [PROP.teamNotes], PROP.teamNotes);
        return value === undefined ? undefined : readTeamNotes(value);
      };
      this.setTeamNotes = (message, notes, read) => this.writeProperties(message, [[PROP.teamNotes, serializeTeamNotes(notes, read)]]);
      this.getReplyPresence = (message) => this.replyPresence(message);
      this.setReplyPresence = (message, raw) => this.writeProperties(message, [[PROP.replying, raw]]);
    }
  }

  // --- the one request path --------------------------------------------------------

  /** The absolute address of a path (relative to the mailbox unless it begins with "/" or "http"). */
  url(path: string): string {
    if (/^http/i.test(path)) {
      const own = new URL(graphRoot()).origin;
      let origin = '';
      try {
        origin = new URL(path).origin;
      } catch {
        origin = '';
      }
      if (origin !== own) {
        throw withText(new Error('foreign link ' + origin), TEXT_FOREIGN_LINK, { provider: PROVIDER, host: origin || path.slice(0, 60) });
      }
      return path;
    }
    return graphRoot() + (path.startsWith('/') ? path : this.base + '/' + path);
  }

  private async exchange(method: string, url: string, body: unknown, headers: Record<string, string> | undefined, fresh: boolean): Promise<Response> {
    try {
      const token = await this.getToken(fresh ? { fresh: true } : undefined);
      const init: RequestInit = {
        method,
        headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json', ...headers },
      };
      if (body !== undefined) init.body = typeof body === 'string' ? body : JSON.stringify(body);
      return (await throttledFetch(this.fetchFn, url, init, this.throttle, { key: this.account.id })).response;
    } catch (err) {
      if (err instanceof ThrottledError) {
        throw transient(TEXT_PROVIDER_STATUS, { provider: PROVIDER, status: err.status ?? 429 }, err.retryAfterMs);
      }
      if (err instanceof TransientError) throw err;
      throw transient(TEXT_NETWORK, { details: detailsOf(err) });
    }
  }

  /** The answer of one request, unread; 401 asks once for a fresh token. */
  async raw(method: string, path: string, body?: unknown, headers?: Record<string, string>): Promise<Response> {
    const url = this.url(path);
    let answer = await this.exchange(method, url, body, headers, false);
    if (answer.status === 401) answer = await this.exchange(method, url, body, headers, true);
    const { status } = answer;
    if (status === 429 || status >= 500) {
      const retry = parseRetryAfter(answer.headers.get('Retry-After'));
      throw transient(TEXT_PROVIDER_STATUS, { provider: PROVIDER, status }, retry ? retry : undefined);
    }
    return answer;
  }

  async request<T>(method: string, path: string, body?: unknown, headers?: Record<string, string>): Promise<T | undefined> {
    const answer = await this.raw(method, path, body, headers);
    const text = await answer.text().catch(() => '');
    if (!answer.ok) throw providerError(answer.status, graphErrorMessage(text));
    if (answer.status === 202 || answer.status === 204 || text.trim() === '') return undefined;
    try {
      return JSON.parse(text) as T;
    } catch (err) {
      throw providerError(answer.status, detailsOf(err));
    }
  }

  private get<T>(path: string): Promise<T | undefined> {
    return this.request<T>('GET', path);
  }

  /** Every value of a listing, following "@odata.nextLink". */
  async all<T>(path: string): Promise<T[]> {
    const found: T[] = [];
    let next: string | undefined = path;
    for (let page = 0; next && page < MAX_PAGES; page++) {
      const answer: { value?: T[]; '@odata.nextLink'?: string } | undefined = await this.get(next);
      found.push(...(answer?.value ?? []));
      next = answer?.['@odata.nextLink'];
    }
    return found;
  }

  // --- folders -------------------------------------------------------------------------

  async listFolders(): Promise<MailFolder[]> {
    const result: MailFolder[] = [];
    const seen = new Set<string>();
    for (const name of WELL_KNOWN) {
      try {
        const folder = await this.get<GraphFolder>('mailFolders/' + name);
        if (!folder?.id || seen.has(folder.id)) continue;
        seen.add(folder.id);
        result.push(mapGraphFolder(this.account.id, { ...folder, wellKnownName: name }));
      } catch (err) {
        if (err instanceof TransientError) throw err;
      }
    }
    if (!this.hiddenIds) {
      const hidden = new Set<string>();
      for (const name of HIDDEN) {
        try {
          const folder = await this.get<GraphFolder>('mailFolders/' + name + '?$select=id');
          if (folder?.id) hidden.add(folder.id);
        } catch (err) {
          if (err instanceof TransientError) throw err;
        }
      }
      this.hiddenIds = hidden;
    }
    const hidden = this.hiddenIds;
    const visible = (f: GraphFolder): boolean => !hidden.has(f.id) && f.folderClass !== 'IPF.Note.OutlookHomepage';
    // Every page of each listing: folders beyond the first page must not count as deleted.
    const listed = (await this.all<GraphFolder>('mailFolders?$top=100')).filter(visible);
    for (let i = 0; i < listed.length; i++) {
      const folder = listed[i]!;
      if (!folder.childFolderCount) continue;
      listed.push(...(await this.all<GraphFolder>('mailFolders/' + enc(folder.id) + '/childFolders?$top=100')).filter(visible));
    }
    for (const folder of listed) {
      if (seen.has(folder.id)) continue;
      seen.add(folder.id);
      result.push(mapGraphFolder(this.account.id, folder, 'other'));
    }
    const ids = new Set(result.map((f) => f.id));
    for (const folder of result) if (folder.parentId && !ids.has(folder.parentId)) delete folder.parentId;
    return result;
  }

  async createFolder(name: string, parent?: MailFolder): Promise<MailFolder> {
    const path = parent ? 'mailFolders/' + enc(parent.remoteId) + '/childFolders' : 'mailFolders';
    const created = await this.request<GraphFolder>('POST', path, { displayName: name });
    if (!created?.id) throw providerError(200, 'folder without id');
    const folder = mapGraphFolder(this.account.id, created, 'other');
    if (parent) folder.parentId = parent.id;
    else delete folder.parentId;
    return folder;
  }

  async deleteFolder(folder: MailFolder): Promise<void> {
    await this.request('DELETE', 'mailFolders/' + enc(folder.remoteId));
  }

  async renameFolder(folder: MailFolder, name: string): Promise<MailFolder> {
    await this.request('PATCH', 'mailFolders/' + enc(folder.remoteId), { displayName: name });
    return { ...folder, name };
  }

  async moveFolder(folder: MailFolder, parent?: MailFolder): Promise<MailFolder> {
    await this.request('POST', 'mailFolders/' + enc(folder.remoteId) + '/move', { destinationId: parent?.remoteId ?? 'msgfolderroot' });
    const { parentId: _old, ...rest } = folder;
    return parent ? { ...rest, parentId: parent.id } : rest;
  }

  private async folderCounts(folder: MailFolder): Promise<{ total: number; unread: number } | undefined> {
    try {
      const answer = await this.get<GraphFolder>('mailFolders/' + enc(folder.remoteId) + '?$select=totalItemCount,unreadItemCount');
      return { total: answer?.totalItemCount ?? 0, unread: answer?.unreadItemCount ?? 0 };
    } catch (err) {
      if (err instanceof TransientError) throw err;
      return undefined;
    }
  }

  async folderSize(folder: MailFolder): Promise<number | undefined> {
    const answer = await this.get<GraphFolder & { singleValueExtendedProperties?: GraphProperty[] }>(
      'mailFolders/' + enc(folder.remoteId) + '?$select=id&' + expandProperties([PROP.folderSize]),
    );
    const size = Number(propertyValue(answer?.singleValueExtendedProperties, PROP.folderSize));
    return Number.isFinite(size) && size >= 0 ? size : undefined;
  }

  // --- synchronisation -------------------------------------------------------------------

  async delta(folder: MailFolder, token?: string): Promise<FolderDelta> {
    if (!token) return this.readDelta(folder, undefined);
    try {
      return await this.readDelta(folder, token);
    } catch (err) {
      // A delta link the service no longer knows (410 Gone, or a refused sync state): start over.
      if (!(err instanceof Error) || !/-Fehler 410:|SyncState|resync/i.test(err.message)) throw err;
      return { ...(await this.readDelta(folder, undefined)), restarted: true };
    }
  }

  private async readDelta(folder: MailFolder, token: string | undefined): Promise<FolderDelta> {
    let url = token ?? 'mailFolders/' + enc(folder.remoteId) + '/messages/delta?$select=' + MESSAGE_FIELDS;
    const upserted: MailMessage[] = [];
    const removedRemoteIds: string[] = [];
    for (let page = 0; page < MAX_PAGES; page++) {
      const answer = await this.request<{ value?: GraphMessage[]; '@odata.nextLink'?: string; '@odata.deltaLink'?: string }>(
        'GET',
        url,
        undefined,
        { Prefer: 'odata.maxpagesize=100' },
      );
      for (const value of answer?.value ?? []) {
        if (value['@removed'] !== undefined) {
          removedRemoteIds.push(value.id);
          continue;
        }
        let message: GraphMessage | undefined = value;
        if (!value.receivedDateTime && value.subject === undefined && !value.from) {
          try {
            message = await this.get<GraphMessage>('messages/' + enc(value.id) + '?$select=' + MESSAGE_FIELDS);
          } catch (err) {
            if (err instanceof TransientError) throw err;
            message = undefined;
          }
          if (!message?.receivedDateTime) continue;
        }
        upserted.push(mapGraphMessage(this.account.id, folder.id, message));
      }
      const next = answer?.['@odata.nextLink'];
      if (next) {
        url = next;
        continue;
      }
      const deltaLink = answer?.['@odata.deltaLink'];
      // The next delta starts from this link; a foreign one would be refused there, so refuse it now.
      const nextToken = deltaLink ?? this.url(url);
      this.url(nextToken);
      return { upserted, removedRemoteIds, nextToken };
    }
    throw transient(TEXT_PROVIDER_STATUS, { provider: PROVIDER, status: 'zu viele Seiten' });
  }

  // --- messages ---------------------------------------------------------------------------

  async getBody(message: MailMessage): Promise<MailBody> {
    const answer = await this.get<{ body?: { contentType?: string; content?: string }; internetMessageHeaders?: { name: string; value: string }[] }>(
      'messages/' + enc(message.remoteId) + '?$select=body,internetMessageHeaders',
    );
    const headers = answer?.internetMessageHeaders ?? [];
    const lookup = (name: string): string | undefined => findHeader(headers, name);
    const body: MailBody = {
      messageId: message.id,
      contentType: (answer?.body?.contentType ?? '').toLowerCase() === 'html' ? 'html' : 'text',
      content: answer?.body?.content ?? '',
    };
    const signals = headerSignals(lookup);
    if (Object.keys(signals).length > 0) (body as MailBody & { classSignals?: unknown }).classSignals = signals;
    Object.assign(body, bodyHeaderFields(lookup));
    return body;
  }

  async listAttachments(message: MailMessage): Promise<AttachmentInfo[]> {
    const answer = await this.get<{ value?: { id: string; name?: string; contentType?: string; size?: number; isInline?: boolean }[] }>(
      'messages/' + enc(message.remoteId) + '/attachments?$select=id,name,contentType,size,isInline',
    );
    return (answer?.value ?? []).map((a) => ({
      id: a.id,
      name: a.name || 'Anhang',
      contentType: a.contentType || 'application/octet-stream',
      size: a.size ?? 0,
      isInline: a.isInline ?? false,
    }));
  }

  async getAttachment(message: MailMessage, attachment: AttachmentInfo): Promise<Uint8Array> {
    const answer = await this.get<{ contentBytes?: string }>('messages/' + enc(message.remoteId) + '/attachments/' + enc(attachment.id));
    if (!answer?.contentBytes) throw withText(new Error(TEXT_NOT_A_FILE), TEXT_NOT_A_FILE);
    return urlBase64ToBytes(answer.contentBytes);
  }

  async getInlineImages(message: MailMessage, contentIds: string[]): Promise<InlineImage[]> {
    if (contentIds.length === 0) return [];
    const wanted = new Set(contentIds.map(normalizeContentId));
    const candidates = (await this.listAttachments(message)).filter(
      (a) => a.size <= INLINE_BYTES && (/^image\//i.test(a.contentType) || /\.(png|jpe?g|gif|webp|bmp)$/i.test(a.name)),
    );
    const found: InlineImage[] = [];
    const fetchSome = async (list: AttachmentInfo[]): Promise<void> => {
      for (let i = 0; i < list.length && found.length < INLINE_LIMIT; i += 4) {
        const slice = list.slice(i, i + 4);
        const got = await runPool(slice, 4, async (a) => {
          try {
            const answer = await this.get<{ contentId?: string; contentBytes?: string; contentType?: string; name?: string }>(
              'messages/' + enc(message.remoteId) + '/attachments/' + enc(a.id),
            );
            if (!answer?.contentId || !answer.contentBytes) return null;
            return {
              contentId: answer.contentId,
              contentType: imageContentType(answer.contentType ?? a.contentType, answer.name ?? a.name),
              bytes: urlBase64ToBytes(answer.contentBytes),
            };
          } catch {
            return null;
          }
        });
        for (const image of got) if (image && found.length < INLINE_LIMIT) found.push(image);
      }
    };
    await fetchSome(candidates.filter((a) => a.isInline));
    const have = new Set(found.map((f) => normalizeContentId(f.contentId)));
    if ([...wanted].some((id) => !have.has(id))) await fetchSome(candidates.filter((a) => !a.isInline));
    return found;
  }

  async getRawMessage(message: MailMessage): Promise<Uint8Array | undefined> {
    const answer = await this.raw('GET', 'messages/' + enc(message.remoteId) + '/$value');
    if (!answer.ok) throw providerError(answer.status, '', false);
    return new Uint8Array(await answer.arrayBuffer());
  }

  private patch(message: MailMessage | string, body: unknown): Promise<unknown> {
    return this.request('PATCH', 'messages/' + enc(typeof message === 'string' ? message : message.remoteId), body);
  }

  async setRead(message: MailMessage, isRead: boolean): Promise<void> {
    await this.patch(message, { isRead });
  }

  async setFlag(message: MailMessage, isFlagged: boolean): Promise<void> {
    await this.patch(message, { flag: { flagStatus: isFlagged ? 'flagged' : 'notFlagged' } });
  }

  async setCategories(message: MailMessage, categories: string[]): Promise<void> {
    await this.patch(message, { categories });
  }

  async getCategories(message: MailMessage): Promise<string[]> {
    return (await this.get<GraphMessage>('messages/' + enc(message.remoteId) + '?$select=categories'))?.categories ?? [];
  }

  async listCategories(): Promise<CategoryDefinition[]> {
    const answer = await this.get<{ value?: { displayName?: string; color?: string }[] }>('outlook/masterCategories');
    return (answer?.value ?? []).map((c) => ({ name: c.displayName ?? '', color: graphCategoryColor(c.color) }));
  }

  async move(message: MailMessage, destination: MailFolder): Promise<string> {
    const moved = await this.request<{ id?: string }>('POST', 'messages/' + enc(message.remoteId) + '/move', { destinationId: destination.remoteId });
    return moved?.id ?? '';
  }

  // --- batches and folder jobs ----------------------------------------------------------------

  private batchPath(path: string): string {
    return this.base + '/' + path;
  }

  async executeBatch(ops: BatchOp[]): Promise<BatchOpResult[]> {
    const requests = ops.map((op, index) => {
      const path = 'messages/' + enc(op.message.remoteId);
      const base = { id: String(index), headers: { 'Content-Type': 'application/json' } };
      if (op.kind === 'move') return { ...base, method: 'POST', url: this.batchPath(path + '/move'), body: { destinationId: op.destination.remoteId } };
      const body = op.kind === 'setRead' ? { isRead: op.isRead } : op.kind === 'setFlag' ? { flag: { flagStatus: op.isFlagged ? 'flagged' : 'notFlagged' } } : { categories: op.categories };
      return { ...base, method: 'PATCH', url: this.batchPath(path), body };
    });
    const answer = await this.request<{ responses?: { id: string; status: number; headers?: Record<string, string>; body?: { id?: string; error?: { message?: string } } }[] }>(
      'POST',
      '/$batch',
      { requests },
    );
    const byId = new Map((answer?.responses ?? []).map((r) => [r.id, r]));
    return ops.map((op, index): BatchOpResult => {
      const response = byId.get(String(index));
      if (!response) return { ok: false, error: transient(TEXT_PROVIDER_STATUS, { provider: PROVIDER, status: 0 }) };
      const { status } = response;
      if (status >= 200 && status < 300) {
        return op.kind === 'move' ? { ok: true, newRemoteId: response.body?.id ?? op.message.remoteId } : { ok: true };
      }
      if (status === 429 || status >= 500) {
        const retry = parseRetryAfter(response.headers?.['Retry-After'] ?? null);
        return { ok: false, error: transient(TEXT_PROVIDER_STATUS, { provider: PROVIDER, status }, retry ? retry : undefined) };
      }
      return { ok: false, error: providerError(status, response.body?.error?.message ?? '') };
    });
  }

  /** `$batch` of the requests with resends of throttled parts (batch.ts). */
  sendBatch(requests: BatchRequest[], signal?: AbortSignal): Promise<{ ok: number; failed: number[] }> {
    return runBatch((body) => this.request('POST', '/$batch', body), requests.map((r) => ({ ...r, url: this.batchPath(r.url) })), signal);
  }

  async deletePermanently(messages: MailMessage[]): Promise<void> {
    if (messages.length === 1) {
      await this.request('POST', 'messages/' + enc(messages[0]!.remoteId) + '/permanentDelete');
      return;
    }
    let failures = 0;
    let done = 0;
    for (let i = 0; i < messages.length; i += 20) {
      const slice = messages.slice(i, i + 20);
      const result = await this.sendBatch(slice.map((m) => ({ method: 'POST', url: 'messages/' + enc(m.remoteId) + '/permanentDelete' })));
      failures += result.failed.length;
      done += result.ok;
    }
    if (failures > 0) throw withText(new Error(TEXT_STALLED), TEXT_STALLED, { n: failures, done });
  }

  private async pageJob(folder: MailFolder, unreadOnly: boolean, expected: number, make: (id: string) => BatchRequest, options: FolderJobOptions): Promise<number> {
    options.onProgress?.(0, expected);
    const failed = new Set<string>();
    let count = 0;
    const filter = unreadOnly ? '&$filter=' + enc('isRead eq false') : '';
    for (let pass = 0; pass < MAX_PASSES; pass++) {
      if (options.signal?.aborted) throw withAbort(count);
      const page = await this.get<{ value?: { id: string }[] }>('mailFolders/' + enc(folder.remoteId) + '/messages?$select=id&$top=100' + filter);
      const ids = (page?.value ?? []).map((m) => m.id).filter((id) => !failed.has(id));
      if (ids.length === 0) break;
      let passDone = 0;
      for (let i = 0; i < ids.length; i += 20) {
        if (options.signal?.aborted) throw withAbort(count);
        const slice = ids.slice(i, i + 20);
        const result = await this.sendBatch(slice.map(make), options.signal);
        for (const index of result.failed) failed.add(slice[index]!);
        count += result.ok;
        passDone += result.ok;
        options.onProgress?.(count, Math.max(expected, count));
      }
      if (passDone === 0) break;
    }
    if (failed.size > 0) throw withText(new Error(TEXT_STALLED), TEXT_STALLED, { n: failed.size, done: count });
    return count;
  }

  async emptyFolder(folder: MailFolder, options: FolderJobOptions): Promise<number> {
    const expected = (await this.folderCounts(folder))?.total ?? 0;
    return this.pageJob(folder, false, expected, (id) => ({ method: 'POST', url: 'messages/' + enc(id) + '/permanentDelete' }), options);
  }

  async markFolderRead(folder: MailFolder, options: FolderJobOptions): Promise<number> {
    const counts = await this.folderCounts(folder);
    if (counts && counts.unread === 0) return 0;
    return this.pageJob(folder, true, counts?.unread ?? 0, (id) => ({ method: 'PATCH', url: 'messages/' + enc(id), body: { isRead: true } }), options);
  }

  async moveFolderContents(folder: MailFolder, destination: MailFolder, options: FolderJobOptions): Promise<number> {
    const expected = (await this.folderCounts(folder))?.total ?? 0;
    return this.pageJob(
      folder,
      false,
      expected,
      (id) => ({ method: 'POST', url: 'messages/' + enc(id) + '/move', body: { destinationId: destination.remoteId } }),
      options,
    );
  }

  // --- sending and drafts ---------------------------------------------------------------------

  private ownReply(mail: ComposedMail): ReplyContext | undefined {
    const reply = mail.replyTo as ReplyContext | undefined;
    return reply && reply.accountId === this.account.id && reply.messageId ? reply : undefined;
  }

  /** The reply, reply-all or forward draft of the replied message; undefined when not possible. */
  private async replyDraft(reply: ReplyContext): Promise<string | undefined> {
    const verb = reply.kind === 'replyAll' ? 'createReplyAll' : reply.kind === 'forward' ? 'createForward' : 'createReply';
    try {
      const created = await this.request<{ id?: string }>('POST', 'messages/' + enc(reply.messageId!) + '/' + verb, '{}');
      return created?.id || undefined;
    } catch (err) {
      if (err instanceof TransientError) throw err;
      return undefined;
    }
  }

  private async replaceAttachments(draftId: string, mail: ComposedMail): Promise<void> {
    const path = 'messages/' + enc(draftId) + '/attachments';
    const present = await this.get<{ value?: { id: string }[] }>(path + '?$select=id');
    for (const a of present?.value ?? []) await this.request('DELETE', path + '/' + enc(a.id));
    for (const a of fileAttachments(mail)) await this.request('POST', path, a);
  }

  /** Fills a new reply draft; on any failure the draft is deleted and the failure thrown. */
  private async fillNewDraft(draftId: string, mail: ComposedMail, then?: () => Promise<void>): Promise<void> {
    try {
      await this.patch(draftId, draftFields(mail));
      await this.replaceAttachments(draftId, mail);
      if (then) await then();
    } catch (err) {
      await this.request('DELETE', 'messages/' + enc(draftId)).catch(() => undefined);
      // Inside a reply a vanished item is not "gone": the outbox must keep the mail.
      if (err instanceof NotFoundError) throw providerError(404, err.message.replace(/^.*?: /, ''), false);
      throw err;
    }
  }

  async send(mail: ComposedMail): Promise<void> {
    if (typeof mail.draftId === 'string' && mail.draftId !== '') {
      const id = await this.saveDraft(mail, mail.draftId, { attachmentsChanged: true });
      await this.request('POST', 'messages/' + enc(id) + '/send');
      return;
    }
    const reply = this.ownReply(mail);
    const draftId = reply ? await this.replyDraft(reply) : undefined;
    if (draftId) {
      await this.fillNewDraft(draftId, mail, async () => void (await this.request('POST', 'messages/' + enc(draftId) + '/send')));
      return;
    }
    await this.request('POST', 'sendMail', { message: { ...draftFields(mail), attachments: fileAttachments(mail) }, saveToSentItems: true });
  }

  async saveDraft(mail: ComposedMail, existingDraftId?: string, options?: { attachmentsChanged?: boolean }): Promise<string> {
    if (existingDraftId) {
      try {
        await this.patch(existingDraftId, draftFields(mail));
        if (options?.attachmentsChanged !== false) await this.replaceAttachments(existingDraftId, mail);
        return existingDraftId;
      } catch (err) {
        if (!(err instanceof NotFoundError)) throw err;
      }
    }
    const reply = this.ownReply(mail);
    const draftId = reply ? await this.replyDraft(reply) : undefined;
    if (draftId) {
      await this.fillNewDraft(draftId, mail);
      return draftId;
    }
    const created = await this.request<{ id?: string }>('POST', 'messages', { ...draftFields(mail), attachments: fileAttachments(mail) });
    if (!created?.id) throw providerError(200, 'draft without id');
    return created.id;
  }

  async deleteDraft(draftId: string): Promise<void> {
    try {
      await this.request('POST', 'messages/' + enc(draftId) + '/permanentDelete');
    } catch (err) {
      if (!(err instanceof NotFoundError)) throw err;
    }
  }

  draftIdFor(message: MailMessage): string {
    return message.remoteId;
  }

  async sendDeferred(mail: ComposedMail, sendAt: string): Promise<string> {
    const created = await this.request<{ id?: string }>('POST', 'messages', {
      ...draftFields(mail),
      attachments: fileAttachments(mail),
      singleValueExtendedProperties: [{ id: PROP.deferredSend, value: new Date(sendAt).toISOString() }],
    });
    if (!created?.id) throw providerError(200, 'draft without id');
    await this.request('POST', 'messages/' + enc(created.id) + '/send');
    return created.id;
  }

  async cancelDeferred(serverId: string): Promise<boolean> {
    let message: GraphMessage | undefined;
    try {
      message = await this.get<GraphMessage>('messages/' + enc(serverId) + '?$select=isDraft');
    } catch (err) {
      if (err instanceof NotFoundError) return false;
      throw err;
    }
    if (!message || message.isDraft === false) return false;
    try {
      await this.request('POST', 'messages/' + enc(serverId) + '/permanentDelete');
    } catch (err) {
      if (err instanceof NotFoundError) return false;
      throw err;
    }
    return true;
  }

  // --- verbs, presence, notes -------------------------------------------------------------------

  async listVerbs(inbox: MailFolder): Promise<MessageVerb[]> {
    const answer = await this.get<{ value?: GraphMessage[] }>(
      'mailFolders/' + enc(inbox.remoteId) + '/messages?$top=50&$orderby=' + enc('receivedDateTime desc') + '&$select=id&' +
        expandProperties([PROP.lastVerb, PROP.lastVerbTime]),
    );
    const verbs: MessageVerb[] = [];
    for (const m of answer?.value ?? []) {
      const verb = verbOf(propertyValue(m.singleValueExtendedProperties, PROP.lastVerb));
      const at = Date.parse(propertyValue(m.singleValueExtendedProperties, PROP.lastVerbTime) ?? '');
      if (verb && Number.isFinite(at)) verbs.push({ remoteId: m.id, verb, at: new Date(at).toISOString() });
    }
    return verbs;
  }

  async setVerb(message: MailMessage, verb: MailVerb, at: string): Promise<void> {
    await this.writeProperties(message, [
      [PROP.lastVerb, VERB_CODES[verb]],
      [PROP.lastVerbTime, at],
      [PROP.iconIndex, verb === 'forward' ? '262' : '261'],
    ]);
  }

  private async readProperties(message: MailMessage, ids: readonly string[]): Promise<GraphProperty[]> {
    const answer = await this.get<GraphMessage>('messages/' + enc(message.remoteId) + '?$select=id&' + expandProperties(ids));
    return answer?.singleValueExtendedProperties ?? [];
  }

  private async readProperty(message: MailMessage, ids: readonly string[], id: string): Promise<string | undefined> {
    return propertyValue(await this.readProperties(message, ids), id);
  }

  private async writeProperties(message: MailMessage, entries: [string, string][]): Promise<void> {
    await this.patch(message, { singleValueExtendedProperties: entries.map(([id, value]) => ({ id, value })) });
  }

  private async replyPresence(message: MailMessage): Promise<{ raw: string | null; lastVerb?: { verb: MailVerb; at: string } }> {
    const list = await this.readProperties(message, [PROP.replying, PROP.lastVerb, PROP.lastVerbTime]);
    const result: { raw: string | null; lastVerb?: { verb: MailVerb; at: string } } = { raw: propertyValue(list, PROP.replying) ?? null };
    const verb = verbOf(propertyValue(list, PROP.lastVerb));
    const at = Date.parse(propertyValue(list, PROP.lastVerbTime) ?? '');
    if (verb && Number.isFinite(at)) result.lastVerb = { verb, at: new Date(at).toISOString() };
    return result;
  }

  // --- search, automatic replies, mail tips -------------------------------------------------------

  async search(text: string, options: { after?: string; before?: string }): Promise<MailMessage[]> {
    const day = (value: string, shift: number): string => {
      const date = new Date(value.slice(0, 10) + 'T00:00:00Z');
      date.setUTCDate(date.getUTCDate() + shift);
      return date.toISOString().slice(0, 10);
    };
    const words = [text.replace(/"/g, '').trim()];
    if (options.after) words.push('received>=' + day(options.after, -1));
    if (options.before) words.push('received<' + day(options.before, 1));
    const query = enc('"' + words.filter((w) => w !== '').join(' ') + '"');
    const answer = await this.get<{ value?: GraphMessage[] }>('messages?$search=' + query + '&$top=50&$select=' + MESSAGE_FIELDS + ',parentFolderId');
    return (answer?.value ?? []).map((m) => mapGraphMessage(this.account.id, scopedId(this.account.id, m.parentFolderId ?? ''), m));
  }

  async getAutomaticReplies(): Promise<AutomaticRepliesSettings> {
    type Setting = { status?: string; internalReplyMessage?: string; scheduledStartDateTime?: { dateTime?: string }; scheduledEndDateTime?: { dateTime?: string } };
    const answer = await this.get<Setting>('mailboxSettings/automaticRepliesSetting');
    const status = answer?.status === 'scheduled' || answer?.status === 'alwaysEnabled' ? answer.status : 'disabled';
    const instant = (value?: { dateTime?: string }): string | undefined =>
      value?.dateTime ? value.dateTime.replace(/\.\d+/, '').replace(/Z*$/, 'Z') : undefined;
    const settings: AutomaticRepliesSettings = { status, message: htmlToPlain(answer?.internalReplyMessage ?? '') };
    const start = instant(answer?.scheduledStartDateTime);
    const end = instant(answer?.scheduledEndDateTime);
    if (start) settings.start = start;
    if (end) settings.end = end;
    return settings;
  }

  async setAutomaticReplies(settings: AutomaticRepliesSettings): Promise<void> {
    const utc = (iso: string) => ({ dateTime: new Date(iso).toISOString().replace(/\.\d+Z$/, ''), timeZone: 'UTC' });
    const setting: Record<string, unknown> = {
      status: settings.status,
      externalAudience: 'all',
      internalReplyMessage: settings.message,
      externalReplyMessage: settings.message,
    };
    if (settings.status === 'scheduled' && settings.start && settings.end) {
      setting.scheduledStartDateTime = utc(settings.start);
      setting.scheduledEndDateTime = utc(settings.end);
    }
    await this.request('PATCH', 'mailboxSettings', { automaticRepliesSetting: setting });
  }

  async getMailTips(addresses: string[]): Promise<{ address: string; autoReply?: string; mailboxFull?: true }[]> {
    const list = [...new Set(addresses.map((a) => a.trim().toLowerCase()).filter((a) => a !== ''))].slice(0, 20);
    if (list.length === 0) return [];
    const answer = await this.request<{ value?: { emailAddress?: { address?: string }; automaticReplies?: { message?: string }; mailboxFull?: boolean }[] }>(
      'POST',
      'getMailTips',
      { EmailAddresses: list, MailTipsOptions: 'automaticReplies, mailboxFullStatus' },
    );
    const tips: { address: string; autoReply?: string; mailboxFull?: true }[] = [];
    for (const tip of answer?.value ?? []) {
      const entry: { address: string; autoReply?: string; mailboxFull?: true } = { address: (tip.emailAddress?.address ?? '').toLowerCase() };
      const reply = htmlToPlain(tip.automaticReplies?.message ?? '').replace(/\s+/g, ' ').trim().slice(0, 400);
      if (reply) entry.autoReply = reply;
      if (tip.mailboxFull) entry.mailboxFull = true;
      if (entry.autoReply || entry.mailboxFull) tips.push(entry);
    }
    return tips;
  }

  canStoreRule(rule: unknown): boolean {
    return !(typeof rule === 'object' && rule !== null && (rule as { flag?: unknown }).flag === true);
  }
}

function withAbort(count: number): Error {
  return new AbortedError(count);
}

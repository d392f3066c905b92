/**
 * `GmailConnector`: the mail back-end of a Google mailbox, speaking the Gmail
 * REST API v1 from the page with an OAuth access token. Labels are the
 * folders (a message may sit in several), the Gmail message id is the remote
 * id and the mailbox's historyId is every folder's sync token.
 *
 * Every request goes through `request`, which fetches the token, passes the
 * account's throttle gate and turns answers into the engine's error kinds:
 * throttling, 5xx and network failures (a failing token request included)
 * are `TransientError`s, other refusals `GmailError`s with the status, so
 * callers can treat a 404 as "gone" where that is what it means.
 *
 * The contract's `draftIdFor` is synchronous while Gmail needs a listing to
 * find the draft of a message, so an unknown draft is named "msg:<message
 * id>" and resolved by the draft calls themselves.
 */
import { AbortedError, TransientError, markText, scopedId, withText } from '../../core/errors.ts';
import { endpoint } from '../../core/endpoints.ts';
import { desktopFetch, isDesktop } from '../../core/gateway.ts';
import type { FolderDelta, FolderJobOptions, MailConnector } from '../../store/connector.ts';
import { ThrottleGate, ThrottledError, parseRetryAfter, throttledFetch, type FetchFn } from '../../store/planner.ts';
import { SIGNAL_HEADERS } from '../../store/classSignals.ts';
import type { AttachmentInfo, ComposedMail, MailAccount, MailBody, MailFolder, MailMessage } from '../../store/types.ts';
import { bodyHeaderFields, replyHeaders, toOutgoingMail, type ReplyContext } from '../imap/helpers.ts';
import { buildMimeMessage, runPool } from '../mime/mime.ts';
import {
  attachmentsOfPayload,
  bodyOfPayload,
  gmailHeader,
  mapGmailMessage,
  urlBase64ToBytes,
  type GmailMessage,
} from './helpers.ts';

export const TEXT_PROVIDER_STATUS = markText('{provider} antwortet mit {status}');
export const TEXT_NETWORK = markText('Netzwerkfehler: {details}');
export const TEXT_PROVIDER_ERROR = markText('{provider}-Fehler {status}: {details}');
export const TEXT_STALLED = markText('{n} Mails konnten nicht bearbeitet werden ({done} erledigt).');

const PROVIDER = 'Gmail';
const API_PREFIX = '/gmail/v1/users/me';
const FULL_SYNC_LIMIT = 500;
const POOL = 8;
const MAX_PASSES = 10_000;
const SYSTEM_LABELS: readonly [string, MailFolder['role'], string][] = [
  ['INBOX', 'inbox', 'Posteingang'],
  ['SENT', 'sent', 'Gesendete Elemente'],
  ['DRAFT', 'drafts', 'Entwürfe'],
  ['SPAM', 'junk', 'Spam'],
  ['TRASH', 'trash', 'Papierkorb'],
];
const SYSTEM_IDS = SYSTEM_LABELS.map(([id]) => id);
const METADATA_QUERY = ['From', 'To', 'Cc', 'Subject', 'Message-ID', ...SIGNAL_HEADERS]
  .map((name) => 'metadataHeaders=' + encodeURIComponent(name))
  .join('&');

/**
 * The fetch of the Gmail API: on the desktop the shell's HTTP fetch (no
 * browser origin rule, the system's trust store), in the web build the page's.
 */
export function gmailFetch(): FetchFn | undefined {
  return isDesktop() ? (url, init) => desktopFetch(url, init) : undefined;
}

export class GmailError extends Error {
  readonly status: number;
  constructor(status: number, details: string) {
    super(details);
    this.name = 'GmailError';
    this.status = status;
    withText(this, TEXT_PROVIDER_ERROR, { provider: PROVIDER, status, details });
  }
}

/** The access token; `fresh` asks for a new one after the API refused the last. */
export type GmailTokenFn = (options?: { fresh?: boolean }) => Promise<string>;

interface GmailLabel {
  id: string;
  name: string;
  type?: string;
  messagesTotal?: number;
  messagesUnread?: number;
}

interface Page<T> {
  nextPageToken?: string;
  messages?: T[];
}

function isStatus(err: unknown, ...statuses: number[]): boolean {
  return err instanceof GmailError && statuses.includes(err.status);
}

function detailsOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

function transient(text: string, vars: Record<string, unknown>, retryAfterMs?: number): TransientError {
  return withText(new TransientError(text, retryAfterMs), text, vars);
}

const enc = encodeURIComponent;

export class GmailConnector implements MailConnector {
  readonly maxAttachmentBytes = 5 * 1024 * 1024;
  readonly sendsDrafts = true;
  /** Folders are labels: a message keeps its id wherever it lies. */
  readonly idsSurviveMoves = true;
  readonly throttle: ThrottleGate;
  /** Label id -> full label name, filled by `listFolders`. */
  readonly labelNames = new Map<string, string>();
  private readonly knownDrafts = new Map<string, string>();
  private readonly fetchFn: FetchFn;

  constructor(
    readonly account: MailAccount,
    private readonly getToken: GmailTokenFn,
    fetchFn?: FetchFn,
    throttle?: ThrottleGate,
  ) {
    this.fetchFn = fetchFn ?? ((url, init) => fetch(url, init));
    this.throttle = throttle ?? new ThrottleGate();
  }

  // --- the one request path --------------------------------------------------------

  async request<T>(method: string, path: string, body?: unknown): Promise<T | undefined> {
    let answer = await this.exchange(method, path, body, false);
    // An access token the API refuses (revoked, or expired early) is replaced once.
    if (answer.status === 401) answer = await this.exchange(method, path, body, true);
    const { status } = answer;
    if (status === 429 || status >= 500) {
      const retryAfterMs = answer.headers.get('Retry-After') === null ? undefined : parseRetryAfter(answer.headers.get('Retry-After'));
      throw transient(TEXT_PROVIDER_STATUS, { provider: PROVIDER, status }, retryAfterMs ? retryAfterMs : undefined);
    }
    const text = await answer.text().catch(() => '');
    if (status < 200 || status >= 300) throw new GmailError(status, text.slice(0, 300));
    if (status === 204 || text.trim() === '') return undefined;
    try {
      return JSON.parse(text) as T;
    } catch (err) {
      throw new GmailError(status, detailsOf(err));
    }
  }

  private async exchange(method: string, path: string, body: unknown, fresh: boolean): Promise<Response> {
    try {
      const token = await this.getToken(fresh ? { fresh: true } : undefined);
      const init: RequestInit = {
        method,
        headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
      };
      if (body !== undefined) init.body = JSON.stringify(body);
      const { response } = await throttledFetch(this.fetchFn, endpoint('gmailApi') + API_PREFIX + path, init, this.throttle, {
        key: this.account.id,
      });
      return response;
    } catch (err) {
      if (err instanceof ThrottledError) {
        throw transient(TEXT_PROVIDER_STATUS, { provider: PROVIDER, status: err.status ?? 429 }, err.retryAfterMs);
      }
      if (err instanceof TransientError) throw err;
      throw transient(TEXT_NETWORK, { details: detailsOf(err) });
    }
  }

  private modify(message: MailMessage, add: string[], remove: string[]): Promise<unknown> {
    return this.request('POST', '/messages/' + enc(message.remoteId) + '/modify', { addLabelIds: add, removeLabelIds: remove });
  }

  /** Metadata of one message; null when it is gone. */
  private async metadata(id: string): Promise<GmailMessage | null> {
    try {
      return (await this.request<GmailMessage>('GET', '/messages/' + enc(id) + '?format=metadata&' + METADATA_QUERY)) ?? null;
    } catch (err) {
      if (isStatus(err, 404)) return null;
      throw err;
    }
  }

  private full(message: MailMessage): Promise<GmailMessage | undefined> {
    return this.request<GmailMessage>('GET', '/messages/' + enc(message.remoteId) + '?format=full');
  }

  // --- folders -------------------------------------------------------------------------

  private folderOf(label: GmailLabel, userNames: Map<string, string>): MailFolder {
    const system = SYSTEM_LABELS.find(([id]) => id === label.id);
    const folder: MailFolder = {
      id: scopedId(this.account.id, label.id),
      accountId: this.account.id,
      remoteId: label.id,
      name: system ? system[2] : label.name,
      role: system ? system[1] : 'other',
      unreadCount: label.messagesUnread ?? 0,
      totalCount: label.messagesTotal ?? 0,
    };
    if (!system) {
      const cut = label.name.lastIndexOf('/');
      const parent = cut > 0 ? userNames.get(label.name.slice(0, cut)) : undefined;
      if (parent !== undefined) {
        folder.parentId = scopedId(this.account.id, parent);
        folder.name = label.name.slice(cut + 1);
      }
    }
    return folder;
  }

  async listFolders(): Promise<MailFolder[]> {
    const answer = await this.request<{ labels?: GmailLabel[] }>('GET', '/labels');
    const labels = answer?.labels ?? [];
    this.labelNames.clear();
    for (const label of labels) this.labelNames.set(label.id, label.name);
    const kept = labels.filter((label) => SYSTEM_IDS.includes(label.id) || label.type === 'user');
    const detailed = await runPool(kept, POOL, async (label) => (await this.request<GmailLabel>('GET', '/labels/' + enc(label.id))) ?? label);
    const userNames = new Map(kept.filter((label) => label.type === 'user').map((label) => [label.name, label.id]));
    const folders = detailed.map((label) => this.folderOf(label, userNames));
    const collator = new Intl.Collator('de');
    const rank = (folder: MailFolder): number => {
      const index = SYSTEM_IDS.indexOf(folder.remoteId);
      return index < 0 ? SYSTEM_IDS.length : index;
    };
    return folders.sort((a, b) => rank(a) - rank(b) || collator.compare(a.name, b.name));
  }

  private fullName(folder: MailFolder): string {
    return this.labelNames.get(folder.remoteId) ?? folder.name;
  }

  private isUserLabel(folder: MailFolder | undefined): folder is MailFolder {
    return !!folder && !SYSTEM_IDS.includes(folder.remoteId);
  }

  async createFolder(name: string, parent?: MailFolder): Promise<MailFolder> {
    const nested = this.isUserLabel(parent);
    const full = nested ? this.fullName(parent) + '/' + name : name;
    const created = await this.request<GmailLabel>('POST', '/labels', {
      name: full,
      labelListVisibility: 'labelShow',
      messageListVisibility: 'show',
    });
    if (!created?.id) throw new GmailError(200, 'label without id');
    this.labelNames.set(created.id, full);
    const folder: MailFolder = {
      id: scopedId(this.account.id, created.id),
      accountId: this.account.id,
      remoteId: created.id,
      name,
      role: 'other',
      unreadCount: 0,
      totalCount: 0,
    };
    if (nested) folder.parentId = parent.id;
    return folder;
  }

  /** Renames the label and, one after another, every label below it. */
  private async relabel(folder: MailFolder, newFull: string): Promise<void> {
    const old = this.fullName(folder);
    await this.request('PATCH', '/labels/' + enc(folder.remoteId), { name: newFull });
    this.labelNames.set(folder.remoteId, newFull);
    for (const [id, name] of [...this.labelNames]) {
      if (id === folder.remoteId || !name.startsWith(old + '/')) continue;
      const renamed = newFull + name.slice(old.length);
      await this.request('PATCH', '/labels/' + enc(id), { name: renamed });
      this.labelNames.set(id, renamed);
    }
  }

  async renameFolder(folder: MailFolder, name: string): Promise<MailFolder> {
    const old = this.fullName(folder);
    await this.relabel(folder, old.slice(0, old.lastIndexOf('/') + 1) + name);
    return { ...folder, name };
  }

  async moveFolder(folder: MailFolder, parent?: MailFolder): Promise<MailFolder> {
    const old = this.fullName(folder);
    const leaf = old.slice(old.lastIndexOf('/') + 1);
    const nested = this.isUserLabel(parent);
    await this.relabel(folder, nested ? this.fullName(parent) + '/' + leaf : leaf);
    const { parentId: _old, ...rest } = folder;
    return nested ? { ...rest, name: leaf, parentId: parent.id } : { ...rest, name: leaf };
  }

  async deleteFolder(folder: MailFolder): Promise<void> {
    const full = this.fullName(folder);
    for (const [id, name] of [...this.labelNames]) {
      if (id === folder.remoteId || !name.startsWith(full + '/')) continue;
      await this.request('DELETE', '/labels/' + enc(id));
      this.labelNames.delete(id);
    }
    await this.request('DELETE', '/labels/' + enc(folder.remoteId));
    this.labelNames.delete(folder.remoteId);
  }

  // --- synchronisation -------------------------------------------------------------------

  async delta(folder: MailFolder, token?: string): Promise<FolderDelta> {
    if (!token) return this.fullSync(folder);
    try {
      return await this.historyDelta(folder, token);
    } catch (err) {
      // The history id is too old: Gmail keeps only a limited stretch of
      // history. The listing starts over and the engine reconciles it
      // against the stored rows, so mail deleted meanwhile goes too.
      if (isStatus(err, 404)) return this.fullSync(folder, true);
      throw err;
    }
  }

  /**
   * The folder's newest messages. `restart` marks the answer as a restarted
   * delta, but only when the listing is complete: a listing cut at the
   * limit leaves out older mail that still exists, which the engine would
   * otherwise delete.
   */
  private async fullSync(folder: MailFolder, restart = false): Promise<FolderDelta> {
    // The history id is read before the listing, so changes made meanwhile come with the next delta.
    const profile = await this.request<{ historyId?: string }>('GET', '/profile');
    const historyId = String(profile?.historyId ?? '');
    const ids: string[] = [];
    let pageToken: string | undefined;
    do {
      const query = 'labelIds=' + enc(folder.remoteId) + '&maxResults=100' + (pageToken ? '&pageToken=' + enc(pageToken) : '');
      const page = await this.request<Page<{ id: string }>>('GET', '/messages?' + query);
      for (const entry of page?.messages ?? []) ids.push(entry.id);
      pageToken = page?.nextPageToken;
    } while (pageToken && ids.length < FULL_SYNC_LIMIT);
    const complete = pageToken === undefined && ids.length <= FULL_SYNC_LIMIT;
    const found = await runPool(ids.slice(0, FULL_SYNC_LIMIT), POOL, (id) => this.metadata(id));
    const upserted = found.filter((m): m is GmailMessage => m !== null).map((m) => mapGmailMessage(m, folder));
    return { upserted, removedRemoteIds: [], nextToken: historyId, ...(restart && complete ? { restarted: true } : {}) };
  }

  private async historyDelta(folder: MailFolder, token: string): Promise<FolderDelta> {
    type Entry = { message?: { id?: string }; labelIds?: string[] };
    type History = {
      messagesAdded?: Entry[];
      messagesDeleted?: Entry[];
      labelsAdded?: Entry[];
      labelsRemoved?: Entry[];
    };
    const label = folder.remoteId;
    const changed = new Set<string>();
    const removed = new Set<string>();
    let nextToken = token;
    let pageToken: string | undefined;
    do {
      const query =
        'startHistoryId=' + enc(token) + '&labelId=' + enc(label) +
        '&historyTypes=messageAdded&historyTypes=messageDeleted&historyTypes=labelAdded&historyTypes=labelRemoved' +
        (pageToken ? '&pageToken=' + enc(pageToken) : '');
      const page = await this.request<{ history?: History[]; nextPageToken?: string; historyId?: string }>('GET', '/history?' + query);
      for (const entry of page?.history ?? []) {
        const each = (list: Entry[] | undefined, into: (id: string, e: Entry) => void): void => {
          for (const e of list ?? []) if (e.message?.id) into(e.message.id, e);
        };
        each(entry.messagesAdded, (id) => changed.add(id));
        each(entry.labelsAdded, (id) => changed.add(id));
        each(entry.messagesDeleted, (id) => removed.add(id));
        each(entry.labelsRemoved, (id, e) => ((e.labelIds ?? []).includes(label) ? removed : changed).add(id));
      }
      if (page?.historyId) nextToken = String(page.historyId);
      pageToken = page?.nextPageToken;
    } while (pageToken);
    const ids = [...new Set([...changed, ...removed])];
    const found = await runPool(ids, POOL, (id) => this.metadata(id));
    const upserted: MailMessage[] = [];
    const removedRemoteIds: string[] = [];
    ids.forEach((id, index) => {
      const m = found[index];
      if (m && (m.labelIds ?? []).includes(label)) upserted.push(mapGmailMessage(m, folder));
      else removedRemoteIds.push(id);
    });
    return { upserted, removedRemoteIds, nextToken };
  }

  // --- messages ---------------------------------------------------------------------------

  async getBody(message: MailMessage): Promise<MailBody> {
    const full = await this.full(message);
    const lookup = (name: string): string | undefined => gmailHeader(full?.payload, name);
    const body: MailBody = { messageId: message.id, ...bodyOfPayload(full?.payload) };
    Object.assign(body, bodyHeaderFields(lookup));
    return body;
  }

  async listAttachments(message: MailMessage): Promise<AttachmentInfo[]> {
    return attachmentsOfPayload((await this.full(message))?.payload);
  }

  async getAttachment(message: MailMessage, attachment: AttachmentInfo): Promise<Uint8Array> {
    const answer = await this.request<{ data?: string }>(
      'GET',
      '/messages/' + enc(message.remoteId) + '/attachments/' + enc(attachment.id),
    );
    return urlBase64ToBytes(answer?.data ?? '');
  }

  async getRawMessage(message: MailMessage): Promise<Uint8Array | undefined> {
    const answer = await this.request<GmailMessage>('GET', '/messages/' + enc(message.remoteId) + '?format=raw');
    return answer?.raw ? urlBase64ToBytes(answer.raw) : undefined;
  }

  async setRead(message: MailMessage, isRead: boolean): Promise<void> {
    await (isRead ? this.modify(message, [], ['UNREAD']) : this.modify(message, ['UNREAD'], []));
  }

  async setFlag(message: MailMessage, isFlagged: boolean): Promise<void> {
    await (isFlagged ? this.modify(message, ['STARRED'], []) : this.modify(message, [], ['STARRED']));
  }

  async move(message: MailMessage, destination: MailFolder): Promise<string> {
    const prefix = this.account.id + ':';
    const current = message.folderId.startsWith(prefix) ? message.folderId.slice(prefix.length) : message.folderId;
    const target = destination.remoteId;
    const path = '/messages/' + enc(message.remoteId);
    if (target === 'TRASH') {
      await this.request('POST', path + '/trash');
    } else if (current === 'TRASH') {
      await this.request('POST', path + '/untrash');
      await this.modify(message, [target], []);
    } else {
      await this.modify(message, [target], current === target ? [] : [current]);
    }
    return message.remoteId;
  }

  // --- sending and drafts ---------------------------------------------------------------

  private async rawOf(mail: ComposedMail): Promise<{ raw: string; threadId?: string }> {
    const out = toOutgoingMail(mail);
    let reply = mail.replyTo as ReplyContext | undefined;
    if (reply && reply.accountId === this.account.id && reply.messageId && (!reply.internetMessageId || !reply.references || !reply.conversationId)) {
      reply = { ...reply };
      try {
        const m = await this.request<GmailMessage>(
          'GET',
          '/messages/' + enc(reply.messageId ?? '') + '?format=metadata&metadataHeaders=Message-ID&metadataHeaders=References',
        );
        reply.internetMessageId ||= gmailHeader(m?.payload, 'Message-ID')?.trim();
        reply.references ||= gmailHeader(m?.payload, 'References');
        reply.conversationId ||= m?.threadId;
      } catch (err) {
        if (err instanceof TransientError) throw err;
      }
    }
    const inReplyTo = typeof mail.inReplyTo === 'string' ? mail.inReplyTo : undefined;
    const refs = replyHeaders(reply ?? (inReplyTo ? { kind: 'reply', internetMessageId: inReplyTo } : undefined));
    const headers = new Map<string, string>();
    if (out.messageId) headers.set('Message-ID', out.messageId);
    if (out.readReceipt) headers.set('Disposition-Notification-To', this.account.address);
    if (refs.inReplyTo) headers.set('In-Reply-To', refs.inReplyTo);
    if (refs.references) headers.set('References', refs.references.split(' ').join('\r\n '));
    const raw = buildMimeMessage(out, { name: this.account.displayName, address: this.account.address }, headers);
    return reply?.conversationId ? { raw, threadId: reply.conversationId } : { raw };
  }

  async send(mail: ComposedMail): Promise<void> {
    if (typeof mail.draftId === 'string' && mail.draftId !== '') {
      const id = await this.saveDraft(mail, mail.draftId);
      await this.request('POST', '/drafts/send', { id });
      return;
    }
    await this.request('POST', '/messages/send', await this.rawOf(mail));
  }

  /** A draft id, resolving the "msg:<message id>" form of `draftIdFor`. */
  private async resolveDraft(draftId: string): Promise<string | undefined> {
    if (!draftId.startsWith('msg:')) return draftId;
    const messageId = draftId.slice(4);
    const known = this.knownDrafts.get(messageId);
    if (known) return known;
    let pageToken: string | undefined;
    for (let page = 0; page < 5; page++) {
      const answer = await this.request<{ drafts?: { id: string; message?: { id?: string } }[]; nextPageToken?: string }>(
        'GET',
        '/drafts?maxResults=500' + (pageToken ? '&pageToken=' + enc(pageToken) : ''),
      );
      for (const draft of answer?.drafts ?? []) if (draft.message?.id) this.knownDrafts.set(draft.message.id, draft.id);
      const hit = this.knownDrafts.get(messageId);
      if (hit) return hit;
      pageToken = answer?.nextPageToken;
      if (!pageToken) break;
    }
    return undefined;
  }

  async saveDraft(mail: ComposedMail, existingDraftId?: string): Promise<string> {
    const built = await this.rawOf(mail);
    const message = built.threadId ? { raw: built.raw, threadId: built.threadId } : { raw: built.raw };
    const draftId = existingDraftId ? await this.resolveDraft(existingDraftId) : undefined;
    if (draftId) {
      try {
        const answer = await this.request<{ id?: string; message?: { id?: string } }>('PUT', '/drafts/' + enc(draftId), { id: draftId, message });
        return this.remember(answer, draftId);
      } catch (err) {
        if (!isStatus(err, 400, 404)) throw err;
      }
    }
    const created = await this.request<{ id?: string; message?: { id?: string } }>('POST', '/drafts', { message });
    if (!created?.id) throw new GmailError(200, 'draft without id');
    return this.remember(created, created.id);
  }

  private remember(answer: { id?: string; message?: { id?: string } } | undefined, fallback: string): string {
    const id = answer?.id ?? fallback;
    if (answer?.message?.id) this.knownDrafts.set(answer.message.id, id);
    return id;
  }

  async deleteDraft(draftId: string): Promise<void> {
    const id = await this.resolveDraft(draftId);
    if (!id) return;
    try {
      await this.request('DELETE', '/drafts/' + enc(id));
    } catch (err) {
      if (!isStatus(err, 404)) throw err;
    }
  }

  draftIdFor(message: MailMessage): string {
    return this.knownDrafts.get(message.remoteId) ?? 'msg:' + message.remoteId;
  }

  // --- folder jobs and search --------------------------------------------------------------

  private async labelCount(folder: MailFolder, field: 'messagesUnread' | 'messagesTotal'): Promise<number | undefined> {
    try {
      const label = await this.request<GmailLabel>('GET', '/labels/' + enc(folder.remoteId));
      return label?.[field];
    } catch (err) {
      if (err instanceof TransientError) throw err;
      return undefined;
    }
  }

  private async pageLoop(
    folder: MailFolder,
    extra: string | undefined,
    change: { addLabelIds?: string[]; removeLabelIds?: string[] },
    expected: number | undefined,
    options: FolderJobOptions,
  ): Promise<number> {
    const label = folder.remoteId;
    let query = 'labelIds=' + enc(label) + (extra ? '&labelIds=' + enc(extra) : '');
    if (label === 'SPAM' || label === 'TRASH') query += '&includeSpamTrash=true';
    let done = 0;
    let previousFirst: string | undefined;
    options.onProgress?.(0, expected);
    for (let pass = 0; pass < MAX_PASSES; pass++) {
      if (options.signal?.aborted) throw new AbortedError(done);
      const page = await this.request<Page<{ id: string }>>('GET', '/messages?' + query + '&maxResults=500');
      const ids = (page?.messages ?? []).map((m) => m.id);
      if (ids.length === 0) break;
      if (ids[0] === previousFirst) {
        // The last change did not take: the same messages come back, so stop instead of looping.
        throw withText(new Error(TEXT_STALLED), TEXT_STALLED, { n: ids.length, done });
      }
      previousFirst = ids[0];
      await this.request('POST', '/messages/batchModify', { ids, ...change });
      done += ids.length;
      options.onProgress?.(done, expected === undefined ? undefined : Math.max(expected, done));
    }
    return done;
  }

  async markFolderRead(folder: MailFolder, options: FolderJobOptions): Promise<number> {
    const expected = await this.labelCount(folder, 'messagesUnread');
    return this.pageLoop(folder, 'UNREAD', { removeLabelIds: ['UNREAD'] }, expected, options);
  }

  async moveFolderContents(folder: MailFolder, destination: MailFolder, options: FolderJobOptions): Promise<number> {
    if (destination.remoteId === folder.remoteId) return 0;
    const expected = await this.labelCount(folder, 'messagesTotal');
    return this.pageLoop(folder, undefined, { addLabelIds: [destination.remoteId], removeLabelIds: [folder.remoteId] }, expected, options);
  }

  async search(text: string, options: { after?: string; before?: string }): Promise<MailMessage[]> {
    const seconds = (day: string): number => {
      const ymd = /^(\d{4})-(\d{2})-(\d{2})/.exec(day);
      const date = ymd ? new Date(Number(ymd[1]), Number(ymd[2]) - 1, Number(ymd[3])) : new Date(day);
      date.setHours(0, 0, 0, 0);
      return Math.floor(date.getTime() / 1000);
    };
    const terms = [text];
    if (options.after) terms.push('after:' + seconds(options.after));
    if (options.before) terms.push('before:' + seconds(options.before));
    const page = await this.request<Page<{ id: string }>>('GET', '/messages?q=' + enc(terms.join(' ').trim()) + '&maxResults=50');
    const found = await runPool((page?.messages ?? []).map((m) => m.id), POOL, (id) => this.metadata(id));
    return found
      .filter((m): m is GmailMessage => m !== null)
      .map((m) => {
        const labels = m.labelIds ?? [];
        const label = SYSTEM_IDS.find((id) => labels.includes(id)) ?? labels.find((id) => id.startsWith('Label_')) ?? 'INBOX';
        return mapGmailMessage(m, { id: scopedId(this.account.id, label), accountId: this.account.id });
      });
  }
}


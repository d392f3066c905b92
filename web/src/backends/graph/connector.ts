/**
 * `GraphConnector`: the mail back-end of a Microsoft 365 mailbox over the
 * Graph REST API v1.0, for the signed-in user's mailbox ("/me") or, given an
 * address, a shared mailbox ("/users/<address>"), where the colleagues'
 * reply presence and team notes live as extended properties on the message.
 *
 * Every request goes through `request`: token, the connector's throttle gate
 * and the mapping of answers onto the engine's error kinds (request.ts). The
 * bearer token goes only to the configured Graph origin: a next or delta
 * link naming another host fails unsent. The class holds that path and the
 * state (the hidden folders' ids); the requests of each concern live in the
 * modules beside it (folders, sync and search, items, changes with the
 * `$batch` folder jobs, sending, inbox rules), which take the connector as
 * their `GraphContext`.
 */
import { TransientError, withText } from '../../core/errors.ts';
import { desktopFetch, isDesktop } from '../../core/gateway.ts';
import type { BatchOp, BatchOpResult, CategoryDefinition, FolderDelta, FolderJobOptions, InlineImage, MailConnector, MessageVerb } from '../../store/connector.ts';
import { ThrottleGate, ThrottledError, parseRetryAfter, throttledFetch, type FetchFn } from '../../store/planner.ts';
import { readTeamNotes, serializeTeamNotes, type TeamNote, type TeamNotesRead } from '../../store/teamNotes.ts';
import type { AttachmentInfo, AutomaticRepliesSettings, ComposedMail, MailAccount, MailBody, MailFolder, MailMessage, MailVerb } from '../../store/types.ts';
import type { BatchRequest } from './batch.ts';
import {
  deletePermanently,
  emptyFolder,
  executeBatch,
  markFolderRead,
  move,
  moveFolderContents,
  sendBatch,
  setCategories,
  setFlag,
  setRead,
  setVerb,
  writeProperties,
} from './changes.ts';
import { createFolder, deleteFolder, folderSize, listFolders, moveFolder, renameFolder, type GraphFolderContext } from './folders.ts';
import {
  getAttachment,
  getBody,
  getCategories,
  getInlineImages,
  getRawMessage,
  listAttachments,
  listCategories,
  listVerbs,
  readProperty,
  replyPresence,
} from './items.ts';
import { PROP } from './mapping.ts';
import {
  MAX_PAGES,
  PROVIDER,
  TEXT_FOREIGN_LINK,
  TEXT_NETWORK,
  TEXT_PROVIDER_STATUS,
  detailsOf,
  enc,
  graphErrorMessage,
  graphRoot,
  providerError,
  transient,
  type GraphTokenFn,
} from './request.ts';
import {
  cancelDeferred,
  deleteDraft,
  getAutomaticReplies,
  getMailTips,
  saveDraft,
  send,
  sendDeferred,
  setAutomaticReplies,
} from './send.ts';
import { delta, search } from './sync.ts';
import { createRule, deleteRule, listRules } from './rules.ts';

// The address book (contacts.ts) reaches the request helpers through the connector.
export { graphRoot, providerError };

export class GraphConnector implements MailConnector, GraphFolderContext {
  readonly maxAttachmentBytes = 3 * 1024 * 1024;
  readonly sendsDrafts = true;
  readonly serverRules: boolean;
  readonly throttle = new ThrottleGate();
  readonly base: string;
  private readonly fetchFn: FetchFn;
  hiddenIds: Set<string> | undefined;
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
        const value = await readProperty(this, message, [PROP.teamNotes], PROP.teamNotes);
        return value === undefined ? undefined : readTeamNotes(value);
      };
      this.setTeamNotes = (message, notes, read) => writeProperties(this, message, [[PROP.teamNotes, serializeTeamNotes(notes, read)]]);
      this.getReplyPresence = (message) => replyPresence(this, message);
      this.setReplyPresence = (message, raw) => writeProperties(this, message, [[PROP.replying, raw]]);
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

  /** Every value of a listing, following "@odata.nextLink". */
  async all<T>(path: string): Promise<T[]> {
    const found: T[] = [];
    let next: string | undefined = path;
    for (let page = 0; next && page < MAX_PAGES; page++) {
      const answer: { value?: T[]; '@odata.nextLink'?: string } | undefined = await this.request('GET', next);
      found.push(...(answer?.value ?? []));
      next = answer?.['@odata.nextLink'];
    }
    return found;
  }

  // --- folders -------------------------------------------------------------------------

  listFolders(): Promise<MailFolder[]> {
    return listFolders(this);
  }

  createFolder(name: string, parent?: MailFolder): Promise<MailFolder> {
    return createFolder(this, name, parent);
  }

  deleteFolder(folder: MailFolder): Promise<void> {
    return deleteFolder(this, folder);
  }

  renameFolder(folder: MailFolder, name: string): Promise<MailFolder> {
    return renameFolder(this, folder, name);
  }

  moveFolder(folder: MailFolder, parent?: MailFolder): Promise<MailFolder> {
    return moveFolder(this, folder, parent);
  }

  folderSize(folder: MailFolder): Promise<number | undefined> {
    return folderSize(this, folder);
  }

  // --- sync, search and reading ------------------------------------------------------------

  delta(folder: MailFolder, token?: string): Promise<FolderDelta> {
    return delta(this, folder, token);
  }

  search(text: string, options: { after?: string; before?: string }): Promise<MailMessage[]> {
    return search(this, text, options);
  }

  getBody(message: MailMessage): Promise<MailBody> {
    return getBody(this, message);
  }

  listAttachments(message: MailMessage): Promise<AttachmentInfo[]> {
    return listAttachments(this, message);
  }

  getAttachment(message: MailMessage, attachment: AttachmentInfo): Promise<Uint8Array> {
    return getAttachment(this, message, attachment);
  }

  getInlineImages(message: MailMessage, contentIds: string[]): Promise<InlineImage[]> {
    return getInlineImages(this, message, contentIds);
  }

  getRawMessage(message: MailMessage): Promise<Uint8Array | undefined> {
    return getRawMessage(this, message);
  }

  getCategories(message: MailMessage): Promise<string[]> {
    return getCategories(this, message);
  }

  listCategories(): Promise<CategoryDefinition[]> {
    return listCategories(this);
  }

  listVerbs(inbox: MailFolder): Promise<MessageVerb[]> {
    return listVerbs(this, inbox);
  }

  // --- changes, batches and folder jobs ----------------------------------------------------

  setRead(message: MailMessage, isRead: boolean): Promise<void> {
    return setRead(this, message, isRead);
  }

  setFlag(message: MailMessage, isFlagged: boolean): Promise<void> {
    return setFlag(this, message, isFlagged);
  }

  setCategories(message: MailMessage, categories: string[]): Promise<void> {
    return setCategories(this, message, categories);
  }

  setVerb(message: MailMessage, verb: MailVerb, at: string): Promise<void> {
    return setVerb(this, message, verb, at);
  }

  move(message: MailMessage, destination: MailFolder): Promise<string> {
    return move(this, message, destination);
  }

  executeBatch(ops: BatchOp[]): Promise<BatchOpResult[]> {
    return executeBatch(this, ops);
  }

  /** `$batch` of the requests with resends of throttled parts (batch.ts). */
  sendBatch(requests: BatchRequest[], signal?: AbortSignal): Promise<{ ok: number; failed: number[] }> {
    return sendBatch(this, requests, signal);
  }

  deletePermanently(messages: MailMessage[]): Promise<void> {
    return deletePermanently(this, messages);
  }

  emptyFolder(folder: MailFolder, options: FolderJobOptions): Promise<number> {
    return emptyFolder(this, folder, options);
  }

  markFolderRead(folder: MailFolder, options: FolderJobOptions): Promise<number> {
    return markFolderRead(this, folder, options);
  }

  moveFolderContents(folder: MailFolder, destination: MailFolder, options: FolderJobOptions): Promise<number> {
    return moveFolderContents(this, folder, destination, options);
  }

  // --- sending and drafts ---------------------------------------------------------------------

  send(mail: ComposedMail): Promise<void> {
    return send(this, mail);
  }

  saveDraft(mail: ComposedMail, existingDraftId?: string, options?: { attachmentsChanged?: boolean }): Promise<string> {
    return saveDraft(this, mail, existingDraftId, options);
  }

  deleteDraft(draftId: string): Promise<void> {
    return deleteDraft(this, draftId);
  }

  draftIdFor(message: MailMessage): string {
    return message.remoteId;
  }

  sendDeferred(mail: ComposedMail, sendAt: string): Promise<string> {
    return sendDeferred(this, mail, sendAt);
  }

  cancelDeferred(serverId: string): Promise<boolean> {
    return cancelDeferred(this, serverId);
  }

  // --- automatic replies, mail tips, rules --------------------------------------------------------

  getAutomaticReplies(): Promise<AutomaticRepliesSettings> {
    return getAutomaticReplies(this);
  }

  setAutomaticReplies(settings: AutomaticRepliesSettings): Promise<void> {
    return setAutomaticReplies(this, settings);
  }

  getMailTips(addresses: string[]): Promise<{ address: string; autoReply?: string; mailboxFull?: true }[]> {
    return getMailTips(this, addresses);
  }

  listRules(folders: MailFolder[]): Promise<unknown[]> {
    return listRules(this, folders);
  }

  /** Graph rules cannot flag: a rule that flags stays on the device. */
  canStoreRule(rule: unknown): boolean {
    return !(typeof rule === 'object' && rule !== null && (rule as { flag?: unknown }).flag === true);
  }

  createRule(rule: unknown, target?: MailFolder): Promise<unknown> {
    return createRule(this, rule, target);
  }

  deleteRule(rule: unknown): Promise<void> {
    return deleteRule(this, rule);
  }
}

/**
 * The `MailConnector` for any IMAP/SMTP mailbox. It holds no connection of
 * its own: every method turns into one or a few mail routes that its
 * `MailTransport` carries to `mail_call` or to the gateway, and the answers
 * are mapped onto the store's records.
 *
 * Ids: a message is "<uid>:<folder path>", a folder its path; drafts this
 * connector creates are addressed as "mid:<Message-ID>".
 *
 * Errors reach the engine in its terms: a connect or TLS failure of the
 * native transport becomes `TransientError` (the outbox keeps the change and
 * retries), "Nachricht nicht gefunden" becomes `NotFoundError`, and a route
 * that the other side does not offer switches that feature off (status,
 * sharing, quota) or becomes `UnsupportedError` (folder jobs, append).
 */
import {
  NotFoundError,
  OutcomeUnknownError,
  TransientError,
  UnsupportedError,
  markText,
  scopedId,
  throwIfAborted,
  withText,
} from '../../core/errors.ts';
import { ServerFeatureError } from '../../core/gateway.ts';
import { headerSignals } from '../../store/classSignals.ts';
import type { FolderDelta, FolderJobOptions, FolderState, FolderStates, MailConnector } from '../../store/connector.ts';
import type {
  AttachmentInfo,
  ComposedMail,
  FolderRole,
  MailAccount,
  MailBody,
  MailFolder,
  MailMessage,
} from '../../store/types.ts';
import { FIRST_DELTA_PATH, takeFirstInboxDelta, takeFirstListing } from './firstListing.ts';
import { summarizeAuthResults, toOutgoingMail, unsubscribeInfo } from './helpers.ts';
import {
  FallbackTransport,
  GatewayError,
  GatewayMissingTransport,
  NativeTransportError,
  NativeUnavailableError,
  RemoteGateway,
  type MailCredentials,
  type MailTransport,
} from './transports.ts';
import type { WireAddress, WireDelta, WireFolder, WireMessage } from './wire.ts';
import type { FetchFn } from '../../store/planner.ts';
import { aclLevel, type AclLevel } from './acl.ts';
import {
  AutomaticRepliesUnsupportedError,
  VACATION_SCRIPT,
  findVacationBlock,
  readVacation,
  writeVacation,
} from './sieve.ts';
import type { AutomaticRepliesSettings } from '../../store/types.ts';
import { bytesToBase64 } from '../../core/base64.ts';
import { base64ToBytes, folderFingerprint, imapRemoteId, newDraftMessageId, parseImapRemoteId, randomBytes } from './ids.ts';

export const TEXT_NO_DRAFTS_FOLDER = markText('Dieses Postfach hat keinen Ordner „Entwürfe“.');
const TEXT_NOT_FOUND = 'Nachricht nicht gefunden';

const ROLE_RANK: readonly FolderRole[] = ['inbox', 'sent', 'drafts', 'archive', 'trash', 'junk', 'other'];
const KNOWN_ROLES = new Set<string>(ROLE_RANK);

const DRAFT_ID = /^<draft\.[0-9a-f]+@[^\s<>]+>$/;

export { bytesToBase64 };
export {
  DRAFT_FALLBACK_DOMAIN,
  base64ToBytes,
  folderFingerprint,
  imapAccountId,
  imapMailAccount,
  imapRemoteId,
  newDraftMessageId,
  parseImapRemoteId,
} from './ids.ts';

/** Whether routes the native side does not serve (Sieve, ACL) can reach a gateway. */
function reachesGateway(transport: MailTransport): boolean {
  return transport instanceof FallbackTransport || (transport.kind === 'gateway' && transport !== GatewayMissingTransport);
}

/** The side that received the route does not offer it. */
export function isUnknownRoute(err: unknown): boolean {
  if (err instanceof GatewayError) return err.status === 404 && err.message.includes('Unbekannter Aufruf');
  return err instanceof NativeUnavailableError && err.reason.startsWith('route:');
}

function shiftDay(text: string, days: number): string | undefined {
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(text);
  if (!match) return undefined;
  const date = new Date(Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3]) + days));
  return date.toISOString().slice(0, 10);
}

interface SieveScript {
  name: string;
  script: string;
  hash: string;
}
interface SieveAnswer {
  extensions?: unknown;
  scripts?: unknown;
  active?: SieveScript | null;
  base?: SieveScript | null;
}

/** The folder's rights as the sharing dialog shows them. */
export interface ImapFolderAcl {
  myRights: string;
  entries: { identifier: string; rights: string; level: AclLevel }[] | null;
}

export interface SharingInfo {
  acl: boolean;
  namespace: boolean;
  rights: string;
  capabilities: string[];
  namespaces: Record<'personal' | 'other' | 'shared', { prefix: string; delimiter: string }[]>;
  folders: {
    path: string;
    name: string;
    kind: 'other' | 'shared';
    owner: string;
    rights?: string;
    unread: number;
    total: number;
    uidnext?: number;
    uidvalidity?: number;
    parent?: string;
  }[];
  truncated?: boolean;
}

function address(value: WireAddress | null | undefined) {
  return { name: typeof value?.name === 'string' ? value.name : '', address: typeof value?.address === 'string' ? value.address : '' };
}

export const SHARING_TTL = 5 * 60_000;
export const SHARING_EMPTY_TTL = 6 * 60 * 60_000;
export const MAX_ATTACHMENT_BYTES = 20 * 1024 * 1024;
export const MAX_APPEND_BYTES = 25 * 1024 * 1024;

export interface ImapConnectorOptions {
  now?: () => number;
  random?: (n: number) => Uint8Array;
}

export class ImapConnector implements MailConnector {
  readonly maxAttachmentBytes = MAX_ATTACHMENT_BYTES;
  readonly maxAppendBytes = MAX_APPEND_BYTES;
  folders: MailFolder[] = [];
  private statusUnsupported = false;
  private listedOnce = false;
  private deltaTakenOnce = false;
  private sharingUnsupported = false;
  private sharingCache: { at: number; data: SharingInfo | null } | null = null;
  readonly transport: MailTransport;
  private readonly now: () => number;
  private readonly random: (n: number) => Uint8Array;

  constructor(
    readonly account: MailAccount,
    gatewayUrl: string,
    private readonly getCredentials: () => Promise<MailCredentials> | MailCredentials,
    fetchFn?: FetchFn,
    transport?: MailTransport,
    options: ImapConnectorOptions = {},
  ) {
    this.transport = transport ?? new RemoteGateway(gatewayUrl, fetchFn);
    // The reply lives on the server's Sieve, which only the gateway reaches:
    // without one the mailbox offers no automatic replies at all.
    if (!reachesGateway(this.transport)) {
      const self = this as { getAutomaticReplies?: unknown; setAutomaticReplies?: unknown };
      self.getAutomaticReplies = undefined;
      self.setAutomaticReplies = undefined;
    }
    this.now = options.now ?? (() => Date.now());
    this.random = options.random ?? randomBytes;
  }

  /** The stored record with its password, for the native diagnosis of this mailbox. */
  async mailCredentials(): Promise<MailCredentials> {
    return this.getCredentials();
  }

  private async request<T = unknown>(route: string, body: Record<string, unknown>): Promise<T> {
    const credentials = await this.getCredentials();
    try {
      return (await this.transport.call(route, body, credentials)) as T;
    } catch (err) {
      if (err instanceof NativeTransportError) {
        const { kind, message, retryAfterMs } = err.failure;
        if (kind === 'connect' || kind === 'tls') throw withText(new TransientError('', retryAfterMs), message);
        if (kind === 'unknown') throw withText(new OutcomeUnknownError(''), message);
      }
      if (err instanceof Error && err.message === TEXT_NOT_FOUND) throw withText(new NotFoundError(''), TEXT_NOT_FOUND);
      throw err;
    }
  }

  // --- mapping ------------------------------------------------------------------

  map(path: string, w: WireMessage): MailMessage {
    const remoteId = imapRemoteId(w.uid, path);
    const message: MailMessage = {
      id: scopedId(this.account.id, remoteId),
      accountId: this.account.id,
      remoteId,
      folderId: scopedId(this.account.id, path),
      conversationId: w.conversation || w.messageId || remoteId,
      subject: typeof w.subject === 'string' ? w.subject : '',
      from: address(w.from),
      to: (w.to ?? []).map(address),
      cc: (w.cc ?? []).map(address),
      receivedAt: typeof w.date === 'string' ? w.date : '',
      preview: typeof w.preview === 'string' ? w.preview : '',
      isRead: w.seen === true,
      isFlagged: w.flagged === true,
      hasAttachments: w.hasAttachments === true,
    };
    if (w.messageId) message.internetMessageId = w.messageId;
    if (typeof w.bulk === 'object' && w.bulk !== null && !Array.isArray(w.bulk)) {
      const bulk = w.bulk as Record<string, unknown>;
      const signals = headerSignals((name) => {
        const value = bulk[name.toLowerCase()];
        return typeof value === 'string' ? value : undefined;
      });
      if (Object.keys(signals).length > 0) message.classSignals = signals;
    }
    return message;
  }

  mapFolders(wire: WireFolder[]): MailFolder[] {
    const folders = wire.map((f): MailFolder => {
      const folder: MailFolder = {
        id: scopedId(this.account.id, f.path),
        accountId: this.account.id,
        remoteId: f.path,
        name: f.name,
        role: (KNOWN_ROLES.has(f.role) ? f.role : 'other') as FolderRole,
        unreadCount: typeof f.unread === 'number' ? f.unread : 0,
        totalCount: typeof f.total === 'number' ? f.total : 0,
      };
      if (f.parent) folder.parentId = scopedId(this.account.id, f.parent);
      return folder;
    });
    const collator = new Intl.Collator('de');
    return folders.sort(
      (a, b) => ROLE_RANK.indexOf(a.role) - ROLE_RANK.indexOf(b.role) || collator.compare(a.name, b.name),
    );
  }

  mergeSharedFolders(folders: MailFolder[], sharing: SharingInfo | null): MailFolder[] {
    if (!sharing) return folders;
    const sharedPaths = new Set(sharing.folders.map((f) => f.path));
    const own = folders
      .filter((f) => !sharedPaths.has(f.remoteId))
      .map((f) => {
        for (const kind of ['other', 'shared'] as const) {
          for (const ns of sharing.namespaces[kind] ?? []) {
            if (!ns.prefix || !f.remoteId.startsWith(ns.prefix)) continue;
            let owner: string;
            if (kind === 'shared') {
              owner = ns.prefix.split(ns.delimiter || '\u0000').join('').trim() || 'Öffentliche Ordner';
            } else {
              const rest = f.remoteId.slice(ns.prefix.length);
              owner = (ns.delimiter ? rest.split(ns.delimiter)[0] : '') || rest;
            }
            return { ...f, role: 'other' as FolderRole, shared: { kind, owner } };
          }
        }
        return f;
      });
    const extra = sharing.folders.map((s): MailFolder => {
      const folder: MailFolder = {
        id: scopedId(this.account.id, s.path),
        accountId: this.account.id,
        remoteId: s.path,
        name: s.name,
        role: 'other',
        unreadCount: s.unread,
        totalCount: s.total,
        shared: { kind: s.kind, owner: s.owner, ...(s.rights !== undefined ? { rights: s.rights } : {}) },
      };
      if (s.parent) folder.parentId = scopedId(this.account.id, s.parent);
      return folder;
    });
    return [...own, ...extra];
  }

  private async sharingOrNone(): Promise<SharingInfo | null> {
    try {
      return await this.sharingInfo();
    } catch {
      return null;
    }
  }

  // --- folders ------------------------------------------------------------------

  async listFolders(): Promise<MailFolder[]> {
    const wire = await this.request<WireFolder[]>('folders', {});
    const folders = this.mergeSharedFolders(this.mapFolders(Array.isArray(wire) ? wire : []), await this.sharingOrNone());
    this.folders = folders;
    return folders;
  }

  async folderStates(): Promise<FolderStates | undefined> {
    if (this.statusUnsupported) return undefined;
    let answer: { folders?: WireFolder[] };
    try {
      answer = (await this.earlyListing()) ?? (await this.request('imapstatus', {}));
    } catch (err) {
      if (!isUnknownRoute(err)) throw err;
      this.statusUnsupported = true;
      return undefined;
    }
    if (!answer || !Array.isArray(answer.folders)) {
      this.statusUnsupported = true;
      return undefined;
    }
    const sharing = await this.sharingOrNone();
    const folders = this.mergeSharedFolders(this.mapFolders(answer.folders), sharing);
    this.folders = folders;
    const states: Record<string, FolderState> = {};
    for (const f of answer.folders) {
      if (typeof f.uidnext === 'number' || typeof f.uidvalidity === 'number') {
        states[scopedId(this.account.id, f.path)] = folderFingerprint(f);
      }
    }
    for (const s of sharing?.folders ?? []) {
      if (s.uidnext !== undefined || s.uidvalidity !== undefined) {
        states[scopedId(this.account.id, s.path)] = { fingerprint: folderFingerprint({ ...s, modseq: undefined }).fingerprint, exact: false };
      }
    }
    return { folders, states };
  }

  /**
   * The INBOX delta the sign-in started next to its check, taken by the first
   * INBOX delta only (which uses it when it has no token); undefined without one.
   */
  private async earlyInboxDelta(): Promise<WireDelta | undefined> {
    if (this.deltaTakenOnce) return undefined;
    this.deltaTakenOnce = true;
    const answer = (await this.earlyAnswer(takeFirstInboxDelta)) as WireDelta | undefined;
    return answer && typeof answer === 'object' && typeof answer.token === 'string' ? answer : undefined;
  }

  /** The listing the sign-in started next to its check, on the first call only; undefined without one. */
  private async earlyListing(): Promise<{ folders?: WireFolder[] } | undefined> {
    if (this.listedOnce) return undefined;
    this.listedOnce = true;
    return (await this.earlyAnswer(takeFirstListing)) as { folders?: WireFolder[] } | undefined;
  }

  /**
   * One of the sign-in's early answers for this login; undefined when there
   * is none or it failed (the caller then asks again, with this connector's
   * own error handling).
   */
  private async earlyAnswer(take: (credentials: MailCredentials, now: number) => Promise<unknown> | undefined): Promise<unknown> {
    const early = take(await this.getCredentials(), this.now());
    try {
      return await early;
    } catch {
      return undefined;
    }
  }

  async folderPath(role: FolderRole): Promise<string | null> {
    if (this.folders.length === 0) {
      const wire = await this.request<WireFolder[]>('folders', {});
      this.folders = this.mapFolders(Array.isArray(wire) ? wire : []);
    }
    return this.folders.find((f) => f.role === role)?.remoteId ?? null;
  }

  async createFolder(name: string, parent?: MailFolder): Promise<MailFolder> {
    const body: Record<string, unknown> = { name };
    if (parent) body.parent = parent.remoteId;
    const answer = await this.request<WireFolder>('createfolder', body);
    const folder: MailFolder = {
      id: scopedId(this.account.id, answer.path),
      accountId: this.account.id,
      remoteId: answer.path,
      name: answer.name,
      role: 'other',
      unreadCount: 0,
      totalCount: 0,
    };
    if (parent) folder.parentId = parent.id;
    this.folders = [...this.folders, folder];
    return folder;
  }

  async deleteFolder(folder: MailFolder): Promise<void> {
    await this.request('deletefolder', { path: folder.remoteId });
    const path = folder.remoteId;
    this.folders = this.folders.filter(
      (f) => f.remoteId !== path && !f.remoteId.startsWith(path + '/') && !f.remoteId.startsWith(path + '.'),
    );
  }

  async moveFolder(folder: MailFolder, parent?: MailFolder): Promise<MailFolder> {
    const body: Record<string, unknown> = { path: folder.remoteId };
    if (parent) body.parent = parent.remoteId;
    const answer = await this.request<WireFolder>('movefolder', body);
    const moved: MailFolder = { ...folder, id: scopedId(this.account.id, answer.path), remoteId: answer.path };
    if (parent) moved.parentId = parent.id;
    else delete moved.parentId;
    this.folders = this.folders.map((f) => (f.id === folder.id ? moved : f));
    return moved;
  }

  async renameFolder(folder: MailFolder, name: string): Promise<MailFolder> {
    const answer = await this.request<WireFolder>('renamefolder', { path: folder.remoteId, name });
    const renamed: MailFolder = { ...folder, id: scopedId(this.account.id, answer.path), remoteId: answer.path, name: answer.name };
    this.folders = this.folders.map((f) => (f.id === folder.id ? renamed : f));
    return renamed;
  }

  // --- messages -----------------------------------------------------------------

  async delta(folder: MailFolder, token?: string): Promise<FolderDelta> {
    const path = folder.remoteId;
    const body: Record<string, unknown> = { path };
    if (token) body.token = token;
    const early = path === FIRST_DELTA_PATH ? await this.earlyInboxDelta() : undefined;
    const answer = (!token ? early : undefined) ?? (await this.request<WireDelta>('delta', body));
    return {
      upserted: (answer.upserted ?? []).map((w) => this.map(path, w)),
      removedRemoteIds: (answer.removed ?? []).map((uid) => imapRemoteId(uid, path)),
      nextToken: typeof answer.token === 'string' ? answer.token : '',
    };
  }

  private target(message: MailMessage): { path: string; uid: number } {
    const { uid, path } = parseImapRemoteId(message.remoteId);
    return { path, uid };
  }

  async getBody(message: MailMessage): Promise<MailBody> {
    const answer = await this.request<Record<string, unknown>>('body', this.target(message));
    const { listUnsubscribe, listUnsubscribePost, authResults, replyTo, references, ...rest } = answer ?? {};
    const text = (value: unknown) => (typeof value === 'string' ? value : undefined);
    const body = { messageId: message.id, ...rest } as MailBody;
    const unsubscribe = unsubscribeInfo(text(listUnsubscribe), text(listUnsubscribePost));
    if (unsubscribe) body.unsubscribe = unsubscribe;
    const headers: Record<string, string | undefined> = {
      'Authentication-Results': text(authResults),
      'Reply-To': text(replyTo),
    };
    Object.assign(body, summarizeAuthResults((name) => headers[name]));
    const refs = text(references);
    if (refs) body.references = refs.slice(0, 4000);
    return body;
  }

  async listAttachments(message: MailMessage): Promise<AttachmentInfo[]> {
    const answer = await this.request<AttachmentInfo[]>('attachments', this.target(message));
    return Array.isArray(answer) ? answer : [];
  }

  async getAttachment(message: MailMessage, info: AttachmentInfo): Promise<Uint8Array> {
    const answer = await this.request<{ contentBase64: string }>('attachment', { ...this.target(message), part: info.id });
    return base64ToBytes(answer.contentBase64);
  }

  async getRawMessage(message: MailMessage): Promise<Uint8Array> {
    const answer = await this.request<{ contentBase64: string }>('raw', this.target(message));
    return base64ToBytes(answer.contentBase64);
  }

  async setRead(message: MailMessage, on: boolean): Promise<void> {
    await this.request('flag', { ...this.target(message), flag: 'seen', on });
  }

  async setFlag(message: MailMessage, on: boolean): Promise<void> {
    await this.request('flag', { ...this.target(message), flag: 'flagged', on });
  }

  async move(message: MailMessage, folder: MailFolder): Promise<string> {
    const body: Record<string, unknown> = { ...this.target(message), destination: folder.remoteId };
    const messageId = message.internetMessageId?.trim();
    if (messageId) body.messageId = messageId;
    const answer = await this.request<{ uid?: unknown }>('move', body);
    return typeof answer?.uid === 'number' && answer.uid > 0 ? imapRemoteId(answer.uid, folder.remoteId) : '';
  }

  async deletePermanently(messages: MailMessage[]): Promise<void> {
    const byPath = new Map<string, number[]>();
    for (const message of messages) {
      const { path, uid } = this.target(message);
      if (!Number.isInteger(uid)) continue;
      const list = byPath.get(path) ?? [];
      list.push(uid);
      byPath.set(path, list);
    }
    for (const [path, uids] of byPath) await this.request('expunge', { path, uids });
  }

  private async folderJob(
    route: string,
    body: Record<string, unknown>,
    expectedCount: number,
    options: FolderJobOptions,
  ): Promise<number | undefined> {
    throwIfAborted(options.signal);
    const expected = expectedCount > 0 ? expectedCount : undefined;
    options.onProgress?.(0, expected);
    let answer: { count?: unknown };
    try {
      answer = await this.request(route, body);
    } catch (err) {
      if (isUnknownRoute(err)) throw new UnsupportedError(route);
      throw err;
    }
    const count = typeof answer?.count === 'number' ? answer.count : undefined;
    if (count !== undefined) options.onProgress?.(count, count);
    else options.onProgress?.(expected ?? 0, expected);
    return count;
  }

  emptyFolder(folder: MailFolder, options: FolderJobOptions): Promise<number | undefined> {
    return this.folderJob('expunge', { path: folder.remoteId, all: true }, folder.totalCount, options);
  }

  markFolderRead(folder: MailFolder, options: FolderJobOptions): Promise<number | undefined> {
    return this.folderJob('markallread', { path: folder.remoteId }, folder.unreadCount, options);
  }

  moveFolderContents(folder: MailFolder, target: MailFolder, options: FolderJobOptions): Promise<number | undefined> {
    return this.folderJob('moveall', { path: folder.remoteId, destination: target.remoteId }, folder.totalCount, options);
  }

  // --- sending and drafts -------------------------------------------------------

  async send(mail: ComposedMail): Promise<void> {
    const sentPath = await this.folderPath('sent');
    await this.request('send', { mail: toOutgoingMail(mail), sentPath });
  }

  async wasSent(mail: ComposedMail): Promise<boolean> {
    if (!mail.messageId) return false;
    const sentPath = await this.folderPath('sent');
    const answer = await this.request<{ sent?: unknown }>('send', { mail: toOutgoingMail(mail), sentPath, lookup: true });
    return answer?.sent === true;
  }

  async saveDraft(mail: ComposedMail, draftId?: string): Promise<string> {
    const drafts = await this.folderPath('drafts');
    if (!drafts) throw withText(new Error(''), TEXT_NO_DRAFTS_FOLDER);
    const isMid = draftId?.startsWith('mid:') ?? false;
    const messageId = isMid ? draftId!.slice(4) : newDraftMessageId(this.account.address, this.random);
    const body: Record<string, unknown> = { mail: { ...toOutgoingMail(mail), messageId }, path: drafts };
    if (draftId && !isMid) {
      const { uid, path } = parseImapRemoteId(draftId);
      if (Number.isInteger(uid)) {
        body.replaceUid = uid;
        body.replacePath = path;
      }
    }
    await this.request('savedraft', body);
    return 'mid:' + messageId;
  }

  async deleteDraft(draftId: string): Promise<void> {
    if (draftId.startsWith('mid:')) {
      const drafts = await this.folderPath('drafts');
      if (drafts) await this.request('deletedraft', { path: drafts, messageId: draftId.slice(4) });
      return;
    }
    const { uid, path } = parseImapRemoteId(draftId);
    if (Number.isInteger(uid)) await this.request('expunge', { path, uids: [uid] });
  }

  draftIdFor(message: MailMessage): string {
    const id = message.internetMessageId ?? '';
    return DRAFT_ID.test(id) ? 'mid:' + id : message.remoteId;
  }

  // --- search, append, listing, quota, sharing -----------------------------------

  async search(text: string, options: { after?: string; before?: string }): Promise<MailMessage[]> {
    const paths: string[] = [];
    for (const role of ['inbox', 'sent', 'archive'] as const) {
      const path = await this.folderPath(role);
      if (path) paths.push(path);
    }
    const body: Record<string, unknown> = { paths, query: text };
    const since = options.after ? shiftDay(options.after, -1) : undefined;
    const before = options.before ? shiftDay(options.before, 1) : undefined;
    if (since) body.since = since;
    if (before) body.before = before;
    const answer = await this.request<{ path: string; messages: WireMessage[] }[]>('search', body);
    return (Array.isArray(answer) ? answer : []).flatMap((result) => (result.messages ?? []).map((w) => this.map(result.path, w)));
  }

  async appendRaw(
    folder: MailFolder,
    bytes: Uint8Array,
    options: { seen?: boolean; flagged?: boolean; answered?: boolean; draft?: boolean; keywords?: string[]; date?: string },
  ): Promise<void> {
    const flags = (['seen', 'flagged', 'answered', 'draft'] as const).filter((name) => options[name] === true);
    const body: Record<string, unknown> = {
      path: folder.remoteId,
      contentBase64: bytesToBase64(bytes),
      flags,
      keywords: options.keywords ?? [],
      // A repeat after a lost answer (importers, the archive) never stores a second copy.
      ifMissing: true,
    };
    if (options.date) body.date = options.date;
    try {
      await this.request('append', body);
    } catch (err) {
      if (isUnknownRoute(err)) throw new UnsupportedError('append');
      throw err;
    }
  }

  async listMessageIds(folder: MailFolder): Promise<string[]> {
    const ids: string[] = [];
    let after = 0;
    for (let page = 0; page < 10_000; page++) {
      const answer = await this.request<{ ids?: unknown[]; next?: unknown }>('msgids', { path: folder.remoteId, after });
      for (const id of answer?.ids ?? []) if (typeof id === 'string') ids.push(id);
      if (typeof answer?.next !== 'number' || answer.next <= after) break;
      after = answer.next;
    }
    return ids;
  }

  async quota(): Promise<{ usedBytes: number; limitBytes: number } | undefined> {
    let answer: { usedBytes?: unknown; limitBytes?: unknown } | null;
    try {
      answer = await this.request('quota', {});
    } catch (err) {
      if ((err instanceof GatewayError && (err.status === 404 || err.status === 501)) || isUnknownRoute(err)) return undefined;
      throw err;
    }
    if (typeof answer?.usedBytes === 'number' && typeof answer.limitBytes === 'number' && answer.limitBytes > 0) {
      return { usedBytes: answer.usedBytes, limitBytes: answer.limitBytes };
    }
    return undefined;
  }

  async sharingInfo(force = false): Promise<SharingInfo | null> {
    if (this.sharingUnsupported) return null;
    const cache = this.sharingCache;
    if (cache && !force) {
      const ttl = cache.data && cache.data.folders.length > 0 ? SHARING_TTL : SHARING_EMPTY_TTL;
      if (this.now() - cache.at < ttl) return cache.data;
    }
    const started = this.now();
    try {
      const answer = await this.request<SharingInfo>('sharing', {});
      const valid = answer && Array.isArray(answer.folders) && answer.namespaces !== undefined && answer.namespaces !== null;
      this.sharingCache = { at: started, data: valid ? answer : null };
      return this.sharingCache.data;
    } catch (err) {
      if (isUnknownRoute(err)) {
        this.sharingUnsupported = true;
        return null;
      }
      if (this.sharingCache) return this.sharingCache.data;
      throw err;
    }
  }

  // --- Sieve vacation and folder rights (gateway routes) ----------------------------

  private async sieve<T>(route: string, body: Record<string, unknown>): Promise<T> {
    try {
      return await this.request<T>(route, body);
    } catch (err) {
      // No gateway, or one without these routes, offers no Sieve either.
      if ((err instanceof GatewayError && err.status === 501) || isUnknownRoute(err) || err instanceof ServerFeatureError) {
        throw new AutomaticRepliesUnsupportedError();
      }
      throw err;
    }
  }

  async sieveExtensions(): Promise<string[]> {
    try {
      const answer = await this.sieve<SieveAnswer>('sieveget', {});
      return Array.isArray(answer?.extensions) ? answer.extensions.filter((e): e is string => typeof e === 'string') : [];
    } catch {
      return [];
    }
  }

  /**
   * Read-modify-write of the base script. The gateway refuses the write
   * with 409 when the script changed since it was read; then the edit is
   * made once more on the new text, so a change made meanwhile is kept.
   */
  async editSieveScript(
    edit: (script: string, extensions: string[]) => string,
    skip: (unchanged: boolean, active: boolean) => boolean = (unchanged, active) => unchanged && active,
  ): Promise<void> {
    for (let attempt = 0; attempt < 2; attempt++) {
      const answer = await this.sieve<SieveAnswer>('sieveget', {});
      const base = answer && 'base' in answer ? answer.base : answer?.active;
      const script = typeof base?.script === 'string' ? base.script : '';
      const extensions = Array.isArray(answer?.extensions) ? answer.extensions.filter((e): e is string => typeof e === 'string') : [];
      const next = edit(script, extensions);
      if (skip(next === script, Boolean(answer?.active))) return;
      try {
        await this.sieve('sieveput', { name: base?.name || VACATION_SCRIPT, script: next, expected: base?.hash ?? '' });
        return;
      } catch (err) {
        if (attempt === 0 && err instanceof GatewayError && err.status === 409) continue;
        throw err;
      }
    }
  }

  async getAutomaticReplies(): Promise<AutomaticRepliesSettings> {
    const answer = await this.sieve<SieveAnswer>('sieveget', {});
    return readVacation(typeof answer?.active?.script === 'string' ? answer.active.script : '').settings;
  }

  async setAutomaticReplies(settings: AutomaticRepliesSettings): Promise<void> {
    const credentials = await this.getCredentials();
    const addresses = [this.account.address, credentials.email].filter((a): a is string => typeof a === 'string' && a.includes('@'));
    await this.editSieveScript(
      (script, extensions) => {
        const subject = findVacationBlock(script) ? readVacation(script).subject : undefined;
        return writeVacation(script, settings, subject === undefined ? { addresses } : { addresses, subject }, extensions);
      },
      (unchanged, active) => unchanged && (active || settings.status === 'disabled'),
    );
  }

  async getFolderAcl(folder: MailFolder): Promise<ImapFolderAcl> {
    const answer = await this.request<{ myRights?: unknown; entries?: unknown }>('getacl', { path: folder.remoteId });
    const entries = Array.isArray(answer?.entries)
      ? (answer.entries as { identifier?: unknown; rights?: unknown }[]).map((entry) => {
          const rights = typeof entry?.rights === 'string' ? entry.rights : '';
          return { identifier: String(entry?.identifier ?? ''), rights, level: aclLevel(rights) };
        })
      : null;
    return { myRights: typeof answer?.myRights === 'string' ? answer.myRights : '', entries };
  }

  async setFolderAcl(folder: MailFolder, identifier: string, rights: string): Promise<void> {
    await this.request('setacl', { path: folder.remoteId, identifier: identifier.trim(), rights });
  }
}

/**
 * The `MailConnector` for any IMAP/SMTP mailbox. It holds no connection of
 * its own: every method turns into one or a few mail routes that its
 * `MailTransport` carries to `mail_call` or to the gateway, and the answers
 * are mapped onto the store's records. The class only holds the state (the
 * folder list, the switches of features the other side lacks, the sharing
 * cache) and the one request path; the routes live in the modules beside
 * it, one per concern (folders, sync and search, items, changes, sending,
 * Sieve, sharing and folder rights, quota), which take the connector
 * through the small interfaces of `context.ts` and their own.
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
import { NotFoundError, OutcomeUnknownError, TransientError, withText } from '../../core/errors.ts';
import type { FetchFn } from '../../store/planner.ts';
import type { FolderDelta, FolderJobOptions, FolderStates, MailConnector } from '../../store/connector.ts';
import type {
  AttachmentInfo,
  AutomaticRepliesSettings,
  ComposedMail,
  FolderRole,
  MailAccount,
  MailBody,
  MailFolder,
  MailMessage,
  MailVerb,
} from '../../store/types.ts';
import { deletePermanently, emptyFolder, markFolderRead, move, moveFolderContents, setFlag } from './changes.ts';
import type { FolderContext } from './folders.ts';
import { createFolder, deleteFolder, folderPath, folderStates, listFolders, moveFolder, renameFolder } from './folders.ts';
import { randomBytes } from './ids.ts';
import { appendRaw, getAttachment, getBody, getRawMessage, listAttachments, listMessageIds, type AppendOptions } from './items.ts';
import { quota } from './quota.ts';
import { deleteDraft, draftIdFor, saveDraft, send, wasSent, type SendContext } from './send.ts';
import { getFolderAcl, setFolderAcl, sharingInfo, type ImapFolderAcl, type SharingInfo } from './sharing.ts';
import { editSieveScript, getAutomaticReplies, setAutomaticReplies, sieveExtensions } from './sieveRoutes.ts';
import { delta, search, type SyncContext } from './sync.ts';
import {
  FallbackTransport,
  GatewayMissingTransport,
  NativeTransportError,
  RemoteGateway,
  type MailCredentials,
  type MailTransport,
} from './transports.ts';

export { imapMailAccount } from './ids.ts';

const TEXT_NOT_FOUND = 'Nachricht nicht gefunden';

export const MAX_ATTACHMENT_BYTES = 20 * 1024 * 1024;
export const MAX_APPEND_BYTES = 25 * 1024 * 1024;

/** Whether routes the native side does not serve (Sieve, ACL) can reach a gateway. */
function reachesGateway(transport: MailTransport): boolean {
  return transport instanceof FallbackTransport || (transport.kind === 'gateway' && transport !== GatewayMissingTransport);
}

export interface ImapConnectorOptions {
  now?: () => number;
  random?: (n: number) => Uint8Array;
}

export class ImapConnector implements MailConnector, FolderContext, SyncContext, SendContext {
  readonly maxAttachmentBytes = MAX_ATTACHMENT_BYTES;
  readonly maxAppendBytes = MAX_APPEND_BYTES;
  folders: MailFolder[] = [];
  statusUnsupported = false;
  listedOnce = false;
  deltaTakenOnce = false;
  sharingUnsupported = false;
  sharingCache: { at: number; data: SharingInfo | null } | null = null;
  readonly transport: MailTransport;
  readonly now: () => number;
  readonly random: (n: number) => Uint8Array;

  constructor(
    readonly account: MailAccount,
    gatewayUrl: string,
    readonly getCredentials: () => Promise<MailCredentials> | MailCredentials,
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

  async request<T = unknown>(route: string, body: Record<string, unknown>): Promise<T> {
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

  // --- folders ------------------------------------------------------------------

  listFolders(): Promise<MailFolder[]> {
    return listFolders(this);
  }

  folderStates(): Promise<FolderStates | undefined> {
    return folderStates(this);
  }

  folderPath(role: FolderRole): Promise<string | null> {
    return folderPath(this, role);
  }

  createFolder(name: string, parent?: MailFolder): Promise<MailFolder> {
    return createFolder(this, name, parent);
  }

  deleteFolder(folder: MailFolder): Promise<void> {
    return deleteFolder(this, folder);
  }

  moveFolder(folder: MailFolder, parent?: MailFolder): Promise<MailFolder> {
    return moveFolder(this, folder, parent);
  }

  renameFolder(folder: MailFolder, name: string): Promise<MailFolder> {
    return renameFolder(this, folder, name);
  }

  // --- sync and reading ---------------------------------------------------------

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

  getAttachment(message: MailMessage, info: AttachmentInfo): Promise<Uint8Array> {
    return getAttachment(this, message, info);
  }

  getRawMessage(message: MailMessage): Promise<Uint8Array> {
    return getRawMessage(this, message);
  }

  appendRaw(folder: MailFolder, bytes: Uint8Array, options: AppendOptions): Promise<void> {
    return appendRaw(this, folder, bytes, options);
  }

  listMessageIds(folder: MailFolder): Promise<string[]> {
    return listMessageIds(this, folder);
  }

  // --- changes ------------------------------------------------------------------

  setRead(message: MailMessage, on: boolean): Promise<void> {
    return setFlag(this, message, 'seen', on);
  }

  setFlag(message: MailMessage, on: boolean): Promise<void> {
    return setFlag(this, message, 'flagged', on);
  }

  /** A reply or forward mark as the flag other mail programs read: \\Answered or $Forwarded. */
  setVerb(message: MailMessage, verb: MailVerb): Promise<void> {
    return setFlag(this, message, verb === 'forward' ? 'forwarded' : 'answered', true);
  }

  move(message: MailMessage, folder: MailFolder): Promise<string> {
    return move(this, message, folder);
  }

  deletePermanently(messages: MailMessage[]): Promise<void> {
    return deletePermanently(this, messages);
  }

  emptyFolder(folder: MailFolder, options: FolderJobOptions): Promise<number | undefined> {
    return emptyFolder(this, folder, options);
  }

  markFolderRead(folder: MailFolder, options: FolderJobOptions): Promise<number | undefined> {
    return markFolderRead(this, folder, options);
  }

  moveFolderContents(folder: MailFolder, target: MailFolder, options: FolderJobOptions): Promise<number | undefined> {
    return moveFolderContents(this, folder, target, options);
  }

  // --- sending and drafts -------------------------------------------------------

  send(mail: ComposedMail, options?: { resend?: boolean }): Promise<void> {
    return send(this, mail, options);
  }

  wasSent(mail: ComposedMail): Promise<boolean | 'unclear'> {
    return wasSent(this, mail);
  }

  saveDraft(mail: ComposedMail, draftId?: string): Promise<string> {
    return saveDraft(this, mail, draftId);
  }

  deleteDraft(draftId: string): Promise<void> {
    return deleteDraft(this, draftId);
  }

  draftIdFor(message: MailMessage): string {
    return draftIdFor(message);
  }

  // --- quota, sharing and folder rights ------------------------------------------

  quota(): Promise<{ usedBytes: number; limitBytes: number } | undefined> {
    return quota(this);
  }

  sharingInfo(force = false): Promise<SharingInfo | null> {
    return sharingInfo(this, force);
  }

  getFolderAcl(folder: MailFolder): Promise<ImapFolderAcl> {
    return getFolderAcl(this, folder);
  }

  setFolderAcl(folder: MailFolder, identifier: string, rights: string): Promise<void> {
    return setFolderAcl(this, folder, identifier, rights);
  }

  // --- Sieve: extensions, scripts and the vacation reply (gateway routes) --------

  sieveExtensions(): Promise<string[]> {
    return sieveExtensions(this);
  }

  editSieveScript(
    edit: (script: string, extensions: string[]) => string,
    skip: (unchanged: boolean, active: boolean) => boolean = (unchanged, active) => unchanged && active,
  ): Promise<void> {
    return editSieveScript(this, edit, skip);
  }

  getAutomaticReplies(): Promise<AutomaticRepliesSettings> {
    return getAutomaticReplies(this);
  }

  setAutomaticReplies(settings: AutomaticRepliesSettings): Promise<void> {
    return setAutomaticReplies(this, settings);
  }
}

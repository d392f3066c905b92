/**
 * The one interface through which the sync engine reaches a mailbox, whatever
 * the back-end. Each connector serves exactly one mailbox. A small set of
 * members is required; every other ability is an optional member that the
 * engine tests for before it offers or uses it, so a back-end implements only
 * what its service can do.
 *
 * What connectors can rely on:
 * - within one account sync `folderStates` (or `listFolders`) comes first,
 *   then `delta` for each due folder in role order; `listVerbs` follows the
 *   inbox's delta;
 * - queued changes arrive in the order they were made; two changes of one
 *   message never share an `executeBatch` call, and a batch starts only after
 *   the one before returned;
 * - `move` and batch moves get the row as stored locally, whose `folderId`
 *   already names the destination: locate the message by `remoteId` alone;
 * - a move whose new remote id is unknown ("" or nothing) is followed by a
 *   `delta` of the destination with its stored token;
 * - a send is never part of a batch.
 *
 * Errors: throw `TransientError` (optional `retryAfterMs`) for failures that
 * may pass (network, throttling, busy server, TLS, offline), `NotFoundError`
 * when the item no longer exists on the server, `UnsupportedError` when the
 * server or gateway lacks the operation, `AbortedError` when a folder job's
 * signal fired; anything else counts as lasting. Errors should carry a
 * translatable text (`withText`).
 */
import type {
  AttachmentInfo,
  AutomaticRepliesSettings,
  ComposedMail,
  MailAccount,
  MailBody,
  MailFolder,
  MailMessage,
  MailVerb,
} from './types.ts';
import type { TeamNote, TeamNotesRead } from './teamNotes.ts';

export interface FolderDelta {
  /** New or changed messages; with no token every message of the folder. */
  upserted: MailMessage[];
  /** Remote ids of messages that left the folder. */
  removedRemoteIds: string[];
  /** Opaque; stored per folder and handed back on the next call unchanged. */
  nextToken: string;
  /**
   * The back-end could not go on from the token (it had expired or was no
   * longer valid) and started over: `upserted` is the folder's complete
   * listing, and stored messages missing from it are gone on the server.
   */
  restarted?: boolean;
}

export interface FolderState {
  /** Equal fingerprints: the folder has not changed in any way the back-end can see. */
  fingerprint: string;
  /** The fingerprint also covers flag changes on old messages. */
  exact?: boolean;
}

export interface FolderStates {
  folders: MailFolder[];
  /** Folder id -> state; folders without an entry carry no state. */
  states: Record<string, FolderState>;
}

export type BatchOp =
  | { kind: 'setRead'; message: MailMessage; isRead: boolean }
  | { kind: 'setFlag'; message: MailMessage; isFlagged: boolean }
  | { kind: 'setCategories'; message: MailMessage; categories: string[] }
  | { kind: 'move'; message: MailMessage; destination: MailFolder };

export interface BatchOpResult {
  ok: boolean;
  /** Moves only: the remote id in the destination; "" = unknown. */
  newRemoteId?: string;
  /** Set when `ok` is false. */
  error?: unknown;
}

export interface MessageVerb {
  remoteId: string;
  verb: MailVerb;
  at: string;
}

export interface CategoryDefinition {
  name: string;
  color: string;
}

export interface FolderJobOptions {
  onProgress?: (done: number, total?: number) => void;
  signal?: AbortSignal;
}

/** The result of every local-first operation of the engine. */
export interface UndoHandle {
  undo(): Promise<void>;
}

export interface InlineImage {
  contentId: string;
  contentType: string;
  bytes: Uint8Array;
}

export interface MailConnector {
  // --- required ------------------------------------------------------------
  readonly account: MailAccount;
  /** Largest total attachment size of one outgoing mail in bytes; 0 = none. */
  readonly maxAttachmentBytes: number;
  listFolders(): Promise<MailFolder[]>;
  delta(folder: MailFolder, token?: string): Promise<FolderDelta>;
  getBody(message: MailMessage): Promise<MailBody>;
  listAttachments(message: MailMessage): Promise<AttachmentInfo[]>;
  getAttachment(message: MailMessage, attachment: AttachmentInfo): Promise<Uint8Array>;
  setRead(message: MailMessage, isRead: boolean): Promise<void>;
  setFlag(message: MailMessage, isFlagged: boolean): Promise<void>;
  /** The remote id in the destination; "" or nothing when the back-end cannot tell. */
  move(message: MailMessage, destination: MailFolder): Promise<string | undefined | void>;
  createFolder(name: string, parent?: MailFolder): Promise<MailFolder>;
  /**
   * Sends the mail; the back-end files the sent copy in the sent folder.
   * `resend`: the user said to send again a mail whose outcome was unclear,
   * which a back-end with send records otherwise refuses.
   */
  send(mail: ComposedMail, options?: { resend?: boolean }): Promise<void>;
  /**
   * Whether the mail (by its Message-ID) went out already: in the sent folder
   * or in a record of the back-end; "unclear" when the back-end's record says
   * it may have (the connection ended after the whole text, before the
   * server's answer). Asked before a send that may have gone out is repeated.
   */
  wasSent?(mail: ComposedMail): Promise<boolean | 'unclear'>;
  search(text: string, options: { after?: string; before?: string }): Promise<MailMessage[]>;

  // --- optional: synchronisation ----------------------------------------------
  /** Called in place of `listFolders`; nothing switches the due rules to their no-state table. */
  folderStates?(): Promise<FolderStates | undefined | void>;
  /**
   * A message keeps its id when it changes folders (labels): one folder's
   * delta that drops an id says nothing about the folder the message lies
   * in now.
   */
  readonly idsSurviveMoves?: boolean;
  listVerbs?(inbox: MailFolder): Promise<MessageVerb[]>;
  setVerb?(message: MailMessage, verb: MailVerb, at: string): Promise<void>;
  /** The data lives only on this device. */
  readonly localOnly?: boolean;

  // --- optional: messages -----------------------------------------------------
  getRawMessage?(message: MailMessage): Promise<Uint8Array | undefined>;
  getInlineImages?(message: MailMessage, contentIds: string[]): Promise<InlineImage[]>;
  deletePermanently?(messages: MailMessage[]): Promise<void>;
  executeBatch?(ops: BatchOp[]): Promise<BatchOpResult[]>;
  setCategories?(message: MailMessage, categories: string[]): Promise<void>;
  getCategories?(message: MailMessage): Promise<string[]>;
  listCategories?(): Promise<CategoryDefinition[]>;
  /** The Message-IDs of a folder's messages (angle brackets as the server gives them). */
  listMessageIds?(folder: MailFolder): Promise<string[]>;

  // --- optional: features owned elsewhere ---------------------------------------------
  /** The stored team notes as read by `readTeamNotes` (a stored text is read here too). */
  getTeamNotes?(message: MailMessage): Promise<TeamNotesRead | string | undefined>;
  /** Stores `serializeTeamNotes(notes, read)`. */
  setTeamNotes?(message: MailMessage, notes: TeamNote[], read: TeamNotesRead): Promise<void>;
  getAutomaticReplies?(): Promise<AutomaticRepliesSettings>;
  setAutomaticReplies?(settings: AutomaticRepliesSettings): Promise<void>;
  listRules?(folders: MailFolder[]): Promise<unknown[]>;
  createRule?(rule: unknown, target?: MailFolder): Promise<unknown>;
  deleteRule?(rule: unknown): Promise<void>;
  canStoreRule?(rule: unknown): boolean;
  readonly serverRules?: boolean;

  // --- optional: folders ------------------------------------------------------
  deleteFolder?(folder: MailFolder): Promise<void>;
  moveFolder?(folder: MailFolder, parent?: MailFolder): Promise<MailFolder>;
  renameFolder?(folder: MailFolder, name: string): Promise<MailFolder>;
  emptyFolder?(folder: MailFolder, options: FolderJobOptions): Promise<number | undefined | void>;
  moveFolderContents?(
    folder: MailFolder,
    destination: MailFolder,
    options: FolderJobOptions,
  ): Promise<number | undefined | void>;
  markFolderRead?(folder: MailFolder, options: FolderJobOptions): Promise<number | undefined | void>;
  folderSize?(folder: MailFolder): Promise<number | undefined>;

  // --- optional: drafts and scheduled sending -----------------------------------
  readonly sendsDrafts?: boolean;
  saveDraft?(mail: ComposedMail, existingDraftId?: string, options?: { attachmentsChanged?: boolean }): Promise<string>;
  deleteDraft?(draftId: string): Promise<void>;
  draftIdFor?(message: MailMessage): string;
  sendDeferred?(mail: ComposedMail, sendAt: string): Promise<string>;
  cancelDeferred?(serverId: string): Promise<boolean>;
}

/** The map the engine holds: account id -> connector, main mailbox first, the local archive last. */
export type ConnectorMap = Map<string, MailConnector>;

/**
 * The rows of the per-account mail database and the records that other
 * subsystems hand to the store (accounts, composed mail, bulk-mail signals).
 * Times are ISO 8601 texts in UTC (see time.ts); a cleared optional field is
 * absent, never null, so that the row leaves the field's index.
 */

/** One mailbox that a connector serves. */
export interface MailAccount {
  id: string;
  kind: string;
  displayName: string;
  address: string;
}

/** Out-of-office settings, passed between the settings view and the back-end unchanged. */
export interface AutomaticRepliesSettings {
  status: 'disabled' | 'alwaysEnabled' | 'scheduled' | 'managedElsewhere';
  message: string;
  start?: string;
  end?: string;
  subject?: string;
}

export interface MailAddress {
  name: string;
  address: string;
}

export const FOLDER_ROLES = ['inbox', 'sent', 'drafts', 'archive', 'trash', 'junk', 'other'] as const;
export type FolderRole = (typeof FOLDER_ROLES)[number];

/** Set on folders of other users or of public namespaces; such folders have role "other". */
export interface SharedFolderInfo {
  kind: string;
  owner: string;
  rights?: string;
}

export interface MailFolder {
  id: string;
  accountId: string;
  remoteId: string;
  name: string;
  role: FolderRole;
  unreadCount: number;
  totalCount: number;
  parentId?: string;
  shared?: SharedFolderInfo;
}

/**
 * Bulk-mail indicators. The store keeps, merges and compares them but never
 * interprets them.
 */
export interface ClassSignals {
  unsub?: unknown;
  listId?: unknown;
  precedence?: unknown;
  esp?: unknown;
  pixel?: unknown;
  footer?: unknown;
  focus?: unknown;
  [key: string]: unknown;
}

export type MailVerb = 'reply' | 'replyAll' | 'forward';

/** The fields that exist only on this device and survive every sync, in the order they are carried. */
export const LOCAL_FIELDS = [
  'isPinned',
  'snoozedUntil',
  'replyReminderAt',
  'reminderAt',
  'reminderNote',
  'privateNote',
  'privateNoteAt',
] as const;

export interface MailMessage {
  id: string;
  accountId: string;
  remoteId: string;
  folderId: string;
  conversationId: string;
  internetMessageId?: string;
  subject: string;
  from: MailAddress;
  to: MailAddress[];
  cc: MailAddress[];
  receivedAt: string;
  preview: string;
  isRead: boolean;
  isFlagged: boolean;
  hasAttachments: boolean;
  importance?: 'high' | 'low';
  categories?: string[];
  classSignals?: ClassSignals;
  lastVerb?: MailVerb;
  lastVerbAt?: string;
  /**
   * What an IMAP summary tells beyond the list's needs, for copying the
   * message to another mailbox: its size, its arrival time (INTERNALDATE)
   * and its keywords.
   */
  sizeBytes?: number;
  internalDate?: string;
  keywords?: string[];
  // Device-only fields.
  isPinned?: boolean;
  snoozedUntil?: string;
  replyReminderAt?: string;
  reminderAt?: string;
  reminderNote?: string;
  privateNote?: string;
  privateNoteAt?: string;
  // Sort keys the store derives from the row (sortKeys.ts); never set by back-ends.
  senderKey?: string;
  subjectKey?: string;
  pinKey?: 1;
}

export interface MailBody {
  messageId: string;
  contentType: 'html' | 'text';
  content: string;
  /** The mail is damaged (no boundary, bad base64, undeclared 8-bit text): the content is read as far as it goes. */
  damaged?: boolean;
  /** A signed mail (multipart/signed or S/MIME): its signature is checked and its parts listed. */
  signed?: boolean;
  unsubscribe?: { url?: string; mailto?: string; oneClick?: boolean };
  auth?: unknown;
  replyTo?: string[];
  references?: string;
  classSignals?: ClassSignals;
}

export interface SyncTokenRow {
  folderId: string;
  token: string;
}

/**
 * A mail as the composer hands it over. The store reads the recipients, the
 * subject, the server draft and the Message-ID and passes the whole record to
 * the back-end.
 */
export interface ComposedMail {
  to: MailAddress[];
  cc: MailAddress[];
  bcc: MailAddress[];
  subject: string;
  /** The server draft the mail was written in. */
  draftId?: string;
  /** The Message-ID the mail is sent with, in angle brackets; set by the outbox before sending. */
  messageId?: string;
  [key: string]: unknown;
}

export interface SendOptions {
  sendAt?: string;
  undoSeconds?: number;
  remindIfNoReplyAt?: string;
  crmAutoLog?: boolean;
}

export interface Snippet {
  id: string;
  name: string;
  shortcut: string;
  body: string;
  subject?: string;
}

/** A whole mail to start from: subject and HTML body, both possibly with placeholders. */
export interface MailTemplate {
  id: string;
  name: string;
  subject: string;
  bodyHtml: string;
  /** ISO time of creation; a copy gets its own. */
  createdAt: string;
}

export type OutboxOp =
  /** planned: sent at a time the user chose ("Später senden"), not after the undo window. */
  | { kind: 'send'; accountId: string; draft: ComposedMail; crmAutoLog?: true; planned?: true }
  /** `fromFolderId`: where the row was when the move was queued (older entries lack it). */
  | { kind: 'move'; accountId: string; messageId: string; toFolderId: string; fromFolderId?: string }
  | { kind: 'setRead'; accountId: string; messageId: string; isRead: boolean }
  | { kind: 'setFlag'; accountId: string; messageId: string; isFlagged: boolean }
  | { kind: 'setCategories'; accountId: string; messageId: string; categories: string[] }
  /** A reply or forward mark for the server (\\Answered, $Forwarded or the service's own). */
  | { kind: 'setVerb'; accountId: string; messageId: string; verb: MailVerb; at: string };

export interface OutboxEntry {
  id: string;
  op: OutboxOp;
  createdAt: string;
  attempts: number;
  notBefore?: string;
  failed?: boolean;
  lastError?: string;
  lastErrorText?: { text: string; vars?: Record<string, unknown> };
  /** The class name of the last error ("NotFoundError", "UnsupportedError", …). */
  lastErrorName?: string;
  /**
   * Set on a send just before the back-end is asked to send it. An entry that
   * still has it after a restart may have gone out already: it is checked
   * against the sent folder before it is offered again.
   */
  sendingSince?: string;
  /**
   * Set with the first `sendingSince` and kept: this send has been handed to
   * the back-end before, so it may have gone out; every later try looks for
   * it in the sent folder first.
   */
  sendTried?: boolean;
  /**
   * Set when this send failed with the question for an unclear outcome (it
   * may have gone out, and nothing tells): the user has been asked. Kept, as
   * the user's answer: trying it again then sends it again unless it is found
   * sent, and nothing but the user tries it again.
   */
  unclearAsked?: boolean;
}

export interface MetaRow {
  key: string;
  value: unknown;
}

/** An attachment as the back-ends list it. */
export interface AttachmentInfo {
  id: string;
  name: string;
  contentType: string;
  size: number;
  isInline: boolean;
  contentId?: string;
}

/** A reply reminder waiting for its sent mail to arrive in the sent folder. */
export interface PendingReplyReminder {
  id: string;
  accountId: string;
  subject: string;
  recipients: string[];
  queuedAt: string;
  remindAt: string;
}

/** One entry of the synced snooze map. */
export interface SnoozeEntry {
  until: string | null;
  at: string;
}
export type SnoozeMap = Record<string, SnoozeEntry>;

/** Where the snooze map lives (local storage, synced between devices). */
export interface SnoozeStore {
  load(): SnoozeMap;
  save(map: SnoozeMap): void;
}

/** Where the muted conversations live; the muting feature owns the entries. */
export interface MutedThreadStore {
  load(): Record<string, unknown>;
  save(map: Record<string, unknown>): void;
}

/** The CRM lookup that sender screening uses. */
export interface ContactLookup {
  findContact(address: string): Promise<unknown>;
}

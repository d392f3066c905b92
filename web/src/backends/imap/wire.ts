/**
 * The wire contract of the native mail core: the routes the page sends to
 * `mail_call` and the records their answers carry. The native side declares
 * the same in `src/mail/routes/runner.cpp` (the route table) and
 * `src/mail/wire.h` (the records and their writers); a native test reads this
 * file and fails on a route or a field that only one side has, so both are
 * changed together. The native side also serves "capabilities", which the page
 * never sends: it learns the capabilities from `mail_diagnose`.
 */

export const NATIVE_MAIL_ROUTES: ReadonlySet<string> = new Set([
  'verify', 'folders', 'imapstatus', 'createfolder', 'deletefolder', 'movefolder', 'renamefolder', 'delta', 'body',
  'attachments', 'attachment', 'raw', 'flag', 'expunge', 'markallread', 'moveall', 'move', 'search', 'send',
  'savedraft', 'deletedraft', 'append', 'msgids', 'quota',
]);

/** A sender or recipient of a summary. */
export interface WireAddress {
  name?: string;
  address?: string;
}

/** The summary of one message in the answers of delta and search. */
export interface WireMessage {
  uid: number;
  subject?: string;
  from?: WireAddress | null;
  to?: WireAddress[];
  cc?: WireAddress[];
  date?: string;
  messageId?: string;
  conversation?: string;
  seen?: boolean;
  flagged?: boolean;
  /** \\Answered and $Forwarded, present only when set. */
  answered?: boolean;
  forwarded?: boolean;
  /** The other flags of the message (no "\\" system flags), present only when there are any. */
  keywords?: string[];
  /** INTERNALDATE, when the server gave it. */
  received?: string;
  /** RFC822.SIZE in bytes. */
  size?: number;
  hasAttachments?: boolean;
  preview?: string;
  bulk?: unknown;
}

/** A delta answer: the rows, the removed UIDs and the next token. */
export interface WireDelta {
  upserted?: WireMessage[];
  removed?: number[];
  token?: string;
}

/** One folder of the answers of folders and imapstatus, and of the folder routes. */
export interface WireFolder {
  path: string;
  name: string;
  role: string;
  unread?: number;
  total?: number;
  parent?: string;
  uidnext?: number;
  uidvalidity?: number;
  modseq?: string;
}

/**
 * The page's half of the native mail route contract: the names of the
 * routes that `mail_call` serves and the records of their answers, as the
 * native mail core writes them. Kept apart from the transports and the
 * connector, and written as plain literal declarations (one route name per
 * string, one field per line), so that a native test can read this file and
 * compare it with the route table and the answer records of the C++ side.
 * Routes not named here go to the gateway (Sieve, ACL, sharing, discovery).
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

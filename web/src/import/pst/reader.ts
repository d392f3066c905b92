/**
 * What the PST import needs of a PST/OST file reader, and the way to one.
 * The import, the message conversion and their tests speak only to this
 * small interface (a fake serves the edge cases), so the container format
 * stays the reader library's business (extractorReader.ts, which the import
 * loads by dynamic import the first time a PST file is opened).
 */

/** Folder type of a search folder, which holds no messages of its own. */
export const PST_SEARCH_FOLDER = 2;

export const PST_TO = 1;
export const PST_CC = 2;
export const PST_BCC = 3;

export interface PstRecipient {
  displayName: string;
  smtpAddress: string;
  emailAddress: string;
  /** 1 To, 2 Cc, 3 Bcc. */
  type: number;
}

export interface PstAttachment {
  /** The attached message, when the attachment is one. */
  embeddedMessage(): PstMessage | null;
  size: number;
  longFilename: string;
  filename: string;
  mimeTag: string;
  contentId: string;
  /** The data stream read completely. */
  read(): Uint8Array;
}

export interface PstMessage {
  messageClass: string;
  subject: string;
  senderName: string;
  senderEmailAddress: string;
  senderAddrType: string;
  /** String property 0x5D01: the sender's SMTP address. */
  senderSmtpAddress: string;
  displayTo: string;
  recipientCount: number;
  recipient(index: number): PstRecipient;
  clientSubmitTime: Date | null;
  deliveryTime: Date | null;
  creationTime: Date | null;
  internetMessageId: string;
  transportMessageHeaders: string;
  bodyHtml: string;
  body: string;
  attachmentCount: number;
  attachment(index: number): PstAttachment;
}

export interface PstFolder {
  subfolders(): PstFolder[];
  displayName: string;
  folderType: number;
  hasSubfolders: boolean;
  contentCount: number;
  moveChildCursorTo(index: number): void;
  /** The next message of the folder, or null after the last. */
  nextChild(): PstMessage | null;
}

export interface PstFile {
  root: PstFolder;
}

export interface PstReader {
  open(bytes: Uint8Array): PstFile;
}

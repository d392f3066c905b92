/**
 * A PST file in memory behind the reader interface, for the import's edge
 * cases: folders and messages are plain records, and a field can be made to
 * throw to stand for a part of the file that cannot be read.
 */
import type { PstAttachment, PstFile, PstFolder, PstMessage, PstRecipient } from '../reader.ts';

export interface FakeAttachment {
  message?: FakeMessage;
  name?: string;
  shortName?: string;
  mimeTag?: string;
  contentId?: string;
  data?: Uint8Array | string;
  broken?: boolean;
}

export interface FakeMessage {
  messageClass?: string;
  subject?: string;
  senderName?: string;
  senderEmailAddress?: string;
  senderAddrType?: string;
  senderSmtpAddress?: string;
  displayTo?: string;
  recipients?: PstRecipient[];
  submitted?: Date | null;
  delivered?: Date | null;
  created?: Date | null;
  messageId?: string;
  headers?: string;
  html?: string;
  body?: string;
  attachments?: FakeAttachment[];
  /** Reading this message fails. */
  unreadable?: boolean;
}

export interface FakeFolder {
  name: string;
  type?: number;
  messages?: FakeMessage[];
  folders?: FakeFolder[];
  /** Moving the child cursor fails. */
  noCursor?: boolean;
}

const bytes = (data: Uint8Array | string | undefined): Uint8Array =>
  typeof data === 'string' ? new TextEncoder().encode(data) : (data ?? new Uint8Array(0));

function attachment(a: FakeAttachment): PstAttachment {
  return {
    embeddedMessage: () => (a.message ? message(a.message) : null),
    size: bytes(a.data).length,
    longFilename: a.name ?? '',
    filename: a.shortName ?? '',
    mimeTag: a.mimeTag ?? '',
    contentId: a.contentId ?? '',
    read: () => {
      if (a.broken) throw new Error('broken attachment');
      return bytes(a.data);
    },
  };
}

export function message(m: FakeMessage): PstMessage {
  const recipients = m.recipients ?? [];
  const attachments = m.attachments ?? [];
  return {
    messageClass: m.messageClass ?? 'IPM.Note',
    subject: m.subject ?? '',
    senderName: m.senderName ?? '',
    senderEmailAddress: m.senderEmailAddress ?? '',
    senderAddrType: m.senderAddrType ?? 'SMTP',
    senderSmtpAddress: m.senderSmtpAddress ?? '',
    displayTo: m.displayTo ?? '',
    recipientCount: recipients.length,
    recipient: (i) => recipients[i]!,
    clientSubmitTime: m.submitted ?? null,
    deliveryTime: m.delivered ?? null,
    creationTime: m.created ?? null,
    internetMessageId: m.messageId ?? '',
    transportMessageHeaders: m.headers ?? '',
    bodyHtml: m.html ?? '',
    body: m.body ?? '',
    attachmentCount: attachments.length,
    attachment: (i) => attachment(attachments[i]!),
  };
}

function folder(f: FakeFolder): PstFolder {
  const messages = f.messages ?? [];
  const children = f.folders ?? [];
  let cursor = 0;
  return {
    subfolders: () => children.map(folder),
    displayName: f.name,
    folderType: f.type ?? 1,
    hasSubfolders: children.length > 0,
    contentCount: messages.length,
    moveChildCursorTo: (index) => {
      if (f.noCursor) throw new Error('no cursor');
      cursor = index;
    },
    nextChild: () => {
      const next = messages[cursor++];
      if (!next) return null;
      if (next.unreadable) throw new Error('unreadable message');
      return message(next);
    },
  };
}

/** A file whose root holds these folders; `open` answers it for any bytes. */
export function fakePst(folders: FakeFolder[]): { file: PstFile; open: () => Promise<PstFile> } {
  const file = { root: folder({ name: '', folders }) };
  return { file, open: () => Promise.resolve(file) };
}

/** A File-like of that name and size whose bytes are never looked at. */
export function sizedFile(name: string, size: number): File {
  const file = new File([new Uint8Array(Math.min(size, 16))], name);
  Object.defineProperty(file, 'size', { value: size });
  return file;
}

/**
 * The PST reader over the pst-extractor library. This module is the one that
 * pulls the library in, so it is only ever loaded by dynamic import (see
 * `importPst`). The library is written for Node: it wants a global Buffer,
 * which the buffer package provides here, and imports fs and zlib, which the
 * build points at small stand-ins (web/src/import/pst/shims/): the reader is
 * always given the bytes in memory, and zlib's inflate (compressed OST
 * blocks) comes from fflate. Every getter reads lazily, so a property that
 * fails to read fails only the message or attachment that needs it.
 */
// The trailing slash takes the npm package, also where Node has a buffer module of its own.
import { Buffer } from 'buffer/';
import type { PstAttachment, PstFile, PstFolder, PstMessage, PstReader, PstRecipient } from './reader.ts';

type Lib = typeof import('pst-extractor');
type LibFolder = import('pst-extractor').PSTFolder;
type LibMessage = import('pst-extractor').PSTMessage;
type LibAttachment = import('pst-extractor').PSTAttachment;

/** The sender's SMTP address (PidTagSenderSmtpAddress). */
const SENDER_SMTP = 0x5d01;

const text = (value: string | null | undefined): string => value ?? '';

function folderOf(folder: LibFolder): PstFolder {
  return {
    subfolders: () => folder.getSubFolders().map(folderOf),
    get displayName() {
      return text(folder.displayName);
    },
    get folderType() {
      return folder.folderType;
    },
    get hasSubfolders() {
      return folder.hasSubfolders;
    },
    get contentCount() {
      return folder.contentCount;
    },
    moveChildCursorTo: (index) => folder.moveChildCursorTo(index),
    nextChild: () => {
      const child: unknown = folder.getNextChild();
      return child && typeof (child as LibMessage).messageClass === 'string' ? messageOf(child as LibMessage) : null;
    },
  };
}

function attachmentOf(attachment: LibAttachment): PstAttachment {
  return {
    embeddedMessage: () => {
      const inner = attachment.embeddedPSTMessage;
      return inner ? messageOf(inner) : null;
    },
    get size() {
      return attachment.fileInputStream?.length.toNumber() ?? attachment.filesize;
    },
    get longFilename() {
      return text(attachment.longFilename);
    },
    get filename() {
      return text(attachment.filename);
    },
    get mimeTag() {
      return text(attachment.mimeTag);
    },
    get contentId() {
      return text(attachment.contentId);
    },
    read: () => {
      const stream = attachment.fileInputStream;
      if (!stream) return new Uint8Array(0);
      const data = libraryBuffer().alloc(stream.length.toNumber());
      stream.readCompletely(data);
      return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    },
  };
}

function recipientOf(message: LibMessage, index: number): PstRecipient {
  const recipient = message.getRecipient(index);
  if (!recipient) throw new Error('recipient ' + index);
  return {
    displayName: text(recipient.displayName),
    smtpAddress: text(recipient.smtpAddress),
    emailAddress: text(recipient.emailAddress),
    type: recipient.recipientType,
  };
}

function messageOf(message: LibMessage): PstMessage {
  const stringItem = (message as unknown as { getStringItem(id: number): string }).getStringItem.bind(message);
  return {
    get messageClass() {
      return text(message.messageClass);
    },
    get subject() {
      return text(message.subject);
    },
    get senderName() {
      return text(message.senderName);
    },
    get senderEmailAddress() {
      return text(message.senderEmailAddress);
    },
    get senderAddrType() {
      return text(message.senderAddrtype);
    },
    get senderSmtpAddress() {
      return text(stringItem(SENDER_SMTP));
    },
    get displayTo() {
      return text(message.displayTo);
    },
    get recipientCount() {
      return message.numberOfRecipients;
    },
    recipient: (index) => recipientOf(message, index),
    get clientSubmitTime() {
      return message.clientSubmitTime;
    },
    get deliveryTime() {
      return message.messageDeliveryTime;
    },
    get creationTime() {
      return message.creationTime;
    },
    get internetMessageId() {
      return text(message.internetMessageId);
    },
    get transportMessageHeaders() {
      return text(message.transportMessageHeaders);
    },
    get bodyHtml() {
      return text(message.bodyHTML);
    },
    get body() {
      return text(message.body);
    },
    get attachmentCount() {
      return message.numberOfAttachments;
    },
    attachment: (index) => attachmentOf(message.getAttachment(index)),
  };
}

/** The library's Buffer type (Node's), which the polyfill stands in for. */
type LibBuffer = Parameters<import('pst-extractor').PSTFile['readCompletely']>[0];

interface BufferMaker {
  from(buffer: ArrayBufferLike, offset: number, length: number): LibBuffer;
  alloc(size: number): LibBuffer;
}

/** The Buffer the library sees: Node's own where there is one, else the polyfill. */
function libraryBuffer(): BufferMaker {
  const scope = globalThis as unknown as { Buffer?: BufferMaker };
  scope.Buffer ??= Buffer as unknown as BufferMaker;
  return scope.Buffer;
}

function readerOf(lib: Lib): PstReader {
  const maker = libraryBuffer();
  return {
    open(bytes: Uint8Array): PstFile {
      const file = new lib.PSTFile(maker.from(bytes.buffer, bytes.byteOffset, bytes.byteLength));
      return { root: folderOf(file.getRootFolder()) };
    },
  };
}

let loaded: Promise<PstReader> | undefined;

/** The reader, with the library loaded once. */
export function extractorReader(): Promise<PstReader> {
  if (!loaded) {
    libraryBuffer();
    loaded = import('pst-extractor').then(readerOf, (error: unknown) => {
      loaded = undefined;
      throw error;
    });
  }
  return loaded;
}

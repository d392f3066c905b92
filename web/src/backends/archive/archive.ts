/**
 * The local archive: a mailbox that exists only on this device. Its folders
 * and messages are ordinary rows of the mail database under the account id
 * "archive"; each message keeps its original bytes in `archiveRaw`, so
 * attachments and the raw message are read from the original, never from a
 * server. The connector answers the contract like any back-end, but nothing
 * ever leaves the device: sending fails, moves stay inside the archive and a
 * sync never changes a row.
 */
import { markText, NotFoundError, UnsupportedError, withText } from '../../core/errors.ts';
import type { FolderDelta, MailConnector } from '../../store/connector.ts';
import type { MailDatabase } from '../../store/db.ts';
import type { AttachmentInfo, ComposedMail, MailAccount, MailBody, MailFolder, MailMessage } from '../../store/types.ts';
import type { ParsedEml } from '../../mailtext/eml.ts';

export const ARCHIVE_ACCOUNT_ID = 'archive';
/** Placeholders that name no real mailbox (the reserved ".invalid" domain). */
export const ARCHIVE_ADDRESS = 'archiv@quorvel.invalid';
export const UNKNOWN_SENDER_ADDRESS = 'unbekannt@quorvel.invalid';

export const TEXT_ARCHIVE_LABEL = markText('Archiv (dieses Gerät)');
export const TEXT_NO_SEND = markText('Aus dem Archiv kann nicht gesendet werden.');
export const TEXT_MOVE_OUTSIDE = markText('Archiv-Mails lassen sich nur innerhalb des Archivs verschieben.');
export const TEXT_NO_ORIGINAL = markText('Original nicht gefunden');
export const TEXT_NO_ATTACHMENT = markText('Anhang nicht gefunden');

export const archiveAccount: MailAccount = Object.freeze({
  id: ARCHIVE_ACCOUNT_ID,
  kind: 'mock',
  displayName: 'Archiv',
  address: ARCHIVE_ADDRESS,
});

/** A random id; without the platform's UUIDs the time and a random text. */
export function newArchiveId(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  return uuid ?? `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

function asBytes(value: Uint8Array | ArrayBuffer): Uint8Array {
  return value instanceof Uint8Array ? value : new Uint8Array(value);
}

/** Writes a new, empty archive folder. */
export async function createArchiveFolder(db: MailDatabase, name: string): Promise<MailFolder> {
  const remoteId = newArchiveId();
  const folder: MailFolder = {
    id: 'archive:' + remoteId,
    accountId: ARCHIVE_ACCOUNT_ID,
    remoteId,
    name,
    role: 'other',
    unreadCount: 0,
    totalCount: 0,
  };
  await db.folders.put(folder);
  return folder;
}

export class ArchiveConnector implements MailConnector {
  readonly account = archiveAccount;
  readonly maxAttachmentBytes = 0;
  readonly serverRules = false;
  readonly localOnly = true;

  constructor(readonly db: MailDatabase) {}

  /** The stored original read as a mail; null without one. */
  async parsed(message: MailMessage): Promise<ParsedEml | null> {
    const raw = await this.db.archiveRaw.get(message.id);
    if (!raw) return null;
    // The mail parser loads with the first archived mail that is opened.
    const { parseEml } = await import('../../mailtext/eml.ts');
    return parseEml(asBytes(raw.bytes));
  }

  listFolders(): Promise<MailFolder[]> {
    return this.db.getAccountFolders(ARCHIVE_ACCOUNT_ID);
  }

  delta(_folder: MailFolder, _token?: string): Promise<FolderDelta> {
    return Promise.resolve({ upserted: [], removedRemoteIds: [], nextToken: 'archiv' });
  }

  async getBody(message: MailMessage): Promise<MailBody> {
    return (await this.db.bodies.get(message.id)) ?? { messageId: message.id, contentType: 'text', content: '' };
  }

  async listAttachments(message: MailMessage): Promise<AttachmentInfo[]> {
    const mail = await this.parsed(message);
    return (mail?.attachments ?? []).map((part, index) => {
      const info: AttachmentInfo = {
        id: String(index),
        name: part.name,
        contentType: part.contentType,
        size: part.bytes.length,
        isInline: Boolean(part.contentId) && (part.inline === true || part.contentType.startsWith('image/')),
      };
      if (part.contentId) info.contentId = part.contentId;
      return info;
    });
  }

  async getAttachment(message: MailMessage, attachment: AttachmentInfo): Promise<Uint8Array> {
    const mail = await this.parsed(message);
    const part = /^\d+$/.test(attachment.id) ? mail?.attachments[Number(attachment.id)] : undefined;
    if (!part) throw withText(new NotFoundError('attachment'), TEXT_NO_ATTACHMENT);
    return part.bytes;
  }

  async getRawMessage(message: MailMessage): Promise<Uint8Array> {
    const raw = await this.db.archiveRaw.get(message.id);
    if (!raw) throw withText(new NotFoundError('original'), TEXT_NO_ORIGINAL);
    return asBytes(raw.bytes);
  }

  send(_mail: ComposedMail): Promise<void> {
    return Promise.reject(withText(new UnsupportedError('send'), TEXT_NO_SEND));
  }

  setRead(): Promise<void> {
    return Promise.resolve();
  }

  setFlag(): Promise<void> {
    return Promise.resolve();
  }

  move(message: MailMessage, destination: MailFolder): Promise<string> {
    if (destination.accountId !== ARCHIVE_ACCOUNT_ID) return Promise.reject(withText(new UnsupportedError('move'), TEXT_MOVE_OUTSIDE));
    return Promise.resolve(message.remoteId);
  }

  search(): Promise<MailMessage[]> {
    return Promise.resolve([]);
  }

  createFolder(name: string): Promise<MailFolder> {
    return createArchiveFolder(this.db, name);
  }

  renameFolder(folder: MailFolder, name: string): Promise<MailFolder> {
    return Promise.resolve({ ...folder, name });
  }

  async deleteFolder(folder: MailFolder): Promise<void> {
    await this.db.transaction('rw', [this.db.messages, this.db.bodies, this.db.archiveRaw], async () => {
      const ids = await this.db.messages.where('folderId').equals(folder.id).primaryKeys();
      await this.db.archiveRaw.bulkDelete(ids);
      await this.db.bodies.bulkDelete(ids);
    });
  }

  async deletePermanently(messages: MailMessage[]): Promise<void> {
    const ids = messages.map((message) => message.id);
    await this.db.transaction('rw', [this.db.bodies, this.db.archiveRaw], async () => {
      await this.db.archiveRaw.bulkDelete(ids);
      await this.db.bodies.bulkDelete(ids);
    });
  }
}

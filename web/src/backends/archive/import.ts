/**
 * Bringing mail files into the local archive. Messages are parsed one by one
 * and written in transactions of 200 (message rows, bodies and originals
 * together), duplicates are caught by Message-ID, and progress is reported
 * every 50 messages. A file is read in slices and split at "From " lines as
 * it streams, so an mbox of any size never lies in memory whole. When a
 * write fails, its rows are tried again one by one, so exactly the rows that
 * cannot be stored count as failed and the import goes on.
 */
import { htmlToText } from '../../core/htmlText.ts';
import { t } from '../../core/i18n.ts';
import type { MailDatabase } from '../../store/db.ts';
import type { MailBody, MailFolder, MailMessage } from '../../store/types.ts';
import { binaryToBytes, bytesToBinary, EPOCH_ISO, parseEml } from '../../mailtext/eml.ts';
import { MboxSplitter } from '../../mailtext/mbox.ts';
import { ARCHIVE_ACCOUNT_ID, createArchiveFolder, newArchiveId, UNKNOWN_SENDER_ADDRESS } from './archive.ts';

export interface ArchiveImportResult {
  folder: MailFolder;
  imported: number;
  duplicates: number;
  failed: number;
}

export type ArchiveProgress = (done: number, total?: number) => void;

export const WRITE_BATCH = 200;
export const PROGRESS_EVERY = 50;
/** Bytes read from a file at a time. */
export const READ_SLICE = 4 * 1024 * 1024;
export const TEXT_IMPORTED_FOLDER = 'Importierte Mails';

/** The Message-IDs of every archive message. */
export async function archiveMessageIds(db: MailDatabase): Promise<Set<string>> {
  const ids = new Set<string>();
  await db.messages
    .where('accountId')
    .equals(ARCHIVE_ACCOUNT_ID)
    .each((message) => {
      if (message.internetMessageId) ids.add(message.internetMessageId);
    });
  return ids;
}

/** A text as bytes: one byte per character, or UTF-8 when a character does not fit in a byte. */
export function messageBytes(message: string | Uint8Array): Uint8Array {
  if (typeof message !== 'string') return message;
  return /[^\x00-\xff]/.test(message) ? new TextEncoder().encode(message) : binaryToBytes(message);
}

interface Row {
  message: MailMessage;
  body: MailBody;
  raw: { messageId: string; bytes: Uint8Array };
}

function buildRow(bytes: Uint8Array, folder: MailFolder, fallbackDate: string): { row: Row; messageId?: string } {
  const mail = parseEml(bytes);
  const remoteId = newArchiveId();
  const id = 'archive:' + remoteId;
  const plain = mail.text ?? (mail.html !== undefined ? htmlToText(mail.html) : '');
  const message: MailMessage = {
    id,
    accountId: ARCHIVE_ACCOUNT_ID,
    remoteId,
    folderId: folder.id,
    conversationId: mail.inReplyTo || mail.messageId || remoteId,
    subject: mail.subject || t('(ohne Betreff)'),
    from: mail.from.address ? mail.from : { name: t('Unbekannt'), address: UNKNOWN_SENDER_ADDRESS },
    to: mail.to,
    cc: mail.cc,
    receivedAt: mail.date === EPOCH_ISO ? fallbackDate : mail.date,
    preview: plain.replace(/\s+/g, ' ').trim().slice(0, 200),
    isRead: true,
    isFlagged: false,
    hasAttachments: mail.attachments.length > 0,
  };
  if (mail.messageId) message.internetMessageId = mail.messageId;
  const body: MailBody =
    mail.html !== undefined
      ? { messageId: id, contentType: 'html', content: mail.html }
      : { messageId: id, contentType: 'text', content: mail.text ?? '' };
  const result: { row: Row; messageId?: string } = { row: { message, body, raw: { messageId: id, bytes } } };
  if (mail.messageId) result.messageId = mail.messageId;
  return result;
}

async function writeRows(db: MailDatabase, rows: Row[]): Promise<void> {
  await db.transaction('rw', [db.messages, db.bodies, db.archiveRaw], async () => {
    await db.upsertMessages(rows.map((row) => row.message));
    await db.bodies.bulkPut(rows.map((row) => row.body));
    await db.archiveRaw.bulkPut(rows.map((row) => row.raw));
  });
}

/** One import into one folder: feed messages with `add`, then `finish`. */
class ArchiveImport {
  private buffer: Row[] = [];
  private position = 0;
  readonly result: ArchiveImportResult;

  constructor(
    private readonly db: MailDatabase,
    folder: MailFolder,
    private readonly fallbackDate: string,
    private readonly known: Set<string>,
    private readonly onProgress?: ArchiveProgress,
    private readonly total?: number,
  ) {
    this.result = { folder, imported: 0, duplicates: 0, failed: 0 };
  }

  async add(message: string | Uint8Array): Promise<void> {
    const x = this.position++;
    let counted = false;
    try {
      const { row, messageId } = buildRow(messageBytes(message), this.result.folder, this.fallbackDate);
      if (messageId !== undefined && this.known.has(messageId)) {
        this.result.duplicates++;
        return;
      }
      if (messageId !== undefined) this.known.add(messageId);
      this.buffer.push(row);
      this.result.imported++;
      counted = true;
      if (this.buffer.length >= WRITE_BATCH) await this.flush(false);
    } catch {
      if (!counted) this.result.failed++;
    }
    if (x % PROGRESS_EVERY === 0) this.onProgress?.(x + 1, this.total);
  }

  /** Writes the buffer; a failed write is retried row by row. */
  private async flush(last: boolean): Promise<void> {
    const rows = this.buffer;
    this.buffer = [];
    if (rows.length === 0) return;
    try {
      await writeRows(this.db, rows);
      return;
    } catch (error) {
      let failed = 0;
      for (const row of rows) {
        try {
          await writeRows(this.db, [row]);
        } catch {
          failed++;
        }
      }
      this.result.imported -= failed;
      this.result.failed += failed;
      // Nothing of the last write could be stored: the database itself is failing.
      if (last && failed === rows.length) throw error;
    }
  }

  async finish(): Promise<ArchiveImportResult> {
    await this.flush(true);
    const folder = this.result.folder;
    const totalCount = await this.db.messages.where('folderId').equals(folder.id).count();
    const stored = { ...folder, totalCount };
    await this.db.folders.put(stored);
    this.result.folder = stored;
    const done = this.position;
    this.onProgress?.(this.total ?? done, this.total ?? done);
    return this.result;
  }
}

async function openImport(
  db: MailDatabase,
  folderName: string,
  fallbackDate: string,
  onProgress: ArchiveProgress | undefined,
  known: Set<string> | undefined,
  total?: number,
): Promise<ArchiveImport> {
  const folders = await db.getAccountFolders(ARCHIVE_ACCOUNT_ID);
  const folder = folders.find((f) => f.name === folderName) ?? (await createArchiveFolder(db, folderName));
  return new ArchiveImport(db, folder, fallbackDate, known ?? (await archiveMessageIds(db)), onProgress, total);
}

/** Imports messages (texts or bytes) into the archive folder of that name. */
export async function importArchiveMessages(
  db: MailDatabase,
  folderName: string,
  messages: readonly (string | Uint8Array)[],
  fallbackDate: string,
  onProgress?: (done: number, total: number) => void,
  known?: Set<string>,
): Promise<ArchiveImportResult> {
  const run = await openImport(db, folderName, fallbackDate, onProgress as ArchiveProgress | undefined, known, messages.length);
  for (const message of messages) await run.add(message);
  return run.finish();
}

export interface ArchiveFile {
  name: string;
  lastModified?: number;
  size: number;
  slice(start?: number, end?: number): Blob;
}

async function readBytes(file: ArchiveFile, start: number, end: number): Promise<Uint8Array> {
  return new Uint8Array(await file.slice(start, end).arrayBuffer());
}

/** Imports an mbox file (split as it is read) or a single message file. */
export async function importArchiveFile(
  db: MailDatabase,
  file: ArchiveFile,
  onProgress?: ArchiveProgress,
  known?: Set<string>,
  sliceBytes = READ_SLICE,
): Promise<ArchiveImportResult> {
  const head = bytesToBinary(await readBytes(file, 0, 200));
  const mbox = /^From \S/.test(head) || /\.mbox$/i.test(file.name);
  const fallbackDate = new Date(file.lastModified && Number.isFinite(file.lastModified) ? file.lastModified : Date.now()).toISOString();
  const folderName = mbox ? file.name.replace(/\.(mbox|mbx)$/i, '') || file.name : t(TEXT_IMPORTED_FOLDER);
  if (!mbox) {
    const run = await openImport(db, folderName, fallbackDate, onProgress, known, 1);
    await run.add(await readBytes(file, 0, file.size));
    return run.finish();
  }
  const run = await openImport(db, folderName, fallbackDate, onProgress, known);
  const splitter = new MboxSplitter();
  for (let start = 0; start < file.size; start += sliceBytes) {
    const slice = bytesToBinary(await readBytes(file, start, Math.min(file.size, start + sliceBytes)));
    for (const message of splitter.push(slice)) await run.add(message);
  }
  for (const message of splitter.end()) await run.add(message);
  return run.finish();
}

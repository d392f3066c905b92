/**
 * PST and OST files into the local archive. The file is read whole (the
 * reader library needs it in memory, hence the size bound), its folders are
 * walked depth-first, and each mail becomes an .eml that the archive's
 * message import stores in batches of 100 under "<file> › <folder path>".
 * Calendar items, contacts and tasks are counted and left out. Duplicates go
 * by Message-ID against one set loaded per file; a mail without one gets a
 * Message-ID made from a hash of its sender, time, subject and size, so a
 * second import of the same file adds nothing.
 */
import { markText, withText } from '../../core/errors.ts';
import { archiveMessageIds, importArchiveMessages, type ArchiveFile } from '../../backends/archive/import.ts';
import type { MailDatabase } from '../../store/db.ts';
import { bytesToBinary } from '../../mailtext/eml.ts';
import { pstMessageToEml } from './eml.ts';
import { PST_SEARCH_FOLDER, type PstFile, type PstFolder, type PstMessage } from './reader.ts';

/** 1.9 GiB: the largest PST file that is read. */
export const PST_MAX_BYTES = 1.9 * 1024 ** 3;
export const PST_BATCH = 100;
export const PST_PROGRESS_EVERY = 25;
export const PST_PATH_SEPARATOR = ' › ';

export const TEXT_PST_TOO_BIG = markText(
  'Die PST-Datei ist zu groß ({size} GB). Bitte in Microsofts Mail-Client in mehrere kleinere Dateien exportieren (je Jahr oder Ordner).',
);
export const TEXT_PST_UNREADABLE = markText('Die Datei ist keine lesbare PST-Datei.');

export interface PstImportCounts {
  folders: number;
  imported: number;
  duplicates: number;
  failed: number;
  skipped: number;
}

export type PstProgress = (done: number, total: number, folderPath: string) => void;

/** A PST or OST file: by its name, or by the "!BDN" mark at its start. */
export function isPstFile(name: string, firstBytes?: Uint8Array): boolean {
  if (/\.(pst|ost)$/i.test(name)) return true;
  return !!firstBytes && firstBytes.length >= 4 && firstBytes[0] === 0x21 && firstBytes[1] === 0x42 && firstBytes[2] === 0x44 && firstBytes[3] === 0x4e;
}

export interface PstFolderEntry {
  folder: PstFolder;
  path: string[];
}

/** A folder name fit for the folder pane: no line breaks or other controls. */
function folderName(folder: PstFolder): string {
  return folder.displayName.replace(/[\u0000-\u001f\u007f-\u009f]+/g, ' ').trim() || '—';
}

/** Every folder but search folders, depth-first, each right before its subfolders. */
export function pstFolders(file: PstFile): PstFolderEntry[] {
  const out: PstFolderEntry[] = [];
  const walk = (parent: PstFolder, path: readonly string[]): void => {
    let children: PstFolder[];
    try {
      children = parent.subfolders();
    } catch {
      return;
    }
    for (const folder of children) {
      try {
        if (folder.folderType === PST_SEARCH_FOLDER) continue;
        const entry = { folder, path: [...path, folderName(folder)] };
        out.push(entry);
        if (folder.hasSubfolders) walk(folder, entry.path);
      } catch {
        // A folder whose properties cannot be read is left out with its branch.
      }
    }
  };
  walk(file.root, []);
  return out;
}

function contentCount(folder: PstFolder): number {
  try {
    return Math.max(0, folder.contentCount);
  } catch {
    return 0;
  }
}

/** Drops the store's root folder from the paths when every filled folder below the top lies in it. */
function shortenedPaths(entries: readonly PstFolderEntry[]): string[][] {
  const deep = entries.filter((entry) => contentCount(entry.folder) > 0 && entry.path.length > 1);
  const top = deep[0]?.path[0];
  const shared = top !== undefined && deep.every((entry) => entry.path[0] === top);
  return entries.map((entry) => (shared && entry.path.length > 1 && entry.path[0] === top ? entry.path.slice(1) : entry.path));
}

const isMail = (messageClass: string): boolean => !messageClass || /^ipm\.note/i.test(messageClass);

const HEAD_END = /\r\n\r\n/;

/** Whether the header block of a converted message names a Message-ID. */
function hasMessageId(eml: Uint8Array): boolean {
  const head = bytesToBinary(eml.subarray(0, Math.min(eml.length, 64 * 1024)));
  const end = head.search(HEAD_END);
  return /^message-id:/im.test(end < 0 ? head : head.slice(0, end));
}

async function fallbackMessageId(message: PstMessage, size: number): Promise<string> {
  const time = message.clientSubmitTime ?? message.deliveryTime;
  const key = [message.senderName, message.senderEmailAddress, time && Number.isFinite(time.getTime()) ? time.toISOString() : '', message.subject, size].join('\n');
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(key)));
  const hex = Array.from(digest.subarray(0, 16), (b) => b.toString(16).padStart(2, '0')).join('');
  return '<pst.' + hex + '@quorvel.invalid>';
}

/** The message as .eml, with a stable Message-ID when it has none of its own. */
async function messageEml(message: PstMessage): Promise<Uint8Array> {
  const eml = pstMessageToEml(message);
  if (hasMessageId(eml)) return eml;
  const line = new TextEncoder().encode('Message-ID: ' + (await fallbackMessageId(message, eml.length)) + '\r\n');
  const out = new Uint8Array(line.length + eml.length);
  out.set(line);
  out.set(eml, line.length);
  return out;
}

/**
 * The library-backed reader. The library is large and needs a Buffer
 * polyfill, so it loads only here, the first time a PST file is opened; it
 * gets only the bytes the user chose and never touches a file system.
 */
async function openPst(bytes: Uint8Array): Promise<PstFile> {
  const { extractorReader } = await import('./extractorReader.ts');
  return (await extractorReader()).open(bytes);
}

function gib(size: number): string {
  return (size / 1024 ** 3).toFixed(1).replace('.', ',');
}

/** Imports a PST or OST file into the archive, folder by folder. */
export async function importPst(
  db: MailDatabase,
  file: ArchiveFile,
  progress?: PstProgress,
  open: (bytes: Uint8Array) => Promise<PstFile> = openPst,
): Promise<PstImportCounts> {
  if (file.size > PST_MAX_BYTES) throw withText(new Error(TEXT_PST_TOO_BIG), TEXT_PST_TOO_BIG, { size: gib(file.size) });
  let entries: PstFolderEntry[];
  try {
    const pst = await open(new Uint8Array(await file.slice(0, file.size).arrayBuffer()));
    entries = pstFolders(pst);
  } catch {
    throw withText(new Error(TEXT_PST_UNREADABLE), TEXT_PST_UNREADABLE);
  }
  const base = file.name.replace(/\.(pst|ost)$/i, '') || file.name;
  const paths = shortenedPaths(entries);
  const total = entries.reduce((sum, entry) => sum + contentCount(entry.folder), 0);
  const known = await archiveMessageIds(db);
  const importTime = new Date(file.lastModified && Number.isFinite(file.lastModified) ? file.lastModified : Date.now()).toISOString();
  const counts: PstImportCounts = { folders: 0, imported: 0, duplicates: 0, failed: 0, skipped: 0 };
  let done = 0;
  for (const [index, entry] of entries.entries()) {
    if (contentCount(entry.folder) === 0) continue;
    const archiveName = [base, ...paths[index]!].join(PST_PATH_SEPARATOR);
    const shownPath = entry.path.join(PST_PATH_SEPARATOR);
    try {
      entry.folder.moveChildCursorTo(0);
    } catch {
      continue;
    }
    let batch: Uint8Array[] = [];
    let counted = false;
    const write = async (): Promise<void> => {
      if (batch.length === 0) return;
      const result = await importArchiveMessages(db, archiveName, batch, importTime, undefined, known);
      batch = [];
      counts.imported += result.imported;
      counts.duplicates += result.duplicates;
      counts.failed += result.failed;
      if (!counted && result.imported > 0) {
        counted = true;
        counts.folders++;
      }
    };
    for (;;) {
      let message: PstMessage | null;
      try {
        message = entry.folder.nextChild();
      } catch {
        counts.failed++;
        break;
      }
      if (!message) break;
      done++;
      try {
        if (!isMail(message.messageClass)) counts.skipped++;
        else batch.push(await messageEml(message));
      } catch {
        counts.failed++;
      }
      if (batch.length >= PST_BATCH) await write();
      if (done % PST_PROGRESS_EVERY === 0) progress?.(done, total, shownPath);
    }
    await write();
  }
  progress?.(total, total, '');
  return counts;
}

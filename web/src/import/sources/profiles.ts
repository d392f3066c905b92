/**
 * Import profiles from what the user chose: files of a chosen folder, the
 * entries of a ZIP file, or a set of single files. Each becomes the same
 * page-side `ImportProfile`, so the interpreters never know where the bytes
 * come from. ZIP entries are inflated only when read.
 */
import { markText, withText } from '../../core/errors.ts';
import { readZipDirectory, readZipEntry, type ZipEntry } from '../readers/zip.ts';
import { profileOf, type ImportFile, type ImportProfile } from './result.ts';

/** A file the user chose, with its path inside the chosen folder ("/" separated). */
export interface ChosenFile {
  path: string;
  file: Blob;
}

export const TEXT_BAD_ZIP = markText('Das ist keine lesbare ZIP-Datei.');

/** The chosen files of a folder input (webkitRelativePath) or of a multi-file input (name). */
export function chosenFiles(list: FileList | readonly File[]): ChosenFile[] {
  return Array.from(list, (file) => ({ path: ((file as File & { webkitRelativePath?: string }).webkitRelativePath || file.name).replace(/\\/g, '/'), file }));
}

export async function blobBytes(blob: Blob): Promise<Uint8Array> {
  return new Uint8Array(await blob.arrayBuffer());
}

/** A profile over chosen files, with paths made relative to `prefix` (ending in "/" or empty). */
export function chosenProfile(label: string, files: readonly ChosenFile[], prefix = ''): ImportProfile {
  const byPath = new Map<string, Blob>();
  const list: ImportFile[] = [];
  for (const f of files) {
    if (!f.path.startsWith(prefix)) continue;
    const path = f.path.slice(prefix.length);
    if (path === '' || byPath.has(path)) continue;
    byPath.set(path, f.file);
    list.push({ path, size: f.file.size });
  }
  return profileOf(label, list, (path) => blobBytes(byPath.get(path)!));
}

/** The entries of a ZIP file as chosen files whose reads inflate the entry; a file that is no readable ZIP fails with `badZip`. */
export async function zipFiles(zip: Blob, badZip: string = TEXT_BAD_ZIP): Promise<{ entries: ZipEntry[]; read(entry: ZipEntry): Promise<Uint8Array> }> {
  const read = async (offset: number, length: number) => blobBytes(zip.slice(offset, offset + length));
  let entries: ZipEntry[];
  try {
    entries = await readZipDirectory(read, zip.size);
  } catch {
    throw withText(new Error(badZip), badZip);
  }
  return { entries, read: (entry) => readZipEntry(read, entry) };
}

/** A profile over ZIP entries below `prefix`. */
export function zipProfile(label: string, zip: Awaited<ReturnType<typeof zipFiles>>, prefix = ''): ImportProfile {
  const byPath = new Map<string, ZipEntry>();
  const list: ImportFile[] = [];
  for (const entry of zip.entries) {
    if (!entry.path.startsWith(prefix)) continue;
    const path = entry.path.slice(prefix.length);
    if (path === '' || byPath.has(path)) continue;
    byPath.set(path, entry);
    list.push({ path, size: entry.size });
  }
  return profileOf(label, list, (path) => zip.read(byPath.get(path)!));
}

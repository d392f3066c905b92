/**
 * A ZIP reader after PKWARE's application note: the end record (and its
 * ZIP64 form), the central directory and single entries, stored or deflated.
 * It reads only through `read(offset, length)`, so an archive of several
 * gigabytes is listed from its end record and directory alone and an entry
 * is read when asked for. Raw inflate is fflate's; its output is counted as
 * it comes and stops at the entry's declared size (and at an absolute
 * limit), so a small entry that inflates to gigabytes cannot fill the memory.
 */
import { Inflate } from 'fflate';
import { decodeWindows1252 } from './text.ts';

export interface ZipEntry {
  /** "/" separated, no leading "/". */
  path: string;
  size: number;
  compressedSize: number;
  method: number;
  /** Offset of the local header. */
  offset: number;
  encrypted: boolean;
}

/** Reads `length` bytes at `offset`; fewer only at the end of the file. */
export type ZipRead = (offset: number, length: number) => Promise<Uint8Array> | Uint8Array;

export const TEXT_NOT_ZIP = 'Keine ZIP-Datei';
export const TEXT_ENCRYPTED = 'Verschlüsselte ZIP-Einträge werden nicht unterstützt';
export const TEXT_DAMAGED = 'ZIP-Eintrag beschädigt';
export const TEXT_UNKNOWN_METHOD = 'Unbekannte ZIP-Kompression';
export const TEXT_ENTRY_TOO_LARGE = 'Datei zu groß (über 1,9 GB)';

/** The largest entry read into memory, the native readers' limit. */
const ENTRY_LIMIT = 1_992_294_400;
const END_SEARCH = 65_557;
const INFLATE_SLICE = 16_384;

const u16 = (b: Uint8Array, at: number): number => b[at]! | (b[at + 1]! << 8);
const u32 = (b: Uint8Array, at: number): number => (b[at]! | (b[at + 1]! << 8) | (b[at + 2]! << 16) | (b[at + 3]! << 24)) >>> 0;
const u64 = (b: Uint8Array, at: number): number => u32(b, at) + u32(b, at + 4) * 0x1_0000_0000;

const utf8 = new TextDecoder('utf-8');

export async function readZipDirectory(read: ZipRead, totalSize: number): Promise<ZipEntry[]> {
  const tailLength = Math.min(totalSize, END_SEARCH);
  const tail = await read(totalSize - tailLength, tailLength);
  let end = -1;
  for (let at = tail.length - 22; at >= 0; at--) {
    if (u32(tail, at) === 0x06054b50) {
      end = at;
      break;
    }
  }
  if (end < 0) throw new Error(TEXT_NOT_ZIP);
  let count = u16(tail, end + 10);
  let dirSize = u32(tail, end + 12);
  let dirOffset = u32(tail, end + 16);
  if ((count === 0xffff || dirSize === 0xffffffff || dirOffset === 0xffffffff) && end >= 20 && u32(tail, end - 20) === 0x07064b50) {
    const at = u64(tail, end - 12);
    const record = await read(at, 56);
    if (record.length >= 56 && u32(record, 0) === 0x06064b50) {
      count = u64(record, 32);
      dirSize = u64(record, 40);
      dirOffset = u64(record, 48);
    }
  }
  if (dirOffset > totalSize) throw new Error(TEXT_NOT_ZIP);
  const dir = await read(dirOffset, Math.min(dirSize, totalSize - dirOffset));
  const entries: ZipEntry[] = [];
  let at = 0;
  for (let n = 0; n < count && at + 46 <= dir.length && u32(dir, at) === 0x02014b50; n++) {
    const flags = u16(dir, at + 8);
    const method = u16(dir, at + 10);
    const nameLength = u16(dir, at + 28);
    const extraLength = u16(dir, at + 30);
    const commentLength = u16(dir, at + 32);
    let compressedSize = u32(dir, at + 20);
    let size = u32(dir, at + 24);
    let offset = u32(dir, at + 42);
    const nameBytes = dir.subarray(at + 46, at + 46 + nameLength);
    const extra = dir.subarray(at + 46 + nameLength, at + 46 + nameLength + extraLength);
    for (let e = 0; e + 4 <= extra.length; ) {
      const id = u16(extra, e);
      const length = u16(extra, e + 2);
      if (id === 1) {
        let field = e + 4;
        const next = (): number | undefined => {
          if (field + 8 > e + 4 + length || field + 8 > extra.length) return undefined;
          const v = u64(extra, field);
          field += 8;
          return v;
        };
        if (size === 0xffffffff) size = next() ?? size;
        if (compressedSize === 0xffffffff) compressedSize = next() ?? compressedSize;
        if (offset === 0xffffffff) offset = next() ?? offset;
      }
      e += 4 + length;
    }
    at += 46 + nameLength + extraLength + commentLength;
    const name = (flags & 0x800 ? utf8.decode(nameBytes) : decodeWindows1252(nameBytes)).replace(/\\/g, '/').replace(/^\/+/, '');
    if (name === '' || name.endsWith('/')) continue;
    entries.push({ path: name, size, compressedSize, method, offset, encrypted: (flags & 1) !== 0 });
  }
  return entries;
}

export async function readZipEntry(read: ZipRead, entry: ZipEntry): Promise<Uint8Array> {
  if (entry.encrypted) throw new Error(TEXT_ENCRYPTED);
  const local = await read(entry.offset, 30);
  if (local.length < 30 || u32(local, 0) !== 0x04034b50) throw new Error(TEXT_DAMAGED);
  if (entry.method !== 0 && entry.method !== 8) throw new Error(TEXT_UNKNOWN_METHOD);
  if (entry.size > ENTRY_LIMIT || (entry.method === 0 && entry.compressedSize > ENTRY_LIMIT)) throw new Error(TEXT_ENTRY_TOO_LARGE);
  const data = await read(entry.offset + 30 + u16(local, 26) + u16(local, 28), entry.compressedSize);
  if (data.length < entry.compressedSize) throw new Error(TEXT_DAMAGED);
  if (entry.method === 0) return data;
  return inflateCapped(data, entry.size);
}

/** Raw inflate of `data` into exactly `size` bytes; more or fewer is a damaged entry. */
function inflateCapped(data: Uint8Array, size: number): Uint8Array {
  const out = new Uint8Array(size);
  let filled = 0;
  let overrun = false;
  const inflate = new Inflate((chunk) => {
    if (filled + chunk.length > size) {
      overrun = true;
      return;
    }
    out.set(chunk, filled);
    filled += chunk.length;
  });
  try {
    // Small slices, so that one push never yields more than a few MiB.
    for (let at = 0; at < data.length && !overrun; at += INFLATE_SLICE)
      inflate.push(data.subarray(at, at + INFLATE_SLICE), at + INFLATE_SLICE >= data.length);
    if (data.length === 0) inflate.push(data, true);
  } catch {
    throw new Error(TEXT_DAMAGED);
  }
  if (overrun || filled !== size) throw new Error(TEXT_DAMAGED);
  return out;
}

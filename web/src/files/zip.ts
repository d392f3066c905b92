/**
 * "Alle speichern" packs a mail's attachments into one ZIP file. The entries
 * are stored uncompressed (attachments are mostly compressed already, and a
 * stored archive is written in one pass without a worker). fflate's ZIP
 * writer sets the UTF-8 flag only for names outside ASCII and has no stored
 * mode with fixed header fields, so the few headers are written here. Names are made safe for every file system and unique ignoring
 * case, since the archive is unpacked on case-insensitive disks too. Without
 * ZIP64 the format ends at 65,535 entries and 4 GiB, so larger sets fail with
 * an error instead of producing an archive no tool can read.
 */
import { withText } from '../core/errors.ts';

export interface ZipEntry {
  name: string;
  data: Uint8Array;
  date?: Date;
}

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

/** CRC-32 as ZIP and PNG use it (reflected, polynomial 0xEDB88320). */
export function crc32(data: Uint8Array): number {
  let c = 0xffffffff;
  for (let i = 0; i < data.length; i++) c = CRC_TABLE[(c ^ data[i]!) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

const MAX_ENTRIES = 0xffff;
const MAX_OFFSET = 0xffffffff;

/** Reserved characters and control characters replaced, trimmed, "Anhang" when empty. */
function safeName(name: string): string {
  // eslint-disable-next-line no-control-regex
  const cleaned = name.replace(/[\\/:*?"<>|\u0000-\u001f\u007f]/g, '_').trim();
  if (cleaned === '' || /^\.+$/.test(cleaned)) return 'Anhang';
  return cleaned;
}

/** Safe names, a repeated one (ignoring case) with " (2)", " (3)", … before its extension. */
export function uniqueFileNames(names: readonly string[]): string[] {
  const taken = new Set<string>();
  return names.map((raw) => {
    const name = safeName(raw);
    const dot = name.lastIndexOf('.');
    const stem = dot > 0 ? name.slice(0, dot) : name;
    const ext = dot > 0 ? name.slice(dot) : '';
    let candidate = name;
    for (let n = 2; taken.has(candidate.toLowerCase()); n++) candidate = `${stem} (${n})${ext}`;
    taken.add(candidate.toLowerCase());
    return candidate;
  });
}

function dosTime(date: Date): { time: number; day: number } {
  const year = Math.max(0, date.getFullYear() - 1980);
  return {
    day: (year << 9) | ((date.getMonth() + 1) << 5) | date.getDate(),
    time: (date.getHours() << 11) | (date.getMinutes() << 5) | Math.floor(date.getSeconds() / 2),
  };
}

/** A ZIP archive with every entry stored, UTF-8 names flagged. */
export function buildStoredZip(entries: readonly ZipEntry[], defaultDate: Date): Uint8Array {
  if (entries.length > MAX_ENTRIES) {
    throw withText(new Error('too many entries'), 'Zu viele Dateien für eine ZIP-Datei (höchstens {n})', { n: MAX_ENTRIES });
  }
  const names = uniqueFileNames(entries.map((e) => e.name));
  const encoder = new TextEncoder();
  const encoded = names.map((n) => encoder.encode(n));
  let localSize = 0;
  let centralSize = 0;
  for (let i = 0; i < entries.length; i++) {
    localSize += 30 + encoded[i]!.length + entries[i]!.data.length;
    centralSize += 46 + encoded[i]!.length;
  }
  if (localSize + centralSize + 22 > MAX_OFFSET) {
    throw withText(new Error('archive too large'), 'Die Anhänge sind zusammen zu groß für eine ZIP-Datei (höchstens 4 GB)');
  }
  const out = new Uint8Array(localSize + centralSize + 22);
  const view = new DataView(out.buffer);
  let at = 0;
  const offsets: number[] = [];
  const crcs: number[] = [];
  const stamps = entries.map((e) => dosTime(e.date ?? defaultDate));

  const common = (i: number) => {
    view.setUint16(at, 0x0800, true); // UTF-8 names
    view.setUint16(at + 2, 0, true); // stored
    view.setUint16(at + 4, stamps[i]!.time, true);
    view.setUint16(at + 6, stamps[i]!.day, true);
    view.setUint32(at + 8, crcs[i]!, true);
    view.setUint32(at + 12, entries[i]!.data.length, true);
    view.setUint32(at + 16, entries[i]!.data.length, true);
    view.setUint16(at + 20, encoded[i]!.length, true);
    view.setUint16(at + 22, 0, true); // no extra field
    at += 24;
  };

  entries.forEach((entry, i) => {
    offsets.push(at);
    crcs.push(crc32(entry.data) >>> 0);
    view.setUint32(at, 0x04034b50, true);
    view.setUint16(at + 4, 20, true);
    at += 6;
    common(i);
    out.set(encoded[i]!, at);
    at += encoded[i]!.length;
    out.set(entry.data, at);
    at += entry.data.length;
  });
  const centralStart = at;
  entries.forEach((_, i) => {
    view.setUint32(at, 0x02014b50, true);
    view.setUint16(at + 4, 20, true);
    view.setUint16(at + 6, 20, true);
    at += 8;
    common(i);
    view.setUint16(at, 0, true); // comment length
    view.setUint16(at + 2, 0, true); // disk number
    view.setUint16(at + 4, 0, true); // internal attributes
    view.setUint32(at + 6, 0, true); // external attributes
    view.setUint32(at + 10, offsets[i]!, true);
    at += 14;
    out.set(encoded[i]!, at);
    at += encoded[i]!.length;
  });
  view.setUint32(at, 0x06054b50, true);
  view.setUint16(at + 8, entries.length, true);
  view.setUint16(at + 10, entries.length, true);
  view.setUint32(at + 12, at - centralStart, true);
  view.setUint32(at + 16, centralStart, true);
  return out;
}

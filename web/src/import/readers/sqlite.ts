/**
 * A read-only reader of SQLite database files, written after SQLite's public
 * file-format description: the table b-trees of the schema and of one table,
 * records with overflow chains, and a write-ahead log applied on top (frames
 * with their checksums in either byte order, committed frames only). It never
 * runs SQL and never writes. Imports read address books and calendars that
 * the other program may still have open, so the log holds their newest rows.
 *
 * Hand-written because the page needs no SQL engine for this: tables are read
 * whole, the bytes are already in memory, and a WebAssembly SQLite would add
 * a megabyte to the page for a few hundred lines of reading. Damaged input is
 * refused with a short German text; nothing loops forever: every walk
 * remembers the pages it visited and overflow chains stop at the payload size.
 */

export type SqliteValue = null | number | bigint | string | Uint8Array;

export interface SqliteTableInfo {
  name: string;
  root: number;
  sql: string;
}

export interface SqliteTable {
  name: string;
  columns: string[];
  rows: SqliteValue[][];
}

export const TEXT_NOT_SQLITE = 'Keine SQLite-Datenbank';
export const TEXT_PAGE_MISSING = 'SQLite: Seite fehlt';
export const TEXT_TREE_TOO_DEEP = 'SQLite: B-Baum zu tief';
export const TEXT_TRUNCATED = 'SQLite: Datei abgeschnitten';

const MAX_DEPTH = 40;
const MAX_OVERFLOW_PAGES = 1_000_000;
const WAL_MAGIC_LE = 0x377f0682;
const WAL_MAGIC_BE = 0x377f0683;
const HEADER = 'SQLite format 3\0';

type Encoding = 'utf-8' | 'utf-16le' | 'utf-16be';

const be32 = (b: Uint8Array, at: number): number => ((b[at]! << 24) | (b[at + 1]! << 16) | (b[at + 2]! << 8) | b[at + 3]!) >>> 0;
const be16 = (b: Uint8Array, at: number): number => (b[at]! << 8) | b[at + 1]!;

/** The checksum of the log over `bytes`, continued from `s`; words read in the log's byte order. */
function walChecksum(bytes: Uint8Array, from: number, to: number, bigEndian: boolean, s: [number, number]): [number, number] {
  let [s0, s1] = s;
  const word = (at: number): number =>
    bigEndian ? be32(bytes, at) : ((bytes[at]! | (bytes[at + 1]! << 8) | (bytes[at + 2]! << 16) | (bytes[at + 3]! << 24)) >>> 0);
  for (let at = from; at + 8 <= to; at += 8) {
    s0 = (s0 + word(at) + s1) >>> 0;
    s1 = (s1 + word(at + 4) + s0) >>> 0;
  }
  return [s0, s1];
}

export class SqliteReader {
  private readonly db: Uint8Array;
  private readonly pageSize: number;
  private readonly usable: number;
  private readonly encoding: Encoding;
  private readonly logPages = new Map<number, Uint8Array>();
  private readonly decoder: TextDecoder;

  constructor(db: Uint8Array, log?: Uint8Array) {
    if (db.length < 100) throw new Error(TEXT_NOT_SQLITE);
    for (let i = 0; i < HEADER.length; i++) if (db[i] !== HEADER.charCodeAt(i)) throw new Error(TEXT_NOT_SQLITE);
    const size = be16(db, 16);
    this.pageSize = size === 1 ? 65536 : size;
    // A page size that is no power of two from 512 on is no SQLite file; reading
    // it would misplace every page.
    if (this.pageSize < 512 || (this.pageSize & (this.pageSize - 1)) !== 0) throw new Error(TEXT_NOT_SQLITE);
    this.usable = this.pageSize - db[20]!;
    if (this.usable < 480) throw new Error(TEXT_NOT_SQLITE);
    const enc = be32(db, 56);
    this.encoding = enc === 2 ? 'utf-16le' : enc === 3 ? 'utf-16be' : 'utf-8';
    this.decoder = new TextDecoder(this.encoding);
    this.db = db;
    if (log && log.length > 32) this.applyLog(log);
  }

  private applyLog(log: Uint8Array): void {
    const magic = be32(log, 0);
    if (magic !== WAL_MAGIC_LE && magic !== WAL_MAGIC_BE) return;
    const bigEndian = magic === WAL_MAGIC_BE;
    if (be32(log, 8) !== this.pageSize) return;
    const salt1 = be32(log, 16);
    const salt2 = be32(log, 20);
    let sum = walChecksum(log, 0, 24, bigEndian, [0, 0]);
    if (sum[0] !== be32(log, 24) || sum[1] !== be32(log, 28)) return;
    const frameSize = 24 + this.pageSize;
    let pending: [number, Uint8Array][] = [];
    for (let at = 32; at + frameSize <= log.length; at += frameSize) {
      const page = be32(log, at);
      if (page < 1 || be32(log, at + 8) !== salt1 || be32(log, at + 12) !== salt2) break;
      sum = walChecksum(log, at, at + 8, bigEndian, sum);
      sum = walChecksum(log, at + 24, at + frameSize, bigEndian, sum);
      if (sum[0] !== be32(log, at + 16) || sum[1] !== be32(log, at + 20)) break;
      pending.push([page, log.subarray(at + 24, at + frameSize)]);
      if (be32(log, at + 4) !== 0) {
        for (const [n, bytes] of pending) this.logPages.set(n, bytes);
        pending = [];
      }
    }
  }

  private page(n: number): Uint8Array {
    const fromLog = this.logPages.get(n);
    if (fromLog) return fromLog;
    const start = (n - 1) * this.pageSize;
    if (!Number.isInteger(n) || n < 1 || start + this.pageSize > this.db.length) throw new Error(TEXT_PAGE_MISSING);
    return this.db.subarray(start, start + this.pageSize);
  }

  /** The (row id, payload) pairs of the table tree at `root`, in key order. */
  private cells(root: number): [bigint, Uint8Array][] {
    const out: [bigint, Uint8Array][] = [];
    const visited = new Set<number>();
    const walk = (n: number, depth: number): void => {
      // A page seen twice is a cycle: the tree would never end.
      if (depth > MAX_DEPTH || visited.has(n)) throw new Error(TEXT_TREE_TOO_DEEP);
      visited.add(n);
      const page = this.page(n);
      const header = n === 1 ? 100 : 0;
      if (header + 12 > page.length) throw new Error(TEXT_TRUNCATED);
      const type = page[header]!;
      const count = be16(page, header + 3);
      if (type === 5) {
        for (let i = 0; i < count; i++) {
          const cell = this.pointer(page, header + 12 + 2 * i);
          if (cell + 4 > page.length) throw new Error(TEXT_TRUNCATED);
          walk(be32(page, cell), depth + 1);
        }
        walk(be32(page, header + 8), depth + 1);
      } else if (type === 13) {
        for (let i = 0; i < count; i++) {
          const cell = this.pointer(page, header + 8 + 2 * i);
          const size = varint(page, cell, this.usable);
          const rowid = varint(page, size.next, this.usable);
          out.push([rowid.value, this.payload(page, rowid.next, Number(size.value))]);
        }
      }
    };
    walk(root, 0);
    return out;
  }

  private pointer(page: Uint8Array, at: number): number {
    if (at + 2 > page.length) throw new Error(TEXT_TRUNCATED);
    return be16(page, at);
  }

  private payload(page: Uint8Array, at: number, size: number): Uint8Array {
    // No payload is larger than every page of the file and the log together.
    if (size < 0 || size > this.db.length + this.logPages.size * this.pageSize) throw new Error(TEXT_TRUNCATED);
    const u = this.usable;
    const x = u - 35;
    if (size <= x) {
      if (at + size > page.length) throw new Error(TEXT_TRUNCATED);
      return page.subarray(at, at + size);
    }
    const m = Math.floor(((u - 12) * 32) / 255) - 23;
    const k = m + ((size - m) % (u - 4));
    const local = k <= x ? k : m;
    if (at + local + 4 > page.length) throw new Error(TEXT_TRUNCATED);
    const out = new Uint8Array(size);
    out.set(page.subarray(at, at + local));
    let filled = local;
    let next = be32(page, at + local);
    // The chain ends where the payload is complete, whatever the last page says.
    for (let pages = 0; filled < size; pages++) {
      if (pages >= MAX_OVERFLOW_PAGES) throw new Error(TEXT_TRUNCATED);
      const overflow = this.page(next);
      const take = Math.min(u - 4, size - filled);
      out.set(overflow.subarray(4, 4 + take), filled);
      filled += take;
      next = be32(overflow, 0);
    }
    return out;
  }

  private record(payload: Uint8Array): SqliteValue[] {
    const head = varint(payload, 0, payload.length);
    const headerEnd = Number(head.value);
    if (headerEnd > payload.length || headerEnd < head.next) throw new Error(TEXT_TRUNCATED);
    const types: number[] = [];
    for (let at = head.next; at < headerEnd; ) {
      const t = varint(payload, at, headerEnd);
      types.push(Number(t.value));
      at = t.next;
    }
    const values: SqliteValue[] = [];
    let at = headerEnd;
    const take = (n: number): Uint8Array => {
      if (n < 0 || at + n > payload.length) throw new Error(TEXT_TRUNCATED);
      const bytes = payload.subarray(at, at + n);
      at += n;
      return bytes;
    };
    for (const t of types) {
      if (t === 0 || t === 10 || t === 11) values.push(null);
      else if (t >= 1 && t <= 6) values.push(integer(take([1, 2, 3, 4, 6, 8][t - 1]!)));
      else if (t === 7) values.push(new DataView(take(8).slice().buffer).getFloat64(0));
      else if (t === 8) values.push(0);
      else if (t === 9) values.push(1);
      else if (t % 2 === 0) values.push(take((t - 12) / 2).slice());
      else values.push(this.decoder.decode(take((t - 13) / 2)));
    }
    return values;
  }

  tables(): SqliteTableInfo[] {
    const out: SqliteTableInfo[] = [];
    for (const [, payload] of this.cells(1)) {
      const [type, name, , root, sql] = this.record(payload);
      const rootPage = typeof root === 'bigint' ? Number(root) : root;
      if (type === 'table' && typeof name === 'string' && typeof rootPage === 'number' && rootPage > 0)
        out.push({ name, root: rootPage, sql: typeof sql === 'string' ? sql : '' });
    }
    return out;
  }

  table(name: string): SqliteTable | undefined {
    const wanted = name.toLowerCase();
    const info = this.tables().find((t) => t.name.toLowerCase() === wanted);
    if (!info) return undefined;
    const declared = createTableColumns(info.sql);
    const columns = declared.map((c) => c.name);
    const rows = this.cells(info.root).map(([rowid, payload]) => {
      const values = this.record(payload);
      while (values.length < columns.length) values.push(null);
      declared.forEach((c, i) => {
        if (c.rowidAlias && values[i] === null) values[i] = integer64(rowid);
      });
      return values;
    });
    return { name: info.name, columns, rows };
  }

  objects(name: string): Record<string, SqliteValue>[] {
    const t = this.table(name);
    if (!t) return [];
    return t.rows.map((row) => Object.fromEntries(t.columns.map((c, i) => [c, row[i] ?? null])));
  }
}

/** A varint at `at`, read no further than `end`. */
function varint(b: Uint8Array, at: number, end: number): { value: bigint; next: number } {
  let value = 0n;
  const limit = Math.min(end, b.length);
  for (let i = 0; i < 9; i++) {
    if (at + i >= limit) throw new Error(TEXT_TRUNCATED);
    const byte = b[at + i]!;
    if (i === 8) return { value: BigInt.asIntN(64, (value << 8n) | BigInt(byte)), next: at + 9 };
    value = (value << 7n) | BigInt(byte & 0x7f);
    if ((byte & 0x80) === 0) return { value: BigInt.asIntN(64, value), next: at + i + 1 };
  }
  throw new Error(TEXT_TRUNCATED);
}

const integer64 = (v: bigint): number | bigint =>
  v >= BigInt(Number.MIN_SAFE_INTEGER) && v <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(v) : v;

/** A big-endian two's-complement integer of 1 to 8 bytes; a number where it is exact. */
function integer(bytes: Uint8Array): number | bigint {
  let v = 0n;
  for (const b of bytes) v = (v << 8n) | BigInt(b);
  return integer64(BigInt.asIntN(bytes.length * 8, v));
}

interface DeclaredColumn {
  name: string;
  rowidAlias: boolean;
}

const TABLE_CONSTRAINT = /^(PRIMARY|UNIQUE|CHECK|FOREIGN|CONSTRAINT)\b/i;

/** The columns of a CREATE TABLE statement, with the INTEGER PRIMARY KEY column marked. */
function createTableColumns(sql: string): DeclaredColumn[] {
  const open = sql.indexOf('(');
  const close = sql.lastIndexOf(')');
  if (open < 0 || close <= open) return [];
  const body = sql.slice(open + 1, close);
  const parts: string[] = [];
  let depth = 0;
  let quote = '';
  let start = 0;
  for (let i = 0; i < body.length; i++) {
    const c = body[i]!;
    if (quote) {
      if (c === quote) quote = '';
    } else if (c === "'" || c === '"' || c === '`') quote = c;
    else if (c === '[') quote = ']';
    else if (c === '(') depth++;
    else if (c === ')') depth--;
    else if (c === ',' && depth === 0) {
      parts.push(body.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(body.slice(start));
  const out: DeclaredColumn[] = [];
  for (const raw of parts) {
    const part = raw.trim();
    if (!part || TABLE_CONSTRAINT.test(part)) continue;
    const quoted = /^(?:"((?:[^"]|"")*)"|`((?:[^`]|``)*)`|\[([^\]]*)\])/.exec(part);
    let name: string;
    let rest: string;
    if (quoted) {
      name = quoted[1]?.replace(/""/g, '"') ?? quoted[2]?.replace(/``/g, '`') ?? quoted[3]!;
      rest = part.slice(quoted[0].length);
    } else {
      name = /^\S+/.exec(part)![0];
      rest = part.slice(name.length);
    }
    out.push({ name, rowidAlias: /^\s*INTEGER\s+PRIMARY\s+KEY\b/i.test(rest) });
  }
  return out;
}

// @vitest-environment node
// The SQLite reader on databases that Python's sqlite3 writes in WAL mode with
// checkpoints off (the log copied while the connection is open), and on logs
// and pages the tests change after SQLite's public file-format description.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { SqliteReader, TEXT_NOT_SQLITE, TEXT_PAGE_MISSING, TEXT_TREE_TOO_DEEP, TEXT_TRUNCATED } from './sqlite.ts';

const dirs: string[] = [];
afterAll(() => dirs.forEach((d) => rmSync(d, { recursive: true, force: true })));

interface Fixture {
  db: Uint8Array;
  wal: Uint8Array;
}

/**
 * Runs `statements` (one transaction each) against a new database after
 * `setup`; `checkpoint` statements before it are moved into the database file,
 * the rest stay in the log. Copies the database and its log while the
 * connection is still open.
 */
function makeDb(options: { pageSize?: number; encoding?: string; checkpointed: string[]; logged: string[][] }): Fixture {
  const dir = mkdtempSync(join(tmpdir(), 'qvl-sqlite-'));
  dirs.push(dir);
  const script = `
import json, shutil, sqlite3, sys
d, o = sys.argv[1], json.loads(sys.stdin.read())
c = sqlite3.connect(d + '/abook.sqlite', isolation_level=None)
if o.get('pageSize'): c.execute('PRAGMA page_size=%d' % o['pageSize'])
if o.get('encoding'): c.execute("PRAGMA encoding='%s'" % o['encoding'])
c.execute('PRAGMA journal_mode=WAL')
c.execute('PRAGMA wal_autocheckpoint=0')
for s in o['checkpointed']: c.execute(s)
c.execute('PRAGMA wal_checkpoint(TRUNCATE)')
for t in o['logged']:
    c.execute('BEGIN')
    for s in t: c.execute(s)
    c.execute('COMMIT')
shutil.copy(d + '/abook.sqlite', d + '/copy.sqlite')
shutil.copy(d + '/abook.sqlite-wal', d + '/copy.sqlite-wal')
c.close()
`;
  execFileSync('python3', ['-c', script, dir], { input: JSON.stringify(options) });
  return { db: new Uint8Array(readFileSync(join(dir, 'copy.sqlite'))), wal: new Uint8Array(readFileSync(join(dir, 'copy.sqlite-wal'))) };
}

const CREATE = `CREATE TABLE "cards" ("card id" INTEGER PRIMARY KEY, "Display Name" TEXT NOT NULL DEFAULT 'a,b', [note] BLOB, \`score\` REAL, CONSTRAINT one UNIQUE ("Display Name"))`;
const insert = (id: number, name: string) => `INSERT INTO cards VALUES (${id}, '${name}', x'00ff', ${id}.5)`;

const be32 = (b: Uint8Array, at: number) => new DataView(b.buffer, b.byteOffset).getUint32(at);
const setBe32 = (b: Uint8Array, at: number, v: number) => new DataView(b.buffer, b.byteOffset).setUint32(at, v >>> 0);
const pageSizeOf = (wal: Uint8Array) => be32(wal, 8);
const frames = (wal: Uint8Array) => (wal.length - 32) / (24 + pageSizeOf(wal));
const frameAt = (wal: Uint8Array, i: number) => 32 + i * (24 + pageSizeOf(wal));

/** The log with its checksums computed again, in big-endian words (magic 931,071,619) or little-endian ones. */
function resealLog(wal: Uint8Array, bigEndian: boolean): Uint8Array {
  const out = wal.slice();
  const view = new DataView(out.buffer);
  setBe32(out, 0, bigEndian ? 931_071_619 : 931_071_618);
  let s0 = 0;
  let s1 = 0;
  const sum = (from: number, to: number) => {
    for (let at = from; at < to; at += 8) {
      s0 = (s0 + view.getUint32(at, !bigEndian) + s1) >>> 0;
      s1 = (s1 + view.getUint32(at + 4, !bigEndian) + s0) >>> 0;
    }
  };
  sum(0, 24);
  setBe32(out, 24, s0);
  setBe32(out, 28, s1);
  for (let i = 0; i < frames(out); i++) {
    const at = frameAt(out, i);
    sum(at, at + 8);
    sum(at + 24, at + 24 + pageSizeOf(out));
    setBe32(out, at + 16, s0);
    setBe32(out, at + 20, s1);
  }
  return out;
}

/** The index of the first frame after the first commit frame. */
function afterFirstCommit(wal: Uint8Array): number {
  for (let i = 0; i < frames(wal); i++) if (be32(wal, frameAt(wal, i) + 4) !== 0) return i + 1;
  throw new Error('no commit in the log');
}

const names = (reader: SqliteReader) => reader.objects('CARDS').map((r) => r['Display Name']);

describe('SqliteReader and the log', () => {
  const fixture = makeDb({
    pageSize: 1024,
    checkpointed: [CREATE, insert(1, 'Anna'), insert(2, 'Bert')],
    logged: [[insert(3, 'Carla'), insert(4, 'Dora')], [insert(5, 'Emil')]],
  });

  it('reads the rows of the database file alone, and those of the log on top', () => {
    expect(names(new SqliteReader(fixture.db))).toEqual(['Anna', 'Bert']);
    expect(names(new SqliteReader(fixture.db, fixture.wal))).toEqual(['Anna', 'Bert', 'Carla', 'Dora', 'Emil']);
  });

  it.each([
    ['a corrupted checksum stops at that frame', (w: Uint8Array) => void (w[frameAt(w, afterFirstCommit(w)) + 24 + 100]! ^= 1)],
    ['a frame of another database (other salt) stops there', (w: Uint8Array) => setBe32(w, frameAt(w, afterFirstCommit(w)) + 8, 12345)],
    [
      'frames after the last commit are not applied',
      (w: Uint8Array) => {
        setBe32(w, frameAt(w, frames(w) - 1) + 4, 0);
        w.set(resealLog(w, false));
      },
    ],
  ])('%s', (_, damage) => {
    const wal = fixture.wal.slice();
    damage(wal);
    expect(names(new SqliteReader(fixture.db, wal))).toEqual(['Anna', 'Bert', 'Carla', 'Dora']);
  });

  it('applies a log written with big-endian checksums', () => {
    expect(fixture.wal[3]).toBe(0x82);
    expect(names(new SqliteReader(fixture.db, resealLog(fixture.wal, true)))).toEqual(['Anna', 'Bert', 'Carla', 'Dora', 'Emil']);
  });

  it.each([
    ['an unknown magic', (w: Uint8Array) => setBe32(w, 0, 1)],
    ['another page size', (w: Uint8Array) => setBe32(w, 8, 4096)],
    ['a damaged header checksum', (w: Uint8Array) => void (w[20]! ^= 1)],
  ])('ignores a log with %s', (_, damage) => {
    const wal = fixture.wal.slice();
    damage(wal);
    expect(names(new SqliteReader(fixture.db, wal))).toEqual(['Anna', 'Bert']);
  });

  it('gives the row id to the INTEGER PRIMARY KEY column and unquotes the column names', () => {
    const table = new SqliteReader(fixture.db, fixture.wal).table('cards')!;
    expect(table.columns).toEqual(['card id', 'Display Name', 'note', 'score']);
    expect(table.rows[0]).toEqual([1, 'Anna', new Uint8Array([0, 255]), 1.5]);
    expect(new SqliteReader(fixture.db).tables().map((t) => t.name)).toEqual(['cards']);
    expect(new SqliteReader(fixture.db).objects('fehlt')).toEqual([]);
  });
});

describe('SqliteReader on pages and records', () => {
  it.each([
    { pageSize: 65536, encoding: 'UTF-8' },
    { pageSize: 512, encoding: 'UTF-16le' },
    { pageSize: 4096, encoding: 'UTF-16be' },
  ])('reads overflow chains at page size $pageSize in $encoding', ({ pageSize, encoding }) => {
    const long = 'Straße '.repeat(15_000);
    const fixture = makeDb({
      pageSize,
      encoding,
      checkpointed: [CREATE, insert(1, 'kurz'), `INSERT INTO cards VALUES (NULL, '${long}', NULL, -7)`, insert(9, 'Ende')],
      logged: [],
    });
    if (pageSize === 65536) expect(fixture.db[16] * 256 + fixture.db[17]).toBe(1);
    const rows = new SqliteReader(fixture.db).table('cards')!.rows;
    expect(rows.map((r) => [r[0], typeof r[1] === 'string' ? r[1].length : r[1], r[3]])).toEqual([
      [1, 4, 1.5],
      [2, long.length, -7],
      [9, 4, 9.5],
    ]);
    expect(rows[1]![1]).toBe(long);
  });

  const base = makeDb({ pageSize: 1024, checkpointed: [CREATE, insert(1, 'Anna')], logged: [] });
  // Page 2 is the table's root, a leaf.
  const page2 = 1024;

  it.each([
    ['too short', () => base.db.slice(0, 99), TEXT_NOT_SQLITE],
    ['another header', () => new TextEncoder().encode('SQLite format 2\0'.padEnd(200, ' ')), TEXT_NOT_SQLITE],
    [
      'a page size of no power of two',
      () => {
        const db = base.db.slice();
        db[16] = 3;
        db[17] = 0;
        return db;
      },
      TEXT_NOT_SQLITE,
    ],
    ['a root page past the end', () => base.db.slice(0, 1024), TEXT_PAGE_MISSING],
    [
      'a page that names itself as its children',
      () => {
        const db = base.db.slice();
        db[page2] = 5; // interior table page
        db[page2 + 3] = 0;
        db[page2 + 4] = 2; // two cells
        setBe32(db, page2 + 8, 2); // right-most child: itself
        db[page2 + 12] = 0x03;
        db[page2 + 13] = 0x00; // both cells at 768
        db[page2 + 14] = 0x03;
        db[page2 + 15] = 0x00;
        setBe32(db, page2 + 768, 2);
        return db;
      },
      TEXT_TREE_TOO_DEEP,
    ],
    [
      'a child page reached twice, which would read its rows again',
      () => {
        const db = new Uint8Array(3 * 1024);
        db.set(base.db.subarray(0, 2048));
        db.set(base.db.subarray(1024, 2048), 2048); // page 3: the leaf
        db.fill(0, page2, page2 + 1024);
        db[page2] = 5;
        db[page2 + 4] = 1; // one cell
        setBe32(db, page2 + 8, 3); // right-most child: the leaf
        db[page2 + 12] = 0x03; // the cell at 768
        setBe32(db, page2 + 768, 3); // its child: the leaf again
        return db;
      },
      TEXT_TREE_TOO_DEEP,
    ],
    [
      'a varint that runs past the page',
      () => {
        const db = base.db.slice();
        db[page2 + 8] = 0x03;
        db[page2 + 9] = 0xff; // the one cell at the last byte
        db[page2 + 1023] = 0xff;
        return db;
      },
      TEXT_TRUNCATED,
    ],
  ])('refuses %s', (_, make, text) => {
    expect(() => new SqliteReader(make()).table('cards')).toThrow(text);
  });
});

// @vitest-environment node
// The ZIP reader on archives from Python's zipfile (ZIP64, UTF-8 names) and
// Info-ZIP (an encrypted entry), and on records the tests write by hand after
// PKWARE's application note (an unflagged Windows-1252 name, entries that
// inflate to more or less than they declare).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'fflate';
import { afterAll, describe, expect, it } from 'vitest';
import {
  readZipDirectory,
  readZipEntry,
  TEXT_DAMAGED,
  TEXT_ENCRYPTED,
  TEXT_NOT_ZIP,
  TEXT_UNKNOWN_METHOD,
  type ZipRead,
} from './zip.ts';

const dir = mkdtempSync(join(tmpdir(), 'qvl-zip-read-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

/** A reader over bytes that counts what it was asked for. */
function source(bytes: Uint8Array): { read: ZipRead; asked: () => number } {
  let asked = 0;
  return {
    read: (offset, length) => {
      asked += length;
      return bytes.subarray(offset, offset + length);
    },
    asked: () => asked,
  };
}

function python(script: string): Uint8Array {
  const file = join(dir, `p${Math.random().toString(36).slice(2)}.zip`);
  execFileSync('python3', ['-c', script, file]);
  return new Uint8Array(readFileSync(file));
}

const text = (b: Uint8Array) => new TextDecoder().decode(b);

// ---- hand-written records (little-endian, APPNOTE 4.3) ----

const le16 = (v: number) => [v & 0xff, (v >> 8) & 0xff];
const le32 = (v: number) => [v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, (v >>> 24) & 0xff];

interface Raw {
  name: Uint8Array;
  data: Uint8Array;
  method: number;
  size: number;
  flags?: number;
  localSignature?: number;
  /** Sizes and offset only in the ZIP64 extra field of the directory. */
  zip64?: boolean;
}

function handZip(entries: Raw[]): Uint8Array {
  const parts: number[] = [];
  const central: number[] = [];
  for (const e of entries) {
    const offset = parts.length;
    const head = (csize: number, size: number, extra: number) => [
      ...le16(20), ...le16(e.flags ?? 0), ...le16(e.method), ...le16(0), ...le16(0), ...le32(0), ...le32(csize), ...le32(size), ...le16(e.name.length), ...le16(extra),
    ];
    parts.push(...le32(e.localSignature ?? 0x04034b50), ...head(e.data.length, e.size, 0), ...e.name, ...e.data);
    const le64 = (v: number) => [...le32(v % 0x1_0000_0000), ...le32(Math.floor(v / 0x1_0000_0000))];
    const extra = e.zip64 ? [...le16(1), ...le16(24), ...le64(e.size), ...le64(e.data.length), ...le64(offset)] : [];
    const max = 0xffffffff;
    central.push(
      ...le32(0x02014b50), ...le16(20),
      ...(e.zip64 ? head(max, max, extra.length) : head(e.data.length, e.size, 0)),
      ...le16(0), ...le16(0), ...le16(0), ...le32(0), ...le32(e.zip64 ? max : offset), ...e.name, ...extra,
    );
  }
  const dirOffset = parts.length;
  parts.push(...central, ...le32(0x06054b50), ...le16(0), ...le16(0), ...le16(entries.length), ...le16(entries.length), ...le32(central.length), ...le32(dirOffset), ...le16(0));
  return new Uint8Array(parts);
}

describe('readZipDirectory', () => {
  it('lists more than 65,535 entries through the ZIP64 end record, reading only the end and the directory', async () => {
    const zip = python(`
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    for i in range(70000): z.writestr('m/%05d.eml' % i, b'x' * 40)
`);
    const { read, asked } = source(zip);
    const entries = await readZipDirectory(read, zip.length);
    expect(entries.length).toBe(70000);
    expect(entries[69999]).toMatchObject({ path: 'm/69999.eml', size: 40, method: 0, encrypted: false });
    expect(text(await readZipEntry(read, entries[69999]!))).toBe('x'.repeat(40));
    // The 70,000 stored bodies are not read to list them.
    expect(asked()).toBeLessThan(zip.length - 70000 * 40 + 70000);
  }, 180_000);

  it('reads sizes and offsets from the ZIP64 extra field, and leaves folders out', async () => {
    const body = new TextEncoder().encode('hallo '.repeat(1000));
    const zip = handZip([
      { name: new TextEncoder().encode('leer/'), data: new Uint8Array(0), method: 0, size: 0 },
      { name: new TextEncoder().encode('b.txt'), data: deflateSync(body), method: 8, size: body.length, zip64: true },
    ]);
    const { read } = source(zip);
    const entries = await readZipDirectory(read, zip.length);
    expect(entries.map((e) => [e.path, e.size, e.offset])).toEqual([['b.txt', 6000, 35]]);
    expect(await readZipEntry(read, entries[0]!)).toEqual(body);
  });

  it('reads the UTF-8 names zipfile writes', async () => {
    const zip = python(`
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('Grüße/Ärger.eml', b'Subject: x\\n' * 100)
`);
    const { read } = source(zip);
    const entries = await readZipDirectory(read, zip.length);
    expect(entries.map((e) => [e.path, e.method])).toEqual([['Grüße/Ärger.eml', 8]]);
    expect(text(await readZipEntry(read, entries[0]!))).toBe('Subject: x\n'.repeat(100));
  });

  it('decodes a name flagged UTF-8 as UTF-8 and an unflagged one as Windows-1252, with "/" for "\\"', async () => {
    const utf8 = new TextEncoder().encode('Grüße\\Anhänge.txt');
    const cp1252 = new Uint8Array([...new TextEncoder().encode('/Kontakte\\'), 0x4d, 0xfc, 0x6c, 0x6c, 0x65, 0x72, 0x80, 0x2e, 0x76, 0x63, 0x66]);
    const zip = handZip([
      { name: utf8, data: new Uint8Array([1]), method: 0, size: 1, flags: 0x800 },
      { name: cp1252, data: new Uint8Array([2]), method: 0, size: 1 },
    ]);
    const entries = await readZipDirectory(source(zip).read, zip.length);
    expect(entries.map((e) => e.path)).toEqual(['Grüße/Anhänge.txt', 'Kontakte/Müller€.vcf']);
  });

  it.each([
    ['no end record', new Uint8Array(100)],
    ['a file shorter than the end record', new Uint8Array([0x50, 0x4b, 5, 6])],
  ])('refuses %s', async (_, bytes) => {
    await expect(readZipDirectory(source(bytes).read, bytes.length)).rejects.toThrow(TEXT_NOT_ZIP);
  });
});

describe('readZipEntry', () => {
  const name = (s: string) => new TextEncoder().encode(s);
  const body = new TextEncoder().encode('Hallo Welt '.repeat(50));

  it('refuses an entry that Info-ZIP encrypted with a password', async () => {
    writeFileSync(join(dir, 'geheim.txt'), 'geheim');
    execFileSync('zip', ['-q', '-P', 'kennwort', join(dir, 'enc.zip'), 'geheim.txt'], { cwd: dir });
    const zip = new Uint8Array(readFileSync(join(dir, 'enc.zip')));
    const { read } = source(zip);
    const [entry] = await readZipDirectory(read, zip.length);
    expect(entry).toMatchObject({ path: 'geheim.txt', encrypted: true });
    await expect(readZipEntry(read, entry!)).rejects.toThrow(TEXT_ENCRYPTED);
  });

  it.each([
    ['stored', { name: name('a.txt'), data: body, method: 0, size: body.length }, null],
    ['deflated', { name: name('a.txt'), data: deflateSync(body), method: 8, size: body.length }, null],
    ['inflating past its declared size', { name: name('a.txt'), data: deflateSync(new Uint8Array(5_000_000)), method: 8, size: 10 }, TEXT_DAMAGED],
    ['inflating to less than declared', { name: name('a.txt'), data: deflateSync(body), method: 8, size: body.length + 1 }, TEXT_DAMAGED],
    ['with broken deflate data', { name: name('a.txt'), data: new Uint8Array([0xff, 0xff, 0xff]), method: 8, size: 3 }, TEXT_DAMAGED],
    ['with a bad local header', { name: name('a.txt'), data: body, method: 0, size: body.length, localSignature: 0x04034b51 }, TEXT_DAMAGED],
    ['of another method', { name: name('a.txt'), data: body, method: 12, size: body.length }, TEXT_UNKNOWN_METHOD],
  ])('an entry %s', async (_, raw: Raw, refusal) => {
    const zip = handZip([raw]);
    const { read } = source(zip);
    const [entry] = await readZipDirectory(read, zip.length);
    if (refusal) await expect(readZipEntry(read, entry!)).rejects.toThrow(refusal);
    else expect(await readZipEntry(read, entry!)).toEqual(body);
  });
});

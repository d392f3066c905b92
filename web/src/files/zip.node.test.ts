// @vitest-environment node
// Checks the archives with the system's own ZIP tools, so it runs under Node.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { buildStoredZip, crc32, uniqueFileNames } from './zip.ts';

const text = (s: string) => new TextEncoder().encode(s);

/** Where the i-th central directory record starts. */
function centralOffset(zip: Uint8Array, i: number): number {
  const view = new DataView(zip.buffer);
  const end = zip.length - 22;
  let at = view.getUint32(end + 16, true);
  for (let n = 0; n < i; n++) at += 46 + view.getUint16(at + 28, true);
  return at;
}

describe('uniqueFileNames', () => {
  it.each([
    { names: ['Rechnung.pdf', 'Rechnung.pdf'], want: ['Rechnung.pdf', 'Rechnung (2).pdf'] },
    { names: ['a.txt', 'A.TXT', 'a.txt'], want: ['a.txt', 'A (2).TXT', 'a (3).txt'] },
    { names: ['../etc/passwd', 'x/y:z*?.doc'], want: ['.._etc_passwd', 'x_y_z__.doc'] },
    { names: ['', '   ', '..', 'tab\there\u0007.txt'], want: ['Anhang', 'Anhang (2)', 'Anhang (3)', 'tab_here_.txt'] },
    { names: ['ohne', 'ohne'], want: ['ohne', 'ohne (2)'] },
  ])('$names', ({ names, want }) => {
    expect(uniqueFileNames(names)).toEqual(want);
  });
});

describe('buildStoredZip', () => {
  it('computes the CRC-32 of the check value', () => {
    expect(crc32(text('123456789'))).toBe(0xcbf43926);
  });

  it('writes an archive that unzip accepts, both names stored with the UTF-8 flag', () => {
    const dir = mkdtempSync(join(tmpdir(), 'qvl-zip-'));
    try {
      const zip = buildStoredZip(
        [
          { name: 'Rechnung.pdf', data: text('%PDF-1.4 eins') },
          { name: 'Rechnung.pdf', data: text('%PDF-1.4 zwei'), date: new Date(2026, 2, 5, 14, 30, 17) },
          { name: 'Grüße.txt', data: new Uint8Array(0) },
        ],
        new Date(2026, 11, 16, 9, 5, 0),
      );
      const file = join(dir, 'a.zip');
      writeFileSync(file, zip);
      expect(execFileSync('unzip', ['-t', file]).toString()).toMatch(/No errors detected/);
      const info = execFileSync('zipinfo', ['-v', file], { env: { ...process.env, LC_ALL: 'C.UTF-8' } }).toString();
      expect(info).toMatch(/Rechnung\.pdf/);
      expect(info).toMatch(/Rechnung \(2\)\.pdf/);
      expect(info.match(/compression method:\s+none \(stored\)/g)).toHaveLength(3);
      expect(info.match(/file system or operating system of origin:\s+MS-DOS/g)).toHaveLength(3);
      const flags = [0, 1, 2].map((i) => new DataView(zip.buffer).getUint16(centralOffset(zip, i) + 8, true));
      expect(flags).toEqual([0x0800, 0x0800, 0x0800]);
      expect(info).toMatch(/2026 Mar 5 14:30:16/);
      expect(info).toMatch(/2026 Dec 16 09:05:00/);
      // Debian's unzip converts names of archives made on MS-DOS from CP437
      // whatever the flag says; Python's reader honours the flag.
      const read = execFileSync('python3', [
        '-c',
        'import json,sys,zipfile; print(json.dumps([[i.filename, i.flag_bits] for i in zipfile.ZipFile(sys.argv[1]).infolist()]))',
        file,
      ]).toString();
      expect(JSON.parse(read)).toEqual([
        ['Rechnung.pdf', 0x0800],
        ['Rechnung (2).pdf', 0x0800],
        ['Grüße.txt', 0x0800],
      ]);
      expect(execFileSync('unzip', ['-p', file, 'Rechnung (2).pdf']).toString()).toBe('%PDF-1.4 zwei');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it('refuses more entries than the format holds without ZIP64', () => {
    const entries = Array.from({ length: 65_536 }, (_, i) => ({ name: `f${i}`, data: new Uint8Array(0) }));
    expect(() => buildStoredZip(entries, new Date())).toThrow();
  });

  it('writes dates before 1980 as 1980', () => {
    const zip = buildStoredZip([{ name: 'alt.txt', data: text('x'), date: new Date(1970, 0, 1) }], new Date());
    const day = new DataView(zip.buffer).getUint16(12, true);
    expect(day >> 9).toBe(0);
  });
});

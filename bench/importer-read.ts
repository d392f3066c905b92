/**
 * How the importers' reads hold up on large files: the time and the
 * program's peak memory (VmHWM, a fresh bridge host per file) of one
 * `thunderbird_read` of a 100 MiB and of an N MiB local mail folder through
 * the bridge host, and the time and memory of `readZipDirectory` on a 2 GiB
 * ZIP with 70,000 stored entries. The mail folders and the ZIP's entry data
 * are sparse files (holes read as zeros): what is measured is the read
 * pipeline, not the disk. Prints figures; asserts nothing.
 *
 * Run: bench/run.sh importer-read [N]   (default N = 1024)
 */
import { open, mkdir, mkdtemp, readFile, rm, truncate, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBridge } from '../web/e2e/harness.ts';
import { readZipDirectory } from '../web/src/import/readers/zip.ts';

const MIB = 1024 * 1024;

function argMib(): number {
  const value = Number(process.argv.slice(2).find((arg) => /^\d+$/.test(arg)) ?? 1024);
  return Number.isSafeInteger(value) && value > 0 && value <= 1900 ? value : 1024;
}

async function peakKib(pid: number): Promise<number> {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? 0);
}

async function readThroughBridge(root: string, mib: number): Promise<void> {
  const appdata = join(root, `AppData-${mib}`);
  const profile = join(appdata, 'Thunderbird', 'p');
  await mkdir(join(profile, 'Mail', 'Local Folders'), { recursive: true });
  await writeFile(join(appdata, 'Thunderbird', 'profiles.ini'), '[Profile0]\nName=Bench\nPath=p\n');
  await writeFile(join(profile, 'prefs.js'), 'user_pref("a", 1);\n');
  const file = join(profile, 'Mail', 'Local Folders', 'Inbox');
  await writeFile(file, 'From bench\n');
  await truncate(file, mib * MIB);
  const host = await startBridge({ env: { APPDATA: appdata } });
  try {
    const before = await peakKib(host.pid);
    const start = performance.now();
    const answer = await fetch(`${host.origin}/ipc/thunderbird_read`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', 'x-quorvel-token': host.token, origin: host.origin },
      body: JSON.stringify({ profile, path: 'Mail/Local Folders/Inbox' }),
    });
    const bytes = (await answer.arrayBuffer()).byteLength;
    const ms = performance.now() - start;
    if (!answer.ok || bytes !== mib * MIB) throw new Error(`thunderbird_read: ${answer.status}, ${bytes} bytes`);
    const peak = await peakKib(host.pid);
    console.log(
      `thunderbird_read ${mib} MiB: ${ms.toFixed(0)} ms (${((mib / ms) * 1000).toFixed(0)} MiB/s), ` +
        `program peak ${(peak / 1024).toFixed(0)} MiB (${(before / 1024).toFixed(0)} MiB before)`,
    );
  } finally {
    await host.stop();
  }
}

/** CRC-32 of `n` zero bytes. */
function crcOfZeros(n: number): number {
  const table = Array.from({ length: 256 }, (_, i) => {
    let c = i;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  let crc = 0xffffffff;
  for (let i = 0; i < n; i++) crc = table[crc & 0xff]! ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

/** A ZIP64 archive of `count` stored entries of zeros, `total` bytes in all, written with holes for the data. */
async function writeBigZip(path: string, count: number, total: number): Promise<void> {
  const size = Math.floor(total / count);
  const crc = crcOfZeros(size);
  const handle = await open(path, 'w');
  const central: Buffer[] = [];
  let at = 0;
  try {
    for (let i = 0; i < count; i++) {
      const name = Buffer.from(`Mail/${String(i).padStart(5, '0')}.eml`);
      const local = Buffer.alloc(30);
      local.writeUInt32LE(0x04034b50, 0);
      local.writeUInt16LE(20, 4);
      local.writeUInt32LE(crc, 14);
      local.writeUInt32LE(size, 18);
      local.writeUInt32LE(size, 22);
      local.writeUInt16LE(name.length, 26);
      await handle.write(Buffer.concat([local, name]), 0, 30 + name.length, at);
      const record = Buffer.alloc(46 + name.length + 12);
      record.writeUInt32LE(0x02014b50, 0);
      record.writeUInt16LE(45, 4);
      record.writeUInt16LE(45, 6);
      record.writeUInt32LE(crc, 16);
      record.writeUInt32LE(size, 20);
      record.writeUInt32LE(size, 24);
      record.writeUInt16LE(name.length, 28);
      record.writeUInt16LE(12, 30);
      record.writeUInt32LE(0xffffffff, 42);
      name.copy(record, 46);
      record.writeUInt16LE(1, 46 + name.length);
      record.writeUInt16LE(8, 48 + name.length);
      record.writeBigUInt64LE(BigInt(at), 50 + name.length);
      central.push(record);
      at += 30 + name.length + size;
    }
    const directory = Buffer.concat(central);
    const end = Buffer.alloc(56 + 20 + 22);
    end.writeUInt32LE(0x06064b50, 0);
    end.writeBigUInt64LE(44n, 4);
    end.writeUInt16LE(45, 12);
    end.writeUInt16LE(45, 14);
    end.writeBigUInt64LE(BigInt(count), 24);
    end.writeBigUInt64LE(BigInt(count), 32);
    end.writeBigUInt64LE(BigInt(directory.length), 40);
    end.writeBigUInt64LE(BigInt(at), 48);
    end.writeUInt32LE(0x07064b50, 56);
    end.writeBigUInt64LE(BigInt(at + directory.length), 64);
    end.writeUInt32LE(1, 72);
    end.writeUInt32LE(0x06054b50, 76);
    end.writeUInt16LE(0xffff, 84);
    end.writeUInt16LE(0xffff, 86);
    end.writeUInt32LE(0xffffffff, 88);
    end.writeUInt32LE(0xffffffff, 92);
    await handle.write(Buffer.concat([directory, end]), 0, directory.length + end.length, at);
  } finally {
    await handle.close();
  }
}

async function listBigZip(root: string): Promise<void> {
  const path = join(root, 'gross.zip');
  await writeBigZip(path, 70_000, 2 * 1024 * MIB);
  const handle = await open(path, 'r');
  try {
    const { size } = await handle.stat();
    const read = async (offset: number, length: number) => {
      const buffer = new Uint8Array(length);
      const { bytesRead } = await handle.read(buffer, 0, length, offset);
      return buffer.subarray(0, bytesRead);
    };
    const rssBefore = process.memoryUsage().rss;
    const start = performance.now();
    const entries = await readZipDirectory(read, size);
    const ms = performance.now() - start;
    const grew = process.memoryUsage().rss - rssBefore;
    if (entries.length !== 70_000) throw new Error(`readZipDirectory: ${entries.length} entries`);
    console.log(
      `readZipDirectory ${(size / MIB / 1024).toFixed(2)} GiB, ${entries.length} entries: ${ms.toFixed(0)} ms, ` +
        `resident memory +${(grew / MIB).toFixed(0)} MiB`,
    );
  } finally {
    await handle.close();
  }
}

export async function main(): Promise<void> {
  const mib = argMib();
  const root = await mkdtemp(join(tmpdir(), 'quorvel-bench-import-'));
  try {
    await readThroughBridge(root, 100);
    await readThroughBridge(root, mib);
    await listBigZip(root);
  } finally {
    await rm(root, { recursive: true, force: true });
  }
}

/**
 * How fast the local archive imports an mbox file: a generated mbox of N
 * mails (every tenth with a small attachment) is read in slices from a Blob
 * and written into an in-memory IndexedDB. Prints messages per second and
 * the peak JS heap seen during the import; asserts nothing.
 *
 * Run: bench/run.sh archive-import [N]   (default N = 10000)
 */
import { memoryDatabase } from '../web/src/store/testing/index.ts';
import { importArchiveFile } from '../web/src/backends/archive/import.ts';

function argCount(): number {
  const value = Number(process.argv.slice(2).find((arg) => /^\d+$/.test(arg)) ?? 10_000);
  return Number.isSafeInteger(value) && value > 0 ? value : 10_000;
}

function mail(i: number): string {
  const head = [
    `From sender${i}@example.org Tue Dec  1 10:00:00 2026`,
    `From: Absender ${i} <sender${i}@example.org>`,
    'To: ich@example.org',
    `Subject: Rechnung ${i}`,
    `Message-ID: <bench-${i}@example.org>`,
    'Date: Tue, 1 Dec 2026 10:00:00 +0000',
  ];
  const text = 'Sehr geehrte Damen und Herren,\n\nanbei erhalten Sie die Rechnung für den vergangenen Monat.\n\nMit freundlichen Grüßen\n';
  if (i % 10 !== 0) return [...head, 'Content-Type: text/plain; charset=utf-8', '', text].join('\n') + '\n';
  return (
    [
      ...head,
      'Content-Type: multipart/mixed; boundary=b',
      '',
      '--b',
      'Content-Type: text/plain; charset=utf-8',
      '',
      text,
      '--b',
      'Content-Type: application/pdf; name=rechnung.pdf',
      'Content-Transfer-Encoding: base64',
      '',
      'JVBERi0xLjQK'.repeat(200),
      '--b--',
    ].join('\n') + '\n'
  );
}

export async function main(): Promise<void> {
  const count = argCount();
  const encoder = new TextEncoder();
  const parts: Uint8Array[] = [];
  for (let i = 0; i < count; i++) parts.push(encoder.encode(mail(i)));
  const file = new File(parts, 'bench.mbox', { lastModified: Date.now() });
  parts.length = 0;
  const db = memoryDatabase('tarvik-mail-archive-bench');
  await db.open();

  globalThis.gc?.();
  const baseHeap = process.memoryUsage().heapUsed;
  let peakHeap = baseHeap;
  const sample = () => {
    peakHeap = Math.max(peakHeap, process.memoryUsage().heapUsed);
  };
  const start = performance.now();
  const result = await importArchiveFile(db, file, sample);
  const ms = performance.now() - start;
  sample();

  const mb = (bytes: number) => `${(bytes / 1024 / 1024).toFixed(1)} MB`;
  console.log(`archive-import: ${count} messages, file ${mb(file.size)}`);
  console.log(`  imported ${result.imported}, duplicates ${result.duplicates}, failed ${result.failed}`);
  console.log(`  ${Math.round((result.imported / ms) * 1000).toLocaleString('en-US')} messages/s (${(ms / 1000).toFixed(1)} s)`);
  console.log(`  peak JS heap ${mb(peakHeap)} (at start ${mb(baseHeap)})`);
  db.close();
}

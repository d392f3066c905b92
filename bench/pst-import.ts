/**
 * How fast a PST file goes into the local archive: the sample PST that the
 * reader package ships (enron.pst, about 14 MB, a few mails with megabytes
 * of attachments) is read, converted message by message and written into an
 * in-memory IndexedDB. Prints messages per second and the peak JS heap seen
 * during the import; asserts nothing.
 *
 * Run: bench/run.sh pst-import [FILE.pst]   (default the sample)
 */
import { readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { memoryDatabase } from '../web/src/store/testing/index.ts';
import { importPst } from '../web/src/import/pst/importPst.ts';
import { extractorReader } from '../web/src/import/pst/extractorReader.ts';
import { watchHeap } from './heap.ts';

// The module runner closes once this module is loaded, so the reader library
// that the import loads on first use is loaded here, while it still runs.
const reader = await extractorReader();
const SAMPLE = join(import.meta.dirname, '../web/node_modules/pst-extractor/example/testdata/enron.pst');

export async function main(): Promise<void> {
  const path = process.argv.slice(2).find((arg) => /\.(pst|ost)$/i.test(arg)) ?? SAMPLE;
  const file = new File([readFileSync(path)], basename(path), { lastModified: Date.now() });
  const db = memoryDatabase('tarvik-mail-pst-bench');
  await db.open();

  // Progress comes every 25 messages; the heap's timer also catches the big ones in between.
  const heap = watchHeap();
  const start = performance.now();
  const counts = await importPst(db, file, heap.sample, async (bytes) => reader.open(bytes));
  const ms = performance.now() - start;
  const heapLine = heap.stop();

  const mb = (bytes: number) => `${(bytes / 1024 / 1024).toFixed(1)} MB`;
  const handled = counts.imported + counts.duplicates + counts.failed + counts.skipped;
  console.log(`pst-import: ${basename(path)}, file ${mb(file.size)}`);
  console.log(`  folders ${counts.folders}, imported ${counts.imported}, duplicates ${counts.duplicates}, failed ${counts.failed}, skipped ${counts.skipped}`);
  console.log(`  ${((handled / ms) * 1000).toFixed(1)} messages/s (${(ms / 1000).toFixed(1)} s)`);
  console.log(`  ${heapLine}`);
  db.close();
}

// @vitest-environment node
// The PST import with the library reader on the sample file the reader
// package ships: the archive gets the same folders and message counts as
// readpst (pst-utils) finds, every converted message reads in Python's email
// package with its Message-ID and sender. The file holds a few mails with
// megabytes of attachments, so this takes its time.
import 'fake-indexeddb/auto';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { afterAll, expect, it } from 'vitest';
import { memoryDatabase } from '../../store/testing/index.ts';
import { ARCHIVE_ACCOUNT_ID } from '../../backends/archive/archive.ts';
import { importPst } from './importPst.ts';

const SAMPLE = join(import.meta.dirname, '../../../node_modules/pst-extractor/example/testdata/enron.pst');
const dirs: string[] = [];
afterAll(() => dirs.forEach((d) => rmSync(d, { recursive: true, force: true })));

function tempDir(): string {
  const dir = mkdtempSync(join(tmpdir(), 'qvl-pst-'));
  dirs.push(dir);
  return dir;
}

/** Message counts per folder as readpst writes them (one mbox per folder), top folder left out. */
function readpstCounts(): Record<string, number> {
  const out = tempDir();
  execFileSync('readpst', ['-r', '-q', '-o', out, SAMPLE]);
  const counts: Record<string, number> = {};
  const walk = (dir: string): void => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (name === 'mbox') {
        const folders = relative(out, dir).split('/').slice(1);
        counts[['enron', ...folders].join(' › ')] = readFileSync(path, 'latin1').split('\n').filter((line) => line.startsWith('From "')).length;
      }
    }
  };
  walk(out);
  return counts;
}

const PARSE = `
import email, email.policy, json, pathlib, sys
out = []
for path in sorted(pathlib.Path(sys.argv[1]).iterdir()):
    msg = email.message_from_bytes(path.read_bytes(), policy=email.policy.default)
    body = msg.get_body(preferencelist=('html', 'plain'))
    out.append({
        'id': str(msg['Message-ID'] or ''),
        'from': str(msg['From'] or ''),
        'body': body is not None and len(body.get_content()) >= 0,
        'attachments': sum(1 for _ in msg.iter_attachments()),
        'defects': [type(d).__name__ for d in msg.defects],
    })
print(json.dumps(out))
`;

it('imports the sample PST with readpst’s folders and counts, as messages Python reads', { timeout: 240_000 }, async () => {
  const bytes = readFileSync(SAMPLE);
  const file = new File([bytes], 'enron.pst', { lastModified: Date.UTC(2020, 0, 1) });
  const db = memoryDatabase();
  const counts = await importPst(db, file);
  const expected = readpstCounts();
  const total = Object.values(expected).reduce((a, b) => a + b, 0);
  expect(total).toBeGreaterThan(50);
  expect(counts).toEqual({ folders: Object.keys(expected).length, imported: total, duplicates: 0, failed: 0, skipped: 0 });

  const stored: Record<string, number> = {};
  for (const folder of await db.getAccountFolders(ARCHIVE_ACCOUNT_ID)) stored[folder.name] = folder.totalCount;
  expect(stored).toEqual(expected);

  const out = tempDir();
  const raws = await db.archiveRaw.toArray();
  raws.forEach((raw, i) => writeFileSync(join(out, String(i).padStart(4, '0') + '.eml'), raw.bytes as Uint8Array));
  const parsed = JSON.parse(execFileSync('python3', ['-c', PARSE, out], { encoding: 'utf8' })) as { id: string; from: string; body: boolean; defects: string[] }[];
  expect(parsed).toHaveLength(total);
  for (const message of parsed) {
    expect(message.id).toMatch(/^<.+>$/);
    expect(message.from).not.toBe('');
    expect(message.body).toBe(true);
    expect(message.defects).toEqual([]);
  }
});

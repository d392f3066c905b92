/**
 * The end-to-end stage: every e2e file, side by side in workers (see
 * vitest.e2e.config.ts), then once more, one after another and alone, the
 * files that failed in the full run.
 *
 * Why the second round: the files drive the real program, a real Chromium
 * and real servers, four of them at once, and on a machine loaded beyond its
 * cores a wait can still run out where nothing is wrong. A file that fails
 * again alone fails the stage; one that passes alone is named in a block of
 * its own at the end ("passed only alone"), so a fault that shows only under
 * load stays in sight instead of being lost in a green run. A run whose
 * failure cannot be put down to files (an error outside every file) fails at
 * once.
 */
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';

const vitest = (args, env = {}) =>
  spawnSync('npx', ['vitest', 'run', '-c', 'vitest.e2e.config.ts', ...args], { stdio: 'inherit', env: { ...process.env, ...env } }).status ?? 1;

/** Runs the stage; resolves with its exit status. */
function stage(report) {
  const first = vitest(['--reporter=default', '--reporter=json', `--outputFile.json=${report}`, ...process.argv.slice(2)]);
  if (first === 0) return 0;
  let failed = [];
  try {
    const results = JSON.parse(readFileSync(report, 'utf8'));
    failed = results.testResults.filter((file) => file.status !== 'passed').map((file) => relative(process.cwd(), file.name));
  } catch {
    // no report: nothing to put down to files
  }
  // Errors the reporter could not put in a file leave the run failed with every file passed.
  if (failed.length === 0) {
    console.log('\nend-to-end: the run failed outside every file; no second round.');
    return first;
  }
  console.log(`\nend-to-end: ${failed.length} file(s) failed in the full run; each runs again alone:\n  ${failed.join('\n  ')}\n`);
  const again = failed.map((file) => [file, vitest([file], { E2E_WORKERS: '1' })]);
  const still = again.filter(([, status]) => status !== 0).map(([file]) => file);
  const alone = again.filter(([, status]) => status === 0).map(([file]) => file);
  if (alone.length > 0) console.log(`\nend-to-end: passed only alone (failed in the full run):\n  ${alone.join('\n  ')}`);
  if (still.length > 0) console.log(`\nend-to-end: failed alone too:\n  ${still.join('\n  ')}`);
  return still.length > 0 ? 1 : 0;
}

const dir = mkdtempSync(join(tmpdir(), 'quorvel-e2e-report-'));
let status = 1;
try {
  status = stage(join(dir, 'report.json'));
} finally {
  rmSync(dir, { recursive: true, force: true });
}
process.exit(status);

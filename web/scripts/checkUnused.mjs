// The unused-code check of `make test`: every export and every file of
// src/ needs a caller in the program itself; a test that imports it does not
// count. knip does the finding (production mode, see knip.json: the page's
// entry points, with tests, fakes under testing/ and the test set-up left
// out); this wrapper only subtracts the allow-list in unusedAllowList.mjs
// and prints what is left, one line per finding.
//
// It fails on a finding outside the list, and just as much on a list entry
// that is no longer unused: when the issue that a piece was built ahead for
// lands and gives it a caller, its entry has to go, so the list only shrinks.
//
// Usage (from web/): node scripts/checkUnused.mjs   (npm run check:unused)
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { allowList } from './unusedAllowList.mjs';

const webDir = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const knipBin = path.join(webDir, 'node_modules', 'knip', 'bin', 'knip.js');

const run = spawnSync(process.execPath, [knipBin, '--production', '--reporter', 'json', '--no-progress'], {
  cwd: webDir,
  encoding: 'utf8',
  maxBuffer: 64 * 1024 * 1024,
});
if (run.error) throw run.error;
let report;
try {
  report = JSON.parse(run.stdout);
} catch {
  // knip could not analyse at all (a broken config, a syntax error): show why.
  process.stderr.write(run.stdout + run.stderr);
  console.error('check:unused: knip gave no report (exit code ' + run.status + ')');
  process.exit(2);
}

// What the list allows, as "file#name" keys (a whole file as "file#").
const allowed = new Set();
for (const entry of allowList) {
  for (const name of entry.wholeFile ? [''] : entry.exports) allowed.add(`${entry.file}#${name}`);
}

// Each finding of the report as { kind, file, name, line }.
const kindLabels = {
  files: 'unused file',
  exports: 'unused export',
  types: 'unused type',
  duplicates: 'exported twice',
  enumMembers: 'unused enum member',
  namespaceMembers: 'unused namespace member',
  dependencies: 'unused dependency',
  devDependencies: 'unused dev dependency',
  optionalPeerDependencies: 'unused optional peer dependency',
  unlisted: 'import of an unlisted package',
  unresolved: 'import that does not resolve',
  binaries: 'unlisted binary',
};
const findings = [];
for (const issue of report.issues ?? []) {
  for (const [kind, items] of Object.entries(issue)) {
    if (!Array.isArray(items) || items.length === 0) continue;
    for (const item of items) {
      if (kind === 'files') {
        findings.push({ kind, file: issue.file, name: '', line: 0 });
      } else if (kind === 'duplicates') {
        const names = item.map((one) => one.name).join(' = ');
        findings.push({ kind, file: issue.file, name: names, line: item[0]?.line ?? 0 });
      } else {
        findings.push({ kind, file: issue.file, name: item.name ?? String(item), line: item.line ?? 0 });
      }
    }
  }
}

const left = [];
const stillUnused = new Set();
for (const finding of findings) {
  const key = `${finding.file}#${finding.name}`;
  if ((finding.kind === 'files' || finding.kind === 'exports' || finding.kind === 'types') && allowed.has(key)) {
    stillUnused.add(key);
  } else {
    left.push(finding);
  }
}
const stale = [...allowed].filter((key) => !stillUnused.has(key));

left.sort((a, b) => a.file.localeCompare(b.file) || a.line - b.line);
for (const finding of left) {
  const where = finding.line ? `${finding.file}:${finding.line}` : finding.file;
  const what = finding.name ? ` ${finding.name}` : '';
  console.log(`${where}: ${kindLabels[finding.kind] ?? finding.kind}${what}`);
}
if (left.length > 0) {
  console.log(
    `\n${left.length} finding(s) without a caller in the program. Give each a caller, drop the export ` +
      '(used only in its file), remove dead code, tag a test seam /** @internal test seam */, or, for a piece ' +
      'built ahead for an open issue, add it to scripts/unusedAllowList.mjs with that issue\'s title.',
  );
}
for (const key of stale) {
  const [file, name] = key.split('#');
  console.log(`scripts/unusedAllowList.mjs: ${file}${name ? ' ' + name : ''} has a caller now or is gone: take it off the list`);
}
if (left.length > 0 || stale.length > 0) process.exit(1);
console.log(`check:unused: every export has a caller (${allowed.size} allowed ahead of open issues)`);

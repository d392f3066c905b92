// What the start parses before the first screen, from a real production
// build: the static import closure of the entry chunk, the main and Root chunks it
// starts at once, and the
// chunks of the dynamic imports the boot takes for one account kind (given as
// source paths). For every back-end module left in it, the shortest chain of
// static imports that pulls it in is printed, so a regression names its cause.
//
// Usage (from web/): node scripts/startClosure.mjs [--demo] [src/path.ts ...]
//   node scripts/startClosure.mjs --demo
//   node scripts/startClosure.mjs src/services/build/imap.ts
// Exits 1 when a back-end module outside the allowed list is in the closure
// (--allow=backends/imap/connector.ts,backends/imap/,... widens it; a name
// ending in / allows the folder).
import { build } from 'vite';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const args = process.argv.slice(2);
const demo = args.includes('--demo');
const allowArg = args.find((arg) => arg.startsWith('--allow='));
// Modules the start may hold whatever the account: stored records and
// stand-ins the start decision reads, the local archive (a mailbox of every
// account), the pure helpers the demo and the team sharing share with IMAP,
// and the main screen's push host (the "open" parameter, the service
// worker's messages); none of them talks to a mail server.
const alwaysAllowed = [
  'services/outside.ts',
  'services/standIns.ts',
  'backends/archive/archive.ts',
  'backends/gmail/googleAccounts.ts',
  'backends/graph/calendarAccount.ts',
  'backends/imap/acl.ts',
  'backends/imap/helpers.ts',
  'settings/push/usePush.ts',
  'services/push/openTarget.ts',
  'services/push/mirror.ts',
  'services/push/texts.ts',
  'services/push/store.ts',
  'services/push/gateway.ts',
];
const allowed = [...alwaysAllowed, ...(allowArg ? allowArg.slice('--allow='.length).split(',').filter(Boolean) : [])];
const dynamicTargets = args.filter((arg) => !arg.startsWith('--')).map((arg) => path.resolve(arg));
if (demo) process.env.VITE_QUORVEL_DEMO = '1';

const chunks = [];
const modules = new Map();
const out = mkdtempSync(path.join(tmpdir(), 'start-closure-'));
await build({
  logLevel: 'silent',
  build: { outDir: out, emptyOutDir: true, write: false },
  plugins: [
    {
      name: 'start-closure',
      generateBundle(_options, bundle) {
        for (const item of Object.values(bundle)) {
          if (item.type !== 'chunk') continue;
          chunks.push({
            file: item.fileName,
            name: item.name,
            bytes: Buffer.byteLength(item.code),
            imports: item.imports,
            moduleIds: item.moduleIds,
          });
          for (const id of item.moduleIds) {
            const info = this.getModuleInfo(id);
            if (info) modules.set(id, { imports: info.importedIds, dynamic: info.dynamicallyImportedIds });
          }
        }
      },
    },
  ],
});
rmSync(out, { recursive: true, force: true });

const byFile = new Map(chunks.map((chunk) => [chunk.file, chunk]));
const chunkOf = new Map();
for (const chunk of chunks) for (const id of chunk.moduleIds) chunkOf.set(id, chunk);
const root = path.resolve('src/boot/Root.tsx');
const main = path.resolve('src/main.tsx');
const starts = [
  ...chunks.filter((chunk) => chunk.name === 'index' && chunk.file.startsWith('assets/')),
  chunkOf.get(main),
  chunkOf.get(root),
  ...dynamicTargets.map((target) => {
    const chunk = chunkOf.get(target);
    if (!chunk) throw new Error('not in the build: ' + target);
    return chunk;
  }),
].filter(Boolean);
const closure = new Set();
const walk = (chunk) => {
  if (closure.has(chunk.file)) return;
  closure.add(chunk.file);
  for (const next of chunk.imports) if (byFile.has(next)) walk(byFile.get(next));
};
starts.forEach(walk);
const inClosure = (id) => closure.has(chunkOf.get(id)?.file);
const total = [...closure].reduce((sum, file) => sum + byFile.get(file).bytes, 0);
console.log(`start closure (${demo ? 'demo' : 'product'} build): ${total} bytes in ${closure.size} chunks`);

// Shortest static chain from the entry (or a followed dynamic import) to each module.
const entry = path.resolve('src/entry.ts');
const via = new Map([[entry, null], [main, entry], [root, entry]]);
for (const target of dynamicTargets) via.set(target, root);
const queue = [entry, main, root, ...dynamicTargets];
while (queue.length > 0) {
  const id = queue.shift();
  for (const next of modules.get(id)?.imports ?? []) {
    if (via.has(next)) continue;
    via.set(next, id);
    queue.push(next);
  }
}
const short = (id) => path.relative(process.cwd(), id).replace(/^src\//, '');
const watched = /\/src\/(backends\/(?!demo\/)|services\/(signIn|signInForms|outside|mailBackends|standIns)\.|services\/push\/|settings\/push)/;
let bad = 0;
for (const [id] of modules) {
  if (!watched.test(id) || !inClosure(id)) continue;
  const chain = [];
  for (let step = id; step; step = via.get(step)) chain.unshift(short(step));
  const ok = allowed.some((allow) => (allow.endsWith('/') ? short(id).startsWith(allow) : short(id) === allow));
  if (!ok) bad += 1;
  console.log(`${ok ? '  ' : '! '}${short(id)}  <=  ${via.has(id) ? chain.join(' > ') : '(shares a chunk with the closure)'}`);
}
process.exit(bad > 0 ? 1 : 0);

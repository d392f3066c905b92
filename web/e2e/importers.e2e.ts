/**
 * The importers' native file access from the built page in Chromium against
 * the real bridge host, started with APPDATA and USERPROFILE on a fixture
 * tree: the page lists the Thunderbird profile, reads the address book and
 * its write-ahead log (copied while Python's sqlite3 still had the database
 * open, checkpoints off) through `thunderbird_read`, and the SQLite reader
 * lists the rows that exist only in the log; refusals reach the page as the
 * commands' German texts.
 */
import { execFileSync } from 'node:child_process';
import { mkdir, mkdtemp, realpath, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

declare global {
  interface Window {
    __quorvelImport?: {
      sqliteObjects(db: ArrayBuffer, log: ArrayBuffer | null, table: string): Record<string, unknown>[];
    };
  }
}

let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;
let root: string;
let profile: string;

/** abook.sqlite with two rows in the file and two more only in its log. */
function makeAddressBook(folder: string): void {
  const script = `
import shutil, sqlite3, sys
d, tmp = sys.argv[1], sys.argv[2]
c = sqlite3.connect(tmp + '/abook.sqlite', isolation_level=None)
c.execute('PRAGMA journal_mode=WAL')
c.execute('PRAGMA wal_autocheckpoint=0')
c.execute('CREATE TABLE properties (card TEXT, name TEXT, value TEXT)')
c.execute("INSERT INTO properties VALUES ('1', 'DisplayName', 'Anna Berg'), ('2', 'DisplayName', 'Bert Brandt')")
c.execute('PRAGMA wal_checkpoint(TRUNCATE)')
c.execute("INSERT INTO properties VALUES ('3', 'DisplayName', 'Carla Cohn')")
c.execute("INSERT INTO properties VALUES ('4', 'DisplayName', 'Dora Dürr')")
shutil.copy(tmp + '/abook.sqlite', d + '/abook.sqlite')
shutil.copy(tmp + '/abook.sqlite-wal', d + '/abook.sqlite-wal')
c.close()
`;
  execFileSync('python3', ['-c', script, folder, root]);
}

beforeAll(async () => {
  root = await realpath(await mkdtemp(join(tmpdir(), 'quorvel-import-')));
  const appdata = join(root, 'AppData');
  profile = join(appdata, 'Thunderbird', 'Profiles', 'abcd.default-release');
  await mkdir(profile, { recursive: true });
  await writeFile(join(appdata, 'Thunderbird', 'profiles.ini'), '[Profile0]\r\nName=default-release\r\nIsRelative=1\r\nPath=Profiles/abcd.default-release\r\n');
  await writeFile(join(profile, 'prefs.js'), 'user_pref("mail.identity.id1.fullName", "Anna Berg");\n');
  makeAddressBook(profile);
  host = await startBridge({ env: { APPDATA: appdata, USERPROFILE: join(root, 'Benutzer') } });
  browser = await launchChromium();
  page = await browser.newPage();
  await page.goto(host.url);
  await page.waitForFunction(() => window.__quorvel !== undefined && window.__quorvelImport !== undefined);
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  if (root) await rm(root, { recursive: true, force: true });
});

describe('Thunderbird profile from the page', () => {
  it('lists the profile and its address book, and reads the rows that only the log holds', async () => {
    const result = await page.evaluate(async () => {
      const q = window.__quorvel!;
      const [first] = await q.invoke<{ path: string; name: string; isDefault: boolean; product: string }[]>('thunderbird_profiles');
      const files = await q.invoke<{ path: string; size: number }[]>('thunderbird_files', { profile: first!.path });
      const db = await q.invoke<ArrayBuffer>('thunderbird_read', { profile: first!.path, path: 'abook.sqlite' });
      const log = await q.invoke<ArrayBuffer>('thunderbird_read', { profile: first!.path, path: 'abook.sqlite-wal' });
      const rows = (log: ArrayBuffer | null) =>
        window.__quorvelImport!.sqliteObjects(db, log, 'properties').map((r) => `${String(r.card)} ${String(r.value)}`);
      return { first, files: files.map((f) => f.path), withoutLog: rows(null), withLog: rows(log), isBuffer: db instanceof ArrayBuffer };
    });
    expect(result.first).toEqual({ name: 'default-release', path: profile, isDefault: true, product: 'Thunderbird' });
    expect(result.files).toEqual(['abook.sqlite', 'abook.sqlite-wal', 'prefs.js']);
    expect(result.isBuffer).toBe(true);
    expect(result.withoutLog).toEqual(['1 Anna Berg', '2 Bert Brandt']);
    expect(result.withLog).toEqual(['1 Anna Berg', '2 Bert Brandt', '3 Carla Cohn', '4 Dora Dürr']);
  });

  it('gets the refusals as the commands’ German texts', async () => {
    const refusals = await page.evaluate(async (profile) => {
      const q = window.__quorvel!;
      const refusal = (command: string, args: Record<string, unknown>) =>
        q.invoke(command, args).then(
          () => 'angenommen',
          (e: unknown) => e,
        );
      return [
        await refusal('thunderbird_read', { profile, path: '../../../../AppData/Thunderbird/profiles.ini' }),
        await refusal('thunderbird_read', { profile, path: 'prefs.js/../abook.sqlite' }),
        await refusal('thunderbird_read', { profile: '/', path: 'etc/passwd' }),
        await refusal('thunderbird_read_signature', { profile, file: '/etc/passwd' }),
        await refusal('thunderbird_read', { profile }),
      ];
    }, profile);
    expect(refusals).toEqual([
      'Außerhalb des Profils',
      'Datei nicht gefunden',
      'Kein Thunderbird-Profil',
      'Keine Signaturdatei dieses Profils',
      'invalid args `path` for command `thunderbird_read`: command thunderbird_read missing required key path',
    ]);
  });
});

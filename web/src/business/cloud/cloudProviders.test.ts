import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { errorMessage } from '../../core/i18n.ts';
import { TransientError } from '../../core/errors.ts';
import { exportSecrets, getSecret, loadSecrets, setSecret } from '../../core/secrets.ts';
import { FakeGraph } from '../../backends/graph/testing/fakeGraph.ts';
import type { CloudStorage } from './cloudStorage.ts';
import { ONEDRIVE_FLAG_KEY, ONEDRIVE_PIECE, OneDriveStorage, connectOneDrive, oneDriveFlag } from './oneDrive.ts';
import { GDRIVE_PIECE, GoogleDriveStorage, driveQuote } from './googleDrive.ts';
import { DROPBOX_PIECE, DROPBOX_SECRET, DropboxStorage, connectDropbox, dropboxArg, dropboxAuthorizeUrl, dropboxToken, resetDropboxSession } from './dropbox.ts';
import { NEXTCLOUD_SECRET } from './nextcloud.ts';
import { setCloudAccountKind } from './accountKind.ts';
import { SHARE_TARGET_KEY, cloudTargetList, defaultCloudTarget, uploadForShareLink } from './registry.ts';
import { DRIVE_TOKEN, googleDriveFake, type GoogleDriveFake } from './testing/googleDriveFake.ts';
import { DROPBOX_APP_KEY, dropboxFake, type DropboxFake } from './testing/dropboxFake.ts';

const NOW = new Date('2026-12-17T10:00:00Z');
const DROPBOX_HOSTS = { api: 'https://api.dropbox.test', content: 'https://content.dropbox.test', web: 'https://www.dropbox.test' };
const fetchOf = (handle: (request: Request) => Promise<Response>) => (url: string, init?: RequestInit) => handle(new Request(url, init));
const bytes = (n: number) => new Uint8Array(n).map((_, i) => i % 251);
/** Compared as buffers: an element-wise comparison of megabytes takes minutes. */
const same = (actual: Uint8Array | null | undefined, expected: Uint8Array) => expect(actual instanceof Uint8Array && Buffer.from(actual).equals(Buffer.from(expected))).toBe(true);

interface Rig {
  storage: CloudStorage;
  /** Makes the next request fail with 401 (a withdrawn sign-in). */
  expire(): void;
  /** The stored bytes of a path. */
  stored(path: string): Uint8Array | null | undefined;
}

function oneDrive(): Rig & { graph: FakeGraph } {
  const graph = new FakeGraph();
  let token = 'graph-token';
  graph.tokens.add('graph-token');
  return {
    graph,
    storage: new OneDriveStorage('https://graph.test/v1.0', async () => token, graph.fetch, () => NOW.getTime()),
    expire: () => (token = 'stale'),
    stored: (path) => graph.drive.items.get(path)?.bytes,
  };
}

function drive(): Rig & { fake: GoogleDriveFake } {
  const fake = googleDriveFake();
  const storage = new GoogleDriveStorage('https://www.googleapis.test', async () => DRIVE_TOKEN, fetchOf(fake.handle));
  const lookup = (path: string) => {
    let parent = 'root';
    const parts = path.split('/').filter(Boolean);
    for (const [i, name] of parts.entries()) {
      const file = fake.files.find((f) => f.name === name && f.parent === parent);
      if (!file) return undefined;
      if (i === parts.length - 1) return file.mimeType === 'application/vnd.google-apps.folder' ? null : file.bytes;
      parent = file.id;
    }
    return null;
  };
  return { fake, storage, expire: () => (fake.token = 'other'), stored: lookup };
}

function dropbox(): Rig & { fake: DropboxFake } {
  const fake = dropboxFake();
  const storage = new DropboxStorage(DROPBOX_HOSTS, async () => 'dbx-access-1', fetchOf(fake.handle), () => NOW.getTime());
  return { fake, storage, expire: () => (fake.access = 'other'), stored: (path) => fake.files.get(path.toLowerCase()) };
}

const RIGS = [
  ['OneDrive', oneDrive],
  ['Google Drive', drive],
  ['Dropbox', dropbox],
] as const;

beforeEach(async () => {
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('isSecureContext', true);
  localStorage.clear();
  await loadSecrets();
  for (const name of Object.keys(exportSecrets())) await setSecret(name, '');
  resetDropboxSession();
});

describe.each(RIGS)('%s as a cloud storage', (label, make) => {
  it('uploads a share-link file into the month folder twice (folders exist the second time) and reads it back', async () => {
    const rig = make();
    const percents: number[] = [];
    const file = { name: 'Plan a/b:c.pdf', bytes: bytes(1000), contentType: 'application/pdf' };
    const link = await uploadForShareLink(rig.storage, file, 30, (p) => percents.push(p), NOW);
    const again = await uploadForShareLink(rig.storage, { ...file, name: 'zwei.txt' }, 30, undefined, NOW);
    expect(link).toMatch(/^https:\/\//);
    expect(again).not.toBe(link);
    const path = '/Mail-Anhänge/2026-12/' + NOW.getTime().toString(36) + '-Plan a_b_c.pdf';
    same(rig.stored(path), file.bytes);
    expect(percents.at(-1)).toBe(100);
    const listed = await rig.storage.list('/Mail-Anhänge/2026-12');
    expect(listed.map((e) => [e.name, e.isDir, e.size])).toEqual([
      [NOW.getTime().toString(36) + '-Plan a_b_c.pdf', false, 1000],
      [NOW.getTime().toString(36) + '-zwei.txt', false, 1000],
    ]);
    same(await rig.storage.download(path), file.bytes);
    expect((await rig.storage.list('/')).map((e) => [e.path, e.isDir])).toEqual([['/Mail-Anhänge', true]]);
    expect(label).toBe(rig.storage.label);
  });

  it('names a missing folder and asks to connect again after a 401', async () => {
    const rig = make();
    await expect(rig.storage.list('/Nirgends')).rejects.toSatisfy((err) => errorMessage(err) === 'Ordner nicht gefunden: Nirgends');
    rig.expire();
    await expect(rig.storage.ensureFolder('/Neu')).rejects.toSatisfy((err) => errorMessage(err) === `${label}: Anmeldung abgelaufen – bitte neu verbinden.`);
  });
});

describe('OneDrive', () => {
  it.each([
    [4 * 1024 * 1024, 0],
    [4 * 1024 * 1024 + 1, 2],
    [ONEDRIVE_PIECE * 3, 3],
  ])('%i bytes go up in %i session pieces without a bearer', async (size, pieces) => {
    const rig = oneDrive();
    await rig.storage.ensureFolder('/A');
    await rig.storage.upload('/A/x.bin', bytes(size));
    expect(rig.graph.drive.pieces.length).toBe(pieces);
    expect(rig.graph.drive.pieces.every((piece) => !piece.withAuth)).toBe(true);
    if (pieces > 0) expect(rig.graph.drive.pieces[0]!.range).toBe(`bytes 0-${ONEDRIVE_PIECE - 1}/${size}`);
    same(rig.stored('/A/x.bin'), bytes(size));
  });

  it('follows the next link and falls back to an organisation link without expiry where anonymous links are forbidden', async () => {
    const rig = oneDrive();
    for (let i = 0; i < 205; i++) rig.graph.drive.put('/f' + String(i).padStart(3, '0'), new Uint8Array(1));
    expect(await rig.storage.list('/')).toHaveLength(205);
    await rig.storage.shareLink('/f001', 30);
    rig.graph.drive.forbidAnonymous = true;
    await rig.storage.shareLink('/f002', 30);
    expect(rig.graph.drive.links).toEqual([
      { path: '/f001', scope: 'anonymous', expirationDateTime: '2027-01-16T10:00:00.000Z' },
      { path: '/f002', scope: 'organization' },
    ]);
  });

  it('keeps the flag and starts the consent when the scope was never granted; other failures take the flag back', async () => {
    const consent = vi.fn(async () => undefined);
    const refuse = (err: Error) => ({ getToken: () => Promise.reject(err), requestConsent: consent, isConsentError: (e: unknown) => e instanceof Error && e.message === 'consent' });
    await connectOneDrive(refuse(new Error('consent')));
    expect([oneDriveFlag(), consent.mock.calls.length]).toEqual([true, 1]);
    await expect(connectOneDrive(refuse(new Error('offline')))).rejects.toThrow('offline');
    expect(oneDriveFlag()).toBe(false);
  });
});

describe('Google Drive', () => {
  it.each([
    ["O'Brien\\Plan", "'O\\'Brien\\\\Plan'"],
    ['plain', "'plain'"],
  ])('quotes %j as %j in queries', (value, quoted) => expect(driveQuote(value)).toBe(quoted));

  it.each([
    ['an empty file', 0, [], ['bytes */0']],
    ['two pieces', GDRIVE_PIECE + 5, [], [`bytes 0-${GDRIVE_PIECE - 1}/${GDRIVE_PIECE + 5}`, `bytes ${GDRIVE_PIECE}-${GDRIVE_PIECE + 4}/${GDRIVE_PIECE + 5}`]],
    ['a piece the server kept only in part', 10, [4], ['bytes 0-9/10', 'bytes 4-9/10']],
  ])('uploads %s resumably', async (_, size, truncate, ranges) => {
    const rig = drive();
    rig.fake.truncate.push(...truncate);
    await rig.storage.upload('/Ordner/leer.txt', bytes(size));
    expect(rig.fake.ranges).toEqual(ranges);
    same(rig.stored('/Ordner/leer.txt'), bytes(size));
  });

  it('gives up a session that never advances, and tells 429 as throttling with its wait', async () => {
    const rig = drive();
    rig.fake.truncate.push(...Array(10).fill(0));
    await expect(rig.storage.upload('/x.bin', bytes(3))).rejects.toSatisfy((err) => errorMessage(err) === 'Google Drive-Fehler 308: upload');
    expect(rig.fake.ranges).toHaveLength(6);
    rig.fake.throttle.push('7');
    const err = await rig.storage.list('/').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(TransientError);
    expect([(err as TransientError).retryAfterMs, errorMessage(err)]).toEqual([7000, 'Google Drive drosselt gerade die Abrufe – bitte gleich noch einmal versuchen']);
  });
});

describe('Dropbox', () => {
  it('writes its header arguments as ASCII', () => {
    expect(dropboxArg({ path: '/Mail-Anhänge/€' })).toBe('{"path":"/Mail-Anh\\u00e4nge/\\u20ac"}');
  });

  it.each([
    [DROPBOX_PIECE, ['files/upload']],
    [DROPBOX_PIECE + 1, ['files/upload_session/start', 'files/upload_session/finish']],
    [DROPBOX_PIECE * 2 + 1, ['files/upload_session/start', 'files/upload_session/append_v2', 'files/upload_session/finish']],
  ])('%i bytes take %j', async (size, calls) => {
    const rig = dropbox();
    await rig.storage.upload('/x.bin', bytes(size));
    expect(rig.fake.calls).toEqual(calls);
    same(rig.stored('/x.bin'), bytes(size));
  });

  it('returns the existing link, drops the expiry a basic account may not set, and lists through cursors', async () => {
    const rig = dropbox();
    for (const name of ['c', 'a', 'b']) await rig.storage.upload('/' + name + '.txt', bytes(1));
    await rig.storage.ensureFolder('/z');
    expect((await rig.storage.list('/')).map((e) => e.name)).toEqual(['z', 'a.txt', 'b.txt', 'c.txt']);
    const first = await rig.storage.shareLink('/a.txt', 30);
    expect(await rig.storage.shareLink('/a.txt', 30)).toBe(first);
    rig.fake.basicAccount = true;
    expect(await rig.storage.shareLink('/b.txt', 30)).toMatch(/\/b\.txt$/);
  });

  it('says when the space is full', async () => {
    const rig = dropbox();
    rig.fake.full = true;
    await expect(rig.storage.upload('/x.bin', bytes(1))).rejects.toSatisfy((err) => errorMessage(err) === 'Dropbox: Speicherplatz ist voll.');
  });

  it('signs in with PKCE and a pasted code, keeps only the refresh token, and refreshes the access token', async () => {
    const fake = dropboxFake();
    const fetcher = fetchOf(fake.handle);
    await expect(connectDropbox('x', DROPBOX_APP_KEY, DROPBOX_HOSTS.api, fetcher)).rejects.toSatisfy(
      (err) => errorMessage(err) === 'Bitte zuerst „Bei Dropbox freigeben“ öffnen.',
    );
    const page = new URL(await dropboxAuthorizeUrl(DROPBOX_APP_KEY, DROPBOX_HOSTS.web));
    expect(Object.fromEntries([...page.searchParams].filter(([k]) => k !== 'code_challenge' && k !== 'state'))).toEqual({
      client_id: DROPBOX_APP_KEY,
      response_type: 'code',
      code_challenge_method: 'S256',
      token_access_type: 'offline',
    });
    await expect(connectDropbox('falsch', DROPBOX_APP_KEY, DROPBOX_HOSTS.api, fetcher)).rejects.toSatisfy(
      (err) => errorMessage(err) === "Dropbox: Anmeldung fehlgeschlagen (code doesn't exist or has expired)",
    );
    const code = fake.issueCode(page.searchParams.get('code_challenge')!);
    await connectDropbox(' ' + code + ' ', DROPBOX_APP_KEY, DROPBOX_HOSTS.api, fetcher, NOW.getTime());
    expect(getSecret(DROPBOX_SECRET)).toMatch(/^dbx-refresh-/);
    expect(JSON.stringify({ ...localStorage })).not.toContain('dbx-access');
    expect(await dropboxToken(DROPBOX_APP_KEY, DROPBOX_HOSTS.api, fetcher, NOW.getTime() + 1000)).toBe('dbx-access-1');
    const later = await dropboxToken(DROPBOX_APP_KEY, DROPBOX_HOSTS.api, fetcher, NOW.getTime() + 14_400_000 - 30_000);
    expect(later).not.toBe('dbx-access-1');
    expect(fake.calls.filter((c) => c === 'oauth2/token')).toHaveLength(3);
  });

  it('refuses a code answer without a refresh token', async () => {
    const fake = dropboxFake();
    fake.noRefresh = true;
    const page = new URL(await dropboxAuthorizeUrl(DROPBOX_APP_KEY, DROPBOX_HOSTS.web));
    const code = fake.issueCode(page.searchParams.get('code_challenge')!);
    await expect(connectDropbox(code, DROPBOX_APP_KEY, DROPBOX_HOSTS.api, fetchOf(fake.handle))).rejects.toSatisfy(
      (err) => errorMessage(err) === 'Dropbox hat keinen dauerhaften Zugang geliefert – bitte erneut versuchen.',
    );
    expect(getSecret(DROPBOX_SECRET)).toBe('');
  });
});

describe('the storage for large attachments', () => {
  it.each([
    ['graph', 'nextcloud', 'nextcloud', ['onedrive', 'nextcloud']],
    ['graph', null, 'onedrive', ['onedrive', 'nextcloud']],
    ['graph', 'dropbox', 'onedrive', ['onedrive', 'nextcloud']],
    ['imap', null, 'nextcloud', ['nextcloud']],
  ])('with a %s account and the choice %j goes to %s', async (kind, choice, expected, listed) => {
    await setSecret(NEXTCLOUD_SECRET, JSON.stringify({ baseUrl: 'https://cloud.example.de', user: 'anna', appPassword: 'pw' }));
    localStorage.setItem(ONEDRIVE_FLAG_KEY, '1');
    if (choice) localStorage.setItem(SHARE_TARGET_KEY, choice);
    setCloudAccountKind(kind);
    expect(defaultCloudTarget()?.id).toBe(expected);
    expect(cloudTargetList().map((target) => target.id)).toEqual(listed);
  });
});

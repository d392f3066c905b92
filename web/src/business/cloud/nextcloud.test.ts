import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { exportSecrets, getSecret, loadSecrets, setSecret } from '../../core/secrets.ts';
import { CHAT_ACCOUNTS_SECRET } from '../../chat/accounts.ts';
import { attachmentCloudPath } from './attachmentPath.ts';
import { CLOUD_EVENT } from './cloudStorage.ts';
import {
  LOGIN_TIMEOUT_MS,
  NEXTCLOUD_PIECE,
  NextcloudStorage,
  connectNextcloud,
  hetznerAddress,
  normaliseNextcloudBase,
  readNextcloudAccount,
} from './nextcloud.ts';
import { cloudTargetList, saveAttachmentToCloud, setCloudFetch, uploadForShareLink } from './registry.ts';
import { FAKE_APP_PASSWORD, FAKE_USER, nextcloudFake, type NextcloudFake } from './testing/nextcloudFake.ts';

const ORIGIN = 'https://cloud.example.de';
const NOW = new Date('2026-12-17T10:00:00Z');

function fetchOf(fake: NextcloudFake) {
  return (url: string, init?: RequestInit) => fake.handle(new Request(url, init));
}

function storage(fake: NextcloudFake, password = FAKE_APP_PASSWORD): NextcloudStorage {
  return new NextcloudStorage(ORIGIN + '/', FAKE_USER, password, fetchOf(fake), () => NOW.getTime());
}

beforeEach(async () => {
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('isSecureContext', true);
  localStorage.clear();
  await loadSecrets();
  for (const name of Object.keys(exportSecrets())) await setSecret(name, '');
});
afterEach(() => setCloudFetch(null));

describe('attachment folder names', () => {
  it.each([
    ['a/b:c.pdf', 'a_b_c.pdf'],
    ['Rechnung #12 (100%).pdf', 'Rechnung _12 (100_).pdf'],
    ['x\\y*z?"<>|.txt', 'x_y_z_____.txt'],
    ['..', 'Datei'],
    ['', 'Datei'],
  ])('%j is stored as %j in the month folder', (name, cleaned) => {
    const where = attachmentCloudPath(name, NOW);
    expect(where.monthFolder).toBe('/Mail-Anhänge/2026-12');
    expect(where.path).toBe('/Mail-Anhänge/2026-12/' + NOW.getTime().toString(36) + '-' + cleaned);
  });
});

describe('Nextcloud addresses', () => {
  it.each([
    ['cloud.example.de/', 'https://cloud.example.de'],
    [' https://cloud.example.de/nextcloud// ', 'https://cloud.example.de/nextcloud'],
    ['http://127.0.0.1:8080', 'http://127.0.0.1:8080'],
    ['http://localhost/nc', 'http://localhost/nc'],
  ])('%j becomes %j', (input, base) => expect(normaliseNextcloudBase(input)).toBe(base));

  it.each([
    ['http://cloud.example.de', 'ohne Verschlüsselung'],
    ['http://192.168.1.5', 'ohne Verschlüsselung'],
    ['ftp://cloud.example.de', 'Adresse Ihrer Nextcloud'],
    ['https://anna:pw@cloud.example.de', 'Adresse Ihrer Nextcloud'],
    ['', 'Adresse Ihrer Nextcloud'],
  ])('%j is refused', (input, text) => expect(() => normaliseNextcloudBase(input)).toThrow(text));

  it.each([
    ['nx12345', 'https://nx12345.your-storageshare.de'],
    ['https://nx987.your-storageshare.de/apps/files', 'https://nx987.your-storageshare.de'],
    ['4711', 'https://nx4711.your-storageshare.de'],
  ])('Hetzner id %j gives %j', (id, address) => expect(hetznerAddress(id)).toBe(address));

  it.each(['nx12', 'cloud.example.de', 'nx12345.example.com'])('Hetzner id %j is refused', (id) =>
    expect(() => hetznerAddress(id)).toThrow('Bitte die Kennung Ihres Storage Share eingeben, z. B. nx12345 – sie steht in der Hetzner-Konsole.'),
  );
});

describe('Nextcloud storage', () => {
  it.each([
    ['5 MiB in one PUT', NEXTCLOUD_PIECE, ['PUT /remote.php/dav/files/anna/big.bin']],
    [
      '5 MiB + 1 in parts 00001 and 00002',
      NEXTCLOUD_PIECE + 1,
      ['MKCOL /remote.php/dav/uploads/anna/qvl-', 'PUT /remote.php/dav/uploads/anna/qvl-/00001', 'PUT /remote.php/dav/uploads/anna/qvl-/00002', 'MOVE /remote.php/dav/uploads/anna/qvl-/.file'],
    ],
  ])('uploads %s', async (_label, size, calls) => {
    const fake = nextcloudFake();
    const bytes = new Uint8Array(size).map((_, i) => i % 251);
    const progress: number[] = [];
    await storage(fake).upload('/big.bin', bytes, 'application/octet-stream', (done) => progress.push(done));
    expect(fake.requests.map((line) => line.replace(/qvl-[0-9a-z]+/, 'qvl-'))).toEqual(calls);
    expect(Buffer.from(fake.files.get('/big.bin')!).equals(Buffer.from(bytes))).toBe(true);
    expect(progress.at(-1)).toBe(size);
    if (calls.length > 1) {
      expect(progress).toEqual([NEXTCLOUD_PIECE, NEXTCLOUD_PIECE + 1]);
      for (const headers of fake.headers.slice(1)) {
        expect(headers.get('destination')).toBe(ORIGIN + '/remote.php/dav/files/anna/big.bin');
        expect(headers.get('oc-total-length')).toBe(String(size));
      }
    }
  });

  it('lists folders first in German order, skips the folder itself, and names a missing folder', async () => {
    const fake = nextcloudFake();
    const nc = storage(fake);
    await nc.ensureFolder('/Ablage');
    await nc.ensureFolder('/Ablage');
    await nc.ensureFolder('/Ablage/Zeugnisse');
    await nc.upload('/Ablage/Äpfel.txt', new TextEncoder().encode('abc'));
    await nc.upload('/Ablage/Birnen.txt', new TextEncoder().encode('de'));
    const entries = await nc.list('/Ablage');
    expect(entries.map((e) => [e.path, e.isDir, e.size])).toEqual([
      ['/Ablage/Zeugnisse', true, 0],
      ['/Ablage/Äpfel.txt', false, 3],
      ['/Ablage/Birnen.txt', false, 2],
    ]);
    expect(entries[1]!.modified).toBe('2026-12-17T08:00:00.000Z');
    expect(new TextDecoder().decode(await nc.download('/Ablage/Äpfel.txt'))).toBe('abc');
    await expect(nc.list('/Fehlt')).rejects.toThrow('Ordner nicht gefunden: Fehlt');
  });

  it('shares a read-only link with an expiry date and reports a 401 as an expired sign-in', async () => {
    const fake = nextcloudFake();
    const nc = storage(fake);
    await nc.upload('/plan.pdf', new Uint8Array(3));
    expect(await nc.shareLink('/plan.pdf', 30)).toBe(ORIGIN + '/s/share1');
    expect(fake.shares).toEqual([{ path: '/plan.pdf', shareType: '3', permissions: '1', expireDate: '2027-01-16' }]);
    await expect(nc.shareLink('/fehlt.pdf')).rejects.toThrow('Nextcloud-Fehler 404: Wrong path, file/folder does not exist');
    await expect(storage(fake, 'falsch').list('/')).rejects.toThrow('Nextcloud: Anmeldung abgelaufen – bitte neu verbinden.');
    await expect(new NextcloudStorage(ORIGIN, FAKE_USER, 'x', async () => Promise.reject(new TypeError('connection refused'))).list()).rejects.toThrow(
      'Nextcloud nicht erreichbar: connection refused',
    );
  });

  it('uploads for a share link into the month folder', async () => {
    const fake = nextcloudFake();
    const percents: number[] = [];
    const link = await uploadForShareLink(storage(fake), { name: 'a/b:c.pdf', bytes: new Uint8Array(NEXTCLOUD_PIECE * 2 + 5) }, 30, (p) => percents.push(p), NOW);
    expect(link).toBe(ORIGIN + '/s/share1');
    const path = '/Mail-Anhänge/2026-12/' + NOW.getTime().toString(36) + '-a_b_c.pdf';
    expect(fake.files.get(path)?.byteLength).toBe(NEXTCLOUD_PIECE * 2 + 5);
    expect(fake.shares[0]).toMatchObject({ path });
    expect(percents).toEqual([50, 100, 100]);
  });
});

describe('Nextcloud sign-in by Login Flow', () => {
  function clock() {
    let now = NOW.getTime();
    return { now: () => now, sleep: async (ms: number) => void (now += ms) };
  }

  it('polls until access is granted, stores the app password and saves the chat account alongside', async () => {
    const fake = nextcloudFake({ server: ORIGIN + '/' });
    const opened: string[] = [];
    const events: string[] = [];
    window.addEventListener(CLOUD_EVENT, () => events.push('change'));
    let polls = 0;
    const fetcher = async (url: string, init?: RequestInit) => {
      if (url.endsWith('/login/v2/poll') && ++polls === 3) fake.grant();
      return fake.handle(new Request(url, init));
    };
    const user = await connectNextcloud('cloud.example.de', () => undefined, { fetch: fetcher, open: async (url) => (opened.push(url), true), ...clock() });
    expect(user).toBe(FAKE_USER);
    expect(opened).toEqual([ORIGIN + '/login/v2/flow/abc']);
    expect(polls).toBe(3);
    expect(readNextcloudAccount()).toEqual({ baseUrl: ORIGIN, user: FAKE_USER, appPassword: FAKE_APP_PASSWORD });
    expect(JSON.parse(getSecret(CHAT_ACCOUNTS_SECRET))).toEqual([{ service: 'nextcloud', baseUrl: ORIGIN, user: FAKE_USER, token: FAKE_APP_PASSWORD }]);
    expect(localStorage.length === 0 || !JSON.stringify({ ...localStorage }).includes(FAKE_APP_PASSWORD)).toBe(true);
    expect(events).toEqual(['change']);

    setCloudFetch(fetchOf(fake));
    expect(cloudTargetList()).toEqual([{ id: 'nextcloud', label: 'Nextcloud' }]);
  });

  it('hands the login address to the caller when no window opens, and gives up after ten minutes', async () => {
    const fake = nextcloudFake();
    const shown: string[] = [];
    const time = clock();
    await expect(connectNextcloud('https://cloud.example.de', (url) => shown.push(url), { fetch: fetchOf(fake), open: async () => false, ...time })).rejects.toThrow(
      'Die Anmeldung bei Nextcloud wurde nicht rechtzeitig bestätigt. Bitte noch einmal versuchen.',
    );
    expect(shown).toEqual([ORIGIN + '/login/v2/flow/abc']);
    expect(time.now() - NOW.getTime()).toBeGreaterThan(LOGIN_TIMEOUT_MS);
    expect(fake.requests.filter((line) => line === 'POST /login/v2/poll').length).toBe(240);
    expect(readNextcloudAccount()).toBeNull();
  });

  it.each([
    ['a server that is no Nextcloud', 'https://cloud.example.de', async () => new Response('nope', { status: 404 }), 'Unter dieser Adresse antwortet keine Nextcloud.'],
    ['plain http to another machine', 'http://cloud.example.de', async () => new Response('{}'), 'ohne Verschlüsselung'],
  ])('refuses %s before anything is stored', async (_label, address, answer, text) => {
    const seen: string[] = [];
    const fetcher = async (url: string) => (seen.push(url), answer());
    await expect(connectNextcloud(address, () => undefined, { fetch: fetcher, open: async () => true, ...clock() })).rejects.toThrow(text);
    expect(readNextcloudAccount()).toBeNull();
    if (address.startsWith('http:')) expect(seen).toEqual([]);
  });
});

describe('saving a received attachment', () => {
  it('lands in the month folder under its cleaned name, and failures are told', async () => {
    const fake = nextcloudFake();
    setCloudFetch(fetchOf(fake));
    const notices: string[] = [];
    expect(await saveAttachmentToCloud('nextcloud', { name: 'x.pdf', contentType: 'application/pdf', bytes: async () => new Uint8Array(1) }, (n) => notices.push(n))).toBe(false);
    await setSecret('nextcloud-account', JSON.stringify({ baseUrl: ORIGIN, user: FAKE_USER, appPassword: FAKE_APP_PASSWORD }));
    const file = { name: 'Angebot 3/2026.pdf', contentType: 'application/pdf', bytes: async () => new Uint8Array([1, 2, 3]) };
    expect(await saveAttachmentToCloud('nextcloud', file, (n) => notices.push(n), NOW)).toBe(true);
    expect(fake.files.get('/Mail-Anhänge/2026-12/Angebot 3_2026.pdf')).toEqual(new Uint8Array([1, 2, 3]));
    await setSecret('nextcloud-account', JSON.stringify({ baseUrl: ORIGIN, user: FAKE_USER, appPassword: 'alt' }));
    expect(await saveAttachmentToCloud('nextcloud', file, (n) => notices.push(n), NOW)).toBe(false);
    expect(notices).toEqual([
      'Kein Cloud-Speicher verbunden.',
      '„Angebot 3/2026.pdf“ in Nextcloud gespeichert (/Mail-Anhänge/2026-12)',
      'Speichern in Nextcloud fehlgeschlagen: Nextcloud: Anmeldung abgelaufen – bitte neu verbinden.',
    ]);
    expect(readNextcloudAccount()?.appPassword).toBe('alt');
  });
});

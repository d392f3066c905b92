import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CompanyPolicy } from '../../core/companyPolicy.ts';
import { exportSecrets, getSecret, loadSecrets, setSecret } from '../../core/secrets.ts';
import { resetEndpoints, setEndpointForTest } from '../../core/endpoints.ts';

const policy: { value: CompanyPolicy | null; known: boolean } = { value: null, known: true };
vi.mock('../../core/companyPolicy.ts', async (original) => {
  const real = await original<typeof import('../../core/companyPolicy.ts')>();
  return { ...real, currentPolicy: () => policy.value, policyKnown: () => policy.known };
});
vi.mock('../../backends/graph/msSignIn.ts', () => ({
  getExtraToken: async () => 'graph-token',
  requestConsent: async () => undefined,
}));

const { deriveSealKey, sealContent } = await import('./sealedBox.ts');
const { effectiveSyncTarget, settledSyncResult, settingsHash, SyncLockedError } = await import('./syncState.ts');
const { setOneDriveFetch, uploadToOneDrive } = await import('./oneDrive.ts');
const webDav = await import('./webDav.ts');
const { syncSettingsNow } = await import('./syncRun.ts');

beforeEach(async () => {
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('isSecureContext', true);
  localStorage.clear();
  policy.value = null;
  policy.known = true;
  await loadSecrets();
  for (const name of Object.keys(exportSecrets())) await setSecret(name, '');
});
afterEach(() => {
  setOneDriveFetch(null);
  webDav.setWebDavFetch(null);
});

describe('carrier choice', () => {
  it.each([
    // policy target, user's choice, OneDrive switch, graph → carrier
    [undefined, null, null, true, 'onedrive'],
    [undefined, null, 'off', true, 'off'],
    [undefined, null, null, false, 'off'],
    [undefined, 'webdav', null, true, 'webdav'],
    [undefined, 'off', null, true, 'off'],
    ['webdav', 'onedrive', null, true, 'webdav'],
    ['webdav', 'off', null, true, 'off'],
    ['onedrive', 'webdav', null, true, 'onedrive'],
    ['onedrive', null, null, false, 'off'],
    ['off', 'webdav', null, true, 'off'],
  ] as const)('policy %s, choice %s, switch %s, graph %s → %s', (target, choice, switchValue, graph, expected) => {
    policy.value = target ? { settingsSyncTarget: target } : null;
    if (choice) localStorage.setItem('quorvel.sync-target', choice);
    if (switchValue) localStorage.setItem('tarvik-mail.cloud-settings', switchValue);
    expect(effectiveSyncTarget(graph)).toBe(expected);
  });

  it('mode "off" stops OneDrive even when chosen', () => {
    policy.value = { settingsSync: 'off' };
    localStorage.setItem('quorvel.sync-target', 'onedrive');
    expect(effectiveSyncTarget(true)).toBe('off');
  });
});

describe('a run without work', () => {
  it.each([
    // policy known, graph, user's choice → answer before loading the run (null: the run has work)
    [false, true, 'webdav', 'idle'],
    [true, false, null, 'off'],
    [true, false, 'webdav', null],
    [true, true, null, null],
    [true, true, 'off', null],
  ] as const)('known %s, graph %s, choice %s → %s', async (known, graph, choice, expected) => {
    policy.known = known;
    if (choice) localStorage.setItem('quorvel.sync-target', choice);
    expect(settledSyncResult(graph)).toBe(expected);
    // The run itself answers the same where it ends early.
    if (expected !== null) expect(await syncSettingsNow(graph)).toBe(expected);
  });
});

describe('settingsHash', () => {
  it.each([
    [{ 'quorvel.language': 'de', 'quorvel.snoozes': '{}', 'qvl-device.x': '1' }, false, 'd8awth-42'],
    [{ 'quorvel.language': 'de', 'quorvel.snoozes': '{}' }, true, '16tv5mh-23'],
    [{ 'quorvel.language': 'dé' }, false, '19f2dvh-23'],
  ])('%j (live left out: %s) → %s', (entries, excludeLive, expected) => {
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    expect(settingsHash(excludeLive, 'sync-seal-key')).toBe(expected);
  });
});

/** A tiny app folder: one item, its version, the requests seen. */
function fakeOneDrive(initial: string | null) {
  const state = { body: initial, version: initial ? '2026-12-01T00:00:00Z' : null, log: [] as string[] };
  setOneDriveFetch(async (url, init = {}) => {
    const method = init.method ?? 'GET';
    state.log.push(method + ' ' + url.replace(/^.*\/v1\.0/, '') + ' ' + new Headers(init.headers).get('authorization'));
    if (method === 'PUT') {
      state.body = String(init.body);
      state.version = new Date(Date.parse(state.version ?? '2026-12-01T00:00:00Z') + 1000).toISOString();
      return new Response('{}', { status: 201 });
    }
    if (state.body === null) return new Response('{"error":{"code":"itemNotFound"}}', { status: 404 });
    if (url.endsWith(':/content')) return new Response(state.body);
    return Response.json({ lastModifiedDateTime: state.version });
  });
  return state;
}

describe('OneDrive', () => {
  it('uploads with a bearer and keeps a sealed part that belongs to another passphrase', async () => {
    const foreignKey = await deriveSealKey('fremde Passphrase xyz', undefined, 100_000);
    const foreign = await sealContent({ secrets: { 'odoo-api-key': 'fremd' }, local: {} }, foreignKey);
    const drive = fakeOneDrive(JSON.stringify({ v: 1, exportedAt: '', local: {}, secrets: {}, sealed: foreign }));
    localStorage.setItem('quorvel.sync-sealed', 'on');
    localStorage.setItem('quorvel.pref.undoSeconds', '20');
    await setSecret('sync-seal-key', JSON.stringify(await deriveSealKey('meine Passphrase 123', undefined, 100_000)));
    await uploadToOneDrive();
    expect(drive.log).toContain('PUT /me/drive/special/approot:/quorvel-einstellungen.json:/content Bearer graph-token');
    const written = JSON.parse(drive.body!);
    expect(written.sealed).toEqual(foreign);
    expect(written.local).toEqual({ 'quorvel.pref.undoSeconds': '20', 'quorvel.sync-sealed': 'on' });
    expect(localStorage.getItem('tarvik-mail.transfer-offered')).toBe('1');
  });

  it('a snooze-only change from another device is "live"; a setting change is "restored"; nothing changed is "idle"', async () => {
    const drive = fakeOneDrive(null);
    localStorage.setItem('quorvel.language', 'de');
    expect(await syncSettingsNow(true)).toBe('uploaded');
    expect(await syncSettingsNow(true)).toBe('idle');
    const remote = JSON.parse(drive.body!);
    remote.local['quorvel.snoozes'] = JSON.stringify({ 'a:1': { until: '2026-12-20T08:00:00.000Z', at: '2026-12-16T08:00:00.000Z' } });
    drive.body = JSON.stringify(remote);
    drive.version = '2026-12-16T08:00:00Z';
    const live = vi.fn();
    window.addEventListener('quorvel:settings-live', live);
    expect(await syncSettingsNow(true)).toBe('live');
    expect(live).toHaveBeenCalledTimes(1);
    remote.local['quorvel.region'] = 'AT';
    drive.body = JSON.stringify(remote);
    drive.version = '2026-12-16T09:00:00Z';
    expect(await syncSettingsNow(true)).toBe('restored');
    expect(localStorage.getItem('quorvel.region')).toBe('AT');
    window.removeEventListener('quorvel:settings-live', live);
  });

  it('policy "off" rewrites a copy with a sealed part once without it and raises the notice', async () => {
    const key = await deriveSealKey('meine Passphrase 123', undefined, 100_000);
    const drive = fakeOneDrive(JSON.stringify({ v: 1, exportedAt: 'x', local: { 'quorvel.language': 'de', 'foo.token': 'plain' }, secrets: {}, sealed: await sealContent({ secrets: {}, local: {} }, key) }));
    policy.value = { settingsSync: 'off' };
    expect(await syncSettingsNow(true)).toBe('off');
    expect(JSON.parse(drive.body!)).toEqual({ v: 1, exportedAt: 'x', local: { 'quorvel.language': 'de' }, secrets: {} });
    expect(localStorage.getItem('quorvel.sync-secrets-notice')).toBe('pending');
    expect(await syncSettingsNow(true)).toBe('off');
    expect(drive.log.filter((l) => l.startsWith('PUT'))).toHaveLength(1);
  });
});

describe('WebDAV', () => {
  it.each([
    ['http://dav.example/ordner/', 'Bitte eine vollständige Adresse mit https:// eingeben.'],
    ['https://dav.example/ordner/?x=1', 'Bitte eine vollständige Adresse mit https:// eingeben.'],
    ['https://anna:pw@dav.example/ordner/', 'Bitte eine vollständige Adresse mit https:// eingeben.'],
    ['kein url', 'Bitte eine vollständige Adresse mit https:// eingeben.'],
    ['https://other.example/dav/', 'Ihr Unternehmen gibt für den Abgleich einen anderen Server vor.'],
  ])('refuses %s', async (url, message) => {
    policy.value = { settingsSyncUrl: 'https://dav.example/' };
    await expect(webDav.saveWebDavAccount({ url, user: 'anna', password: 'pw' })).rejects.toThrow(message);
    expect(getSecret('webdav-sync-account')).toBe('');
  });

  it('normalises the address to one trailing slash', async () => {
    await webDav.saveWebDavAccount({ url: 'https://dav.example/a/b//', user: ' anna ', password: 'pw' });
    expect(JSON.parse(getSecret('webdav-sync-account'))).toEqual({ url: 'https://dav.example/a/b/', user: 'anna', password: 'pw' });
  });

  it.each([
    [401, 'WebDAV: Anmeldung abgelehnt – bitte Zugangsdaten bzw. App-Passwort prüfen.'],
    [403, 'WebDAV: Anmeldung abgelehnt – bitte Zugangsdaten bzw. App-Passwort prüfen.'],
    [500, 'WebDAV: 500'],
  ])('a %d answer reads "%s"', async (status, message) => {
    await webDav.saveWebDavAccount({ url: 'https://dav.example/q/', user: 'anna', password: 'pw' });
    localStorage.setItem('quorvel.sync-webdav', 'custom');
    webDav.setWebDavFetch(async () => new Response('', { status }));
    await expect(webDav.webDavVersion(webDav.webDavLocation()!)).rejects.toThrow(message);
  });

  it('travels in the web build as JSON through the gateway\'s DAV route', async () => {
    await webDav.saveWebDavAccount({ url: 'https://dav.example/q/', user: 'anna', password: 'pw' });
    localStorage.setItem('quorvel.sync-webdav', 'custom');
    setEndpointForTest('gateway', 'https://gw.test');
    const routed: { url: string; method: string; headers: Record<string, string>; body?: string }[] = [];
    const files = new Map<string, string>();
    vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
      expect(String(input)).toBe('https://gw.test/v1/dav');
      const request = JSON.parse(String(init?.body)) as (typeof routed)[number];
      routed.push(request);
      if (request.headers.authorization !== 'Basic ' + btoa('anna:pw')) return new Response('', { status: 401 });
      if (request.method === 'PUT') files.set(request.url, request.body ?? '');
      if (request.method === 'GET') return files.has(request.url) ? new Response(files.get(request.url)) : new Response('', { status: 404 });
      return new Response('', { status: 201 });
    });
    try {
      const location = webDav.webDavLocation()!;
      expect(await webDav.webDavRead(location)).toBeNull();
      await webDav.webDavWrite(location, '{"sealed":true}');
      expect(await webDav.webDavRead(location)).toBe('{"sealed":true}');
      expect(routed[1]).toEqual({ url: 'https://dav.example/q/einstellungen-verschluesselt.json', method: 'PUT', headers: { authorization: 'Basic ' + btoa('anna:pw'), 'content-type': 'application/json' }, body: '{"sealed":true}' });
      await setSecret('webdav-sync-account', JSON.stringify({ url: 'https://dav.example/q/', user: 'anna', password: 'falsch' }));
      await expect(webDav.webDavRead(webDav.webDavLocation()!)).rejects.toThrow('WebDAV: Anmeldung abgelehnt');
    } finally {
      vi.unstubAllGlobals();
      resetEndpoints();
    }
  });

  it('reads the version from the first getetag of any prefix', async () => {
    await webDav.saveWebDavAccount({ url: 'https://dav.example/q/', user: 'anna', password: 'pw' });
    localStorage.setItem('quorvel.sync-webdav', 'custom');
    webDav.setWebDavFetch(async () => new Response('<D:multistatus xmlns:D="DAV:"><D:response><D:propstat><D:prop><D:GetETag> "abc" </D:GetETag></D:prop></D:propstat></D:response></D:multistatus>', { status: 207 }));
    expect(await webDav.webDavVersion(webDav.webDavLocation()!)).toBe('"abc"');
  });

  it('never overwrites a file sealed with another passphrase on an ordinary upload', async () => {
    await webDav.saveWebDavAccount({ url: 'https://dav.example/q/', user: 'anna', password: 'pw' });
    localStorage.setItem('quorvel.sync-webdav', 'custom');
    const other = await deriveSealKey('fremde Passphrase xyz', undefined, 100_000);
    const { sealBundleText } = await import('./sealedBox.ts');
    const file = JSON.stringify({ format: 'quorvel-e2e-settings', v: 1, box: await sealBundleText('{"v":1,"local":{}}', other) });
    const methods: string[] = [];
    webDav.setWebDavFetch(async (_url, init = {}) => {
      methods.push(init.method ?? 'GET');
      return new Response(file);
    });
    await setSecret('webdav-sync-key', JSON.stringify(await deriveSealKey('meine Passphrase 123', undefined, 100_000)));
    await expect(webDav.uploadToWebDav()).rejects.toBeInstanceOf(SyncLockedError);
    expect(methods).toEqual(['GET']);
    expect((await webDav.webDavSyncStatus()).remote).toBe('other');
    await expect(webDav.joinWebDavSync('falsche Passphrase 1')).rejects.toThrow('Die Passphrase stimmt nicht.');
    expect(JSON.parse(getSecret('webdav-sync-key')).salt).not.toBe(other.salt);
  });

  it.each(['{"format":"other","v":1}', 'kein json', '{"format":"quorvel-e2e-settings","v":1,"box":{}}'])('refuses the envelope %s', (text) => {
    expect(() => webDav.parseEnvelope(text)).toThrow('Keine gültige verschlüsselte Sicherung von Quorvel.app.');
  });

  it('builds the Nextcloud location and refuses one that is not the policy server', async () => {
    await setSecret('nextcloud-account', JSON.stringify({ baseUrl: 'cloud.example.de/', user: 'anna maier', appPassword: 'app-pw' }));
    expect(webDav.webDavLocation('nextcloud')).toMatchObject({
      folder: 'https://cloud.example.de/remote.php/dav/files/anna%20maier/Quorvel.app/',
      file: 'https://cloud.example.de/remote.php/dav/files/anna%20maier/Quorvel.app/einstellungen-verschluesselt.json',
      auth: 'Basic ' + btoa('anna maier:app-pw'),
      mkcol: true,
    });
    policy.value = { settingsSyncUrl: 'https://andere.example.de' };
    expect(webDav.webDavLocation('nextcloud')).toBeNull();
  });
});

import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Secrets = typeof import('./secrets.ts');

const PASSWORD = 'Sehr-geheim-4711';

/** A fresh copy of the module: what a page load (or another tab) sees. */
async function freshStore(): Promise<Secrets> {
  vi.resetModules();
  return import('./secrets.ts');
}

async function unlocked(): Promise<Secrets> {
  const store = await freshStore();
  await store.loadSecrets();
  expect(store.secretsUnlocked()).toBe(true);
  return store;
}

function allStoredText(): string {
  const parts: string[] = [];
  for (const storage of [localStorage, sessionStorage]) {
    for (let i = 0; i < storage.length; i++) {
      const name = storage.key(i)!;
      parts.push(name, storage.getItem(name) ?? '');
    }
  }
  return parts.join('\n');
}

beforeEach(() => {
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('isSecureContext', true);
  localStorage.clear();
  sessionStorage.clear();
});

afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});

describe('the secrets store', () => {
  it('starts empty, writes nothing until the first change, and keeps secrets encrypted over a reload', async () => {
    const first = await unlocked();
    expect(first.getSecret('imap-password')).toBe('');
    expect(localStorage.length + sessionStorage.length).toBe(0);

    expect(await first.setSecret('imap-password', PASSWORD)).toBe(true);
    expect(await first.setSecret('webex-token', 'sitzung-123', { sessionOnly: true })).toBe(true);
    expect(allStoredText()).not.toContain(PASSWORD);
    expect(allStoredText()).not.toContain('sitzung-123');

    const entry = JSON.parse(localStorage.getItem('tarvik-mail.secrets.v1')!) as Record<string, string>;
    expect(Object.keys(entry)).toEqual(['iv', 'data']);
    expect(atob(entry.iv!)).toHaveLength(12);
    const plainLength = JSON.stringify({ 'imap-password': PASSWORD }).length;
    expect(atob(entry.data!)).toHaveLength(plainLength + 16);

    const second = await unlocked();
    expect(second.getSecret('imap-password')).toBe(PASSWORD);
    expect(second.getSecret('webex-token')).toBe('sitzung-123');

    // A new browser session loses the session map only.
    sessionStorage.clear();
    const third = await unlocked();
    expect([third.getSecret('imap-password'), third.getSecret('webex-token')]).toEqual([PASSWORD, '']);
  });

  it('moves a secret between the maps, deletes with the empty text, and never exports session secrets', async () => {
    const store = await unlocked();
    await store.setSecret('google-token', 'persistent');
    await store.setSecret('google-token', 'session', { sessionOnly: true });
    expect(store.exportSecrets()).toEqual({});
    expect(store.getSecret('google-token')).toBe('session');

    await store.importSecrets({ 'google-token': 'imported', 'odoo-api-key': 'k1', 'zoom-token': '' });
    // the session value shadows the imported one
    expect(store.getSecret('google-token')).toBe('session');
    expect(store.exportSecrets()).toEqual({ 'google-token': 'imported', 'odoo-api-key': 'k1' });

    await store.importSecrets({ 'odoo-api-key': '' });
    expect(store.getSecret('odoo-api-key')).toBe('k1');

    await store.setSecret('google-token', '');
    expect(store.getSecret('google-token')).toBe('');
    const reloaded = await unlocked();
    expect(reloaded.getSecret('google-token')).toBe('');
    expect(reloaded.getSecret('odoo-api-key')).toBe('k1');
  });

  it('runs saves in order; each writes the maps as they are when it runs', async () => {
    const store = await unlocked();
    const writes = vi.spyOn(Storage.prototype, 'setItem');
    const results = await Promise.all([store.setSecret('a', '1'), store.setSecret('b', '2')]);
    expect(results).toEqual([true, true]);
    expect(writes.mock.calls.filter(([name]) => name === 'tarvik-mail.secrets.v1')).toHaveLength(2);
    const reloaded = await unlocked();
    expect([reloaded.getSecret('a'), reloaded.getSecret('b')]).toEqual(['1', '2']);
  });

  it('reports failure when the store is locked or the save fails, and never claims a lost secret saved', async () => {
    // locked: not unlocked yet
    const early = await freshStore();
    expect(await early.setSecret('imap-password', PASSWORD)).toBe(false);
    expect(early.getSecret('imap-password')).toBe(PASSWORD); // in memory for this page

    // locked: no secure context, so no Web Crypto
    vi.stubGlobal('isSecureContext', undefined);
    const insecure = await freshStore();
    await insecure.loadSecrets();
    expect(insecure.secretsUnlocked()).toBe(false);
    expect(await insecure.setSecret('imap-password', PASSWORD)).toBe(false);
    vi.stubGlobal('isSecureContext', true);

    // locked: IndexedDB refuses
    vi.stubGlobal('indexedDB', {
      open: () => {
        throw new DOMException('refused', 'InvalidStateError');
      },
    });
    const noDb = await freshStore();
    await expect(noDb.loadSecrets()).resolves.toBeUndefined();
    expect(await noDb.setSecret('imap-password', PASSWORD)).toBe(false);
    vi.stubGlobal('indexedDB', new IDBFactory());

    // unlocked, but local storage is full
    const full = await unlocked();
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(await full.setSecret('imap-password', PASSWORD)).toBe(false);
    setItem.mockRestore();
    expect(await full.setSecret('other', 'x')).toBe(true);
    expect(localStorage.length).toBe(1);
  });

  it('gives an empty map and a notice for entries it cannot decrypt, and goes on working', async () => {
    const cases: [string, (store: Secrets) => Promise<void>][] = [
      ['damaged JSON', async () => localStorage.setItem('tarvik-mail.secrets.v1', '{"iv":"AAAA')],
      ['bad base64', async () => localStorage.setItem('tarvik-mail.secrets.v1', '{"iv":"%%%","data":"!!"}')],
      [
        'written with another key (lost key database)',
        async (store) => {
          await store.setSecret('imap-password', PASSWORD);
          vi.stubGlobal('indexedDB', new IDBFactory());
        },
      ],
    ];
    for (const [name, prepare] of cases) {
      localStorage.clear();
      vi.stubGlobal('indexedDB', new IDBFactory());
      await prepare(await unlocked());
      const events: string[] = [];
      const onNotice = (event: Event) => events.push(String((event as CustomEvent).detail));
      window.addEventListener('quorvel:secrets-notice', onNotice);
      const notify = vi.fn();
      const store = await freshStore();
      await expect(store.loadSecrets({ notify }), name).resolves.toBeUndefined();
      window.removeEventListener('quorvel:secrets-notice', onNotice);
      expect(store.getSecret('imap-password'), name).toBe('');
      expect(store.secretsNotice(), name).toBe(store.TEXT_SECRETS_UNREADABLE);
      expect(notify, name).toHaveBeenCalledWith(store.TEXT_SECRETS_UNREADABLE);
      expect(events, name).toEqual([store.TEXT_SECRETS_UNREADABLE]);
      expect(await store.setSecret('imap-password', 'neu'), name).toBe(true);
    }
    const clean = await unlocked();
    expect(clean.secretsNotice()).toBeNull();
    expect(clean.getSecret('imap-password')).toBe('neu');
  });

  it('moves legacy plain entries into the encrypted map', async () => {
    const first = await unlocked();
    await first.setSecret('google-token', 'kept');
    localStorage.setItem('tarvik-mail.imap-password', PASSWORD);
    localStorage.setItem('tarvik-mail.webex-token', '');
    localStorage.setItem('tarvik-mail.google-token', 'old plain');
    localStorage.setItem('tarvik-mail.other', 'not a legacy secret');

    const store = await unlocked();
    expect(store.getSecret('imap-password')).toBe(PASSWORD);
    expect(store.getSecret('google-token')).toBe('kept');
    expect(store.getSecret('webex-token')).toBe('');
    for (const name of ['imap-password', 'webex-token', 'google-token']) {
      expect(localStorage.getItem('tarvik-mail.' + name), name).toBeNull();
    }
    expect(localStorage.getItem('tarvik-mail.other')).toBe('not a legacy secret');
    expect(allStoredText()).not.toContain(PASSWORD);
    expect((await unlocked()).getSecret('imap-password')).toBe(PASSWORD);
  });

  it('keeps a legacy plain entry when its encrypted copy could not be saved', async () => {
    localStorage.setItem('tarvik-mail.imap-password', PASSWORD);
    const original = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, name, value) {
      if (name === 'tarvik-mail.secrets.v1') throw new DOMException('full', 'QuotaExceededError');
      original.call(this, name, value);
    });
    const store = await unlocked();
    expect(store.getSecret('imap-password')).toBe(PASSWORD);
    expect(localStorage.getItem('tarvik-mail.imap-password')).toBe(PASSWORD);
  });

  it('unlocks from a key lookup started before the page loaded, also when that lookup failed or a reset came in between', async () => {
    const saved = await unlocked();
    await saved.setSecret('imap-password', PASSWORD);
    const factory = indexedDB;
    const refusing = {
      open: () => {
        throw new DOMException('refused', 'InvalidStateError');
      },
    };
    // name, the factory the first module meets, what happens before the unlock, the secret read, unlocked
    const cases: [string, unknown, (store: Secrets) => Promise<void>, string, boolean][] = [
      ['early lookup', factory, async () => undefined, PASSWORD, true],
      ['IndexedDB refuses', refusing, async () => undefined, '', false],
      ['reset before the unlock', factory, (store) => store.resetSecrets(), '', false],
    ];
    for (const [name, first, between, expected, unlockedAfter] of cases) {
      vi.stubGlobal('indexedDB', first);
      const open = vi.spyOn(factory, 'open');
      const store = await freshStore();
      store.startKeyLookup();
      store.startKeyLookup();
      await between(store);
      await expect(store.loadSecrets(), name).resolves.toBeUndefined();
      expect(store.getSecret('imap-password'), name).toBe(expected);
      expect(store.secretsUnlocked(), name).toBe(unlockedAfter);
      // The unlock went on from the early lookup: the key database was opened once.
      if (first === factory) expect(open, name).toHaveBeenCalledTimes(1);
      open.mockRestore();
    }
  });

  it('lets two tabs that start together agree on one key', async () => {
    const tabA = await freshStore();
    const tabB = await freshStore();
    await Promise.all([tabA.loadSecrets(), tabB.loadSecrets()]);

    expect(await tabA.setSecret('from-a', 'A')).toBe(true);
    expect((await unlocked()).getSecret('from-a')).toBe('A');
    expect(await tabB.setSecret('from-b', 'B')).toBe(true);
    expect((await unlocked()).getSecret('from-b')).toBe('B');
  });

  it('resets to a locked, empty store and deletes the key database', async () => {
    const store = await unlocked();
    await store.setSecret('imap-password', PASSWORD);
    await store.setSecret('s', 'x', { sessionOnly: true });
    const pending = store.setSecret('late', 'y');
    await store.resetSecrets();
    await pending;
    expect(store.getSecret('imap-password')).toBe('');
    expect(localStorage.getItem('tarvik-mail.secrets.v1')).toBeNull();
    expect(sessionStorage.getItem('tarvik-mail.session-secrets.v1')).toBeNull();
    expect(await indexedDB.databases()).toEqual([]);
    expect(await store.setSecret('imap-password', PASSWORD)).toBe(false);
    await store.loadSecrets();
    expect(store.secretsUnlocked()).toBe(false);

    const next = await unlocked();
    expect(next.getSecret('imap-password')).toBe('');
  });
});

import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { exportSecrets, getSecret, loadSecrets, setSecret } from '../../core/secrets.ts';
import {
  FIXED_KEY_COUNT,
  PREFIX_COUNT,
  credentialHostChanges,
  isSyncedKey,
  parseSettingsBundle,
  restoreSettingsBundle,
  saveSyncBase,
  type SettingsBundle,
} from './bundle.ts';
import {
  PassphraseError,
  deriveSealKey,
  isSealedBox,
  openBundleText,
  openSealed,
  openSealedWithPassphrase,
  sealBundleText,
  sealContent,
  sealWithPassphrase,
} from './sealedBox.ts';

const FAST = 100_000;

beforeEach(async () => {
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('isSecureContext', true);
  localStorage.clear();
  await loadSecrets();
  for (const name of Object.keys(exportSecrets())) await setSecret(name, '');
});

function bundle(local: Record<string, string>, extra: Partial<SettingsBundle> = {}): SettingsBundle {
  return { v: 1, exportedAt: '2026-12-01T10:00:00.000Z', local, secrets: {}, ...extra };
}

describe('sealed box', () => {
  it('opens with its key and refuses the other form, another key and altered data', async () => {
    const key = await deriveSealKey('ein langer Satz zum Merken', undefined, FAST);
    const other = await deriveSealKey('ein anderer Satz zum Merken', key.salt, FAST);
    const secrets = await sealContent({ secrets: { 'odoo-api-key': 'k-1' }, local: {} }, key);
    const whole = await sealBundleText('{"v":1}', key);
    expect(await openSealed(secrets, key)).toEqual({ secrets: { 'odoo-api-key': 'k-1' }, local: {} });
    expect(await openBundleText(whole, key)).toBe('{"v":1}');
    const tampered = { ...secrets, data: secrets.data.slice(0, -4) + (secrets.data.endsWith('AAA=') ? 'BBB=' : 'AAA=') };
    for (const attempt of [
      () => openBundleText(secrets, key),
      () => openSealed({ ...whole }, key),
      () => openSealed(secrets, other),
      () => openSealed(tampered, key),
      () => openSealed({ ...secrets, iv: '***' }, key),
    ]) {
      await expect(attempt()).rejects.toBeInstanceOf(PassphraseError);
    }
    await expect(openSealed(secrets, other)).rejects.toThrow('Die Passphrase stimmt nicht.');
  });

  it('derives one key from a composed and a decomposed "ü"', async () => {
    const composed = await deriveSealKey('Grüße aus Köln am Rhein', undefined, FAST);
    const decomposed = await deriveSealKey('Gru\u0308ße aus Ko\u0308ln am Rhein', composed.salt, FAST);
    expect(decomposed.key).toBe(composed.key);
    const box = await sealWithPassphrase({ secrets: { a: 'b' }, local: {} }, 'Grüße aus Köln am Rhein', FAST);
    expect((await openSealedWithPassphrase(box, 'Gru\u0308ße aus Ko\u0308ln am Rhein')).content.secrets).toEqual({ a: 'b' });
  });

  it.each([
    [99_999, false],
    [100_000, true],
    [10_000_000, true],
    [10_000_001, false],
    [600_000.5, false],
  ])('a bundle sealed with %d iterations keeps its sealed part: %s', (iter, kept) => {
    const sealed = { alg: 'PBKDF2-SHA256/AES-GCM-256', iter, salt: 'AAAA', iv: 'AAAA', data: 'AAAA' };
    expect(isSealedBox(sealed)).toBe(kept);
    expect(parseSettingsBundle(JSON.stringify(bundle({ 'quorvel.language': 'de' }, { sealed }))).sealed !== undefined).toBe(kept);
  });
});

describe('which keys travel', () => {
  it.each([
    ['quorvel.pref.undoSeconds', true],
    ['quorvel.pref.openai-apikey', false],
    ['quorvel.pref.OAuthState', false],
    ['tarvik-mail.setting.odoo-url', true],
    ['tarvik-mail.setting.ics-subscriptions', false],
    ['tarvik-mail.today-invoices:acc', true],
    ['tarvik-mail.today-invoices.acc', false],
    ['quorvel.push-ms', true],
    ['qvl-device.sync-base', false],
    ['tarvik-mail.secrets.v1', false],
    ['quorvel.sync-target', false],
    ['quorvel.snoozes', true],
  ])('%s → %s', (key, travels) => {
    expect(isSyncedKey(key)).toBe(travels);
  });

  it('has the twelve prefixes and seventy-three fixed keys', () => {
    expect([PREFIX_COUNT, FIXED_KEY_COUNT]).toEqual([12, 73]);
  });
});

describe('parsing a backup file', () => {
  it.each(['nicht json', '{"v":2,"local":{}}', '{"v":1,"local":null}', '{"v":1,"local":[]}', '[]'])('refuses %s', (text) => {
    expect(() => parseSettingsBundle(text)).toThrow('Keine gültige Sicherung von quorvel.app.');
  });
});

describe('restore', () => {
  it('keeps a change made on this device since the last sync, merges a merged key and leaves absent keys alone', async () => {
    localStorage.setItem('quorvel.pref.undoSeconds', '10');
    localStorage.setItem('quorvel.pref.density', 'compact');
    localStorage.setItem('quorvel.language', 'en');
    localStorage.setItem('tarvik-mail.webex-seen', JSON.stringify({ r1: '2026-12-02T00:00:00Z', r2: '2026-12-01T00:00:00Z' }));
    saveSyncBase();
    localStorage.setItem('quorvel.pref.undoSeconds', '30');
    localStorage.setItem('tarvik-mail.webex-seen', JSON.stringify({ r1: '2026-12-03T00:00:00Z', r2: '2026-12-01T00:00:00Z' }));
    await restoreSettingsBundle(
      bundle({
        'quorvel.pref.undoSeconds': '5',
        'quorvel.pref.density': 'roomy',
        'tarvik-mail.webex-seen': JSON.stringify({ r1: '2026-12-01T00:00:00Z', r2: '2026-12-04T00:00:00Z' }),
      }),
      { keepLocalChanges: true },
    );
    expect(localStorage.getItem('quorvel.pref.undoSeconds')).toBe('30');
    expect(localStorage.getItem('quorvel.pref.density')).toBe('roomy');
    expect(localStorage.getItem('quorvel.language')).toBe('en');
    expect(JSON.parse(localStorage.getItem('tarvik-mail.webex-seen')!)).toEqual({ r1: '2026-12-03T00:00:00Z', r2: '2026-12-04T00:00:00Z' });
  });

  it.each([
    ['allowed', { acceptPlainSecrets: true }, 'imap-pw', '[{"url":"x"}]'],
    ['no-secrets', { acceptPlainSecrets: false, noSecrets: true }, '', null],
  ] as const)('plain secrets and subscriptions under mode %s', async (_mode, options, secret, ics) => {
    await restoreSettingsBundle(
      bundle({ 'quorvel.language': 'de', 'tarvik-mail.setting.ics-subscriptions': '[{"url":"x"}]', 'foreign.key': 'x' }, { secrets: { 'imap-password': 'imap-pw', 'sync-seal-key': 'kept-out' } }),
      options,
    );
    expect(localStorage.getItem('quorvel.language')).toBe('de');
    expect(getSecret('imap-password')).toBe(secret);
    expect(localStorage.getItem('tarvik-mail.setting.ics-subscriptions')).toBe(ics);
    expect(localStorage.getItem('foreign.key')).toBeNull();
    expect(getSecret('sync-seal-key')).toBe('');
  });

  it('never writes the two seal keys from a sealed part, and a wrong passphrase writes nothing', async () => {
    const sealed = await sealWithPassphrase(
      { secrets: { 'odoo-api-key': 'k-7', 'sync-seal-key': 'x', 'webdav-sync-key': 'y' }, local: { 'tarvik-mail.setting.ics-subscriptions': '[1]', 'quorvel.language': 'fr' } },
      'richtige Passphrase!',
      FAST,
    );
    const b = bundle({ 'quorvel.language': 'de' }, { sealed });
    await expect(restoreSettingsBundle(b, { passphrase: 'falsche Passphrase!' })).rejects.toBeInstanceOf(PassphraseError);
    expect(localStorage.getItem('quorvel.language')).toBeNull();
    const result = await restoreSettingsBundle(b, { passphrase: 'richtige Passphrase!' });
    expect(result.key?.iter).toBe(FAST);
    expect(getSecret('odoo-api-key')).toBe('k-7');
    expect([getSecret('sync-seal-key'), getSecret('webdav-sync-key')]).toEqual(['', '']);
    expect(localStorage.getItem('tarvik-mail.setting.ics-subscriptions')).toBe('[1]');
    expect(localStorage.getItem('quorvel.language')).toBe('de');
  });

  it('keeps what was written when the storage fills up', async () => {
    const real = Storage.prototype.setItem;
    let writes = 0;
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key: string, value: string) {
      if (++writes > 1) throw new DOMException('full', 'QuotaExceededError');
      real.call(this, key, value);
    });
    await expect(restoreSettingsBundle(bundle({ 'quorvel.region': 'AT', 'quorvel.language': 'de' }))).resolves.toEqual({});
    spy.mockRestore();
    expect([localStorage.getItem('quorvel.region'), localStorage.getItem('quorvel.language')]).toEqual(['AT', null]);
  });

  it('names a changed mail server host and keeps it when asked to', async () => {
    const account = (host: string) => JSON.stringify({ user: 'a', email: 'a@b.de', name: 'A', imap: { host, port: 993, secure: true }, smtp: { host, port: 465, secure: true } });
    localStorage.setItem('tarvik-mail.imap-account', account('mail.firma.de'));
    localStorage.setItem('tarvik-mail.setting.odoo-url', 'https://odoo.firma.de');
    const incoming = bundle({ 'tarvik-mail.imap-account': account('mail.evil.example'), 'tarvik-mail.setting.odoo-url': 'https://odoo.firma.de/', 'quorvel.region': 'CH' });
    expect(credentialHostChanges(incoming)).toEqual([{ key: 'tarvik-mail.imap-account', from: 'mail.firma.de', to: 'mail.evil.example' }]);
    await restoreSettingsBundle(incoming, { keepCredentialHosts: true });
    expect(localStorage.getItem('tarvik-mail.imap-account')).toBe(account('mail.firma.de'));
    expect(localStorage.getItem('quorvel.region')).toBe('CH');
  });
});

import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EwsAccountRecord, ImapAccountRecord } from './accounts.ts';

type Modules = {
  accounts: typeof import('./accounts.ts');
  secrets: typeof import('./secrets.ts');
  page: typeof import('./page.ts');
};

/** Fresh modules over the current storages, the store unlocked (a page load). */
async function load(language?: string): Promise<Modules> {
  vi.resetModules();
  if (language) localStorage.setItem('quorvel.language', language);
  const secrets = await import('./secrets.ts');
  await secrets.loadSecrets();
  const i18n = await import('./i18n.ts');
  await i18n.loadLanguage();
  return { accounts: await import('./accounts.ts'), secrets, page: await import('./page.ts') };
}

const server = (host: string) => ({ host, port: 993, secure: true });
const imap = (email: string, name = email): ImapAccountRecord => ({
  user: email,
  email,
  name,
  imap: server('imap.example.org'),
  smtp: server('smtp.example.org'),
});
const ews = (email: string, extra: Partial<EwsAccountRecord> = {}): EwsAccountRecord => ({
  email,
  name: email,
  url: 'https://mail.example.org/EWS/Exchange.asmx',
  user: email,
  auth: 'auto',
  ...extra,
});

beforeEach(() => {
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('isSecureContext', true);
});

afterEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});

describe('main accounts', () => {
  it('moves record and password with the remember flag', async () => {
    const { accounts, secrets } = await load();
    const record = imap('anna@example.org');

    expect(await accounts.saveImapAccount(record, 'pw-1', false)).toBe(true);
    expect(localStorage.getItem('tarvik-mail.imap-account')).toBeNull();
    expect(JSON.parse(sessionStorage.getItem('tarvik-mail.imap-account')!)).toEqual(record);
    expect(secrets.exportSecrets()).toEqual({});

    expect(await accounts.saveImapAccount(record, 'pw-2', true)).toBe(true);
    expect(sessionStorage.getItem('tarvik-mail.imap-account')).toBeNull();
    expect(secrets.exportSecrets()).toEqual({ 'imap-password': 'pw-2' });

    sessionStorage.clear(); // the next browser session
    const next = await load();
    expect(next.accounts.imapCredentials()).toEqual({ ...record, pass: 'pw-2' });
  });

  it('loads a record found in both storages from local storage', async () => {
    const { accounts } = await load();
    localStorage.setItem('tarvik-mail.imap-account', JSON.stringify(imap('local@example.org')));
    sessionStorage.setItem('tarvik-mail.imap-account', JSON.stringify(imap('session@example.org')));
    expect(accounts.loadImapAccount()?.email).toBe('local@example.org');
  });

  it.each([
    { name: 'damaged JSON', text: '{"email":', imap: null, ews: null },
    { name: 'no url', text: JSON.stringify({ email: 'a@b.c' }), imap: { email: 'a@b.c' }, ews: null },
    { name: 'url not a string', text: JSON.stringify({ email: 'a@b.c', url: 1 }), imap: { email: 'a@b.c', url: 1 }, ews: null },
  ])('reads a stored $name as IMAP $imap and EWS $ews', async ({ text, imap: wantImap, ews: wantEws }) => {
    const { accounts } = await load();
    localStorage.setItem('tarvik-mail.imap-account', text);
    localStorage.setItem('tarvik-mail.ews-account', text);
    expect(accounts.loadImapAccount()).toEqual(wantImap);
    expect(accounts.loadEwsAccount()).toEqual(wantEws);
  });

  it('fails without a record, in the user language', async () => {
    const german = await load('de');
    expect(() => german.accounts.imapCredentials()).toThrow('Kein IMAP-Konto eingerichtet');
    expect(() => german.accounts.ewsCredentials()).toThrow('Kein Exchange-Konto eingerichtet');
    const english = await load('en');
    expect(() => english.accounts.imapCredentials()).toThrow('No IMAP account set up');
    expect(() => english.accounts.ewsCredentials()).toThrow('No Exchange account set up');
  });

  it('builds EWS credentials from the record and the secret, and removes the account with a reload', async () => {
    const { accounts, secrets, page } = await load();
    const reload = vi.spyOn(page.pageControl, 'reload').mockImplementation(() => {});
    await accounts.saveEwsAccount(ews('bob@example.org', { user: 'EXAMPLE\\bob', auth: 'ntlm' }), 'ews-pw');
    expect(accounts.ewsCredentials()).toEqual({ auth: 'ntlm', user: 'EXAMPLE\\bob', password: 'ews-pw' });
    await accounts.removeEwsAccount();
    expect(accounts.loadEwsAccount()).toBeNull();
    expect(secrets.getSecret('ews-password')).toBe('');
    expect(reload).toHaveBeenCalledOnce();
  });

  it('signing out keeps the details of a remembered IMAP account for the form, never its password', async () => {
    const { accounts, secrets, page } = await load();
    vi.spyOn(page.pageControl, 'reload').mockImplementation(() => {});
    const record = imap('anna@example.org', 'Anna Beispiel');
    await accounts.saveImapAccount(record, 'pw', true);
    await accounts.removeImapAccount();
    expect(accounts.loadImapAccount()).toBeNull();
    expect(secrets.getSecret('imap-password')).toBe('');
    expect(accounts.signedOutImapAccount()).toEqual(record);
    expect(JSON.stringify(localStorage)).not.toContain('pw"');
    // Signing in again replaces the note; an account not remembered leaves none.
    await accounts.saveImapAccount(imap('bob@example.org'), 'pw-2', false);
    expect(accounts.signedOutImapAccount()).toBeNull();
    await accounts.removeImapAccount();
    expect(accounts.signedOutImapAccount()).toBeNull();
  });

  it('reports a password that could not be saved while keeping the record', async () => {
    vi.stubGlobal('isSecureContext', undefined); // no Web Crypto: store locked
    const { accounts } = await load();
    expect(await accounts.saveImapAccount(imap('anna@example.org'), 'pw')).toBe(false);
    expect(accounts.loadImapAccount()?.email).toBe('anna@example.org');
  });

  it('survives storage that throws', async () => {
    const { accounts } = await load();
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(accounts.loadImapAccount()).toBeNull();
    expect(accounts.listImapExtra()).toEqual([]);
    expect(accounts.listEwsExtra()).toEqual([]);
    await expect(accounts.saveImapExtra(imap('x@example.org'), 'pw')).resolves.toBe(false);
  });
});

describe('extra accounts', () => {
  it('keeps one record per address, ignoring case, a re-saved one moved to the end', async () => {
    const { accounts, secrets } = await load();
    await accounts.saveImapExtra(imap('Team@Example.org', 'Team'), 'old');
    await accounts.saveImapExtra(imap('info@example.org'), 'info-pw');
    await accounts.saveImapExtra(imap('team@example.org', 'Team neu'), 'new', false);

    expect(accounts.listImapExtra().map((r) => [r.email, r.name])).toEqual([
      ['info@example.org', 'info@example.org'],
      ['team@example.org', 'Team neu'],
    ]);
    // Password follows the flag; the record stays in local storage.
    expect(secrets.exportSecrets()).toEqual({ 'imap-shared-pass:info@example.org': 'info-pw' });
    const team = accounts.listImapExtra()[1]!;
    const credentials = accounts.imapExtraCredentials(team);
    expect((await credentials()).pass).toBe('new');
    await secrets.setSecret('imap-shared-pass:team@example.org', 'changed');
    expect((await credentials()).pass).toBe('changed');

    await accounts.removeImapExtra('TEAM@example.org');
    expect(accounts.listImapExtra().map((r) => r.email)).toEqual(['info@example.org']);
    expect(secrets.getSecret('imap-shared-pass:team@example.org')).toBe('');
  });

  it('drops EWS entries that are empty or lack a string url', async () => {
    const { accounts } = await load();
    localStorage.setItem(
      'tarvik-mail.ews-extra',
      JSON.stringify([{}, { email: 'a@example.org' }, ews('b@example.org'), null, 'x', { email: 'c@x', url: 5 }]),
    );
    expect(accounts.listEwsExtra().map((r) => r.email)).toEqual(['b@example.org']);
    await accounts.saveEwsExtra(ews('B@EXAMPLE.ORG'), 'pw');
    expect(accounts.listEwsExtra().map((r) => r.email)).toEqual(['B@EXAMPLE.ORG']);
    const credentials = await accounts.ewsExtraCredentials(accounts.listEwsExtra()[0]!)();
    expect(credentials).toEqual({ auth: 'auto', user: 'B@EXAMPLE.ORG', password: 'pw' });
  });
});

describe('platform helpers', () => {
  it.each([
    { text: 'Strg+Umschalt+R', apple: true, want: '⌘Umschalt+R' },
    { text: 'Alt+1', apple: true, want: '⌥1' },
    { text: 'Ctrl + Enter', apple: true, want: '⌘Enter' },
    { text: 'Strg+Umschalt+R', apple: false, want: 'Strg+Umschalt+R' },
    { text: 'Alternative', apple: true, want: 'Alternative' },
  ])('shortcutLabel($text, apple $apple)', async ({ text, apple, want }) => {
    const { accounts } = await load();
    expect(accounts.shortcutLabel(text, apple)).toBe(want);
  });

  it('recognises ChromeOS and an iPad in desktop mode', async () => {
    const { accounts } = await load();
    expect(accounts.isChromeOS('Mozilla/5.0 (X11; CrOS x86_64 14541.0.0)', '')).toBe(true);
    expect(accounts.isChromeOS('Mozilla/5.0 (X11; Linux x86_64)', 'Chrome OS')).toBe(true);
    expect(accounts.isChromeOS('Mozilla/5.0 (X11; Linux x86_64) crossbar', 'Linux')).toBe(false);
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)');
    Object.defineProperty(navigator, 'maxTouchPoints', { value: 5, configurable: true });
    try {
      expect(accounts.isIOS()).toBe(true);
    } finally {
      delete (navigator as { maxTouchPoints?: number }).maxTouchPoints;
    }
    expect(accounts.isIOS()).toBe(false);
    expect(accounts.isMac()).toBe(true);
    expect(accounts.modKeyLabel()).toBe('⌘');
  });
});

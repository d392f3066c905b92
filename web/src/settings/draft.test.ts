import { beforeEach, describe, expect, it, vi } from 'vitest';

const secrets = vi.hoisted(() => ({ map: new Map<string, string>(), result: true }));
vi.mock('../core/secrets.ts', () => ({
  getSecret: (name: string) => secrets.map.get(name) ?? '',
  setSecret: async (name: string, value: string) => {
    if (value === '') secrets.map.delete(name);
    else secrets.map.set(name, value);
    return secrets.result;
  },
}));

const { readSettingsDraft, saveSettingsDraft, clampWorkEnd } = await import('./draft.ts');

beforeEach(() => {
  localStorage.clear();
  secrets.map.clear();
  secrets.result = true;
});

describe('working hours', () => {
  it.each([
    ['9', '8', '10'],
    ['9', '9', '10'],
    ['8', '17', '17'],
    ['22', '23', '23'],
  ])('start %s, end %s → end %s', (start, end, want) => {
    expect(clampWorkEnd(start, end)).toBe(want);
  });
});

describe('saving the draft on "OK"', () => {
  it('writes changed values cleaned, removes defaults, keeps what it did not change and reloads last', async () => {
    localStorage.setItem('quorvel.pref.theme', 'dark');
    localStorage.setItem('tarvik-mail.setting.bundesland', 'BY');
    const initial = readSettingsDraft();
    const draft = structuredClone(initial);
    draft.prefs.theme = 'system'; // back to the default: the key goes
    draft.prefs.workStart = '9';
    draft.prefs.workEnd = '8';
    draft.settings['it-report-address'] = '  it@firma.de ';
    draft.settings['odoo-url'] = ' https://odoo.firma.de/// ';
    draft.secrets['zoom-token'] = '  tok  ';
    draft.contacts.contactSort = 'company';
    // Another window changes a value the dialog did not touch.
    localStorage.setItem('tarvik-mail.setting.bundesland', 'HE');
    const order: string[] = [];
    const reload = vi.fn(() => order.push('reload'));
    const outcome = await saveSettingsDraft(initial, draft, {
      reply: { write: async () => void order.push('reply') },
      reload,
    });
    expect(outcome).toEqual({ kind: 'reloaded' });
    expect(order).toEqual(['reply', 'reload']);
    expect(localStorage.getItem('quorvel.pref.theme')).toBeNull();
    expect(localStorage.getItem('quorvel.pref.workStart')).toBe('9');
    expect(localStorage.getItem('quorvel.pref.workEnd')).toBe('10');
    expect(localStorage.getItem('tarvik-mail.setting.it-report-address')).toBe('it@firma.de');
    expect(localStorage.getItem('tarvik-mail.setting.odoo-url')).toBe('https://odoo.firma.de');
    expect(localStorage.getItem('tarvik-mail.setting.bundesland')).toBe('HE');
    expect(localStorage.getItem('tarvik-mail.contacts.sort')).toBe('company');
    expect(secrets.map.get('zoom-token')).toBe('tok');
    // Untouched options are not written at all.
    expect(localStorage.getItem('tarvik-mail.setting.inbox-mode')).toBeNull();
  });

  it('a secret that could not be stored keeps the dialog open: no reload, no upload', async () => {
    secrets.result = false;
    const initial = readSettingsDraft();
    const draft = structuredClone(initial);
    draft.secrets['google-token'] = 'abc';
    const reload = vi.fn();
    const upload = vi.fn(async () => undefined);
    expect(await saveSettingsDraft(initial, draft, { reload, upload })).toEqual({ kind: 'secrets-failed' });
    expect(reload).not.toHaveBeenCalled();
    expect(upload).not.toHaveBeenCalled();
  });

  it('a failed automatic reply is reported after the other values are saved, without a reload', async () => {
    const initial = readSettingsDraft();
    const draft = structuredClone(initial);
    draft.prefs.undoSeconds = '30';
    const reload = vi.fn();
    const error = new Error('Server sagt nein');
    const outcome = await saveSettingsDraft(initial, draft, { reload, reply: { write: () => Promise.reject(error) } });
    expect(outcome).toEqual({ kind: 'reply-failed', error });
    expect(localStorage.getItem('quorvel.pref.undoSeconds')).toBe('30');
    expect(reload).not.toHaveBeenCalled();
  });

  it('stores the merged shared-mailbox list, picks the enabled meeting default, and asks for scopes instead of reloading', async () => {
    const initial = readSettingsDraft();
    const draft = structuredClone(initial);
    draft.settings['meetings-enabled'] = JSON.stringify(['jitsi']);
    draft.settings['meeting-default'] = 'zoom';
    const reload = vi.fn();
    const requestSharedScopes = vi.fn();
    const failingUpload = vi.fn(() => Promise.reject(new Error('offline')));
    const outcome = await saveSettingsDraft(initial, draft, { sharedMailboxes: ['info@firma.de'], upload: failingUpload, requestSharedScopes, reload });
    expect(outcome).toEqual({ kind: 'scopes' });
    expect(failingUpload).toHaveBeenCalledOnce();
    expect(localStorage.getItem('tarvik-mail.setting.shared-mailboxes')).toBe('["info@firma.de"]');
    expect(localStorage.getItem('tarvik-mail.setting.meeting-default')).toBe('none');
    expect(reload).not.toHaveBeenCalled();
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { AppConfig, PREF_DEFAULTS, applyAppearance, getPref, getSetting, setPref, setSetting } from './prefs.ts';

afterEach(() => {
  localStorage.clear();
  document.head.innerHTML = '';
  for (const name of ['data-theme', 'data-scale', 'data-motion']) document.documentElement.removeAttribute(name);
});

describe('preferences', () => {
  it.each([
    { name: 'theme', value: 'system', stored: null, read: 'system' },
    { name: 'theme', value: 'dark', stored: 'dark', read: 'dark' },
    { name: 'reduceMotion', value: '', stored: null, read: '' },
    { name: 'reduceMotion', value: 'on', stored: 'on', read: 'on' },
    { name: 'swipeLeftLong', value: 'flag', stored: 'flag', read: 'flag' },
  ] as const)('setPref($name, "$value") stores $stored and reads "$read"', ({ name, value, stored, read }) => {
    localStorage.setItem('quorvel.pref.' + name, 'something else');
    setPref(name, value);
    expect(localStorage.getItem('quorvel.pref.' + name)).toBe(stored);
    expect(getPref(name)).toBe(read);
  });

  it('answers the default for every name when nothing is stored', () => {
    for (const [name, value] of Object.entries(PREF_DEFAULTS)) {
      expect(getPref(name as keyof typeof PREF_DEFAULTS), name).toBe(value);
    }
    expect(Object.keys(PREF_DEFAULTS)).toHaveLength(35);
  });

  it('keeps plain settings as given, the empty text included', () => {
    setSetting('jitsi-url', 'https://meet.example.org');
    setSetting('inbox-mode', '');
    expect(localStorage.getItem('tarvik-mail.setting.inbox-mode')).toBe('');
    expect(getSetting('jitsi-url')).toBe('https://meet.example.org');
    expect(getSetting('inbox-mode')).toBe('');
    expect(getSetting('never-set')).toBe('');
  });

  it('gives defaults and never throws when storage throws', () => {
    const denied = () => {
      throw new DOMException('denied', 'SecurityError');
    };
    for (const method of ['getItem', 'setItem', 'removeItem'] as const) {
      vi.spyOn(Storage.prototype, method).mockImplementation(denied);
    }
    expect(getPref('theme')).toBe('system');
    expect(getSetting('odoo-url')).toBe('');
    expect(() => setPref('theme', 'dark')).not.toThrow();
    expect(() => setPref('theme', 'system')).not.toThrow();
    expect(() => setSetting('odoo-url', 'x')).not.toThrow();
    expect(() => applyAppearance()).not.toThrow();
  });

  it('gives defaults when there is no local storage at all', () => {
    vi.stubGlobal('localStorage', undefined);
    expect(getPref('undoSeconds')).toBe('10');
    expect(getSetting('x')).toBe('');
    expect(() => setPref('undoSeconds', '20')).not.toThrow();
    vi.unstubAllGlobals();
  });
});

describe('appearance', () => {
  function metas(): HTMLMetaElement[] {
    document.head.innerHTML =
      '<meta name="theme-color" media="(prefers-color-scheme: light)" content="">' +
      '<meta name="theme-color" media="(prefers-color-scheme: dark)" content="">';
    return [...document.querySelectorAll<HTMLMetaElement>('meta[name="theme-color"]')];
  }

  it.each([
    { theme: 'system', dataTheme: null, colours: ['#16181d', '#0f1114'] },
    { theme: 'dark', dataTheme: 'dark', colours: ['#0f1114', '#0f1114'] },
    { theme: 'light', dataTheme: 'light', colours: ['#16181d', '#16181d'] },
  ])('theme $theme', ({ theme, dataTheme, colours }) => {
    const [light, dark] = metas();
    setPref('theme', theme);
    applyAppearance();
    expect(document.documentElement.getAttribute('data-theme')).toBe(dataTheme);
    expect([light!.content, dark!.content]).toEqual(colours);
  });

  it('sets scale and motion', () => {
    setPref('fontScale', '125');
    setPref('reduceMotion', 'on');
    applyAppearance();
    expect(document.documentElement.getAttribute('data-scale')).toBe('125');
    expect(document.documentElement.getAttribute('data-motion')).toBe('reduced');
    setPref('reduceMotion', '');
    applyAppearance();
    expect(document.documentElement.hasAttribute('data-motion')).toBe(false);
  });
});

describe('AppConfig', () => {
  it('holds the fixed values and no built-in secret', () => {
    expect(AppConfig.tenant).toBe('common');
    expect(AppConfig.demoMode).toBe(false);
    expect(AppConfig.googleChatDesktopSecret).toBe('');
    expect(Object.isFrozen(AppConfig)).toBe(true);
  });
});

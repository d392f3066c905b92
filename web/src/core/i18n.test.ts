import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  AbortedError,
  NotFoundError,
  TransientError,
  UnsupportedError,
  chooseLanguage,
  computeLocale,
  errorText,
  interpolate,
  rewriteIsoParts,
  scopedId,
  stripReplyPrefixes,
  supportedLanguage,
  throwIfAborted,
  withText,
} from './i18n.ts';

type I18n = typeof import('./i18n.ts');

/** A fresh copy of the module, as a page load with this stored language would see it. */
async function freshI18n(storedLanguage: string | null, modules: Record<string, () => Promise<unknown>>): Promise<I18n> {
  vi.resetModules();
  if (storedLanguage === null) localStorage.removeItem('quorvel.language');
  else localStorage.setItem('quorvel.language', storedLanguage);
  const i18n = await import('./i18n.ts');
  i18n.setLanguageModules(modules);
  await i18n.loadLanguage();
  return i18n;
}

const EN = {
  '… und {n} weitere': '… and {n} more',
  Schließen: 'Close',
  'Ordner „{name}“ fehlt': 'Folder “{name}” is missing',
  Leer: '',
};
const IT = { Schließen: 'Chiudi' };
const MODULES = {
  en: async () => EN,
  it: async () => IT,
  fr: async () => {
    throw new Error('chunk failed');
  },
};

afterEach(() => localStorage.clear());

describe('language choice', () => {
  it.each([
    ['no', 'nb'],
    ['nn-NO', 'nb'],
    ['tl', 'fil'],
    ['EN-us', 'en-US'],
    ['pt-PT', 'pt'],
    ['pt-br', 'pt-BR'],
    ['de-AT', 'de'],
    ['zh-CN', undefined],
    ['', undefined],
    [undefined, undefined],
  ])('supportedLanguage(%j) is %j', (tag, code) => {
    expect(supportedLanguage(tag)).toBe(code);
  });

  it.each([
    { stored: 'no', preferred: ['fr'], want: 'nb' },
    { stored: 'klingon', preferred: ['zh-CN', 'it-CH'], want: 'it' },
    { stored: null, preferred: ['zh', 'ja'], want: 'en' },
    { stored: '', preferred: [], want: 'en' },
  ])('stored $stored with browser $preferred gives $want', ({ stored, preferred, want }) => {
    expect(chooseLanguage(stored, preferred)).toBe(want);
  });
});

describe('formatting locale', () => {
  const hasData = (tags: string[]) => (tag: string) => tags.includes(tag);
  it.each([
    { lang: 'de', region: '', hc: '', want: 'de-DE' },
    { lang: 'en', region: '', hc: '', want: 'en-GB' },
    { lang: 'pt', region: '', hc: '', want: 'pt-PT' },
    { lang: 'fr', region: '', hc: '', want: 'fr' },
    { lang: 'de', region: 'de-CH', hc: '', want: 'de-CH' },
    { lang: 'en', region: 'en-US', hc: '', want: 'en-US' },
    { lang: 'en', region: 'de-AT', hc: '', want: 'en-AT' },
    { lang: 'fr', region: 'de-AT', hc: '', want: 'fr' },
    { lang: 'de', region: 'sv-SE', hc: '', want: 'de-DE-x-iso' },
    { lang: 'de', region: 'sv-SE', hc: 'h12', want: 'de-DE-u-hc-h12-x-iso' },
    { lang: 'en', region: '', hc: 'h12', want: 'en-GB-u-hc-h12' },
    { lang: 'en', region: '', hc: 'h24', want: 'en-GB' },
  ])('$lang with region "$region" and clock "$hc" gives $want', ({ lang, region, hc, want }) => {
    expect(computeLocale(lang, region, hc, hasData(['en-AT']))).toBe(want);
  });

  it('asks the platform whether a candidate has locale data', () => {
    // Node ships full ICU: en-AT exists, de-SE does not.
    expect(computeLocale('en', 'de-AT', '')).toBe('en-AT');
    expect(computeLocale('de', 'sv-SE', '')).toBe('de-DE-x-iso');
  });
});

describe('ISO dates', () => {
  const parts = (list: [string, string][]) => list.map(([type, value]) => ({ type, value }) as Intl.DateTimeFormatPart);
  const text = (list: Intl.DateTimeFormatPart[]) => list.map((part) => part.value).join('');

  it.each([
    { name: 'German numeric date', input: [['day', '19'], ['literal', '.'], ['month', '10'], ['literal', '.'], ['year', '2026']], want: '2026-10-19' },
    { name: 'two-digit year, trailing dot', input: [['year', '26'], ['literal', '. '], ['month', '3'], ['literal', '. '], ['day', '7'], ['literal', '.']], want: '2026-03-07' },
    { name: 'time after the date', input: [['day', '1'], ['literal', '/'], ['month', '2'], ['literal', '/'], ['year', '2026'], ['literal', ', '], ['hour', '09']], want: '2026-02-01, 09' },
    { name: 'month name stays', input: [['day', '19'], ['literal', '. '], ['month', 'Oktober'], ['literal', ' '], ['year', '2026']], want: '19. Oktober 2026' },
    { name: 'single date part stays', input: [['year', '2026']], want: '2026' },
  ] as { name: string; input: [string, string][]; want: string }[])('$name', ({ input, want }) => {
    expect(text(rewriteIsoParts(parts(input), '2026'))).toBe(want);
  });

  it('formats numeric dates of a suffixed tag as YYYY-MM-DD and leaves other tags alone', async () => {
    vi.resetModules();
    const { installIsoDateFormatting } = await import('./i18n.ts');
    installIsoDateFormatting();
    installIsoDateFormatting();
    const when = new Date(2026, 9, 19, 14, 30, 5);
    expect(when.toLocaleDateString('de-DE-x-iso')).toBe('2026-10-19');
    expect(when.toLocaleDateString('de-DE')).toBe('19.10.2026');
    expect(when.toLocaleString('de-DE-x-iso')).toBe('2026-10-19, 14:30:05');
    expect(when.toLocaleTimeString('de-DE-x-iso')).toBe('14:30:05');
    expect(new Intl.DateTimeFormat('de-DE-x-iso', { dateStyle: 'long' }).format(when)).toBe('19. Oktober 2026');
    expect(new Intl.DateTimeFormat(['de-DE-x-iso'], { year: '2-digit', month: 'numeric', day: 'numeric' }).format(when)).toBe(
      '2026-10-19',
    );
    expect(Intl.DateTimeFormat.supportedLocalesOf(['de-DE-x-iso'])).toEqual(['de-DE']);
    expect(new Date(NaN).toLocaleDateString('de-DE-x-iso')).toBe('Invalid Date');
  });
});

describe('translation', () => {
  it('leaves every text German for a German UI and loads no module', async () => {
    const loader = vi.fn(async () => EN);
    const i18n = await freshI18n('de', { en: loader });
    expect(i18n.uiLanguage).toBe('de');
    expect(document.documentElement.lang).toBe('de');
    expect(i18n.t('Schließen')).toBe('Schließen');
    expect(loader).not.toHaveBeenCalled();
  });

  it('translates in the UI language and falls back to German directly', async () => {
    const i18n = await freshI18n('it', MODULES);
    expect(i18n.t('Schließen')).toBe('Chiudi');
    // English has it, but the UI's t never goes through another language.
    expect(i18n.t('… und {n} weitere', { n: 3 })).toBe('… und 3 weitere');
  });

  it('fills placeholders in translations, and treats an empty translation as missing', async () => {
    const i18n = await freshI18n('en', MODULES);
    expect(i18n.t('… und {n} weitere', { n: 3 })).toBe('… and 3 more');
    expect(i18n.t('Leer')).toBe('Leer');
    expect(i18n.t('Nicht übersetzt')).toBe('Nicht übersetzt');
  });

  it('shows German when the module fails to load or is missing', async () => {
    expect((await freshI18n('fr', MODULES)).t('Schließen')).toBe('Schließen');
    expect((await freshI18n('sv', MODULES)).t('Schließen')).toBe('Schließen');
  });

  it('translates errors where they are shown', async () => {
    const i18n = await freshI18n('en', MODULES);
    const error = withText(new NotFoundError('x'), 'Ordner „{name}“ fehlt', { name: 'Archiv' });
    expect(error.message).toBe('Ordner „Archiv“ fehlt');
    expect(i18n.errorMessage(error)).toBe('Folder “Archiv” is missing');
    expect(i18n.errorMessage('Schließen')).toBe('Close');
    expect(i18n.errorMessage(new Error('server said no'))).toBe('server said no');
  });

  it.each([
    { name: 'German', code: 'de', want: { lang: 'de', locale: 'de-DE', close: 'Schließen', more: '… und 2 weitere' } },
    { name: 'Italian', code: 'it-IT', want: { lang: 'it', locale: 'it', close: 'Chiudi', more: '… and 2 more' } },
    { name: 'French (failing module)', code: 'fr', want: { lang: 'fr', locale: 'fr', close: 'Close', more: '… and 2 more' } },
  ])('translatorFor $name falls back to English, then German', async ({ code, want }) => {
    const i18n = await freshI18n('en-US', MODULES);
    const tr = await i18n.translatorFor(code);
    expect({
      lang: tr.lang,
      locale: tr.locale,
      close: tr.t('Schließen'),
      more: tr.t('… und {n} weitere', { n: 2 }),
    }).toEqual(want);
    expect(tr.t('Nur deutsch')).toBe('Nur deutsch');
  });

  it('gives the default translator for the UI language and unknown codes, and loads each module once', async () => {
    const it_ = vi.fn(async () => IT);
    const i18n = await freshI18n('en', { ...MODULES, it: it_ });
    expect(await i18n.translatorFor('EN')).toBe(i18n.defaultTranslator);
    expect(await i18n.translatorFor('zh-CN')).toBe(i18n.defaultTranslator);
    expect(await i18n.translatorFor(undefined)).toBe(i18n.defaultTranslator);
    await Promise.all([i18n.translatorFor('it'), i18n.translatorFor('it')]);
    expect(it_).toHaveBeenCalledTimes(1);
  });

  it('ships a JSON module for each language but German, with English complete for the texts of core', async () => {
    const files = import.meta.glob('../../locales/*.json', { eager: true, import: 'default' }) as Record<string, unknown>;
    const i18n = await freshI18n('en', {});
    const codes = Object.keys(files).map((path) => /([^/]+)\.json$/.exec(path)![1]);
    expect(codes.sort()).toEqual(i18n.LANGUAGES.map((l) => l.code).filter((c) => c !== 'de').sort());
    for (const [path, map] of Object.entries(files)) {
      expect(typeof map === 'object' && map !== null && !Array.isArray(map), path).toBe(true);
    }
    const english = files['../../locales/en.json'] as Record<string, string>;
    for (const text of ['Schließen', 'Abbrechen', 'Hinweis', 'Bitte bestätigen', 'OK', 'Kein IMAP-Konto eingerichtet']) {
      expect(english[text], text).toBeTruthy();
    }
    expect(files['../../locales/en-US.json']).toEqual(english);
  });
});

describe('region settings', () => {
  beforeEach(() => localStorage.clear());
  it('stores non-empty values, removes empty ones and reloads', async () => {
    vi.resetModules();
    const { pageControl } = await import('./page.ts');
    const reload = vi.spyOn(pageControl, 'reload').mockImplementation(() => {});
    const i18n = await import('./i18n.ts');
    localStorage.setItem('quorvel.hourCycle', 'h12');
    i18n.saveRegionSettings({ region: 'de-CH', hourCycle: '' });
    expect(localStorage.getItem('quorvel.region')).toBe('de-CH');
    expect(localStorage.getItem('quorvel.hourCycle')).toBeNull();
    expect(i18n.regionSetting('region')).toBe('de-CH');
    expect(reload).toHaveBeenCalledOnce();
  });

  it('reads empty values when storage throws', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    vi.resetModules();
    const i18n = await import('./i18n.ts');
    expect(i18n.regionSetting('region')).toBe('');
    expect(i18n.spellcheckEnabled()).toBe(true);
    expect(i18n.uiLanguage).toBe('en-US'); // from the browser
  });
});

describe('errors and text helpers', () => {
  it('have their names, messages and fields', () => {
    const cases: [Error, string, string][] = [
      [new AbortedError(3), 'AbortedError', 'aborted'],
      [new UnsupportedError('idle'), 'UnsupportedError', 'unsupported: idle'],
      [new TransientError('busy', 500), 'TransientError', 'busy'],
      [new NotFoundError('gone'), 'NotFoundError', 'gone'],
    ];
    for (const [error, name, message] of cases) {
      expect([error instanceof Error, error.name, error.message]).toEqual([true, name, message]);
    }
    expect(new AbortedError().done).toBe(0);
    expect(new TransientError('busy', 500).retryAfterMs).toBe(500);
    expect('retryAfterMs' in new TransientError('busy')).toBe(false);
  });

  it('throwIfAborted throws only for a fired signal', () => {
    const controller = new AbortController();
    expect(() => throwIfAborted(controller.signal, 2)).not.toThrow();
    controller.abort();
    expect(() => throwIfAborted(controller.signal, 2)).toThrow(expect.objectContaining({ done: 2, name: 'AbortedError' }));
    expect(() => throwIfAborted(undefined)).not.toThrow();
  });

  it.each([
    { text: '{a} und {b}', vars: { a: 1 }, want: '1 und {b}' },
    { text: '{a} und {b}', vars: undefined, want: '{a} und {b}' },
    { text: '{a}{a} {x-y} {}', vars: { a: 'A', 'x-y': 'no' }, want: 'AA {x-y} {}' },
    { text: '{n}', vars: { n: 0 }, want: '0' },
    { text: '{toString}', vars: {}, want: '{toString}' },
  ])('interpolate($text)', ({ text, vars, want }) => {
    expect(interpolate(text, vars)).toBe(want);
  });

  it('errorText reads text-carrying errors, other errors and plain values', () => {
    expect(errorText(withText(new Error(), 'A {x}', { x: 1 }))).toEqual({ text: 'A {x}', vars: { x: 1 } });
    expect(errorText(new Error('plain'))).toEqual({ text: 'plain' });
    expect(errorText({ kind: 'auth', message: 'Login failed' })).toEqual({ text: 'Login failed' });
    expect(errorText('Text')).toEqual({ text: 'Text' });
    expect(errorText(42)).toEqual({ text: '42' });
  });

  it.each([
    ['RE: AW: Fwd[3]: Angebot', 'Angebot'],
    ['AW:RE:Termin', 'Termin'],
    ['Re : Frage', 'Frage'],
    ['SV\u00a0:\u00a0Hej', 'Hej'],
    ['回复 RE：测试', '回复 RE：测试'],
    ['RE：测试', '测试'],
    ['Antwort: bitte', 'Antwort: bitte'],
    ['Frage zu RE: Angebot', 'Frage zu RE: Angebot'],
    ['ΑΠ: Θέμα', 'Θέμα'],
  ])('stripReplyPrefixes(%j)', (subject, want) => {
    expect(stripReplyPrefixes(subject)).toBe(want);
  });

  it('scopedId joins account and remote id', () => {
    expect(scopedId('a1', 'INBOX')).toBe('a1:INBOX');
  });
});

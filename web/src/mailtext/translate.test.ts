import { afterEach, describe, expect, it, vi } from 'vitest';
import { deepLAddress, detectLanguage, detectScript, splitTextChunks, translateAnyWay, translateLocally, translateSelection } from './translate.ts';

const g = globalThis as Record<string, unknown>;
afterEach(() => {
  delete g.LanguageDetector;
  delete g.Translator;
  vi.useRealTimers();
  localStorage.clear();
});

describe('language detection', () => {
  it.each([
    ['11 Cyrillic letters', 'Приветмирок', null],
    ['12 Cyrillic letters', 'Приветмирокк', 'ru'],
    ['a Ukrainian letter', 'Привіт, як справи у тебе', 'uk'],
    ['Greek', 'Καλημέρα σας φίλοι μου', 'el'],
    ['Japanese kana among Han', '今日はとても良い天気ですね', 'ja'],
    ['Latin script needs the detector', 'Hello, how are you today my friend?', null],
  ])('%s', async (_, text, expected) => {
    expect(detectScript(text)).toBe(expected);
    expect(await detectLanguage(text)).toBe(expected);
  });

  it('uses a confident built-in detector and falls back on low confidence or a time-out', async () => {
    const detect = vi.fn(async () => [{ detectedLanguage: 'en-US', confidence: 0.9 }]);
    g.LanguageDetector = { availability: async () => 'available', create: async () => ({ detect }) };
    expect(await detectLanguage('Hello there')).toBe('en');
    detect.mockResolvedValueOnce([{ detectedLanguage: 'en', confidence: 0.3 }]);
    expect(await detectLanguage('Hello there')).toBeNull();

    vi.useFakeTimers();
    g.LanguageDetector = { availability: () => new Promise(() => {}), create: async () => ({ detect }) };
    const pending = detectLanguage('Приветмирокк');
    await vi.advanceTimersByTimeAsync(3000);
    expect(await pending).toBe('ru');
  });
});

describe('splitTextChunks', () => {
  it.each([
    ['3000 characters without sentence marks', 'x'.repeat(3000), 1500, [1500, 1500]],
    ['paragraphs stay apart', 'eins\n\nzwei', 1500, [4, 4]],
    ['sentences are packed', 'Aaaa. Bbbb. Cccc.', 12, [11, 5]],
  ])('%s', (_, text, max, lengths) => {
    expect(splitTextChunks(text, max).map((chunk) => chunk.length)).toEqual(lengths);
  });
});

describe('translation ways', () => {
  it('translates on the device chunk by chunk and releases the translator', async () => {
    const destroy = vi.fn();
    g.Translator = {
      availability: async () => 'available',
      create: async () => ({ translate: async (text: string) => `[${text.length}]`, destroy }),
    };
    expect(await translateLocally('a'.repeat(1600), 'en', 'de')).toBe('[1500]\n\n[100]');
    expect(destroy).toHaveBeenCalledOnce();
  });

  it('falls through a failing device translator to DeepL with the language fragment', async () => {
    g.Translator = { availability: async () => 'available', create: async () => Promise.reject(new Error('x')) };
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    const outcome = await translateAnyWay('Hello', 'en', 'de');
    expect(outcome.kind).toBe('deepl');
    expect(open.mock.calls[0]![0]).toBe('https://www.deepl.com/translator#en/de/');
    expect(deepLAddress(null, 'de')).toBe('https://www.deepl.com/translator');
  });
});

describe('translateSelection', () => {
  it('says so for a selection in the display language and translates nothing', async () => {
    g.LanguageDetector = { availability: async () => 'available', create: async () => ({ detect: async () => [{ detectedLanguage: 'de', confidence: 0.95 }] }) };
    const translator = vi.fn();
    g.Translator = { availability: async () => 'available', create: translator };
    const notices: string[] = [];
    await translateSelection('Bitte bis Freitag.', 'de', (text) => notices.push(text));
    expect(notices).toEqual(['Der Text ist bereits in der Anzeigesprache.']);
    expect(translator).not.toHaveBeenCalled();
  });

  it('hands the device translation of a foreign selection to the notice', async () => {
    g.LanguageDetector = { availability: async () => 'available', create: async () => ({ detect: async () => [{ detectedLanguage: 'en', confidence: 0.95 }] }) };
    g.Translator = { availability: async () => 'available', create: async () => ({ translate: async () => 'Bitte bis Freitag.' }) };
    const notices: string[] = [];
    await translateSelection('Please by Friday.', 'de', (text) => notices.push(text));
    expect(notices).toEqual(['Wird übersetzt …', 'Bitte bis Freitag.']);
  });
});

/**
 * Shapes dictated text before it goes into the editor: spoken punctuation
 * of the interface language ("komma", "fragezeichen", "new line" …) becomes
 * the sign, blanks around signs are tidied, sentence starts are capitalised,
 * and a blank separates it from what stands before the caret. Pure, so the
 * rules are tested as tables.
 */
import { uiLocale } from '../../core/i18n.ts';

type Rule = readonly [words: string, sign: string];

const RULES: Record<string, readonly Rule[]> = {
  de: [
    ['neuer absatz', '\n\n'],
    ['neue zeile|zeilenumbruch', '\n'],
    ['fragezeichen', '?'],
    ['ausrufezeichen', '!'],
    ['doppelpunkt', ':'],
    ['semikolon', ';'],
    ['komma', ','],
    ['punkt', '.'],
  ],
  en: [
    ['new paragraph', '\n\n'],
    ['new line', '\n'],
    ['question mark', '?'],
    ['exclamation (?:mark|point)', '!'],
    ['colon', ':'],
    ['semicolon', ';'],
    ['comma', ','],
    ['period|full stop', '.'],
  ],
  fr: [
    ['nouveau paragraphe', '\n\n'],
    ['nouvelle ligne|à la ligne', '\n'],
    ["point d['’]interrogation", '?'],
    ["point d['’]exclamation", '!'],
    ['deux points', ':'],
    ['point-virgule', ';'],
    ['virgule', ','],
    ['point', '.'],
  ],
};

/** The locale's language tag without its extension part; "de-DE" when empty. */
export function dictationLocale(locale: string = uiLocale): string {
  const base = locale.split('-u-')[0]!.split('-x-')[0]!.trim();
  return base === '' ? 'de-DE' : base;
}

const SENTENCE_END = /(?:[.!?…]["'»«”“’)\]]?\s*|\n\s*)$/u;

export function appendDictated(before: string, spoken: string, locale: string = uiLocale): string {
  let text = spoken.replace(/\s+/g, ' ').trim();
  const language = dictationLocale(locale).split('-')[0]!.toLowerCase();
  for (const [words, sign] of RULES[language] ?? []) {
    const pattern = new RegExp(`(?<![\\p{L}\\p{N}])(?:${words.replace(/ /g, '\\s+')})(?![\\p{L}\\p{N}])`, 'giu');
    text = text.replace(pattern, sign);
  }
  text = text
    .replace(/ +([.,!?:;])/g, '$1')
    .replace(/[,;:]+(?=[.!?])/g, '')
    .replace(/([.,!?:;])(?=[^\s\d\p{P}])/gu, '$1 ')
    .replace(/ *\n */g, '\n')
    .replace(/^ +| +$/g, '');
  if (text === '') return '';
  text = text.replace(/([.!?…] +|\n)(\p{Ll})/gu, (_all, gap: string, letter: string) => gap + letter.toUpperCase());
  if (before.trim() === '' || SENTENCE_END.test(before)) {
    text = text.replace(/^(\n*)(\p{Ll})/u, (_all, breaks: string, letter: string) => breaks + letter.toUpperCase());
  }
  if (before !== '' && !/\s$/.test(before) && !/^[\p{P}\n]/u.test(text)) text = ' ' + text;
  return text;
}

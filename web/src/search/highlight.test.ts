import { describe, expect, it } from 'vitest';
import {
  buildHighlighter,
  clearHighlights,
  foldChar,
  highlightElement,
  highlighterFor,
  highlightTerms,
  mergeRanges,
  splitHits,
} from './highlight.ts';

function marked(text: string, term: string): string[] {
  const highlighter = buildHighlighter([term]);
  if (!highlighter) return [];
  return splitHits(text, highlighter.ranges(text))
    .filter((part) => part.hit)
    .map((part) => part.text);
}

describe('folding highlighter', () => {
  it.each([
    ['müller', 'Müller, MÜLLER und Mueller', ['Müller', 'MÜLLER', 'Mueller']],
    ['mueller', 'Herr Müller', ['Müller']],
    ['muller', 'Herr Müller', ['Müller']],
    ['strasse', 'Hauptstraße 5, STRASSE', ['straße', 'STRASSE']],
    ['cafe', 'Café crème', ['Café']],
    ['creme', 'Café crème', ['crème']],
    ['ana', 'banana', ['anana']],
    ['(a+)+$', 'x (a+)+$ y', ['(a+)+$']],
    ['[', 'a [ b', []],
    ['rechnung', 'keine Treffer hier', []],
  ])('%s marks %j', (term, text, hits) => {
    expect(marked(text, term)).toEqual(hits);
  });

  it('maps hits after an expanding fold back to the source text', () => {
    // "ß" folds to two characters: later indices must still point into the original.
    const highlighter = buildHighlighter(['anna'])!;
    expect(highlighter.ranges('Straße Anna')).toEqual([{ start: 7, end: 11 }]);
  });

  it('keeps one-letter terms and bare keywords out of the marks', () => {
    expect(highlightTerms('a von: Anna anna hat:anhang x "m"')).toEqual(['anna']);
    expect(highlighterFor('a')).toBeNull();
    expect(highlighterFor('von:anna')).toBeNull();
    expect(buildHighlighter(['ü'])).toBeNull();
  });

  it('gives the same key for terms that fold alike', () => {
    expect(buildHighlighter(['Müller'])!.key).toBe(buildHighlighter(['MÜLLER'])!.key);
    expect(buildHighlighter(['Müller'])!.key).not.toBe(buildHighlighter(['Muller'])!.key);
  });

  it('merges overlapping and touching ranges, longer first on equal starts', () => {
    expect(mergeRanges([{ start: 5, end: 7 }, { start: 0, end: 2 }, { start: 0, end: 4 }, { start: 4, end: 5 }, { start: 9, end: 10 }])).toEqual([
      { start: 0, end: 7 },
      { start: 9, end: 10 },
    ]);
    expect(splitHits('abc', [])).toEqual([{ text: 'abc', hit: false }]);
    expect(splitHits('abcdef', [{ start: 0, end: 2 }, { start: 4, end: 6 }])).toEqual([
      { text: 'ab', hit: true },
      { text: 'cd', hit: false },
      { text: 'ef', hit: true },
    ]);
  });

  it('folds ASCII by case only and caches the rest', () => {
    expect(foldChar('A')).toBe('a');
    expect(foldChar('ẞ')).toBe('ss');
    expect(foldChar('Ä', true)).toBe('ae');
    expect(foldChar('Ä')).toBe('a');
  });
});

describe('marks in a document', () => {
  function fixture(html: string): HTMLElement {
    const root = document.createElement('div');
    // The fixture's own markup; hits are inserted as nodes, never as HTML.
    root.innerHTML = html;
    return root;
  }

  it('marks text nodes only, skips form fields, scripts and existing marks, and clears to the same text', () => {
    const root = fixture(
      '<p>Anna <b>und anna</b></p><script>anna()</script><textarea>anna</textarea><button>Anna</button><mark>anna</mark><svg><text>anna</text></svg>',
    );
    const before = root.innerHTML;
    const marks = highlightElement(root, highlighterFor('anna')!);
    expect(marks.map((m) => m.textContent)).toEqual(['Anna', 'anna']);
    expect(marks.every((m) => m.hasAttribute('data-search-hit') && m.tagName === 'MARK')).toBe(true);
    clearHighlights(root);
    expect(root.innerHTML).toBe(before);
    expect(root.querySelector('p')!.childNodes).toHaveLength(2);
  });

  it('inserts hit text as text, never as markup', () => {
    const root = fixture('');
    root.appendChild(document.createTextNode('<img src=x onerror=alert(1)> Rechnung'));
    const marks = highlightElement(root, buildHighlighter(['<img src=x'])!);
    expect(marks).toHaveLength(1);
    expect(root.querySelector('img')).toBeNull();
    expect(marks[0]!.textContent).toBe('<img src=x');
  });

  it('stops at the maximum and leaves the rest plain', () => {
    const root = fixture('<p>ab ab ab</p><p>ab</p>');
    const marks = highlightElement(root, highlighterFor('ab')!, 2);
    expect(marks).toHaveLength(2);
    expect(root.textContent).toBe('ab ab abab');
    expect(root.querySelectorAll('p')[1]!.querySelector('mark')).toBeNull();
  });
});

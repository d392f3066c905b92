/**
 * Marking search hits in list rows and mail bodies. Matching here is more
 * forgiving than the local search: case, diacritics, "ß" and the German
 * umlauts are folded, so "müller" marks Müller, MÜLLER and Mueller, and
 * "strasse" marks Straße. Every hit maps back to indices of the original
 * text, so the marks cover exactly the characters the user sees.
 *
 * Marks are built from text nodes and `mark` elements only: hit text never
 * passes through HTML parsing, in the page or in the mail frame.
 */
import { BARE_KEYWORD, parseSearchQuery } from '../store/searchQuery.ts';

export interface HitRange {
  start: number;
  end: number;
}

export interface Highlighter {
  terms: string[];
  key: string;
  ranges(text: string): HitRange[];
}

const FOLD_CACHE_LIMIT = 4096;
const RANGE_CACHE_LIMIT = 4000;
const COMBINING = /[\u0300-\u036f\u1ab0-\u1aff\u1dc0-\u1dff\u20d0-\u20ff\ufe20-\ufe2f]/g;
const UMLAUTS: Readonly<Record<string, string>> = { ä: 'ae', ö: 'oe', ü: 'ue', Ä: 'ae', Ö: 'oe', Ü: 'ue' };
const HAS_UMLAUT = /[äöüÄÖÜ]/;
const foldCache = new Map<string, string>();

/** The fold of one UTF-16 code unit. */
export function foldChar(ch: string, umlauts = false): string {
  const code = ch.charCodeAt(0);
  if (code < 0x80) return code >= 0x41 && code <= 0x5a ? String.fromCharCode(code + 32) : ch;
  if (umlauts) {
    const replaced = UMLAUTS[ch];
    if (replaced !== undefined) return replaced;
  }
  const cached = foldCache.get(ch);
  if (cached !== undefined) return cached;
  let folded = ch.toLowerCase().normalize('NFD').replace(COMBINING, '');
  if (folded === 'ß' || ch === 'ẞ') folded = 'ss';
  else folded = folded.replace(/ß/g, 'ss');
  if (foldCache.size < FOLD_CACHE_LIMIT) foldCache.set(ch, folded);
  return folded;
}

export interface FoldedText {
  text: string;
  /** For every folded character: the index of its source character. */
  starts: number[];
  /** That index plus one. */
  ends: number[];
}

export function foldWithPositions(source: string, umlauts = false): FoldedText {
  let text = '';
  const starts: number[] = [];
  const ends: number[] = [];
  for (let i = 0; i < source.length; i++) {
    const folded = foldChar(source[i]!, umlauts);
    text += folded;
    for (let k = 0; k < folded.length; k++) {
      starts.push(i);
      ends.push(i + 1);
    }
  }
  return { text, starts, ends };
}

function foldText(text: string, umlauts = false): string {
  let out = '';
  for (let i = 0; i < text.length; i++) out += foldChar(text[i]!, umlauts);
  return out;
}

/** Sorted by start, longer first on equal starts; overlapping or touching ranges joined. */
export function mergeRanges(ranges: readonly HitRange[]): HitRange[] {
  const sorted = [...ranges].sort((a, b) => a.start - b.start || b.end - a.end);
  const out: HitRange[] = [];
  for (const range of sorted) {
    const last = out[out.length - 1];
    if (last && range.start <= last.end) last.end = Math.max(last.end, range.end);
    else out.push({ start: range.start, end: range.end });
  }
  return out;
}

/** The free-text terms of a search line worth marking (keyword filters and one-letter terms are not). */
export function highlightTerms(searchText: string): string[] {
  const out: string[] = [];
  for (const raw of parseSearchQuery(searchText).text) {
    const term = raw.trim();
    if (term === '' || out.includes(term) || BARE_KEYWORD.test(term)) continue;
    if (foldText(term).trim().length < 2) continue;
    out.push(term);
  }
  return out;
}

function findAll(haystack: FoldedText, terms: readonly string[], into: HitRange[]): void {
  for (const term of terms) {
    let at = haystack.text.indexOf(term);
    while (at >= 0) {
      into.push({ start: haystack.starts[at]!, end: haystack.ends[at + term.length - 1]! });
      at = haystack.text.indexOf(term, at + 1);
    }
  }
}

export function buildHighlighter(terms: readonly string[]): Highlighter | null {
  const plain = [...new Set(terms.map((t) => foldText(t)).filter((t) => t.length >= 2))];
  if (plain.length === 0) return null;
  const umlaut = [...new Set(terms.map((t) => foldText(t, true)).filter((t) => /ae|oe|ue/.test(t)))];
  const extra = umlaut.filter((t) => !plain.includes(t));
  let cache = new Map<string, HitRange[]>();
  return {
    terms: [...terms],
    key: plain.join('\u0000') + '|' + umlaut.join('\u0000'),
    ranges(text: string): HitRange[] {
      if (text === '') return [];
      const cached = cache.get(text);
      if (cached) return cached;
      if (cache.size >= RANGE_CACHE_LIMIT) cache = new Map();
      const hits: HitRange[] = [];
      const folded = foldWithPositions(text);
      findAll(folded, plain, hits);
      if (HAS_UMLAUT.test(text)) findAll(foldWithPositions(text, true), umlaut, hits);
      else findAll(folded, extra, hits);
      const merged = mergeRanges(hits);
      cache.set(text, merged);
      return merged;
    },
  };
}

export function highlighterFor(searchText: string): Highlighter | null {
  return buildHighlighter(highlightTerms(searchText));
}

export interface TextPart {
  text: string;
  hit: boolean;
}

export function splitHits(text: string, ranges: readonly HitRange[]): TextPart[] {
  const parts: TextPart[] = [];
  let at = 0;
  for (const range of ranges) {
    const start = Math.max(at, Math.min(range.start, text.length));
    const end = Math.min(range.end, text.length);
    if (end <= start) continue;
    if (start > at) parts.push({ text: text.slice(at, start), hit: false });
    parts.push({ text: text.slice(start, end), hit: true });
    at = end;
  }
  if (at < text.length || parts.length === 0) parts.push({ text: text.slice(at), hit: false });
  return parts;
}

export const highlightSkipTags: ReadonlySet<string> = new Set([
  'SCRIPT',
  'STYLE',
  'NOSCRIPT',
  'TEMPLATE',
  'TEXTAREA',
  'INPUT',
  'SELECT',
  'OPTION',
  'BUTTON',
  'HEAD',
  'TITLE',
  'IFRAME',
  'OBJECT',
  'SVG',
  'MATH',
  'CANVAS',
  'MARK',
]);

export const HIT_ATTRIBUTE = 'data-search-hit';

function textNodesBelow(root: Node): Text[] {
  const out: Text[] = [];
  const walk = (node: Node) => {
    for (let child = node.firstChild; child; child = child.nextSibling) {
      if (child.nodeType === 3) out.push(child as Text);
      else if (child.nodeType === 1) {
        if (!highlightSkipTags.has((child as Element).nodeName.toUpperCase())) walk(child);
      } else if (child.nodeType === 9 || child.nodeType === 11) walk(child);
    }
  };
  walk(root);
  return out;
}

/** Wraps the hits below `node` in `mark` elements, at most `max`; answers the marks in document order. */
export function highlightElement(node: Node, highlighter: Highlighter, max = 1000): HTMLElement[] {
  const marks: HTMLElement[] = [];
  const doc = node.nodeType === 9 ? (node as Document) : node.ownerDocument;
  if (!doc) return marks;
  for (const textNode of textNodesBelow(node)) {
    if (marks.length >= max) break;
    const text = textNode.data;
    if (text.trim() === '') continue;
    const ranges = highlighter.ranges(text);
    if (ranges.length === 0) continue;
    const fragment = doc.createDocumentFragment();
    for (const part of splitHits(text, ranges)) {
      if (part.hit && marks.length < max) {
        const mark = doc.createElement('mark');
        mark.setAttribute(HIT_ATTRIBUTE, '');
        mark.appendChild(doc.createTextNode(part.text));
        fragment.appendChild(mark);
        marks.push(mark);
      } else {
        fragment.appendChild(doc.createTextNode(part.text));
      }
    }
    textNode.parentNode?.replaceChild(fragment, textNode);
  }
  return marks;
}

/** Removes the marks below `node` and joins the text nodes again. */
export function clearHighlights(node: ParentNode & Node): void {
  const marks = node.querySelectorAll(`mark[${HIT_ATTRIBUTE}]`);
  const parents = new Set<Node>();
  marks.forEach((mark) => {
    const parent = mark.parentNode;
    if (!parent) return;
    while (mark.firstChild) parent.insertBefore(mark.firstChild, mark);
    parent.removeChild(mark);
    parents.add(parent);
  });
  parents.forEach((parent) => parent.normalize());
}

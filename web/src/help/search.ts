/**
 * Searching the help with everyday words. Both searches fold text the same
 * way (case, umlauts, accents, punctuation) and score each query word against
 * weighted fields, the German and the translated form together; every word
 * must hit or the item drops out, and ties keep the table's order.
 */
import type { HelpArticle, SwitchEntry } from './content.ts';

type Translate = (text: string) => string;

export function foldHelpText(text: string): string {
  return text
    .toLowerCase()
    .replace(/ä/g, 'a').replace(/ö/g, 'o').replace(/ü/g, 'u').replace(/ß/g, 'ss')
    .normalize('NFD')
    .replace(/\p{M}/gu, '')
    .replace(/[^\p{L}\p{N}@+]+/gu, ' ')
    .trim();
}

/** 2 when a word of the text starts with the query word, 1 when the text contains it, else 0. */
function hit(word: string, text: string, substring: boolean): number {
  if (text.split(' ').some((w) => w.startsWith(word))) return 2;
  return substring && text.includes(word) ? 1 : 0;
}

function both(text: string, translate: Translate): string {
  return foldHelpText(translate(text) + ' ' + text);
}

function rank<T>(query: string, items: readonly T[], fields: (item: T) => [number, string][], minSubstring: number): T[] {
  const words = foldHelpText(query).split(' ').filter(Boolean);
  if (words.length === 0) return [...items];
  const scored: { item: T; score: number; index: number }[] = [];
  items.forEach((item, index) => {
    const texts = fields(item);
    let total = 0;
    for (const word of words) {
      const points = texts.reduce((sum, [weight, text]) => sum + weight * hit(word, text, word.length >= minSubstring), 0);
      if (points === 0) return;
      total += points;
    }
    scored.push({ item, score: total, index });
  });
  return scored.sort((a, b) => b.score - a.score || a.index - b.index).map((s) => s.item);
}

export function searchHelp(query: string, articles: readonly HelpArticle[], translate: Translate): HelpArticle[] {
  return rank(query, articles, (a) => [
    [5, both(a.title, translate)],
    [3, both(a.keywords, translate)],
    [1, foldHelpText(a.steps.map((s) => translate(s) + ' ' + s).join(' '))],
  ], 1);
}

export function searchSwitch(query: string, entries: readonly SwitchEntry[], translate: Translate): SwitchEntry[] {
  return rank(query, entries, (e) => [
    [6, both(e.theirs, translate)],
    [4, foldHelpText(e.synonyms.join(' '))],
    [3, both(e.ours, translate)],
    [1, both(e.where, translate)],
  ], 3);
}

/**
 * Which "Wo finde ich …?" row an article id points to: null for ordinary
 * ids, {} for "umstieg", {entry} for "umstieg:<entry id>" when it exists.
 */
export function switchTarget(articleId: string, entries: readonly SwitchEntry[]): { entry?: SwitchEntry } | null {
  if (articleId === 'umstieg') return {};
  if (!articleId.startsWith('umstieg:')) return null;
  const entry = entries.find((e) => e.id === articleId.slice('umstieg:'.length));
  return entry ? { entry } : {};
}

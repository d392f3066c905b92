/**
 * Snippet and template placeholders, the ranking of snippets for the ";"
 * palette, and the normal form of a snippet shortcut. Plain functions over
 * text, so the composer, the managers and the send check share one rule.
 */
import type { Snippet } from '../../store/types.ts';

export const PLACEHOLDERS = ['vorname', 'nachname', 'name', 'firma', 'email', 'datum', 'meinname'] as const;
export type Placeholder = (typeof PLACEHOLDERS)[number];

const PLACEHOLDER = new RegExp(`\\{(${PLACEHOLDERS.join('|')})\\}`, 'gi');

export interface PlaceholderContext {
  recipient?: { name: string; address: string } | undefined;
  contactName?: string | undefined;
  company?: string | undefined;
  myName?: string | undefined;
  locale?: string | undefined;
  now?: Date | undefined;
}

/** First and last name of a person's display name; nothing for an empty name or one that is an address. */
export function splitName(raw: string, address = ''): { first?: string; last?: string } {
  const name = raw.trim().replace(/^["']+|["']+$/g, '').trim();
  if (name === '' || name.includes('@') || (address !== '' && name.toLowerCase() === address.toLowerCase())) return {};
  const comma = name.indexOf(',');
  if (comma >= 0) {
    const last = name.slice(0, comma).trim();
    const first = name.slice(comma + 1).trim();
    return { ...(first ? { first } : {}), ...(last ? { last } : {}) };
  }
  const words = name.split(/\s+/);
  if (words.length === 1) return { first: words[0]! };
  return { first: words[0]!, last: words[words.length - 1]! };
}

export function fillPlaceholders(text: string, context: PlaceholderContext): string {
  const person = context.contactName?.trim() || context.recipient?.name || '';
  const { first, last } = splitName(person, context.recipient?.address ?? '');
  const values: Record<Placeholder, string | undefined> = {
    vorname: first,
    nachname: last,
    name: first ? [first, last].filter(Boolean).join(' ') : undefined,
    firma: context.company,
    email: context.recipient?.address,
    datum: (context.now ?? new Date()).toLocaleDateString(context.locale, { dateStyle: 'long' }),
    meinname: context.myName,
  };
  return text.replace(PLACEHOLDER, (match, key: string) => {
    const value = values[key.toLowerCase() as Placeholder]?.trim();
    return value ? value : match;
  });
}

/** The distinct placeholders still in a text, in lower case. */
export function unfilledPlaceholders(text: string): string[] {
  const out: string[] = [];
  for (const match of text.matchAll(PLACEHOLDER)) {
    const key = `{${match[1]!.toLowerCase()}}`;
    if (!out.includes(key)) out.push(key);
  }
  return out;
}

export function normalizeShortcut(text: string): string {
  return text.trim().replace(/^;+/, '').trim().replace(/\s+/g, '-').toLowerCase();
}

export function rankSnippets(snippets: readonly Snippet[], query: string): Snippet[] {
  const q = query.trim().toLowerCase();
  const rank = (snippet: Snippet): number => {
    const shortcut = snippet.shortcut.toLowerCase();
    if (shortcut === q) return 0;
    if (shortcut.startsWith(q)) return 1;
    if (snippet.name.toLowerCase().includes(q)) return 2;
    return -1;
  };
  return snippets
    .map((snippet) => ({ snippet, rank: rank(snippet) }))
    .filter((entry) => entry.rank >= 0)
    .sort((a, b) => a.rank - b.rank || a.snippet.name.localeCompare(b.snippet.name))
    .map((entry) => entry.snippet);
}

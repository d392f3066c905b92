/**
 * The search view's state that needs no React: the search history in local
 * storage, the rules for when a server search runs and how its hits join
 * the local ones, the scope line and the list title, and the people offered
 * under "Mails mit …". The search box and the main screen call these.
 */
import { t } from '../core/i18n.ts';
import type { MailAddress, MailMessage } from '../store/types.ts';
import { messageMatchesQuery, parseSearchQuery, providerSearchArgs, withoutText, type ProviderSearchOptions, type SearchContext } from '../store/searchQuery.ts';

export const HISTORY_KEY = 'tarvik-mail.search-history';
export const HISTORY_SIZE = 6;
export const LIVE_DELAY_MS = 250;
export const SERVER_DELAY_MS = 500;
export const MAX_PEOPLE = 8;

/** Quick filters offered in the empty box: query and German label. */
export const QUICK_CHIPS: readonly { query: string; label: string }[] = [
  { query: 'hat:anhang', label: 'Mit Anhang' },
  { query: 'ist:ungelesen', label: 'Ungelesen' },
  { query: 'ist:gekennzeichnet', label: 'Gekennzeichnet' },
  { query: 'hat:notiz', label: 'Mit Notiz' },
  { query: 'zeitraum:woche', label: 'Diese Woche' },
  { query: 'zeitraum:letzter-monat', label: 'Letzter Monat' },
  { query: 'größe:>5mb', label: 'Großer Anhang (>5 MB)' },
];

// --- history ----------------------------------------------------------------------

export function loadHistory(): string[] {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(HISTORY_KEY) ?? '[]');
    if (!Array.isArray(value)) return [];
    const out: string[] = [];
    for (const entry of value) {
      if (typeof entry === 'string' && entry.trim() !== '' && !out.includes(entry)) out.push(entry);
      if (out.length === HISTORY_SIZE) break;
    }
    return out;
  } catch {
    return [];
  }
}

function saveHistory(list: readonly string[]): void {
  try {
    localStorage.setItem(HISTORY_KEY, JSON.stringify(list.slice(0, HISTORY_SIZE)));
  } catch {
    // history is a nicety
  }
}

/** Puts a submitted query first, once; the oldest beyond six drop out. */
export function rememberSearch(query: string): string[] {
  const text = query.trim();
  if (text === '') return loadHistory();
  const next = [text, ...loadHistory().filter((q) => q !== text)].slice(0, HISTORY_SIZE);
  saveHistory(next);
  return next;
}

export function forgetSearch(query: string): string[] {
  const next = loadHistory().filter((q) => q !== query);
  saveHistory(next);
  return next;
}

export function clearHistory(): string[] {
  saveHistory([]);
  return [];
}

// --- server search ------------------------------------------------------------------

export type ServerSearchState = { query: string; state: 'busy' | 'done' | 'error'; list: MailMessage[] };

/** The server search of a search line, or undefined when it must not run (live, offline, free text under 2 characters). */
export function serverSearchArgs(query: string, live: boolean, online: boolean): { text: string; options: ProviderSearchOptions } | undefined {
  if (live || !online) return undefined;
  const args = providerSearchArgs(parseSearchQuery(query));
  return args.text.trim().length >= 2 ? args : undefined;
}

/** Server hits that pass every filter of the query but its free text. */
export function filterServerHits(query: string, hits: readonly MailMessage[], context: SearchContext): MailMessage[] {
  const rest = withoutText(parseSearchQuery(query));
  return hits.filter((hit) => messageMatchesQuery(hit, rest, context));
}

/** Local rows, then server hits not already listed (each once), newest first. */
export function mergeResults(local: readonly MailMessage[], server: ServerSearchState | undefined, query: string): MailMessage[] {
  if (!server || server.query !== query || server.list.length === 0) return [...local];
  const seen = new Set(local.map((m) => m.id));
  const merged = [...local];
  for (const hit of server.list) {
    if (seen.has(hit.id)) continue;
    seen.add(hit.id);
    merged.push(hit);
  }
  return merged.sort((a, b) => (a.receivedAt < b.receivedAt ? 1 : a.receivedAt > b.receivedAt ? -1 : 0));
}

/** The scope line above the results, translated; undefined while no server search belongs to the query. */
export function scopeText(server: ServerSearchState | undefined, query: string): { text: string; tone: 'busy' | 'done' | 'error' } | undefined {
  if (!server || server.query !== query) return undefined;
  if (server.state === 'busy') return { text: t('Suche auch in allen Postfächern auf dem Server …'), tone: 'busy' };
  if (server.state === 'done') return { text: '✓ ' + t('Alle Postfächer durchsucht – auch ältere Mails'), tone: 'done' };
  return { text: t('Nur auf diesem Gerät gesucht (Server nicht erreichbar)'), tone: 'error' };
}

export function searchTitle(query: string, count: number): string {
  const title = t('Suchergebnisse für „{query}“', { query });
  return count > 0 ? title + ' · ' + t('{n} Treffer', { n: count }) : title;
}

// --- people ---------------------------------------------------------------------------

/** The words of a text that may be a person: one or two words without a colon. */
export function personWords(text: string): string[] | undefined {
  const trimmed = text.trim().toLowerCase();
  if (trimmed === '' || trimmed.includes(':')) return undefined;
  const words = trimmed.split(/\s+/);
  return words.length <= 2 ? words : undefined;
}

/** Up to eight people, known contacts first, whose name or address holds every word. */
export function suggestPeople(text: string, sources: Iterable<MailAddress>): MailAddress[] {
  const words = personWords(text);
  if (!words) return [];
  const out: MailAddress[] = [];
  const seen = new Set<string>();
  for (const person of sources) {
    const address = person.address.trim().toLowerCase();
    if (address === '' || seen.has(address)) continue;
    const haystack = (person.name + ' ' + address).toLowerCase();
    if (!words.every((w) => haystack.includes(w))) continue;
    seen.add(address);
    out.push({ name: person.name, address: person.address.trim() });
    if (out.length === MAX_PEOPLE) break;
  }
  return out;
}

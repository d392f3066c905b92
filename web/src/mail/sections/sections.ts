/**
 * Inbox sections: user-defined filter tabs above the inbox. Each section is
 * a view query; a mail belongs to the first visible section that matches
 * (in stored order), all others to "Andere". One pass over the list gives
 * every mail's section and the counts per tab.
 *
 * Stored under "quorvel.inbox-sections" (absent: never set up; []: the
 * offer was dismissed); every change fires "quorvel:inbox-sections".
 */
import { compileViewQuery, type ViewPredicate, type ViewQueryContext } from '../../classification/viewQuery.ts';
import { readStorage, writeStorage } from '../../core/syncedKeys.ts';
import type { MailMessage } from '../../store/types.ts';

export const SECTIONS_KEY = 'quorvel.inbox-sections';
export const SECTIONS_EVENT = 'quorvel:inbox-sections';
export const MAX_SECTION_NAME = 80;

export interface InboxSection {
  id: string;
  name: string;
  query: string;
  hidden?: boolean;
}

export const BUILTIN_SECTIONS: readonly { key: string; name: string; query: string; hint: string }[] = [
  { key: 'vip', name: 'VIP', query: 'ist:vip', hint: 'Absender, die Sie als wichtig markiert haben (★)' },
  { key: 'direct', name: 'Nur an mich', query: 'nur:mich', hint: 'Direkt und allein an Sie, keine Verteiler' },
  { key: 'team', name: 'Team', query: 'ist:team', hint: 'Kolleginnen und Kollegen aus der eigenen Domain' },
  { key: 'assigned', name: 'Mir zugewiesen', query: 'ist:zugewiesen', hint: 'Geteiltes Postfach: Ihnen zugewiesen und offen' },
  { key: 'calendar', name: 'Kalender', query: 'ist:kalender', hint: 'Einladungen, Zu- und Absagen' },
  { key: 'invoice', name: 'Rechnungen', query: 'ist:rechnung', hint: 'Rechnungen, Belege und Quittungen' },
  {
    key: 'werbung',
    name: 'Werbung',
    query: 'ist:werbung',
    hint: 'Werbung und Newsletter – sicher erkannt an Abmelde-Link, Versanddienst und Massenversand-Kennzeichen',
  },
  { key: 'newsletter', name: 'Newsletter', query: 'ist:newsletter', hint: 'Newsletter und automatische Benachrichtigungen' },
];

/** The stored sections (undefined when never set up); malformed entries are dropped. */
export function readSections(text: string | null | undefined = readStorage(SECTIONS_KEY)): InboxSection[] | undefined {
  if (text === null || text === undefined) return undefined;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!Array.isArray(value)) return undefined;
  const out: InboxSection[] = [];
  for (const raw of value) {
    if (!raw || typeof raw !== 'object') continue;
    const s = raw as Partial<InboxSection>;
    if (typeof s.id !== 'string' || typeof s.query !== 'string') continue;
    const section: InboxSection = { id: s.id, name: typeof s.name === 'string' && s.name.trim() ? s.name.slice(0, MAX_SECTION_NAME) : s.query, query: s.query };
    if (s.hidden === true) section.hidden = true;
    out.push(section);
  }
  return out;
}

export function storeSections(sections: readonly InboxSection[] | undefined): void {
  writeStorage(SECTIONS_KEY, sections === undefined ? null : JSON.stringify(sections));
  try {
    globalThis.dispatchEvent?.(new Event(SECTIONS_EVENT));
  } catch {
    // no window
  }
}

export interface TabCount {
  total: number;
  unread: number;
}

export interface SectionAssignment {
  /** Message id -> section id, or "rest". */
  of: Map<string, string>;
  counts: Map<string, TabCount>;
}

const compiled = new Map<string, ViewPredicate | undefined>();

function predicateOf(query: string): ViewPredicate | undefined {
  if (!compiled.has(query)) {
    if (compiled.size > 200) compiled.clear();
    compiled.set(query, compileViewQuery(query));
  }
  return compiled.get(query);
}

/** Every message's section (the first visible match) and the counts per tab, "rest" and "all". */
export function assignSections(messages: readonly MailMessage[], sections: readonly InboxSection[], context: ViewQueryContext): SectionAssignment {
  const visible = sections
    .filter((s) => !s.hidden)
    .map((s) => ({ id: s.id, test: predicateOf(s.query) }))
    .filter((s): s is { id: string; test: ViewPredicate } => s.test !== undefined);
  const counts = new Map<string, TabCount>([['all', { total: 0, unread: 0 }], ['rest', { total: 0, unread: 0 }]]);
  for (const s of visible) counts.set(s.id, { total: 0, unread: 0 });
  const of = new Map<string, string>();
  for (const message of messages) {
    const id = visible.find((s) => s.test(message, context))?.id ?? 'rest';
    of.set(message.id, id);
    for (const key of [id, 'all']) {
      const count = counts.get(key)!;
      count.total += 1;
      if (!message.isRead) count.unread += 1;
    }
  }
  return { of, counts };
}

export function formatCount(n: number): string {
  return n > 999 ? '999+' : String(n);
}

/** The tab after (step 1) or before (step -1) the active one, wrapping. */
export function cycleTab(tabs: readonly string[], active: string, step: number): string | undefined {
  if (tabs.length === 0) return undefined;
  const index = Math.max(0, tabs.indexOf(active));
  return tabs[(((index + step) % tabs.length) + tabs.length) % tabs.length];
}

// --- list changes (each answers a new list; the caller stores it) -----------------------

/** Moves a section to another place of the stored list (clamped to its ends). */
export function moveSection(list: readonly InboxSection[], id: string, toIndex: number): InboxSection[] {
  const from = list.findIndex((s) => s.id === id);
  if (from < 0) return [...list];
  const next = list.filter((s) => s.id !== id);
  next.splice(Math.max(0, Math.min(next.length, toIndex)), 0, list[from]!);
  return next;
}

/** Moves a section one visible place left (-1) or right (1): hidden ones in between are passed over. */
export function stepSection(list: readonly InboxSection[], id: string, step: -1 | 1): InboxSection[] {
  const visible = list.filter((s) => !s.hidden);
  const at = visible.findIndex((s) => s.id === id);
  const neighbour = visible[at + step];
  if (at < 0 || !neighbour) return [...list];
  const target = list.indexOf(neighbour);
  return moveSection(list, id, step < 0 ? target : target);
}

/** Changes name, query or visibility; an empty name becomes the query, names stop at 80 characters. */
export function updateSection(list: readonly InboxSection[], id: string, change: { name?: string; query?: string; hidden?: boolean }): InboxSection[] {
  return list.map((s) => {
    if (s.id !== id) return s;
    const query = change.query ?? s.query;
    const name = (change.name ?? s.name).slice(0, MAX_SECTION_NAME);
    const next: InboxSection = { id: s.id, name: name.trim() === '' ? query : name, query };
    if (change.hidden ?? s.hidden) next.hidden = true;
    return next;
  });
}

/** Name and filter of a section made from a mail: its sender's domain, or the sender. */
export function sectionFromMail(message: Pick<MailMessage, 'from'>, kind: 'sender' | 'domain'): { name: string; query: string } | undefined {
  const address = (message.from?.address ?? '').trim().toLowerCase();
  if (address === '') return undefined;
  if (kind === 'domain') {
    const domain = address.slice(address.indexOf('@') + 1);
    if (!address.includes('@') || domain === '') return undefined;
    return { name: domain, query: 'domain:' + domain };
  }
  return { name: message.from?.name?.trim() || address, query: 'von:' + address };
}

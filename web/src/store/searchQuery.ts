/**
 * The search language: one line of text with German and English keywords
 * ("von:anna hat:anhang zeitraum:letzte-woche"), parsed into a
 * `SearchQuery`, and the exact local match test of one stored message.
 *
 * The parser never fails: whatever it cannot read becomes a free-text term.
 * It cuts the line into tokens by hand in one left-to-right pass (the token
 * rule is "an optional run ending in a colon, then a quoted string" or "a
 * run without white space"), so a pasted line of any length costs linear
 * time and no user text ever becomes a regular expression. Dates are
 * calendar days in local time, written as YYYY-MM-DD.
 *
 * Nothing here touches the database; the local scan (`MailDatabase.searchLocal`)
 * and the search view build on these functions, so the model sits in the
 * store's folder below both.
 */
import type { FolderRole, MailFolder, MailMessage } from './types.ts';

export interface SearchQuery {
  text: string[];
  from: string[];
  to: string[];
  with: string[];
  subject: string[];
  folders: string[];
  categories: string[];
  files: string[];
  hasAttachment?: boolean;
  hasNote?: boolean;
  unread?: boolean;
  flagged?: boolean;
  pinned?: boolean;
  /** YYYY-MM-DD: received on or after local midnight of that day. */
  after?: string;
  /** YYYY-MM-DD: received before local midnight of that day. */
  before?: string;
  minSize?: number;
  maxSize?: number;
}

/** An attachment as the attachment index describes it. */
export interface IndexedAttachment {
  name?: string;
  size?: number;
  isInline?: boolean;
}

/** Look-ups the match test needs for folder and attachment terms; each present only when the query needs it. */
export interface SearchContext {
  folder?: (folderId: string) => MailFolder | undefined;
  /** The message's attachments; [] when scanned without any, undefined when not scanned yet. */
  attachments?: (message: MailMessage) => IndexedAttachment[] | undefined;
}

type ListKey = 'with' | 'from' | 'to' | 'subject' | 'folders' | 'categories' | 'files';
type FlagKey = 'hasAttachment' | 'hasNote' | 'unread' | 'flagged' | 'pinned';

export const searchFlagWords: Readonly<Record<string, FlagKey>> = {
  'hat:anhang': 'hasAttachment',
  'has:attachment': 'hasAttachment',
  'hat:notiz': 'hasNote',
  'has:note': 'hasNote',
  'ist:ungelesen': 'unread',
  'is:unread': 'unread',
  'ist:gekennzeichnet': 'flagged',
  'is:flagged': 'flagged',
  'is:starred': 'flagged',
  'ist:angeheftet': 'pinned',
  'is:pinned': 'pinned',
};

export const searchListKeywords: Readonly<Record<string, ListKey>> = {
  mit: 'with',
  with: 'with',
  von: 'from',
  from: 'from',
  an: 'to',
  to: 'to',
  betreff: 'subject',
  subject: 'subject',
  in: 'folders',
  ordner: 'folders',
  folder: 'folders',
  kategorie: 'categories',
  category: 'categories',
  label: 'categories',
  datei: 'files',
  file: 'files',
  filename: 'files',
};

export const searchDateKeywords: Readonly<Record<string, 'after' | 'before'>> = {
  nach: 'after',
  after: 'after',
  seit: 'after',
  since: 'after',
  vor: 'before',
  before: 'before',
};

const PERIOD_KEYWORDS = new Set(['zeitraum', 'period']);
const SIZE_KEYWORDS = new Set(['größe', 'groesse', 'grösse', 'size']);

export const folderRoleWords: Readonly<Record<string, FolderRole>> = {
  posteingang: 'inbox',
  inbox: 'inbox',
  eingang: 'inbox',
  gesendet: 'sent',
  sent: 'sent',
  postausgang: 'sent',
  entwürfe: 'drafts',
  entwuerfe: 'drafts',
  entwurf: 'drafts',
  drafts: 'drafts',
  papierkorb: 'trash',
  trash: 'trash',
  gelöscht: 'trash',
  archiv: 'archive',
  archive: 'archive',
  spam: 'junk',
  junk: 'junk',
  werbung: 'junk',
};

const KEYWORD_VALUE = /^([a-zäöüß]+):([\s\S]*)$/;
/** A token that is only a keyword and its colon ("von:"). */
export const BARE_KEYWORD = /^[a-zäöüß]+:$/;

function isSpace(code: number): boolean {
  // The white space of \s: ASCII blanks, NBSP, the Unicode spaces, line and paragraph separators, BOM.
  return (
    code === 0x20 ||
    (code >= 0x09 && code <= 0x0d) ||
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}

/**
 * The tokens of a line, as the pattern `(?:[^\s"]+:)?"[^"]*"|\S+` would cut
 * them from left to right. Linear: a quote scan that fails finds no later
 * quote either, so it happens at most once.
 */
export function tokenize(line: string): string[] {
  const tokens: string[] = [];
  const n = line.length;
  let i = 0;
  while (i < n) {
    if (isSpace(line.charCodeAt(i))) {
      i++;
      continue;
    }
    // The run of characters other than white space and quotes.
    let j = i;
    while (j < n && line.charCodeAt(j) !== 0x22 && !isSpace(line.charCodeAt(j))) j++;
    if (j < n && line.charCodeAt(j) === 0x22 && (j === i || line.charCodeAt(j - 1) === 0x3a)) {
      const close = line.indexOf('"', j + 1);
      if (close >= 0) {
        tokens.push(line.slice(i, close + 1));
        i = close + 1;
        continue;
      }
    }
    let k = j;
    while (k < n && !isSpace(line.charCodeAt(k))) k++;
    tokens.push(line.slice(i, k));
    i = k;
  }
  return tokens;
}

function unquote(value: string): string {
  let out = value;
  if (out.startsWith('"')) out = out.slice(1);
  if (out.endsWith('"')) out = out.slice(0, -1);
  return out;
}

// --- days in local time ---------------------------------------------------------

function pad(value: number): string {
  return String(value).padStart(2, '0');
}

/** YYYY-MM-DD of a time in local time. */
export function localDateString(date: Date): string {
  return `${String(date.getFullYear()).padStart(4, '0')}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

function dayParts(day: string): [number, number, number] | undefined {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : undefined;
}

/** Local midnight of a YYYY-MM-DD day, in ms; NaN for anything else. */
export function localMidnight(day: string): number {
  const parts = dayParts(day);
  if (!parts) return Number.NaN;
  const date = new Date(parts[0], parts[1] - 1, parts[2]);
  date.setFullYear(parts[0]);
  return date.getTime();
}

/** The day `delta` days from a YYYY-MM-DD day. */
export function shiftDay(day: string, delta: number): string {
  const parts = dayParts(day);
  if (!parts) return day;
  const date = new Date(parts[0], parts[1] - 1, parts[2] + delta);
  return localDateString(date);
}

function validDay(year: number, month: number, day: number): string | undefined {
  if (month < 1 || month > 12 || day < 1) return undefined;
  const date = new Date(year, month - 1, day);
  date.setFullYear(year);
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return undefined;
  return localDateString(date);
}

/** A day of the search language: heute/today, gestern/yesterday, 2024-3-1, 2024/03/01, 1.3.24, 01.03.2024. */
export function parseSearchDate(value: string, now: Date = new Date()): string | undefined {
  const text = value.trim().toLowerCase();
  if (text === 'heute' || text === 'today') return localDateString(now);
  if (text === 'gestern' || text === 'yesterday') {
    return localDateString(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));
  }
  let m = /^(\d{4})[-/](\d{1,2})[-/](\d{1,2})$/.exec(text);
  if (m) return validDay(Number(m[1]), Number(m[2]), Number(m[3]));
  m = /^(\d{1,2})\.(\d{1,2})\.(\d{2}|\d{4})$/.exec(text);
  if (m) {
    const year = m[3]!.length === 2 ? 2000 + Number(m[3]) : Number(m[3]);
    return validDay(year, Number(m[2]), Number(m[1]));
  }
  return undefined;
}

/** The days of a named period; weeks begin on Monday. */
export function periodRange(value: string, now: Date = new Date()): { after: string; before?: string } | undefined {
  const y = now.getFullYear();
  const mo = now.getMonth();
  const d = now.getDate();
  const day = (year: number, month: number, date: number) => localDateString(new Date(year, month, date));
  const monday = d - ((now.getDay() + 6) % 7);
  switch (value.trim().toLowerCase()) {
    case 'heute':
    case 'today':
      return { after: day(y, mo, d), before: day(y, mo, d + 1) };
    case 'gestern':
    case 'yesterday':
      return { after: day(y, mo, d - 1), before: day(y, mo, d) };
    case 'woche':
    case 'diese-woche':
    case 'week':
    case 'this-week':
      return { after: day(y, mo, monday) };
    case 'letzte-woche':
    case 'vorige-woche':
    case 'last-week':
      return { after: day(y, mo, monday - 7), before: day(y, mo, monday) };
    case 'monat':
    case 'dieser-monat':
    case 'month':
    case 'this-month':
      return { after: day(y, mo, 1) };
    case 'letzter-monat':
    case 'voriger-monat':
    case 'last-month':
      return { after: day(y, mo - 1, 1), before: day(y, mo, 1) };
    case 'jahr':
    case 'dieses-jahr':
    case 'year':
    case 'this-year':
      return { after: day(y, 0, 1) };
    default:
      return undefined;
  }
}

const SIZE_UNITS: Readonly<Record<string, number>> = { '': 1, b: 1, k: 1024, kb: 1024, m: 1024 ** 2, mb: 1024 ** 2, g: 1024 ** 3, gb: 1024 ** 3 };

/** A size bound in binary units: "<1,5k" is at most 1536 bytes, ">5mb" at least 5,242,880. */
export function parseSizeFilter(value: string): { min: number } | { max: number } | undefined {
  const m = /^(<=|>=|<|>)?(\d+(?:[.,]\d+)?)\s*(b|kb|k|mb|m|gb|g)?$/.exec(value.trim().toLowerCase());
  if (!m) return undefined;
  const bytes = Math.round(Number(m[2]!.replace(',', '.')) * SIZE_UNITS[m[3] ?? '']!);
  if (!Number.isFinite(bytes)) return undefined;
  return m[1] === '<' || m[1] === '<=' ? { max: bytes } : { min: bytes };
}

// --- the parser -------------------------------------------------------------------------

export function emptyQuery(): SearchQuery {
  return { text: [], from: [], to: [], with: [], subject: [], folders: [], categories: [], files: [] };
}

function later(a: string | undefined, b: string): string {
  return a === undefined || b > a ? b : a;
}

function earlier(a: string | undefined, b: string): string {
  return a === undefined || b < a ? b : a;
}

/** Reads one keyword token into the query; false when the token is free text. */
function readKeyword(query: SearchQuery, token: string, now: Date): boolean {
  const m = KEYWORD_VALUE.exec(token);
  if (!m) return false;
  const keyword = m[1]!;
  const value = unquote(m[2]!);
  if (value === '') return false;
  const list = searchListKeywords[keyword];
  if (list) {
    query[list].push(value);
    return true;
  }
  const bound = searchDateKeywords[keyword];
  if (bound) {
    const day = parseSearchDate(value, now);
    if (day === undefined) return false;
    if (bound === 'after') query.after = later(query.after, day);
    else query.before = earlier(query.before, day);
    return true;
  }
  if (PERIOD_KEYWORDS.has(keyword)) {
    const range = periodRange(value, now);
    if (!range) return false;
    query.after = later(query.after, range.after);
    if (range.before !== undefined) query.before = earlier(query.before, range.before);
    return true;
  }
  if (SIZE_KEYWORDS.has(keyword)) {
    const size = parseSizeFilter(value);
    if (!size) return false;
    if ('min' in size) query.minSize = Math.max(query.minSize ?? 0, size.min);
    else query.maxSize = query.maxSize === undefined ? size.max : Math.min(query.maxSize, size.max);
    return true;
  }
  return false;
}

export function parseSearchQuery(line: string, now: Date = new Date()): SearchQuery {
  const query = emptyQuery();
  for (const raw of tokenize(line)) {
    const token = raw.toLowerCase();
    const flag = searchFlagWords[token];
    if (flag) {
      query[flag] = true;
      continue;
    }
    if (readKeyword(query, token, now)) continue;
    query.text.push(unquote(token));
  }
  return query;
}

const LIST_KEYS: readonly ListKey[] = ['with', 'from', 'to', 'subject', 'folders', 'categories', 'files'];

export function isEmptyQuery(query: SearchQuery): boolean {
  if (query.text.length > 0 || LIST_KEYS.some((key) => query[key].length > 0)) return false;
  if (query.hasAttachment || query.hasNote || query.unread || query.flagged || query.pinned) return false;
  return query.after === undefined && query.before === undefined && query.minSize === undefined && query.maxSize === undefined;
}

/**
 * Whether a typed text looks finished enough for a live search: at least 2
 * characters, no trailing keyword without its value, balanced quotes and a
 * non-empty query.
 */
export function looksComplete(text: string, now: Date = new Date()): boolean {
  const trimmed = text.trim();
  if (trimmed.length < 2) return false;
  const tokens = tokenize(trimmed);
  const last = tokens[tokens.length - 1];
  if (last === undefined || last.endsWith(':')) return false;
  let quotes = 0;
  for (let i = 0; i < trimmed.length; i++) if (trimmed.charCodeAt(i) === 0x22) quotes++;
  if (quotes % 2 !== 0) return false;
  return !isEmptyQuery(parseSearchQuery(trimmed, now));
}

// --- matching ---------------------------------------------------------------------------

function person(p: { name?: string; address?: string } | undefined): string {
  return (p?.name ?? '') + ' ' + (p?.address ?? '');
}

function containsAll(haystack: string, terms: readonly string[]): boolean {
  for (const term of terms) if (!haystack.includes(term)) return false;
  return true;
}

/** The exact local test: every filter, text compared case-insensitively by substring. */
export function messageMatchesQuery(message: MailMessage, query: SearchQuery, context: SearchContext = {}): boolean {
  const sender = person(message.from).toLowerCase();
  const recipients = [...(message.to ?? []), ...(message.cc ?? [])].map(person).join(' ').toLowerCase();
  const subject = (message.subject ?? '').toLowerCase();
  if (!containsAll(sender, query.from) || !containsAll(recipients, query.to) || !containsAll(subject, query.subject)) return false;
  for (const term of query.with) if (!sender.includes(term) && !recipients.includes(term)) return false;
  if (query.text.length > 0) {
    const whole = [subject, sender, recipients, (message.preview ?? '').toLowerCase(), (message.privateNote ?? '').toLowerCase()].join(' ');
    if (!containsAll(whole, query.text)) return false;
  }
  if (query.hasAttachment && !message.hasAttachments) return false;
  if (query.unread && message.isRead) return false;
  if (query.flagged && !message.isFlagged) return false;
  if (query.pinned && message.isPinned !== true) return false;
  if (query.hasNote && !message.privateNote) return false;

  if (query.after !== undefined || query.before !== undefined) {
    const at = Date.parse(message.receivedAt);
    if (!Number.isFinite(at)) return false;
    if (query.after !== undefined && at < localMidnight(query.after)) return false;
    if (query.before !== undefined && !(at < localMidnight(query.before))) return false;
  }

  if (query.categories.length > 0) {
    const categories = (message.categories ?? []).map((c) => c.toLowerCase());
    for (const term of query.categories) if (!categories.some((c) => c.includes(term))) return false;
  }

  if (query.folders.length > 0) {
    const folder = context.folder?.(message.folderId);
    const name = (folder ? folder.name : message.folderId).toLowerCase();
    for (const term of query.folders) {
      if (name.includes(term)) continue;
      if (folder && folderRoleWords[term] === folder.role) continue;
      return false;
    }
  }

  if (query.files.length > 0 || query.minSize !== undefined || query.maxSize !== undefined) {
    let attachments: IndexedAttachment[] = [];
    if (message.hasAttachments) {
      const listed = context.attachments?.(message);
      // Not scanned yet: nothing is known about its files or sizes.
      if (listed === undefined) return false;
      attachments = listed.filter((a) => a.isInline !== true);
    }
    for (const term of query.files) {
      if (!attachments.some((a) => (a.name ?? '').toLowerCase().includes(term))) return false;
    }
    const size = attachments.reduce((sum, a) => sum + (typeof a.size === 'number' && a.size > 0 ? a.size : 0), 0);
    if (query.minSize !== undefined && size < query.minSize) return false;
    if (query.maxSize !== undefined && size > query.maxSize) return false;
  }
  return true;
}

/** The same query without its free text (server hits are filtered by the rest). */
export function withoutText(query: SearchQuery): SearchQuery {
  return { ...query, text: [] };
}

// --- server search arguments ---------------------------------------------------------

export interface ProviderSearchOptions {
  after?: string;
  before?: string;
}

/** What a back-end's server search receives: the free text and the date window. */
export function providerSearchArgs(query: SearchQuery): { text: string; options: ProviderSearchOptions } {
  const options: ProviderSearchOptions = {};
  if (query.after !== undefined) options.after = query.after;
  if (query.before !== undefined) options.before = query.before;
  return { text: query.text.join(' '), options };
}

/** One day more on either side, for servers that compare dates in their own time zone. */
export function widenDateWindow(options: ProviderSearchOptions): ProviderSearchOptions {
  const out: ProviderSearchOptions = { ...options };
  if (options.after !== undefined) out.after = shiftDay(options.after, -1);
  if (options.before !== undefined) out.before = shiftDay(options.before, 1);
  return out;
}

/** Whole seconds since the epoch of local midnight of a YYYY-MM-DD day. */
export function dateToEpochSeconds(day: string): number {
  return Math.floor(localMidnight(day) / 1000);
}

/**
 * The message list pipeline as pure functions: effective dates, tab filters,
 * ordering and sorting, conversation grouping, group headings and the
 * pointer selection ranges. The main screen feeds the view's messages
 * through `listPipeline` and `buildListRows`; nothing here touches the store.
 */
import { stripReplyPrefixes } from '../core/errors.ts';
import { t, uiLocale } from '../core/i18n.ts';
import type { MailMessage } from '../store/types.ts';
import { screenSender, type ScreeningContext } from '../store/screening.ts';

export type SortField = 'date' | 'from' | 'subject';
export type InboxTab = 'focused' | 'other' | 'all' | 'unread';

function ms(iso: string | undefined): number {
  if (!iso) return NaN;
  return Date.parse(iso);
}

function due(iso: string | undefined, now: number): boolean {
  const at = ms(iso);
  return Number.isFinite(at) && at <= now;
}

export function replyReminderDue(message: MailMessage, now: number): boolean {
  return due(message.replyReminderAt, now);
}

/** The due reply-reminder time, else the due reminder time, else the snooze time, else the arrival. */
export function effectiveDate(message: MailMessage, now: number): number {
  if (due(message.replyReminderAt, now)) return ms(message.replyReminderAt);
  if (due(message.reminderAt, now)) return ms(message.reminderAt);
  const snooze = ms(message.snoozedUntil);
  if (Number.isFinite(snooze)) return snooze;
  const received = ms(message.receivedAt);
  return Number.isFinite(received) ? received : 0;
}

export function isSnoozed(message: MailMessage, now: number): boolean {
  const until = ms(message.snoozedUntil);
  return Number.isFinite(until) && until > now;
}

/** "Sonstige" mail: a Microsoft focus signal "other", or a bulk class the caller derived. */
export function isOtherMail(message: MailMessage, classOf?: (message: MailMessage) => string | undefined): boolean {
  const cls = classOf?.(message);
  if (cls !== undefined) return cls === 'werbung' || cls === 'newsletter' || cls === 'benachrichtigung';
  const focus = message.classSignals?.focus;
  return focus === 'other';
}

export function filterTab(
  messages: readonly MailMessage[],
  tab: InboxTab | undefined,
  classOf?: (message: MailMessage) => string | undefined,
): MailMessage[] {
  switch (tab) {
    case 'unread':
      return messages.filter((m) => !m.isRead || m.isPinned === true);
    case 'other':
      return messages.filter((m) => m.isPinned !== true && isOtherMail(m, classOf));
    case 'focused':
      return messages.filter((m) => m.isPinned === true || !isOtherMail(m, classOf));
    default:
      return [...messages];
  }
}

function senderKey(message: MailMessage): string {
  return (message.from.name || message.from.address).toLocaleLowerCase(uiLocale);
}

function subjectKey(message: MailMessage): string {
  return stripReplyPrefixes(message.subject).toLocaleLowerCase(uiLocale);
}

export interface PipelineOptions {
  now: number;
  /** Present in an inbox folder view with sender screening on. */
  screening?: { context: ScreeningContext; inboxId: string };
  tab?: InboxTab;
  sortBy: SortField;
  ascending: boolean;
  classOf?: (message: MailMessage) => string | undefined;
}

export interface PipelineResult {
  messages: MailMessage[];
  /** The inbox mails the screening holds back (verdict "screen"). */
  held: MailMessage[];
}

/** Snoozed out, screening, tab filter, order and sort, in that order. */
export function listPipeline(source: readonly MailMessage[], options: PipelineOptions): PipelineResult {
  const { now } = options;
  let list = source.filter((m) => !isSnoozed(m, now));
  const held: MailMessage[] = [];
  const screening = options.screening;
  if (screening) {
    list = list.filter((m) => {
      if (m.folderId !== screening.inboxId) return replyReminderDue(m, now);
      const verdict = screenSender(m, screening.context);
      if (verdict === 'screen') held.push(m);
      return verdict === 'allowed';
    });
  }
  list = filterTab(list, options.tab, options.classOf);

  const dates = new Map<MailMessage, number>();
  const dateOf = (m: MailMessage) => {
    let value = dates.get(m);
    if (value === undefined) {
      value = effectiveDate(m, now);
      dates.set(m, value);
    }
    return value;
  };
  const rank = (m: MailMessage) => (m.isPinned ? 0 : screening && replyReminderDue(m, now) ? 1 : 2);
  list = sortedBy(list, (m) => rank(m), (m) => -dateOf(m));

  const pinned = list.filter((m) => m.isPinned === true);
  let rest = list.filter((m) => m.isPinned !== true);
  if (options.sortBy === 'date') {
    if (options.ascending) rest.reverse();
  } else {
    // The list is newest first already, and the sort is stable: within one key the newest stays first.
    rest = sortByText(rest, options.sortBy === 'from' ? senderKey : subjectKey, options.ascending === true);
  }
  return { messages: [...pinned, ...rest], held };
}

/** Stable sort by two numbers computed once per message. */
function sortedBy<T>(list: readonly T[], first: (item: T) => number, second: (item: T) => number): T[] {
  const n = list.length;
  const a = new Float64Array(n);
  const b = new Float64Array(n);
  const order = new Array<number>(n);
  for (let i = 0; i < n; i++) {
    a[i] = first(list[i]!);
    b[i] = second(list[i]!);
    order[i] = i;
  }
  order.sort((x, y) => a[x]! - a[y]! || b[x]! - b[y]! || x - y);
  return order.map((i) => list[i]!);
}

/**
 * Sorts by a text key in the locale's order. The collator only orders the
 * distinct keys (a folder of 100,000 mails has a few thousand senders);
 * the messages are then sorted by the rank of their key, stably.
 */
export function sortByText<T>(list: readonly T[], key: (item: T) => string, ascending: boolean): T[] {
  const n = list.length;
  const keys = new Array<string>(n);
  const ranks = new Map<string, number>();
  for (let i = 0; i < n; i++) {
    const k = key(list[i]!);
    keys[i] = k;
    ranks.set(k, 0);
  }
  const collator = new Intl.Collator(uiLocale);
  const distinct = [...ranks.keys()].sort(collator.compare);
  let rank = 0;
  for (let i = 0; i < distinct.length; i++) {
    // Keys the collator holds equal share a rank, so the date decides between them.
    if (i > 0 && collator.compare(distinct[i - 1]!, distinct[i]!) !== 0) rank++;
    ranks.set(distinct[i]!, rank);
  }
  const sign = ascending ? 1 : -1;
  const of = new Int32Array(n);
  const order = new Array<number>(n);
  for (let i = 0; i < n; i++) {
    of[i] = ranks.get(keys[i]!)!;
    order[i] = i;
  }
  order.sort((x, y) => sign * (of[x]! - of[y]!) || x - y);
  return order.map((i) => list[i]!);
}

// --- conversations -------------------------------------------------------------------

export interface Conversation {
  key: string;
  latest: MailMessage;
  /** Newest first by the effective date. */
  messages: MailMessage[];
  count: number;
  unread: number;
  participants: string[];
  moreParticipants: boolean;
  hasAttachments: boolean;
  isFlagged: boolean;
  isPinned: boolean;
}

export interface GroupOptions {
  dateOf: (message: MailMessage) => number;
  ownAddresses: readonly string[];
  meLabel?: string;
  maxParticipants?: number;
}

export function conversationKey(message: MailMessage): string {
  return message.folderId + '\u0000' + (message.conversationId || message.id);
}

/**
 * Groups by folder and conversation. Each group stands where its latest
 * member stands in the input order.
 */
export function groupConversations(messages: readonly MailMessage[], options: GroupOptions): Conversation[] {
  // Each date is computed once: the callers' dates parse text.
  const dates = new Map<MailMessage, number>();
  const dateOf = (m: MailMessage) => {
    let value = dates.get(m);
    if (value === undefined) {
      value = options.dateOf(m);
      dates.set(m, value);
    }
    return value;
  };
  const meLabel = options.meLabel ?? 'Ich';
  const max = options.maxParticipants ?? 3;
  const own = new Set(options.ownAddresses.map((a) => a.trim().toLowerCase()));
  const groups = new Map<string, MailMessage[]>();
  const keys = new Array<string>(messages.length);
  for (let i = 0; i < messages.length; i++) {
    const message = messages[i]!;
    const key = conversationKey(message);
    keys[i] = key;
    const list = groups.get(key);
    if (list) list.push(message);
    else groups.set(key, [message]);
  }
  const latestOf = new Map<string, MailMessage>();
  for (const [key, members] of groups) {
    let latest = members[0]!;
    for (const m of members) if (dateOf(m) > dateOf(latest)) latest = m;
    latestOf.set(key, latest);
  }
  const out: Conversation[] = [];
  for (let i = 0; i < messages.length; i++) {
    const message = messages[i]!;
    const key = keys[i]!;
    if (latestOf.get(key) !== message) continue;
    const members = groups.get(key)!;
    const sorted = members.length > 1 ? [...members].sort((a, b) => dateOf(b) - dateOf(a)) : members;
    const participants: string[] = [];
    const seen = new Set<string>();
    let more = false;
    for (const m of [...sorted].reverse()) {
      const address = m.from.address.trim().toLowerCase();
      const isMe = own.has(address);
      const id = isMe ? '\u0000me' : address || m.from.name;
      if (seen.has(id)) continue;
      seen.add(id);
      if (participants.length < max) participants.push(isMe ? meLabel : m.from.name || m.from.address);
      else more = true;
    }
    out.push({
      key,
      latest: message,
      messages: sorted,
      count: members.length,
      unread: members.filter((m) => !m.isRead).length,
      participants,
      moreParticipants: more,
      hasAttachments: members.some((m) => m.hasAttachments),
      isFlagged: members.some((m) => m.isFlagged),
      isPinned: members.some((m) => m.isPinned === true),
    });
  }
  return out;
}

// --- headings ----------------------------------------------------------------------

function startOfDay(now: number): Date {
  const d = new Date(now);
  d.setHours(0, 0, 0, 0);
  return d;
}

/** "Heute", "Gestern", "Diese Woche", "Letzte Woche", "Anfang dieses Monats" or "Älter" (German source texts). */
export function dateBucket(at: number, now: number): string {
  const today = startOfDay(now);
  if (at >= today.getTime()) return 'Heute';
  const yesterday = new Date(today);
  yesterday.setDate(today.getDate() - 1);
  if (at >= yesterday.getTime()) return 'Gestern';
  const monday = new Date(today);
  monday.setDate(today.getDate() - ((today.getDay() + 6) % 7));
  if (at >= monday.getTime()) return 'Diese Woche';
  const lastMonday = new Date(monday);
  lastMonday.setDate(monday.getDate() - 7);
  if (at >= lastMonday.getTime()) return 'Letzte Woche';
  const d = new Date(at);
  if (d.getFullYear() === today.getFullYear() && d.getMonth() === today.getMonth()) return 'Anfang dieses Monats';
  return 'Älter';
}

export interface HeadingOptions {
  now: number;
  sortBy: SortField;
  isInbox: boolean;
}

/** The heading of one row, translated. */
export function headingOf(message: MailMessage, options: HeadingOptions): string {
  const { now } = options;
  if (options.isInbox && options.sortBy === 'date' && replyReminderDue(message, now)) return t('Keine Antwort erhalten');
  if (message.isPinned) return t('Angeheftet');
  if (options.sortBy === 'from') return message.from.name || message.from.address;
  if (options.sortBy === 'subject') return stripReplyPrefixes(message.subject).trim() || t('(kein Betreff)');
  return t(dateBucket(effectiveDate(message, now), now));
}

export type ListRow =
  | { kind: 'heading'; key: string; label: string; count: number; collapsed: boolean }
  | { kind: 'message'; key: string; message: MailMessage; conversation?: Conversation; group: string };

/**
 * The rows of the list: a heading before each run of rows with the same
 * heading; the rows of collapsed groups are left out.
 */
export function buildListRows(
  entries: readonly { message: MailMessage; conversation?: Conversation }[],
  options: HeadingOptions,
  collapsed: ReadonlySet<string>,
): ListRow[] {
  const rows: ListRow[] = [];
  let current: Extract<ListRow, { kind: 'heading' }> | undefined;
  let index = 0;
  for (const entry of entries) {
    const label = headingOf(entry.message, options);
    if (!current || current.label !== label) {
      // The same label may come back later (for example a sender after a pinned run): keys stay unique.
      const key = 'h:' + index + ':' + label;
      current = { kind: 'heading', key, label, count: 0, collapsed: collapsed.has(label) };
      rows.push(current);
    }
    index++;
    current.count++;
    if (current.collapsed) continue;
    const row: ListRow = { kind: 'message', key: entry.conversation?.key ?? entry.message.id, message: entry.message, group: label };
    if (entry.conversation) row.conversation = entry.conversation;
    rows.push(row);
  }
  return rows;
}

// --- selection -----------------------------------------------------------------------

/** The message ids a row stands for: all conversation members, or the message. */
export function rowIds(row: Extract<ListRow, { kind: 'message' }>): string[] {
  return row.conversation ? row.conversation.messages.map((m) => m.id) : [row.message.id];
}

/**
 * Shift+click: every row between the anchor and the target (both included,
 * in either direction) with all members of grouped rows. Without an anchor
 * in the list only the target row.
 */
export function rangeIds(rows: readonly ListRow[], anchorKey: string | undefined, targetKey: string): string[] {
  const messages = rows.filter((r): r is Extract<ListRow, { kind: 'message' }> => r.kind === 'message');
  const to = messages.findIndex((r) => r.key === targetKey || r.message.id === targetKey);
  if (to < 0) return [];
  let from = anchorKey === undefined ? -1 : messages.findIndex((r) => r.key === anchorKey || rowIds(r).includes(anchorKey));
  if (from < 0) from = to;
  const [lo, hi] = from <= to ? [from, to] : [to, from];
  return messages.slice(lo, hi + 1).flatMap(rowIds);
}

/** Ctrl+click: toggles the row's members; all on when any is off. */
export function toggleIds(checked: ReadonlySet<string>, ids: readonly string[]): Set<string> {
  const next = new Set(checked);
  const allOn = ids.every((id) => next.has(id));
  for (const id of ids) {
    if (allOn) next.delete(id);
    else next.add(id);
  }
  return next;
}

/** "Alle auswählen": "all", "some" or "none" of the listed ids are checked. */
export function checkState(checked: ReadonlySet<string>, listed: readonly string[]): 'all' | 'some' | 'none' {
  let on = 0;
  for (const id of listed) if (checked.has(id)) on++;
  if (on === 0) return 'none';
  return on === listed.length ? 'all' : 'some';
}

// --- row text ------------------------------------------------------------------------

// One formatter for every row: toLocaleTimeString builds a new one per call,
// which costs more than the rest of a row. Made at the first use, after the
// locale's date formatting is in place.
let timeFormat: Intl.DateTimeFormat | undefined;

/** Time today, day.month this year, else day.month.two-digit year. */
export function shortDate(at: number, now: number): string {
  const date = new Date(at);
  if (Number.isNaN(date.getTime())) return '';
  const today = new Date(now);
  if (date.getFullYear() === today.getFullYear() && date.getMonth() === today.getMonth() && date.getDate() === today.getDate()) {
    timeFormat ??= new Intl.DateTimeFormat(uiLocale, { hour: '2-digit', minute: '2-digit' });
    return timeFormat.format(date);
  }
  const dd = String(date.getDate()).padStart(2, '0');
  const mm = String(date.getMonth() + 1).padStart(2, '0');
  if (date.getFullYear() === today.getFullYear()) return `${dd}.${mm}.`;
  return `${dd}.${mm}.${String(date.getFullYear() % 100).padStart(2, '0')}`;
}

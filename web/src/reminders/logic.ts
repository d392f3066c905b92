/**
 * Everything due, as pure functions: reminder items built from calendar
 * events, server reminders and messages; the synced reminder states
 * ("quorvel.reminders": dismissed or snoozed per occurrence, merged by `at`);
 * due times, order, groups and relative texts; the snooze options; and the
 * plan of what to announce. An occurrence's key holds its time, so a moved
 * event or a new reminder time is a new occurrence with no state yet.
 *
 * Times read from the synced map are brought into canonical ISO form first,
 * so that an entry written with an offset merges and sorts by its instant.
 */
import type { CalendarEvent, CalendarReminder, OnlineMeeting } from '../calendar/model/types.ts';
import { parseJsonObject, registerSyncedMerge } from '../core/syncedKeys.ts';
import { snoozeKey } from '../store/keys.ts';
import { isoFromMs, normalizeIso } from '../store/time.ts';
import type { MailMessage } from '../store/types.ts';
import type { Task } from '../tasks/model/tasks.ts';

export const REMINDERS_KEY = 'quorvel.reminders';
export const LEGACY_EVENT_REMINDERS_KEY = 'quorvel.eventReminders';
export const NOTIFIED_KEY = 'qvl-device.reminders.notified';
export const MODE_KEY = 'quorvel.pref.reminderWindow';
export const NOTIFIED_KEPT = 300;
export const STATES_KEPT_DAYS = 14;
export const DEFAULT_REMINDER_MINUTES = 15;
const MINUTE = 60_000;
const DAY = 86_400_000;

export type ReminderKind = 'event' | 'task' | 'mail' | 'reply';
export type ReminderSource = 'event' | 'graph-event' | 'todo' | 'task' | 'mail';
export type ReminderMode = 'window' | 'notify' | 'off';

export interface ReminderItem {
  key: string;
  kind: ReminderKind;
  title: string;
  remindAt: string;
  start?: string;
  end?: string;
  location?: string;
  meeting?: OnlineMeeting;
  webLink?: string;
  note?: string;
  source: ReminderSource;
  event?: CalendarEvent | CalendarReminder;
  taskId?: string;
  messageId?: string;
  folderId?: string;
  dueAt?: string;
  snoozed?: true;
}

export type ReminderState = { dismissed: true; at: string } | { snoozedUntil: string; at: string };
export type ReminderStates = Record<string, ReminderState>;

function iso(ms: number): string {
  return isoFromMs(ms) ?? new Date(ms).toISOString();
}

function ms(text: string | undefined): number {
  return text === undefined ? NaN : Date.parse(text);
}

// --- items ---------------------------------------------------------------------------

export function eventReminderItems(events: readonly CalendarEvent[], options: { defaultMinutes?: number } = {}): ReminderItem[] {
  const seen = new Set<string>();
  const items: ReminderItem[] = [];
  for (const event of events) {
    if (event.isAllDay || event.isCancelled || event.reminderMinutes === null) continue;
    const start = normalizeIso(event.start);
    const end = normalizeIso(event.end);
    if (!start || !end) continue;
    const key = 'event:' + event.id + '|' + start;
    if (seen.has(key)) continue;
    seen.add(key);
    const minutes = typeof event.reminderMinutes === 'number' && Number.isFinite(event.reminderMinutes)
      ? event.reminderMinutes
      : (options.defaultMinutes ?? DEFAULT_REMINDER_MINUTES);
    const item: ReminderItem = { key, kind: 'event', title: event.subject, remindAt: iso(ms(start) - minutes * MINUTE), start, end, source: 'event', event };
    if (event.location) item.location = event.location;
    if (event.onlineMeeting) item.meeting = event.onlineMeeting;
    items.push(item);
  }
  return items;
}

export function serverReminderItems(reminders: readonly CalendarReminder[], events: readonly CalendarEvent[]): ReminderItem[] {
  const byId = new Map(events.map((event) => [event.id, event]));
  const items = new Map<string, ReminderItem>();
  for (const reminder of reminders) {
    const event = byId.get(reminder.eventId);
    if (event && (event.isCancelled || event.isAllDay)) continue;
    const start = normalizeIso(reminder.start);
    const end = normalizeIso(reminder.end);
    const fireAt = normalizeIso(reminder.fireAt);
    if (!start || !end || !fireAt) continue;
    const key = 'event:' + reminder.eventId + '|' + start;
    const item: ReminderItem = { key, kind: 'event', title: reminder.subject, remindAt: fireAt, start, end, source: 'graph-event', event: event ?? reminder };
    const location = reminder.location || event?.location;
    if (location) item.location = location;
    if (reminder.webLink) item.webLink = reminder.webLink;
    if (event?.onlineMeeting) item.meeting = event.onlineMeeting;
    items.delete(key);
    items.set(key, item);
  }
  return [...items.values()];
}

/** Open tasks with a readable reminder time; "todo" for the Microsoft To Do store, else "task". */
export function taskReminderItems(tasks: readonly Task[], todo: boolean): ReminderItem[] {
  const items: ReminderItem[] = [];
  for (const task of tasks) {
    const remindAt = task.done ? undefined : normalizeIso(task.reminderAt);
    if (!remindAt) continue;
    const item: ReminderItem = { key: 'task:' + task.id + '|' + remindAt, kind: 'task', title: task.title, remindAt, source: todo ? 'todo' : 'task', taskId: task.id };
    if (task.mail?.webLink) item.webLink = task.mail.webLink;
    if (task.mail?.id) {
      item.messageId = task.mail.id;
      if (task.mail.folderId) item.folderId = task.mail.folderId;
    }
    items.push(item);
  }
  return items;
}

function subjectOf(message: MailMessage): string {
  return message.subject.trim() === '' ? '(kein Betreff)' : message.subject;
}

function senderOf(message: MailMessage): string | undefined {
  return (message.from.name || message.from.address || '').trim() || undefined;
}

export function mailReminderItems(withReminder: readonly MailMessage[], withReply: readonly MailMessage[]): ReminderItem[] {
  const items: ReminderItem[] = [];
  const add = (message: MailMessage, kind: 'mail' | 'reply', at: string | undefined, note: string | undefined) => {
    const remindAt = normalizeIso(at);
    if (!remindAt) return;
    const item: ReminderItem = { key: kind + ':' + snoozeKey(message) + '|' + remindAt, kind, title: subjectOf(message), remindAt, source: 'mail', messageId: message.id, folderId: message.folderId };
    if (note) item.note = note;
    items.push(item);
  };
  for (const message of withReminder) add(message, 'mail', message.reminderAt, message.reminderNote || senderOf(message));
  for (const message of withReply) add(message, 'reply', message.replyReminderAt, senderOf(message));
  return items;
}

// --- states ----------------------------------------------------------------------------

export function readReminderStates(text: string | null | undefined): ReminderStates {
  const value = parseJsonObject(text);
  if (!value) return {};
  const states: ReminderStates = {};
  for (const [key, raw] of Object.entries(value)) {
    if (typeof raw !== 'object' || raw === null) continue;
    const entry = raw as Record<string, unknown>;
    const at = normalizeIso(entry.at);
    if (!at) continue;
    if (entry.dismissed === true) {
      states[key] = { dismissed: true, at };
      continue;
    }
    const snoozedUntil = normalizeIso(entry.snoozedUntil);
    if (snoozedUntil) states[key] = { snoozedUntil, at };
  }
  return states;
}

export function serializeReminderStates(states: ReminderStates): string {
  const sorted: ReminderStates = {};
  for (const key of Object.keys(states).sort()) sorted[key] = states[key]!;
  return JSON.stringify(sorted);
}

/** The first states with every entry of the second that is strictly newer; equal times keep the first. */
export function mergeReminderStates(first: ReminderStates, second: ReminderStates): ReminderStates {
  const merged: ReminderStates = { ...first };
  for (const [key, state] of Object.entries(second)) {
    const present = merged[key];
    if (!present || ms(state.at) > ms(present.at)) merged[key] = state;
  }
  return merged;
}

export function mergeReminderText(localText: string | null, incomingText: string): string {
  return serializeReminderStates(mergeReminderStates(readReminderStates(localText), readReminderStates(incomingText)));
}

registerSyncedMerge(REMINDERS_KEY, mergeReminderText);

export function pruneReminderStates(states: ReminderStates, now: number, days = STATES_KEPT_DAYS): ReminderStates {
  const kept: ReminderStates = {};
  for (const [key, state] of Object.entries(states)) {
    const stillSnoozed = 'snoozedUntil' in state && ms(state.snoozedUntil) >= now;
    if (stillSnoozed || ms(state.at) >= now - days * DAY) kept[key] = state;
  }
  return kept;
}

/** The states of the older event-only key, as "event:" states changed now. */
export function legacyEventReminders(text: string | null | undefined, now: number): ReminderStates {
  const stamped: Record<string, unknown> = {};
  for (const [key, raw] of Object.entries(parseJsonObject(text) ?? {})) {
    if (typeof raw === 'object' && raw !== null) stamped['event:' + key] = { ...(raw as object), at: iso(now) };
  }
  return readReminderStates(JSON.stringify(stamped));
}

export function dismissReminderStates(states: ReminderStates, items: readonly ReminderItem[], now: number): ReminderStates {
  const next = { ...states };
  for (const item of items) next[item.key] = { dismissed: true, at: iso(now) };
  return next;
}

export function snoozeReminderStates(
  states: ReminderStates,
  items: readonly ReminderItem[],
  until: (item: ReminderItem) => string,
  now: number,
): ReminderStates {
  const next = { ...states };
  for (const item of items) next[item.key] = { snoozedUntil: until(item), at: iso(now) };
  return next;
}

// --- due -------------------------------------------------------------------------------

export function reminderDueTime(item: ReminderItem, states: ReminderStates, now: number): { at: string; snoozed: boolean } | null {
  const state = states[item.key];
  if (state && 'dismissed' in state) return null;
  if (item.kind === 'event' && item.end !== undefined && ms(item.end) <= now) return null;
  if (state && 'snoozedUntil' in state) {
    return { at: ms(state.snoozedUntil) > ms(item.remindAt) ? state.snoozedUntil : item.remindAt, snoozed: true };
  }
  return { at: item.remindAt, snoozed: false };
}

export function isCurrentReminder(item: ReminderItem, now: number): boolean {
  if (item.kind === 'event' && item.start !== undefined) return ms(item.start) - now <= 30 * MINUTE;
  return now - ms(item.dueAt ?? item.remindAt) <= 60 * MINUTE;
}

export function sortDueReminders(items: readonly ReminderItem[], now: number): ReminderItem[] {
  const later = (a: ReminderItem, b: ReminderItem) => ms(b.dueAt ?? b.remindAt) - ms(a.dueAt ?? a.remindAt);
  const timed = (item: ReminderItem) => item.kind === 'event' && item.start !== undefined;
  return [...items].sort((a, b) => {
    const ca = isCurrentReminder(a, now);
    const cb = isCurrentReminder(b, now);
    if (ca !== cb) return ca ? -1 : 1;
    if (ca) {
      if (timed(a) && timed(b)) return ms(a.start) - ms(b.start);
      if (timed(a) !== timed(b)) return timed(a) ? -1 : 1;
    }
    return later(a, b);
  });
}

export function dueReminders(items: readonly ReminderItem[], states: ReminderStates, now: number): ReminderItem[] {
  const seen = new Set<string>();
  const due: ReminderItem[] = [];
  for (const item of items) {
    if (seen.has(item.key)) continue;
    seen.add(item.key);
    const time = reminderDueTime(item, states, now);
    if (!time || ms(time.at) > now) continue;
    const entry: ReminderItem = { ...item, dueAt: time.at };
    if (time.snoozed) entry.snoozed = true;
    due.push(entry);
  }
  return sortDueReminders(due, now);
}

export function nextReminderTime(items: readonly ReminderItem[], states: ReminderStates, now: number): string | null {
  let next: string | null = null;
  for (const item of items) {
    const time = reminderDueTime(item, states, now);
    if (!time || ms(time.at) <= now) continue;
    if (next === null || ms(time.at) < ms(next)) next = time.at;
  }
  return next;
}

export interface ReminderGroup {
  id: 'now' | 'earlier';
  label: string;
  items: ReminderItem[];
}

export function reminderGroups(due: readonly ReminderItem[], now: number): ReminderGroup[] {
  const current = due.filter((item) => isCurrentReminder(item, now));
  const earlier = due.filter((item) => !isCurrentReminder(item, now));
  const groups: ReminderGroup[] = [];
  if (current.length > 0) groups.push({ id: 'now', label: 'Jetzt', items: current });
  if (earlier.length > 0) groups.push({ id: 'earlier', label: 'Früher fällig', items: earlier });
  return groups;
}

export interface LocalText {
  text: string;
  vars?: Record<string, number>;
}

export function overdueText(elapsed: number): LocalText {
  const minutes = Math.floor(elapsed / MINUTE);
  if (minutes < 1) return { text: 'gerade fällig' };
  if (minutes < 60) return { text: 'seit {n} Min.', vars: { n: minutes } };
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return hours === 1 ? { text: 'seit 1 Stunde' } : { text: 'seit {n} Stunden', vars: { n: hours } };
  const days = Math.floor(hours / 24);
  return days === 1 ? { text: 'seit 1 Tag' } : { text: 'seit {n} Tagen', vars: { n: days } };
}

export function reminderRelativeText(item: ReminderItem, now: number): LocalText {
  if (item.kind === 'event' && item.start !== undefined) {
    const n = Math.round((ms(item.start) - now) / MINUTE);
    if (n >= 120) return { text: 'beginnt in {n} Std.', vars: { n: Math.round(n / 60) } };
    if (n >= 1) return { text: 'beginnt in {n} Min.', vars: { n } };
    if (n === 0) return { text: 'beginnt jetzt' };
    if (-n < 60) return { text: 'läuft seit {n} Min.', vars: { n: -n } };
    return { text: 'läuft seit {n} Std.', vars: { n: Math.floor(-n / 60) } };
  }
  return overdueText(now - ms(item.dueAt ?? item.remindAt));
}

// --- snoozing -------------------------------------------------------------------------

export type SnoozeOptionId = 'before5' | 'atStart' | '5m' | '10m' | '15m' | '30m' | '1h' | '4h' | 'tomorrow';

export const REMINDER_SNOOZE_OPTIONS: readonly { id: SnoozeOptionId; label: string }[] = [
  { id: 'before5', label: '5 Min. vor Beginn' },
  { id: 'atStart', label: 'Bei Beginn' },
  { id: '5m', label: 'In 5 Minuten' },
  { id: '10m', label: 'In 10 Minuten' },
  { id: '15m', label: 'In 15 Minuten' },
  { id: '30m', label: 'In 30 Minuten' },
  { id: '1h', label: 'In 1 Stunde' },
  { id: '4h', label: 'In 4 Stunden' },
  { id: 'tomorrow', label: 'Morgen früh' },
];

const IN_MINUTES: Partial<Record<SnoozeOptionId, number>> = { '5m': 5, '10m': 10, '15m': 15, '30m': 30, '1h': 60, '4h': 240 };

/** The time an option gives for an item, or null ("before5"/"atStart" only for events starting more than 30 s from now). */
export function reminderSnoozeTarget(option: SnoozeOptionId, item: ReminderItem, now: number, workStart = 8): string | null {
  const minutes = IN_MINUTES[option];
  if (minutes !== undefined) return iso(now + minutes * MINUTE);
  if (option === 'tomorrow') {
    const date = new Date(now);
    date.setDate(date.getDate() + 1);
    date.setHours(workStart, 0, 0, 0);
    return iso(date.getTime());
  }
  if (item.kind !== 'event' || item.start === undefined) return null;
  const at = ms(item.start) - (option === 'before5' ? 5 * MINUTE : 0);
  return at > now + 30_000 ? iso(at) : null;
}

export function availableSnoozeOptions(items: readonly ReminderItem[], now: number): typeof REMINDER_SNOOZE_OPTIONS[number][] {
  if (items.length === 0) return [];
  return REMINDER_SNOOZE_OPTIONS.filter((option) => items.every((item) => reminderSnoozeTarget(option.id, item, now) !== null));
}

export function snoozeTargetOrFallback(option: SnoozeOptionId, item: ReminderItem, now: number, workStart = 8): string {
  return reminderSnoozeTarget(option, item, now, workStart) ?? iso(now + 5 * MINUTE);
}

// --- announcing ------------------------------------------------------------------------

export function notifiedReminderId(item: ReminderItem): string {
  return item.key + '@' + (item.dueAt ?? item.remindAt);
}

export interface NotifyPlan {
  single: ReminderItem[];
  /** The count of a summary notification; 0 for none. */
  summary: number;
  ids: string[];
}

export function reminderNotifyPlan(
  due: readonly ReminderItem[],
  notified: readonly string[],
  options: { startup: boolean; maxSingle?: number },
): NotifyPlan {
  const known = new Set(notified);
  const fresh = due.filter((item) => !known.has(notifiedReminderId(item)));
  const ids = fresh.map(notifiedReminderId);
  if (fresh.length === 0) return { single: [], summary: 0, ids };
  if ((options.startup && fresh.length > 1) || fresh.length > (options.maxSingle ?? 3)) return { single: [], summary: fresh.length, ids };
  return { single: fresh, summary: 0, ids };
}

/** Where dismissals and snoozes go besides the local state. */
export interface ReminderTargets {
  dismissReminder?(event: CalendarReminder | CalendarEvent): Promise<void>;
  snoozeReminder?(event: CalendarReminder | CalendarEvent, until: Date): Promise<void>;
  updateTask?(taskId: string, changes: { reminderAt: string | null }): Promise<void>;
  message?(id: string): Promise<MailMessage | undefined>;
  setReminder?(message: MailMessage, at: string | null, note?: string): Promise<unknown>;
  setReplyReminder?(message: MailMessage, at: string | null): Promise<unknown>;
}

async function settleAll(runs: Promise<unknown>[]): Promise<unknown[]> {
  const results = await Promise.allSettled(runs);
  return results.filter((r): r is PromiseRejectedResult => r.status === 'rejected').map((r) => r.reason);
}

async function onMessage(item: ReminderItem, targets: ReminderTargets, change: (row: MailMessage) => Promise<unknown> | undefined): Promise<void> {
  if (!item.messageId || !targets.message) return;
  const row = await targets.message(item.messageId);
  if (row) await change(row);
}

/** Tells each item's source of its dismissal; answers the failures. */
export function dismissAtSource(items: readonly ReminderItem[], targets: ReminderTargets): Promise<unknown[]> {
  return settleAll(
    items.map(async (item) => {
      if (item.source === 'graph-event' && item.event) await targets.dismissReminder?.(item.event);
      else if ((item.source === 'todo' || item.source === 'task') && item.taskId) await targets.updateTask?.(item.taskId, { reminderAt: null });
      else if (item.source === 'mail')
        await onMessage(item, targets, (row) => (item.kind === 'reply' ? targets.setReplyReminder?.(row, null) : targets.setReminder?.(row, null)));
    }),
  );
}

/** Tells each item's source of its snooze; answers the failures. */
export function snoozeAtSource(items: readonly ReminderItem[], timeFor: (item: ReminderItem) => string, targets: ReminderTargets): Promise<unknown[]> {
  return settleAll(
    items.map(async (item) => {
      const at = timeFor(item);
      if (item.source === 'graph-event' && item.event) await targets.snoozeReminder?.(item.event, new Date(at));
      else if ((item.source === 'todo' || item.source === 'task') && item.taskId) await targets.updateTask?.(item.taskId, { reminderAt: at });
      else if (item.source === 'mail')
        await onMessage(item, targets, (row) =>
          item.kind === 'reply' ? targets.setReplyReminder?.(row, at) : targets.setReminder?.(row, at, row.reminderNote),
        );
    }),
  );
}

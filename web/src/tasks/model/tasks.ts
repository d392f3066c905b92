/**
 * The task record every task back-end speaks, the one interface they share
 * (`TaskStore`: the device store and Microsoft To Do), and the pure rules
 * of the views: the order, the next due day of a repeating task and the
 * repeat's label. Days are YYYY-MM-DD texts and their arithmetic runs on
 * the UTC calendar, so that no time zone or summer time shifts a day.
 */
import { t } from '../../core/i18n.ts';

export type RepeatFreq = 'daily' | 'weekdays' | 'weekly' | 'monthly' | 'yearly';
export const REPEAT_FREQS: readonly RepeatFreq[] = ['daily', 'weekdays', 'weekly', 'monthly', 'yearly'];

export interface TaskRepeat {
  freq: RepeatFreq;
  /** 1 when absent. */
  interval?: number;
  /** Day of month (1-31) of monthly and yearly repeats. */
  day?: number;
}

export interface ChecklistItem {
  id: string;
  title: string;
  done: boolean;
}

export interface TaskMailLink {
  id: string;
  subject: string;
  folderId?: string;
  webLink?: string;
}

export interface Task {
  id: string;
  title: string;
  done: boolean;
  created: string;
  due?: string;
  note?: string;
  important?: boolean;
  repeat?: TaskRepeat;
  /** To Do only: the server's recurrence object as read. */
  repeatSource?: unknown;
  reminderAt?: string;
  completedAt?: string;
  /** Absent = not loaded yet (To Do). */
  checklist?: ChecklistItem[];
  /** Device store: on a completed repeating task, the next occurrence it created. */
  spawned?: { id: string; due?: string; repeat?: TaskRepeat };
  mail?: TaskMailLink;
}

export type NewTask = Omit<Task, 'id' | 'done' | 'created'>;

/**
 * A change: reminderAt and repeat null remove the field, due '' removes due
 * and repeat, done completes or reopens.
 */
export type TaskPatch = Partial<Omit<Task, 'id' | 'reminderAt' | 'repeat'>> & {
  reminderAt?: string | null;
  repeat?: TaskRepeat | null;
};

export interface TaskStore {
  /** Marks the store on Microsoft To Do (reminders of its tasks have their own source). */
  readonly remote?: boolean;
  list(): Promise<Task[]>;
  add(fields: NewTask): Promise<Task>;
  /** The next occurrence a completed repeating task created (device store), or nothing. */
  update(id: string, patch: TaskPatch): Promise<Task | undefined>;
  remove(id: string): Promise<void>;
  checklist(id: string): Promise<ChecklistItem[]>;
  addChecklistItem(id: string, title: string): Promise<ChecklistItem>;
  updateChecklistItem(id: string, itemId: string, changes: { title?: string; done?: boolean }): Promise<void>;
  removeChecklistItem(id: string, itemId: string): Promise<void>;
}

/** Open before done; done: later completed first; due before none, earlier first; important; newer first. */
export function sortTasks(tasks: readonly Task[]): Task[] {
  return [...tasks].sort((a, b) => {
    if (a.done !== b.done) return a.done ? 1 : -1;
    if (a.done && b.done) {
      const byCompleted = (b.completedAt ?? '').localeCompare(a.completedAt ?? '');
      if (byCompleted !== 0) return byCompleted;
    }
    if (!!a.due !== !!b.due) return a.due ? -1 : 1;
    if (a.due && b.due && a.due !== b.due) return a.due < b.due ? -1 : 1;
    if (!!a.important !== !!b.important) return a.important ? -1 : 1;
    return b.created.localeCompare(a.created);
  });
}

function parseDay(day: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return null;
  const date = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
  return Number.isNaN(date.getTime()) ? null : date;
}

function formatDay(date: Date): string {
  return date.toISOString().slice(0, 10);
}

/** The whole part of the interval clamped to 1..999; 1 for anything unreadable. */
export function repeatInterval(repeat: Pick<TaskRepeat, 'interval'> | undefined): number {
  const value = Math.trunc(Number(repeat?.interval ?? 1));
  if (!Number.isFinite(value) || value < 1) return 1;
  return Math.min(999, value);
}

function addMonths(date: Date, months: number, day: number): Date {
  const year = date.getUTCFullYear();
  const month = date.getUTCMonth() + months;
  const last = new Date(Date.UTC(year, month + 1, 0)).getUTCDate();
  return new Date(Date.UTC(year, month, Math.min(day, last)));
}

/** The due day after `day` by the repeat rule. */
export function nextDue(day: string, repeat: TaskRepeat): string {
  const date = parseDay(day) ?? new Date(Date.UTC(1970, 0, 1));
  const interval = repeatInterval(repeat);
  const plusDays = (n: number) => formatDay(new Date(date.getTime() + n * 86_400_000));
  const dayOfMonth = Math.min(31, Math.max(1, Math.trunc(Number(repeat.day ?? date.getUTCDate())) || date.getUTCDate()));
  switch (repeat.freq) {
    case 'daily':
      return plusDays(interval);
    case 'weekdays': {
      let n = 1;
      while ([0, 6].includes(new Date(date.getTime() + n * 86_400_000).getUTCDay())) n += 1;
      return plusDays(n);
    }
    case 'weekly':
      return plusDays(7 * interval);
    case 'monthly':
      return formatDay(addMonths(date, interval, dayOfMonth));
    case 'yearly':
      return formatDay(addMonths(date, 12 * interval, dayOfMonth));
    default:
      return plusDays(1);
  }
}

export function repeatLabel(repeat: TaskRepeat): string {
  const n = repeatInterval(repeat);
  switch (repeat.freq) {
    case 'daily':
      return n === 1 ? t('täglich') : t('alle {n} Tage', { n });
    case 'weekdays':
      return t('werktags');
    case 'weekly':
      return n === 1 ? t('wöchentlich') : t('alle {n} Wochen', { n });
    case 'monthly':
      return n === 1 ? t('monatlich') : t('alle {n} Monate', { n });
    case 'yearly':
      return n === 1 ? t('jährlich') : t('alle {n} Jahre', { n });
  }
}

export function isRepeatFreq(value: unknown): value is RepeatFreq {
  return (REPEAT_FREQS as readonly unknown[]).includes(value);
}

/** Today (local calendar) as YYYY-MM-DD. */
export function localDay(now: number): string {
  const d = new Date(now);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

/** The weekday (0 = Sunday) and day of month of a day text. */
export function dayParts(day: string): { weekday: number; date: number; month: number } | null {
  const date = parseDay(day);
  return date ? { weekday: date.getUTCDay(), date: date.getUTCDate(), month: date.getUTCMonth() + 1 } : null;
}

export function addDaysToDay(day: string, days: number): string {
  const date = parseDay(day);
  return date ? formatDay(new Date(date.getTime() + days * 86_400_000)) : day;
}

/** A new id: prefix, the time in base 36 and five random base-36 characters. */
export function newTaskId(prefix: 't' | 'c', now: number): string {
  let random = '';
  for (let i = 0; i < 5; i++) random += Math.floor(Math.random() * 36).toString(36);
  return prefix + now.toString(36) + random;
}

/**
 * The date presets of the message menus (follow-up flag, snooze, reminder
 * and reply reminder), the move targets offered beside them, the start of a
 * meeting proposed from a mail, and the file names of saved mails and
 * images. All pure functions of their inputs (the current time is passed
 * in), so the menus, the pickers and the tests agree on every date.
 */
import { stripReplyPrefixes } from '../../core/errors.ts';
import { t, uiLocale } from '../../core/i18n.ts';
import type { MailFolder } from '../../store/types.ts';

export interface DatePreset {
  id: string;
  /** German source text. */
  label: string;
  at: Date;
  /** The date as shown beside the label. */
  detail: string;
}

const HALF_HOUR = 30 * 60_000;

function at(base: Date, days: number, hour: number, minute = 0): Date {
  const date = new Date(base);
  date.setDate(date.getDate() + days);
  date.setHours(hour, minute, 0, 0);
  return date;
}

/** Days from `now` to the next Monday (7 on a Monday). */
function daysToMonday(now: Date): number {
  return (8 - now.getDay()) % 7 || 7;
}

/** Short weekday, day, month, hour and minute in the interface locale. */
export function presetDate(date: Date): string {
  return date.toLocaleString(uiLocale, { weekday: 'short', day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
}

/** Weekday, day, month, hour and minute: the dates in toasts. */
export function toastDate(date: Date | string): string {
  return new Date(date).toLocaleString(uiLocale, { weekday: 'long', day: 'numeric', month: 'long', hour: '2-digit', minute: '2-digit' });
}

function preset(id: string, label: string, date: Date): DatePreset {
  return { id, label, at: date, detail: presetDate(date) };
}

/** "Heute", "Morgen", "Diese Woche" (Monday to Wednesday) and "Nächste Woche" of the follow-up flag. */
export function flagDuePresets(now: Date): DatePreset[] {
  let today: Date;
  if (now.getHours() < 16) today = at(now, 0, 17);
  else {
    // The next full half hour at least one hour from now.
    const hourOn = now.getTime() + 60 * 60_000;
    today = new Date(Math.floor(hourOn / HALF_HOUR) * HALF_HOUR + HALF_HOUR);
  }
  const list = [preset('today', 'Heute', today), preset('tomorrow', 'Morgen', at(now, 1, 9))];
  const weekday = now.getDay();
  if (weekday >= 1 && weekday <= 4) {
    const days = Math.min(2, 5 - weekday);
    if (days > 1) list.push(preset('this-week', 'Diese Woche', at(now, days, 9)));
  }
  list.push(preset('next-week', 'Nächste Woche', at(now, daysToMonday(now), 9)));
  return list;
}

export interface LaterHours {
  morning: number;
  afternoon: number;
  evening: number;
  weekend: number;
}

export const LATER_HOURS: LaterHours = { morning: 8, afternoon: 14, evening: 18, weekend: 9 };

/** The snooze and reminder presets. */
export function laterPresets(now: Date, hours: LaterHours = LATER_HOURS): DatePreset[] {
  const list: DatePreset[] = [];
  const later = new Date(Math.ceil((now.getTime() + 3 * 60 * 60_000) / HALF_HOUR) * HALF_HOUR);
  const laterShown = later.toDateString() === now.toDateString() && later.getHours() < 22;
  if (laterShown) list.push(preset('later-today', 'Heute später', later));
  const evening = at(now, 0, hours.evening);
  if (now.getHours() < hours.evening - 1 && (!laterShown || Math.abs(evening.getTime() - later.getTime()) > 60 * 60_000)) {
    list.push(preset('tonight', 'Heute Abend', evening));
  }
  list.push(preset('tomorrow-morning', 'Morgen früh', at(now, 1, hours.morning)));
  list.push(preset('tomorrow-afternoon', 'Morgen Nachmittag', at(now, 1, hours.afternoon)));
  const weekday = now.getDay();
  const toWeekend = weekday === 6 ? 1 : weekday === 0 ? 6 : 6 - weekday;
  list.push(preset('weekend', 'Am Wochenende', at(now, toWeekend, hours.weekend)));
  list.push(preset('next-week', 'Nächste Woche', at(now, daysToMonday(now), hours.morning)));
  return list;
}

function pastWeekend(date: Date): Date {
  while (date.getDay() === 0 || date.getDay() === 6) date.setDate(date.getDate() + 1);
  return date;
}

/** "Nächster Werktag", "In 3 Tagen", "In 1 Woche", "In 2 Wochen" at 8:00, never on a weekend. */
export function replyReminderPresets(now: Date): DatePreset[] {
  const steps: [string, string, number][] = [
    ['next-workday', 'Nächster Werktag', 1],
    ['3-days', 'In 3 Tagen', 3],
    ['1-week', 'In 1 Woche', 7],
    ['2-weeks', 'In 2 Wochen', 14],
  ];
  return steps.map(([id, label, days]) => preset(id, label, pastWeekend(at(now, days, 8))));
}

const MOVE_ROLE_ORDER: Record<string, number> = { inbox: 0, archive: 1, other: 2 };

/** At most 8 folders of the current folder's account to move to: inbox, archive, other folders, then the rest. */
export function moveTargets(folders: readonly MailFolder[], currentFolderId: string): MailFolder[] {
  const current = folders.find((f) => f.id === currentFolderId);
  const collator = new Intl.Collator(uiLocale);
  return folders
    .filter((f) => (!current || f.accountId === current.accountId) && f.id !== currentFolderId && f.role !== 'drafts' && f.role !== 'sent')
    .sort((a, b) => (MOVE_ROLE_ORDER[a.role] ?? 3) - (MOVE_ROLE_ORDER[b.role] ?? 3) || collator.compare(a.name, b.name))
    .slice(0, 8);
}

/**
 * The start of a meeting proposed from a mail: the next full hour, moved to
 * 9:00 when it falls before 8:00 (same day), at or after 17:00 or on a
 * weekend (a later working day).
 */
export function meetingStart(now: Date): Date {
  const start = new Date(now);
  start.setMinutes(0, 0, 0);
  start.setHours(start.getHours() + 1);
  const weekend = (d: Date) => d.getDay() === 0 || d.getDay() === 6;
  if (start.getHours() >= 8 && start.getHours() < 17 && !weekend(start)) return start;
  const sameDay = start.getHours() < 8;
  const result = at(start, sameDay ? 0 : 1, 9);
  return pastWeekend(result);
}

const RESERVED = /[\\/:*?"<>|]/g;

/** A subject as the name of a saved mail: prefixes off, reserved characters as "_", 80 characters, ".eml". */
export function emlFileName(subject: string): string {
  const base = stripReplyPrefixes(subject.trim()).trim() || t('E-Mail');
  return base.replace(RESERVED, '_').slice(0, 80) + '.eml';
}

/** The name an image of a mail body is saved under. */
export function imageFileName(alt: string | undefined, source: string, type: string): string {
  let name = (alt ?? '').trim();
  if (name === '') {
    // The last segment of the path (never the host), before any query.
    const path = (source.split(/[?#]/)[0] ?? '').replace(/^[a-z][a-z0-9+.-]*:\/\/[^/]*/i, '');
    name = source.startsWith('data:') ? '' : decodeSafe(path.split('/').filter((part) => part !== '').pop() ?? '');
  }
  if (name === '') name = t('Bild');
  name = name.replace(RESERVED, '_').slice(0, 60);
  if (!/\.[a-z0-9]{2,5}$/i.test(name)) {
    const sub = /^image\/([a-z0-9.+-]+)/i.exec(type)?.[1]?.toLowerCase().split('+')[0];
    name += '.' + (sub === 'jpeg' ? 'jpg' : sub || 'png');
  }
  return name;
}

function decodeSafe(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** An address or name in a search text: quoted (own quotes removed) when it holds a blank or a quote. */
export function searchTerm(text: string): string {
  return /[\s"]/.test(text) ? '"' + text.replace(/"/g, '') + '"' : text;
}

/** The search texts of the message menu's "Suchen" entries. */
export function senderSearches(address: string, subject: string): { from: string; with: string; attachments: string; subject?: string } {
  const term = searchTerm(address);
  const cleaned = stripReplyPrefixes(subject).trim().replace(/"/g, '');
  return {
    from: 'von:' + term,
    with: 'mit:' + term,
    attachments: 'von:' + term + ' hat:anhang',
    ...(cleaned !== '' ? { subject: 'betreff:"' + cleaned + '"' } : {}),
  };
}

/**
 * Recurrence rules: `parseRrule` reads an RRULE value, `expandRrule` lists
 * the occurrences of a parsed rule that touch a time window.
 *
 * The walk works on "wall" milliseconds: the date and time of the event as
 * written, stored as if they were UTC, so every date step is plain UTC
 * arithmetic and daylight-saving changes cannot shift a series; the caller's
 * `toUtc` turns a wall time into a real instant for every comparison with
 * the window (identity for UTC and all-day events). Dates inside the walk are
 * day numbers since 1970-01-01.
 *
 * Endless and malformed rules stay cheap: a rule without COUNT jumps close
 * to the window before it walks, at most `maxPeriods` periods are looked at,
 * at most `maxResults` occurrences are returned, and the walk ends one day
 * after the window. A rule it cannot read gives no occurrences, never an
 * exception.
 */

export type RruleFreq = 'DAILY' | 'WEEKLY' | 'MONTHLY' | 'YEARLY';

export interface RruleDay {
  /** 0 = Sunday … 6 = Saturday. */
  day: number;
  /** 0 for every such weekday, else the signed position. */
  nth: number;
}

export interface ParsedRrule {
  freq: RruleFreq;
  interval: number;
  count?: number;
  /** The raw UNTIL text. */
  until?: string;
  byDay?: RruleDay[];
  byMonthDay?: number[];
  byMonth?: number[];
  bySetPos?: number[];
  /** First weekday of a week, 0-6. */
  wkst: number;
}

export interface ExpandOptions {
  startWall: number;
  toUtc: (wall: number) => number;
  durationMs: number;
  fromMs: number;
  toMs: number;
  maxResults?: number;
  maxPeriods?: number;
}

const DAY = 86_400_000;
const FREQS: readonly RruleFreq[] = ['DAILY', 'WEEKLY', 'MONTHLY', 'YEARLY'];
const WEEKDAYS = ['SU', 'MO', 'TU', 'WE', 'TH', 'FR', 'SA'];

function integer(text: string): number | undefined {
  return /^[+-]?\d{1,9}$/.test(text) ? Number(text) : undefined;
}

function integerList(text: string, min: number, max: number): number[] | undefined {
  const list = text
    .split(',')
    .map((item) => integer(item.trim()))
    .filter((value): value is number => value !== undefined && value !== 0 && value >= min && value <= max);
  return list.length > 0 ? list : undefined;
}

/** Reads an RRULE value (with or without "RRULE:"); none for an unknown or missing FREQ. */
export function parseRrule(text: string): ParsedRrule | undefined {
  const parts = new Map<string, string>();
  for (const part of text.replace(/^rrule:/i, '').split(';')) {
    const at = part.indexOf('=');
    if (at > 0) parts.set(part.slice(0, at).trim().toUpperCase(), part.slice(at + 1).trim());
  }
  const freq = (parts.get('FREQ') ?? '').toUpperCase() as RruleFreq;
  if (!FREQS.includes(freq)) return undefined;
  const rule: ParsedRrule = { freq, interval: Math.max(1, integer(parts.get('INTERVAL') ?? '') ?? 1), wkst: 1 };
  const count = integer(parts.get('COUNT') ?? '');
  if (count !== undefined && count > 0) rule.count = count;
  const until = parts.get('UNTIL');
  if (until) rule.until = until;
  const byDay = (parts.get('BYDAY') ?? '')
    .split(',')
    .map((item) => /^([+-]?\d{1,2})?([a-z]{2})$/i.exec(item.trim()))
    .filter((match): match is RegExpExecArray => !!match && WEEKDAYS.includes(match[2]!.toUpperCase()))
    .map((match) => ({ day: WEEKDAYS.indexOf(match[2]!.toUpperCase()), nth: match[1] ? Number(match[1]) : 0 }));
  if (byDay.length > 0) rule.byDay = byDay;
  const byMonthDay = integerList(parts.get('BYMONTHDAY') ?? '', -31, 31);
  if (byMonthDay) rule.byMonthDay = byMonthDay;
  const byMonth = integerList(parts.get('BYMONTH') ?? '', 1, 12);
  if (byMonth) rule.byMonth = byMonth;
  const bySetPos = integerList(parts.get('BYSETPOS') ?? '', -366, 366);
  if (bySetPos) rule.bySetPos = bySetPos;
  const wkst = WEEKDAYS.indexOf((parts.get('WKST') ?? '').toUpperCase());
  if (wkst >= 0) rule.wkst = wkst;
  return rule;
}

// --- day numbers -------------------------------------------------------------------

const weekday = (day: number) => (((day + 4) % 7) + 7) % 7;
const dayOf = (year: number, month: number, date: number) => Math.floor(Date.UTC(year, month - 1, date) / DAY);
const monthLength = (year: number, month: number) => new Date(Date.UTC(year, month, 0)).getUTCDate();

function civil(day: number): { year: number; month: number; date: number } {
  const value = new Date(day * DAY);
  return { year: value.getUTCFullYear(), month: value.getUTCMonth() + 1, date: value.getUTCDate() };
}

/** The days of a range [first, first + length) that match the weekdays, with positions counted within the range. */
function weekdaysIn(first: number, length: number, byDay: readonly RruleDay[]): number[] {
  const out: number[] = [];
  for (const { day, nth } of byDay) {
    const firstMatch = first + ((day - weekday(first) + 7) % 7);
    const matches: number[] = [];
    for (let d = firstMatch; d < first + length; d += 7) matches.push(d);
    if (nth === 0) out.push(...matches);
    else {
      const picked = nth > 0 ? matches[nth - 1] : matches[matches.length + nth];
      if (picked !== undefined) out.push(picked);
    }
  }
  return out;
}

/** BYMONTHDAY days of a month (negative from its end), days outside the month dropped. */
function monthDays(year: number, month: number, byMonthDay: readonly number[]): number[] {
  const length = monthLength(year, month);
  return byMonthDay
    .map((n) => (n > 0 ? n : length + 1 + n))
    .filter((n) => n >= 1 && n <= length)
    .map((n) => dayOf(year, month, n));
}

interface Walk {
  rule: ParsedRrule;
  start: { year: number; month: number; date: number; weekday: number };
}

function passesMonth(walk: Walk, day: number): boolean {
  return !walk.rule.byMonth || walk.rule.byMonth.includes(civil(day).month);
}

function passesDay(walk: Walk, day: number): boolean {
  const byMonthDay = walk.rule.byMonthDay;
  if (!byMonthDay) return true;
  const { year, month, date } = civil(day);
  const length = monthLength(year, month);
  return byMonthDay.some((n) => (n > 0 ? n : length + 1 + n) === date);
}

/** Candidates of one month: BYDAY then the day filter, else BYMONTHDAY, else the start's day when the month has it. */
function monthCandidates(walk: Walk, year: number, month: number): number[] {
  const { rule, start } = walk;
  if (rule.byDay) return weekdaysIn(dayOf(year, month, 1), monthLength(year, month), rule.byDay).filter((d) => passesDay(walk, d));
  if (rule.byMonthDay) return monthDays(year, month, rule.byMonthDay);
  return start.date <= monthLength(year, month) ? [dayOf(year, month, start.date)] : [];
}

/** The first day of period k and its candidate days. */
function period(walk: Walk, startDay: number, k: number): { first: number; days: number[] } {
  const { rule, start } = walk;
  let first: number;
  let days: number[];
  switch (rule.freq) {
    case 'DAILY': {
      first = startDay + k * rule.interval;
      const passes =
        passesMonth(walk, first) && (!rule.byDay || rule.byDay.some((d) => d.day === weekday(first))) && passesDay(walk, first);
      days = passes ? [first] : [];
      break;
    }
    case 'WEEKLY': {
      const date = startDay + 7 * k * rule.interval;
      first = date - ((weekday(date) - rule.wkst + 7) % 7);
      const wanted = rule.byDay ? rule.byDay.map((d) => d.day) : [start.weekday];
      days = [];
      for (let d = first; d < first + 7; d++) if (wanted.includes(weekday(d)) && passesMonth(walk, d)) days.push(d);
      break;
    }
    case 'MONTHLY': {
      const index = start.year * 12 + (start.month - 1) + k * rule.interval;
      const year = Math.floor(index / 12);
      const month = (index % 12) + 1;
      first = dayOf(year, month, 1);
      days = rule.byMonth && !rule.byMonth.includes(month) ? [] : monthCandidates(walk, year, month);
      break;
    }
    default: {
      const year = start.year + k * rule.interval;
      first = dayOf(year, 1, 1);
      if (rule.byDay && !rule.byMonth && !rule.byMonthDay) {
        days = weekdaysIn(first, dayOf(year + 1, 1, 1) - first, rule.byDay);
      } else {
        days = (rule.byMonth ?? [start.month]).flatMap((month) => monthCandidates(walk, year, month));
      }
    }
  }
  days = [...new Set(days)].sort((a, b) => a - b);
  if (rule.bySetPos) {
    const picked = rule.bySetPos
      .map((pos) => (pos > 0 ? days[pos - 1] : days[days.length + pos]))
      .filter((day): day is number => day !== undefined);
    days = [...new Set(picked)].sort((a, b) => a - b);
  }
  return { first, days };
}

/** The UNTIL test of an occurrence; an unreadable UNTIL accepts everything. */
function untilTest(until: string | undefined, toUtc: (wall: number) => number): (wall: number) => boolean {
  const match = until ? /^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})(Z?))?$/i.exec(until) : null;
  if (!match) return () => true;
  const [, y, mo, d, h, mi, s, z] = match;
  if (h === undefined) {
    const end = Date.UTC(Number(y), Number(mo) - 1, Number(d) + 1);
    return Number.isNaN(end) ? () => true : (wall) => wall < end;
  }
  const limit = Date.UTC(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s));
  if (Number.isNaN(limit)) return () => true;
  return z ? (wall) => toUtc(wall) <= limit : (wall) => wall <= limit;
}

/** The number of the first period to walk: close to the window for rules without COUNT. */
function firstPeriod(rule: ParsedRrule, startWall: number, options: ExpandOptions): number {
  if (rule.count !== undefined) return 0;
  const from = options.fromMs - options.durationMs;
  if (rule.freq === 'DAILY' || rule.freq === 'WEEKLY') {
    const length = rule.interval * (rule.freq === 'WEEKLY' ? 7 : 1) * DAY;
    const gap = from - 2 * DAY - startWall;
    return gap > length ? Math.floor(gap / length) : 0;
  }
  const start = new Date(startWall);
  const target = new Date(from);
  const years = target.getUTCFullYear() - start.getUTCFullYear();
  const between = rule.freq === 'MONTHLY' ? years * 12 + target.getUTCMonth() - start.getUTCMonth() - 1 : years - 1;
  return between > rule.interval ? Math.floor(between / rule.interval) : 0;
}

/** The occurrence starts (wall times, ascending) of a rule that overlap [fromMs, toMs). */
export function expandRrule(rule: ParsedRrule, options: ExpandOptions): number[] {
  const { startWall, toUtc, durationMs, fromMs, toMs } = options;
  const maxResults = options.maxResults ?? 1000;
  const maxPeriods = options.maxPeriods ?? 50_000;
  const out: number[] = [];
  if (!Number.isFinite(startWall) || !Number.isFinite(fromMs) || !Number.isFinite(toMs) || maxResults < 1) return out;
  const overlaps = (wall: number) => {
    const at = toUtc(wall);
    return at < toMs && at + durationMs > fromMs;
  };
  const startDay = Math.floor(startWall / DAY);
  const timeOfDay = startWall - startDay * DAY;
  const { year, month, date } = civil(startDay);
  const walk: Walk = { rule, start: { year, month, date, weekday: weekday(startDay) } };
  const untilOk = untilTest(rule.until, toUtc);
  const first = firstPeriod(rule, startWall, options);
  let counted = 0;
  if (first === 0) {
    counted = 1;
    if (overlaps(startWall)) out.push(startWall);
    if (out.length >= maxResults || (rule.count !== undefined && counted >= rule.count)) return out;
  }
  for (let k = first; k < first + maxPeriods; k++) {
    const { first: firstDay, days } = period(walk, startDay, k);
    if (!Number.isFinite(firstDay) || toUtc(firstDay * DAY) >= toMs + DAY) break;
    for (const day of days) {
      const wall = day * DAY + timeOfDay;
      if (wall <= startWall) continue;
      if (!untilOk(wall) || (rule.count !== undefined && counted >= rule.count)) return out;
      counted += 1;
      if (toUtc(wall) >= toMs) return out;
      if (overlaps(wall)) {
        out.push(wall);
        if (out.length >= maxResults) return out;
      }
    }
  }
  return out;
}

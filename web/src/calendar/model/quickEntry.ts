/**
 * Quick entry: reads a place, "all day", a duration, a time or time range,
 * a date and people out of a free-text event title in German or English,
 * and leaves the rest as the subject. Each step takes the first match of
 * its pattern that it accepts out of the text, so later steps never see
 * what an earlier one used; a match that is rejected lets the search go on
 * one character further. Times are minutes after local midnight.
 */

export interface QuickEntry {
  subject: string;
  people: string[];
  recognized: boolean;
  location?: string;
  allDay?: boolean;
  durationMinutes?: number;
  startMinutes?: number;
  endMinutes?: number;
  /** Local midnight of the date. */
  date?: Date;
}

// Word boundaries: not next to a letter or digit.
const B = '(?<![\\p{L}\\p{N}])';
const E = '(?![\\p{L}\\p{N}])';

const MONTHS: readonly (readonly string[])[] = [
  ['januar', 'jan', 'january'],
  ['februar', 'feb', 'february'],
  ['märz', 'maerz', 'mär', 'march', 'mar'],
  ['april', 'apr'],
  ['mai', 'may'],
  ['juni', 'jun', 'june'],
  ['juli', 'jul', 'july'],
  ['august', 'aug'],
  ['september', 'sep', 'sept'],
  ['oktober', 'okt', 'october', 'oct'],
  ['november', 'nov'],
  ['dezember', 'dez', 'december', 'dec'],
];
const WEEKDAYS: readonly (readonly string[])[] = [
  ['sonntag', 'so', 'sunday', 'sun'],
  ['montag', 'mo', 'monday', 'mon'],
  ['dienstag', 'di', 'tuesday', 'tue', 'tues'],
  ['mittwoch', 'mi', 'wednesday', 'wed'],
  ['donnerstag', 'do', 'thursday', 'thu', 'thur', 'thurs'],
  ['freitag', 'fr', 'friday', 'fri'],
  ['samstag', 'sa', 'saturday', 'sat'],
];
const ENGLISH_SHORT = new Set(['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun']);

const alternation = (table: readonly (readonly string[])[]) =>
  table
    .flat()
    .sort((a, b) => b.length - a.length)
    .join('|');
const indexIn = (table: readonly (readonly string[])[], word: string) => table.findIndex((names) => names.includes(word.toLowerCase()));

const MONTH = alternation(MONTHS);
const WEEKDAY = alternation(WEEKDAYS);
const TIME = '(\\d{1,2})(?:[:.](\\d{2}))?\\s*(a\\.m\\.|p\\.m\\.|am|pm)?';

interface Work {
  text: string;
  recognized: boolean;
}

/** Takes the first accepted match of a pattern out of the working text. */
function take(work: Work, pattern: string, accept: (match: RegExpExecArray) => boolean): RegExpExecArray | undefined {
  const regex = new RegExp(pattern, 'giu');
  let match: RegExpExecArray | null;
  while ((match = regex.exec(work.text)) !== null) {
    if (accept(match)) {
      work.text = work.text.slice(0, match.index) + ' ' + work.text.slice(match.index + match[0].length);
      work.recognized = true;
      return match;
    }
    regex.lastIndex = match.index + 1;
  }
  return undefined;
}

/** Minutes after midnight of a written time, or undefined when it is no valid time. */
function minutesOf(hourText: string, minuteText: string | undefined, meridiem: string | undefined): number | undefined {
  let hour = Number(hourText);
  const minute = minuteText === undefined ? 0 : Number(minuteText);
  if (minute > 59) return undefined;
  if (meridiem) {
    if (hour < 1 || hour > 12) return undefined;
    hour = (hour % 12) + (meridiem.toLowerCase().startsWith('p') ? 12 : 0);
  }
  if (hour > 23) return undefined;
  return hour * 60 + minute;
}

const localDay = (now: Date, days = 0) => new Date(now.getFullYear(), now.getMonth(), now.getDate() + days);

/** A date of year, month (1-12) and day, undefined when it does not exist. */
function calendarDate(year: number, month: number, day: number): Date | undefined {
  const date = new Date(year, month - 1, day);
  return date.getFullYear() === year && date.getMonth() === month - 1 && date.getDate() === day ? date : undefined;
}

/** This year's date, or next year's when it already passed. */
function upcoming(now: Date, month: number, day: number): Date | undefined {
  const today = localDay(now);
  const date = calendarDate(now.getFullYear(), month, day);
  if (date && date < today) return calendarDate(now.getFullYear() + 1, month, day);
  return date ?? calendarDate(now.getFullYear() + 1, month, day);
}

function readDate(work: Work, now: Date, input: string): Date | undefined {
  const today = localDay(now);
  let date: Date | undefined;
  const found = (pattern: string, make: (match: RegExpExecArray) => Date | undefined) => {
    if (date) return;
    take(work, pattern, (match) => {
      date = make(match);
      return date !== undefined;
    });
  };
  found(`${B}(?:heute|today)${E}`, () => today);
  found(`${B}(?:übermorgen|uebermorgen|day after tomorrow)${E}`, () => localDay(now, 2));
  found(`${B}(?:morgen|tomorrow)${E}`, () => localDay(now, 1));
  found(`${B}in\\s+(\\d+|einer|einem|a|one)\\s+(tagen|tage|tag|days|day|wochen|woche|weeks|week)${E}`, (m) => {
    const n = /^\d+$/.test(m[1]!) ? Number(m[1]) : 1;
    const weeks = /^w/i.test(m[2]!);
    return n > 3660 ? undefined : localDay(now, weeks ? 7 * n : n);
  });
  found(`${B}(\\d{4})-(\\d{2})-(\\d{2})${E}`, (m) => calendarDate(Number(m[1]), Number(m[2]), Number(m[3])));
  found(`${B}(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4}|\\d{2})?(?!\\p{N})`, (m) => {
    const day = Number(m[1]);
    const month = Number(m[2]);
    if (day < 1 || day > 31 || month < 1 || month > 12) return undefined;
    if (m[3] === undefined) return upcoming(now, month, day);
    return calendarDate(m[3].length === 2 ? 2000 + Number(m[3]) : Number(m[3]), month, day);
  });
  const named = (year: string | undefined, month: string, day: string) => {
    const index = indexIn(MONTHS, month);
    if (index < 0) return undefined;
    return year ? calendarDate(Number(year), index + 1, Number(day)) : upcoming(now, index + 1, Number(day));
  };
  found(`${B}(\\d{1,2})(?:st|nd|rd|th)?\\.?\\s*(${MONTH})\\.?(?:\\s+(\\d{4}))?${E}`, (m) => named(m[3], m[2]!, m[1]!));
  found(`${B}(${MONTH})\\.?\\s+(\\d{1,2})(?:st|nd|rd|th)?\\.?(?:,?\\s+(\\d{4}))?${E}`, (m) => named(m[3], m[1]!, m[2]!));
  const prefix = '(n(?:ä|ae)chste[nrs]?|kommende[nrs]?|next|this|diese[nrs]?)';
  found(`${B}(?:${prefix}\\s+)?(?:(am|on)\\s+)?(${WEEKDAY})\\.?${E}`, (m) => {
    const word = m[3]!.toLowerCase();
    if (word.length <= 3 && !m[1] && !m[2] && !ENGLISH_SHORT.has(word)) {
      const followedByNumber = new RegExp(`${B}${word}\\.?\\s*\\d`, 'iu').test(input);
      if (!followedByNumber) return undefined;
    }
    const day = indexIn(WEEKDAYS, word);
    const ahead = (day - today.getDay() + 7) % 7 || 7;
    return localDay(now, ahead);
  });
  found(`${B}(?:n(?:ä|ae)chste woche|next week)${E}`, () => localDay(now, (1 - today.getDay() + 7) % 7 || 7));
  return date;
}

const NAME = "\\p{Lu}[\\p{L}.'-]*(?:\\s+\\p{Lu}[\\p{L}.'-]*)*";
const JOIN = `\\s*(?:,|${B}und${E}|${B}and${E}|&)\\s*`;

function readPeople(work: Work): string[] {
  const list = take(work, `${B}(?:[mM]it|[wW]ith)\\s+(${NAME}(?:${JOIN}${NAME})*)\\s*$`, () => true);
  if (list) return list[1]!.split(new RegExp(JOIN, 'u')).map((name) => name.trim()).filter(Boolean);
  const one = take(work, `${B}(?:[mM]it|[wW]ith)\\s+(${NAME})`, () => true);
  return one ? [one[1]!.trim()] : [];
}

const EDGE_WORDS = '(?:am|um|on|at|von|bis|für|for)';

function cleanSubject(text: string): string {
  let out = text.replace(/\s+/g, ' ');
  const lead = new RegExp(`^(?:[\\s,;-]+|${EDGE_WORDS}${E})+`, 'iu');
  const trail = new RegExp(`(?:[\\s,;-]+|${B}(?:${EDGE_WORDS.slice(3, -1)}|und|and))+$`, 'iu');
  for (let i = 0; i < 10; i++) {
    const next = out.replace(lead, '').replace(trail, '');
    if (next === out) break;
    out = next;
  }
  return out.trim();
}

export function parseQuickEntry(text: string, now: Date): QuickEntry {
  const work: Work = { text: ' ' + text.trim() + ' ', recognized: false };
  const result: QuickEntry = { subject: '', people: [], recognized: false };

  const place = take(
    work,
    `(?: @\\s*|${B}(?:ort|location):\\s*)([^,;@]+?)(?=\\s*(?:,|;|$| (?:mit|with|um|at|am|on)${E}))`,
    (m) => m[1]!.trim() !== '',
  );
  if (place) result.location = place[1]!.trim();

  if (take(work, `${B}(?:ganztägig|ganztaegig|den ganzen tag|all day|all-day)${E}`, () => true)) result.allDay = true;

  take(
    work,
    `${B}(?:(für|fuer|for)\\s+)?(\\d+(?:[.,]\\d+)?|half an|half a|einer|eine|an|one)\\s*(?:(minuten|minutes|minute|mins|min|std)\\.?|(stunden|stunde|hours|hour|hrs|hr|h))${E}`,
    (m) => {
      const amountText = m[2]!.toLowerCase();
      const amount = /^\d/.test(amountText) ? Number(amountText.replace(',', '.')) : amountText.startsWith('half') ? 0.5 : 1;
      const minuteUnit = m[3] !== undefined && m[3].toLowerCase() !== 'std';
      if (m[4]?.toLowerCase() === 'h' && amount > 4 && !m[1]) return false;
      const minutes = Math.round(minuteUnit ? amount : amount * 60);
      if (!(minutes > 0 && minutes <= 1440)) return false;
      result.durationMinutes = minutes;
      return true;
    },
  );

  const range = take(
    work,
    `${B}(?:(von|from|um|at)\\s+)?${TIME}\\s*(-|–|—|bis|to|until)\\s*${TIME}(?:\\s*(uhr))?(?![\\p{L}\\p{N}])`,
    (m) => {
      // groups: 1 prefix, 2-4 first time, 5 separator, 6-8 second time
      const firstMeridiem = m[4] ?? (Number(m[2]) <= 12 ? m[8] : undefined);
      const start = minutesOf(m[2]!, m[3], firstMeridiem);
      const end = minutesOf(m[6]!, m[7], m[8]);
      if (start === undefined || end === undefined || end <= start) return false;
      // a bare "9-10" is no time: it needs a time sign or word (am and pm may stick to the digits)
      if (!/[:.]/.test(m[0]) && !m[1] && !m[4] && !m[8] && !m[9] && !/^(?:bis|to|until)$/i.test(m[5]!)) return false;
      result.startMinutes = start;
      result.endMinutes = end;
      return true;
    },
  );

  if (!range) {
    take(work, `${B}(?:(um|at|gegen)\\s+|(@)\\s*)?(\\d{1,2})(?:([:.])(\\d{2}))?\\s*(uhr|a\\.m\\.|p\\.m\\.|am|pm|h)?(?![\\p{L}\\p{N}])`, (m) => {
      const prefix = m[1] ?? m[2];
      const separator = m[4];
      const suffix = m[6]?.toLowerCase();
      if (!prefix && !separator && !suffix) return false;
      if (separator === '.' && !prefix && !suffix) return false;
      const meridiem = suffix && /^[ap]/.test(suffix) ? suffix : undefined;
      const start = minutesOf(m[3]!, m[5], meridiem);
      if (start === undefined) return false;
      result.startMinutes = start;
      return true;
    });
  }

  const date = readDate(work, now, text);
  if (date) result.date = date;
  result.people = readPeople(work);
  result.subject = cleanSubject(work.text);
  if (result.startMinutes !== undefined && !result.date) {
    const nowMinutes = now.getHours() * 60 + now.getMinutes();
    result.date = localDay(now, nowMinutes >= result.startMinutes ? 1 : 0);
  }
  result.recognized = work.recognized;
  return result;
}

/** The time range a quick entry names, or undefined without a date and a start time. */
export function quickEntryRange(result: QuickEntry, defaultMinutes: number): { start: Date; end: Date } | undefined {
  if (!result.date || result.startMinutes === undefined) return undefined;
  const start = new Date(result.date.getFullYear(), result.date.getMonth(), result.date.getDate(), 0, result.startMinutes);
  const length = result.endMinutes !== undefined ? result.endMinutes - result.startMinutes : (result.durationMinutes ?? defaultMinutes);
  return { start, end: new Date(start.getTime() + length * 60_000) };
}

/**
 * Free-text times for the snooze and reminder pickers, in German and
 * English: "Do 14 Uhr", "in 3 Tagen", "20.11. 9:00", "morgen früh",
 * "next week", "Thu 2pm", "in 2 hours".
 *
 * A small tokenizer instead of one big pattern: every word must be
 * understood (a day, a time, a period of the day, an offset or a filler
 * such as "um" or "am"), so a typo gives "not recognised" rather than a
 * surprising date. A day without a time takes the morning hour (the weekend
 * hour on Saturday and Sunday of "Wochenende"); a time without a day is
 * today, or tomorrow once it has passed.
 */

export interface WhenHours {
  morning: number;
  afternoon: number;
  evening: number;
  weekend: number;
}

export const DEFAULT_WHEN_HOURS: WhenHours = { morning: 8, afternoon: 14, evening: 18, weekend: 9 };

const WEEKDAYS: Record<string, number> = {
  so: 0, sonntag: 0, sun: 0, sunday: 0,
  mo: 1, montag: 1, mon: 1, monday: 1,
  di: 2, dienstag: 2, tue: 2, tues: 2, tuesday: 2,
  mi: 3, mittwoch: 3, wed: 3, wednesday: 3,
  do: 4, donnerstag: 4, thu: 4, thur: 4, thurs: 4, thursday: 4,
  fr: 5, freitag: 5, fri: 5, friday: 5,
  sa: 6, samstag: 6, sonnabend: 6, sat: 6, saturday: 6,
};

const FILLERS = new Set(['um', 'am', 'at', 'on', 'den', 'the', 'uhr', 'o', 'clock', 'oclock', 'ab', 'gegen', 'this', 'diesen', 'diese', 'kommenden', 'kommende', 'naechsten', 'nächsten', 'naechste', 'nächste', 'next', 'coming']);
const PERIODS: Record<string, keyof WhenHours> = {
  früh: 'morning', frueh: 'morning', morgens: 'morning', vormittag: 'morning', vormittags: 'morning', morning: 'morning',
  nachmittag: 'afternoon', nachmittags: 'afternoon', afternoon: 'afternoon', mittag: 'afternoon', mittags: 'afternoon',
  abend: 'evening', abends: 'evening', evening: 'evening', tonight: 'evening',
};
const UNITS: Record<string, 'minute' | 'hour' | 'day' | 'week'> = {
  min: 'minute', mins: 'minute', minute: 'minute', minuten: 'minute', minutes: 'minute',
  h: 'hour', std: 'hour', stunde: 'hour', stunden: 'hour', hour: 'hour', hours: 'hour', hr: 'hour', hrs: 'hour',
  tag: 'day', tage: 'day', tagen: 'day', day: 'day', days: 'day',
  woche: 'week', wochen: 'week', week: 'week', weeks: 'week',
};
const ONE = new Set(['einer', 'einem', 'eine', 'ein', 'a', 'an', 'one']);

function startOfDay(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate());
}

function addDays(date: Date, days: number): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days);
}

function validDate(year: number, month: number, day: number): Date | undefined {
  const date = new Date(year, month - 1, day);
  return date.getFullYear() === year && date.getMonth() === month - 1 && date.getDate() === day ? date : undefined;
}

interface State {
  day?: Date;
  minutes?: number;
  period?: keyof WhenHours;
  exact?: Date;
  weekendDay?: boolean;
}

/** Reads a time of day such as "14", "14:30", "9.00", "2pm", "2:30pm" (pm may follow as a word). */
function readTime(word: string, next: string | undefined): { minutes: number; used: number } | undefined {
  const match = /^(\d{1,2})(?:[:.](\d{2}))?(am|pm|a\.m\.|p\.m\.|h|uhr)?$/.exec(word);
  if (!match) return undefined;
  let hour = Number(match[1]);
  const minute = match[2] === undefined ? 0 : Number(match[2]);
  let suffix = match[3];
  let used = 1;
  if (suffix === undefined && next && /^(am|pm|a\.m\.|p\.m\.)$/.test(next)) {
    suffix = next;
    used = 2;
  }
  if (suffix !== undefined && /^[ap]/.test(suffix)) {
    if (hour < 1 || hour > 12) return undefined;
    hour = (hour % 12) + (suffix.startsWith('p') ? 12 : 0);
  }
  if (hour > 23 || minute > 59) return undefined;
  return { minutes: hour * 60 + minute, used };
}

/** The moment the text names, or undefined when any part of it is not understood. */
export function parseWhen(text: string, now: Date, hours: WhenHours = DEFAULT_WHEN_HOURS): Date | undefined {
  const words = text
    .toLowerCase()
    .replace(/[,;]/g, ' ')
    .replace(/(\d)\s+uhr\b/g, '$1uhr')
    .split(/\s+/)
    .filter(Boolean);
  if (words.length === 0) return undefined;
  const today = startOfDay(now);
  const state: State = {};
  const setDay = (day: Date) => {
    if (state.day) return false;
    state.day = day;
    return true;
  };
  for (let i = 0; i < words.length; i++) {
    const word = words[i]!;
    const next = words[i + 1];
    if (word === 'in' && next !== undefined) {
      const amount = ONE.has(next) ? 1 : /^\d+$/.test(next) ? Number(next) : undefined;
      const unit = UNITS[words[i + 2] ?? ''];
      if (amount === undefined || unit === undefined || state.exact || amount > 1000) return undefined;
      if (unit === 'minute' || unit === 'hour') {
        state.exact = new Date(now.getTime() + amount * (unit === 'minute' ? 60_000 : 3_600_000));
      } else if (!setDay(addDays(today, unit === 'day' ? amount : amount * 7))) {
        return undefined;
      }
      i += 2;
      continue;
    }
    if (word === 'heute' || word === 'today') {
      if (!setDay(today)) return undefined;
      continue;
    }
    if (word === 'übermorgen' || word === 'uebermorgen') {
      if (!setDay(addDays(today, 2))) return undefined;
      continue;
    }
    if (word === 'day' && next === 'after' && words[i + 2] === 'tomorrow') {
      if (!setDay(addDays(today, 2))) return undefined;
      i += 2;
      continue;
    }
    // "morgen" is tomorrow; after a day word ("Montag morgen") it is the morning.
    if (word === 'morgen' || word === 'tomorrow') {
      if (word === 'morgen' && state.day) {
        state.period = 'morning';
      } else if (!setDay(addDays(today, 1))) {
        return undefined;
      }
      continue;
    }
    if ((word === 'woche' || word === 'week') && (words[i - 1] === 'nächste' || words[i - 1] === 'naechste' || words[i - 1] === 'next')) {
      const toMonday = ((8 - now.getDay()) % 7) || 7;
      if (!setDay(addDays(today, toMonday))) return undefined;
      continue;
    }
    if (word === 'wochenende' || word === 'weekend') {
      const toSaturday = now.getDay() === 6 ? 1 : (6 - now.getDay() + 7) % 7 || 6;
      if (!setDay(addDays(today, toSaturday))) return undefined;
      state.weekendDay = true;
      continue;
    }
    const weekday = WEEKDAYS[word.replace(/\.$/, '')];
    if (weekday !== undefined) {
      const ahead = ((weekday - now.getDay() + 7) % 7) || 7;
      if (!setDay(addDays(today, ahead))) return undefined;
      continue;
    }
    const period = PERIODS[word];
    if (period) {
      state.period = period;
      if (word === 'tonight' && !state.day) setDay(today);
      continue;
    }
    const iso = /^(\d{4})-(\d{2})-(\d{2})$/.exec(word);
    if (iso) {
      const date = validDate(Number(iso[1]), Number(iso[2]), Number(iso[3]));
      if (!date || !setDay(date)) return undefined;
      continue;
    }
    const dotted = /^(\d{1,2})\.(\d{1,2})\.(\d{2}|\d{4})?$/.exec(word);
    if (dotted) {
      const yearText = dotted[3];
      let year = yearText === undefined ? now.getFullYear() : Number(yearText) + (yearText.length === 2 ? 2000 : 0);
      let date = validDate(year, Number(dotted[2]), Number(dotted[1]));
      if (date && yearText === undefined && date < today) date = validDate((year += 1), Number(dotted[2]), Number(dotted[1]));
      if (!date || !setDay(date)) return undefined;
      continue;
    }
    const time = readTime(word, next);
    if (time) {
      if (state.minutes !== undefined) return undefined;
      // A bare number counts as a time only with a marker ("um 14", "14 Uhr", "2pm", "14:30").
      const marked = /[:.]|am|pm|h|uhr/.test(word.replace(/^\d+/, '')) || time.used === 2 || ['um', 'at', 'gegen', 'ab'].includes(words[i - 1] ?? '');
      if (!marked) return undefined;
      state.minutes = time.minutes;
      i += time.used - 1;
      continue;
    }
    if (FILLERS.has(word)) continue;
    return undefined;
  }
  if (state.exact) {
    return state.day || state.minutes !== undefined || state.period ? undefined : state.exact;
  }
  if (!state.day && state.minutes === undefined && !state.period) return undefined;
  let minutes = state.minutes;
  if (minutes !== undefined && state.period === 'evening' && minutes < 12 * 60) minutes += 12 * 60;
  if (minutes !== undefined && state.period === 'afternoon' && minutes < 12 * 60 && minutes >= 60) minutes += 12 * 60;
  if (minutes === undefined) {
    const hour = state.period ? hours[state.period] : state.weekendDay ? hours.weekend : hours.morning;
    minutes = hour * 60;
  }
  let day = state.day ?? today;
  const at = new Date(day.getFullYear(), day.getMonth(), day.getDate(), Math.floor(minutes / 60), minutes % 60);
  if (!state.day && at.getTime() <= now.getTime()) {
    day = addDays(today, 1);
    return new Date(day.getFullYear(), day.getMonth(), day.getDate(), Math.floor(minutes / 60), minutes % 60);
  }
  return at;
}

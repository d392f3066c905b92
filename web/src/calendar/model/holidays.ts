/**
 * German public holidays for any year and state (setting "bundesland"), as
 * dates and as the all-day events of the "holidays" pseudo calendar, and the
 * holiday and school-holiday feeds the subscriptions group suggests. Easter
 * follows the anonymous Gregorian algorithm; every other movable holiday is
 * counted from it or from 23 November.
 */
import type { CalendarEvent } from './types.ts';

export interface Holiday {
  /** YYYY-MM-DD */
  date: string;
  /** German; translated where it is shown. */
  name: string;
}

export const HOLIDAYS_CALENDAR_ID = 'holidays';

const DAY = 86_400_000;

function easterSunday(year: number): number {
  const a = year % 19;
  const b = Math.floor(year / 100);
  const c = year % 100;
  const d = Math.floor(b / 4);
  const e = b % 4;
  const f = Math.floor((b + 8) / 25);
  const g = Math.floor((b - f + 1) / 3);
  const h = (19 * a + b - d - g + 15) % 30;
  const i = Math.floor(c / 4);
  const k = c % 4;
  const l = (32 + 2 * e + 2 * i - h - k) % 7;
  const m = Math.floor((a + 11 * h + 22 * l) / 451);
  const month = Math.floor((h + l - 7 * m + 114) / 31);
  const day = ((h + l - 7 * m + 114) % 31) + 1;
  return Date.UTC(year, month - 1, day);
}

/** The last Wednesday before 23 November. */
function repentanceDay(year: number): number {
  const base = Date.UTC(year, 10, 23);
  const back = (new Date(base).getUTCDay() - 3 + 7) % 7 || 7;
  return base - back * DAY;
}

const ALL = null;
type Rule = [(year: number) => number, string, readonly string[] | null];

const fixed = (month: number, day: number) => (year: number) => Date.UTC(year, month - 1, day);
const easter = (offset: number) => (year: number) => easterSunday(year) + offset * DAY;

const RULES: readonly Rule[] = [
  [fixed(1, 1), 'Neujahr', ALL],
  [fixed(1, 6), 'Heilige Drei Könige', ['BW', 'BY', 'ST']],
  [fixed(3, 8), 'Internationaler Frauentag', ['BE', 'MV']],
  [easter(-2), 'Karfreitag', ALL],
  [easter(0), 'Ostersonntag', ['BB']],
  [easter(1), 'Ostermontag', ALL],
  [fixed(5, 1), 'Tag der Arbeit', ALL],
  [easter(39), 'Christi Himmelfahrt', ALL],
  [easter(49), 'Pfingstsonntag', ['BB']],
  [easter(50), 'Pfingstmontag', ALL],
  [easter(60), 'Fronleichnam', ['BW', 'BY', 'HE', 'NW', 'RP', 'SL']],
  [fixed(8, 15), 'Mariä Himmelfahrt', ['SL']],
  [fixed(9, 20), 'Weltkindertag', ['TH']],
  [fixed(10, 3), 'Tag der Deutschen Einheit', ALL],
  [fixed(10, 31), 'Reformationstag', ['BB', 'HB', 'HH', 'MV', 'NI', 'SN', 'ST', 'SH', 'TH']],
  [fixed(11, 1), 'Allerheiligen', ['BW', 'BY', 'NW', 'RP', 'SL']],
  [repentanceDay, 'Buß- und Bettag', ['SN']],
  [fixed(12, 25), '1. Weihnachtstag', ALL],
  [fixed(12, 26), '2. Weihnachtstag', ALL],
];

const iso = (ms: number) => new Date(ms).toISOString().slice(0, 10);

export function germanHolidays(year: number, state = ''): Holiday[] {
  return RULES.filter(([, , states]) => states === ALL || states.includes(state))
    .map(([when, name]) => ({ date: iso(when(year)), name }))
    .sort((a, b) => a.date.localeCompare(b.date));
}

/** The holidays between the dates of two instants (inclusive), as all-day events. */
export function holidayEvents(fromIso: string, toIso: string, state = ''): CalendarEvent[] {
  const first = fromIso.slice(0, 10);
  const last = toIso.slice(0, 10);
  const fromYear = Number(first.slice(0, 4));
  const toYear = Number(last.slice(0, 4));
  if (!Number.isInteger(fromYear) || !Number.isInteger(toYear) || toYear < fromYear || toYear - fromYear > 50) return [];
  const out: CalendarEvent[] = [];
  for (let year = fromYear; year <= toYear; year++) {
    for (const holiday of germanHolidays(year, state)) {
      if (holiday.date < first || holiday.date > last) continue;
      const start = Date.parse(holiday.date + 'T00:00:00Z');
      out.push({
        id: 'holidays:' + holiday.date,
        accountId: 'local',
        calendarId: HOLIDAYS_CALENDAR_ID,
        subject: holiday.name,
        start: new Date(start).toISOString(),
        end: new Date(start + DAY).toISOString(),
        isAllDay: true,
        attendees: [],
      });
    }
  }
  return out;
}

// --- suggested feeds ------------------------------------------------------------------------

export interface HolidayFeed {
  id: string;
  label: string;
  regionLabel?: string;
  regions: readonly (readonly [code: string, name: string])[];
  color: string;
  kind: 'SchoolHolidays' | 'PublicHolidays';
  country: 'DE' | 'AT' | 'CH';
}

export const HOLIDAY_FEED_SOURCE = { name: 'OpenHolidays API', license: 'ODbL 1.0', link: 'https://www.openholidaysapi.org' } as const;

const DE: readonly (readonly [string, string])[] = [
  ['DE-BW', 'Baden-Württemberg'], ['DE-BY', 'Bayern'], ['DE-BE', 'Berlin'], ['DE-BB', 'Brandenburg'], ['DE-HB', 'Bremen'],
  ['DE-HH', 'Hamburg'], ['DE-HE', 'Hessen'], ['DE-MV', 'Mecklenburg-Vorpommern'], ['DE-NI', 'Niedersachsen'],
  ['DE-NW', 'Nordrhein-Westfalen'], ['DE-RP', 'Rheinland-Pfalz'], ['DE-SL', 'Saarland'], ['DE-SN', 'Sachsen'],
  ['DE-ST', 'Sachsen-Anhalt'], ['DE-SH', 'Schleswig-Holstein'], ['DE-TH', 'Thüringen'],
];
const AT: readonly (readonly [string, string])[] = [
  ['AT-BL', 'Burgenland'], ['AT-KÄ', 'Kärnten'], ['AT-NÖ', 'Niederösterreich'], ['AT-OÖ', 'Oberösterreich'], ['AT-SB', 'Salzburg'],
  ['AT-SM', 'Steiermark'], ['AT-TI', 'Tirol'], ['AT-VA', 'Vorarlberg'], ['AT-WI', 'Wien'],
];
const CH: readonly (readonly [string, string])[] = [
  ['CH-AG', 'Aargau'], ['CH-AI', 'Appenzell Innerrhoden'], ['CH-AR', 'Appenzell Ausserrhoden'], ['CH-BE', 'Bern'],
  ['CH-BL', 'Basel-Landschaft'], ['CH-BS', 'Basel-Stadt'], ['CH-FR', 'Freiburg'], ['CH-GE', 'Genf'], ['CH-GL', 'Glarus'],
  ['CH-GR', 'Graubünden'], ['CH-JU', 'Jura'], ['CH-LU', 'Luzern'], ['CH-NE', 'Neuenburg'], ['CH-NW', 'Nidwalden'],
  ['CH-OW', 'Obwalden'], ['CH-SG', 'St. Gallen'], ['CH-SH', 'Schaffhausen'], ['CH-SO', 'Solothurn'], ['CH-SZ', 'Schwyz'],
  ['CH-TG', 'Thurgau'], ['CH-TI', 'Tessin'], ['CH-UR', 'Uri'], ['CH-VD', 'Waadt'], ['CH-VS', 'Wallis'], ['CH-ZG', 'Zug'],
  ['CH-ZH', 'Zürich'],
];

export const HOLIDAY_FEEDS: readonly HolidayFeed[] = [
  { id: 'school-de', label: 'Schulferien Deutschland', regionLabel: 'Bundesland', regions: DE, color: '#8e44ad', kind: 'SchoolHolidays', country: 'DE' },
  { id: 'school-at', label: 'Schulferien Österreich', regionLabel: 'Bundesland', regions: AT, color: '#8e44ad', kind: 'SchoolHolidays', country: 'AT' },
  { id: 'school-ch', label: 'Schulferien Schweiz', regionLabel: 'Kanton', regions: CH, color: '#8e44ad', kind: 'SchoolHolidays', country: 'CH' },
  { id: 'holidays-at', label: 'Feiertage Österreich', regions: [], color: '#c0392b', kind: 'PublicHolidays', country: 'AT' },
  { id: 'holidays-ch', label: 'Feiertage Schweiz', regionLabel: 'Kanton', regions: CH, color: '#c0392b', kind: 'PublicHolidays', country: 'CH' },
];

/** The feed's address under a service root; the year placeholders are filled at each fetch. */
export function holidayFeedUrl(root: string, feed: HolidayFeed, region?: string): string {
  let url = root.replace(/\/+$/, '') + '/' + feed.kind + '?countryIsoCode=' + feed.country;
  if (region) url += '&subdivisionCode=' + encodeURIComponent(region);
  return url + '&languageIsoCode=DE&validFrom={lastYear}-01-01&validTo={nextYear}-12-31';
}

/**
 * Time zones for the Exchange calendar: the working zone, its Windows name
 * (which Exchange wants in StartTimeZone and in a request's time zone
 * context) from the full CLDR table, and calendar fields of an instant in a
 * zone through the web view's own time-zone formatting. A zone missing from
 * the table is written as "UTC"; the table covers every zone the platform
 * reports, so that case only arises for names it does not know either.
 */
import { WINDOWS_ZONES } from './windowsZones.ts';

/** IANA names newer than the CLDR table's links, with the zone they renamed. */
const RENAMED: Record<string, string> = { 'Europe/Kyiv': 'Europe/Kiev', UTC: 'Etc/UTC', 'America/Ciudad_Juarez': 'America/Ojinaga' };

export function windowsZone(iana: string): string {
  return WINDOWS_ZONES[iana] ?? WINDOWS_ZONES[RENAMED[iana] ?? ''] ?? 'UTC';
}

export function workingZone(configured?: string): string {
  if (configured) return configured;
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

export const WEEK_DAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
export const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];

export interface ZonedParts {
  /** YYYY-MM-DD */
  date: string;
  /** HH:MM:SS */
  time: string;
  /** 0 = Sunday */
  weekDay: number;
  day: number;
  /** 1 = January */
  month: number;
}

const formatters = new Map<string, Intl.DateTimeFormat>();

function formatter(zone: string): Intl.DateTimeFormat {
  let found = formatters.get(zone);
  if (!found) {
    try {
      found = new Intl.DateTimeFormat('en-US', {
        timeZone: zone,
        year: 'numeric',
        month: '2-digit',
        day: '2-digit',
        hour: '2-digit',
        minute: '2-digit',
        second: '2-digit',
        hourCycle: 'h23',
        weekday: 'long',
      });
    } catch {
      found = formatter('UTC');
    }
    formatters.set(zone, found);
  }
  return found;
}

/** The calendar fields of an instant in the zone. */
export function zonedParts(instant: string | Date, zone: string): ZonedParts {
  const date = instant instanceof Date ? instant : new Date(instant);
  const parts: Record<string, string> = {};
  for (const part of formatter(zone).formatToParts(date)) parts[part.type] = part.value;
  return {
    date: `${parts.year}-${parts.month}-${parts.day}`,
    time: `${parts.hour}:${parts.minute}:${parts.second}`,
    weekDay: WEEK_DAYS.indexOf(parts.weekday ?? ''),
    day: Number(parts.day),
    month: Number(parts.month),
  };
}

const ZONE_SUFFIX = /(Z|[+-]\d\d:?\d\d)$/i;

export function hasZoneSuffix(value: string): boolean {
  return ZONE_SUFFIX.test(value.trim());
}

/** The calendar date a value stands for: its own date without a zone suffix, else its date in the zone. */
export function dateOf(value: string, zone: string): string {
  return hasZoneSuffix(value) ? zonedParts(value, zone).date : value.slice(0, 10);
}

/** An instant as UTC ISO text without milliseconds. */
export function utcText(value: string): string {
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? value : date.toISOString().replace(/\.\d{3}Z$/, 'Z');
}

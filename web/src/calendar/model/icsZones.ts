/**
 * Time zones of iCalendar text: the TZID reader (`resolveTimeZone`, which
 * also knows the Windows names that Exchange and Outlook write), the wall
 * clock to instant conversion over the platform's `Intl` zone data
 * (`wallToUtc`), and the VTIMEZONE writer for zoned series, built from the
 * same data so that what is written agrees with what is read.
 *
 * Wall times are the date and time as written, held as if they were UTC
 * milliseconds. A zone the platform does not know has offset 0.
 */

const WINDOWS_ZONES: Readonly<Record<string, string>> = {
  'W. Europe Standard Time': 'Europe/Berlin',
  'Central Europe Standard Time': 'Europe/Budapest',
  'Central European Standard Time': 'Europe/Warsaw',
  'Romance Standard Time': 'Europe/Paris',
  'GMT Standard Time': 'Europe/London',
  'Greenwich Standard Time': 'Atlantic/Reykjavik',
  'E. Europe Standard Time': 'Europe/Chisinau',
  'FLE Standard Time': 'Europe/Kiev',
  'GTB Standard Time': 'Europe/Bucharest',
  'Russian Standard Time': 'Europe/Moscow',
  'Turkey Standard Time': 'Europe/Istanbul',
  'India Standard Time': 'Asia/Kolkata',
  'China Standard Time': 'Asia/Shanghai',
  'Tokyo Standard Time': 'Asia/Tokyo',
  'AUS Eastern Standard Time': 'Australia/Sydney',
  'Arabian Standard Time': 'Asia/Dubai',
  'Singapore Standard Time': 'Asia/Singapore',
  UTC: 'UTC',
  'Coordinated Universal Time': 'UTC',
  'Eastern Standard Time': 'America/New_York',
  'Central Standard Time': 'America/Chicago',
  'Mountain Standard Time': 'America/Denver',
  'Pacific Standard Time': 'America/Los_Angeles',
};

const formatters = new Map<string, Intl.DateTimeFormat | null>();

function formatter(zone: string): Intl.DateTimeFormat | null {
  let known = formatters.get(zone);
  if (known === undefined) {
    try {
      known = new Intl.DateTimeFormat('en-US', {
        timeZone: zone,
        hourCycle: 'h23',
        year: 'numeric',
        month: 'numeric',
        day: 'numeric',
        hour: 'numeric',
        minute: 'numeric',
        second: 'numeric',
      });
    } catch {
      known = null;
    }
    formatters.set(zone, known);
  }
  return known;
}

/** Whether the platform knows an IANA zone name. */
export function knownZone(zone: string): boolean {
  return formatter(zone) !== null;
}

/** The zone's wall clock minus the instant, in whole minutes (0 for an unknown zone). */
export function zoneOffsetMinutes(zone: string, instant: number): number {
  const format = formatter(zone);
  if (!format || !Number.isFinite(instant)) return 0;
  const parts: Record<string, number> = {};
  for (const part of format.formatToParts(new Date(instant))) parts[part.type] = Number(part.value);
  const wall = Date.UTC(parts.year!, parts.month! - 1, parts.day!, parts.hour! % 24, parts.minute!, parts.second!);
  return Math.round((wall - Math.floor(instant / 1000) * 1000) / 60_000);
}

/** The instant of a wall time in a zone: two passes, so that times next to a change come out right. */
export function wallToUtc(wall: number, zone: string): number {
  const first = wall - zoneOffsetMinutes(zone, wall) * 60_000;
  return wall - zoneOffsetMinutes(zone, first) * 60_000;
}

/** The wall time of an instant in a zone. */
export function utcToWall(instant: number, zone: string): number {
  return instant + zoneOffsetMinutes(zone, instant) * 60_000;
}

/** The IANA zone of a Windows zone name (calendar files, free/busy answers), or undefined. */
export function windowsZone(name: string): string | undefined {
  return WINDOWS_ZONES[name];
}

/** The IANA zone a TZID names, or undefined. */
export function resolveTimeZone(text: string): string | undefined {
  const name = text.trim().replace(/^"(.*)"$/, '$1').trim();
  if (name === '') return undefined;
  const windows = windowsZone(name);
  if (windows) return windows;
  if (/^(z|gmt|utc|etc\/utc)$/i.test(name)) return 'UTC';
  // a path-like TZID ends in area/city or area/city/part
  const segments = name.split('/');
  for (const size of [3, 2]) {
    const tail = segments.slice(-size).join('/');
    if (segments.length >= size && /^[A-Za-z_]+(\/[A-Za-z0-9_+-]+){1,2}$/.test(tail) && knownZone(tail)) return tail;
  }
  if (knownZone(name)) return name;
  const lower = name.toLowerCase();
  if (/berlin|amsterdam|vienna|wien|bern|rome|stockholm/.test(lower)) return 'Europe/Berlin';
  if (/brussels|copenhagen|madrid|paris/.test(lower)) return 'Europe/Paris';
  return undefined;
}

const HOUR = 3_600_000;

/** The instants in a year at which the zone's offset changes, with the offsets before and after. */
function transitions(zone: string, year: number): { at: number; from: number; to: number }[] {
  const found: { at: number; from: number; to: number }[] = [];
  const end = Date.UTC(year + 1, 0, 1);
  let at = Date.UTC(year, 0, 1);
  let offset = zoneOffsetMinutes(zone, at);
  for (let next = at + 24 * HOUR; at < end; next += 24 * HOUR) {
    const nextOffset = zoneOffsetMinutes(zone, next);
    if (nextOffset !== offset) {
      // narrow the change down to the minute
      let lo = at;
      let hi = next;
      while (hi - lo > 60_000) {
        const mid = Math.floor((lo + hi) / 120_000) * 60_000;
        if (zoneOffsetMinutes(zone, mid) === offset) lo = mid;
        else hi = mid;
      }
      found.push({ at: hi, from: offset, to: nextOffset });
      offset = nextOffset;
    }
    at = next;
  }
  return found;
}

function offsetText(minutes: number): string {
  const sign = minutes < 0 ? '-' : '+';
  const value = Math.abs(minutes);
  return sign + String(Math.floor(value / 60)).padStart(2, '0') + String(value % 60).padStart(2, '0');
}

/** A wall time as iCalendar local date-time (YYYYMMDDTHHMMSS). */
export function wallText(wall: number): string {
  return new Date(wall).toISOString().slice(0, 19).replace(/[-:]/g, '');
}

const BYDAY = ['SU', 'MO', 'TU', 'WE', 'TH', 'FR', 'SA'];

/**
 * The VTIMEZONE component of a zone as observed in a year: one STANDARD and
 * one DAYLIGHT part with yearly rules for a zone with daylight saving, one
 * STANDARD part otherwise. Lines without line ends.
 */
export function vtimezoneLines(zone: string, year: number): string[] {
  const lines = ['BEGIN:VTIMEZONE', 'TZID:' + zone];
  const changes = transitions(zone, year);
  if (changes.length === 0) {
    const offset = offsetText(zoneOffsetMinutes(zone, Date.UTC(year, 0, 1)));
    lines.push('BEGIN:STANDARD', 'DTSTART:19700101T000000', 'TZOFFSETFROM:' + offset, 'TZOFFSETTO:' + offset, 'END:STANDARD');
  } else {
    for (const change of changes.slice(0, 2)) {
      const kind = change.to > change.from ? 'DAYLIGHT' : 'STANDARD';
      const wall = change.at + change.from * 60_000;
      const date = new Date(wall);
      const day = date.getUTCDate();
      const length = new Date(Date.UTC(date.getUTCFullYear(), date.getUTCMonth() + 1, 0)).getUTCDate();
      const nth = day + 7 > length ? -1 : Math.ceil(day / 7);
      lines.push(
        'BEGIN:' + kind,
        'DTSTART:' + wallText(wall),
        'RRULE:FREQ=YEARLY;BYMONTH=' + (date.getUTCMonth() + 1) + ';BYDAY=' + nth + BYDAY[date.getUTCDay()],
        'TZOFFSETFROM:' + offsetText(change.from),
        'TZOFFSETTO:' + offsetText(change.to),
        'END:' + kind,
      );
    }
  }
  lines.push('END:VTIMEZONE');
  return lines;
}

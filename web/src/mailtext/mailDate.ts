/**
 * The Date header of a mail read as one instant on every machine. The
 * date-time of RFC 5322 (with its obsolete forms: two-digit years, named
 * zones, missing seconds) is read by hand instead of by Date.parse, which
 * reads a date without a zone in the machine's own time zone: one archive
 * would show different times on different machines. A date without a zone,
 * like one with "-0000" or an unknown zone name, is taken as UTC. ISO 8601
 * texts and the asctime form are read the same way; anything else counts
 * only when it names its zone.
 */

const MONTHS = ['jan', 'feb', 'mar', 'apr', 'may', 'jun', 'jul', 'aug', 'sep', 'oct', 'nov', 'dec'];

/** Offsets in minutes of the zone names RFC 5322 knows; every other name counts as UTC. */
const NAMED_ZONES: Readonly<Record<string, number>> = {
  ut: 0,
  utc: 0,
  gmt: 0,
  z: 0,
  est: -300,
  edt: -240,
  cst: -360,
  cdt: -300,
  mst: -420,
  mdt: -360,
  pst: -480,
  pdt: -420,
};

/** Comments (nested, with escapes) replaced by a blank. */
function withoutComments(text: string): string {
  let out = '';
  let depth = 0;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]!;
    if (ch === '\\' && depth > 0) i++;
    else if (ch === '(') depth++;
    else if (ch === ')' && depth > 0) {
      if (--depth === 0) out += ' ';
    } else if (depth === 0) out += ch;
  }
  return out;
}

function zoneOffset(zone: string | undefined): number | null {
  if (!zone) return 0;
  const numeric = /^([+-])(\d{2}):?(\d{2})$/.exec(zone);
  if (numeric) {
    const minutes = Number(numeric[2]) * 60 + Number(numeric[3]);
    if (Number(numeric[3]) > 59) return null;
    return numeric[1] === '-' ? -minutes : minutes;
  }
  if (/^[a-z]+$/i.test(zone)) return NAMED_ZONES[zone.toLowerCase()] ?? 0;
  return null;
}

function fullYear(text: string): number {
  const year = Number(text);
  if (text.length === 2) return year < 50 ? 2000 + year : 1900 + year;
  if (text.length === 3) return 1900 + year;
  return year;
}

/** Milliseconds of the given local fields at the zone offset; null for a day or time that does not exist. */
function instant(year: number, month: number, day: number, hour: number, minute: number, second: number, offset: number): number | null {
  if (month < 0 || month > 11 || day < 1 || hour > 23 || minute > 59 || second > 60) return null;
  const date = new Date(Date.UTC(year, month, day, hour, minute, Math.min(second, 59)));
  date.setUTCFullYear(year);
  if (date.getUTCMonth() !== month || date.getUTCDate() !== day) return null;
  return date.getTime() - offset * 60_000;
}

function month(name: string): number {
  return MONTHS.indexOf(name.slice(0, 3).toLowerCase());
}

const RFC_DATE = /^(?:[a-z]+\s*,?\s*)?(\d{1,2})[\s-]+([a-z]+)\.?[\s-]+(\d{2,4})\s+(\d{1,2}):(\d{2})(?::(\d{2}))?(?:\.\d+)?\s*([+-]\d{2}:?\d{2}|[a-z]+)?$/i;
const ASCTIME = /^(?:[a-z]+\s+)?([a-z]+)\s+(\d{1,2})\s+(\d{1,2}):(\d{2})(?::(\d{2}))?\s+(\d{4})\s*([+-]\d{4}|[a-z]+)?$/i;
const ISO = /^(\d{4})-(\d{2})-(\d{2})(?:[t\s](\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?)?\s*(z|[+-]\d{2}:?\d{2})?$/i;
const NAMES_A_ZONE = /(?:^|\s)(?:gmt|utc|ut)(?:\s|$)|[+-]\d{4}(?:\s|$)|\dz$/i;

/** The instant of a Date header in milliseconds since 1970, or null when it is no date. */
export function parseMailDate(value: string): number | null {
  const text = withoutComments(String(value ?? '')).replace(/\s+/g, ' ').trim();
  if (text === '') return null;
  const rfc = RFC_DATE.exec(text);
  if (rfc) {
    const offset = zoneOffset(rfc[7]);
    if (offset === null) return null;
    return instant(fullYear(rfc[3]!), month(rfc[2]!), Number(rfc[1]), Number(rfc[4]), Number(rfc[5]), Number(rfc[6] ?? 0), offset);
  }
  const asctime = ASCTIME.exec(text);
  if (asctime) {
    const offset = zoneOffset(asctime[7]);
    if (offset === null) return null;
    return instant(Number(asctime[6]), month(asctime[1]!), Number(asctime[2]), Number(asctime[3]), Number(asctime[4]), Number(asctime[5] ?? 0), offset);
  }
  const iso = ISO.exec(text);
  if (iso) {
    const offset = zoneOffset(iso[7]?.toUpperCase() === 'Z' ? 'Z' : iso[7]);
    if (offset === null) return null;
    return instant(Number(iso[1]), Number(iso[2]) - 1, Number(iso[3]), Number(iso[4] ?? 0), Number(iso[5] ?? 0), Number(iso[6] ?? 0), offset);
  }
  // Other spellings only where they name their zone, so the machine's own zone never decides.
  if (!NAMES_A_ZONE.test(text)) return null;
  const time = Date.parse(text);
  return Number.isFinite(time) ? time : null;
}

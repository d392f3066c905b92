/**
 * Times in the mail store. Every time a row holds is an ISO 8601 text in UTC
 * of one fixed form, "YYYY-MM-DDTHH:mm:ss.sssZ", so that text order is time
 * order and range queries over indexes can compare texts. Back-ends deliver
 * other forms ("…+02:00", no milliseconds, RFC 2822 dates); they are brought
 * into this form before anything is stored, compared or sorted.
 */

/** The time of a message without a usable date. */
export const EPOCH_ISO = '1970-01-01T00:00:00.000Z';

const ISO_LIKE = /^\d{4}-\d{2}-\d{2}(?:([T ]\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?)(Z|[+-]\d{2}:?\d{2})?)?$/i;
const MAIL_DATE_LIKE = /^(?:[a-z]{3},?\s+)?\d{1,2}\s+(?:jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]*\s+\d{2,4}\b/i;
const CANONICAL = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;
// Years outside 0000..9999 would get a sign and six digits from toISOString
// and break the text order.
const MIN_MS = -62167219200000; // 0000-01-01T00:00:00.000Z
const MAX_MS = Date.UTC(9999, 11, 31, 23, 59, 59, 999);

/** The canonical text of a time in ms, or undefined outside the four-digit years. */
export function isoFromMs(ms: number): string | undefined {
  if (!Number.isFinite(ms) || ms < MIN_MS || ms > MAX_MS) return undefined;
  return new Date(ms).toISOString();
}

/**
 * The canonical ISO text of a time given as text, Date or ms; undefined for
 * anything unreadable (also null and the empty text).
 */
export function normalizeIso(value: unknown): string | undefined {
  if (typeof value === 'string') {
    if (CANONICAL.test(value)) return value;
    const text = value.trim();
    // Only texts that look like a date: the platform parser also turns "5"
    // or "-5" into some year.
    const iso = ISO_LIKE.exec(text);
    if (iso) {
      // A time without a zone is UTC, never the local time of this device.
      const zoned = iso[1] !== undefined && iso[2] === undefined ? text + 'Z' : text;
      return isoFromMs(Date.parse(zoned.replace(' ', 'T')));
    }
    if (!MAIL_DATE_LIKE.test(text)) return undefined;
    return isoFromMs(Date.parse(text));
  }
  if (typeof value === 'number') return isoFromMs(value);
  if (value instanceof Date) return isoFromMs(value.getTime());
  return undefined;
}

/** The time of a text in ms, or NaN when unreadable. */
export function isoMs(value: string | undefined): number {
  const iso = normalizeIso(value);
  return iso === undefined ? Number.NaN : Date.parse(iso);
}

/**
 * Bulk-mail signals as the store handles them: merged key by key, compared,
 * and the two signals a loaded body adds (tracking pixel, unsubscribe footer).
 */
import type { ClassSignals } from './types.ts';

function isSet(value: unknown): boolean {
  return value !== undefined && value !== null;
}

/** Every key whose value is set, a later record winning; undefined when nothing is set. */
export function mergeClassSignals(...records: (ClassSignals | undefined | null)[]): ClassSignals | undefined {
  const merged: ClassSignals = {};
  let any = false;
  for (const record of records) {
    if (!record) continue;
    for (const [key, value] of Object.entries(record)) {
      if (!isSet(value)) continue;
      merged[key] = value;
      any = true;
    }
  }
  return any ? merged : undefined;
}

function setEntries(record: ClassSignals | undefined | null): [string, unknown][] {
  return record ? Object.entries(record).filter(([, value]) => isSet(value)) : [];
}

/** The same keys with the same values, in any order; two absent records are the same. */
export function sameClassSignals(a: ClassSignals | undefined | null, b: ClassSignals | undefined | null): boolean {
  const left = setEntries(a);
  const right = new Map(setEntries(b));
  if (left.length !== right.size) return false;
  return left.every(([key, value]) => right.has(key) && JSON.stringify(right.get(key)) === JSON.stringify(value));
}

// An image of 0 or 1 pixel in either direction, by attribute or inline style.
const PIXEL_IMG = /<img\b[^>]*?(?:\b(?:width|height)\s*=\s*["']?\s*[01](?:px)?\s*["'\s/>]|\b(?:width|height)\s*:\s*[01](?:px)?\s*[;"'])/i;
const UNSUBSCRIBE =
  /unsubscribe|abmelden|abbestellen|newsletter abbestellen|austragen|désinscri|desinscri|darse de baja|cancella(?:re)? l'iscrizione|uitschrijven|afmelden|wypisz|avregistrera|opt[- ]out/i;

/**
 * The signals a body shows by itself: `pixel` for an HTML body with a
 * tracking pixel, `footer` when its last 4000 characters (tags removed) hold
 * an unsubscribe phrase. Only signals that hold are set.
 */
export function bodyClassSignals(content: string, contentType: 'html' | 'text'): ClassSignals {
  const signals: ClassSignals = {};
  if (!content) return signals;
  if (contentType === 'html' && PIXEL_IMG.test(content)) signals.pixel = true;
  const text = contentType === 'html' ? content.replace(/<[^>]*>/g, ' ') : content;
  if (UNSUBSCRIBE.test(text.slice(-4000))) signals.footer = true;
  return signals;
}

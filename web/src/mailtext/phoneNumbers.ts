/**
 * Telephone numbers in mail text: which runs of digits are numbers someone
 * can call (`findPhoneNumbers`), and tel: links made of them in a body
 * (`linkPhoneNumbers`). A number counts only after a label ("Tel.", "Mobil:",
 * "T") or when it starts with a country code; numbers after "Fax", dates and
 * runs with too few or too many digits stay text, so order numbers and
 * dates in a mail are not turned into links.
 *
 * Links are built as elements whose address holds nothing but the
 * normalised number (digits and a leading "+"), never as HTML text, so a
 * mail's text can never become markup or another kind of address here.
 */
import { normalizeNumber } from '../core/callNumber.ts';

export interface PhoneHit {
  start: number;
  end: number;
  text: string;
}

// An optional "+" and "(", a digit, then 4 to 22 characters of digits and separators ending in a digit.
const NUMBER = /\+?\(?\d[\d \u00a0/().\-–]{3,21}\d/g;
const LABEL = /(telefon|mobilfunk|durchwahl|zentrale|hotline|mobile|direkt|phone|mobil|handy|cell|tel|fon|t|m)\.?:?[\s\u00a0]*$/iu;
const FAX = /(?:tele)?fax\.?:?/i;
const DATE = /^\d{1,2}\.\d{1,2}\.\d{2,4}$/;
const LABEL_REACH = 40;

function counts(text: string, start: number, found: string): boolean {
  const from = Math.max(0, start - LABEL_REACH);
  const label = LABEL.exec(text.slice(from, start));
  if (label) {
    // A label is a whole word; a one-letter one ("T", "M") must not end a word either ("Gesamt 030 …").
    const before = text[from + label.index - 1] ?? '';
    const word = label[1]!.length > 1 ? /[\p{L}\p{N}]/u : /[\p{L}\p{N}_]/u;
    if (!word.test(before)) return true;
  }
  return found.startsWith('+') && /^\+\d/.test(found) && (start === 0 || !/[\w+]/.test(text[start - 1]!));
}

/** The callable numbers of a text, in order and without overlaps. */
export function findPhoneNumbers(text: string): PhoneHit[] {
  const source = String(text ?? '');
  const hits: PhoneHit[] = [];
  let lastEnd = 0;
  for (const match of source.matchAll(NUMBER)) {
    const start = match.index;
    const found = match[0];
    if (start < lastEnd) continue;
    const digits = found.replace(/\D/g, '').length;
    if (digits < 6 || digits > 16 || DATE.test(found)) continue;
    if (FAX.test(source.slice(Math.max(0, start - 12), start))) continue;
    if (!counts(source, start, found)) continue;
    hits.push({ start, end: start + found.length, text: found });
    lastEnd = start + found.length;
  }
  return hits;
}

/** The address of a tel: link to the number as written; empty when nothing callable is left. */
export function telAddress(number: string): string {
  const normal = normalizeNumber(number);
  return normal === '' || normal === '+' ? '' : 'tel:' + normal;
}

const SKIPPED = new Set(['A', 'SCRIPT', 'STYLE', 'TEXTAREA', 'CODE']);

function skipped(node: Node, root: Node): boolean {
  for (let at = node.parentNode; at && at !== root; at = at.parentNode) {
    if (SKIPPED.has((at as Element).tagName?.toUpperCase?.() ?? '')) return true;
  }
  return false;
}

/** Turns every callable number in the text of `root` into a tel: link; the count of links made. */
export function linkPhoneNumbers(root: ParentNode & Node): number {
  const doc = root.ownerDocument ?? (root as unknown as Document);
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const texts: Text[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!skipped(node, root) && /\d{2}/.test(node.nodeValue ?? '')) texts.push(node as Text);
  }
  let made = 0;
  for (const node of texts) {
    const value = node.nodeValue ?? '';
    const hits = findPhoneNumbers(value);
    if (hits.length === 0) continue;
    const parts = doc.createDocumentFragment();
    let at = 0;
    for (const hit of hits) {
      const address = telAddress(hit.text);
      if (address === '') continue;
      if (hit.start > at) parts.append(doc.createTextNode(value.slice(at, hit.start)));
      const link = doc.createElement('a');
      link.setAttribute('href', address);
      link.setAttribute('title', address.slice(4));
      link.textContent = hit.text;
      parts.append(link);
      at = hit.end;
      made++;
    }
    if (at === 0) continue;
    if (at < value.length) parts.append(doc.createTextNode(value.slice(at)));
    node.replaceWith(parts);
  }
  return made;
}

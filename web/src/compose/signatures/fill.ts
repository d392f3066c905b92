/**
 * Filling a signature's placeholders ({Vorname}, {{ Telefon }}, {Handy} …)
 * with the sender's details, and the e-mail-safe form of the result.
 *
 * Works on the HTML text rather than a DOM, because the empty-detail
 * clean-up is about what stands next to a placeholder in the source (its
 * label, the bar before it, the br after its line). An empty value leaves
 * an invisible marker (a private-use character); the marker then swallows
 * its label and one separator, its line, and finally a block that holds
 * nothing else, before every marker is removed.
 *
 * Values are escaped wherever they land, tel: targets keep only digits and
 * "+", and a website becomes a link target only for http and https.
 */
import type { DirectoryField } from './library.ts';

export type SignatureValues = Partial<Record<DirectoryField, string>>;

/** The marker of an empty detail, and of an empty detail whose label and separator were removed. */
const MARK = '\uE000';
const MARK2 = '\uE001';
const MAX_ROUNDS = 20;

const NAMES: Record<string, DirectoryField> = {
  vorname: 'firstName', givenname: 'firstName', firstname: 'firstName',
  nachname: 'lastName', surname: 'lastName', lastname: 'lastName', familienname: 'lastName',
  name: 'displayName', displayname: 'displayName', vollername: 'displayName',
  position: 'jobTitle', funktion: 'jobTitle', jobtitle: 'jobTitle',
  abteilung: 'department', department: 'department',
  telefon: 'phone', tel: 'phone', phone: 'phone', businessphone: 'phone', businessphones: 'phone', businessphones0: 'phone',
  mobil: 'mobile', handy: 'mobile', mobile: 'mobile', mobilephone: 'mobile',
  email: 'email', mail: 'email', emailadresse: 'email',
  firma: 'company', unternehmen: 'company', company: 'company', companyname: 'company',
  strasse: 'street', streetaddress: 'street',
  plz: 'postalCode', postleitzahl: 'postalCode', postalcode: 'postalCode',
  ort: 'city', stadt: 'city',
  buero: 'office', büro: 'office', office: 'office', officelocation: 'office',
  website: 'website', webseite: 'website', web: 'website', homepage: 'website', internet: 'website', url: 'website',
};

/** One or two braces, blanks, a name of a letter and up to 30 more name characters, blanks, one or two braces. */
const PLACEHOLDER = /\{\{?[ \t]*(\p{L}[\p{L}\p{N}_.[\] -]{0,30}?)[ \t]*\}\}?/gu;

/** The field a placeholder name stands for, or nothing for an unknown name. */
export function placeholderField(name: string): DirectoryField | undefined {
  const key = name.toLowerCase().replace(/ß/g, 'ss').replace(/[^a-z0-9äöü]/g, '');
  return Object.prototype.hasOwnProperty.call(NAMES, key) ? NAMES[key] : undefined;
}

function escapeText(value: string): string {
  return value.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

const HAS_SCHEME = /^[a-z][a-z0-9+.-]*:/i;

/** A placeholder inside a tag: escaped, digits and "+" after "tel:", websites as http(s) targets only. */
function attributeValue(field: DirectoryField, value: string, before: string): string {
  if (/tel:$/i.test(before)) return value.replace(/[^0-9+]/g, '');
  if (field === 'website' && /href\s*=\s*["']?$/i.test(before)) {
    if (!HAS_SCHEME.test(value)) return escapeText('https://' + value);
    return /^https?:/i.test(value) ? escapeText(value) : '';
  }
  return escapeText(value);
}

function fillTag(tag: string, values: SignatureValues): string {
  return tag.replace(PLACEHOLDER, (all: string, name: string, offset: number) => {
    const field = placeholderField(name);
    if (!field) return all;
    return attributeValue(field, (values[field] ?? '').trim(), tag.slice(0, offset));
  });
}

function fillText(text: string, values: SignatureValues): string {
  return text.replace(PLACEHOLDER, (all: string, name: string) => {
    const field = placeholderField(name);
    if (!field) return all;
    const value = (values[field] ?? '').trim();
    return value === '' ? MARK : escapeText(value);
  });
}

// --- removing empty details ------------------------------------------------------------

const BLANK = '(?:[ \\t\\r\\n\\u00a0]|&nbsp;|&#160;)';
const INLINE = '(?:b|strong|span|em|i|font|small)';
const LABEL_WORDS = 'T|M|F|E|P|W|Tel|Fon|Mob|Fax|Ph|Phone|Mobil|Mobile|Handy|Telefon|Mail|E-Mail|Web';
const WORD = `(?:[\\p{L}./-]{1,16}[:：]|(?:${LABEL_WORDS})\\.?)`;
// An opening inline tag belongs to the label only together with its closing tag.
/** A label whose opening tag is capture group n of the whole expression. */
const label = (n: number) =>
  `(?<=^|[\\s>|·•(,;/])(?:<(${INLINE})\\b[^>]*>${WORD}</\\${n}>|${WORD}(?:</${INLINE}>)?)${BLANK}*`;
const SEPARATOR = `${BLANK}*[|·•/–]${BLANK}*`;
// The separator before a detail goes with it; only without one, the separator after it.
const DETAIL = new RegExp(`${SEPARATOR}(?:${label(1)})?${MARK}|(?:${label(2)})?${MARK}(?:${SEPARATOR})?`, 'gu');
const EMPTY_LINK = /<a\b[^>]*>([\s\S]*?)<\/a\s*>/gi;
const BR = /(<br\b[^>]*>)/i;

/** Nothing visible: no picture, and no text but blanks, punctuation, symbols and markers. */
function invisible(html: string): boolean {
  if (/<img\b/i.test(html)) return false;
  const text = html
    .replace(/<[^>]*>/g, '')
    .replace(/&nbsp;|&#160;/g, ' ')
    .replace(/&[a-z]+;|&#\d+;/gi, '');
  return !/[\p{L}\p{N}]/u.test(text.replace(/[\uE000\uE001]/g, ''));
}

function onlyMarker(line: string): boolean {
  const text = line.replace(/<[^>]*>/g, '').replace(/&nbsp;|&#160;/g, ' ');
  return text.includes(MARK2) && text.replace(new RegExp(MARK2, 'g'), '').trim() === '';
}

/** Lines holding only a removed detail keep their tags; the br after them (before them, for the last) goes. */
function dropEmptyLines(html: string): string {
  const pieces = html.split(BR);
  if (pieces.length === 1) return html;
  // Even indexes are lines, odd ones the br between them.
  const lines = pieces.length;
  for (let i = 0; i < lines; i += 2) {
    const line = pieces[i]!;
    if (!onlyMarker(line)) continue;
    pieces[i] = (line.match(/<[^>]*>/g) ?? []).join('') + MARK2;
    if (i + 1 < lines) pieces[i + 1] = '';
    else if (i - 1 > 0 && pieces[i - 1] !== '') pieces[i - 1] = '';
  }
  return pieces.join('');
}

const BLOCK = /<(p|div|li|tr|h[1-6])\b[^>]*>((?:(?!<\/?(?:p|div|li|tr|h[1-6])\b)[\s\S])*?)<\/\1\s*>/gi;

function removeEmptyDetails(html: string): string {
  let out = html.replace(EMPTY_LINK, (all: string, inner: string) => (inner.includes(MARK) && invisible(inner) ? MARK : all));
  out = out.replace(DETAIL, MARK2);
  out = dropEmptyLines(out);
  for (let round = 0; round < MAX_ROUNDS; round++) {
    const next = out.replace(BLOCK, (all: string, _tag: string, inner: string) => (inner.includes(MARK2) && invisible(inner) ? MARK2 : all));
    if (next === out) break;
    out = next;
  }
  return dropEmptyLines(out).replace(/[\uE000\uE001]/g, '');
}

// --- e-mail-safe form ------------------------------------------------------------------

const PURE_BLACK_COLOUR = /(color\s*:\s*)(?:#000000|#000|black|rgb\(\s*0\s*,\s*0\s*,\s*0\s*\))(?![\w-])/gi;
const IMAGE_STYLE = 'border:0;max-width:100%;height:auto';
const WRAP_OPEN =
  '<table role="presentation" cellpadding="0" cellspacing="0" border="0" style="border-collapse:collapse;max-width:600px">' +
  "<tr><td style=\"font-family:Arial,Helvetica,'Segoe UI',sans-serif;font-size:13px;line-height:1.45;color:#333333\">";
const WRAP_CLOSE = '</td></tr></table>';

/** Dark grey for pure black, sized pictures, and a presentation table around anything that is not one. */
export function emailSafeSignature(html: string): string {
  const trimmed = html.trim();
  if (trimmed === '') return '';
  const out = trimmed
    .replace(PURE_BLACK_COLOUR, '$1#333333')
    .replace(/<img\b(?![^>]*\bstyle\s*=)([^>]*)>/gi, `<img style="${IMAGE_STYLE}"$1>`);
  return /^<table\b/i.test(out) ? out : WRAP_OPEN + out + WRAP_CLOSE;
}

/** The placeholders filled from the values, empty details removed with their labels, in the e-mail-safe form. */
export function fillSignature(html: string, values: SignatureValues): string {
  let marked = false;
  const filled = String(html ?? '').replace(/(<[^>]*>)|([^<]+)/g, (_all, tag: string | undefined, text: string | undefined) => {
    if (tag !== undefined) return fillTag(tag, values);
    const out = fillText(text ?? '', values);
    if (out.includes(MARK)) marked = true;
    return out;
  });
  return emailSafeSignature(marked ? removeEmptyDetails(filled) : filled);
}

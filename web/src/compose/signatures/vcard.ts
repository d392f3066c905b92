/**
 * The sender's electronic business card that a signature may attach: a
 * vCard 4.0 from the signature's placeholder values, lines folded within
 * 75 octets at character boundaries, CR LF line ends.
 */
import { bytesToBase64 } from '../replyContext.ts';
import type { OutAttachment } from '../replyContext.ts';
import type { SignatureValues } from './fill.ts';
import { senderValues, signatureById } from './choice.ts';

const encoder = new TextEncoder();

/** Backslash, comma, semicolon and line breaks escaped; other control characters dropped. */
function escapeValue(value: string): string {
  return value
    .replace(/\r\n?/g, '\n')
    .replace(/[\u0000-\u0009\u000B-\u001F\u007F]/g, '')
    .replace(/\\/g, '\\\\')
    .replace(/,/g, '\\,')
    .replace(/;/g, '\\;')
    .replace(/\n/g, '\\n');
}

/** A content line folded: the first piece up to 75 octets, the next ones up to 74 after a blank. */
export function foldLine(line: string): string {
  if (encoder.encode(line).length <= 75) return line;
  const pieces: string[] = [];
  let piece = '';
  let size = 0;
  let limit = 75;
  for (const char of line) {
    const octets = encoder.encode(char).length;
    if (size + octets > limit) {
      pieces.push(piece);
      piece = '';
      size = 0;
      limit = 74;
    }
    piece += char;
    size += octets;
  }
  pieces.push(piece);
  return pieces.join('\r\n ');
}

function revision(now: Date): string {
  return now.toISOString().replace(/[-:]/g, '').replace(/\.\d{3}/, '');
}

function withScheme(url: string): string | undefined {
  if (!/^[a-z][a-z0-9+.-]*:/i.test(url)) return 'https://' + url;
  return /^https?:/i.test(url) ? url : undefined;
}

/** The display name a card is made for: displayName, else first and last name, else the e-mail. */
export function cardName(values: SignatureValues): string {
  return (values.displayName || [values.firstName, values.lastName].filter(Boolean).join(' ') || values.email || '').trim();
}

/** The vCard text, or nothing without a display name. */
export function buildSignatureVcard(values: SignatureValues, now = new Date()): string | undefined {
  const fn = cardName(values);
  if (fn === '') return undefined;
  let first = values.firstName ?? '';
  let last = values.lastName ?? '';
  if (!first && !last && values.displayName) {
    const words = values.displayName.trim().split(/\s+/);
    last = words.pop() ?? '';
    first = words.join(' ');
  }
  const e = escapeValue;
  const lines = ['BEGIN:VCARD', 'VERSION:4.0', 'KIND:individual', 'FN:' + e(fn), `N:${e(last)};${e(first)};;;`];
  if (values.company || values.department) {
    lines.push('ORG:' + e(values.company ?? '') + (values.department ? ';' + e(values.department) : ''));
  }
  if (values.jobTitle) lines.push('TITLE:' + e(values.jobTitle));
  if (values.phone) lines.push('TEL;TYPE=work,voice:' + e(values.phone));
  if (values.mobile) lines.push('TEL;TYPE=cell:' + e(values.mobile));
  if (values.email) lines.push('EMAIL;TYPE=work:' + e(values.email));
  if (values.street || values.city || values.postalCode) {
    lines.push(`ADR;TYPE=work:;;${e(values.street ?? '')};${e(values.city ?? '')};;${e(values.postalCode ?? '')};`);
  }
  const url = values.website ? withScheme(values.website) : undefined;
  if (url) lines.push('URL:' + e(url));
  lines.push('PRODID:-//Quorvel.app//Signatur//DE', 'REV:' + revision(now), 'END:VCARD');
  return lines.map(foldLine).join('\r\n') + '\r\n';
}

/** The file name of the card: the display name without reserved characters, at most 60 characters. */
export function vcardFileName(name: string): string {
  const cleaned = name
    .replace(/[\\/:*?<>|"\u0000-\u001F\u007F]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, 60)
    .trim();
  return (cleaned === '' ? 'Visitenkarte' : cleaned) + '.vcf';
}

/** The vCard attachment of a signature marked for it; nothing otherwise. */
export function signatureVcardFor(id: string | undefined, address: string, senderName: string, now = new Date()): OutAttachment | undefined {
  if (!id || !signatureById(id, address)?.vcard) return undefined;
  const values = senderValues(address, senderName);
  const text = buildSignatureVcard(values, now);
  if (!text) return undefined;
  return { name: vcardFileName(cardName(values)), contentType: 'text/vcard; charset=utf-8', contentBase64: bytesToBase64(encoder.encode(text)) };
}

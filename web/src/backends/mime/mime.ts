/**
 * The page's own RFC 5322/MIME writer and the small address and encoding
 * helpers around it. The Gmail back-end sends and saves drafts as raw MIME
 * built here, and the Exchange back-end reuses it for the MIME content of its
 * sends, so it lives apart from both.
 *
 * The layout is fixed: a text part (and an HTML part in an alternative
 * container), inline images in a related container beside the body, other
 * attachments in a mixed container. Every part is base64 so that no line
 * length or charset question arises; header values that are not printable
 * ASCII become one UTF-8 encoded word. Addresses and content types end up in
 * header lines, so an address holding a control character is refused and
 * such a content type is replaced: outside input must not add header lines.
 */
import { markText, withText } from '../../core/errors.ts';
import type { MailAddress } from '../../store/types.ts';

export const TEXT_BAD_ADDRESS = markText('Ungültige Adresse: {address}');

export interface OutAttachment {
  name: string;
  contentType: string;
  contentBase64: string;
  contentId?: string;
}

export interface MimeMail {
  to: readonly MailAddress[];
  cc: readonly MailAddress[];
  bcc?: readonly MailAddress[];
  subject: string;
  body: string;
  bodyHtml?: string;
  attachments?: readonly OutAttachment[];
}

const CRLF = '\r\n';
// C0 controls, DEL and the C1 range: none of them belongs in a header line.
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
const PRINTABLE_ASCII = /^[\x20-\x7e]*$/;
const CONTENT_TYPE = /^[A-Za-z0-9!#$&^_.+-]+\/[A-Za-z0-9!#$&^_.+-]+$/;

function utf8Base64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

/** Printable ASCII unchanged; anything else one RFC 2047 "B" word of its UTF-8 bytes. */
export function encodeHeaderWord(text: string): string {
  return PRINTABLE_ASCII.test(text) ? text : '=?UTF-8?B?' + utf8Base64(text) + '?=';
}

function checkedAddress(address: string): string {
  if (CONTROL.test(address)) throw withText(new Error(TEXT_BAD_ADDRESS), TEXT_BAD_ADDRESS, { address: JSON.stringify(address) });
  return address;
}

/** "Name <address>", or the bare address when there is no other name. */
export function formatAddress(entry: MailAddress): string {
  const address = checkedAddress(entry.address);
  const name = entry.name ?? '';
  if (name === '' || name === address) return address;
  const shown = PRINTABLE_ASCII.test(name) ? '"' + name.replace(/(["\\])/g, '\\$1') + '"' : encodeHeaderWord(name);
  return shown + ' <' + address + '>';
}

/** Splits an address header at commas outside quotes and angle brackets. */
export function parseAddressList(value: string): MailAddress[] {
  const entries: string[] = [];
  let current = '';
  let quoted = false;
  let angle = false;
  for (let i = 0; i < value.length; i++) {
    const c = value[i]!;
    if (quoted && c === '\\' && i + 1 < value.length) {
      current += c + value[++i];
      continue;
    }
    if (c === '"' && !angle) quoted = !quoted;
    else if (!quoted && c === '<') angle = true;
    else if (!quoted && c === '>') angle = false;
    else if (c === ',' && !quoted && !angle) {
      entries.push(current);
      current = '';
      continue;
    }
    current += c;
  }
  entries.push(current);
  const result: MailAddress[] = [];
  for (const raw of entries) {
    const entry = raw.trim();
    if (entry === '') continue;
    const match = /^(.*)<([^<>]*)>\s*$/s.exec(entry);
    if (!match) {
      result.push({ name: entry, address: entry });
      continue;
    }
    let name = match[1]!.trim();
    if (name.length >= 2 && name.startsWith('"') && name.endsWith('"')) name = name.slice(1, -1).replace(/\\"/g, '"');
    const address = match[2]!.trim();
    result.push({ name: name === '' ? address : name, address });
  }
  return result;
}

const ENTITIES: Record<string, string> = { quot: '"', lt: '<', gt: '>', nbsp: ' ' };

/** Character references and the few named entities a snippet holds; "&amp;" last. */
export function decodeHtmlEntities(text: string): string {
  const fromCode = (code: number, whole: string): string =>
    Number.isFinite(code) && code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
  return text
    .replace(/&#x([0-9a-f]+);/gi, (whole, hex: string) => fromCode(parseInt(hex, 16), whole))
    .replace(/&#(\d+);/g, (whole, dec: string) => fromCode(parseInt(dec, 10), whole))
    .replace(/&(quot|lt|gt|nbsp);/g, (_whole, name: string) => ENTITIES[name]!)
    .replace(/&amp;/g, '&');
}

/** fn over items with at most n calls at once; results in item order. */
export async function runPool<T, R>(items: readonly T[], n: number, fn: (item: T, index: number) => Promise<R>): Promise<R[]> {
  const results = new Array<R>(items.length);
  let next = 0;
  const worker = async (): Promise<void> => {
    while (next < items.length) {
      const index = next++;
      results[index] = await fn(items[index]!, index);
    }
  };
  await Promise.all(Array.from({ length: Math.min(Math.max(1, n), items.length) }, worker));
  return results;
}

function wrap76(base64: string): string {
  const clean = base64.replace(/\s+/g, '');
  const lines: string[] = [];
  for (let i = 0; i < clean.length; i += 76) lines.push(clean.slice(i, i + 76));
  return lines.join(CRLF);
}

function boundary(prefix: string): string {
  const random = crypto.getRandomValues(new Uint32Array(2));
  return prefix + random[0]!.toString(36) + random[1]!.toString(36);
}

function container(kind: string, b: string, parts: string[]): string {
  return (
    'Content-Type: multipart/' + kind + '; boundary="' + b + '"' + CRLF + CRLF +
    parts.map((part) => '--' + b + CRLF + part).join(CRLF) +
    CRLF + '--' + b + '--'
  );
}

function textPart(type: 'plain' | 'html', text: string): string {
  return (
    'Content-Type: text/' + type + '; charset=UTF-8' + CRLF +
    'Content-Transfer-Encoding: base64' + CRLF + CRLF +
    wrap76(utf8Base64(text.replace(/\r\n|\r|\n/g, CRLF)))
  );
}

function safeName(name: string): string {
  return name.replace(/[^\x20-\x7e]/g, '_').replace(/"/g, '');
}

function safeContentType(type: string): string {
  const trimmed = type.trim();
  return CONTENT_TYPE.test(trimmed) ? trimmed : 'application/octet-stream';
}

function encodedName(name: string): string {
  return encodeURIComponent(name).replace(/['()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
}

/** The whole message as URL-safe base64 without padding (the form Gmail takes as "raw"). */
export function buildMimeMessage(mail: MimeMail, from: MailAddress, extraHeaders: ReadonlyMap<string, string> | Record<string, string> = {}): string {
  return toUrlBase64(utf8Base64(buildMimeText(mail, from, extraHeaders)));
}

export function toUrlBase64(base64: string): string {
  return base64.replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** The message text itself, CRLF line ends. */
export function buildMimeText(mail: MimeMail, from: MailAddress, extraHeaders: ReadonlyMap<string, string> | Record<string, string> = {}): string {
  const head: string[] = ['From: ' + formatAddress(from)];
  const list = (label: string, entries: readonly MailAddress[] | undefined): void => {
    if (entries && entries.length > 0) head.push(label + ': ' + entries.map(formatAddress).join(', '));
  };
  list('To', mail.to);
  list('Cc', mail.cc);
  list('Bcc', mail.bcc);
  head.push('Subject: ' + encodeHeaderWord(mail.subject));
  const extras = extraHeaders instanceof Map ? [...extraHeaders] : Object.entries(extraHeaders);
  for (const [name, value] of extras) head.push(name + ': ' + value);
  head.push('MIME-Version: 1.0');

  const attachments = mail.attachments ?? [];
  const html = typeof mail.bodyHtml === 'string';
  let body = textPart('plain', mail.body);
  if (html) body = container('alternative', boundary('=_alt_'), [body, textPart('html', mail.bodyHtml!)]);
  const inline = html ? attachments.filter((a) => a.contentId) : [];
  if (inline.length > 0) {
    const images = inline.map(
      (a) =>
        'Content-Type: ' + safeContentType(a.contentType) + '; name="' + safeName(a.name) + '"' + CRLF +
        'Content-Disposition: inline' + CRLF +
        'Content-ID: <' + a.contentId!.replace(/[<>\s]/g, '') + '>' + CRLF +
        'Content-Transfer-Encoding: base64' + CRLF + CRLF +
        wrap76(a.contentBase64),
    );
    body = container('related', boundary('=_rel_'), [body, ...images]);
  }
  const rest = attachments.filter((a) => !inline.includes(a));
  if (rest.length === 0) return head.join(CRLF) + CRLF + body;
  const files = rest.map(
    (a) =>
      'Content-Type: ' + safeContentType(a.contentType) + '; name="' + safeName(a.name) + '"' + CRLF +
      'Content-Disposition: attachment; filename="' + safeName(a.name) + "\"; filename*=UTF-8''" + encodedName(a.name) + CRLF +
      'Content-Transfer-Encoding: base64' + CRLF + CRLF +
      wrap76(a.contentBase64),
  );
  return head.join(CRLF) + CRLF + container('mixed', boundary('=_quorvel_'), [body, ...files]);
}

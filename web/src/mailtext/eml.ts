/**
 * A small reader of raw RFC 822 / MIME messages: headers (RFC 2047 encoded
 * words, RFC 2231 parameters), the multipart walk, transfer decodings and
 * charsets through TextDecoder. It works on "binary strings" (one character
 * per byte) so that a message read from a file or the archive keeps its bytes
 * exactly, and it never throws on malformed input: what cannot be read is
 * left out or kept as it stands. The walk is bounded (depth and part count)
 * because a crafted message could otherwise exhaust the stack.
 */
import { parseAddressList } from './addressList.ts';
import { parseMailDate } from './mailDate.ts';

export interface EmlAddress {
  name: string;
  address: string;
}

export interface EmlAttachment {
  name: string;
  contentType: string;
  bytes: Uint8Array;
  contentId?: string;
  inline?: boolean;
}

export interface ParsedEml {
  subject: string;
  from: EmlAddress;
  to: EmlAddress[];
  cc: EmlAddress[];
  /** ISO time; 1970-01-01T00:00:00.000Z when the Date header is missing or invalid. */
  date: string;
  messageId?: string;
  inReplyTo?: string;
  text?: string;
  html?: string;
  attachments: EmlAttachment[];
}

export const EPOCH_ISO = new Date(0).toISOString();
/** Deeper nesting or more parts than this ends the walk: the rest becomes one attachment. */
export const MAX_PART_DEPTH = 32;
export const MAX_PARTS = 1000;

// ---------------------------------------------------------------------------
// Bytes and charsets

/** One character per byte (Latin-1), in slices so that big inputs do not overflow the argument list. */
export function bytesToBinary(bytes: Uint8Array): string {
  let out = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    out += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000) as unknown as number[]);
  }
  return out;
}

/** The low 8 bits of every code unit. */
export function binaryToBytes(text: string): Uint8Array {
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i) & 0xff;
  return bytes;
}

/** Bytes in the named charset; unknown charsets as UTF-8, undecodable UTF-8 as Latin-1. */
export function decodeCharset(bytes: Uint8Array, charset: string): string {
  let label = String(charset ?? '').trim().toLowerCase().replace(/^["']+|["']+$/g, '');
  if (label === '') label = 'utf-8';
  if (label === 'latin1') label = 'iso-8859-1';
  try {
    return new TextDecoder(label).decode(bytes);
  } catch {
    // unknown label: fall through to UTF-8
  }
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return bytesToBinary(bytes);
  }
}

const BASE64_VALUES = (() => {
  const table = new Int16Array(128).fill(-1);
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  for (let i = 0; i < alphabet.length; i++) table[alphabet.charCodeAt(i)] = i;
  return table;
})();

/**
 * Base64 with every character outside the alphabet dropped, in one pass into
 * a buffer of the final size. Padding ends the data: a "=" after two or
 * three characters of a group completes that group and nothing behind it is
 * read (a "=" earlier in a group means nothing). A group left with a single
 * character is no base64 at all and gives no bytes.
 */
export function decodeBase64(text: string): Uint8Array {
  const out = new Uint8Array(Math.floor((text.length * 3) / 4) + 3);
  let o = 0;
  let group = 0;
  let count = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code === 0x3d) {
      if (count >= 2) break;
      continue;
    }
    const value = code < 128 ? BASE64_VALUES[code]! : -1;
    if (value < 0) continue;
    group = (group << 6) | value;
    if (++count === 4) {
      out[o++] = group >> 16;
      out[o++] = (group >> 8) & 0xff;
      out[o++] = group & 0xff;
      group = 0;
      count = 0;
    }
  }
  if (count === 1) return new Uint8Array(0);
  if (count === 2) out[o++] = (group >> 4) & 0xff;
  else if (count === 3) {
    out[o++] = (group >> 10) & 0xff;
    out[o++] = (group >> 2) & 0xff;
  }
  return out.subarray(0, o);
}

/** Quoted-printable: soft breaks removed, "=XX" to that byte, every other character to its low 8 bits. */
export function decodeQuotedPrintable(text: string): Uint8Array {
  const source = text.replace(/=\r?\n/g, '');
  const out = new Uint8Array(source.length);
  let o = 0;
  for (let i = 0; i < source.length; i++) {
    const ch = source.charCodeAt(i);
    if (ch === 0x3d && /^[0-9a-fA-F]{2}$/.test(source.slice(i + 1, i + 3))) {
      out[o++] = parseInt(source.slice(i + 1, i + 3), 16);
      i += 2;
    } else out[o++] = ch & 0xff;
  }
  return out.subarray(0, o);
}

function transferDecode(body: string, encoding: string): Uint8Array {
  const kind = encoding.trim().toLowerCase();
  if (kind === 'base64') return decodeBase64(body);
  if (kind === 'quoted-printable') return decodeQuotedPrintable(body);
  return binaryToBytes(body);
}

// ---------------------------------------------------------------------------
// Headers

const ENCODED_WORD = /=\?([^?\s]+)\?([bBqQ])\?([^?]*)\?=/g;

/** RFC 2047 encoded words decoded (adjacent words joined), raw 8-bit UTF-8 read as such. */
export function decodeHeaderWords(value: string): string {
  let text = String(value ?? '');
  if (/[\x80-\xff]/.test(text) && !/[^\x00-\xff]/.test(text)) {
    try {
      text = new TextDecoder('utf-8', { fatal: true }).decode(binaryToBytes(text));
    } catch {
      // stays Latin-1
    }
  }
  text = text.replace(/(=\?[^?\s]+\?[bBqQ]\?[^?]*\?=)\s+(?==\?[^?\s]+\?[bBqQ]\?[^?]*\?=)/g, '$1');
  text = text.replace(ENCODED_WORD, (_, charset: string, kind: string, data: string) => {
    const label = charset.split('*')[0]!;
    const bytes =
      kind.toLowerCase() === 'b'
        ? decodeBase64(data)
        : decodeQuotedPrintable(data.replace(/_/g, ' ').replace(/=(?![0-9a-fA-F]{2})/g, '=3D'));
    return decodeCharset(bytes, label);
  });
  return text.trim();
}

/** Lower-cased name -> trimmed value; continuation lines unfolded, the first occurrence wins. */
export function parseHeaders(head: string): Map<string, string> {
  const headers = new Map<string, string>();
  for (const line of head.replace(/\r?\n[ \t]+/g, ' ').split(/\r?\n/)) {
    const colon = line.indexOf(':');
    if (colon <= 0) continue;
    const name = line.slice(0, colon).trim().toLowerCase();
    if (!name || /\s/.test(name) || headers.has(name)) continue;
    headers.set(name, line.slice(colon + 1).trim());
  }
  return headers;
}

function percentDecode(text: string, charset: string): string | null {
  const bytes: number[] = [];
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]!;
    if (ch === '%') {
      const hex = text.slice(i + 1, i + 3);
      if (!/^[0-9a-fA-F]{2}$/.test(hex)) return null;
      bytes.push(parseInt(hex, 16));
      i += 2;
    } else bytes.push(text.charCodeAt(i) & 0xff);
  }
  return decodeCharset(Uint8Array.from(bytes), charset);
}

function unquote(value: string): string {
  const v = value.trim();
  return v.length >= 2 && v.startsWith('"') && v.endsWith('"') ? v.slice(1, -1).replace(/\\(.)/g, '$1') : v;
}

/** The parameters of a header value: name (lower case) -> raw value, quotes kept. */
function rawParameters(header: string): Map<string, string> {
  const params = new Map<string, string>();
  const pattern = /;\s*([^\s=;]+)\s*=\s*("(?:[^"\\]|\\.)*"|[^;]*)/g;
  for (const match of header.matchAll(pattern)) {
    const name = match[1]!.toLowerCase();
    if (!params.has(name)) params.set(name, match[2]!.trim());
  }
  return params;
}

/** An RFC 2231 or plain parameter of a header value. */
export function headerParameter(header: string, name: string): string | undefined {
  const params = rawParameters(String(header ?? ''));
  const key = name.toLowerCase();
  const extended = params.get(key + '*');
  if (extended !== undefined) {
    const match = /^([^']*)'[^']*'([\s\S]*)$/.exec(unquote(extended));
    if (match) return percentDecode(match[2]!, match[1]!) ?? match[2]!;
    return unquote(extended);
  }
  const pieces: { index: number; value: string; encoded: boolean }[] = [];
  for (const [param, value] of params) {
    const piece = /^(.+)\*(\d{1,3})(\*?)$/.exec(param);
    if (piece && piece[1] === key) pieces.push({ index: Number(piece[2]), value: unquote(value), encoded: piece[3] === '*' });
  }
  if (pieces.length > 0) {
    pieces.sort((a, b) => a.index - b.index);
    let charset = 'utf-8';
    const first = pieces[0]!;
    if (first.encoded) {
      const match = /^([^']*)'[^']*'([\s\S]*)$/.exec(first.value);
      if (match) {
        charset = match[1]! || 'utf-8';
        first.value = match[2]!;
      }
    }
    return pieces.map((p) => (p.encoded ? (percentDecode(p.value, charset) ?? p.value) : p.value)).join('');
  }
  const plain = params.get(key);
  return plain === undefined ? undefined : decodeHeaderWords(unquote(plain));
}

/**
 * Addresses of a header, read by their structure first (addressList.ts):
 * encoded words are decoded in display names only, comments dropped, groups
 * expanded; the name is the display name or, without one, the address.
 */
export function parseAddressHeader(value: string): EmlAddress[] {
  return parseAddressList(value ?? '', decodeHeaderWords);
}

// ---------------------------------------------------------------------------
// The message walk

function splitHeadBody(raw: string): { head: string; body: string } {
  const empty = /^\r?\n/.exec(raw);
  if (empty) return { head: '', body: raw.slice(empty[0].length) };
  const match = /\r?\n\r?\n/.exec(raw);
  if (!match) return { head: raw, body: '' };
  return { head: raw.slice(0, match.index), body: raw.slice(match.index + match[0].length) };
}

function mediaType(header: string | undefined): string {
  const type = (header ?? '').split(';')[0]!.trim().toLowerCase();
  return type || 'text/plain';
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

interface WalkState {
  parts: number;
  result: ParsedEml;
}

function addLeaf(state: WalkState, headers: Map<string, string>, body: string, contentType: string): void {
  const typeHeader = headers.get('content-type') ?? '';
  const disposition = (headers.get('content-disposition') ?? '').toLowerCase();
  const fileName =
    headerParameter(headers.get('content-disposition') ?? '', 'filename') ?? headerParameter(typeHeader, 'name');
  const bytes = transferDecode(body, headers.get('content-transfer-encoding') ?? '');
  const text = contentType.startsWith('text/');
  const attachment =
    disposition.startsWith('attachment') || (Boolean(fileName) && !text) || (!text && contentType !== 'message/delivery-status');
  const result = state.result;
  if (!attachment && contentType === 'text/html' && result.html === undefined) {
    result.html = decodeCharset(bytes, headerParameter(typeHeader, 'charset') ?? '');
    return;
  }
  if (!attachment && contentType === 'text/plain' && result.text === undefined) {
    result.text = decodeCharset(bytes, headerParameter(typeHeader, 'charset') ?? '');
    return;
  }
  if (bytes.length === 0) return;
  const rawId = headers.get('content-id');
  const contentId = rawId ? rawId.replace(/[<>\s]/g, '') : undefined;
  const name =
    fileName ||
    (contentType === 'message/rfc822' ? 'Nachricht.eml' : contentId ? contentId.split('@')[0]! || 'Anhang' : 'Anhang');
  const entry: EmlAttachment = { name, contentType, bytes };
  if (contentId) entry.contentId = contentId;
  if (disposition.startsWith('inline')) entry.inline = true;
  result.attachments.push(entry);
}

function walkPart(state: WalkState, raw: string, depth: number): void {
  state.parts++;
  const { head, body } = splitHeadBody(raw);
  const headers = parseHeaders(head);
  const typeHeader = headers.get('content-type') ?? '';
  const contentType = mediaType(typeHeader);
  if (!contentType.startsWith('multipart/')) {
    addLeaf(state, headers, body, contentType);
    return;
  }
  const boundary = headerParameter(typeHeader, 'boundary');
  if (!boundary) return;
  if (depth >= MAX_PART_DEPTH || state.parts >= MAX_PARTS) {
    // Too deep or too many parts: the rest is kept whole instead of walked.
    state.result.attachments.push({ name: 'Anhang', contentType, bytes: binaryToBytes(body) });
    return;
  }
  for (const segment of multipartSegments(body, boundary)) {
    if (state.parts >= MAX_PARTS) {
      state.result.attachments.push({ name: 'Anhang', contentType: 'application/octet-stream', bytes: binaryToBytes(segment) });
      continue;
    }
    walkPart(state, segment, depth + 1);
  }
}

/**
 * The parts of a multipart body. A delimiter is a line of its own: "--" and
 * the boundary at the start of the body or of a line, then optionally "--"
 * (the closing delimiter) and blanks up to the line's end. The same text in
 * the middle of a line is content, as for the mail server and every other
 * reader. The line break in front of a delimiter belongs to it; the preamble
 * before the first one is skipped, the closing one ends the list.
 */
function multipartSegments(body: string, boundary: string): string[] {
  const delimiter = new RegExp(`(?:^|\\r?\\n)--${escapeRegExp(boundary)}(--)?[ \\t]*(?=\\r?\\n|$)`, 'g');
  const segments: string[] = [];
  let start = -1;
  for (let match = delimiter.exec(body); match; match = delimiter.exec(body)) {
    if (start >= 0) segments.push(body.slice(start, match.index));
    if (match[1]) return segments;
    start = match.index + match[0].length;
    if (body.startsWith('\r\n', start)) start += 2;
    else if (body[start] === '\n') start += 1;
  }
  // Without a closing delimiter the rest is the last part, less its final line break.
  if (start >= 0 && start < body.length) segments.push(body.slice(start).replace(/\r?\n$/, ''));
  return segments;
}

function isoDate(value: string | undefined): string {
  const time = value ? parseMailDate(value) : null;
  return time === null ? EPOCH_ISO : new Date(time).toISOString();
}

/** A whole message; bytes are read as Latin-1 characters. */
export function parseEml(input: string | Uint8Array): ParsedEml {
  const raw = typeof input === 'string' ? input : bytesToBinary(input);
  const { head } = splitHeadBody(raw);
  const headers = parseHeaders(head);
  const from = parseAddressHeader(headers.get('from') ?? '')[0];
  const result: ParsedEml = {
    subject: decodeHeaderWords(headers.get('subject') ?? ''),
    from: from ?? { name: '', address: '' },
    to: parseAddressHeader(headers.get('to') ?? ''),
    cc: parseAddressHeader(headers.get('cc') ?? ''),
    date: isoDate(headers.get('date')),
    attachments: [],
  };
  const messageId = headers.get('message-id')?.trim();
  if (messageId) result.messageId = messageId;
  const inReplyTo = headers.get('in-reply-to')?.trim();
  if (inReplyTo) result.inReplyTo = inReplyTo;
  walkPart({ parts: 0, result }, raw, 0);
  return result;
}

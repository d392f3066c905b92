/**
 * The MIME walk that finds a message's S/MIME part in its raw bytes. The
 * message is handled as a binary string (one character per byte), so the
 * signed part of a multipart/signed comes out byte for byte as it was
 * signed: no charset decoding, no line-end changes. Nesting deeper than 8
 * levels is not searched.
 */
import { OPAQUE_TYPES, SIGNATURE_TYPES } from './hints.ts';

export type SmimePart =
  | { form: 'detached'; signedContent: Uint8Array; signature: Uint8Array }
  | { form: 'opaque'; cms: Uint8Array; smimeType?: string };

const MAX_LEVEL = 8;

export function bytesToBinary(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768) as unknown as number[]);
  return text;
}

export function binaryToBytes(text: string): Uint8Array {
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i) & 0xff;
  return bytes;
}

/** Every LF without a CR before it gets one; the same array back when there is none. */
export function canonicalCrlf(bytes: Uint8Array): Uint8Array {
  let bare = 0;
  for (let i = 0; i < bytes.length; i++) if (bytes[i] === 10 && (i === 0 || bytes[i - 1] !== 13)) bare++;
  if (bare === 0) return bytes;
  const out = new Uint8Array(bytes.length + bare);
  let at = 0;
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] === 10 && (i === 0 || bytes[i - 1] !== 13)) out[at++] = 13;
    out[at++] = bytes[i]!;
  }
  return out;
}

interface Entity {
  headers: Map<string, string>;
  body: string;
}

function splitEntity(text: string): Entity {
  let headerText = '';
  let body = text;
  if (!/^\r?\n/.test(text)) {
    const blank = /\r?\n\r?\n/.exec(text);
    headerText = blank ? text.slice(0, blank.index) : text;
    body = blank ? text.slice(blank.index + blank[0].length) : '';
  } else {
    body = text.replace(/^\r?\n/, '');
  }
  const headers = new Map<string, string>();
  for (const line of headerText.replace(/\r?\n[ \t]/g, ' ').split(/\r?\n/)) {
    const colon = line.indexOf(':');
    if (colon <= 0) continue;
    const name = line.slice(0, colon).trim().toLowerCase();
    if (!headers.has(name)) headers.set(name, line.slice(colon + 1).trim());
  }
  return { headers, body };
}

export function headerParam(value: string, name: string): string | undefined {
  const escaped = name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const m = new RegExp(`;\\s*${escaped}\\s*=\\s*(?:"([^"]*)"|([^;\\s]*))`, 'i').exec(value);
  return m ? (m[1] ?? m[2]) : undefined;
}

export function splitMultipart(body: string, boundary: string): string[] {
  const escaped = boundary.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const delimiter = new RegExp(`(?:^|\\r?\\n)--${escaped}(--)?[ \\t]*(?=\\r?\\n|$)`, 'g');
  const parts: string[] = [];
  let start = -1;
  for (let m = delimiter.exec(body); m; m = delimiter.exec(body)) {
    if (start >= 0) parts.push(body.slice(start, m.index));
    if (m[1]) return parts;
    start = m.index + m[0].length;
    // The part starts after the delimiter line's own line end.
    if (body.startsWith('\r\n', start)) start += 2;
    else if (body[start] === '\n') start += 1;
  }
  if (start >= 0 && start < body.length && body.slice(start).trim() !== '') parts.push(body.slice(start));
  return parts;
}

function contentType(entity: Entity): string {
  const value = entity.headers.get('content-type');
  return value ? value.split(';')[0]!.trim().toLowerCase() : 'text/plain';
}

function partBytes(entity: Entity): Uint8Array {
  if ((entity.headers.get('content-transfer-encoding') ?? '').trim().toLowerCase() !== 'base64') return binaryToBytes(entity.body);
  const clean = entity.body.replace(/[^A-Za-z0-9+/]/g, '');
  try {
    return binaryToBytes(atob(clean.slice(0, clean.length - (clean.length % 4 === 1 ? 1 : 0)).padEnd(Math.ceil(clean.length / 4) * 4, '=')));
  } catch {
    return new Uint8Array(0);
  }
}

function search(text: string, level: number): SmimePart | null {
  if (level > MAX_LEVEL) return null;
  const entity = splitEntity(text);
  const type = contentType(entity);
  const full = entity.headers.get('content-type') ?? '';
  if (type === 'multipart/signed') {
    const boundary = headerParam(full, 'boundary');
    if (!boundary) return null;
    const parts = splitMultipart(entity.body, boundary);
    if (parts.length < 2) return null;
    const protocol = (headerParam(full, 'protocol') ?? '').toLowerCase();
    const second = splitEntity(parts[1]!);
    if (!SIGNATURE_TYPES.includes(protocol) && !SIGNATURE_TYPES.includes(contentType(second))) return null;
    return { form: 'detached', signedContent: binaryToBytes(parts[0]!), signature: partBytes(second) };
  }
  const name = (headerParam(full, 'name') ?? headerParam(entity.headers.get('content-disposition') ?? '', 'filename') ?? '').toLowerCase();
  if (OPAQUE_TYPES.includes(type) || (type === 'application/octet-stream' && name.endsWith('.p7m'))) {
    const smimeType = headerParam(full, 'smime-type')?.toLowerCase();
    if (smimeType === 'certs-only') return null;
    return { form: 'opaque', cms: partBytes(entity), ...(smimeType ? { smimeType } : {}) };
  }
  if (type.startsWith('multipart/')) {
    const boundary = headerParam(full, 'boundary');
    if (!boundary) return null;
    for (const part of splitMultipart(entity.body, boundary)) {
      const hit = search(part, level + 1);
      if (hit) return hit;
    }
  }
  return null;
}

export function findSmimePart(raw: Uint8Array | string): SmimePart | null {
  return search(typeof raw === 'string' ? raw : bytesToBinary(raw), 0);
}

/** The From address of the first 64 KiB: in angle brackets, else the first token with "@". */
export function rawFromAddress(raw: Uint8Array | string): string {
  const text = typeof raw === 'string' ? raw.slice(0, 65536) : bytesToBinary(raw.subarray(0, 65536));
  const from = splitEntity(text).headers.get('from') ?? '';
  const angle = /<([^>]*)>/.exec(from);
  const address = angle ? angle[1]! : (from.split(/[\s,;]+/).find((token) => token.includes('@')) ?? '');
  return address.trim().toLowerCase();
}

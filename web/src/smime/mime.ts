/**
 * The MIME walk that finds a message's S/MIME part in its raw bytes. The
 * message is handled as a binary string (one character per byte), so the
 * signed part of a multipart/signed comes out byte for byte as it was
 * signed: no charset decoding, no line-end changes. Nesting deeper than 8
 * levels is not searched.
 *
 * A signature vouches only for what it covers, so the walk also says where
 * the part sits: `whole` when it is the message itself, at the top or as the
 * only content under plain wrappers (a multipart with that one part), and
 * otherwise which parts lie outside it (text beside it, the other branch of
 * an alternative, attachments), so that the status line claims nothing for
 * them.
 */
import { headerParameter, parseAddressHeader } from '../mailtext/eml.ts';
import { OPAQUE_TYPES, SIGNATURE_TYPES } from './hints.ts';

/** One leaf of a message as the status line names it. */
export type PartLabel = { kind: 'text' } | { kind: 'html' } | { kind: 'message' } | { kind: 'file'; name: string } | { kind: 'other'; contentType: string };

interface Placement {
  /** The part is the whole message. */
  whole: boolean;
  /** The leaves outside the part, in order. */
  outside: PartLabel[];
}

export type SmimePart = (
  | { form: 'detached'; signedContent: Uint8Array; signature: Uint8Array }
  | { form: 'opaque'; cms: Uint8Array; smimeType?: string }
) &
  Placement;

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

/** At most this many leaves are named; a crafted message could hold thousands. */
const MAX_LABELS = 50;

/** The leaves of an entity as the status line names them, depth and count bounded. */
export function partLabels(text: string, level = 0, out: PartLabel[] = []): PartLabel[] {
  if (level > MAX_LEVEL || out.length >= MAX_LABELS) return out;
  const entity = splitEntity(text);
  const type = contentType(entity);
  const full = entity.headers.get('content-type') ?? '';
  if (type.startsWith('multipart/')) {
    const boundary = headerParam(full, 'boundary');
    if (boundary) for (const part of splitMultipart(entity.body, boundary)) partLabels(part, level + 1, out);
    return out;
  }
  if (entity.body.trim() === '' && entity.headers.size === 0) return out;
  const disposition = entity.headers.get('content-disposition') ?? '';
  const name = headerParameter(disposition, 'filename') ?? headerParameter(full, 'name');
  if (name) out.push({ kind: 'file', name });
  else if (type === 'message/rfc822') out.push({ kind: 'message' });
  else if (type === 'text/plain' && !/^\s*attachment/i.test(disposition)) out.push({ kind: 'text' });
  else if (type === 'text/html' && !/^\s*attachment/i.test(disposition)) out.push({ kind: 'html' });
  else out.push({ kind: 'other', contentType: type });
  return out;
}

/** A part with neither headers nor content (the blank line before a delimiter written twice). */
function emptyPart(text: string): boolean {
  return text.trim() === '';
}

function search(text: string, level: number): SmimePart | null {
  if (level > MAX_LEVEL) return null;
  const entity = splitEntity(text);
  const type = contentType(entity);
  const full = entity.headers.get('content-type') ?? '';
  const top: Placement = { whole: true, outside: [] };
  if (type === 'multipart/signed') {
    const boundary = headerParam(full, 'boundary');
    if (!boundary) return null;
    const parts = splitMultipart(entity.body, boundary);
    if (parts.length < 2) return null;
    const protocol = (headerParam(full, 'protocol') ?? '').toLowerCase();
    const second = splitEntity(parts[1]!);
    if (!SIGNATURE_TYPES.includes(protocol) && !SIGNATURE_TYPES.includes(contentType(second))) return null;
    // Parts after the signature are covered by nothing.
    const extra = parts.slice(2).filter((part) => !emptyPart(part));
    const outside = extra.flatMap((part) => partLabels(part));
    return { form: 'detached', signedContent: binaryToBytes(parts[0]!), signature: partBytes(second), whole: extra.length === 0, outside };
  }
  const name = (headerParam(full, 'name') ?? headerParam(entity.headers.get('content-disposition') ?? '', 'filename') ?? '').toLowerCase();
  if (OPAQUE_TYPES.includes(type) || (type === 'application/octet-stream' && name.endsWith('.p7m'))) {
    const smimeType = headerParam(full, 'smime-type')?.toLowerCase();
    if (smimeType === 'certs-only') return null;
    return { form: 'opaque', cms: partBytes(entity), ...(smimeType ? { smimeType } : {}), ...top };
  }
  if (type.startsWith('multipart/')) {
    const boundary = headerParam(full, 'boundary');
    if (!boundary) return null;
    const parts = splitMultipart(entity.body, boundary).filter((part) => !emptyPart(part));
    for (let i = 0; i < parts.length; i++) {
      const hit = search(parts[i]!, level + 1);
      if (!hit) continue;
      const others = parts.filter((_, j) => j !== i).flatMap((part) => partLabels(part, level + 1));
      return { ...hit, whole: hit.whole && parts.length === 1, outside: [...others, ...hit.outside].slice(0, MAX_LABELS) };
    }
  }
  return null;
}

export function findSmimePart(raw: Uint8Array | string): SmimePart | null {
  return search(typeof raw === 'string' ? raw : bytesToBinary(raw), 0);
}

/** The first From address of the first 64 KiB, read by the header's structure (quotes and comments are no address). */
export function rawFromAddress(raw: Uint8Array | string): string {
  const text = typeof raw === 'string' ? raw.slice(0, 65536) : bytesToBinary(raw.subarray(0, 65536));
  const from = splitEntity(text).headers.get('from') ?? '';
  return (parseAddressHeader(from)[0]?.address ?? '').trim().toLowerCase();
}

/**
 * Finds the invoice XML a ZUGFeRD or Factur-X PDF carries as an embedded
 * file, without a PDF library: the file is read as Latin-1 and its streams
 * are found in one forward pass over the "stream" keywords. Streams that the
 * embedded-file entries name "factur-x.xml" (and the other marking names) are
 * tried first, then every other embedded or XML stream in file order. Flate
 * data is inflated with fflate under a size cap, so neither a truncated
 * stream nor an inflate bomb can do more than skip that candidate.
 */
import { Inflate } from 'fflate';
import { looksLikeEInvoice } from './detect.ts';

export const MAX_PDF_BYTES = 20 * 1024 * 1024;
export const MAX_STREAM_BYTES = 2 * 1024 * 1024;
export const MAX_INFLATED_BYTES = 5 * 1024 * 1024;

const MARKING_NAMES = ['factur-x.xml', 'zugferd-invoice.xml', 'xrechnung.xml', 'order-x.xml'];

interface PdfStream {
  dict: string;
  start: number;
  end: number;
  object?: string;
}

function latin1(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768) as unknown as number[]);
  return text;
}

/** Every stream, in file order, with its dictionary text and data range. */
function findStreams(text: string): PdfStream[] {
  const streams: PdfStream[] = [];
  const keyword = /stream(\r\n|\n|\r)/g;
  let searchFrom = 0;
  for (let m = keyword.exec(text); m; m = keyword.exec(text)) {
    if (m.index < searchFrom || (m.index >= 3 && text.slice(m.index - 3, m.index) === 'end')) continue;
    const start = m.index + m[0].length;
    // The dictionary's object header lies shortly before; a bounded look back
    // keeps a file of many bare keywords linear.
    const windowStart = Math.max(0, m.index - 4096);
    const objAt = text.slice(windowStart, m.index).lastIndexOf(' obj');
    const dict = text.slice(objAt < 0 ? windowStart : Math.max(0, windowStart + objAt - 24), m.index);
    const length = /\/Length\s+(\d+)(?!\s+\d+\s+R)/.exec(dict);
    let end = -1;
    if (length) {
      const candidate = start + Number(length[1]);
      const after = text.slice(candidate, candidate + 20);
      if (after.includes('endstream')) end = candidate;
    }
    if (end < 0) {
      const next = text.indexOf('endstream', start);
      if (next < 0) break; // no stream after this one can end either
      end = next;
      if (text[end - 1] === '\n') end -= text[end - 2] === '\r' ? 2 : 1;
      else if (text[end - 1] === '\r') end -= 1;
    }
    const headers = [...dict.matchAll(/(\d+)\s+(\d+)\s+obj/g)];
    const last = headers[headers.length - 1];
    streams.push({ dict, start, end: Math.max(start, end), ...(last ? { object: `${last[1]} ${last[2]}` } : {}) });
    searchFrom = end;
    keyword.lastIndex = end;
  }
  return streams;
}

const EF_REFERENCE = /\/EF\s*<<\s*\/(?:UF|F)\s+(\d+)\s+(\d+)\s+R/;

/** Objects that an embedded-file entry with a marking name points at through /EF. */
function markedObjects(text: string): Set<string> {
  const marked = new Set<string>();
  const names = /\/(?:UF|F)\s*\(([^)]{1,64})\)/g;
  for (let m = names.exec(text); m; m = names.exec(text)) {
    if (!MARKING_NAMES.includes(m[1]!.toLowerCase())) continue;
    const after = text.slice(m.index + m[0].length, m.index + m[0].length + 400);
    const before = text.slice(Math.max(0, m.index - 400), m.index);
    const ef = EF_REFERENCE.exec(after) ?? [...before.matchAll(new RegExp(EF_REFERENCE.source, 'g'))].pop() ?? null;
    if (ef) marked.add(`${ef[1]} ${ef[2]}`);
  }
  return marked;
}

function inflateCapped(data: Uint8Array): Uint8Array | null {
  const parts: Uint8Array[] = [];
  let total = 0;
  let done = false;
  let tooLarge = false;
  const inflater = new Inflate((chunk, final) => {
    total += chunk.length;
    if (total > MAX_INFLATED_BYTES) tooLarge = true;
    else parts.push(chunk);
    if (final) done = true;
  });
  // zlib framing: two header bytes, then raw deflate.
  const raw = data.length >= 2 && (data[0]! & 0x0f) === 8 && ((data[0]! << 8) | data[1]!) % 31 === 0 ? data.subarray(2) : data;
  try {
    for (let i = 0; i < raw.length && !tooLarge && !done; i += 65536) inflater.push(raw.subarray(i, i + 65536), i + 65536 >= raw.length);
  } catch {
    return null;
  }
  if (tooLarge || !done) return null;
  const out = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

/** The embedded invoice XML text, or null. */
export function findEmbeddedInvoiceXml(bytes: Uint8Array): string | null {
  if (bytes.length > MAX_PDF_BYTES) return null;
  const text = latin1(bytes);
  const head = text.indexOf('%PDF');
  if (head < 0 || head > 1024) return null;
  const streams = findStreams(text).filter((s) => /\/EmbeddedFile|\/Subtype\s*\/(?:text|application)(?:\/|#2F)xml/i.test(s.dict));
  const marked = markedObjects(text);
  const ordered = [...streams.filter((s) => s.object && marked.has(s.object)), ...streams.filter((s) => !s.object || !marked.has(s.object))];
  const decoder = new TextDecoder('utf-8');
  for (const stream of ordered) {
    if (stream.end - stream.start > MAX_STREAM_BYTES) continue;
    let data: Uint8Array | null = bytes.subarray(stream.start, stream.end);
    if (/\/(?:FlateDecode|Fl)\b/.test(stream.dict)) data = inflateCapped(data);
    else if (/\/Filter/.test(stream.dict)) continue;
    if (!data) continue;
    const xml = decoder.decode(data);
    if (looksLikeEInvoice(xml)) return xml;
  }
  return null;
}

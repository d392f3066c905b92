/**
 * What the signature manager tells about a signature: layout hints (too
 * wide, pictures without size, from the internet or too large, pure black,
 * no text), the plain-text form, and the signatures of the mail program
 * installed on this computer, cleaned for the library.
 */
import { isDesktop } from '../../core/gateway.ts';
import { markText } from '../../core/i18n.ts';
import { sanitizeSignatureHtml } from '../../core/signatureHtml.ts';
import { invoke } from '../../shell/transport.ts';
import { htmlToText } from '../text.ts';

export type SignatureHint = 'tooWide' | 'imageNoSize' | 'externalImage' | 'largeImage' | 'pureBlack' | 'noText';

export const SIGNATURE_HINT_TEXTS: Record<SignatureHint, string> = {
  tooWide: markText('Breiter als 600 Pixel – auf dem Handy muss seitlich geschoben werden.'),
  imageNoSize: markText('Bild ohne feste Breite und Höhe – manche Mailprogramme zeigen es in Originalgröße.'),
  externalImage: markText(
    'Bild aus dem Internet – viele Empfänger blockieren es, und der Abruf verrät Zeitpunkt und IP-Adresse. Besser einbetten.',
  ),
  largeImage: markText('Großes Bild (über 100 KB) – macht jede Mail schwerer. Logo verkleinern.'),
  pureBlack: markText('Reines Schwarz wird im Dunkelmodus oft unlesbar – beim Senden wird Dunkelgrau verwendet.'),
  noText: markText('Nur Bild, kein Text – wichtige Angaben (Name, Telefon, Pflichtangaben) immer auch als Text.'),
};

const WIDTH = /width\s*(?:=\s*["']?|:\s*)(\d{3,4})(?!\d)/gi;
const PURE_BLACK = /(?:#000000|#000|\bblack|rgb\(\s*0\s*,\s*0\s*,\s*0\s*\))(?![\w-])/i;
const LARGE_IMAGE_BYTES = 100_000;

/** The hint keys that apply to a signature's HTML, in the table's order. */
export function signatureHints(html: string): SignatureHint[] {
  const box = document.createElement('div');
  box.innerHTML = html;
  const images = [...box.querySelectorAll('img')];
  const hints: SignatureHint[] = [];
  if ([...html.matchAll(WIDTH)].some((match) => Number(match[1]) > 600)) hints.push('tooWide');
  if (images.some((img) => !img.hasAttribute('width') || !img.hasAttribute('height'))) hints.push('imageNoSize');
  if (images.some((img) => /^https?:\/\//i.test((img.getAttribute('src') ?? '').trim()))) hints.push('externalImage');
  if (
    images.some((img) => {
      const data = /^data:[^,]*;base64,(.*)$/is.exec((img.getAttribute('src') ?? '').trim())?.[1];
      return data !== undefined && data.replace(/\s+/g, '').length * 0.75 > LARGE_IMAGE_BYTES;
    })
  ) {
    hints.push('largeImage');
  }
  if (PURE_BLACK.test(html)) hints.push('pureBlack');
  if (images.length > 0 && (box.textContent ?? '').replace(/[\s\u00a0-]/g, '') === '') hints.push('noText');
  return hints;
}

/** The "Nur Text" form: pictures as their alt text, "-- " and a line break before a non-empty result. */
export function signatureText(html: string): string {
  const prepared = String(html ?? '')
    .replace(/<img\b[^>]*>/gi, (tag) => {
      const alt = /\balt\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+))/i.exec(tag);
      return alt ? (alt[1] ?? alt[2] ?? alt[3] ?? '') : '';
    })
    .replace(/<\/(td|th)\s*>/gi, ' </$1>');
  const text = htmlToText(prepared);
  return text === '' ? '' : '-- \n' + text;
}

export interface InstalledSignature {
  name: string;
  html: string;
}

/** The installed mail program's signatures, cleaned; empty ones dropped. The web build has none. */
export async function listInstalledSignatures(): Promise<InstalledSignature[]> {
  if (!isDesktop()) return [];
  const listed = await invoke<unknown>('list_mail_signatures');
  const out: InstalledSignature[] = [];
  for (const entry of Array.isArray(listed) ? listed : []) {
    const { name, html } = (entry ?? {}) as { name?: unknown; html?: unknown };
    if (typeof name !== 'string' || typeof html !== 'string') continue;
    const clean = sanitizeSignatureHtml(html);
    if (clean !== '') out.push({ name, html: clean });
  }
  return out;
}

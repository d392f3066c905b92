/**
 * The HTML that leaves the device: cleaning of composed and pasted HTML,
 * the finished document of a sent mail with its embedded pictures turned
 * into inline parts, and the plain-text version.
 *
 * Everything written in the editor passes `sanitizeComposedHtml`; only
 * allow-listed elements and attributes remain, links only to web, mail and
 * telephone targets, pictures only as embedded data. The markers of the
 * signature block and the quote never leave the device.
 */
import DOMPurify, { type DOMPurify as Purifier } from 'dompurify';
import { getPref } from '../core/prefs.ts';
import { sanitizeSignatureHtml } from '../core/signatureHtml.ts';
import { findLinks } from './links.ts';
import { textOfTree } from './plainText.ts';
import { isSafeLinkTarget } from './safeLink.ts';
import { escapeHtml } from './text.ts';

export { isSafeLinkTarget } from './safeLink.ts';

export const SIGNATURE_ATTR = 'data-qvl-signature';
export const QUOTE_ATTR = 'data-qvl-quote';

const COMPOSED_TAGS = [
  'p', 'br', 'div', 'span', 'b', 'strong', 'i', 'em', 'u', 's', 'a', 'ul', 'ol', 'li', 'blockquote',
  'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'pre', 'code', 'table', 'thead', 'tbody', 'tfoot', 'tr', 'td', 'th',
  'caption', 'hr', 'sub', 'sup', 'img',
];
const COMPOSED_ATTR = ['href', 'colspan', 'rowspan', 'src', 'alt', 'width', 'height'];
const DATA_IMAGE = /^data:image\/(?:png|jpeg|gif|webp|bmp);base64,[a-z0-9+/=\s]+$/i;

const BODY_STYLE = "font:14px/1.5 'Segoe UI',system-ui,sans-serif;color:#242424;word-wrap:break-word";
/** The domain part of inline content ids. */
const CID_DOMAIN = 'inline.quorvel.app';

const SIZE_KEYWORDS = /^(xx-small|x-small|small|medium|large|x-large|xx-large|smaller|larger)$/;

function allowedDeclaration(property: string, value: string): string | undefined {
  if (value.includes('\\')) return undefined;
  const isRgb = /^rgb\(\s*\d{1,3}\s*,\s*\d{1,3}\s*,\s*\d{1,3}\s*\)$/i.test(value);
  if (/[()]/.test(value) && !isRgb) return undefined;
  switch (property) {
    case 'font-family':
      return /^[A-Za-z0-9 ,'"-]{1,200}$/.test(value) ? value.replace(/"/g, "'") : undefined;
    case 'font-size':
      return /^\d{1,2}(\.\d+)?(pt|px)$/.test(value) || SIZE_KEYWORDS.test(value) || /^\d{2,3}%$/.test(value) ? value : undefined;
    case 'color':
      return /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.test(value) || isRgb || /^[a-z]{3,20}$/i.test(value) ? value : undefined;
    case 'text-align':
      return /^(left|center|right|justify|start|end)$/.test(value) ? value : undefined;
    default:
      return undefined;
  }
}

/** The declarations of a style that keep formatting in other mail programs; the empty text when none. */
export function filterStyle(style: string): string {
  const kept: string[] = [];
  for (const declaration of style.split(';')) {
    const colon = declaration.indexOf(':');
    if (colon < 0) continue;
    const property = declaration.slice(0, colon).trim().toLowerCase();
    const value = declaration.slice(colon + 1).replace(/!important/gi, '').trim();
    const allowed = allowedDeclaration(property, value);
    if (allowed !== undefined) kept.push(`${property}: ${allowed}`);
  }
  return kept.join('; ');
}

let purifier: Purifier | null = null;

function instance(): Purifier {
  if (purifier) return purifier;
  const created = DOMPurify(window);
  created.addHook('uponSanitizeAttribute', (_node, data) => {
    const name = data.attrName;
    if (name === 'href') {
      if (isSafeLinkTarget(data.attrValue)) data.forceKeepAttr = true;
      else data.keepAttr = false;
    } else if (name === 'src') {
      if (DATA_IMAGE.test(data.attrValue.trim())) data.forceKeepAttr = true;
      else data.keepAttr = false;
    } else if (name === 'style') {
      const kept = filterStyle(data.attrValue);
      if (kept === '') data.keepAttr = false;
      else data.attrValue = kept;
    }
  });
  purifier = created;
  return created;
}

/** Composed or pasted HTML reduced to the allowed elements; with keepFormat, safe inline styles stay. */
export function sanitizeComposedHtml(html: string, keepFormat = false): string {
  const fragment = instance().sanitize(String(html ?? ''), {
    ALLOWED_TAGS: COMPOSED_TAGS,
    ALLOWED_ATTR: keepFormat ? [...COMPOSED_ATTR, 'style'] : COMPOSED_ATTR,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
    KEEP_CONTENT: true,
    RETURN_DOM_FRAGMENT: true,
  });
  if (!fragment) return '';
  for (const img of fragment.querySelectorAll('img')) {
    if (!DATA_IMAGE.test((img.getAttribute('src') ?? '').trim())) img.remove();
  }
  const box = document.createElement('div');
  box.appendChild(fragment);
  return box.innerHTML;
}

// --- automatic linking ---------------------------------------------------------------

const SKIP_LINKING = new Set(['A', 'CODE', 'PRE', 'SCRIPT', 'STYLE']);

function skipped(node: Node): boolean {
  for (let at = node.parentElement; at; at = at.parentElement) {
    if (SKIP_LINKING.has(at.tagName)) return true;
    if (at.hasAttribute(QUOTE_ATTR) || at.hasAttribute(SIGNATURE_ATTR)) return true;
    if (at.tagName === 'BLOCKQUOTE' && at.getAttribute('type') === 'cite') return true;
  }
  return false;
}

/** Whether automatic linking stays away from a node: links, code, quotes and the signature. */
export function insideUnlinkable(node: Node): boolean {
  return skipped(node);
}

/**
 * Links web addresses, e-mail addresses and phone numbers in the text of an
 * HTML text, outside links, code, quotes and the signature; with phones off,
 * bare phone numbers stay text.
 */
export function autoLinkHtml(html: string, phones = true): string {
  const box = document.createElement('div');
  box.innerHTML = html;
  const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
  const nodes: Text[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.nodeValue ?? '';
    if (/[.@:+]/.test(text) && !skipped(node)) nodes.push(node as Text);
  }
  for (const node of nodes) {
    const text = node.nodeValue ?? '';
    const parts: (string | HTMLAnchorElement)[] = [];
    let last = 0;
    for (const found of findLinks(text, phones)) {
      const link = document.createElement('a');
      link.href = found.target;
      link.textContent = found.text;
      parts.push(text.slice(last, found.start), link);
      last = found.end;
    }
    if (parts.length === 0) continue;
    parts.push(text.slice(last));
    node.replaceWith(...parts.filter((part) => part !== ''));
  }
  return box.innerHTML;
}

// --- the sent document -------------------------------------------------------------

function randomToken(length: number): string {
  const bytes = new Uint8Array(length);
  crypto.getRandomValues(bytes);
  return [...bytes].map((byte) => (byte % 36).toString(36)).join('');
}

/**
 * The full document of a sent mail: linked, cleaned (the signature block by
 * the signature rules), without the device's markers.
 */
export function finalizeMailHtml(html: string, stationery?: string): string {
  let content = getPref('autoLink') === 'on' ? autoLinkHtml(html, false) : html;
  const box = document.createElement('div');
  box.innerHTML = content;
  if (stationery && stationery.trim() !== '' && box.textContent?.trim() !== '') {
    const lead: Node[] = [];
    for (const child of [...box.childNodes]) {
      if (child instanceof HTMLElement && (child.hasAttribute(SIGNATURE_ATTR) || child.hasAttribute(QUOTE_ATTR))) break;
      lead.push(child);
    }
    const leadText = lead.map((node) => node.textContent ?? '').join('');
    if (leadText.trim() !== '') {
      const wrap = document.createElement('div');
      wrap.setAttribute('style', stationery.replace(/"/g, "'"));
      box.insertBefore(wrap, lead[0]!);
      wrap.append(...lead);
    }
  }
  const signature = box.querySelector(`[${SIGNATURE_ATTR}]`);
  if (signature) {
    const token = 'qvlsig' + randomToken(12);
    const cleanedSignature = sanitizeSignatureHtml(signature.innerHTML);
    signature.replaceWith(document.createTextNode(token));
    content = sanitizeComposedHtml(box.innerHTML, true).replace(token, `<div>${cleanedSignature}</div>`);
  } else {
    content = sanitizeComposedHtml(box.innerHTML, true);
  }
  return (
    '<!DOCTYPE html><html><head><meta charset="utf-8"></head>' +
    `<body style="${BODY_STYLE}">${content}</body></html>`
  );
}

export interface InlineImagePart {
  name: string;
  contentType: string;
  contentBase64: string;
  contentId: string;
}

/** Every embedded picture becomes a cid: reference and an inline part; equal pictures share one part. */
export function inlineDataImages(html: string, token = randomToken(8)): { html: string; images: InlineImagePart[] } {
  const images: InlineImagePart[] = [];
  const byData = new Map<string, InlineImagePart>();
  const out = html.replace(
    /(<img\b[^>]*?\bsrc\s*=\s*)(["'])data:(image\/(?:png|jpeg|jpg|gif|webp|bmp));base64,([^"']*)\2/gi,
    (_all, head: string, quote: string, type: string, data: string) => {
      const contentType = type.toLowerCase();
      const base64 = data.replace(/\s+/g, '');
      const key = contentType + ',' + base64;
      let part = byData.get(key);
      if (!part) {
        const n = images.length + 1;
        const subtype = contentType.slice('image/'.length).replace('jpeg', 'jpg');
        part = { name: `bild-${n}.${subtype}`, contentType, contentBase64: base64, contentId: `qvl-${token}-${n}@${CID_DOMAIN}` };
        byData.set(key, part);
        images.push(part);
      }
      return `${head}${quote}cid:${part.contentId}${quote}`;
    },
  );
  return { html: out, images };
}

// --- plain text --------------------------------------------------------------------

function shownTarget(target: string): string {
  if (/^mailto:/i.test(target)) {
    const address = target.slice(7).split('?')[0]!;
    try {
      return decodeURIComponent(address);
    } catch {
      return address;
    }
  }
  if (/^tel:/i.test(target)) return target.slice(4);
  return target;
}

function comparable(text: string): string {
  return text
    .toLowerCase()
    .trim()
    .replace(/^(https?:\/\/|mailto:|tel:)/, '')
    .replace(/^www\./, '')
    .replace(/\/+$/, '');
}

function textShowsTarget(text: string, target: string): boolean {
  if (/^tel:/i.test(target)) {
    const number = target.slice(4).replace(/\D/g, '').replace(/^49/, '');
    const digits = text.replace(/\D/g, '');
    return number !== '' && digits.endsWith(number);
  }
  return comparable(text).includes(comparable(shownTarget(target)));
}

/**
 * The plain-text version of composed HTML, line for line (plainText.ts):
 * each link's target follows its text unless the text shows it.
 */
export function plainTextOf(html: string): string {
  const box = document.createElement('div');
  box.innerHTML = html;
  for (const link of [...box.querySelectorAll('a')]) {
    const target = (link.getAttribute('href') ?? '').trim();
    const text = link.textContent ?? '';
    let replacement: string;
    if (!isSafeLinkTarget(target)) replacement = escapeHtml(text);
    else if (text.trim() === '') replacement = escapeHtml(shownTarget(target));
    else if (textShowsTarget(text, target)) replacement = link.innerHTML;
    else replacement = link.innerHTML + ' ' + escapeHtml('<' + shownTarget(target) + '>');
    const holder = document.createElement('span');
    holder.innerHTML = replacement;
    link.replaceWith(...holder.childNodes);
  }
  return textOfTree(box);
}

/** Whether HTML holds a picture. */
export function hasImage(html: string): boolean {
  return /<img\b/i.test(html);
}

/**
 * Cleaning of signature HTML: what a company policy, an import or the user
 * supplies as a signature is reduced to formatting elements, safe addresses
 * and harmless inline styles before anything shows or sends it.
 */
import DOMPurify, { type DOMPurify as Purifier } from 'dompurify';
import { provideSignatureCleaner } from './signatureCleaner.ts';

const ALLOWED_TAGS = [
  'p', 'br', 'div', 'span', 'b', 'strong', 'i', 'em', 'u', 's', 'a', 'ul', 'ol', 'li', 'blockquote',
  'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'pre', 'code', 'table', 'thead', 'tbody', 'tfoot', 'tr', 'td', 'th',
  'img', 'hr', 'small', 'sup', 'sub', 'font',
];
const ALLOWED_ATTR = [
  'href', 'src', 'alt', 'title', 'width', 'height', 'style', 'align', 'valign', 'cellpadding', 'cellspacing',
  'border', 'role', 'colspan', 'rowspan', 'color', 'face', 'size',
];
/** http(s), mailto, tel, cid, and embedded PNG, JPEG, GIF and WebP pictures. */
const SAFE_URL = /^(?:https?:|mailto:|tel:|cid:|data:image\/(?:png|jpeg|gif|webp);base64,)/i;
const UNSAFE_STYLE =
  /url\(|image-set|image\(|cross-fade|element\(|src\(|expression|behavior|javascript:|@import|position\s*:|z-index|\\/i;

/** A link target that is one placeholder and nothing else ("{Website}", "{{ Web }}"). */
const PLACEHOLDER_TARGET = /^\{\{?[ \t]*\p{L}[^{}<>"'\s]*(?:[ \t]+[^{}<>"'\s]+)*[ \t]*\}\}?$/u;

let purifier: Purifier | null = null;
/** Set for the length of one cleaning that keeps placeholder link targets. */
let keepPlaceholderTargets = false;

function instance(): Purifier | null {
  if (purifier) return purifier;
  if (typeof window === 'undefined' || typeof document === 'undefined') return null;
  const created = DOMPurify(window);
  if (!created.isSupported) return null;
  created.addHook('uponSanitizeAttribute', (_node, data) => {
    const name = data.attrName;
    if (name === 'href' || name === 'src') {
      const value = data.attrValue.trim();
      const placeholder = keepPlaceholderTargets && name === 'href' && PLACEHOLDER_TARGET.test(value);
      if (!SAFE_URL.test(value) && !placeholder) data.keepAttr = false;
      // Checked here; DOMPurify's own rule would let other data: pictures through.
      else data.forceKeepAttr = true;
    } else if (name === 'style') {
      const kept = data.attrValue
        .split(';')
        .map((declaration) => declaration.trim())
        .filter((declaration) => declaration !== '' && !UNSAFE_STYLE.test(declaration));
      if (kept.length === 0) data.keepAttr = false;
      else data.attrValue = kept.join('; ');
    }
  });
  purifier = created;
  return purifier;
}

export interface SignatureCleaning {
  /**
   * Keep a link target that is a single placeholder ("{Website}"), for a
   * signature that is filled next and then cleaned again without this.
   */
  placeholderTargets?: boolean;
}

/** The cleaned signature HTML, trimmed; the empty text when nothing safe is left. */
export function sanitizeSignatureHtml(html: string, options: SignatureCleaning = {}): string {
  const purify = instance();
  if (!purify) return '';
  keepPlaceholderTargets = options.placeholderTargets === true;
  let fragment: DocumentFragment | null;
  try {
    fragment = purify.sanitize(String(html ?? ''), {
      ALLOWED_TAGS,
      ALLOWED_ATTR,
      ALLOW_DATA_ATTR: false,
      ALLOW_ARIA_ATTR: false,
      KEEP_CONTENT: true,
      RETURN_DOM_FRAGMENT: true,
    });
  } finally {
    keepPlaceholderTargets = false;
  }
  if (!fragment) return '';
  for (const image of fragment.querySelectorAll('img:not([src])')) image.remove();
  const holder = document.createElement('div');
  holder.appendChild(fragment);
  return holder.innerHTML.trim();
}

provideSignatureCleaner((html) => sanitizeSignatureHtml(html));

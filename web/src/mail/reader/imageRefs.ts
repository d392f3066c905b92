/**
 * Every place of a mail body from which the frame's browser loads an image,
 * found by one rule, so that tracker removal, blocking until "Bilder
 * anzeigen", the blocked count and the guard against dangling markup treat
 * them all alike:
 * - addresses in attributes: `src` and `srcset` of images, `srcset` of
 *   picture sources, `poster` of videos, `background` of any element (the
 *   table sections tbody, thead and tfoot included), `href` and
 *   `xlink:href` of SVG images and filter images (feImage);
 * - CSS: style attributes, style elements, and url() in any other
 *   attribute (SVG presentation attributes such as fill, filter, mask,
 *   cursor), read by mailCss.ts;
 * - references of other SVG elements (patterns, gradients, text paths),
 *   which never name an image a mail needs: remote ones are dropped.
 * An element is hidden when it, or an element around it, cannot be seen
 * (display none, visibility hidden, opacity 0, a size of 0, at most 1 × 1);
 * a remote image of a hidden element is a tracker.
 */
import { isRemoteAddress, srcsetAddresses } from './remoteAddress.ts';

export interface AttributeRef {
  element: Element;
  /** The attribute as written (qualified name, e.g. "xlink:href"). */
  attribute: string;
  syntax: 'url' | 'srcset';
  /** The addresses it names. */
  addresses: string[];
}

const SVG_IMAGES = new Set(['image', 'feImage']);
const SVG_REFERENCE = ['href', 'xlink:href'];

/** The image addresses an element's attributes name, outside CSS. */
export function attributeRefsOf(element: Element): AttributeRef[] {
  const refs: AttributeRef[] = [];
  const add = (attribute: string, syntax: 'url' | 'srcset') => {
    const value = element.getAttribute(attribute);
    if (value === null) return;
    refs.push({ element, attribute, syntax, addresses: syntax === 'srcset' ? srcsetAddresses(value) : [value] });
  };
  const name = element.localName;
  if (name === 'img') add('src', 'url');
  if (name === 'img' || name === 'source') add('srcset', 'srcset');
  if (name === 'video') add('poster', 'url');
  if (SVG_IMAGES.has(name)) for (const attribute of SVG_REFERENCE) add(attribute, 'url');
  add('background', 'url');
  return refs;
}

/** Remote references of SVG elements that show no image of their own (a link is no reference). */
export function foreignSvgRefs(element: Element): string[] {
  if (element.namespaceURI !== 'http://www.w3.org/2000/svg' || element.localName === 'a' || SVG_IMAGES.has(element.localName)) return [];
  return SVG_REFERENCE.filter((attribute) => isRemoteAddress(element.getAttribute(attribute)));
}

/** Attributes of an element that hold CSS: its style and any other attribute with a url(). */
export function cssAttributesOf(element: Element): string[] {
  const out: string[] = [];
  for (const attribute of Array.from(element.attributes)) {
    if (attribute.name === 'style' || /url\(|image(?:-set)?\(/i.test(attribute.value)) out.push(attribute.name);
  }
  return out;
}

/**
 * An address that holds "<", a quote or a line break is the start of
 * dangling markup (an attribute that never closed swallowed the text behind
 * it) and is never loaded; inline data: addresses may hold anything.
 */
export function unsafeImageAddress(address: string): boolean {
  return !/^\s*data:/i.test(address) && /[<"'\r\n]/.test(address);
}

function sizeOf(style: string, name: 'width' | 'height', attribute: string | null): number | undefined {
  const fromStyle = new RegExp(`(?:^|[;\\s])${name}\\s*:\\s*(\\d+(?:\\.\\d+)?)\\s*(?:px)?\\s*(?:!important)?\\s*(?:;|$)`).exec(style);
  if (fromStyle) return Number(fromStyle[1]);
  const fromAttribute = /^\s*(\d+(?:\.\d+)?)\s*(?:px)?\s*(?:!important)?\s*$/i.exec(attribute ?? '');
  return fromAttribute ? Number(fromAttribute[1]) : undefined;
}

/** Whether the element's style or attribute hides it and everything inside it. */
function hiddenByStyle(element: Element): boolean {
  const style = (element.getAttribute('style') ?? '').toLowerCase();
  if (/display\s*:\s*none/.test(style) || /visibility\s*:\s*hidden/.test(style)) return true;
  if (/opacity\s*:\s*0(?:\.0*)?\s*(?:;|!|$)/.test(style)) return true;
  return element.hasAttribute('hidden');
}

/** Whether the element's box is too small to show anything: a size of 0, a maximum of 0, or at most 1 × 1. */
function tinyBox(element: Element): boolean {
  const style = (element.getAttribute('style') ?? '').toLowerCase();
  if (/max-(?:width|height)\s*:\s*0(?:px)?\s*(?:;|!|$)/.test(style)) return true;
  const width = sizeOf(style, 'width', element.getAttribute('width'));
  const height = sizeOf(style, 'height', element.getAttribute('height'));
  if (width === 0 || height === 0) return true;
  return width !== undefined && height !== undefined && width <= 1 && height <= 1;
}

/**
 * Whether the element cannot be seen: its own style or box hides it, or an
 * element around it (up to `root`) is hidden by its style, or is an SVG
 * canvas too small to show anything (SVG clips what lies outside it; other
 * boxes let their content overflow, so their size does not count).
 */
export function hiddenElement(element: Element, root?: Element): boolean {
  if (hiddenByStyle(element) || tinyBox(element)) return true;
  for (let at = element.parentElement; at && at !== root; at = at.parentElement) {
    if (hiddenByStyle(at) || (at.localName === 'svg' && tinyBox(at))) return true;
  }
  return false;
}

/**
 * Fonts, sizes, colours and alignment in the editor, written so that other
 * mail programs show them: the web view's font elements and align
 * attributes become spans and text-align styles with filtered inline
 * styles. Also the sizing of pictures in the text.
 */
import { filterStyle } from './mailHtml.ts';

export interface FontChoice {
  id: string;
  label: string;
  stack: string;
  hint?: string;
}

export const FONTS: readonly FontChoice[] = [
  { id: 'arial', label: 'Arial', stack: 'Arial, Helvetica, sans-serif' },
  {
    id: 'calibri',
    label: 'Calibri',
    stack: "Calibri, Carlito, 'Segoe UI', Arial, sans-serif",
    hint: 'Standard im Microsoft-Mailprogramm – auf anderen Geräten ähnlich (Carlito/Arial)',
  },
  {
    id: 'aptos',
    label: 'Aptos',
    stack: "Aptos, Calibri, Carlito, 'Segoe UI', Arial, sans-serif",
    hint: 'Neuer Standard im Microsoft-Mailprogramm – fehlt sie, erscheint Calibri bzw. Arial',
  },
  { id: 'verdana', label: 'Verdana', stack: 'Verdana, Geneva, sans-serif' },
  { id: 'tahoma', label: 'Tahoma', stack: 'Tahoma, Verdana, Geneva, sans-serif' },
  { id: 'georgia', label: 'Georgia', stack: "Georgia, 'Times New Roman', Times, serif" },
  { id: 'times', label: 'Times New Roman', stack: "'Times New Roman', Times, serif" },
];

export const SIZES_PT = [8, 9, 10, 11, 12, 14, 16, 18, 20, 24] as const;

export const COLOURS: readonly { value: string; label: string }[] = [
  { value: '#333333', label: 'Dunkelgrau' },
  { value: '#595959', label: 'Grau' },
  { value: '#1f3864', label: 'Dunkelblau' },
  { value: '#2e5fa3', label: 'Blau' },
  { value: '#0b6e69', label: 'Petrol' },
  { value: '#2e7d32', label: 'Grün' },
  { value: '#a64b00', label: 'Orange' },
  { value: '#b3261e', label: 'Rot' },
  { value: '#6a2c91', label: 'Violett' },
];
export const CUSTOM_COLOUR_START = '#1f3864';

export const isColourValue = (value: string): boolean => /^#[0-9a-f]{6}$/i.test(value);

/** The font of a CSS font-family value, recognised by its first family name. */
export function fontFromFamily(family: string): FontChoice | undefined {
  const first = family.split(',')[0]!.replace(/["']/g, '').trim().toLowerCase();
  return FONTS.find((font) => font.label.toLowerCase() === first || font.id === first);
}

/** Point sizes of the font element's sizes 1 to 7. */
const FONT_SIZE_PT = [8, 10, 12, 14, 18, 24, 36];

function fontElementStyle(font: Element, rememberedPt: number | undefined): string {
  const parts: string[] = [];
  const face = font.getAttribute('face');
  if (face) parts.push(`font-family: ${fontFromFamily(face)?.stack ?? face.replace(/"/g, "'")}`);
  const size = Number(font.getAttribute('size'));
  if (Number.isInteger(size) && size >= 1 && size <= 7) {
    parts.push(`font-size: ${size === 7 && rememberedPt ? rememberedPt : FONT_SIZE_PT[size - 1]}pt`);
  }
  const color = font.getAttribute('color');
  if (color) parts.push(`color: ${color}`);
  const own = font.getAttribute('style');
  if (own) parts.push(own);
  return filterStyle(parts.join('; '));
}

function unwrap(element: Element): void {
  element.replaceWith(...element.childNodes);
}

/**
 * Rewrites the web view's formatting in place: font elements become spans
 * with filtered styles (or their bare content), "xxx-large" sizes get the
 * remembered point size, align attributes become text-align styles.
 */
export function normalizeFormatting(root: HTMLElement, rememberedPt?: number): void {
  for (const font of [...root.querySelectorAll('font')]) {
    const style = fontElementStyle(font, rememberedPt);
    if (style === '') {
      unwrap(font);
      continue;
    }
    const span = root.ownerDocument.createElement('span');
    span.setAttribute('style', style);
    span.append(...font.childNodes);
    font.replaceWith(span);
  }
  if (rememberedPt) {
    for (const element of root.querySelectorAll<HTMLElement>('[style*="xxx-large"]')) {
      element.style.fontSize = `${rememberedPt}pt`;
    }
  }
  for (const element of [...root.querySelectorAll<HTMLElement>('[align]')]) {
    const align = (element.getAttribute('align') ?? '').toLowerCase();
    element.removeAttribute('align');
    if (!/^(left|center|right|justify)$/.test(align) || element.style.textAlign) continue;
    element.style.textAlign = align;
  }
}

/** Whether the content needs normalising after input. */
export function needsNormalizing(root: HTMLElement): boolean {
  return root.querySelector('font, [align]') !== null;
}

/**
 * Removes one style property (font-family, font-size or color) from the
 * styled spans and font elements that the range touches; spans left
 * without style are unwrapped.
 */
export function removeFormat(root: HTMLElement, range: Range, property: 'font-family' | 'font-size' | 'color'): void {
  const attribute = property === 'font-family' ? 'face' : property === 'font-size' ? 'size' : 'color';
  const touched = [...root.querySelectorAll<HTMLElement>('span[style], font')].filter((element) => range.intersectsNode(element));
  let holder = range.commonAncestorContainer instanceof Element ? range.commonAncestorContainer : range.commonAncestorContainer.parentElement;
  for (; holder && holder !== root && root.contains(holder); holder = holder.parentElement) {
    if (holder.matches('span[style], font') && !touched.includes(holder as HTMLElement)) touched.push(holder as HTMLElement);
  }
  for (const element of touched) {
    if (element.tagName === 'FONT') {
      element.removeAttribute(attribute);
      if (property !== 'color') element.style.removeProperty(property);
      else element.style.removeProperty('color');
      if (!element.getAttribute('face') && !element.getAttribute('size') && !element.getAttribute('color') && !element.getAttribute('style')) unwrap(element);
      continue;
    }
    element.style.removeProperty(property);
    if ((element.getAttribute('style') ?? '').trim() === '') unwrap(element);
  }
}

export interface CurrentFormat {
  font?: string;
  sizePt?: number;
  colour?: string;
  align: 'left' | 'center' | 'right';
}

function toHex(colour: string): string | undefined {
  const value = colour.trim().toLowerCase();
  if (/^#[0-9a-f]{6}$/.test(value)) return value;
  const rgb = /^rgba?\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})/.exec(value);
  if (!rgb) return undefined;
  return '#' + rgb.slice(1, 4).map((part) => Math.min(255, Number(part)).toString(16).padStart(2, '0')).join('');
}

/** The format the controls show for the caret's element. */
export function currentFormat(node: Node | null, root: HTMLElement): CurrentFormat {
  const start = node instanceof Element ? node : node?.parentElement;
  const element = start && root.contains(start) ? start : root;
  const computed = element.ownerDocument.defaultView?.getComputedStyle(element);
  const format: CurrentFormat = { align: 'left' };
  const font = computed ? fontFromFamily(computed.fontFamily) : undefined;
  if (font) format.font = font.id;
  const px = computed ? parseFloat(computed.fontSize) : NaN;
  if (Number.isFinite(px)) {
    const pt = Math.round(((px * 72) / 96) * 2) / 2;
    if ((SIZES_PT as readonly number[]).includes(pt)) format.sizePt = pt;
  }
  for (let at: Element | null = element; at && root.contains(at); at = at.parentElement) {
    const colour = (at as HTMLElement).style?.color || at.getAttribute('color') || '';
    if (colour) {
      const hex = toHex(colour);
      if (hex) format.colour = hex;
      break;
    }
  }
  for (let at: Element | null = element; at && root.contains(at); at = at.parentElement) {
    const align = (at as HTMLElement).style?.textAlign || at.getAttribute('align') || '';
    if (align) {
      format.align = align === 'center' ? 'center' : align === 'right' || align === 'end' ? 'right' : 'left';
      break;
    }
  }
  return format;
}

// --- pictures ----------------------------------------------------------------------------

export const IMAGE_MIN = 16;
export const IMAGE_MAX = 600;

/** The largest picture width: 600 px, or the editor's inner width when smaller and above 40 px. */
export function maxImageWidth(innerWidth: number): number {
  return innerWidth > 40 && innerWidth < IMAGE_MAX ? innerWidth : IMAGE_MAX;
}

/**
 * The size of a picture for a wanted width (and, without kept ratio, height):
 * the width within 16 .. max, with the ratio the height follows, a height
 * below 16 raises the width (still within max).
 */
export function clampImageSize(
  width: number,
  natural: { width: number; height: number },
  max: number,
  height?: number,
): { width: number; height: number } {
  const clamp = (value: number) => Math.round(Math.min(max, Math.max(IMAGE_MIN, value)));
  if (height !== undefined) return { width: clamp(width), height: Math.round(Math.max(IMAGE_MIN, height)) };
  const ratio = natural.width > 0 && natural.height > 0 ? natural.height / natural.width : 1;
  let w = clamp(width);
  let h = Math.round(w * ratio);
  if (h < IMAGE_MIN) {
    w = clamp(IMAGE_MIN / ratio);
    h = Math.max(IMAGE_MIN, Math.round(w * ratio));
  }
  return { width: w, height: h };
}

const SIZE_PROPERTIES = /^(min-|max-)?(width|height)$/;

/**
 * Writes a size into a picture element: width and height attributes, and a
 * style with width in px, height auto and max-width 100 % when the ratio
 * stays within 2 % of the natural one, else width and height in px. Other
 * declarations of its style stay.
 */
export function applyImageSize(img: HTMLImageElement, width: number, height: number, natural: { width: number; height: number }): void {
  img.setAttribute('width', String(width));
  img.setAttribute('height', String(height));
  const kept = (img.getAttribute('style') ?? '')
    .split(';')
    .map((part) => part.trim())
    .filter((part) => part !== '' && !SIZE_PROPERTIES.test(part.slice(0, part.indexOf(':')).trim().toLowerCase()));
  const naturalRatio = natural.width > 0 && natural.height > 0 ? natural.height / natural.width : height / width;
  const keepsRatio = Math.abs(height / width - naturalRatio) <= naturalRatio * 0.02;
  const size = keepsRatio ? [`width: ${width}px`, 'height: auto', 'max-width: 100%'] : [`width: ${width}px`, `height: ${height}px`];
  img.setAttribute('style', [...kept, ...size].join('; '));
}

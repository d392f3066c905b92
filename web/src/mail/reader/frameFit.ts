/**
 * Fitting a rendered mail into the reading pane's frame, working on the
 * frame's own document after it has loaded: wide mails in a narrow pane are
 * reflowed to the pane's width where that works and scaled down (to 0.75 at
 * least, then scrollable sideways) where it does not, and in the dark scheme
 * text colours the mail set for a white page are moved until they read on
 * the dark one.
 *
 * The styles a reflow replaces are kept here, in memory, and never read back
 * from the mail's own attributes: undoing a reflow restores exactly what the
 * sanitised mail had, whatever attributes the mail itself carries.
 */

const MAX_REFLOW = 400;
const MAX_CONTRAST = 4000;
const TARGET_RATIO = 4.5;
const WIDE_SELECTOR = 'table, div, center, td, th, img, p, h1, h2, h3, span, a';

/** Styles before a reflow, per document: element -> its style attribute (null: it had none). */
const savedStyles = new WeakMap<Document, Map<HTMLElement, string | null>>();
/** The frame width each body was last fitted to. */
const fittedWidth = new WeakMap<HTMLElement, number>();

function important(element: HTMLElement, properties: Record<string, string>, saved: Map<HTMLElement, string | null>): void {
  if (!saved.has(element)) saved.set(element, element.getAttribute('style'));
  for (const [name, value] of Object.entries(properties)) element.style.setProperty(name, value, 'important');
}

/** Takes a reflow back: the body class goes, every changed element gets its style back. */
function undoReflow(doc: Document): void {
  doc.body?.classList.remove('qvl-reflow');
  const saved = savedStyles.get(doc);
  if (!saved) return;
  for (const [element, style] of saved) {
    if (style === null) element.removeAttribute('style');
    else element.setAttribute('style', style);
  }
  savedStyles.delete(doc);
}

/**
 * Lays the mail out for `n` pixels: wide blocks and images at most the full
 * width, rows whose narrow cells hold running text stacked. True when the
 * content then fits; gives up (false, nothing changed) without wide elements
 * or with more than 400 of them.
 */
function reflowMailFrame(doc: Document, n: number): boolean {
  const body = doc.body;
  if (!body) return false;
  const wide = Array.from(body.querySelectorAll<HTMLElement>(WIDE_SELECTOR)).filter((el) => el.getBoundingClientRect().width > n + 1);
  if (wide.length === 0 || wide.length > MAX_REFLOW) return false;
  const saved = new Map<HTMLElement, string | null>();
  savedStyles.set(doc, saved);
  body.classList.add('qvl-reflow');
  for (const element of wide) {
    const tag = element.tagName.toLowerCase();
    if (tag === 'img') important(element, { 'max-width': '100%', height: 'auto' }, saved);
    else if (tag === 'td' || tag === 'th') important(element, { width: 'auto' }, saved);
    else important(element, { width: '100%', 'max-width': '100%', 'box-sizing': 'border-box' }, saved);
  }
  for (const row of Array.from(body.querySelectorAll('tr'))) {
    const cells = Array.from(row.children).filter((cell): cell is HTMLElement => /^(td|th)$/i.test(cell.tagName));
    if (cells.length < 2) continue;
    const narrowText = cells.some((cell) => cell.getBoundingClientRect().width < 140 && (cell.textContent ?? '').trim().length > 20);
    if (!narrowText) continue;
    for (const cell of cells) important(cell, { display: 'block', width: '100%', 'box-sizing': 'border-box' }, saved);
  }
  return doc.documentElement.scrollWidth <= n + 2;
}

function unscale(doc: Document): void {
  const body = doc.body;
  body.style.removeProperty('transform');
  body.style.removeProperty('transform-origin');
  body.style.removeProperty('width');
  doc.documentElement.style.removeProperty('overflow-x');
  doc.documentElement.style.removeProperty('overflow-y');
}

/**
 * Narrow panes: a mail much wider than the frame is reflowed first (once
 * per frame width), and what is still too wide is scaled down to at most
 * 0.75 (then scrollable sideways). The height the frame needs then, or null
 * for the natural one.
 */
export function fitMailFrame(frame: HTMLIFrameElement): number | null {
  const doc = frame.contentDocument;
  const body = doc?.body;
  if (!doc || !body) return null;
  const n = frame.clientWidth;
  if (n === 0 || n >= 700) {
    undoReflow(doc);
    unscale(doc);
    fittedWidth.delete(body);
    return null;
  }
  if (fittedWidth.get(body) !== n) {
    fittedWidth.set(body, n);
    undoReflow(doc);
    unscale(doc);
    const content = doc.documentElement.scrollWidth;
    if (content > n + 2 && n / content < 0.85 && !reflowMailFrame(doc, n)) undoReflow(doc);
  }
  unscale(doc);
  const width = doc.documentElement.scrollWidth;
  if (width <= n + 2) return null;
  const s = Math.max(0.75, n / width);
  body.style.setProperty('width', width + 'px');
  body.style.setProperty('transform-origin', 'top left');
  body.style.setProperty('transform', `scale(${s})`);
  doc.documentElement.style.setProperty('overflow-y', 'hidden');
  doc.documentElement.style.setProperty('overflow-x', s > 0.75 ? 'hidden' : 'auto');
  return Math.ceil(doc.documentElement.scrollHeight * s);
}

// ---------------------------------------------------------------------------
// Contrast in the dark scheme

type Rgba = [number, number, number, number];

/**
 * A colour as #rgb, #rrggbb, rgb() or rgba(); null for anything else or an alpha below 0.1.
 * @internal test seam
 */
export function parseColour(text: string): Rgba | null {
  const value = text.trim().toLowerCase();
  let rgba: Rgba | null = null;
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/.exec(value);
  if (hex) {
    const h = hex[1]!.length === 3 ? [...hex[1]!].map((c) => c + c).join('') : hex[1]!;
    rgba = [parseInt(h.slice(0, 2), 16), parseInt(h.slice(2, 4), 16), parseInt(h.slice(4, 6), 16), 1];
  }
  const fn = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:\s*[,/]\s*([\d.]+%?))?\s*\)$/.exec(value);
  if (fn) {
    const alpha = fn[4] === undefined ? 1 : fn[4].endsWith('%') ? parseFloat(fn[4]) / 100 : parseFloat(fn[4]);
    rgba = [Number(fn[1]), Number(fn[2]), Number(fn[3]), alpha];
  }
  if (!rgba || rgba.some((part) => Number.isNaN(part)) || rgba[3] < 0.1) return null;
  return rgba;
}

function luminance([r, g, b]: Rgba): number {
  const channel = (c: number) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

/** The contrast ratio of two colours after WCAG. @internal test seam */
export function contrastRatio(a: Rgba, b: Rgba): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x) as [number, number];
  return (light + 0.05) / (dark + 0.05);
}

function toHsl([r, g, b]: Rgba): [number, number, number] {
  const [rr, gg, bb] = [r / 255, g / 255, b / 255];
  const max = Math.max(rr, gg, bb);
  const min = Math.min(rr, gg, bb);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  const h = max === rr ? (gg - bb) / d + (gg < bb ? 6 : 0) : max === gg ? (bb - rr) / d + 2 : (rr - gg) / d + 4;
  return [h / 6, s, l];
}

function fromHsl(h: number, s: number, l: number): Rgba {
  if (s === 0) return [Math.round(l * 255), Math.round(l * 255), Math.round(l * 255), 1];
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const hue = (t: number) => {
    const x = t < 0 ? t + 1 : t > 1 ? t - 1 : t;
    if (x < 1 / 6) return p + (q - p) * 6 * x;
    if (x < 1 / 2) return q;
    if (x < 2 / 3) return p + (q - p) * (2 / 3 - x) * 6;
    return p;
  };
  return [Math.round(hue(h + 1 / 3) * 255), Math.round(hue(h) * 255), Math.round(hue(h - 1 / 3) * 255), 1];
}

/** The text colour that reads on `background`: same hue, lightness moved in steps of 0.04. @internal test seam */
export function readableColour(text: Rgba, background: Rgba): Rgba {
  if (contrastRatio(text, background) >= TARGET_RATIO) return text;
  const [h, s0, l0] = toHsl(text);
  const s = Math.min(s0, 0.85);
  const up = luminance(background) < 0.4;
  for (let l = l0; up ? l <= 1 : l >= 0; l += up ? 0.04 : -0.04) {
    const candidate = fromHsl(h, s, Math.min(1, Math.max(0, l)));
    if (contrastRatio(candidate, background) >= TARGET_RATIO) return candidate;
  }
  return up ? [240, 240, 240, 1] : [20, 20, 20, 1];
}

function backgroundOf(element: Element, body: HTMLElement, view: Window, fallback: Rgba): Rgba {
  for (let at: Element | null = element; at; at = at.parentElement) {
    const colour = parseColour(view.getComputedStyle(at).backgroundColor);
    if (colour) return colour;
    if (at === body) break;
  }
  return fallback;
}

/**
 * Moves every text colour of the body that reads worse than 4.5:1 on its
 * background (the nearest one set, else `darkBg`) until it reads; at most
 * 4000 elements are looked at.
 */
export function fixDarkContrast(doc: Document, darkBg: string): void {
  const body = doc.body;
  const view = doc.defaultView;
  const fallback = parseColour(darkBg);
  if (!body || !view || !fallback) return;
  const elements = [body, ...Array.from(body.querySelectorAll<HTMLElement>('*')).slice(0, MAX_CONTRAST - 1)];
  for (const element of elements) {
    const hasText = Array.from(element.childNodes).some((node) => node.nodeType === 3 && (node.nodeValue ?? '').trim() !== '');
    if (!hasText) continue;
    const colour = parseColour(view.getComputedStyle(element).color);
    if (!colour) continue;
    const background = backgroundOf(element, body, view, fallback);
    const fixed = readableColour(colour, background);
    if (fixed !== colour) element.style.setProperty('color', `rgb(${fixed[0]}, ${fixed[1]}, ${fixed[2]})`, 'important');
  }
}

/**
 * Turns a stored HTML mail body into a complete, self-contained document for
 * the sandboxed body frame: sanitised with DOMPurify, image addresses that
 * carry dangling markup dropped, trackers removed wherever they load from,
 * every remote image (images, SVG images and filters, backgrounds of any
 * element, CSS with url() and image-set()) blocked and counted unless the
 * reader allows them,
 * inline `cid:` images resolved, images that cannot be shown replaced by
 * small labelled chips, and the frame's own content security policy first in
 * its head. All work happens on an inert parsed document: nothing in the mail
 * loads or runs while it is rewritten.
 */
import DOMPurify from 'dompurify';
import { t } from '../../core/i18n.ts';
import { attributeRefsOf, cssAttributesOf, foreignSvgRefs, unsafeImageAddress } from './imageRefs.ts';
import { hasRemoteImage, prepareCss, sanitizeMailCss } from './mailCss.ts';
import { isRemoteAddress, remoteAddress } from './remoteAddress.ts';
import { normalizeContentId } from '../../store/inlineImages.ts';
import { stripTrackersIn, trackerOfAddress } from './tracking.ts';
import { FOLD_CSS, FOLD_DARK_CSS, foldQuotes } from '../../mailtext/quotes.ts';
import { TEXT_HIDE_HISTORY, TEXT_SHOW_HISTORY, TEXT_SHOW_HISTORY_COUNT } from '../../mailtext/foldMemory.ts';

export type MailScheme = 'light' | 'dark' | 'invert';
export type MailLayout = 'simple' | 'designed';

export interface DarkColours {
  bg: string;
  text: string;
  link: string;
}

export interface RenderOptions {
  showImages: boolean;
  /** Content id (normalised) -> object URL of the inline image. */
  inline?: ReadonlyMap<string, string>;
  scheme?: MailScheme;
  dark?: DarkColours;
  /** The application's own origin; read from the page when not given, none when "". */
  origin?: string;
  /** Fold the earlier conversation: `open` from the fold memory, `forward` for a forward subject. */
  fold?: { open: boolean; forward: boolean };
}

export interface RenderResult {
  html: string;
  layout: MailLayout;
  folded: boolean;
  /** Remote references that were blocked. */
  blocked: number;
}

export const DEFAULT_DARK: DarkColours = { bg: '#16181d', text: '#e8eaed', link: '#8ab4f8' };

const BLOCKED_TITLE = 'Externe Bilder wurden zum Schutz Ihrer Privatsphäre blockiert.';
const FORBIDDEN = ['form', 'input', 'button', 'textarea', 'select', 'link', 'meta', 'base', 'title'];
const OWN_PIXEL = /\/v1\/px\?i=[0-9a-f]{24}/;

/** The origin of the running page where it is a real one. */
export function ownOrigin(): string {
  try {
    const origin = globalThis.location?.origin ?? '';
    return origin && origin !== 'null' ? origin : '';
  } catch {
    return '';
  }
}

export { normalizeContentId };

// ---------------------------------------------------------------------------
// CSS

/** CSS image addresses that stay out even when remote content is allowed: trackers and dangling markup. */
const refusedCssTarget = (target: string) => unsafeImageAddress(target) || trackerOfAddress(target) !== null;

const STYLE_TRIGGER = /url\(|image(?:-set)?\(|expression|position|behavior|binding|javascript/i;

/**
 * Sanitises style elements, style attributes and the other attributes that
 * hold CSS (url() in SVG presentation attributes); the count of blocked
 * references: one per style element and one per attribute that named a
 * remote image.
 */
function sanitizeCssIn(root: HTMLElement, allowRemote: boolean): number {
  let blocked = 0;
  for (const style of Array.from(root.querySelectorAll('style'))) {
    const text = style.textContent ?? '';
    if (!allowRemote && hasRemoteImage(prepareCss(text))) blocked++;
    style.textContent = sanitizeMailCss(text, allowRemote, refusedCssTarget);
  }
  for (const element of Array.from(root.querySelectorAll('*'))) {
    for (const attribute of cssAttributesOf(element)) {
      const text = element.getAttribute(attribute) ?? '';
      if (!STYLE_TRIGGER.test(prepareCss(text))) continue;
      if (!allowRemote && hasRemoteImage(prepareCss(text))) blocked++;
      element.setAttribute(attribute, sanitizeMailCss(text, allowRemote, refusedCssTarget));
    }
  }
  return blocked;
}

// ---------------------------------------------------------------------------
// Layout

const NEUTRAL_BACKGROUND =
  /^\s*(?:#fff\b|#ffffff\b|white\b|transparent\b|none\b|inherit\b|initial\b|#fefefe\b|#fdfdfd\b|#fcfcfc\b|rgba?\(\s*255\s*,\s*255\s*,\s*255\b)/i;

/** "designed" for newsletters with colour blocks, many images or fixed wide tables; else "simple". */
export function classifyMailLayout(html: string): MailLayout {
  const images = (html.match(/<img\b/gi) ?? []).length;
  let colours = 0;
  for (const match of html.matchAll(/\bbgcolor\s*=\s*["']?([^"'\s>]*)/gi)) {
    if (!NEUTRAL_BACKGROUND.test(match[1] ?? '')) colours++;
  }
  for (const match of html.matchAll(/background(?:-color)?\s*:\s*([^;"'}]*)/gi)) {
    if (!NEUTRAL_BACKGROUND.test(match[1] ?? '')) colours++;
  }
  let wide = /<(?:table|div|td|center)\b[^>]*\swidth\s*=/i.test(html);
  if (!wide) {
    for (const match of html.matchAll(/(?:^|[^-\w])(?:max-)?width\s*:\s*(\d{3,4})px/gi)) {
      if (Number(match[1]) >= 480) wide = true;
    }
  }
  const designed = colours >= 2 || images >= 3 || (wide && (colours >= 1 || images >= 2));
  return designed ? 'designed' : 'simple';
}

/** Light unless the theme is dark; then per layout and the sender's choice. */
export function mailScheme(darkTheme: boolean, layout: MailLayout, senderChoice?: 'dark' | 'original' | null): MailScheme {
  if (!darkTheme) return 'light';
  if (layout === 'simple') return senderChoice === 'original' ? 'light' : 'dark';
  return senderChoice === 'dark' ? 'invert' : 'light';
}

// ---------------------------------------------------------------------------
// Images

/**
 * Drops, before anything can allow them, image addresses that hold "<", a
 * quote or a line break: an attribute that never closed has swallowed the
 * mail's text behind it, which would otherwise travel in the address once
 * images are allowed. Remote references of SVG elements that show no image
 * (patterns, gradients, text paths) are dropped as well.
 */
function dropUnsafeAddresses(root: HTMLElement): void {
  for (const element of Array.from(root.querySelectorAll('*'))) {
    for (const ref of attributeRefsOf(element)) {
      // A srcset may be written over several lines; "<" and quotes never belong in one.
      const unsafe = ref.syntax === 'srcset' ? /[<"']/.test(element.getAttribute(ref.attribute) ?? '') : ref.addresses.some(unsafeImageAddress);
      if (unsafe) element.removeAttribute(ref.attribute);
    }
    for (const attribute of foreignSvgRefs(element)) element.removeAttribute(attribute);
  }
}

/** The attribute that keeps a blocked address (a namespace prefix is left out). */
const blockedName = (attribute: string) => 'data-blocked-' + attribute.replace(/^xlink:/, '');

/**
 * Moves every remote image address out of reach: `src` of images, `poster`
 * of videos, `background` of any element and the references of SVG images
 * and filter images into data-blocked-* attributes holding the https form,
 * every `srcset` into data-blocked-srcset. Each element that had a remote
 * address counts once.
 */
function blockRemoteImages(root: HTMLElement): number {
  let blocked = 0;
  for (const element of Array.from(root.querySelectorAll('*'))) {
    let remote = false;
    for (const ref of attributeRefsOf(element)) {
      if (ref.syntax === 'srcset') {
        if (ref.addresses.some(isRemoteAddress)) remote = true;
        element.setAttribute(blockedName(ref.attribute), element.getAttribute(ref.attribute) ?? '');
        element.removeAttribute(ref.attribute);
        continue;
      }
      const address = remoteAddress(ref.addresses[0]);
      if (!address) continue;
      element.setAttribute(blockedName(ref.attribute), address);
      element.removeAttribute(ref.attribute);
      remote = true;
    }
    if (remote) blocked++;
  }
  return blocked;
}

/**
 * Audio and video never play in the body frame (its policy allows no media
 * at all), so their addresses are removed before they could be asked for.
 */
function removeMediaSources(root: HTMLElement): void {
  for (const element of Array.from(root.querySelectorAll('audio[src], video[src], track[src], audio source[src], video source[src]'))) {
    element.removeAttribute('src');
  }
}

function resolveInline(root: HTMLElement, inline: ReadonlyMap<string, string> | undefined): void {
  if (!inline || inline.size === 0) return;
  // Inline images go to img elements and background pictures only: a blob
  // (an SVG above all) must never load as a document of its own.
  for (const name of ['src', 'background']) {
    for (const element of Array.from(root.querySelectorAll(name === 'src' ? 'img[src]' : '[background]'))) {
      const value = element.getAttribute(name) ?? '';
      if (!/^\s*cid:/i.test(value)) continue;
      const url = inline.get(normalizeContentId(value));
      if (url) element.setAttribute(name, url);
    }
  }
}

function sizeFrom(img: Element, name: 'width' | 'height'): number | undefined {
  const attribute = /^\s*(\d+(?:\.\d+)?)\s*(?:px)?\s*$/i.exec(img.getAttribute(name) ?? '');
  if (attribute) return Math.round(Number(attribute[1]));
  const style = new RegExp(`(?:^|[;\\s])${name}\\s*:\\s*(\\d+(?:\\.\\d+)?)\\s*(?:px)?\\s*(?:;|!|$)`, 'i').exec(
    img.getAttribute('style') ?? '',
  );
  return style ? Math.round(Number(style[1])) : undefined;
}

/** The chip that stands for an image; null when the image should simply vanish. */
export function placeholderFor(img: Element, blocked: boolean): HTMLElement | null {
  const width = sizeFrom(img, 'width');
  const height = sizeFrom(img, 'height');
  if ((width !== undefined && width <= 3) || (height !== undefined && height <= 3)) return null;
  const alt = (img.getAttribute('alt') ?? img.getAttribute('title') ?? '').trim();
  if (alt === '' && (width !== undefined || height !== undefined) && (width ?? 99) <= 32 && (height ?? 99) <= 32) {
    return null;
  }
  const label = '🖼 ' + (alt || t('Bild'));
  const span = img.ownerDocument.createElement('span');
  span.className = 'qvl-img';
  span.setAttribute('role', 'img');
  span.setAttribute('aria-label', label);
  span.setAttribute('title', blocked ? t(BLOCKED_TITLE) : t('Bild'));
  span.textContent = label;
  if (width !== undefined && width >= 100) span.setAttribute('style', `width:${width}px`);
  return span;
}

/** Hides images that are blocked, unresolved or broken behind labelled chips. */
export function markImagePlaceholders(root: ParentNode): void {
  for (const img of Array.from(root.querySelectorAll('img'))) {
    const blocked = img.hasAttribute('data-blocked-src');
    const src = (img.getAttribute('src') ?? '').trim();
    const cid = /^cid:/i.test(src);
    if (!blocked && src !== '' && !cid) continue;
    if (cid) {
      img.setAttribute('data-cid-src', src);
      img.removeAttribute('src');
    } else if (!blocked) {
      img.setAttribute('data-qvl-broken', '');
    }
    const chip = placeholderFor(img, blocked);
    if (chip) img.after(chip);
  }
}

// ---------------------------------------------------------------------------
// Sanitising

function sanitizeToBody(content: string, forbid: readonly string[]): HTMLElement {
  return DOMPurify.sanitize(content, {
    FORBID_TAGS: [...forbid],
    FORCE_BODY: true,
    RETURN_DOM: true,
  }) as HTMLElement;
}

function removeOwnPixels(root: HTMLElement): void {
  for (const img of Array.from(root.querySelectorAll('img'))) if (OWN_PIXEL.test(img.outerHTML)) img.remove();
}

// ---------------------------------------------------------------------------
// The frame document

/** The frame's own policy: nothing but inline styles and (as allowed) images and fonts. */
export function framePolicy(showImages: boolean, origin: string): string {
  const own = origin ? ' ' + origin : '';
  const images = (showImages ? 'data: blob: https: http:' : 'data: blob:') + own;
  return (
    "default-src 'none'; style-src 'unsafe-inline'; " +
    `img-src ${images}; font-src data:${own}; media-src 'none'; frame-src 'none'; form-action 'none'; base-uri 'none'`
  );
}

const escapeAttribute = (text: string) =>
  text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

const PLACEHOLDER_CSS =
  'img[data-blocked-src],img[data-cid-src],img[data-qvl-broken]{display:none!important}' +
  '.qvl-img{display:inline-block;box-sizing:border-box;max-width:100%;overflow:hidden;text-overflow:ellipsis;' +
  'white-space:nowrap;vertical-align:middle;font:12px "Segoe UI",system-ui,sans-serif;padding:0 6px;' +
  'border:1px solid #d6d6d6;border-radius:4px;color:#616161;background:#f7f7f7}a .qvl-img{color:#0f6cbd}';

const DARK_PLACEHOLDER_CSS = '.qvl-img{background:#2a2e35;border-color:#3d424b;color:#b8bcc4}';

const INVERT_TARGETS = 'img,picture,video,svg,[background],[style*="background-image"],[style*="url("]';

function schemeCss(scheme: MailScheme, dark: DarkColours): string {
  if (scheme === 'dark') {
    return (
      `:root{color-scheme:dark}html,body{background:${dark.bg}!important;color:${dark.text}!important}` +
      `a{color:${dark.link}!important}` +
      DARK_PLACEHOLDER_CSS +
      FOLD_DARK_CSS
    );
  }
  if (scheme === 'invert') {
    const filter = 'filter:invert(1) hue-rotate(180deg)';
    return `:root{color-scheme:light}html{background:#fff;${filter}}${INVERT_TARGETS}{${filter}}`;
  }
  return ':root{color-scheme:light}';
}

function frameStyles(layout: MailLayout, scheme: MailScheme, dark: DarkColours): string {
  return (
    '.qvl-reflow table,.qvl-reflow div,.qvl-reflow center{max-width:100%!important}' +
    '.qvl-reflow img{height:auto!important}.qvl-reflow .qvl-img{width:auto!important}' +
    '.qvl-reflow td,.qvl-reflow th{word-break:break-word}' +
    'body{margin:0;font-size:15px;line-height:1.55;font-family:"Segoe UI Variable Text","Segoe UI",system-ui,' +
    '-apple-system,"Helvetica Neue",sans-serif;color:#242424;overflow-wrap:break-word;-webkit-text-size-adjust:100%;' +
    'text-size-adjust:100%}' +
    'img{max-width:100%}pre{white-space:pre-wrap}' +
    (layout === 'simple' ? 'body.qvl-simple{max-width:34em}' : '') +
    FOLD_CSS +
    schemeCss(scheme, dark) +
    PLACEHOLDER_CSS +
    (scheme === 'dark' ? DARK_PLACEHOLDER_CSS : '')
  );
}

function frameDocument(body: string, policy: string, styles: string, bodyClass: string): string {
  return (
    '<!DOCTYPE html><html><head>' +
    `<meta http-equiv="Content-Security-Policy" content="${escapeAttribute(policy)}">` +
    '<meta charset="utf-8">' +
    '<meta name="viewport" content="width=device-width, initial-scale=1">' +
    '<base target="_blank">' +
    `<style>${styles}</style>` +
    `</head><body class="${bodyClass}">${body}</body></html>`
  );
}

// ---------------------------------------------------------------------------
// Public rendering

interface CacheEntry {
  key: string;
  content: string;
  inline: ReadonlyMap<string, string> | undefined;
  result: RenderResult;
}
const CACHE_SIZE = 8;
let cache: CacheEntry[] = [];

/** The whole pipeline for the reading pane; the last 8 results are kept. */
export function renderMailHtml(content: string, options: RenderOptions): RenderResult {
  const scheme = options.scheme ?? 'light';
  const dark = options.dark ?? DEFAULT_DARK;
  const origin = options.origin ?? ownOrigin();
  const key = JSON.stringify([options.showImages, options.fold ?? null, scheme, dark, origin]);
  const hit = cache.find((entry) => entry.key === key && entry.content === content && entry.inline === options.inline);
  if (hit) {
    cache = [hit, ...cache.filter((entry) => entry !== hit)];
    return hit.result;
  }

  const root = sanitizeToBody(content, FORBIDDEN);
  removeOwnPixels(root);
  dropUnsafeAddresses(root);
  stripTrackersIn(root);
  removeMediaSources(root);
  const blockedImages = options.showImages ? 0 : blockRemoteImages(root);
  const blockedCss = sanitizeCssIn(root, options.showImages);
  const layout = classifyMailLayout(root.innerHTML);
  resolveInline(root, options.inline);
  markImagePlaceholders(root);
  const folding = options.fold
    ? foldQuotes(root.innerHTML, {
        showLabel: (n) => (n > 1 ? t(TEXT_SHOW_HISTORY_COUNT, { n }) : t(TEXT_SHOW_HISTORY)),
        hideLabel: t(TEXT_HIDE_HISTORY),
        open: options.fold.open,
        forward: options.fold.forward,
      })
    : { html: root.innerHTML, folded: false };

  const html = frameDocument(
    folding.html,
    framePolicy(options.showImages, origin),
    frameStyles(layout, scheme, dark),
    'qvl-' + layout,
  );
  const result: RenderResult = { html, layout, folded: folding.folded, blocked: blockedImages + blockedCss };
  cache = [{ key, content, inline: options.inline, result }, ...cache].slice(0, CACHE_SIZE);
  return result;
}

/**
 * The reduced document for printing and for event bodies: no mail styles,
 * no folding, but the same sanitising, image blocking and frame policy.
 */
export function renderPrintableHtml(
  content: string,
  showImages: boolean,
  inlineUrls?: ReadonlyMap<string, string>,
  origin: string = ownOrigin(),
): string {
  const root = sanitizeToBody(content, ['style', 'form', 'input', ...FORBIDDEN]);
  removeOwnPixels(root);
  dropUnsafeAddresses(root);
  stripTrackersIn(root);
  removeMediaSources(root);
  if (!showImages) blockRemoteImages(root);
  sanitizeCssIn(root, showImages);
  resolveInline(root, inlineUrls);
  markImagePlaceholders(root);
  const styles =
    'body{font-size:14px;line-height:1.5;font-family:"Segoe UI",system-ui,sans-serif;margin:0;color:#242424;' +
    'overflow-wrap:break-word}img{max-width:100%}' +
    PLACEHOLDER_CSS;
  return frameDocument(root.innerHTML, framePolicy(showImages, origin), styles, 'qvl-print');
}

/** @internal test seam */
export function clearRenderCacheForTests(): void {
  cache = [];
}

// ---------------------------------------------------------------------------
// Sender colour choices

export const SCHEME_CHOICES_KEY = 'quorvel.reader-scheme';
export type SchemeChoice = 'dark' | 'original';

function readChoices(): Record<string, SchemeChoice> {
  try {
    const raw = JSON.parse(localStorage.getItem(SCHEME_CHOICES_KEY) ?? '{}') as unknown;
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return {};
    const out: Record<string, SchemeChoice> = {};
    for (const [address, value] of Object.entries(raw)) if (value === 'dark' || value === 'original') out[address] = value;
    return out;
  } catch {
    return {};
  }
}

export function senderSchemeChoice(address: string): SchemeChoice | null {
  return readChoices()[address.trim().toLowerCase()] ?? null;
}

export function setSenderSchemeChoice(address: string, choice: SchemeChoice | null): void {
  const key = address.trim().toLowerCase();
  const choices = readChoices();
  delete choices[key];
  if (choice) choices[key] = choice;
  const kept = Object.entries(choices).slice(-500);
  try {
    if (kept.length === 0) localStorage.removeItem(SCHEME_CHOICES_KEY);
    else localStorage.setItem(SCHEME_CHOICES_KEY, JSON.stringify(Object.fromEntries(kept)));
  } catch {
    // the choice lasts for this view only
  }
}

/** The choice the scheme toggle stores: null when it equals the layout's default. */
export function toggledSchemeChoice(current: MailScheme, layout: MailLayout): SchemeChoice | null {
  const next: SchemeChoice = current === 'light' ? 'dark' : 'original';
  const fallback: SchemeChoice = layout === 'simple' ? 'dark' : 'original';
  return next === fallback ? null : next;
}

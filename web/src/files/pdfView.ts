/**
 * The arithmetic of the viewer's own PDF pages, without a renderer: whether
 * the web view's PDF display is used or the app renders the pages itself,
 * the page scale for a zoom, the render resolution under a pixel cap, the
 * page the counter names, and the zoom steps and pinch rule. Kept apart
 * from the React component so the rules can be tested as tables.
 */

export const PDF_ZOOM_STEPS = [0.5, 0.75, 1, 1.25, 1.5, 2, 3, 4];
export const MAX_PAGE_PIXELS = 12_000_000;
export const MAX_PIXEL_RATIO = 3;
/** Room the page column leaves for the scroll bar and the page edges. */
const PAGE_GUTTER = 18;

/** The page query "pdfviewer=app" forces the app's own renderer, "pdfviewer=builtin" the web view's display. */
export const PDF_VIEWER_QUERY = 'pdfviewer';

export interface PdfEnvironment {
  search: string;
  pdfViewerEnabled: boolean | undefined;
  userAgent: string;
  platform: string;
  maxTouchPoints: number;
}

export function currentPdfEnvironment(): PdfEnvironment {
  const nav = typeof navigator === 'undefined' ? undefined : navigator;
  return {
    search: typeof location === 'undefined' ? '' : location.search,
    pdfViewerEnabled: nav?.pdfViewerEnabled,
    userAgent: nav?.userAgent ?? '',
    platform: nav?.platform ?? '',
    maxTouchPoints: nav?.maxTouchPoints ?? 0,
  };
}

/** Whether the app renders PDF pages itself instead of the web view's display. */
export function usesInAppPdf(env: PdfEnvironment): boolean {
  const forced = new URLSearchParams(env.search).get(PDF_VIEWER_QUERY);
  if (forced === 'app') return true;
  if (forced === 'builtin') return false;
  if (env.pdfViewerEnabled === false) return true;
  if (/Android/i.test(env.userAgent) || /iPhone|iPad|iPod/.test(env.userAgent)) return true;
  // iPads report themselves as Macs; the touch points give them away.
  return /Mac/.test(env.platform) && env.maxTouchPoints > 1;
}

/** The factor from PDF points to CSS pixels: the first page fills the viewer's width at zoom 1. */
export function pageScale(viewerWidth: number, firstPageWidth: number, zoom: number): number {
  if (!(firstPageWidth > 0)) return zoom;
  return Math.max(0.1, (viewerWidth - PAGE_GUTTER) / firstPageWidth) * zoom;
}

/** Canvas pixels per CSS pixel: the device ratio (at most 3), lowered until the page has at most 12,000,000 pixels. */
export function renderRatio(cssWidth: number, cssHeight: number, devicePixelRatio: number): number {
  const wanted = Math.min(Math.max(devicePixelRatio || 1, 0.1), MAX_PIXEL_RATIO);
  const area = cssWidth * cssHeight;
  if (!(area > 0)) return wanted;
  return Math.min(wanted, Math.sqrt(MAX_PAGE_PIXELS / area));
}

/** The 1-based number of the first page at least half visible in [viewTop, viewBottom]; else the page across the middle. */
export function visiblePage(pages: readonly { top: number; bottom: number }[], viewTop: number, viewBottom: number): number {
  if (pages.length === 0) return 0;
  for (let i = 0; i < pages.length; i++) {
    const { top, bottom } = pages[i]!;
    const height = bottom - top;
    const shown = Math.min(bottom, viewBottom) - Math.max(top, viewTop);
    if (height > 0 && shown >= height / 2) return i + 1;
  }
  const middle = (viewTop + viewBottom) / 2;
  const across = pages.findIndex((p) => p.top <= middle && p.bottom >= middle);
  return across >= 0 ? across + 1 : pages.findIndex((p) => p.bottom >= viewTop) + 1 || pages.length;
}

export function nextPdfZoom(current: number, direction: 1 | -1): number {
  if (direction > 0) return PDF_ZOOM_STEPS.find((s) => s > current + 1e-9) ?? PDF_ZOOM_STEPS[PDF_ZOOM_STEPS.length - 1]!;
  return [...PDF_ZOOM_STEPS].reverse().find((s) => s < current - 1e-9) ?? PDF_ZOOM_STEPS[0]!;
}

/** The zoom after a pinch by `factor`, or undefined when it changed by 2 % or less. */
export function pinchedZoom(zoom: number, factor: number): number | undefined {
  if (!Number.isFinite(factor) || factor <= 0) return undefined;
  const next = Math.round(Math.min(4, Math.max(0.5, zoom * factor)) * 100) / 100;
  return Math.abs(next - zoom) > zoom * 0.02 ? next : undefined;
}

/** What failed when a PDF did not open: a password, or anything else. */
export function pdfFailure(error: unknown): 'password' | 'failed' {
  const name = error && typeof error === 'object' && 'name' in error ? (error as { name: unknown }).name : undefined;
  return name === 'PasswordException' ? 'password' : 'failed';
}

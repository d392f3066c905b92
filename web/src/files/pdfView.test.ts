import { describe, expect, it } from 'vitest';
import { MAX_PAGE_PIXELS, nextPdfZoom, pageScale, pdfFailure, pinchedZoom, renderRatio, usesInAppPdf, visiblePage, type PdfEnvironment } from './pdfView.ts';

const desktop: PdfEnvironment = { search: '', pdfViewerEnabled: true, userAgent: 'Mozilla/5.0 (X11; Linux x86_64)', platform: 'Linux x86_64', maxTouchPoints: 0 };

describe('which PDF display the viewer uses', () => {
  it.each([
    [{}, false],
    [{ pdfViewerEnabled: false }, true],
    [{ pdfViewerEnabled: undefined }, false],
    [{ userAgent: 'Mozilla/5.0 (Linux; Android 14)' }, true],
    [{ userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)' }, true],
    [{ platform: 'MacIntel', maxTouchPoints: 5 }, true],
    [{ platform: 'MacIntel', maxTouchPoints: 0 }, false],
    [{ search: '?pdfviewer=app' }, true],
    [{ search: '?pdfviewer=builtin', pdfViewerEnabled: false }, false],
    [{ search: '?pdfviewer=anders', pdfViewerEnabled: false }, true],
  ] as [Partial<PdfEnvironment>, boolean][])('%o → in-app %s', (change, want) => {
    expect(usesInAppPdf({ ...desktop, ...change })).toBe(want);
  });
});

describe('page geometry', () => {
  it.each([
    // viewer width, first page width, zoom, scale
    [613, 595, 1, 1],
    [613, 595, 2, 2],
    [20, 595, 1, 0.1],
    [1208, 595, 0.5, 1],
  ])('viewer %d, page %d, zoom %d → %d', (viewer, page, zoom, want) => {
    expect(pageScale(viewer, page, zoom)).toBeCloseTo(want, 5);
  });

  it.each([
    [800, 1131, 2, 2],
    [800, 1131, 5, 3],
    [2400, 3394, 2, Math.sqrt(MAX_PAGE_PIXELS / (2400 * 3394))],
    [4000, 4000, 1, Math.sqrt(MAX_PAGE_PIXELS / 16_000_000)],
  ])('page %dx%d at device ratio %d draws at %d', (w, h, dpr, want) => {
    const ratio = renderRatio(w, h, dpr);
    expect(ratio).toBeCloseTo(want, 6);
    expect(w * ratio * h * ratio).toBeLessThanOrEqual(MAX_PAGE_PIXELS + 1);
  });

  it.each([
    [0, 600, 1],
    [300, 900, 1],
    [600, 1200, 2],
    [560, 1160, 2],
    // A page taller than two views: the one across the middle.
    [2100, 2400, 3],
  ])('view %d..%d → page %d', (top, bottom, want) => {
    const pages = [
      { top: 0, bottom: 800 },
      { top: 810, bottom: 1610 },
      { top: 1620, bottom: 4000 },
    ];
    expect(visiblePage(pages, top, bottom)).toBe(want);
  });
});

describe('PDF zoom', () => {
  it.each([
    [1, 1, 1.25],
    [1, -1, 0.75],
    [4, 1, 4],
    [0.5, -1, 0.5],
    [1.1, 1, 1.25],
    [1.1, -1, 1],
  ] as const)('from %d by %d → %d', (from, dir, want) => {
    expect(nextPdfZoom(from, dir)).toBe(want);
  });

  it.each([
    [1, 1.01, undefined],
    [1, 1.5, 1.5],
    [1, 1.234, 1.23],
    [2, 10, 4],
    [1, 0.1, 0.5],
    [0.5, 0.9, undefined],
  ])('pinch at %d by %d → %s', (zoom, factor, want) => {
    expect(pinchedZoom(zoom, factor)).toBe(want);
  });
});

it.each([
  [{ name: 'PasswordException', message: 'No password given' }, 'password'],
  [new Error('Invalid PDF structure.'), 'failed'],
  ['kaputt', 'failed'],
])('failure %o reads as %s', (error, want) => {
  expect(pdfFailure(error)).toBe(want);
});

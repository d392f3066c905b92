/**
 * Printing from the file viewer through a hidden frame, so only the file is
 * printed and not the app around it. The frame shows either the file's own
 * address (the web view's PDF display prints itself) or a small document
 * built here: the invoice card with its print style, one PNG image per PDF
 * page, a picture alone, or text. Built documents are sandboxed without
 * scripts; the frame is removed one second after printing.
 */
import type { PDFDocumentProxy } from './pdfjs.ts';
import { renderRatio } from './pdfView.ts';

export const PRINT_FRAME_CLASS = 'file-print-frame';

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);
}

function page(style: string, body: string): string {
  return `<!doctype html><html><head><meta charset="utf-8"><style>${style}</style></head><body>${body}</body></html>`;
}

export function textPrintHtml(text: string): string {
  return page('body { margin: 16px; } pre { margin: 0; font: 12px monospace; white-space: pre-wrap; overflow-wrap: anywhere; }', `<pre>${escapeHtml(text)}</pre>`);
}

export function imagePrintHtml(url: string): string {
  return page(
    '@page { margin: 0; } html, body { margin: 0; height: 100%; } body { display: flex; align-items: center; justify-content: center; } img { max-width: 100%; max-height: 100vh; object-fit: contain; }',
    `<img src="${escapeHtml(url)}" alt="">`,
  );
}

export function pagesPrintHtml(urls: readonly string[]): string {
  return page(
    '@page { margin: 0; } body { margin: 0; } img { display: block; width: 100%; break-after: page; page-break-after: always; }',
    urls.map((url) => `<img src="${escapeHtml(url)}" alt="">`).join(''),
  );
}

/** The card's markup without its buttons, under the card's print style. */
export function cardPrintHtml(card: Element, style: string): string {
  const copy = card.cloneNode(true) as Element;
  for (const button of Array.from(copy.querySelectorAll('button'))) button.remove();
  return page(style, copy.outerHTML);
}

function imagesLoaded(doc: Document | null): Promise<void> {
  const waits = Array.from(doc?.images ?? [])
    .filter((img) => !img.complete)
    .map(
      (img) =>
        new Promise<void>((resolve) => {
          img.addEventListener('load', () => resolve(), { once: true });
          img.addEventListener('error', () => resolve(), { once: true });
        }),
    );
  return Promise.all(waits).then(() => undefined);
}

/** Prints an address or a built document from a hidden frame; resolves once the frame is gone. */
export function printInHiddenFrame(source: { src: string } | { html: string }): Promise<void> {
  const frame = document.createElement('iframe');
  frame.className = PRINT_FRAME_CLASS;
  frame.setAttribute('aria-hidden', 'true');
  frame.tabIndex = -1;
  // Not display:none: a frame that is not laid out may never load a PDF display.
  frame.style.cssText = 'position:fixed;left:0;bottom:0;width:1px;height:1px;border:0;opacity:0;pointer-events:none';
  if ('html' in source) {
    frame.setAttribute('sandbox', 'allow-same-origin allow-modals');
    frame.srcdoc = source.html;
  } else {
    frame.src = source.src;
  }
  return new Promise((resolve) => {
    frame.addEventListener(
      'load',
      () => {
        void (async () => {
          try {
            if ('html' in source) await imagesLoaded(frame.contentDocument);
            frame.contentWindow?.focus();
            frame.contentWindow?.print();
          } catch (error) {
            console.error('Drucken fehlgeschlagen', error);
          }
          setTimeout(() => {
            frame.remove();
            resolve();
          }, 1000);
        })();
      },
      { once: true },
    );
    document.body.append(frame);
  });
}

/** Scale of printed pages: about 150 dpi. */
const PRINT_SCALE = 150 / 72;

/** One PNG address per page of the document, for printing; the caller revokes them. */
export async function pdfPagesAsPng(doc: PDFDocumentProxy): Promise<string[]> {
  const urls: string[] = [];
  for (let n = 1; n <= doc.numPages; n++) {
    const pdfPage = await doc.getPage(n);
    const base = pdfPage.getViewport({ scale: 1 });
    const viewport = pdfPage.getViewport({ scale: renderRatio(base.width, base.height, PRINT_SCALE) });
    const canvas = document.createElement('canvas');
    canvas.width = Math.floor(viewport.width);
    canvas.height = Math.floor(viewport.height);
    await pdfPage.render({ canvas, viewport }).promise;
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
    if (blob) urls.push(URL.createObjectURL(blob));
    pdfPage.cleanup();
  }
  return urls;
}

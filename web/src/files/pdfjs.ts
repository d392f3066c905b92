/**
 * The PDF renderer of the file viewer, loaded on first use: pdf.js (its
 * legacy build, which brings its own polyfills for older web views) with
 * its worker as a file of the app's own origin, started once and shared by
 * every document. Fonts and other scripts of a file are never evaluated as
 * code (isEvalSupported off), and the bytes are copied before they go to the
 * worker, so the viewer keeps its own for saving and sharing.
 */
import workerUrl from 'pdfjs-dist/legacy/build/pdf.worker.min.mjs?url';
import type { PDFDocumentProxy } from 'pdfjs-dist/legacy/build/pdf.mjs';

export type { PDFDocumentProxy };

type PdfLibrary = typeof import('pdfjs-dist/legacy/build/pdf.mjs');

let library: Promise<PdfLibrary> | undefined;

function loadLibrary(): Promise<PdfLibrary> {
  library ??= import('pdfjs-dist/legacy/build/pdf.mjs').then((pdfjs) => {
    pdfjs.GlobalWorkerOptions.workerPort = new Worker(workerUrl, { type: 'module', name: 'pdf' });
    return pdfjs;
  });
  return library;
}

export interface PdfLoad {
  promise: Promise<PDFDocumentProxy>;
  destroy(): void;
}

/** Starts reading a PDF; a password-protected file rejects with a PasswordException. */
export function openPdfDocument(bytes: Uint8Array): PdfLoad {
  let destroyed = false;
  let task: { destroy(): Promise<void> } | undefined;
  const promise = loadLibrary().then((pdfjs) => {
    if (destroyed) throw new Error('closed');
    const loading = pdfjs.getDocument({ data: bytes.slice(), isEvalSupported: false, enableXfa: false });
    task = loading;
    return loading.promise;
  });
  return {
    promise,
    destroy() {
      destroyed = true;
      void task?.destroy();
    },
  };
}

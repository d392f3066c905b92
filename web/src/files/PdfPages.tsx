/**
 * The viewer's own PDF pages, for web views without a PDF display of their
 * own. Every page is laid out at once at its final size, so the scroll bar
 * is true from the start, but a page is only drawn when it comes within one
 * viewport height of view (and gives its drawing up again further away), at
 * the device pixel ratio under the pixel cap of pdfView.ts. The counter names the first page at least half visible; a
 * two-finger pinch scales the pages live and hands the new zoom up when it
 * ends. A locked or broken file shows its text with the actions it is given.
 */
import { useEffect, useRef, useState, type ReactNode, type TouchEvent } from 'react';
import { t } from '../core/i18n.ts';
import { openPdfDocument, type PDFDocumentProxy } from './pdfjs.ts';
import { pageScale, pdfFailure, pinchedZoom, renderRatio, visiblePage } from './pdfView.ts';

export const TEXT_PDF_LOADING = 'PDF wird geladen …';
export const TEXT_PDF_PASSWORD =
  'Diese PDF ist mit einem Kennwort geschützt. Bitte laden Sie sie herunter oder öffnen Sie sie mit einer anderen App.';
export const TEXT_PDF_FAILED = 'Die PDF konnte nicht angezeigt werden. Bitte laden Sie sie herunter oder öffnen Sie sie mit einer anderen App.';

interface PageSize {
  width: number;
  height: number;
}

type LoadState = { phase: 'loading' } | { phase: 'password' } | { phase: 'failed' } | { phase: 'ready'; doc: PDFDocumentProxy; sizes: PageSize[] };

export interface PdfPagesProps {
  bytes: Uint8Array;
  zoom: number;
  onZoom: (zoom: number) => void;
  /** The open document, for printing; null while there is none. */
  onDocument?: (doc: PDFDocumentProxy | null) => void;
  /** Shown under the failure texts: save and share. */
  actions?: ReactNode;
}

function PdfPage({ doc, number, size, scale, root }: { doc: PDFDocumentProxy; number: number; size: PageSize; scale: number; root: HTMLElement | null }) {
  const holder = useRef<HTMLDivElement>(null);
  const [near, setNear] = useState(false);

  useEffect(() => {
    const element = holder.current;
    if (!element || !root) return;
    if (typeof IntersectionObserver === 'undefined') {
      setNear(true);
      return;
    }
    // Near: within one viewport height of view. A page that moves further
    // away gives its drawing up, so a long file does not hold every canvas.
    const observer = new IntersectionObserver((entries) => setNear(entries[entries.length - 1]!.isIntersecting), {
      root,
      rootMargin: `${root.clientHeight}px 0px`,
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [root]);

  useEffect(() => {
    if (!near) {
      const canvas = holder.current?.querySelector('canvas');
      if (canvas) {
        canvas.width = 0;
        canvas.remove();
      }
      return;
    }
    let cancelled = false;
    let task: { cancel(): void } | undefined;
    void doc
      .getPage(number)
      .then(async (page) => {
        if (cancelled) return;
        const width = size.width * scale;
        const height = size.height * scale;
        const ratio = renderRatio(width, height, window.devicePixelRatio);
        const viewport = page.getViewport({ scale: scale * ratio });
        const canvas = document.createElement('canvas');
        canvas.width = Math.max(1, Math.floor(viewport.width));
        canvas.height = Math.max(1, Math.floor(viewport.height));
        const render = page.render({ canvas, viewport });
        task = render;
        await render.promise;
        // The old drawing stays, stretched, until the new one is ready.
        if (!cancelled) holder.current?.replaceChildren(canvas);
      })
      .catch(() => undefined);
    return () => {
      cancelled = true;
      task?.cancel();
    };
  }, [near, doc, number, size, scale]);

  return <div ref={holder} className="pdf-page" data-page={number} style={{ width: size.width * scale, height: size.height * scale }} />;
}

export function PdfPages({ bytes, zoom, onZoom, onDocument, actions }: PdfPagesProps) {
  const [state, setState] = useState<LoadState>({ phase: 'loading' });
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  const [viewerWidth, setViewerWidth] = useState(0);
  const [current, setCurrent] = useState(1);
  const [pinch, setPinch] = useState(1);
  const pinchStart = useRef<number | null>(null);

  useEffect(() => {
    setState({ phase: 'loading' });
    const load = openPdfDocument(bytes);
    let live = true;
    load.promise
      .then(async (doc) => {
        const sizes: PageSize[] = [];
        for (let n = 1; n <= doc.numPages; n++) {
          const viewport = (await doc.getPage(n)).getViewport({ scale: 1 });
          sizes.push({ width: viewport.width, height: viewport.height });
        }
        if (!live) return;
        setState({ phase: 'ready', doc, sizes });
        onDocument?.(doc);
      })
      .catch((error: unknown) => live && setState({ phase: pdfFailure(error) }));
    return () => {
      live = false;
      onDocument?.(null);
      load.destroy();
    };
    // onDocument is the parent's callback; a new identity must not reload the file.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [bytes]);

  useEffect(() => {
    if (!scroller) return;
    const measure = () => setViewerWidth(scroller.clientWidth);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(scroller);
    return () => observer.disconnect();
  }, [scroller]);

  const onScroll = () => {
    if (!scroller) return;
    const view = scroller.getBoundingClientRect();
    const pages = Array.from(scroller.querySelectorAll('.pdf-page'), (el) => el.getBoundingClientRect());
    const n = visiblePage(pages, view.top, view.bottom);
    if (n > 0) setCurrent(n);
  };

  const distance = (e: TouchEvent) => Math.hypot(e.touches[0]!.clientX - e.touches[1]!.clientX, e.touches[0]!.clientY - e.touches[1]!.clientY);
  const onTouchStart = (e: TouchEvent) => {
    if (e.touches.length === 2) pinchStart.current = distance(e);
  };
  const onTouchMove = (e: TouchEvent) => {
    if (e.touches.length === 2 && pinchStart.current) setPinch(distance(e) / pinchStart.current);
  };
  const onTouchEnd = () => {
    if (pinchStart.current === null) return;
    pinchStart.current = null;
    const next = pinchedZoom(zoom, pinch);
    setPinch(1);
    if (next !== undefined) onZoom(next);
  };

  if (state.phase !== 'ready') {
    const text = state.phase === 'loading' ? TEXT_PDF_LOADING : state.phase === 'password' ? TEXT_PDF_PASSWORD : TEXT_PDF_FAILED;
    return (
      <div className="pdf-state" role={state.phase === 'loading' ? 'status' : 'alert'}>
        <p>{t(text)}</p>
        {state.phase !== 'loading' && actions}
      </div>
    );
  }
  const scale = pageScale(viewerWidth, state.sizes[0]?.width ?? 0, zoom);
  return (
    <div className="pdf-pages" ref={setScroller} onScroll={onScroll} onTouchStart={onTouchStart} onTouchMove={onTouchMove} onTouchEnd={onTouchEnd} onTouchCancel={onTouchEnd}>
      <div className="pdf-pages-column" style={pinch !== 1 ? { transform: `scale(${pinch})`, transformOrigin: 'top center' } : undefined}>
        {viewerWidth > 0 && state.sizes.map((size, i) => <PdfPage key={i} doc={state.doc} number={i + 1} size={size} scale={scale} root={scroller} />)}
      </div>
      <span className="pdf-counter" aria-live="polite">
        {t('Seite {n} von {total}', { n: current, total: state.sizes.length })}
      </span>
    </div>
  );
}

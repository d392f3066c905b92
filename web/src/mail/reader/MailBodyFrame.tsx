/**
 * The sandboxed frame that shows a rendered mail document. The frame may
 * never run script, open a window or navigate anything: its sandbox allows
 * only same-origin access, so that this page can measure it and take over
 * every link activation inside it (click, middle click, Enter on a focused
 * link). Links leave only through the page's own link handling, which opens
 * web, mail and phone addresses and refuses the rest. After each load the
 * frame links the body's phone numbers, fixes dark text in the dark scheme
 * and fits wide mails to its width (frameFit.ts).
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { annotateMailLinks, handleLinkClick } from '../../ui/links.ts';
import { t } from '../../core/i18n.ts';
import { linkPhoneNumbers } from '../../mailtext/phoneNumbers.ts';
import { placeholderFor } from './renderMail.ts';
import { fitMailFrame, fixDarkContrast } from './frameFit.ts';

/** Only same-origin access for measuring and event handling: no scripts, popups, forms or navigation. */
export const MAIL_FRAME_SANDBOX = 'allow-same-origin';

export interface MailBodyFrameProps {
  html: string;
  title: string;
  className?: string;
  /** Context menu of the body; true when it showed its own menu. */
  onMenu?: (element: Element, selectedText: string, point: { x: number; y: number }) => boolean;
  zoom?: number;
  onZoom?: (step: 1 | -1 | 0) => void;
  onQuoteToggle?: (open: boolean) => void;
  darkBg?: string;
  /** Called after each load with the inner document (search marks and the like). */
  onDocument?: (doc: Document) => void;
}

const START_HEIGHT = 400;

function linkOf(target: EventTarget | null): Element | null {
  let node = target as Node | null;
  if (node && node.nodeType !== 1) node = node.parentNode;
  const element = node as Element | null;
  return element && typeof element.closest === 'function' ? element.closest('a, area') : null;
}

/**
 * Activations of links in a mail body: the page's link handling decides,
 * and whatever it leaves to the browser is cancelled, so nothing inside
 * the frame ever navigates or opens a window by itself.
 */
export function interceptMailLinks(doc: Document): () => void {
  const onActivate = (event: MouseEvent) => {
    if (handleLinkClick(event, { always: true })) return;
    if (linkOf(event.target)) event.preventDefault();
  };
  const onSubmit = (event: Event) => event.preventDefault();
  doc.addEventListener('click', onActivate, true);
  doc.addEventListener('auxclick', onActivate, true);
  doc.addEventListener('submit', onSubmit, true);
  annotateMailLinks(doc);
  return () => {
    doc.removeEventListener('click', onActivate, true);
    doc.removeEventListener('auxclick', onActivate, true);
    doc.removeEventListener('submit', onSubmit, true);
  };
}

function markBroken(img: HTMLImageElement): void {
  if (img.hasAttribute('data-qvl-broken')) return;
  img.setAttribute('data-qvl-broken', '');
  const chip = placeholderFor(img, false);
  if (chip) {
    chip.setAttribute('title', t('Bild'));
    img.after(chip);
  }
}

function naturalHeight(doc: Document): number {
  const root = doc.documentElement.getBoundingClientRect().height;
  const body = doc.body;
  let bottom = 0;
  if (body) {
    const view = doc.defaultView;
    const margin = view ? parseFloat(view.getComputedStyle(body).marginBottom) || 0 : 0;
    bottom = body.getBoundingClientRect().bottom + margin;
  }
  return Math.ceil(Math.max(root, bottom));
}

export function MailBodyFrame({
  html,
  title,
  className,
  onMenu,
  zoom = 1,
  onZoom,
  onQuoteToggle,
  darkBg,
  onDocument,
}: MailBodyFrameProps) {
  const frameRef = useRef<HTMLIFrameElement>(null);
  const [height, setHeight] = useState(START_HEIGHT);
  const cleanup = useRef<(() => void) | null>(null);
  const latest = useRef({ onMenu, onZoom, onQuoteToggle, onDocument, zoom, darkBg });
  latest.current = { onMenu, onZoom, onQuoteToggle, onDocument, zoom, darkBg };

  const measure = useCallback(() => {
    const frame = frameRef.current;
    const doc = frame?.contentDocument;
    if (!frame || !doc?.documentElement) return;
    try {
      const fitted = fitMailFrame(frame);
      const next = fitted !== null ? fitted + 8 : naturalHeight(doc) + 8;
      if (next > 8) setHeight(next);
    } catch {
      // measuring is best effort
    }
  }, []);

  const applyZoom = useCallback((doc: Document, value: number) => {
    if (value === 1) doc.documentElement.style.removeProperty('zoom');
    else doc.documentElement.style.setProperty('zoom', String(value));
  }, []);

  const onLoad = useCallback(() => {
    cleanup.current?.();
    cleanup.current = null;
    const frame = frameRef.current;
    const doc = frame?.contentDocument;
    if (!frame || !doc?.documentElement) return;
    const undo: (() => void)[] = [];
    try {
      applyZoom(doc, latest.current.zoom);
      if (latest.current.darkBg) fixDarkContrast(doc, latest.current.darkBg);
      if (doc.body) linkPhoneNumbers(doc.body);
      undo.push(interceptMailLinks(doc));

      const onContext = (event: MouseEvent) => {
        if (event.shiftKey || !latest.current.onMenu) return;
        const target = event.target as Node | null;
        const element = target && target.nodeType === 1 ? (target as Element) : (target?.parentElement ?? doc.body);
        const box = frame.getBoundingClientRect();
        const selected = doc.getSelection()?.toString() ?? '';
        if (latest.current.onMenu(element, selected, { x: box.left + event.clientX, y: box.top + event.clientY })) {
          event.preventDefault();
        }
      };
      const onKey = (event: KeyboardEvent) => {
        if (!(event.ctrlKey || event.metaKey) || event.altKey || !latest.current.onZoom) return;
        const step = event.key === '+' || event.key === '=' ? 1 : event.key === '-' ? -1 : event.key === '0' ? 0 : null;
        if (step === null) return;
        event.preventDefault();
        latest.current.onZoom(step);
      };
      const onWheel = (event: WheelEvent) => {
        if (!event.ctrlKey || event.deltaY === 0 || !latest.current.onZoom) return;
        event.preventDefault();
        latest.current.onZoom(event.deltaY < 0 ? 1 : -1);
      };
      const onToggle = (event: Event) => {
        const details = event.target as HTMLDetailsElement | null;
        if (!details?.classList?.contains('qvl-quote')) return;
        latest.current.onQuoteToggle?.(details.open);
        measure();
      };
      doc.addEventListener('contextmenu', onContext);
      doc.addEventListener('keydown', onKey);
      doc.addEventListener('wheel', onWheel, { passive: false });
      doc.addEventListener('toggle', onToggle, true);
      undo.push(() => {
        doc.removeEventListener('contextmenu', onContext);
        doc.removeEventListener('keydown', onKey);
        doc.removeEventListener('wheel', onWheel);
        doc.removeEventListener('toggle', onToggle, true);
      });

      for (const img of Array.from(doc.images)) {
        if (!img.getAttribute('src')) continue;
        if (img.complete && img.naturalWidth === 0) markBroken(img);
        const onError = () => {
          markBroken(img);
          measure();
        };
        img.addEventListener('error', onError);
        img.addEventListener('load', measure);
      }

      if (typeof ResizeObserver === 'function') {
        const observer = new ResizeObserver(() => measure());
        observer.observe(doc.documentElement);
        undo.push(() => observer.disconnect());
      }
      window.addEventListener('resize', measure);
      undo.push(() => window.removeEventListener('resize', measure));
      latest.current.onDocument?.(doc);
    } catch {
      // a frame that cannot be prepared still shows its document
    }
    measure();
    cleanup.current = () => undo.forEach((run) => run());
  }, [applyZoom, measure]);

  useEffect(() => {
    const doc = frameRef.current?.contentDocument;
    if (doc?.documentElement) {
      applyZoom(doc, zoom);
      measure();
    }
  }, [zoom, applyZoom, measure]);

  useEffect(() => () => cleanup.current?.(), []);

  return (
    <iframe
      ref={frameRef}
      className={className}
      title={title}
      sandbox={MAIL_FRAME_SANDBOX}
      referrerPolicy="no-referrer"
      srcDoc={html}
      onLoad={onLoad}
      style={{ height, width: '100%', border: 0, display: 'block' }}
    />
  );
}

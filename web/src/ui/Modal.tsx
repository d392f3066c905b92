import { useEffect, useId, useLayoutEffect, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { t } from '../core/i18n.ts';
import './modal.css';

export interface ModalProps {
  title: string;
  onClose: () => void;
  children?: ReactNode;
  wide?: boolean;
  className?: string;
  overlayClassName?: string;
  role?: 'dialog' | 'alertdialog';
  describedBy?: string;
  /** false renders in place; otherwise at the end of the document body. */
  portal?: boolean;
}

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
  '[contenteditable="true"]',
].join(',');

function isVisible(element: HTMLElement): boolean {
  return element.offsetWidth > 0 || element.offsetHeight > 0 || element.getClientRects().length > 0;
}

function focusables(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(isVisible);
}

/** The top dialog is the one whose backdrop comes last in the document. */
function isTop(overlay: HTMLElement | null): boolean {
  if (!overlay) return false;
  const all = overlay.ownerDocument.querySelectorAll('.overlay');
  return all[all.length - 1] === overlay;
}

/** The frame of every dialog: stacking, Escape, backdrop press, focus trap. */
export function Modal({
  title,
  onClose,
  children,
  wide,
  className,
  overlayClassName,
  role = 'dialog',
  describedBy,
  portal,
}: ModalProps) {
  const overlayRef = useRef<HTMLDivElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const headingId = useId();
  // Taken at the first render, before an autofocused child moves the focus.
  const previousRef = useRef<Element | null | undefined>(undefined);
  if (previousRef.current === undefined) {
    previousRef.current = typeof document !== 'undefined' ? document.activeElement : null;
  }

  useLayoutEffect(() => {
    const box = boxRef.current;
    if (!box) return undefined;
    const doc = box.ownerDocument;
    const previous = previousRef.current as HTMLElement | null;
    if (!box.contains(doc.activeElement)) box.focus({ preventScroll: true });
    return () => {
      // The dialog's nodes may still be in the document while it unmounts:
      // focus inside it counts as lost too.
      const now = doc.activeElement;
      const focusGone = !now || now === doc.body || !now.isConnected || box.contains(now);
      if (previous && previous.isConnected && focusGone && typeof previous.focus === 'function') {
        previous.focus({ preventScroll: true });
      }
    };
  }, []);

  useEffect(() => {
    const overlay = overlayRef.current;
    const box = boxRef.current;
    if (!overlay || !box) return undefined;
    const doc = overlay.ownerDocument;
    const win = doc.defaultView ?? window;

    const onEscape = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || !isTop(overlay)) return;
      onCloseRef.current();
    };
    const onTab = (event: KeyboardEvent) => {
      if (event.key !== 'Tab' || !isTop(overlay)) return;
      const items = focusables(box);
      if (items.length === 0) return;
      const active = doc.activeElement;
      if (!active || active === doc.body || !box.contains(active)) return;
      const first = items[0]!;
      const last = items[items.length - 1]!;
      if (event.shiftKey && (active === first || active === box)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && active === last) {
        event.preventDefault();
        first.focus();
      }
    };
    win.addEventListener('keydown', onEscape);
    doc.addEventListener('keydown', onTab);
    return () => {
      win.removeEventListener('keydown', onEscape);
      doc.removeEventListener('keydown', onTab);
    };
  }, []);

  const frame = (
    <div
      ref={overlayRef}
      className={overlayClassName ? `overlay ${overlayClassName}` : 'overlay'}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onCloseRef.current();
      }}
    >
      <div
        ref={boxRef}
        className={['modal', wide ? 'wide' : '', className ?? ''].filter(Boolean).join(' ')}
        role={role}
        aria-modal="true"
        aria-label={title}
        aria-describedby={describedBy}
        tabIndex={-1}
      >
        <div className="modal-head">
          <h2 id={headingId}>{title}</h2>
          <button type="button" className="icon" aria-label={t('Schließen')} onClick={() => onCloseRef.current()}>
            ✕
          </button>
        </div>
        {children}
      </div>
    </div>
  );
  if (portal === false || typeof document === 'undefined') return frame;
  return createPortal(frame, document.body);
}

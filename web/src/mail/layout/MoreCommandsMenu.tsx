/**
 * The command bar's container: when its commands do not fit, it raises a
 * fit level (the style sheet hides optional commands per level) one step at
 * a time; what still does not fit scrolls sideways, by the wheel or by the
 * edge buttons "‹" and "›".
 *
 * The fit level is written straight to the element and measured in the same
 * pass, so a resize settles in one frame instead of one render per level.
 */
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { t } from '../../core/i18n.ts';
import './panes.css';

export interface MoreCommandsMenuProps {
  label: string;
  className?: string;
  wrapClassName?: string;
  fitLevels: number;
  nav?: boolean;
  children: ReactNode;
}

const TOLERANCE = 2;

/** The fit level to use: the first from 0 up that fits, else the last. */
export function chooseFitLevel(fitLevels: number, overflowsAt: (level: number) => boolean): number {
  for (let level = 0; level < fitLevels; level++) if (!overflowsAt(level)) return level;
  return fitLevels;
}

export function scrollStep(visibleWidth: number): number {
  return Math.max(200, visibleWidth * 0.6);
}

export function MoreCommandsMenu({ label, className, wrapClassName, fitLevels, nav, children }: MoreCommandsMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [edges, setEdges] = useState({ left: false, right: false });

  const measureEdges = useCallback(() => {
    const element = ref.current;
    if (!element) return;
    const left = element.scrollLeft > TOLERANCE;
    const right = element.scrollWidth - element.clientWidth - element.scrollLeft > TOLERANCE;
    setEdges((old) => (old.left === left && old.right === right ? old : { left, right }));
  }, []);

  const measure = useCallback(() => {
    const element = ref.current;
    if (!element) return;
    const level = chooseFitLevel(fitLevels, (candidate) => {
      element.dataset.fit = String(candidate);
      return element.scrollWidth - element.clientWidth > TOLERANCE;
    });
    element.dataset.fit = String(level);
    measureEdges();
  }, [fitLevels, measureEdges]);

  useLayoutEffect(measure, [measure, children]);

  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      if (element.scrollWidth - element.clientWidth <= TOLERANCE) return;
      if (Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
      element.scrollLeft += event.deltaY;
      event.preventDefault();
    };
    element.addEventListener('wheel', onWheel, { passive: false });
    element.addEventListener('scroll', measureEdges, { passive: true });
    const resize = typeof ResizeObserver === 'undefined' ? undefined : new ResizeObserver(measure);
    resize?.observe(element);
    const mutation = typeof MutationObserver === 'undefined' ? undefined : new MutationObserver(measure);
    mutation?.observe(element, { childList: true, subtree: true, characterData: true });
    return () => {
      element.removeEventListener('wheel', onWheel);
      element.removeEventListener('scroll', measureEdges);
      resize?.disconnect();
      mutation?.disconnect();
    };
  }, [measure, measureEdges]);

  const scroll = (direction: -1 | 1) => {
    const element = ref.current;
    if (!element) return;
    element.scrollBy?.({ left: direction * scrollStep(element.clientWidth), behavior: 'smooth' });
  };

  const Tag = nav ? 'nav' : 'div';
  return (
    <div className={'more-commands-wrap' + (wrapClassName ? ` ${wrapClassName}` : '')}>
      {edges.left && (
        <button type="button" className="more-commands-edge" title={t('Weitere Befehle')} aria-hidden="true" tabIndex={-1} onClick={() => scroll(-1)}>
          ‹
        </button>
      )}
      <Tag ref={ref} className={'more-commands' + (className ? ` ${className}` : '')} role={nav ? undefined : 'toolbar'} aria-label={label} data-fit="0">
        {children}
      </Tag>
      {edges.right && (
        <button type="button" className="more-commands-edge" title={t('Weitere Befehle')} aria-hidden="true" tabIndex={-1} onClick={() => scroll(1)}>
          ›
        </button>
      )}
    </div>
  );
}

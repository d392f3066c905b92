/**
 * Draggable widths of the folder pane and the message list, stored in
 * "tarvik-mail.pane-widths" and applied as the CSS variables "--folders-w"
 * and "--list-w" of the application element, so the grid of the main
 * screen stays the one place that lays the panes out.
 *
 * The separators sit over the panes' right edges; a drag never leaves less
 * than 360 px for the panes to the right, and the keyboard moves them by
 * 16 px (Home and End jump to the limits).
 */
import { useEffect, useLayoutEffect, useReducer, useRef, type KeyboardEvent, type PointerEvent } from 'react';
import { t } from '../../core/i18n.ts';
import './panes.css';

export type PaneName = 'folders' | 'list';

export const PANE_WIDTHS_KEY = 'tarvik-mail.pane-widths';
export const PANE_LIMITS: Readonly<Record<PaneName, readonly [number, number]>> = { folders: [160, 420], list: [260, 760] };
export const REST_MIN = 360;
const STEP = 16;
const VARIABLE: Record<PaneName, string> = { folders: '--folders-w', list: '--list-w' };
const PANE_SELECTOR: Record<PaneName, string> = { folders: '.folder-pane', list: '.message-list' };

export type PaneWidths = Partial<Record<PaneName, number>>;

/** Stored widths inside their limits; anything else is left out. */
export function readPaneWidths(): PaneWidths {
  const out: PaneWidths = {};
  try {
    const value = JSON.parse(localStorage.getItem(PANE_WIDTHS_KEY) ?? '{}') as Record<string, unknown>;
    for (const pane of ['folders', 'list'] as const) {
      const width = value?.[pane];
      const [low, high] = PANE_LIMITS[pane];
      if (typeof width === 'number' && Number.isFinite(width) && width >= low && width <= high) out[pane] = Math.round(width);
    }
  } catch {
    // no stored widths
  }
  return out;
}

function storePaneWidth(pane: PaneName, width: number | undefined): void {
  const next = readPaneWidths();
  if (width === undefined) delete next[pane];
  else next[pane] = width;
  try {
    localStorage.setItem(PANE_WIDTHS_KEY, JSON.stringify(next));
  } catch {
    // kept for this page
  }
}

/**
 * The width a drag asks for: the pointer minus the pane's left edge, in the
 * pane's limits and, above, what leaves 360 px for the rest of the window.
 */
export function clampPaneWidth(pane: PaneName, wanted: number, appWidth: number, othersWidth: number): number {
  const [low, high] = PANE_LIMITS[pane];
  const room = appWidth - othersWidth - REST_MIN;
  return Math.round(Math.max(low, Math.min(wanted, high, room)));
}

export function applyPaneWidths(app: HTMLElement, widths: PaneWidths = readPaneWidths()): void {
  for (const pane of ['folders', 'list'] as const) {
    const width = widths[pane];
    if (width === undefined) app.style.removeProperty(VARIABLE[pane]);
    else app.style.setProperty(VARIABLE[pane], `${width}px`);
  }
}

function appOf(element: Element | null): HTMLElement | null {
  return (element?.closest('.app') as HTMLElement | null) ?? null;
}

function Separator({ pane, label }: { pane: PaneName; label: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const drag = useRef<{ left: number; others: number; moved: boolean; width: number } | null>(null);
  const [, redraw] = useReducer((n: number) => n + 1, 0);

  const paneBox = () => appOf(ref.current)?.querySelector(PANE_SELECTOR[pane])?.getBoundingClientRect();
  const app = () => appOf(ref.current);
  const set = (width: number | undefined, store: boolean) => {
    const element = app();
    if (!element) return;
    if (width === undefined) element.style.removeProperty(VARIABLE[pane]);
    else element.style.setProperty(VARIABLE[pane], `${width}px`);
    if (store) storePaneWidth(pane, width);
    redraw();
  };
  /** Everything left of the pane plus the other resizable pane to its right. */
  const othersWidth = (box: DOMRect) => {
    const element = app()!;
    const appLeft = element.getBoundingClientRect().left;
    let others = box.left - appLeft;
    if (pane === 'folders') others += element.querySelector(PANE_SELECTOR.list)?.getBoundingClientRect().width ?? 0;
    return others;
  };
  const current = () => Math.round(paneBox()?.width ?? 0);

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    const box = paneBox();
    const element = app();
    if (!box || !element) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    drag.current = { left: box.left, others: othersWidth(box), moved: false, width: Math.round(box.width) };
    document.body.classList.add('pane-resizing');
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const state = drag.current;
    const element = app();
    if (!state || !element) return;
    const width = clampPaneWidth(pane, event.clientX - state.left, element.getBoundingClientRect().width, state.others);
    if (width !== state.width) state.moved = true;
    state.width = width;
    set(width, false);
  };
  const onPointerUp = () => {
    const state = drag.current;
    drag.current = null;
    document.body.classList.remove('pane-resizing');
    if (state?.moved) storePaneWidth(pane, state.width);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const box = paneBox();
    const element = app();
    if (!box || !element) return;
    const [low, high] = PANE_LIMITS[pane];
    const appWidth = element.getBoundingClientRect().width;
    let wanted: number;
    if (event.key === 'ArrowLeft') wanted = box.width - STEP;
    else if (event.key === 'ArrowRight') wanted = box.width + STEP;
    else if (event.key === 'Home') wanted = low;
    else if (event.key === 'End') wanted = high;
    else return;
    event.preventDefault();
    set(clampPaneWidth(pane, wanted, appWidth, othersWidth(box)), true);
  };

  const box = paneBox();
  const appBox = app()?.getBoundingClientRect();
  const place = box && appBox && box.width > 0 ? { left: box.right - appBox.left - 3, top: box.top - appBox.top, height: box.height } : undefined;
  const width = current();
  return (
    <div
      ref={ref}
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuenow={width || undefined}
      aria-valuemin={PANE_LIMITS[pane][0]}
      aria-valuemax={PANE_LIMITS[pane][1]}
      aria-valuetext={t('{n} Pixel', { n: String(width) })}
      title={t('Ziehen ändert die Breite, Doppelklick setzt sie zurück')}
      tabIndex={0}
      className={`pane-sep pane-sep-${pane}`}
      style={place ?? { visibility: 'hidden' }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerUp}
      onDoubleClick={() => set(undefined, true)}
      onKeyDown={onKeyDown}
    />
  );
}

/** The separators of the main screen; the list's only while the reader sits on the right. */
export function PaneResizer({ showList }: { showList: boolean }) {
  const anchor = useRef<HTMLSpanElement>(null);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useLayoutEffect(() => {
    const app = appOf(anchor.current);
    if (app) applyPaneWidths(app);
    redraw();
  }, []);
  useEffect(() => {
    const app = appOf(anchor.current);
    if (!app || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => redraw());
    observer.observe(app);
    for (const selector of Object.values(PANE_SELECTOR)) {
      const pane = app.querySelector(selector);
      if (pane) observer.observe(pane);
    }
    return () => observer.disconnect();
  }, []);
  return (
    <span ref={anchor} className="pane-resizer">
      <Separator pane="folders" label={t('Breite der Ordnerliste')} />
      {showList && <Separator pane="list" label={t('Breite der Mailliste')} />}
    </span>
  );
}

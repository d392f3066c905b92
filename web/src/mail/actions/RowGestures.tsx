/**
 * What a message row offers beyond a click: the quick action buttons
 * (read, flag, pin, archive, delete), the row menu by right click, menu key
 * and long press, the swipe with its revealed strip and light vibrations,
 * and dragging the row (or the checked rows) as
 * "application/x-quorvel-messages". The list wraps each row in
 * `SwipeableRow`; the decisions come from swipe.ts.
 */
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { noteTouchMenu, wasOpenedByLongPress, type MenuAnchor } from '../../ui/contextMenu.tsx';
import { t } from '../../core/i18n.ts';
import { MESSAGES_DRAG_TYPE } from './dragData.ts';
import './actions.css';
import type { QuickKind } from './messageMenu.ts';
import { clampSwipe, swipeDecision, SWIPE_ACTIONS, SWIPE_EXTRAS, type SwipeActionId, type SwipeActions, type SwipeChoice } from './swipe.ts';

const LONG_PRESS_MS = 520;
const MOVE_CANCEL = 8;
const DECIDE_AFTER = 10;
const SLIDE_OUT_MS = 160;

function vibrate(ms: number): void {
  try {
    navigator.vibrate?.(ms);
  } catch {
    // no vibration here
  }
}

function reducedMotion(): boolean {
  return (
    document.documentElement.getAttribute('data-motion') === 'reduced' ||
    (typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches)
  );
}

export interface RowGestureProps {
  /**
   * Which row the box shows. The list reuses its row boxes while it
   * scrolls; a new identity drops a swipe or press begun on the row before.
   */
  identity?: string;
  config: SwipeActions;
  /** Ids dragged with this row. */
  dragIds(): string[];
  onMenu(anchor: MenuAnchor): void;
  onQuick(kind: QuickKind): void;
  onSwipeExtra(action: SwipeActionId): void;
  state: { read: boolean; flagged: boolean; pinned: boolean };
  children: ReactNode;
}

const QUICK: { kind: QuickKind; icon: string; label(state: RowGestureProps['state']): string }[] = [
  { kind: 'read', icon: '✉', label: (s) => (s.read ? t('Als ungelesen markieren') : t('Als gelesen markieren')) },
  { kind: 'flag', icon: '⚑', label: (s) => (s.flagged ? t('Kennzeichnung entfernen') : t('Kennzeichnen')) },
  { kind: 'pin', icon: '📌', label: (s) => (s.pinned ? t('Lösen') : t('Anheften')) },
  { kind: 'archive', icon: '▤', label: () => t('Archivieren') },
  { kind: 'delete', icon: '🗑', label: () => t('Löschen') },
];

export function SwipeableRow({ identity, config, dragIds, onMenu, onQuick, onSwipeExtra, state, children }: RowGestureProps) {
  const [dx, setDx] = useState(0);
  const [leaving, setLeaving] = useState(false);
  const [shown, setShown] = useState(identity);
  const box = useRef<HTMLDivElement>(null);
  const touch = useRef<{ x: number; y: number; mode: 'undecided' | 'swipe' | 'scroll'; timer?: ReturnType<typeof setTimeout>; choice?: SwipeChoice; pressed?: boolean } | null>(null);
  if (shown !== identity) {
    setShown(identity);
    setDx(0);
    setLeaving(false);
  }
  useEffect(() => {
    // A press or swipe of the row shown before ends here (its long-press timer with it).
    const current = touch.current;
    if (current?.timer) clearTimeout(current.timer);
    touch.current = null;
  }, [identity]);

  const width = () => box.current?.offsetWidth || undefined;
  const stopPress = () => {
    if (touch.current?.timer) clearTimeout(touch.current.timer);
    if (touch.current) delete touch.current.timer;
  };
  const run = (choice: SwipeChoice) => {
    if (SWIPE_EXTRAS.has(choice.action)) onSwipeExtra(choice.action);
    else if (choice.action === 'archive' || choice.action === 'delete') {
      const kind = choice.action;
      if (reducedMotion()) onQuick(kind);
      else {
        setLeaving(true);
        setDx(choice.side === 'left' ? -(width() ?? 400) : width() ?? 400);
        setTimeout(() => {
          onQuick(kind);
          setLeaving(false);
          setDx(0);
        }, SLIDE_OUT_MS);
        return;
      }
    } else onQuick(choice.action as QuickKind);
    setDx(0);
  };

  const armed = touch.current?.choice;
  const strip = armed ? SWIPE_ACTIONS.find((a) => a.id === armed.action) : undefined;
  return (
    <div
      className="swipe-box"
      ref={box}
      draggable
      onDragStart={(event) => {
        event.dataTransfer.setData(MESSAGES_DRAG_TYPE, JSON.stringify(dragIds()));
        event.dataTransfer.effectAllowed = 'move';
      }}
      onContextMenu={(event) => {
        event.preventDefault();
        if (wasOpenedByLongPress()) return;
        onMenu({ x: event.clientX, y: event.clientY });
      }}
      onKeyDown={(event) => {
        if (event.key === 'ContextMenu' || (event.shiftKey && event.key === 'F10')) {
          event.preventDefault();
          const r = event.currentTarget.getBoundingClientRect();
          onMenu({ x: r.left + 40, y: r.top + r.height / 2 });
        }
      }}
      onTouchStart={(event) => {
        if (event.touches.length !== 1) return;
        const point = event.touches[0]!;
        const current: NonNullable<typeof touch.current> = { x: point.clientX, y: point.clientY, mode: 'undecided' };
        current.timer = setTimeout(() => {
          delete current.timer;
          current.pressed = true;
          current.mode = 'scroll';
          noteTouchMenu();
          vibrate(12);
          onMenu({ x: current.x, y: current.y });
        }, LONG_PRESS_MS);
        touch.current = current;
      }}
      onTouchMove={(event) => {
        const current = touch.current;
        const point = event.touches[0];
        if (!current || !point) return;
        const mx = point.clientX - current.x;
        const my = point.clientY - current.y;
        if (Math.abs(mx) > MOVE_CANCEL || Math.abs(my) > MOVE_CANCEL) stopPress();
        if (current.mode === 'undecided' && Math.max(Math.abs(mx), Math.abs(my)) > DECIDE_AFTER) current.mode = Math.abs(mx) > Math.abs(my) ? 'swipe' : 'scroll';
        if (current.mode !== 'swipe') return;
        const choice = swipeDecision(mx, width(), config);
        if (choice?.stage !== current.choice?.stage || choice?.action !== current.choice?.action) {
          if (choice) vibrate(choice.stage === 'long' ? 25 : 8);
        }
        if (choice) current.choice = choice;
        else delete current.choice;
        setDx(clampSwipe(mx, width(), config));
      }}
      onTouchEnd={(event) => {
        const current = touch.current;
        stopPress();
        touch.current = null;
        if (!current) return;
        if (current.pressed) {
          event.preventDefault();
          return;
        }
        if (current.mode === 'swipe') {
          event.preventDefault();
          if (current.choice) run(current.choice);
          else setDx(0);
        }
      }}
      onTouchCancel={() => {
        stopPress();
        touch.current = null;
        setDx(0);
      }}
    >
      {dx !== 0 && (
        <div
          className={'swipe-strip ' + (dx < 0 ? 'left' : 'right')}
          style={{ background: strip?.color ?? 'var(--line)' }}
          aria-hidden="true"
        >
          {strip && (
            <span>
              {strip.icon} {t(strip.label)}
            </span>
          )}
        </div>
      )}
      <div className={'swipe-content' + (leaving ? ' leaving' : '')} style={dx !== 0 ? { transform: `translateX(${dx}px)` } : undefined}>
        {children}
      </div>
      <div className="quick-actions" role="group" aria-label={t('Schnellaktionen')}>
        {QUICK.map((q) => (
          <button
            key={q.kind}
            type="button"
            className={'quick-' + q.kind}
            title={q.label(state)}
            aria-label={q.label(state)}
            onClick={(event) => {
              event.stopPropagation();
              onQuick(q.kind);
            }}
          >
            {q.icon}
          </button>
        ))}
      </div>
    </div>
  );
}

/**
 * Pull to refresh on the message list of touch screens: a downward pull of
 * the list while it is scrolled to the top moves an indicator by half the
 * pull (at most 96 px); from a pull of 64 px it is armed, and letting go runs
 * the refresh, which shows for at least 450 ms. The gesture is decided
 * after 10 px and only counts when mostly vertical, so swipes on rows stay
 * theirs. Listeners sit on the element itself (passive where they can),
 * because a pull must never cost the list its scrolling.
 */
import { useEffect, useRef, useState, type RefObject } from 'react';
import { t } from '../core/i18n.ts';

const DECIDE = 10;
const MAX = 96;
const ARMED = 64;
const MIN_SHOWN = 450;

/** The indicator's offset for a pull of `dy` pixels. */
export function pullOffset(dy: number): number {
  return Math.max(0, Math.min(MAX, dy / 2));
}

type Phase = { kind: 'idle' } | { kind: 'pulling'; offset: number; armed: boolean } | { kind: 'refreshing' };

export function usePullToRefresh(element: RefObject<HTMLElement | null>, onRefresh: (() => Promise<unknown>) | undefined): Phase {
  const [phase, setPhase] = useState<Phase>({ kind: 'idle' });
  const latest = useRef(onRefresh);
  latest.current = onRefresh;
  const enabled = onRefresh !== undefined;

  useEffect(() => {
    const node = element.current;
    if (!node || !enabled) return;
    let start: { x: number; y: number } | undefined;
    let pulling = false;
    let distance = 0;
    let busy = false;
    const reset = () => {
      start = undefined;
      pulling = false;
      distance = 0;
    };
    const onStart = (event: TouchEvent) => {
      if (busy || event.touches.length !== 1 || node.scrollTop > 0) return reset();
      const touch = event.touches[0]!;
      start = { x: touch.clientX, y: touch.clientY };
      pulling = false;
    };
    const onMove = (event: TouchEvent) => {
      if (!start) return;
      const touch = event.touches[0]!;
      const dx = touch.clientX - start.x;
      const dy = touch.clientY - start.y;
      if (!pulling) {
        if (Math.abs(dx) < DECIDE && Math.abs(dy) < DECIDE) return;
        if (dy <= 0 || Math.abs(dy) <= 1.5 * Math.abs(dx)) return reset();
        pulling = true;
      }
      if (event.cancelable) event.preventDefault();
      distance = dy;
      setPhase({ kind: 'pulling', offset: pullOffset(dy), armed: dy >= ARMED });
    };
    const onEnd = () => {
      const armed = pulling && distance >= ARMED;
      const wasPulling = pulling;
      reset();
      if (!armed) {
        if (wasPulling) setPhase({ kind: 'idle' });
        return;
      }
      busy = true;
      navigator.vibrate?.(10);
      setPhase({ kind: 'refreshing' });
      const shown = new Promise((resolve) => setTimeout(resolve, MIN_SHOWN));
      void Promise.allSettled([latest.current?.(), shown]).then(() => {
        busy = false;
        setPhase({ kind: 'idle' });
      });
    };
    node.addEventListener('touchstart', onStart, { passive: true });
    node.addEventListener('touchmove', onMove, { passive: false });
    node.addEventListener('touchend', onEnd);
    node.addEventListener('touchcancel', onEnd);
    return () => {
      node.removeEventListener('touchstart', onStart);
      node.removeEventListener('touchmove', onMove);
      node.removeEventListener('touchend', onEnd);
      node.removeEventListener('touchcancel', onEnd);
    };
  }, [element, enabled]);
  return phase;
}

export function PullIndicator({ phase }: { phase: Phase }) {
  if (phase.kind === 'idle') return null;
  const text =
    phase.kind === 'refreshing' ? t('Wird aktualisiert …') : phase.armed ? t('Loslassen zum Aktualisieren') : t('Zum Aktualisieren nach unten ziehen');
  return (
    <div className="pull-refresh" role="status" style={{ height: phase.kind === 'refreshing' ? ARMED : phase.offset }}>
      {text}
    </div>
  );
}

/**
 * The strip of the anchor's week above the day view on narrow screens: a tap
 * picks a day, a swipe turns the week, and a dot marks days with
 * appointments (read for the strip's own week, so it never waits for the
 * view's range).
 */
import { useEffect, useMemo, useRef, useState } from 'react';
import { t } from '../core/i18n.ts';
import type { Services } from '../services/contracts.ts';
import { dayKey, eventOnDay, loadRange, swipeDirection, visibleDays } from './model/dates.ts';
import { format } from './viewParts.tsx';

/** The seven days of the anchor's week above the day view on narrow screens; a dot marks days with appointments. */
export function WeekStrip({
  backend,
  anchor,
  today,
  online,
  onChoose,
  onWeek,
}: {
  backend: Services['calendar'];
  anchor: Date;
  today: Date;
  online: boolean;
  onChoose: (day: Date) => void;
  onWeek: (direction: 1 | -1) => void;
}) {
  const week = useMemo(() => visibleDays('week', anchor), [anchor]);
  const [busy, setBusy] = useState<Set<string>>(new Set());
  const swipe = useRef<{ x: number; y: number; at: number } | null>(null);
  const from = week[0]!.toISOString();
  useEffect(() => {
    let current = true;
    if (!online) {
      setBusy(new Set());
      return undefined;
    }
    const range = loadRange(week);
    backend.listEvents(range.from, range.to).then(
      (list) => {
        if (!current) return;
        const keys = new Set<string>();
        for (const event of list) {
          if (event.isCancelled) continue;
          for (const day of week) if (eventOnDay(event, day)) keys.add(dayKey(day));
        }
        setBusy(keys);
      },
      () => current && setBusy(new Set()),
    );
    return () => {
      current = false;
    };
    // the week is known by its first day
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [backend, from, online]);
  return (
    <div
      className="cal-strip"
      onPointerDown={(e) => {
        e.stopPropagation();
        swipe.current = { x: e.clientX, y: e.clientY, at: e.timeStamp };
      }}
      onPointerUp={(e) => {
        e.stopPropagation();
        const start = swipe.current;
        swipe.current = null;
        if (!start) return;
        const direction = swipeDirection(e.clientX - start.x, e.clientY - start.y, e.timeStamp - start.at, 50);
        if (direction !== 0) onWeek(direction);
      }}
    >
      {week.map((day) => (
        <button
          key={dayKey(day)}
          type="button"
          aria-pressed={dayKey(day) === dayKey(anchor)}
          className={dayKey(day) === dayKey(today) ? 'today' : undefined}
          onClick={() => onChoose(day)}
        >
          <span>{format(day, { weekday: 'narrow' })}</span>
          <span>{day.getDate()}</span>
          {busy.has(dayKey(day)) && <span className="cal-strip-dot" aria-label={t('Termine')} />}
        </button>
      ))}
    </div>
  );
}

/**
 * The time grid of the day, work-week and week views: all-day row, hour
 * rows, the current-time line, events laid out side by side, and moving or
 * resizing an event by pointer drag in 15-minute steps (with a ghost of the
 * new place until the back-end confirms). Its own file because the drag
 * logic is the largest single part of the calendar screen.
 */
import { useLayoutEffect, useRef, type PointerEvent as ReactPointerEvent } from 'react';
import { t } from '../core/i18n.ts';
import { getPref } from '../core/prefs.ts';
import type { Forecast } from './model/weather.ts';
import {
  atMinute,
  dayKey,
  draggableInGrid,
  eventOnDay,
  layoutDay,
  movedTimes,
  resizedEnd,
  startOfDay,
  wallMinutes,
} from './model/dates.ts';
import {
  chipClass,
  chipStyle,
  ChipText,
  DRAG_THRESHOLD,
  type DragState,
  format,
  type Ghost,
  HOUR_PX,
  type LoadedEvent,
  secondZone,
  TIME,
  zoneName,
  zoneTime,
} from './viewParts.tsx';

export interface GridProps {
  days: Date[];
  today: Date;
  events: LoadedEvent[];
  colorOf: (event: LoadedEvent) => string;
  movable: (event: LoadedEvent) => boolean;
  onOpen: (event: LoadedEvent) => void;
  onMove: (event: LoadedEvent, start: string, end: string) => Promise<void>;
  onCreate: (start: Date) => void;
  onSlotMenu: (start: Date, x: number, y: number) => void;
  onEventMenu: (event: LoadedEvent, x: number, y: number) => void;
}

export function TimeGrid({
  days,
  today,
  clock,
  events,
  ghost,
  setGhost,
  colorOf,
  movable,
  onOpen,
  onMove,
  onCreate,
  onSlotMenu,
  onEventMenu,
  weather = {},
}: GridProps & { clock: Date; ghost: Ghost | null; setGhost: (ghost: Ghost | null) => void; weather?: Forecast }) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const columnsRef = useRef<(HTMLDivElement | null)[]>([]);
  const dragRef = useRef<DragState | null>(null);
  const clickBlockedRef = useRef(false);
  const zone = secondZone();
  const workStart = Number(getPref('workStart')) || 8;
  const workEnd = Number(getPref('workEnd')) || 17;

  useLayoutEffect(() => {
    const box = scrollRef.current;
    if (box) box.scrollTop = Math.max(0, HOUR_PX * (workStart - 1) - 12);
  }, [workStart, days.length]);

  const pointAt = (x: number, y: number): { day: Date; minute: number } | null => {
    let index = columnsRef.current.findIndex((column) => {
      if (!column) return false;
      const rect = column.getBoundingClientRect();
      return x >= rect.left && x < rect.right;
    });
    if (index < 0) {
      const first = columnsRef.current[0]?.getBoundingClientRect();
      index = first && x < first.left ? 0 : days.length - 1;
    }
    const column = columnsRef.current[index];
    if (!column) return null;
    const rect = column.getBoundingClientRect();
    return { day: days[index]!, minute: ((y - rect.top) / HOUR_PX) * 60 };
  };

  const startDrag = (event: LoadedEvent, mode: DragState['mode'], pointer: ReactPointerEvent) => {
    if (pointer.button !== 0 || (pointer.pointerType !== 'mouse' && pointer.pointerType !== 'pen')) return;
    if (!movable(event) || !draggableInGrid(event)) return;
    pointer.stopPropagation();
    const point = pointAt(pointer.clientX, pointer.clientY);
    const start = new Date(event.start);
    const duration = Math.round((Date.parse(event.end) - Date.parse(event.start)) / 60_000);
    dragRef.current = {
      event,
      mode,
      x: pointer.clientX,
      y: pointer.clientY,
      grab: point ? point.minute - wallMinutes(start) : 0,
      duration,
      active: false,
      ghost: null,
    };
    const move = (e: PointerEvent) => {
      const drag = dragRef.current;
      if (!drag) return;
      if (!drag.active && Math.hypot(e.clientX - drag.x, e.clientY - drag.y) < DRAG_THRESHOLD) return;
      drag.active = true;
      const at = pointAt(e.clientX, e.clientY);
      if (!at) return;
      if (drag.mode === 'move') {
        const times = movedTimes(at.day, at.minute - drag.grab, drag.duration);
        drag.ghost = { day: at.day, ...times };
      } else {
        const origin = new Date(drag.event.start);
        const day = startOfDay(origin);
        const endMinute = wallMinutes(origin) + drag.duration + ((e.clientY - drag.y) / HOUR_PX) * 60;
        drag.ghost = { day, start: origin, end: resizedEnd(day, wallMinutes(origin), endMinute) };
      }
      setGhost({ id: drag.event.id, start: drag.ghost.start, end: drag.ghost.end });
    };
    const finish = (commit: boolean) => {
      const drag = dragRef.current;
      dragRef.current = null;
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('keydown', key);
      setGhost(null);
      if (!drag?.active) return;
      clickBlockedRef.current = true;
      setTimeout(() => (clickBlockedRef.current = false), 0);
      if (commit && drag.ghost) void onMove(drag.event, drag.ghost.start.toISOString(), drag.ghost.end.toISOString());
    };
    // Where the pointer is let go counts, even when the moves before it were
    // coalesced on a busy machine and the last one seen lies short of it.
    const up = (e: PointerEvent) => {
      move(e);
      finish(true);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') finish(false);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('keydown', key);
  };

  const shown = (event: LoadedEvent): LoadedEvent =>
    ghost && ghost.id === event.id ? { ...event, start: ghost.start.toISOString(), end: ghost.end.toISOString() } : event;
  const all = events.map(shown);

  return (
    <div
      className={zone ? 'cal-grid two-zones' : 'cal-grid'}
      style={{ ['--cal-days' as string]: days.length }}
    >
      <div className="cal-grid-head">
        <div className="cal-hours-gap">
          {zone && (
            <span className="cal-zone-names">
              <span>{zoneName(zone, days[0]!)}</span>
              <span>{t('Hier')}</span>
            </span>
          )}
        </div>
        {days.map((day) => (
          <div key={dayKey(day)} className={dayKey(day) === dayKey(today) ? 'cal-day-head today' : 'cal-day-head'} role="columnheader">
            {format(day, { weekday: 'short', day: 'numeric', month: 'numeric' })}
            {weather[dayKey(day)] && (
              <span
                className="cal-day-weather"
                title={t('{weather}, {max}° / {min}°', { weather: t(weather[dayKey(day)]!.label), max: weather[dayKey(day)]!.max, min: weather[dayKey(day)]!.min })}
              >
                {' '}
                {weather[dayKey(day)]!.icon} {weather[dayKey(day)]!.max}°
              </span>
            )}
          </div>
        ))}
      </div>
      <div className="cal-allday">
        <div className="cal-hours-gap">{t('ganztägig')}</div>
        {days.map((day) => (
          <div
            key={dayKey(day)}
            className="cal-allday-cell"
            onDoubleClick={(e) => e.target === e.currentTarget && onCreate(new Date(day.getFullYear(), day.getMonth(), day.getDate(), 9))}
            onContextMenu={(e) => {
              if (e.target !== e.currentTarget) return;
              e.preventDefault();
              onSlotMenu(new Date(day.getFullYear(), day.getMonth(), day.getDate(), 9), e.clientX, e.clientY);
            }}
          >
            {all
              .filter((event) => event.isAllDay && eventOnDay(event, day))
              .map((event) => (
                <button
                  key={event.id}
                  type="button"
                  className={chipClass(event)}
                  style={chipStyle(colorOf(event))}
                  onClick={() => onOpen(event)}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    onEventMenu(event, e.clientX, e.clientY);
                  }}
                >
                  <ChipText event={event} />
                </button>
              ))}
          </div>
        ))}
      </div>
      <div
        className="cal-scroll"
        ref={scrollRef}
        tabIndex={0}
        aria-label={t('Zeitraster')}
        onKeyDown={(e) => {
          if (e.key !== 'Enter' || e.target !== e.currentTarget) return;
          e.preventDefault();
          const day = days.find((item) => dayKey(item) === dayKey(today)) ?? days[0]!;
          const hour = Math.min(23, Math.ceil(e.currentTarget.scrollTop / HOUR_PX));
          onCreate(new Date(day.getFullYear(), day.getMonth(), day.getDate(), hour));
        }}
      >
        <div className="cal-hours">
          {Array.from({ length: 24 }, (_, hour) => (
            <div key={hour} className="cal-hour-label" style={{ height: HOUR_PX }}>
              {hour > 0 && zone && <span className="cal-zone-hour">{zoneTime(zone, atMinute(days[0]!, hour * 60))}</span>}
              {hour > 0 ? format(new Date(2000, 0, 1, hour), TIME) : ''}
            </div>
          ))}
        </div>
        {days.map((day, index) => {
          const weekday = day.getDay() !== 0 && day.getDay() !== 6;
          const placed = layoutDay(
            all.filter((event) => !event.isAllDay && eventOnDay(event, day)),
            day,
          );
          return (
            <div
              key={dayKey(day)}
              className="cal-column"
              data-day={dayKey(day)}
              ref={(element) => {
                columnsRef.current[index] = element;
              }}
              style={{ height: HOUR_PX * 24 }}
              onClick={(e) => {
                if (e.target !== e.currentTarget) return;
                const rect = e.currentTarget.getBoundingClientRect();
                const minute = Math.floor((((e.clientY - rect.top) / HOUR_PX) * 60) / 30) * 30;
                onCreate(new Date(day.getFullYear(), day.getMonth(), day.getDate(), 0, minute));
              }}
              onContextMenu={(e) => {
                if (e.target !== e.currentTarget) return;
                e.preventDefault();
                const rect = e.currentTarget.getBoundingClientRect();
                const minute = Math.floor((((e.clientY - rect.top) / HOUR_PX) * 60) / 30) * 30;
                onSlotMenu(new Date(day.getFullYear(), day.getMonth(), day.getDate(), 0, minute), e.clientX, e.clientY);
              }}
            >
              {weekday && (
                <div className="cal-work" style={{ top: workStart * HOUR_PX, height: Math.max(0, workEnd - workStart) * HOUR_PX }} />
              )}
              {dayKey(day) === dayKey(today) && <div className="cal-now" style={{ top: (wallMinutes(clock) / 60) * HOUR_PX }} />}
              {placed.map(({ event, top, bottom, column, columns, span }) => {
                const width = span / columns;
                const canMove = movable(event) && draggableInGrid(event);
                const extra = [bottom - top < 45 ? 'compact' : '', width < 0.3 ? 'narrow' : '', ghost?.id === event.id ? 'dragging' : '']
                  .filter(Boolean)
                  .join(' ');
                return (
                  <div
                    key={event.id}
                    role="button"
                    tabIndex={0}
                    data-event-id={event.id}
                    className={chipClass(event, extra)}
                    style={{
                      ...chipStyle(colorOf(event)),
                      top: (top / 60) * HOUR_PX,
                      height: ((bottom - top) / 60) * HOUR_PX,
                      left: `${(column / columns) * 100}%`,
                      width: `${width * 100}%`,
                    }}
                    onPointerDown={(e) => startDrag(event, 'move', e)}
                    onClick={() => {
                      if (!clickBlockedRef.current) onOpen(event);
                    }}
                    onContextMenu={(e) => {
                      e.preventDefault();
                      onEventMenu(event, e.clientX, e.clientY);
                    }}
                    onKeyDown={(e) => {
                      if (e.key === 'Enter' || e.key === ' ') {
                        e.preventDefault();
                        onOpen(event);
                      }
                    }}
                  >
                    <ChipText event={event} />
                    {canMove && (
                      <span className="cal-resize" aria-hidden="true" onPointerDown={(e) => startDrag(event, 'resize', e)} />
                    )}
                  </div>
                );
              })}
            </div>
          );
        })}
      </div>
    </div>
  );
}

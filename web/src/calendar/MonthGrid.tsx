/**
 * The month view (weeks of day cells with a few chips each, events dragged
 * between days by whole days) and the agenda view (the range's events as a
 * list by day). The two views without a time axis.
 */
import { t } from '../core/i18n.ts';
import { dayKey, daysBetween, eventsOfDay, shiftedByDays, startOfDay } from './model/dates.ts';
import { meetingLabel } from './model/meetings.ts';
import {
  allDayDate,
  chipClass,
  chipStyle,
  DRAG_TYPE,
  format,
  LONG_DATE,
  MONTH_CHIPS,
  timeText,
  whenText,
} from './viewParts.tsx';
import type { GridProps } from './TimeGrid.tsx';

export function MonthGrid({
  days,
  anchor,
  today,
  events,
  colorOf,
  movable,
  onOpen,
  onMove,
  onShowDay,
  onCreate,
  onSlotMenu,
  onEventMenu,
}: GridProps & { anchor: Date; onShowDay: (day: Date) => void }) {
  const dropOn = (day: Date, id: string) => {
    const event = events.find((item) => item.id === id);
    if (!event || !movable(event)) return;
    const first = event.isAllDay ? allDayDate(event.start) : startOfDay(new Date(event.start));
    const shift = daysBetween(first, day);
    if (shift === 0) return;
    const moved = shiftedByDays(event, shift);
    void onMove(event, moved.start, moved.end);
  };
  return (
    <div className="cal-month" role="grid">
      {days.slice(0, 7).map((day) => (
        <div key={'h' + dayKey(day)} className="cal-month-head" role="columnheader">
          {format(day, { weekday: 'short' })}
        </div>
      ))}
      {days.map((day) => {
        const list = eventsOfDay(events, day);
        const label = format(day, LONG_DATE);
        const classes = ['cal-month-cell'];
        if (day.getMonth() !== anchor.getMonth()) classes.push('other');
        if (dayKey(day) === dayKey(today)) classes.push('today');
        return (
          <div
            key={dayKey(day)}
            className={classes.join(' ')}
            role="gridcell"
            data-day={dayKey(day)}
            onDragOver={(e) => {
              if (e.dataTransfer.types.includes(DRAG_TYPE)) e.preventDefault();
            }}
            onDrop={(e) => {
              const id = e.dataTransfer.getData(DRAG_TYPE);
              if (id) {
                e.preventDefault();
                dropOn(day, id);
              }
            }}
            onDoubleClick={(e) => e.target === e.currentTarget && onCreate(new Date(day.getFullYear(), day.getMonth(), day.getDate(), 9))}
            onContextMenu={(e) => {
              if (e.target !== e.currentTarget) return;
              e.preventDefault();
              onSlotMenu(new Date(day.getFullYear(), day.getMonth(), day.getDate(), 9), e.clientX, e.clientY);
            }}
          >
            <button type="button" className="cal-month-day" aria-label={t('{date} als Tag anzeigen', { date: label })} onClick={() => onShowDay(day)}>
              {day.getDate()}
            </button>
            {list.slice(0, MONTH_CHIPS).map((event) => (
              <button
                key={event.id}
                type="button"
                className={chipClass(event)}
                style={chipStyle(colorOf(event))}
                draggable={movable(event)}
                onDragStart={(e) => {
                  e.dataTransfer.setData(DRAG_TYPE, event.id);
                  e.dataTransfer.effectAllowed = 'move';
                }}
                onClick={() => onOpen(event)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  onEventMenu(event, e.clientX, e.clientY);
                }}
              >
                {!event.isAllDay && <span className="cal-chip-time">{timeText(event.start)} </span>}
                <span className="cal-chip-subject">{event.subject}</span>
              </button>
            ))}
            {list.length > MONTH_CHIPS && (
              <button type="button" className="cal-more" onClick={() => onShowDay(day)}>
                {t('+{count} weitere', { count: list.length - MONTH_CHIPS })}
              </button>
            )}
          </div>
        );
      })}
    </div>
  );
}

export function Agenda({
  days,
  today,
  events,
  colorOf,
  onOpen,
}: Pick<GridProps, 'days' | 'today' | 'events' | 'colorOf' | 'onOpen'>) {
  const groups = days.map((day) => ({ day, list: eventsOfDay(events, day) })).filter((group) => group.list.length > 0);
  if (groups.length === 0) return <p className="cal-agenda-empty">{t('Keine Termine in diesem Zeitraum.')}</p>;
  return (
    <div className="cal-agenda">
      {groups.map(({ day, list }) => (
        <section key={dayKey(day)} className="cal-agenda-day" data-day={dayKey(day)}>
          <h3>
            {format(day, { weekday: 'long', day: 'numeric', month: 'long' })}
            {dayKey(day) === dayKey(today) && <span className="cal-agenda-today"> · {t('Heute')}</span>}
          </h3>
          <ul>
            {list.map((event) => (
              <li key={event.id}>
                <button type="button" className={chipClass(event, 'cal-agenda-entry')} style={chipStyle(colorOf(event))} onClick={() => onOpen(event)}>
                  <span className="cal-chip-time">{whenText(event)}</span>
                  <span className="cal-chip-subject">{event.subject}</span>
                  {event.location && <span className="cal-chip-location"> · {event.location}</span>}
                  {event.onlineMeeting && event.location !== meetingLabel(event.onlineMeeting.provider) && (
                    <span className="cal-chip-meeting"> · {t(meetingLabel(event.onlineMeeting.provider))}</span>
                  )}
                </button>
              </li>
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}

/**
 * The two mini months beside the calendar: the anchor's month and the next,
 * six weeks each with the ISO week in a first column. The visible days are
 * highlighted; arrow keys move by a day or a week, Home and End go to the
 * week's ends, and choosing a day sets the anchor.
 */
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { t, uiLocale } from '../core/i18n.ts';
import { addDays, dayKey, isoWeek, mondayOf } from './model/dates.ts';

interface MiniMonthsProps {
  anchor: Date;
  today: Date;
  visible: readonly Date[];
  onChoose: (day: Date) => void;
}

export function MiniMonths({ anchor, today, visible, onChoose }: MiniMonthsProps) {
  const [focused, setFocused] = useState<Date>(anchor);
  const boxRef = useRef<HTMLDivElement>(null);
  const moved = useRef(false);
  useEffect(() => setFocused(anchor), [anchor]);
  useEffect(() => {
    if (!moved.current) return;
    moved.current = false;
    boxRef.current?.querySelector<HTMLButtonElement>(`button[data-day="${dayKey(focused)}"]`)?.focus();
  }, [focused]);

  const shown = new Set(visible.map(dayKey));
  const months = [new Date(anchor.getFullYear(), anchor.getMonth(), 1), new Date(anchor.getFullYear(), anchor.getMonth() + 1, 1)];
  const monthName = new Intl.DateTimeFormat(uiLocale, { month: 'long', year: 'numeric' });
  const weekdayName = new Intl.DateTimeFormat(uiLocale, { weekday: 'narrow' });
  const fullDate = new Intl.DateTimeFormat(uiLocale, { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' });

  const onKey = (event: KeyboardEvent, day: Date) => {
    const weekday = (day.getDay() + 6) % 7;
    const step: Record<string, number> = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -7, ArrowDown: 7, Home: -weekday, End: 6 - weekday };
    const shift = step[event.key];
    if (shift === undefined) return;
    event.preventDefault();
    moved.current = true;
    const next = addDays(day, shift);
    // a day outside both months brings its month into view
    if (next.getMonth() !== months[0]!.getMonth() && next.getMonth() !== months[1]!.getMonth()) onChoose(next);
    setFocused(next);
  };

  return (
    <div className="cal-minis" ref={boxRef}>
      {months.map((month) => {
        const first = mondayOf(month);
        return (
          <table key={dayKey(month)} className="cal-mini">
            <caption>{monthName.format(month)}</caption>
            <thead>
              <tr>
                <th scope="col">{t('KW')}</th>
                {Array.from({ length: 7 }, (_, index) => (
                  <th key={index} scope="col">
                    {weekdayName.format(addDays(first, index))}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {Array.from({ length: 6 }, (_, week) => {
                const monday = addDays(first, week * 7);
                return (
                  <tr key={week}>
                    <th scope="row" className="cal-mini-week">
                      {isoWeek(monday)}
                    </th>
                    {Array.from({ length: 7 }, (_, index) => {
                      const day = addDays(monday, index);
                      const key = dayKey(day);
                      const classes = [
                        day.getMonth() !== month.getMonth() ? 'other' : '',
                        shown.has(key) ? 'shown' : '',
                        key === dayKey(today) ? 'today' : '',
                      ].filter(Boolean);
                      const inMonth = day.getMonth() === month.getMonth();
                      return (
                        <td key={key}>
                          <button
                            type="button"
                            data-day={inMonth ? key : undefined}
                            className={classes.join(' ')}
                            aria-label={fullDate.format(day)}
                            aria-current={key === dayKey(today) ? 'date' : undefined}
                            tabIndex={inMonth && key === dayKey(focused) ? 0 : -1}
                            onKeyDown={(event) => onKey(event, day)}
                            onClick={() => onChoose(day)}
                          >
                            {day.getDate()}
                          </button>
                        </td>
                      );
                    })}
                  </tr>
                );
              })}
            </tbody>
          </table>
        );
      })}
    </div>
  );
}

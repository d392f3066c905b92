/**
 * Day and time of the public booking page: the duration choice, a month
 * calendar (Monday first) that marks the days with free times and pages
 * between the months that have some, the day's times grouped by part of
 * the day, and the time-zone choice. Days are keyed in the selected zone,
 * so a guest abroad sees the days and times of their own clock.
 */
import { useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { t } from '../../core/i18n.ts';
import { groupTimes } from '../model/guestIcs.ts';
import { zoneList, type ZoneFormat } from './pageData.ts';

export interface DurationChoice {
  minutes: number;
  price: string;
}

interface Props {
  slots: readonly string[];
  format: ZoneFormat;
  locale: string;
  zone: string;
  onZone(zone: string): void;
  durations: readonly DurationChoice[];
  minutes: number;
  onMinutes(minutes: number): void;
  day: string;
  onDay(day: string): void;
  time: string;
  onTime(slot: string): void;
  step: 'day' | 'time';
  /** The heading and the text for no times at all, when the step is not the booking's own (moving a booking). */
  heading?: string;
  emptyText?: string;
}

const GROUP_LABELS = { morning: 'Vormittag', afternoon: 'Nachmittag', evening: 'Abend' } as const;

function monthOf(day: string): string {
  return day.slice(0, 7);
}

function shiftMonth(month: string, by: number): string {
  const [y, m] = month.split('-').map(Number) as [number, number];
  const date = new Date(Date.UTC(y, m - 1 + by, 1));
  return date.toISOString().slice(0, 7);
}

/** The days of a month as "YYYY-MM-DD", with the blanks before the first Monday. */
function monthGrid(month: string): (string | null)[] {
  const [y, m] = month.split('-').map(Number) as [number, number];
  const first = new Date(Date.UTC(y, m - 1, 1));
  const count = new Date(Date.UTC(y, m, 0)).getUTCDate();
  const blanks = (first.getUTCDay() + 6) % 7;
  return [...Array.from({ length: blanks }, () => null), ...Array.from({ length: count }, (_, i) => `${month}-${String(i + 1).padStart(2, '0')}`)];
}

function dayLabel(day: string, locale: string, options: Intl.DateTimeFormatOptions): string {
  const [y, m, d] = day.split('-').map(Number) as [number, number, number];
  return new Intl.DateTimeFormat(locale, { ...options, timeZone: 'UTC' }).format(new Date(Date.UTC(y, m - 1, d, 12)));
}

export function SlotStep(props: Props) {
  const { slots, format, locale } = props;
  const byDay = useMemo(() => {
    const map = new Map<string, string[]>();
    for (const slot of slots) {
      const key = format.dayKey(slot);
      map.set(key, [...(map.get(key) ?? []), slot]);
    }
    return map;
  }, [slots, format]);
  const freeDays = useMemo(() => [...byDay.keys()].sort(), [byDay]);
  const [shown, setShown] = useState(() => monthOf(props.day || freeDays[0] || format.dayKey(Date.now())));
  const grid = useRef<HTMLDivElement>(null);
  const months = [...new Set(freeDays.map(monthOf))];
  const inMonth = freeDays.filter((d) => monthOf(d) === shown);
  const later = freeDays.find((d) => monthOf(d) > shown);
  const several = props.durations.length > 1;

  const moveFocus = (event: KeyboardEvent<HTMLButtonElement>, day: string) => {
    const [y, m, d] = day.split('-').map(Number) as [number, number, number];
    const count = new Date(Date.UTC(y, m, 0)).getUTCDate();
    const moves: Record<string, number> = { ArrowLeft: d - 1, ArrowRight: d + 1, ArrowUp: d - 7, ArrowDown: d + 7, Home: 1, End: count };
    const target = moves[event.key];
    if (target === undefined) return;
    event.preventDefault();
    const next = Math.min(count, Math.max(1, target));
    grid.current?.querySelector<HTMLButtonElement>(`[data-day="${shown}-${String(next).padStart(2, '0')}"]`)?.focus();
  };

  const daySlots = props.day ? (byDay.get(props.day) ?? []) : [];
  const zones = useMemo(() => zoneList(props.zone), [props.zone]);

  return (
    <section className="qb-step" aria-labelledby="qb-slot-heading">
      <h2 id="qb-slot-heading">{props.heading ?? (props.step === 'time' ? t('Uhrzeit wählen') : several ? t('Dauer und Tag wählen') : t('Tag wählen'))}</h2>
      {several && (
        <div className="qb-durations" role="radiogroup" aria-label={t('Dauer')}>
          {props.durations.map((d) => (
            <button key={d.minutes} type="button" role="radio" aria-checked={d.minutes === props.minutes} className="qb-chip" onClick={() => props.onMinutes(d.minutes)}>
              {t('{minutes} Min.', { minutes: String(d.minutes) })}
              {d.price && <small> {d.price}</small>}
            </button>
          ))}
          {props.durations.find((d) => d.minutes === props.minutes)?.price && (
            <p>{t('{minutes} Minuten: {price}', { minutes: String(props.minutes), price: props.durations.find((d) => d.minutes === props.minutes)!.price })}</p>
          )}
        </div>
      )}
      {freeDays.length === 0 ? (
        <p className="qb-empty">
          {props.emptyText ?? (several
            ? t('Für {minutes} Minuten ist zurzeit nichts frei – bitte eine kürzere Dauer wählen oder später erneut versuchen.', { minutes: String(props.minutes) })
            : t('Zurzeit sind keine Zeiten frei. Bitte später erneut versuchen.'))}
        </p>
      ) : (
        <div className="qb-month">
          <div className="qb-month-head">
            <button type="button" aria-label={t('Vorheriger Monat')} disabled={!months.some((m) => m < shown)} onClick={() => setShown(shiftMonth(shown, -1))}>
              ‹
            </button>
            <strong>{dayLabel(`${shown}-01`, locale, { month: 'long', year: 'numeric' })}</strong>
            <button type="button" aria-label={t('Nächster Monat')} disabled={!months.some((m) => m > shown)} onClick={() => setShown(shiftMonth(shown, 1))}>
              ›
            </button>
          </div>
          <div className="qb-grid" role="group" aria-label={t('Tage mit freien Zeiten')} ref={grid}>
            {['Mo', 'Di', 'Mi', 'Do', 'Fr', 'Sa', 'So'].map((name) => (
              <span key={name} className="qb-weekday" aria-hidden="true">
                {t(name)}
              </span>
            ))}
            {monthGrid(shown).map((day, i) =>
              day === null ? (
                <span key={'blank' + i} />
              ) : (
                <button
                  key={day}
                  type="button"
                  data-day={day}
                  className={byDay.has(day) ? 'qb-day qb-day-free' : 'qb-day'}
                  disabled={!byDay.has(day)}
                  aria-pressed={day === props.day}
                  aria-label={dayLabel(day, locale, { weekday: 'long', day: 'numeric', month: 'long' })}
                  onClick={() => props.onDay(day)}
                  onKeyDown={(event) => moveFocus(event, day)}
                >
                  {Number(day.slice(8))}
                </button>
              ),
            )}
          </div>
          {inMonth.length <= 2 && later && (
            <p className="qb-hint">
              {inMonth.length === 0 ? t('In diesem Monat ist nichts frei.') : t('Weitere freie Tage im {month}.', { month: dayLabel(later, locale, { month: 'long' }) })}{' '}
              <button type="button" className="qb-link" onClick={() => setShown(monthOf(later))}>
                {inMonth.length === 0
                  ? t('Zum nächsten freien Tag ({day})', { day: dayLabel(later, locale, { weekday: 'short', day: 'numeric', month: 'long' }) })
                  : t('{month} zeigen', { month: dayLabel(later, locale, { month: 'long' }) })}
              </button>
            </p>
          )}
        </div>
      )}
      {freeDays.length > 0 && !props.day && <p className="qb-hint">{t('Bitte einen markierten Tag wählen.')}</p>}
      {props.day && (
        <div className="qb-times">
          <h3>{dayLabel(props.day, locale, { weekday: 'long', day: 'numeric', month: 'long' })}</h3>
          {daySlots.length === 0 ? (
            <p className="qb-empty">
              {t('An diesem Tag ist für {minutes} Minuten nichts mehr frei – bitte einen anderen Tag oder eine kürzere Dauer wählen.', { minutes: String(props.minutes) })}
            </p>
          ) : (
            groupTimes(daySlots, format.hour).map((group) => (
              <div key={group.group} className="qb-time-group" role="group" aria-label={group.group === 'all' ? t('Uhrzeit wählen') : t(GROUP_LABELS[group.group])}>
                {group.group !== 'all' && <h4>{t(GROUP_LABELS[group.group])}</h4>}
                {group.slots.map((slot) => (
                  <button key={slot} type="button" className="qb-chip" aria-pressed={slot === props.time} onClick={() => props.onTime(slot)}>
                    {format.time(slot)}
                  </button>
                ))}
              </div>
            ))
          )}
        </div>
      )}
      <label className="qb-zone">
        {t('Zeitzone')}
        <select value={props.zone} onChange={(event) => props.onZone(event.target.value)}>
          {zones.map((zone) => (
            <option key={zone} value={zone}>
              {zone.replaceAll('_', ' ')}
            </option>
          ))}
        </select>
      </label>
    </section>
  );
}

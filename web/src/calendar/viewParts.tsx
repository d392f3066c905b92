/**
 * What the calendar's views share: the loaded-event and listed-calendar
 * types, the grid's measures and drag constants, date and time texts in the
 * page's locale
 * (with one cached formatter per option set), the event chips, and the
 * second time zone of the time grid. A module below the views, so that the
 * screen, the grids and the detail dialog use one set of texts.
 */
import type { CSSProperties } from 'react';
import { t, uiLocale } from '../core/i18n.ts';
import { getPref } from '../core/prefs.ts';
import { addDays, dayKey, utcDayKey, type CalendarViewKind } from './model/dates.ts';
import { meetingLabel } from './model/meetings.ts';
import type { CalendarEvent, CalendarInfo } from './model/types.ts';

export type LoadedEvent = CalendarEvent & { calendarId: string };

/** A calendar as the screen lists it: its colour and whether it shows. */
export interface ListedCalendar extends CalendarInfo {
  color: string;
  visible: boolean;
  /** A source of this device (holidays, subscriptions): never edited here. */
  local: boolean;
}

export const HOUR_PX = 56;
export const DRAG_THRESHOLD = 4;
export const MONTH_CHIPS = 3;
export const DRAG_TYPE = 'application/x-quorvel-event';
const formatters = new Map<string, Intl.DateTimeFormat>();
export function format(date: Date, options: Intl.DateTimeFormatOptions): string {
  const key = JSON.stringify(options);
  let formatter = formatters.get(key);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(uiLocale, options);
    formatters.set(key, formatter);
  }
  return formatter.format(date);
}

export const TIME: Intl.DateTimeFormatOptions = { hour: '2-digit', minute: '2-digit' };
export const LONG_DATE: Intl.DateTimeFormatOptions = { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' };

export function timeText(iso: string): string {
  return format(new Date(iso), TIME);
}

/** The date of an all-day boundary as a local date (its UTC date). */
export function allDayDate(iso: string): Date {
  const [y, m, d] = utcDayKey(iso).split('-').map(Number) as [number, number, number];
  return new Date(y, m - 1, d);
}

/** The title of the shown range in the UI language. */
export function rangeTitle(view: CalendarViewKind, days: readonly Date[]): string {
  const first = days[0]!;
  const last = days[days.length - 1]!;
  if (view === 'day') return format(first, LONG_DATE);
  if (view === 'month') {
    const middle = days[15] ?? first;
    return format(middle, { month: 'long', year: 'numeric' });
  }
  const formatter = new Intl.DateTimeFormat(uiLocale, { day: 'numeric', month: 'long', year: 'numeric' });
  return formatter.formatRange(first, last);
}

/** "ganztägig" or start and end time, for chips, agenda and details. */
export function whenText(event: CalendarEvent): string {
  if (event.isAllDay) return t('ganztägig');
  return `${timeText(event.start)} – ${timeText(event.end)}`;
}

/** The full date of a moved event: the date alone for all-day events. */
export function movedWhen(start: string, allDay: boolean): string {
  const date = allDay ? allDayDate(start) : new Date(start);
  return allDay ? format(date, LONG_DATE) : format(date, { ...LONG_DATE, ...TIME });
}

export function detailTime(event: CalendarEvent): string {
  if (event.isAllDay) {
    const first = allDayDate(event.start);
    const endKey = utcDayKey(event.end);
    const last = endKey > utcDayKey(event.start) ? addDays(allDayDate(event.end), -1) : first;
    if (dayKey(last) === dayKey(first)) return t('{date} · ganztägig', { date: format(first, LONG_DATE) });
    return t('{start} – {end} · ganztägig', { start: format(first, LONG_DATE), end: format(last, LONG_DATE) });
  }
  const start = new Date(event.start);
  const end = new Date(event.end);
  const endText = dayKey(start) === dayKey(end) ? format(end, TIME) : format(end, { ...LONG_DATE, ...TIME });
  return `${format(start, { ...LONG_DATE, ...TIME })} – ${endText}`;
}

export function chipClass(event: CalendarEvent, extra = ''): string {
  const classes = ['cal-chip'];
  if (event.isCancelled) classes.push('cancelled');
  else if (event.showAs === 'tentative') classes.push('tentative');
  else if (event.showAs === 'free') classes.push('free');
  if (extra) classes.push(extra);
  return classes.join(' ');
}

export function chipStyle(color: string): CSSProperties {
  return { borderLeftColor: color, ['--cal-color' as string]: color };
}

export function ChipText({ event }: { event: CalendarEvent }) {
  return (
    <>
      <span className="cal-chip-subject">{event.subject}</span>
      {!event.isAllDay && <span className="cal-chip-time">{whenText(event)}</span>}
      {event.isRecurring && <span aria-label={t('Serie')}> ↻</span>}
      {event.onlineMeeting && <span className="cal-chip-meeting"> · {t(meetingLabel(event.onlineMeeting.provider))}</span>}
    </>
  );
}

/** The second time zone of the preferences, when it names a zone the platform knows. */
export function secondZone(): string {
  const zone = getPref('secondTimeZone').trim();
  if (zone === '') return '';
  try {
    new Intl.DateTimeFormat(undefined, { timeZone: zone });
    return zone;
  } catch {
    return '';
  }
}

export function zoneTime(zone: string, date: Date): string {
  return new Intl.DateTimeFormat(uiLocale, { ...TIME, timeZone: zone }).format(date);
}

/** The short name of a zone on a date ("MEZ", "GMT-4" …). */
export function zoneName(zone: string, date: Date): string {
  const parts = new Intl.DateTimeFormat(uiLocale, { timeZone: zone, timeZoneName: 'short' }).formatToParts(date);
  return parts.find((part) => part.type === 'timeZoneName')?.value ?? zone;
}

export interface Ghost {
  id: string;
  start: Date;
  end: Date;
}

export interface DragState {
  event: LoadedEvent;
  mode: 'move' | 'resize';
  x: number;
  y: number;
  /** Minutes between the event's start and the pointer at the grab. */
  grab: number;
  duration: number;
  active: boolean;
  ghost: { day: Date; start: Date; end: Date } | null;
}

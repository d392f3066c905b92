/**
 * The scheduling assistant of a meeting: everybody's busy times for one day
 * from the calendar's free/busy, shaded outside each person's working hours,
 * a head line about the chosen time, and up to six suggestions of common
 * free times for the next two weeks (fallbacks with the fewest conflicts
 * when there are none). Free/busy is asked once per two-week window; moving
 * the shown day outside it asks again.
 */
import { useEffect, useMemo, useRef, useState } from 'react';
import { errorMessage, t } from '../core/i18n.ts';
import { recordValue } from '../core/valueCounters.ts';
import { findMeetingSlots, scheduleZone, workingWindow, type MeetingSlotSuggestion } from './model/scheduling.ts';
import type { BusySlot, CalendarBackend, Person, RoomInfo, ScheduleInfo } from './model/types.ts';

export interface SchedulingAssistantProps {
  calendar: Pick<CalendarBackend, 'getSchedule'>;
  me: Person;
  attendees: Person[];
  optional: Person[];
  rooms: RoomInfo[];
  start: Date;
  end: Date;
  onPick(start: Date): void;
  /** The event's own earlier times, left out of the busy times. */
  ignore?: { start: string; end: string };
  now?: () => Date;
}

type RowKind = 'all' | 'me' | 'required' | 'optional' | 'room';
interface Row {
  kind: RowKind;
  key: string;
  label: string;
}

const DAY = 86_400_000;
const FIRST_HOUR = 7;
const LAST_HOUR = 19;
const STATUS_TEXT: Record<BusySlot['status'], string> = { busy: 'Beschäftigt', tentative: 'Mit Vorbehalt', oof: 'Abwesend', workingElsewhere: 'Woanders tätig' };

const dayOf = (date: Date) => new Date(date.getFullYear(), date.getMonth(), date.getDate());
const time = (date: Date) => date.toLocaleTimeString('de-DE', { hour: '2-digit', minute: '2-digit' });
const overlaps = (entry: { start: string; end: string }, from: number, to: number) => Date.parse(entry.start) < to && from < Date.parse(entry.end);

function rowsOf(me: Person, attendees: Person[], optional: Person[], rooms: RoomInfo[]): Row[] {
  const own = me.address.toLowerCase();
  const optionalKeys = new Set(optional.map((p) => p.address.toLowerCase()));
  const rows: Row[] = [
    { kind: 'all', key: '*', label: t('Alle Teilnehmenden') },
    { kind: 'me', key: own, label: t('Ich') },
  ];
  const seen = new Set([own]);
  const add = (kind: RowKind, person: Person) => {
    const key = person.address.toLowerCase();
    if (seen.has(key)) return;
    seen.add(key);
    rows.push({ kind, key, label: person.name || person.address });
  };
  for (const person of attendees) if (!optionalKeys.has(person.address.toLowerCase())) add('required', person);
  for (const person of optional) add('optional', person);
  for (const room of rooms) add('room', room);
  return rows;
}

export function SchedulingAssistant({ calendar, me, attendees, optional, rooms, start, end, onPick, ignore, now = () => new Date() }: SchedulingAssistantProps) {
  const rows = useMemo(() => rowsOf(me, attendees, optional, rooms), [me, attendees, optional, rooms]);
  const addresses = rows.filter((row) => row.kind !== 'all').map((row) => row.key);
  const addressKey = addresses.join('\n');
  const [shownDay, setShownDay] = useState(() => dayOf(start));
  const [windowStart, setWindowStart] = useState(() => dayOf(new Date(Math.min(now().getTime(), start.getTime()))));
  const [schedules, setSchedules] = useState<Map<string, ScheduleInfo> | null>(null);
  const [error, setError] = useState('');
  const picked = useRef(false);

  useEffect(() => setShownDay(dayOf(start)), [start]);
  useEffect(() => {
    if (shownDay < windowStart || shownDay.getTime() >= windowStart.getTime() + 14 * DAY) setWindowStart(shownDay);
  }, [shownDay, windowStart]);

  useEffect(() => {
    if (!calendar.getSchedule) return undefined;
    let current = true;
    setSchedules(null);
    setError('');
    const to = new Date(windowStart.getTime() + 14 * DAY);
    calendar.getSchedule(addressKey.split('\n'), windowStart.toISOString(), to.toISOString()).then(
      (list) => {
        if (!current) return;
        const cleaned = list.map((info) => ({ ...info, busy: info.busy.filter((entry) => !(ignore && entry.start === ignore.start && entry.end === ignore.end)) }));
        setSchedules(new Map(cleaned.map((info) => [info.address.toLowerCase(), info])));
      },
      (err: unknown) => {
        if (!current) return;
        setError(errorMessage(err));
        setSchedules(new Map());
      },
    );
    return () => {
      current = false;
    };
  }, [calendar, addressKey, windowStart, ignore]);

  const durationMinutes = Math.max(15, Math.round((end.getTime() - start.getTime()) / 60_000));
  const optionalAddresses = useMemo(() => optional.map((p) => p.address.toLowerCase()), [optional]);
  const suggestions: MeetingSlotSuggestion[] = useMemo(() => {
    if (!schedules) return [];
    const people = rows.filter((row) => row.kind !== 'all' && row.kind !== 'room').map((row) => schedules.get(row.key)).filter((info): info is ScheduleInfo => !!info);
    const from = new Date(Math.max(now().getTime() + 15 * 60_000, windowStart.getTime()));
    return findMeetingSlots(people, { from, durationMinutes, count: 6, days: 14, optional: optionalAddresses });
    // the clock is read when the schedules arrive
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [schedules, rows, windowStart, durationMinutes, optionalAddresses]);

  const pick = (at: Date) => {
    if (!picked.current) {
      picked.current = true;
      recordValue('meetingSlots');
    }
    onPick(at);
  };

  const nameOf = (key: string) => rows.find((row) => row.key === key)?.label ?? key;
  const counted = rows.filter((row) => row.kind === 'me' || row.kind === 'required');
  const busyNow = rows
    .filter((row) => row.kind === 'me' || row.kind === 'required' || row.kind === 'room')
    .filter((row) => schedules?.get(row.key)?.busy.some((entry) => overlaps(entry, start.getTime(), end.getTime())));

  const dayStart = shownDay.getTime() + FIRST_HOUR * 3_600_000;
  const span = (LAST_HOUR - FIRST_HOUR) * 3_600_000;
  const percent = (at: number) => `${Math.min(100, Math.max(0, ((at - dayStart) / span) * 100))}%`;
  const block = (from: number, to: number) => ({ left: percent(from), width: `calc(${percent(to)} - ${percent(from)})` });
  const busyOf = (row: Row): BusySlot[] => {
    if (!schedules) return [];
    const keys = row.kind === 'all' ? counted.map((entry) => entry.key) : [row.key];
    return keys.flatMap((key) => schedules.get(key)?.busy ?? []).filter((entry) => overlaps(entry, dayStart, dayStart + span));
  };

  return (
    <section className="scheduling" aria-label={t('Terminplanung')}>
      <p className="scheduling-head" role="status">
        {!schedules
          ? t('Verfügbarkeit wird geladen …')
          : busyNow.length === 0
            ? `✓ ${t('Zur gewählten Zeit haben alle Erforderlichen Zeit')}`
            : t('Belegt zur gewählten Zeit: {names}', { names: busyNow.map((row) => row.label).join(', ') })}
      </p>
      {schedules && suggestions[0]?.requiredBusy && <p className="scheduling-fallback">{t('Es gibt keine Zeit, zu der alle können – das sind die Zeiten mit den wenigsten Überschneidungen.')}</p>}
      {error && (
        <p className="cal-error" role="alert">
          {error}
        </p>
      )}
      {schedules && (
        <div className="scheduling-suggestions">
          {suggestions.length === 0 ? (
            <p>{t('In den nächsten zwei Wochen gibt es keinen gemeinsamen freien Zeitraum.')}</p>
          ) : (
            suggestions.map((slot) => {
              const note = slot.requiredBusy
                ? t('{free} von {all} können – belegt: {names}', { free: counted.length - slot.requiredBusy.length, all: counted.length, names: slot.requiredBusy.map(nameOf).join(', ') })
                : slot.optionalBusy.length > 0
                  ? t('Optional belegt: {names}', { names: slot.optionalBusy.map(nameOf).join(', ') })
                  : t('Alle frei');
              return (
                <button key={slot.start.toISOString()} type="button" aria-pressed={slot.start.getTime() === start.getTime()} onClick={() => pick(slot.start)}>
                  {slot.start.toLocaleString('de-DE', { weekday: 'short', day: 'numeric', month: 'numeric', hour: '2-digit', minute: '2-digit' })} · {note}
                </button>
              );
            })
          )}
        </div>
      )}
      <div className="scheduling-nav">
        <button type="button" aria-label={t('Vorheriger Tag')} onClick={() => setShownDay(new Date(shownDay.getFullYear(), shownDay.getMonth(), shownDay.getDate() - 1))}>
          ‹
        </button>
        <span>{shownDay.toLocaleDateString('de-DE', { weekday: 'long', day: 'numeric', month: 'long' })}</span>
        <button type="button" aria-label={t('Nächster Tag')} onClick={() => setShownDay(new Date(shownDay.getFullYear(), shownDay.getMonth(), shownDay.getDate() + 1))}>
          ›
        </button>
        <button type="button" disabled={suggestions.length === 0} onClick={() => suggestions[0] && pick(suggestions[0].start)}>
          {t('Nächster freier Termin')}
        </button>
      </div>
      <div className="scheduling-grid">
        {rows.map((row) => {
          const info = schedules?.get(row.key);
          const unavailable = row.kind !== 'all' && info?.unavailable === true;
          const shaded = row.kind !== 'all' && row.kind !== 'room' && !unavailable && !!schedules;
          const window = shaded ? workingWindow(info?.workingHours, shownDay) : undefined;
          const zone = scheduleZone(info?.workingHours?.timeZone);
          const localTime =
            (row.kind === 'required' || row.kind === 'optional') && zone && zone !== Intl.DateTimeFormat().resolvedOptions().timeZone
              ? start.toLocaleTimeString('de-DE', { hour: '2-digit', minute: '2-digit', timeZone: zone })
              : '';
          return (
            <div key={row.key} className={'scheduling-row scheduling-' + row.kind}>
              <span className="scheduling-label">
                {row.kind === 'room' && '🚪 '}
                {row.label}
                {row.kind === 'optional' && ` (${t('optional')})`}
                {unavailable && ` · ${t('nicht einsehbar')}`}
                {localTime && localTime !== time(start) && ` · ${t('{time} Ortszeit', { time: localTime })}`}
              </span>
              <div
                className="scheduling-bar"
                onClick={(e) => {
                  const box = e.currentTarget.getBoundingClientRect();
                  const share = box.width > 0 ? (e.clientX - box.left) / box.width : 0;
                  const at = dayStart + share * span;
                  pick(new Date(Math.floor(at / 900_000) * 900_000));
                }}
              >
                {shaded && !window && <span className="scheduling-off" style={{ left: 0, width: '100%' }} />}
                {window && <span className="scheduling-off" style={block(dayStart, window.start.getTime())} />}
                {window && <span className="scheduling-off" style={block(window.end.getTime(), dayStart + span)} />}
                {!unavailable &&
                  busyOf(row).map((entry) => (
                    <span
                      key={entry.start + entry.end + entry.status}
                      className={'scheduling-busy ' + entry.status}
                      style={block(Date.parse(entry.start), Date.parse(entry.end))}
                      title={`${t(STATUS_TEXT[entry.status])}: ${time(new Date(entry.start))}–${time(new Date(entry.end))}`}
                    />
                  ))}
                {dayOf(start).getTime() === shownDay.getTime() && <span className="scheduling-chosen" style={block(start.getTime(), end.getTime())} />}
              </div>
            </div>
          );
        })}
      </div>
      <p className="scheduling-legend">
        {['Beschäftigt', 'Mit Vorbehalt', 'Abwesend', 'Woanders tätig', 'Keine Informationen', 'Außerhalb der Arbeitszeit', 'Ihr Termin'].map((text) => (
          <span key={text}>{t(text)}</span>
        ))}
      </p>
    </section>
  );
}

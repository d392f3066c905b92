/**
 * The main screen's calendar: day, work-week, week, month and agenda views
 * of the visible calendars of `services.calendar`, mini months, a calendar
 * list, an event detail dialog (answering invitations, deleting), context
 * menus, and moving events by drag (time grid: 15-minute steps, bottom
 * handle for the duration; month: by whole days).
 *
 * What a back-end cannot do stays out of sight: without listCalendars the
 * list holds one calendar named by the calendar label; without updateEvent
 * nothing can be dragged. Invitations (isOrganizer false) are never dragged,
 * and moving informs nobody: the time changes in the user's calendar only.
 */
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent } from 'react';
import { errorMessage, t, uiLocale } from '../core/i18n.ts';
import { appActions, openContextMenu, useNarrowScreen } from '../core/contextMenu.tsx';
import { Modal } from '../core/Modal.tsx';
import { getPref } from '../core/prefs.ts';
import type { Services } from '../services/contracts.ts';
import {
  VIEW_KINDS,
  addDays,
  atMinute,
  dayKey,
  daysBetween,
  draggableInGrid,
  eventOnDay,
  eventsOfDay,
  isoWeek,
  layoutDay,
  loadRange,
  movedTimes,
  pageAnchor,
  resizedEnd,
  shiftedByDays,
  startOfDay,
  swipeDirection,
  utcDayKey,
  visibleDays,
  wallMinutes,
  type CalendarViewKind,
} from './dates.ts';
import { meetingLabel } from './meetings.ts';
import { MiniMonths } from './MiniMonths.tsx';
import { eventMenu, slotMenu } from './eventMenu.ts';
import { ANSWERS, answered, deletePlan, type Answer } from './eventActions.ts';
import { ask } from '../core/dialogs.tsx';
import { personCalendars, setPersonCalendars } from '../services/buildServices.ts';
import { PersonCalendarDialog } from './PersonCalendarDialog.tsx';
import type { CalendarEvent, CalendarInfo, EventRequest } from './types.ts';
import './calendar.css';

export interface CalendarViewProps {
  services: Services;
  online?: boolean;
  request?: EventRequest | null;
  onRequestChange?: (request: EventRequest | null) => void;
  onNotice?: (text: string) => void;
  /** The clock; the page's own by default. */
  now?: () => Date;
}

export interface ListedCalendar extends CalendarInfo {
  color: string;
  visible: boolean;
  /** A source of this device (holidays, subscriptions): never edited here. */
  local: boolean;
}

type LoadedEvent = CalendarEvent & { calendarId: string };

export const VIEW_KEY = 'tarvik-mail.cal-view';
export const VISIBLE_KEY = 'tarvik-mail.cal-visible';
export const HOUR_PX = 56;
const BRAND = '#0f6cbd';
const PALETTE = ['#3a7bd5', '#2e9e6a', '#8b5cf6', '#0891b2', '#be185d', '#a16207', '#4b5563'];
const DRAG_THRESHOLD = 4;
const MONTH_CHIPS = 3;
const DRAG_TYPE = 'application/x-quorvel-event';

const VIEW_NAMES: Record<CalendarViewKind, string> = {
  day: 'Tag',
  workweek: 'Arbeitswoche',
  week: 'Woche',
  month: 'Monat',
  agenda: 'Agenda',
};

function readJson(key: string): unknown {
  try {
    const text = localStorage.getItem(key);
    return text === null ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

function writeJson(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // kept for this page only
  }
}

function storedView(): CalendarViewKind {
  const value = readJson(VIEW_KEY);
  return VIEW_KINDS.includes(value as CalendarViewKind) ? (value as CalendarViewKind) : 'workweek';
}

function storedVisibility(): Record<string, boolean> {
  const value = readJson(VISIBLE_KEY);
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return {};
  return Object.fromEntries(Object.entries(value).filter((entry): entry is [string, boolean] => typeof entry[1] === 'boolean'));
}

/** Colours and visibility of the calendars a back-end lists. */
export function listCalendars(infos: readonly CalendarInfo[], visibility: Record<string, boolean>): ListedCalendar[] {
  let next = 0;
  return infos.map((info, index) => {
    const isDefault = info.isDefault ?? index === 0;
    const color = isDefault ? BRAND : (info.color ?? PALETTE[next++ % PALETTE.length]!);
    return { ...info, isDefault, color, visible: visibility[info.id] ?? isDefault, local: false };
  });
}

const formatters = new Map<string, Intl.DateTimeFormat>();
function format(date: Date, options: Intl.DateTimeFormatOptions): string {
  const key = JSON.stringify(options);
  let formatter = formatters.get(key);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(uiLocale, options);
    formatters.set(key, formatter);
  }
  return formatter.format(date);
}

const TIME: Intl.DateTimeFormatOptions = { hour: '2-digit', minute: '2-digit' };
const LONG_DATE: Intl.DateTimeFormatOptions = { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' };

function timeText(iso: string): string {
  return format(new Date(iso), TIME);
}

/** The date of an all-day boundary as a local date (its UTC date). */
function allDayDate(iso: string): Date {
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
function whenText(event: CalendarEvent): string {
  if (event.isAllDay) return t('ganztägig');
  return `${timeText(event.start)} – ${timeText(event.end)}`;
}

/** The full date of a moved event: the date alone for all-day events. */
function movedWhen(start: string, allDay: boolean): string {
  const date = allDay ? allDayDate(start) : new Date(start);
  return allDay ? format(date, LONG_DATE) : format(date, { ...LONG_DATE, ...TIME });
}

function detailTime(event: CalendarEvent): string {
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

function chipClass(event: CalendarEvent, extra = ''): string {
  const classes = ['cal-chip'];
  if (event.isCancelled) classes.push('cancelled');
  else if (event.showAs === 'tentative') classes.push('tentative');
  else if (event.showAs === 'free') classes.push('free');
  if (extra) classes.push(extra);
  return classes.join(' ');
}

function chipStyle(color: string): CSSProperties {
  return { borderLeftColor: color, ['--cal-color' as string]: color };
}

function ChipText({ event }: { event: CalendarEvent }) {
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
function secondZone(): string {
  const zone = getPref('secondTimeZone').trim();
  if (zone === '') return '';
  try {
    new Intl.DateTimeFormat(undefined, { timeZone: zone });
    return zone;
  } catch {
    return '';
  }
}

function zoneTime(zone: string, date: Date): string {
  return new Intl.DateTimeFormat(uiLocale, { ...TIME, timeZone: zone }).format(date);
}

/** The short name of a zone on a date ("MEZ", "GMT-4" …). */
function zoneName(zone: string, date: Date): string {
  const parts = new Intl.DateTimeFormat(uiLocale, { timeZone: zone, timeZoneName: 'short' }).formatToParts(date);
  return parts.find((part) => part.type === 'timeZoneName')?.value ?? zone;
}

interface Ghost {
  id: string;
  start: Date;
  end: Date;
}

interface DragState {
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

export function CalendarView({ services, online = true, onRequestChange, onNotice, now = () => new Date() }: CalendarViewProps) {
  const backend = services.calendar;
  const [chosenView, setViewState] = useState<CalendarViewKind>(storedView);
  const narrow = useNarrowScreen();
  // narrow screens show the week views as a single day under a strip of the week
  const view: CalendarViewKind = narrow && (chosenView === 'week' || chosenView === 'workweek') ? 'day' : chosenView;
  const [anchor, setAnchor] = useState<Date>(() => startOfDay(now()));
  const [visibility, setVisibility] = useState<Record<string, boolean>>(storedVisibility);
  const [infos, setInfos] = useState<CalendarInfo[] | null>(null);
  const [events, setEvents] = useState<LoadedEvent[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [details, setDetails] = useState<LoadedEvent | null>(null);
  const [ghost, setGhost] = useState<Ghost | null>(null);
  const [clock, setClock] = useState<Date>(now);
  const [listVersion, setListVersion] = useState(0);
  const swipeRef = useRef<{ x: number; y: number; at: number } | null>(null);
  const [personDialog, setPersonDialog] = useState(false);

  useEffect(() => {
    const timer = setInterval(() => setClock(now()), 60_000);
    return () => clearInterval(timer);
    // the clock function of the first render serves for the view's life
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const setView = (next: CalendarViewKind) => {
    setViewState(next);
    writeJson(VIEW_KEY, next);
  };

  const notice = useCallback(
    (text: string) => {
      const notify = appActions().notify;
      if (notify) notify(text);
      else onNotice?.(text);
    },
    [onNotice],
  );

  // The calendar list: the back-end's own, or one calendar named by the label.
  useEffect(() => {
    let current = true;
    const single: CalendarInfo[] = [{ id: 'main', name: t(services.calendarLabel), isDefault: true, canEdit: true }];
    if (!backend.listCalendars || !online) {
      setInfos(single);
      return undefined;
    }
    backend.listCalendars().then(
      (list) => current && setInfos(list.length > 0 ? list : single),
      (err: unknown) => {
        if (!current) return;
        setError(errorMessage(err));
        setInfos(single);
      },
    );
    return () => {
      current = false;
    };
  }, [backend, services.calendarLabel, online, listVersion]);

  const calendars = useMemo(() => (infos ? listCalendars(infos, visibility) : []), [infos, visibility]);
  const byId = useMemo(() => new Map(calendars.map((calendar) => [calendar.id, calendar])), [calendars]);
  const days = useMemo(() => visibleDays(view, anchor), [view, anchor]);
  const range = useMemo(() => loadRange(days), [days]);
  const visibleIds = calendars.filter((calendar) => calendar.visible).map((calendar) => calendar.id).join('\n');

  useEffect(() => {
    if (!infos) return undefined;
    let current = true;
    const shown = calendars.filter((calendar) => calendar.visible);
    setLoading(true);
    setError('');
    void Promise.all(
      shown.map(async (calendar): Promise<LoadedEvent[]> => {
        if (!online) return [];
        try {
          const list = await backend.listEvents(range.from, range.to, calendar.isDefault ? undefined : calendar.id);
          return list.map((event) => ({ ...event, calendarId: calendar.id }));
        } catch (err) {
          if (current) setError(errorMessage(err));
          return [];
        }
      }),
    ).then((lists) => {
      if (!current) return;
      setEvents(lists.flat().sort((a, b) => Date.parse(a.start) - Date.parse(b.start)));
      setLoading(false);
    });
    return () => {
      current = false;
    };
    // `calendars` changes with every list rebuild; the ids of the shown ones decide.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [backend, range.from, range.to, visibleIds, online, infos]);

  const colorOf = (event: LoadedEvent) => byId.get(event.calendarId)?.color ?? BRAND;

  const movable = useCallback(
    (event: LoadedEvent) => {
      const calendar = byId.get(event.calendarId);
      return (
        !!backend.updateEvent &&
        online &&
        event.calendarId !== 'webex' &&
        !!calendar &&
        !calendar.local &&
        calendar.canEdit !== false &&
        event.isOrganizer !== false
      );
    },
    [backend, online, byId],
  );

  const moveEvent = useCallback(
    async (event: LoadedEvent, start: string, end: string) => {
      if (start === event.start && end === event.end) return;
      const update = backend.updateEvent;
      if (!update) return;
      setEvents((list) => list.map((item) => (item.id === event.id ? { ...item, start, end } : item)));
      try {
        const timeZone = Intl.DateTimeFormat().resolvedOptions().timeZone;
        const result = await update.call(backend, event, { start, end, timeZone });
        setEvents((list) => list.map((item) => (item.id === event.id ? { ...result, calendarId: event.calendarId } : item)));
        notice(t('Termin verschoben: {when}', { when: movedWhen(result.start, !!result.isAllDay) }));
      } catch (err) {
        setEvents((list) => list.map((item) => (item.id === event.id ? event : item)));
        setError(errorMessage(err));
      }
    },
    [backend, notice],
  );

  /** Whether the event's calendar takes changes (deletable events count too). */
  const writable = (event: LoadedEvent) => {
    const calendar = byId.get(event.calendarId);
    return !!backend.updateEvent && (!calendar || (!calendar.local && calendar.canEdit !== false));
  };
  const canDelete = (event: LoadedEvent) => !!backend.deleteEvent && (writable(event) || !!event.isCancelled);
  const canRespond = (event: LoadedEvent) => !!backend.respondToEvent && event.isOrganizer === false && !event.isCancelled;

  const removeEvent = async (event: LoadedEvent) => {
    const plan = deletePlan(event, backend, services.account?.address ?? '');
    if (plan.question) {
      const yes = await ask({
        message: t(plan.question.message),
        confirmLabel: t(plan.question.confirmLabel),
        ...(plan.question.cancelLabel ? { cancelLabel: t(plan.question.cancelLabel) } : {}),
        danger: true,
      });
      if (!yes) return;
    }
    try {
      await plan.run(backend);
      setEvents((list) => list.filter((item) => item.id !== event.id));
      setDetails(null);
      notice(t(plan.notice));
    } catch (err) {
      setError(errorMessage(err));
    }
  };

  const respond = async (event: LoadedEvent, answer: Answer) => {
    try {
      await backend.respondToEvent?.(event, answer);
      const next = answered(event, answer);
      setEvents((list) => (next ? list.map((item) => (item.id === event.id ? next : item)) : list.filter((item) => item.id !== event.id)));
      setDetails(next);
      notice(t(ANSWERS.find((entry) => entry.answer === answer)!.notice));
    } catch (err) {
      setError(errorMessage(err));
    }
  };

  const requestAt = (start: Date) => onRequestChange?.({ kind: 'appointment', start });
  const slotMenuAt = (start: Date, x: number, y: number) => {
    if (onRequestChange) openContextMenu(slotMenu(start, onRequestChange), { x, y });
  };
  const eventMenuAt = (event: LoadedEvent, x: number, y: number) => {
    const canMove = movable(event);
    openContextMenu(
      eventMenu({
        event,
        ownAddress: services.account?.address ?? '',
        time: whenText(event),
        movable: canMove,
        open: () => setDetails(event),
        online,
        deleteLabel: canDelete(event) ? t(deletePlan(event, backend, services.account?.address ?? '').label) : null,
        remove: () => void removeEvent(event),
        response: canRespond(event) ? (event.response ?? 'none') : null,
        respond: (answer) => void respond(event, answer),
        shift: (days) => {
          const moved = shiftedByDays(event, days);
          void moveEvent(event, moved.start, moved.end);
        },
      }),
      { x, y },
    );
  };

  const toggle = (id: string, visible: boolean) => {
    const next = { ...Object.fromEntries(calendars.map((calendar) => [calendar.id, calendar.visible])), [id]: visible };
    setVisibility(next);
    writeJson(VISIBLE_KEY, next);
  };

  const closePerson = (calendar: ListedCalendar) => {
    const address = calendar.id.slice('person:'.length);
    setPersonCalendars(personCalendars().filter((entry) => entry.toLowerCase() !== address));
    setListVersion((version) => version + 1);
  };

  const personOpened = (address: string, calendar: CalendarInfo) => {
    setPersonCalendars([...personCalendars(), address]);
    toggle(calendar.id, true);
    setPersonDialog(false);
    setListVersion((version) => version + 1);
    notice(
      calendar.canEdit === false
        ? t('Kalender von {name} geöffnet (nur lesen).', { name: calendar.name })
        : t('Kalender von {name} geöffnet – du kannst darin Termine anlegen.', { name: calendar.name }),
    );
  };

  const showWeek = view !== 'month' && view !== 'agenda';
  const today = startOfDay(clock);

  return (
    <section className="cal-view" aria-label={t('Kalender')}>
      <header className="cal-header">
        <div className="cal-views" role="group" aria-label={t('Ansicht')}>
          {VIEW_KINDS.filter((kind) => !narrow || (kind !== 'week' && kind !== 'workweek')).map((kind) => (
            <button key={kind} type="button" aria-pressed={view === kind} onClick={() => setView(kind)}>
              {t(VIEW_NAMES[kind])}
            </button>
          ))}
        </div>
        <button type="button" onClick={() => setAnchor(startOfDay(now()))}>
          {t('Heute')}
        </button>
        <button type="button" aria-label={t('Zurück')} onClick={() => setAnchor(pageAnchor(view, anchor, -1))}>
          ‹
        </button>
        <button type="button" aria-label={t('Weiter')} onClick={() => setAnchor(pageAnchor(view, anchor, 1))}>
          ›
        </button>
        <h2 className="cal-title">{rangeTitle(view, days)}</h2>
        {showWeek && <span className="cal-week">{t('KW {week}', { week: isoWeek(days[0]!) })}</span>}
      </header>
      <div className="cal-body">
        <aside className="cal-side">
          <MiniMonths anchor={anchor} today={today} visible={days} onChoose={(day) => setAnchor(startOfDay(day))} />
          <h3>{t('Meine Kalender')}</h3>
          <ul className="cal-list">
            {calendars.map((calendar) => (
              <li key={calendar.id} title={calendar.owner ? t('Freigegeben von {owner}', { owner: calendar.owner }) : undefined}>
                <label>
                  <input type="checkbox" checked={calendar.visible} onChange={(e) => toggle(calendar.id, e.target.checked)} />
                  <span className="cal-swatch" style={{ background: calendar.color }} />
                  {calendar.name}
                </label>
                {calendar.isPerson && calendar.id.startsWith('person:') && (
                  <button type="button" className="cal-list-close" onClick={() => closePerson(calendar)}>
                    {t('Schließen')}
                  </button>
                )}
              </li>
            ))}
          </ul>
          {backend.openPersonCalendar && online && (
            <button type="button" className="cal-person-open" onClick={() => setPersonDialog(true)}>
              {t('+ Kalender einer Person öffnen')}
            </button>
          )}
        </aside>
        <div
          className="cal-main"
          onPointerDown={(e) => {
            if (e.pointerType === 'touch') swipeRef.current = { x: e.clientX, y: e.clientY, at: e.timeStamp };
          }}
          onPointerUp={(e) => {
            const start = swipeRef.current;
            swipeRef.current = null;
            if (!start || e.pointerType !== 'touch') return;
            const direction = swipeDirection(e.clientX - start.x, e.clientY - start.y, e.timeStamp - start.at);
            if (direction !== 0) setAnchor(pageAnchor(view, anchor, direction));
          }}
        >
          {narrow && view === 'day' && (
            <WeekStrip
              backend={backend}
              anchor={anchor}
              today={today}
              online={online}
              onChoose={(day) => {
                setAnchor(day);
                setView('day');
              }}
              onWeek={(direction) => setAnchor(pageAnchor('week', anchor, direction))}
            />
          )}
          {showWeek && (
            <TimeGrid
              days={days}
              today={today}
              clock={clock}
              events={events}
              ghost={ghost}
              setGhost={setGhost}
              colorOf={colorOf}
              movable={movable}
              onOpen={setDetails}
              onMove={moveEvent}
              onCreate={requestAt}
              onSlotMenu={slotMenuAt}
              onEventMenu={eventMenuAt}
            />
          )}
          {view === 'month' && (
            <MonthGrid
              days={days}
              anchor={anchor}
              today={today}
              events={events}
              colorOf={colorOf}
              movable={movable}
              onOpen={setDetails}
              onMove={moveEvent}
              onShowDay={(day) => {
                setAnchor(day);
                setView('day');
              }}
              onCreate={requestAt}
              onSlotMenu={slotMenuAt}
              onEventMenu={eventMenuAt}
            />
          )}
          {view === 'agenda' && <Agenda days={days} today={today} events={events} colorOf={colorOf} onOpen={setDetails} />}
          <p className="cal-status" role="status">
            {loading ? t('Wird geladen …') : ''}
          </p>
          {error && (
            <p className="cal-error" role="alert">
              {error}
            </p>
          )}
        </div>
      </div>
      {personDialog && <PersonCalendarDialog backend={backend} onOpened={personOpened} onClose={() => setPersonDialog(false)} />}
      {details && (
        <EventDetails
          event={details}
          calendar={byId.get(details.calendarId)}
          online={online}
          deleteLabel={canDelete(details) ? deletePlan(details, backend, services.account?.address ?? '').label.replace(' …', '') : null}
          canRespond={canRespond(details)}
          onRespond={(answer) => void respond(details, answer)}
          onDelete={() => void removeEvent(details)}
          onClose={() => setDetails(null)}
        />
      )}
    </section>
  );
}

/** The seven days of the anchor's week above the day view on narrow screens; a dot marks days with appointments. */
function WeekStrip({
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

interface GridProps {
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

function TimeGrid({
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
}: GridProps & { clock: Date; ghost: Ghost | null; setGhost: (ghost: Ghost | null) => void }) {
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
    const up = () => finish(true);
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

function MonthGrid({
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

function Agenda({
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

const RESPONSE_TEXT: Record<string, string> = {
  accepted: 'Zugesagt',
  tentative: 'Mit Vorbehalt zugesagt',
  declined: 'Abgesagt',
  none: 'Keine Antwort',
};

interface EventDetailsProps {
  event: LoadedEvent;
  calendar: ListedCalendar | undefined;
  online: boolean;
  /** Text of the delete button, or null without one. */
  deleteLabel: string | null;
  canRespond: boolean;
  onRespond: (answer: Answer) => void;
  onDelete: () => void;
  onClose: () => void;
}

function EventDetails({ event, calendar, online, deleteLabel, canRespond, onRespond, onDelete, onClose }: EventDetailsProps) {
  const people = (event.attendeeStatus ?? []).filter((entry) => entry.type !== 'resource');
  const meeting = event.onlineMeeting;
  const invitation = event.isOrganizer === false;
  return (
    <Modal title={event.subject} onClose={onClose} className="cal-details">
      <p className="cal-details-time">
        {detailTime(event)}
        {event.isRecurring && ` · ${t('Serie')}`}
      </p>
      <p>{t('Kalender: {name}', { name: calendar?.name ?? event.calendarId })}</p>
      {event.isCancelled && (
        <p className="cal-details-cancelled">
          {t('Abgesagt.')}{' '}
          {event.organizer?.name
            ? t('{name} hat diesen Termin abgesagt.', { name: event.organizer.name })
            : t('Dieser Termin wurde abgesagt.')}
        </p>
      )}
      {invitation && !event.isCancelled && (
        <div className="cal-details-invitation">
          <p>
            {event.organizer?.name ? t('Einladung von {name}', { name: event.organizer.name }) : t('Einladung')}
            {' · '}
            {t(RESPONSE_TEXT[event.response ?? 'none'] ?? 'Keine Antwort')}
          </p>
          {canRespond && (
            <div className="cal-details-buttons">
              {ANSWERS.map(({ answer, label, sign }) => (
                <button
                  key={answer}
                  type="button"
                  aria-pressed={event.response === answer}
                  disabled={!online}
                  title={online ? undefined : t('Offline nicht verfügbar')}
                  onClick={() => onRespond(answer)}
                >
                  {sign} {t(label)}
                </button>
              ))}
            </div>
          )}
        </div>
      )}
      {event.location && <p>{t('Ort: {location}', { location: event.location })}</p>}
      {people.length > 0 ? (
        <ul className="cal-details-people">
          {people.map((person) => (
            <li key={person.address}>
              {person.name || person.address}: {t(RESPONSE_TEXT[person.response] ?? 'Keine Antwort')}
              {person.type === 'optional' && ` (${t('optional')})`}
            </li>
          ))}
        </ul>
      ) : (
        event.attendees.length > 0 && (
          <p>{t('Teilnehmende: {names}', { names: event.attendees.map((person) => person.name || person.address).join(', ') })}</p>
        )
      )}
      {meeting && !event.isCancelled && (
        <p>
          <a href={meeting.joinUrl} target="_blank" rel="noopener noreferrer">
            {t('{provider} beitreten', { provider: t(meetingLabel(meeting.provider)) })}
          </a>
          {meeting.meetingNumber && ` · ${t('Meeting-ID {id}', { id: meeting.meetingNumber })}`}
        </p>
      )}
      {event.body && <p className="cal-details-body">{event.body}</p>}
      <div className="cal-details-buttons">
        {deleteLabel && (
          <button type="button" className="danger" disabled={!online} title={online ? undefined : t('Offline nicht verfügbar')} onClick={onDelete}>
            {t(deleteLabel)}
          </button>
        )}
        <button type="button" onClick={onClose}>
          {t('Schließen')}
        </button>
      </div>
    </Modal>
  );
}

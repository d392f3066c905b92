/**
 * The main screen's calendar: day, work-week, week, month and agenda views
 * of the visible calendars of `services.calendar`, mini months, a calendar
 * list, an event detail dialog (answering invitations, deleting), context
 * menus, and moving events by drag (time grid: 15-minute steps, bottom
 * handle for the duration; month: by whole days).
 *
 * Beside the back-end's calendars the list holds this device's read-only
 * ones: the German holidays of the chosen state and the enabled
 * subscriptions, which also show offline (from their cache); a feed that
 * fails to load names itself while the others show.
 *
 * New events ("Neuer Termin", an empty slot's menu, a request of the host)
 * and edits open the event editor; its results patch the loaded list.
 *
 * What a back-end cannot do stays out of sight: without listCalendars the
 * list holds one calendar named by the calendar label; without updateEvent
 * nothing can be dragged. Invitations (isOrganizer false) are never dragged.
 */
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { errorMessage, t } from '../core/i18n.ts';
import { appActions, openContextMenu, useBackButtonClose, useNarrowScreen } from '../ui/contextMenu.tsx';
import type { Services } from '../services/contracts.ts';
import {
  VIEW_KINDS,
  isoWeek,
  loadRange,
  pageAnchor,
  shiftedByDays,
  startOfDay,
  swipeDirection,
  visibleDays,
  type CalendarViewKind,
} from './model/dates.ts';
import { MiniMonths } from './MiniMonths.tsx';
import { eventMenu, slotMenu } from './eventMenu.ts';
import { ANSWERS, answered, deletePlan, type Answer } from './model/eventActions.ts';
import { ask } from '../ui/dialogs.tsx';
import { personCalendars, setPersonCalendars } from '../services/serviceSettings.ts';
import { PersonCalendarDialog } from './PersonCalendarDialog.tsx';
import { ShareDialog } from './ShareDialog.tsx';
import type { CalendarEvent, CalendarInfo, EventDraft, EventRequest, Person } from './model/types.ts';
import { formatAddress } from '../compose/text.ts';
import { moveNoticeMail, otherAttendees } from './moveNotice.ts';
import { EventDialog, createdNotice } from './EventDialog.tsx';
import './calendar.css';
import { type Ghost, type ListedCalendar, type LoadedEvent, movedWhen, rangeTitle, whenText } from './viewParts.tsx';
import { WeekStrip } from './WeekStrip.tsx';
import { TimeGrid } from './TimeGrid.tsx';
import { Agenda, MonthGrid } from './MonthGrid.tsx';
import { EventDetails } from './EventDetails.tsx';
import { getSetting } from '../core/prefs.ts';
import { HOLIDAYS_CALENDAR_ID, holidayEvents } from './model/holidays.ts';
import { WeatherButton, WeatherMenu, useWeather } from './WeatherMenu.tsx';
import { meetNow } from './meetNow.ts';
import { PollsButton } from './polls/PollsDialog.tsx';
import { ICS_CHANGED_EVENT, icsCalendar, icsSubscriptionList, type IcsSubscription } from './model/icsSubscriptions.ts';
export { HOUR_PX, rangeTitle } from './viewParts.tsx';

export interface CalendarViewProps {
  services: Services;
  online?: boolean;
  request?: EventRequest | null;
  onRequestChange?: (request: EventRequest | null) => void;
  onNotice?: (text: string) => void;
  /** The clock; the page's own by default. */
  now?: () => Date;
}


export const VIEW_KEY = 'tarvik-mail.cal-view';
export const VISIBLE_KEY = 'tarvik-mail.cal-visible';
const BRAND = '#0f6cbd';
const HOLIDAY_COLOR = '#2e9e6a';
const WEBEX_COLOR = '#00bceb';
const PALETTE = ['#3a7bd5', '#2e9e6a', '#8b5cf6', '#0891b2', '#be185d', '#a16207', '#4b5563'];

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

/** Calendars whose events are read-only copies: the holidays, Webex meetings and subscriptions. */
const isPseudoCalendar = (id: string) => id === HOLIDAYS_CALENDAR_ID || id === 'webex' || id.startsWith('ics:');

const enabledSubscriptions = () => icsSubscriptionList().filter((entry) => entry.enabled);

/**
 * The calendars of this device: the German holidays (unless a server calendar
 * already holds holidays) and the enabled subscriptions, all read-only.
 */
function deviceCalendars(
  infos: readonly CalendarInfo[],
  subscriptions: readonly IcsSubscription[],
  visibility: Record<string, boolean>,
  webex: boolean,
): ListedCalendar[] {
  const serverHolidays = infos.some((info) => /feiertag|holiday/i.test(info.name));
  const holidays: ListedCalendar[] = serverHolidays
    ? []
    : [{ id: HOLIDAYS_CALENDAR_ID, name: t('Feiertage in Deutschland'), color: HOLIDAY_COLOR, canEdit: false, visible: visibility[HOLIDAYS_CALENDAR_ID] ?? true, local: true }];
  // Webex meetings from the Webex service itself, hidden until chosen.
  const meetings: ListedCalendar[] = webex ? [{ id: 'webex', name: 'Webex', color: WEBEX_COLOR, canEdit: false, visible: visibility.webex ?? false, local: true }] : [];
  return [
    ...holidays,
    ...meetings,
    ...subscriptions.map((entry) => ({
      id: entry.id,
      name: entry.name,
      color: entry.color,
      canEdit: false,
      owner: t('Abonnement'),
      visible: visibility[entry.id] ?? true,
      local: true,
    })),
  ];
}


export function CalendarView({ services, online = true, request = null, onRequestChange, onNotice, now = () => new Date() }: CalendarViewProps) {
  const backend = services.calendar;
  const webexMeetings = services.meetings.find((provider) => provider.id === 'webex' && provider.listMeetings);
  const [chosenView, setViewState] = useState<CalendarViewKind>(storedView);
  const narrow = useNarrowScreen();
  // On phones the calendar list opens from the header as a sheet; Back closes it.
  const [sideOpen, setSideOpen] = useState(false);
  const sheetOpen = narrow && sideOpen;
  useBackButtonClose(sheetOpen, () => setSideOpen(false), 'calendars');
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
  const [shareFor, setShareFor] = useState<ListedCalendar | null>(null);
  const [subscriptions, setSubscriptions] = useState<IcsSubscription[]>(enabledSubscriptions);
  const [feedErrors, setFeedErrors] = useState<string[]>([]);
  const weather = useWeather(online);
  const [weatherMenu, setWeatherMenu] = useState(false);
  // The editor: a new event (from a request) or an existing one.
  const [editing, setEditing] = useState<LoadedEvent | null>(null);
  const [eventsVersion, setEventsVersion] = useState(0);

  useEffect(() => {
    const reread = () => setSubscriptions(enabledSubscriptions());
    window.addEventListener(ICS_CHANGED_EVENT, reread);
    return () => window.removeEventListener(ICS_CHANGED_EVENT, reread);
  }, []);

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

  // The host's own notice line first; the page-wide notify where the host gives none.
  const notice = useCallback(
    (text: string) => {
      if (onNotice) onNotice(text);
      else appActions().notify?.(text);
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

  const calendars = useMemo(
    () => (infos ? [...listCalendars(infos, visibility), ...deviceCalendars(infos, subscriptions, visibility, !!webexMeetings)] : []),
    [infos, visibility, subscriptions, webexMeetings],
  );
  const byId = useMemo(() => new Map(calendars.map((calendar) => [calendar.id, calendar])), [calendars]);
  const days = useMemo(() => visibleDays(view, anchor), [view, anchor]);
  const range = useMemo(() => loadRange(days), [days]);
  const visibleIds = calendars.filter((calendar) => calendar.visible).map((calendar) => calendar.id).join('\n');

  useEffect(() => {
    if (!infos) return undefined;
    let current = true;
    const shown = calendars.filter((calendar) => calendar.visible);
    const bySubscription = new Map(subscriptions.map((entry) => [entry.id, entry]));
    const failed: string[] = [];
    setLoading(true);
    setError('');
    void Promise.all(
      shown.map(async (calendar): Promise<LoadedEvent[]> => {
        if (calendar.id === HOLIDAYS_CALENDAR_ID) {
          return holidayEvents(range.from, range.to, getSetting('bundesland')).map((event) => ({
            ...event,
            subject: t(event.subject),
            calendarId: calendar.id,
          }));
        }
        const subscription = bySubscription.get(calendar.id);
        if (subscription) {
          // the cached text serves offline too
          try {
            return (await icsCalendar(subscription).listEvents(range.from, range.to)).map((event) => ({ ...event, calendarId: calendar.id }));
          } catch (err) {
            failed.push(t('„{name}“ konnte nicht geladen werden: {error}', { name: subscription.name, error: errorMessage(err) }));
            return [];
          }
        }
        if (!online) return [];
        try {
          if (calendar.id === 'webex') {
            const meetings = webexMeetings?.listMeetings ? await webexMeetings.listMeetings(range.from, range.to) : [];
            return meetings.map((event) => ({ ...event, calendarId: 'webex' }));
          }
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
      setFeedErrors(failed);
      setLoading(false);
    });
    return () => {
      current = false;
    };
    // `calendars` changes with every list rebuild; the ids of the shown ones decide.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [backend, range.from, range.to, visibleIds, online, infos, subscriptions, eventsVersion]);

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
      const me = { name: services.account?.displayName ?? '', address: services.account?.address ?? '' };
      const others = otherAttendees(event, me.address);
      // A Microsoft 365 calendar informs the attendees itself.
      const serverInforms = backend.kind === 'graph' && services.account?.kind === 'graph' && others.length > 0;
      const inform =
        !serverInforms &&
        others.length > 0 &&
        (await ask({
          message: t('Die {n} Teilnehmenden über die neue Zeit informieren?', { n: others.length }),
          confirmLabel: t('Informieren'),
          cancelLabel: t('Nicht informieren'),
        }));
      setEvents((list) => list.map((item) => (item.id === event.id ? { ...item, start, end } : item)));
      try {
        const timeZone = Intl.DateTimeFormat().resolvedOptions().timeZone;
        const result = await update.call(backend, event, { start, end, timeZone });
        setEvents((list) => list.map((item) => (item.id === event.id ? { ...result, calendarId: event.calendarId } : item)));
        const when = movedWhen(result.start, !!result.isAllDay);
        if (inform) {
          try {
            await services.engine.send(services.account?.id ?? '', moveNoticeMail(event, result, others, me), { undoSeconds: 0 });
            notice(t('Termin verschoben: {when} · Teilnehmende per Mail informiert', { when }));
          } catch (err) {
            notice(t('Termin verschoben: {when}', { when }));
            setError(errorMessage(err));
          }
        } else if (serverInforms) notice(t('Termin verschoben: {when} · Microsoft 365 informiert die Teilnehmenden', { when }));
        else notice(t('Termin verschoben: {when}', { when }));
      } catch (err) {
        setEvents((list) => list.map((item) => (item.id === event.id ? event : item)));
        setError(errorMessage(err));
      }
    },
    [backend, notice, services],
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

  // The host keeps the pending request where it gives a handler; else the view keeps it.
  const [ownRequest, setOwnRequest] = useState<EventRequest | null>(null);
  const pending = onRequestChange ? request : ownRequest;
  const changeRequest = onRequestChange ?? setOwnRequest;
  const requestAt = (start: Date) => changeRequest({ kind: 'appointment', start });
  const slotMenuAt = (start: Date, x: number, y: number) => openContextMenu(slotMenu(start, changeRequest), { x, y });
  const defaultCalendarId = calendars.find((calendar) => calendar.isDefault)?.id ?? 'main';
  const serverCalendars = calendars.filter((calendar) => !calendar.local);
  const editable = (event: LoadedEvent) => writable(event) && !event.isCancelled && event.isOrganizer !== false && !isPseudoCalendar(event.calendarId);

  const closeEditor = () => {
    setEditing(null);
    if (pending) changeRequest(null);
  };
  const created = (event: CalendarEvent) => {
    if (!editing) pending?.onCreated?.(event);
    const calendarId = event.calendarId ?? defaultCalendarId;
    setEvents((list) => [...list, { ...event, calendarId }].sort((a, b) => Date.parse(a.start) - Date.parse(b.start)));
    closeEditor();
    notice(createdNotice(event));
  };
  const updated = (event: CalendarEvent, wholeSeries: boolean) => {
    const before = editing;
    closeEditor();
    if (wholeSeries) setEventsVersion((version) => version + 1);
    else if (before) setEvents((list) => list.map((item) => (item.id === before.id ? { ...event, calendarId: before.calendarId } : item)));
    notice(t('Termin gespeichert'));
  };
  const deleted = (event: CalendarEvent, wholeSeries: boolean) => {
    closeEditor();
    setDetails(null);
    setEvents((list) => list.filter((item) => item.id !== event.id && !(wholeSeries && event.seriesMasterId && item.seriesMasterId === event.seriesMasterId)));
    notice(t('Termin gelöscht'));
  };
  // The account's categories with their colours, for the menu's "Kategorisieren".
  const [categories, setCategories] = useState<string[]>([]);
  useEffect(() => {
    let current = true;
    // A failed read (or a host without the mail store) offers no categories.
    Promise.resolve()
      .then(() => services.engine.listCategories(services.account?.id ?? ''))
      .then(
      (list) => current && setCategories(list.map((entry) => entry.name)),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [services]);

  /** A notice with an undo: the page-wide one where registered, else the host's line. */
  const noticeWithUndo = (text: string, undo: () => void) => {
    const notify = appActions().notify;
    if (notify) notify(text, { undo });
    else notice(text);
  };
  const replaceEvent = (before: LoadedEvent, after: CalendarEvent) =>
    setEvents((list) => list.map((item) => (item.id === before.id ? { ...after, calendarId: before.calendarId } : item)));
  const patchEvent = async (event: LoadedEvent, patch: Partial<EventDraft>, text: string, undoPatch: Partial<EventDraft>) => {
    const update = backend.updateEvent;
    if (!update) return;
    try {
      const result = await update.call(backend, event, patch);
      replaceEvent(event, result);
      noticeWithUndo(text, () =>
        void update.call(backend, { ...result, calendarId: event.calendarId }, undoPatch).then(
          (back) => replaceEvent({ ...result, calendarId: event.calendarId }, back),
          (err: unknown) => setError(errorMessage(err)),
        ),
      );
    } catch (err) {
      setError(errorMessage(err));
    }
  };
  const duplicateEvent = async (event: LoadedEvent) => {
    const create = backend.createEvent;
    if (!create) return;
    try {
      const copy = await create.call(backend, {
        subject: event.subject,
        start: event.start,
        end: event.end,
        timeZone: Intl.DateTimeFormat().resolvedOptions().timeZone,
        attendees: [],
        body: event.body ?? '',
        ...(event.location ? { location: event.location } : {}),
        isAllDay: !!event.isAllDay,
        ...(event.showAs ? { showAs: event.showAs } : {}),
        ...(event.categories?.length ? { categories: event.categories } : {}),
        ...(event.calendarId !== defaultCalendarId ? { calendarId: event.calendarId } : {}),
      });
      const listed = { ...copy, calendarId: copy.calendarId ?? event.calendarId };
      setEvents((list) => [...list, listed].sort((a, b) => Date.parse(a.start) - Date.parse(b.start)));
      const remove = backend.deleteEvent;
      const text = t('Termin dupliziert (ohne Einladungen)');
      if (!remove) notice(text);
      else
        noticeWithUndo(text, () =>
          void remove.call(backend, copy).then(
            () => setEvents((list) => list.filter((item) => item.id !== copy.id)),
            (err: unknown) => setError(errorMessage(err)),
          ),
        );
    } catch (err) {
      setError(errorMessage(err));
    }
  };

  const eventMenuAt = (event: LoadedEvent, x: number, y: number) => {
    const canMove = movable(event);
    const changeable = writable(event) && event.isOrganizer !== false && !isPseudoCalendar(event.calendarId);
    const compose = appActions().compose;
    openContextMenu(
      eventMenu({
        event,
        ownAddress: services.account?.address ?? '',
        time: whenText(event),
        movable: canMove,
        open: () => setDetails(event),
        ...(editable(event) ? { edit: () => setEditing(event) } : {}),
        ...(compose ? { mailAll: (people: Person[]) => compose({ to: people.map((person) => formatAddress(person)).join(', '), subject: event.subject }) } : {}),
        ...(backend.createEvent && !isPseudoCalendar(event.calendarId) ? { duplicate: () => void duplicateEvent(event) } : {}),
        ...(changeable && services.account?.kind === 'graph'
          ? { markPrivate: () => void patchEvent(event, { isPrivate: true }, t('Als privat markiert'), { isPrivate: false }) }
          : {}),
        ...(changeable
          ? {
              categories: categories.map((name) => {
                const old = event.categories ?? [];
                const on = old.includes(name);
                return {
                  name,
                  on,
                  toggle: () =>
                    void patchEvent(
                      event,
                      { categories: on ? old.filter((entry) => entry !== name) : [...old, name] },
                      on ? t('Kategorie „{name}“ entfernt', { name }) : t('Kategorie „{name}“ gesetzt', { name }),
                      { categories: old },
                    ),
                };
              }),
            }
          : {}),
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

  const shareable = (calendar: ListedCalendar) =>
    !!backend.listShares && !!backend.share && online && !calendar.local && calendar.id !== 'webex' && !calendar.owner && calendar.canEdit !== false && calendar.canShare !== false;

  // The full body from the back-end, for events of its own calendars (not holidays, Webex or feeds).
  const bodyLoader = useMemo(() => {
    const getBody = backend.getEventBody;
    if (!details || !getBody || !online || isPseudoCalendar(details.calendarId)) return undefined;
    return () => getBody.call(backend, details);
  }, [details, backend, online]);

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
        {backend.createEvent && (
          <>
            <button type="button" className={'cal-new' + (narrow ? ' floating' : '')} onClick={() => changeRequest({ kind: 'appointment' })}>
              {t('Neuer Termin')}
            </button>
            {!narrow && (
              <button type="button" onClick={() => changeRequest({ kind: 'meeting' })}>
                {t('Neue Besprechung')}
              </button>
            )}
          </>
        )}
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
        <WeatherButton place={weather.place} forecast={weather.forecast} today={today} onOpen={() => setWeatherMenu(true)} />
        <button type="button" className="cal-meet-now" onClick={() => void meetNow(services, { notify: (text, tone) => (tone ? setError(text) : notice(text)) })}>
          {t('Jetzt besprechen')}
        </button>
        <PollsButton services={services} online={online} onNotice={notice} />
        {narrow && (
          <button type="button" className="cal-side-toggle" aria-expanded={sheetOpen} onClick={() => setSideOpen((open) => !open)}>
            {t('Meine Kalender')}
          </button>
        )}
      </header>
      <div className="cal-body">
        <aside className={'cal-side' + (sheetOpen ? ' open' : '')} aria-label={t('Meine Kalender')}>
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
                {shareable(calendar) && (
                  <button type="button" className="cal-list-share" onClick={() => setShareFor(calendar)}>
                    {t('Freigeben')}
                  </button>
                )}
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
              weather={weather.forecast}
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
          {weather.error && (
            <p className="cal-error" role="alert">
              {weather.error}
            </p>
          )}
          {feedErrors.map((text) => (
            <p key={text} className="cal-error" role="alert">
              {text}
            </p>
          ))}
        </div>
      </div>
      {weatherMenu && (
        <WeatherMenu
          place={weather.place}
          onChoose={(place) => {
            weather.setPlace(place);
            setWeatherMenu(false);
          }}
          onClose={() => setWeatherMenu(false)}
        />
      )}
      {shareFor && (
        <ShareDialog backend={backend} calendarId={shareFor.isDefault ? undefined : shareFor.id} name={shareFor.name} db={services.db} onClose={() => setShareFor(null)} />
      )}
      {personDialog && <PersonCalendarDialog backend={backend} onOpened={personOpened} onClose={() => setPersonDialog(false)} />}
      {(editing || pending) && (
        <EventDialog
          services={services}
          online={online}
          request={editing ? { kind: 'appointment' } : pending!}
          defaultDay={days.some((day) => day.getTime() === today.getTime()) ? today : days[0]!}
          {...(editing ? { existing: editing } : {})}
          events={events}
          calendars={serverCalendars}
          onClose={closeEditor}
          onCreated={created}
          onUpdated={updated}
          onDeleted={deleted}
        />
      )}
      {details && (
        <EventDetails
          event={details}
          calendar={byId.get(details.calendarId)}
          online={online}
          deleteLabel={canDelete(details) ? deletePlan(details, backend, services.account?.address ?? '').label.replace(' …', '') : null}
          canRespond={canRespond(details)}
          onRespond={(answer) => void respond(details, answer)}
          onDelete={() => void removeEvent(details)}
          {...(editable(details) ? { onEdit: () => (setDetails(null), setEditing(details)) } : {})}
          onClose={() => setDetails(null)}
          {...(bodyLoader ? { loadBody: bodyLoader } : {})}
        />
      )}
    </section>
  );
}

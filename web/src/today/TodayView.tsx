/**
 * The rail's "Heute": one page of what needs the user today. The header
 * greets by the hour and shows the date and the stored place's weather;
 * the tiles sit in fixed slots of three columns (one column reads them in
 * slot order). Each tile reads its own source, shows only when that source
 * exists and fails on its own, so a dead calendar or CRM never empties the
 * page. Tiles that are plain lists live in the tile modules beside it.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useCallback, useEffect, useMemo, useState } from 'react';
import type { CalendarEvent, OnlineMeeting } from '../calendar/model/types.ts';
import { meetingLabel, meetingProviderOf } from '../calendar/model/meetings.ts';
import { cachedForecast, storedWeatherPlace } from '../calendar/model/weather.ts';
import { copyText } from '../core/appActions.ts';
import { t, uiLocale } from '../core/i18n.ts';
import type { Services } from '../services/contracts.ts';
import type { MailMessage } from '../store/types.ts';
import type { Task, TaskStore } from '../tasks/model/tasks.ts';
import { contextMenuProps } from '../ui/contextMenu.tsx';
import { openExternal } from '../ui/links.ts';
import { ImportantMailsTile, useImportantMails } from './ImportantMailsTile.tsx';
import { InvoicesTile, offersInvoices } from './InvoicesTile.tsx';
import { digestExtras, greeting, missedSince, missedSinceText, type MissedCall } from './rules.ts';
import type { OverdueInvoice } from './model/invoices.ts';
import type { CrmTask } from '../business/model/types.ts';
import type { DigestExtra } from '../ai/mailboxAi.ts';
import { localDay } from '../tasks/model/tasks.ts';
import { TasksTile } from './TasksTile.tsx';
import { OnboardingTile } from './OnboardingTile.tsx';
import { AssignedTile } from './AssignedTile.tsx';
import { CallsTile } from './CallsTile.tsx';
import { phoneClient } from '../chat/model/phone.ts';
import { AppConfig } from '../core/prefs.ts';
import { Tile } from './Tile.tsx';
import { AiTile } from '../ai/AiTile.tsx';
import { ValueWeekCard } from '../business/value/ValueWeekCard.tsx';
import './today.css';

export const LAST_VISIT_KEY = 'tarvik-mail.today-last-visit';

export interface TodayViewProps {
  services: Services;
  name: string;
  me: readonly string[];
  taskStore: TaskStore;
  /** Bumped when a task was added elsewhere. */
  taskVersion: number;
  now: number;
  online: boolean;
  onOpenMail(message: MailMessage): void;
  onOpenCalendar(): void;
  onOpenTasks(): void;
  onOpenReminders(): void;
  /** Shows a mailbox's inbox (the head of "Mir zugewiesen"). */
  onOpenMailbox?: (accountId: string) => void;
  onCompose(request: { to?: string; subject?: string; body?: string }): void;
  onNotice(text: string, undo?: () => void): void;
  onTaskChanged?: (task: Task) => void;
}

let lastVisit: number | null | undefined;

/** The previous visit, read once per page load and replaced by this one at the same moment. */
export function takeLastVisit(now: number): number | null {
  if (lastVisit !== undefined) return lastVisit;
  try {
    const raw = Number(localStorage.getItem(LAST_VISIT_KEY));
    lastVisit = raw > 0 ? raw : null;
    localStorage.setItem(LAST_VISIT_KEY, String(now));
  } catch {
    lastVisit = null;
  }
  return lastVisit;
}

function two(n: number): string {
  return String(n).padStart(2, '0');
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/** Events from half an hour ago to the end of tomorrow, asked again at every 5-minute step. */
function useUpcomingEvents(services: Services, now: number, online: boolean): CalendarEvent[] {
  const [events, setEvents] = useState<CalendarEvent[]>([]);
  const step = Math.floor(now / 300_000);
  useEffect(() => {
    let live = true;
    const at = step * 300_000;
    const end = new Date(at);
    end.setHours(0, 0, 0, 0);
    end.setDate(end.getDate() + 2);
    services.calendar.listEvents(new Date(at - 30 * 60_000).toISOString(), end.toISOString()).then(
      (list) => live && setEvents(list),
      () => live && setEvents([]),
    );
    return () => {
      live = false;
    };
  }, [services.calendar, step, online]);
  return useMemo(
    () =>
      events
        .filter((e) => !e.isCancelled && Date.parse(e.end) > now)
        .sort((a, b) => Date.parse(a.start) - Date.parse(b.start))
        .slice(0, 4),
    [events, now],
  );
}

/** "Webex beitreten" when the meeting names a known service, else plain "Beitreten". */
function joinLabel(meeting: OnlineMeeting): string {
  const known = meeting.provider && meeting.provider !== 'other' ? meeting.provider : meetingProviderOf(meeting.joinUrl);
  return known === 'other' ? t('Beitreten') : t('{provider} beitreten', { provider: t(meetingLabel(known)) });
}

function EventsTile({ services, now, online, me, onOpenCalendar, onCompose }: Pick<TodayViewProps, 'services' | 'now' | 'online' | 'me' | 'onOpenCalendar' | 'onCompose'>) {
  const events = useUpcomingEvents(services, now, online);
  const today = new Date(now);
  const mine = new Set(me.map((a) => a.toLowerCase()));
  const when = (event: CalendarEvent) => {
    const start = new Date(event.start);
    const text = event.isAllDay ? t('ganztägig') : `${two(start.getHours())}:${two(start.getMinutes())}`;
    return sameDay(start, today) || (event.isAllDay && Date.parse(event.start) <= now) ? text : text + ' ' + t('morgen');
  };
  const menu = (event: CalendarEvent) => {
    const people = [event.organizer, ...event.attendees].filter((p): p is NonNullable<typeof p> => !!p?.address && !mine.has(p.address.toLowerCase()));
    const unique = [...new Map(people.map((p) => [p.address.toLowerCase(), p.address])).values()];
    const start = new Date(event.start);
    const end = new Date(event.end);
    const time = event.isAllDay
      ? t('ganztägig')
      : start.toLocaleDateString(uiLocale, { weekday: 'long', day: 'numeric', month: 'long' }) + ', ' + `${two(start.getHours())}:${two(start.getMinutes())}–${two(end.getHours())}:${two(end.getMinutes())}`;
    return [
      event.onlineMeeting && { id: 'join', label: joinLabel(event.onlineMeeting), run: () => void openExternal(event.onlineMeeting!.joinUrl) },
      { id: 'calendar', label: t('Im Kalender öffnen'), run: onOpenCalendar },
      unique.length > 0 && { id: 'mail', label: t('Mail an alle Teilnehmenden'), run: () => onCompose({ to: unique.join(', '), subject: event.subject }) },
      {
        id: 'copy',
        label: t('Termin als Text kopieren'),
        run: () => void copyText([event.subject, time, event.location, event.onlineMeeting?.joinUrl].filter(Boolean).join('\n'), t('Termin kopiert')),
      },
    ];
  };
  return (
    <Tile title={t('Termine')} slot={1} onHead={onOpenCalendar}>
      {events.length === 0 ? (
        <p className="today-empty">{t('Heute und morgen keine Termine mehr.')}</p>
      ) : (
        <ul className="today-list">
          {events.map((event, index) => {
            const minutes = Math.round((Date.parse(event.start) - now) / 60_000);
            return (
              <li key={event.id + event.start} className="today-row" tabIndex={0} {...contextMenuProps(() => menu(event), { title: event.subject })}>
                <span className="today-time">{when(event)}</span>
                <span className="today-main">
                  <span className="today-subject">{event.subject}</span>
                  {event.location && <span className="today-detail">{event.location}</span>}
                </span>
                {index === 0 && minutes >= 1 && minutes <= 120 && <span className="chip">{t('in {n} Min.', { n: minutes })}</span>}
                {event.onlineMeeting && (
                  <button type="button" onClick={() => void openExternal(event.onlineMeeting!.joinUrl)}>
                    {t('Beitreten')}
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </Tile>
  );
}

function Weather({ online }: { online: boolean }) {
  const [text, setText] = useState('');
  useEffect(() => {
    const place = storedWeatherPlace();
    if (!place || !online) {
      setText('');
      return;
    }
    let live = true;
    const d = new Date();
    const key = `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
    cachedForecast(place).then(
      (forecast) => {
        const day = forecast[key];
        if (live && day) setText(` · ${day.icon} ${day.max}°/${day.min}°`);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [online]);
  return text ? <span className="today-weather">{text}</span> : null;
}

function DueRemindersTile({ services, now, onOpenReminders }: Pick<TodayViewProps, 'services' | 'now' | 'onOpenReminders'>) {
  const count = useLiveQuery(async () => (await services.db.listReminders()).filter((m) => m.reminderAt && Date.parse(m.reminderAt) <= now).length, [services.db, now]);
  if (!count) return null;
  return (
    <Tile title={t('Erinnerungen fällig')} slot={3} onHead={onOpenReminders}>
      <p>{t('{n} Mails warten auf dich.', { n: count })}</p>
    </Tile>
  );
}

const EXTRA_KINDS: Record<string, DigestExtra['kind']> = { A: 'call', T: 'task', R: 'invoice' };
const EXTRA_TILES: Record<DigestExtra['kind'], string> = { call: 'today-calls', task: 'today-tasks', invoice: 'today-invoices' };

/** A list a tile reports, kept as it was while its content stays the same (no render for a new copy). */
function useReported<T>(): [readonly T[], (next: readonly T[]) => void] {
  const [list, setList] = useState<readonly T[]>([]);
  const report = useCallback((next: readonly T[]) => setList((old) => (JSON.stringify(old) === JSON.stringify(next) ? old : next)), []);
  return [list, report];
}

/** A reference chip of the AI tile: its tile comes into view and takes the focus. */
function showExtra(extra: DigestExtra): void {
  const tile = document.getElementById(EXTRA_TILES[extra.kind]);
  tile?.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  tile?.focus({ preventScroll: true });
}

export function TodayView(props: TodayViewProps) {
  const { services, now, online, name } = props;
  const [lastVisit] = useState(() => takeLastVisit(now));
  const important = useImportantMails(services, props.me, now, online);
  const phone = AppConfig.demoMode || phoneClient() !== null;
  const [calls, reportCalls] = useReported<MissedCall>();
  const [crmDue, reportCrmDue] = useReported<CrmTask>();
  const [invoices, reportInvoices] = useReported<OverdueInvoice>();
  const today = localDay(now);
  const extras = useMemo(
    () => digestExtras({ calls, tasks: crmDue, invoices }, today).map((item): DigestExtra => ({ ...item, kind: EXTRA_KINDS[item.ref[0]!]! })),
    [calls, crmDue, invoices, today],
  );
  const first = name.trim().split(/\s+/)[0] ?? '';
  const date = new Date(now).toLocaleDateString(uiLocale, { weekday: 'long', day: 'numeric', month: 'long' });
  return (
    <section className="today-view">
      <header className="today-head">
        <h2>
          {t(greeting(new Date(now).getHours()))}
          {first ? ', ' + first : ''}
        </h2>
        <p className="today-date">
          {date}
          <Weather online={online} />
        </p>
      </header>
      <div className="today-grid">
        <div className="today-column">
          <EventsTile {...props} />
          <DueRemindersTile {...props} />
          {phone && <CallsTile services={services} now={now} online={online} lastVisit={lastVisit} demo={AppConfig.demoMode} onCompose={props.onCompose} onMissed={reportCalls} />}
          <TasksTile store={props.taskStore} version={props.taskVersion} crm={services.crm} me={props.me} online={online} now={now} onOpenTasks={props.onOpenTasks} onNotice={props.onNotice} onCrmDue={reportCrmDue} />
        </div>
        <div className="today-column">
          {services.sharedAccounts.length > 0 && props.onOpenMailbox && <AssignedTile services={services} onOpenMail={props.onOpenMail} onOpenMailbox={props.onOpenMailbox} />}
          <ImportantMailsTile services={services} important={important} now={now} onOpenMail={props.onOpenMail} onNotice={props.onNotice} />
          {offersInvoices(services.crm) && <InvoicesTile services={services} me={props.me} name={name} now={now} online={online} onCompose={props.onCompose} onOverdue={reportInvoices} />}
        </div>
        <div className="today-column">
          <AiTile services={services} online={online} importantMails={important.mails} missedSince={missedSince(lastVisit, now)} sinceText={missedSinceText(missedSince(lastVisit, now), now)} digestExtras={extras} onShowExtra={showExtra} onOpenMessage={props.onOpenMail} />
          <OnboardingTile accountKind={services.account.kind} now={now} onNotice={props.onNotice} />
          <ValueWeekCard onNotice={props.onNotice} />
        </div>
      </div>
    </section>
  );
}

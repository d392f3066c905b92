/**
 * The main screen's reminder state: collects calendar events (12 h back to
 * 24 h ahead, every 5 min and when the page becomes visible, online only),
 * reads mail reminders and reply reminders live from the store, keeps a
 * clock (every 20 s and at the next due time) and hands the due list to the
 * controller, which announces what is new. Collection failures keep the
 * last items.
 */
import { useLiveQuery } from 'dexie-react-hooks';
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import type { CalendarEvent } from '../calendar/model/types.ts';
import { notificationPermission, showNotification } from '../core/background.ts';
import { afterPaint } from '../core/firstPaint.ts';
import { t } from '../core/i18n.ts';
import { getPref } from '../core/prefs.ts';
import { SETTINGS_LIVE_EVENT } from '../core/syncedKeys.ts';
import { playSound } from '../notifications/sounds.ts';
import type { Services } from '../services/contracts.ts';
import type { TaskStore } from '../tasks/model/tasks.ts';
import { ReminderController } from './controller.ts';
import {
  DEFAULT_REMINDER_MINUTES,
  REMINDERS_KEY,
  dueReminders,
  eventReminderItems,
  mailReminderItems,
  nextReminderTime,
  serverReminderItems,
  taskReminderItems,
  type ReminderItem,
  type ReminderMode,
  type SnoozeOptionId,
} from './logic.ts';

const COLLECT_MS = 5 * 60_000;
const TICK_MS = 20_000;
const CLOSE_EMPTY_MS = 8500;
const MAX_TIMER_MS = 2_147_483_647;
const HOUR = 3_600_000;

export interface RemindersState {
  due: ReminderItem[];
  now: number;
  open: boolean;
  setOpen(open: boolean): void;
  mode: ReminderMode;
  setMode(mode: ReminderMode): void;
  dismiss(items: readonly ReminderItem[]): () => void;
  snooze(items: readonly ReminderItem[], option: SnoozeOptionId): void;
}

/** The preference "defaultReminder" as minutes: 15 when it is no number or 0. */
export function defaultReminderMinutes(value: string): number {
  const n = value.trim() === '' ? NaN : Number(value);
  return Number.isFinite(n) && n > 0 ? n : DEFAULT_REMINDER_MINUTES;
}

function defaultMinutes(): number {
  return defaultReminderMinutes(getPref('defaultReminder'));
}

function hidden(): boolean {
  return typeof document !== 'undefined' && document.visibilityState === 'hidden';
}

/** The account's task store: its reminders, and where dismissing and snoozing them goes. */
export interface ReminderTasks {
  store: TaskStore;
  /** Bumped after a task changed elsewhere. */
  version: number;
  updateReminder(taskId: string, changes: { reminderAt: string | null }): Promise<void>;
}

export function useReminders({ services, online, tasks }: { services: Services; online: boolean; tasks?: ReminderTasks | undefined }): RemindersState {
  const taskStore = tasks?.store;
  const taskVersion = tasks?.version ?? 0;
  const updateTask = tasks?.updateReminder;
  const { db, engine, calendar } = services;
  const controller = useMemo(
    () =>
      new ReminderController({
        now: () => Date.now(),
        getPref: (name) => getPref(name),
        targets: {
          ...(calendar.dismissReminder ? { dismissReminder: (event) => calendar.dismissReminder!(event as never) } : {}),
          ...(calendar.snoozeReminder ? { snoozeReminder: (event, until) => calendar.snoozeReminder!(event as never, until) } : {}),
          message: (id) => db.getMessage(id),
          setReminder: (message, at, note) => engine.setReminder(message, at, note),
          setReplyReminder: (message, at) => engine.setReplyReminder(message, at),
          ...(updateTask ? { updateTask } : {}),
        },
        permission: notificationPermission,
        showNotification,
        // The first tone sets up the page's audio, which takes a while: not before the screen is painted.
        playTone: (sound) => void afterPaint(() => playSound(sound)),
        isHidden: hidden,
        t: (text, vars) => t(text, vars as never),
      }),
    [db, engine, calendar, updateTask],
  );
  useEffect(() => () => controller.stop(), [controller]);
  const snapshot = useSyncExternalStore(controller.subscribe, controller.getSnapshot);

  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key === REMINDERS_KEY) controller.mergeStored();
    };
    window.addEventListener('storage', onStorage);
    window.addEventListener(SETTINGS_LIVE_EVENT, controller.mergeStored);
    return () => {
      window.removeEventListener('storage', onStorage);
      window.removeEventListener(SETTINGS_LIVE_EVENT, controller.mergeStored);
    };
  }, [controller]);

  const [now, setNow] = useState(() => Date.now());
  const [eventItems, setEventItems] = useState<ReminderItem[]>([]);

  // Calendar events, online only.
  useEffect(() => {
    let alive = true;
    const collect = async () => {
      setNow(Date.now());
      if (!online) return;
      const at = Date.now();
      const from = new Date(at - 12 * HOUR).toISOString();
      const to = new Date(at + 24 * HOUR).toISOString();
      let events: CalendarEvent[];
      try {
        events = await calendar.listEvents(from, to);
      } catch {
        return;
      }
      let items = eventReminderItems(events, { defaultMinutes: defaultMinutes() });
      if (calendar.listReminders) {
        try {
          items = serverReminderItems(await calendar.listReminders(from, to), events);
        } catch {
          // the event items stand
        }
      }
      if (alive) setEventItems(items);
    };
    void collect();
    const timer = setInterval(() => void collect(), COLLECT_MS);
    const onVisible = () => {
      if (!hidden()) void collect();
    };
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      alive = false;
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [calendar, online]);

  const mail = useLiveQuery(async () => {
    const [withReminder, withReply] = await Promise.all([db.listReminders(), db.listReplyReminders()]);
    return mailReminderItems(withReminder, withReply);
  }, [db]);

  // Task reminders: read with the events and after every change of a task; a failure keeps the last ones.
  const [taskItems, setTaskItems] = useState<ReminderItem[]>([]);
  useEffect(() => {
    if (!taskStore) return;
    let alive = true;
    const collect = () =>
      void taskStore.list().then(
        (list) => alive && setTaskItems(taskReminderItems(list, taskStore.remote === true)),
        () => undefined,
      );
    collect();
    const timer = setInterval(collect, COLLECT_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [taskStore, taskVersion]);

  const items = useMemo(() => [...eventItems, ...(mail ?? []), ...taskItems], [eventItems, mail, taskItems]);
  const due = useMemo(() => dueReminders(items, snapshot.states, now), [items, snapshot.states, now]);

  // The clock: every 20 s and just after the next due time.
  useEffect(() => {
    const tick = setInterval(() => setNow(Date.now()), TICK_MS);
    const next = nextReminderTime(items, snapshot.states, now);
    const wait = next === null ? undefined : Math.min(MAX_TIMER_MS, Math.max(500, Date.parse(next) + 200 - Date.now()));
    const timer = wait === undefined ? undefined : setTimeout(() => setNow(Date.now()), wait);
    return () => {
      clearInterval(tick);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [items, snapshot.states, now]);

  useEffect(() => {
    controller.announce(due);
  }, [controller, due, snapshot.mode]);

  // An emptied list closes the open window after a moment.
  const empty = due.length === 0;
  useEffect(() => {
    if (!empty || !snapshot.open) return;
    const timer = setTimeout(() => controller.setOpen(false), CLOSE_EMPTY_MS);
    return () => clearTimeout(timer);
  }, [empty, snapshot.open, controller]);

  const dismiss = useCallback((list: readonly ReminderItem[]) => controller.dismiss(list), [controller]);
  const snooze = useCallback((list: readonly ReminderItem[], option: SnoozeOptionId) => controller.snooze(list, option), [controller]);
  return { due, now, open: snapshot.open, setOpen: controller.setOpen, mode: snapshot.mode, setMode: controller.setMode, dismiss, snooze };
}

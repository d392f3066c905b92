/**
 * The reminder state of one main screen, without React: the synced states
 * (loaded with the older event-only key merged underneath, pruned, merged
 * again when another window or the settings sync changes them), the
 * notification mode, dismissing (told to the source 8 s later, so an undo
 * in between never reaches it) and snoozing, and announcing newly due
 * items once per due time (the announced ids are kept per device).
 * `useReminders` wraps it for the views; tests drive it with fake timers.
 */
import { readStorage, syncOnceDebouncer, writeStorage, realTimers, type TimerFunctions } from '../core/syncedKeys.ts';
import {
  LEGACY_EVENT_REMINDERS_KEY,
  MODE_KEY,
  NOTIFIED_KEPT,
  NOTIFIED_KEY,
  REMINDERS_KEY,
  dismissAtSource,
  dismissReminderStates,
  legacyEventReminders,
  mergeReminderStates,
  pruneReminderStates,
  readReminderStates,
  reminderNotifyPlan,
  reminderRelativeText,
  serializeReminderStates,
  snoozeAtSource,
  snoozeReminderStates,
  snoozeTargetOrFallback,
  type ReminderItem,
  type ReminderMode,
  type ReminderStates,
  type ReminderTargets,
  type SnoozeOptionId,
} from './logic.ts';

export const SOURCE_DELAY_MS = 8000;
export const STARTUP_MS = 45_000;

type Store = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

export interface ReminderEnv {
  storage?: Store;
  now(): number;
  timers?: TimerFunctions;
  /** Fired 5 s after the last persisted change (default: the window event "quorvel:sync-once"). */
  syncOnce?: () => void;
  getPref(name: 'reminderNotify' | 'reminderSound' | 'workStart'): string;
  targets: ReminderTargets;
  permission(): string;
  showNotification(title: string, options: { body?: string; tag?: string; silent?: boolean; onClick?: () => void }): void;
  playTone(sound: string): void;
  isHidden(): boolean;
  /** Translates a German source text. */
  t?(text: string, vars?: Record<string, unknown>): string;
}

export interface ReminderSnapshot {
  states: ReminderStates;
  open: boolean;
  mode: ReminderMode;
}

function readMode(storage: Store | undefined, reminderNotify: string): ReminderMode {
  const stored = readStorage(MODE_KEY, storage);
  if (stored === 'window' || stored === 'notify' || stored === 'off') return stored;
  return reminderNotify === 'off' ? 'off' : 'window';
}

function readNotified(storage: Store | undefined): string[] {
  try {
    const value: unknown = JSON.parse(readStorage(NOTIFIED_KEY, storage) ?? '[]');
    return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : [];
  } catch {
    return [];
  }
}

export class ReminderController {
  private snapshot: ReminderSnapshot;
  private readonly listeners = new Set<() => void>();
  private readonly startedAt: number;
  private openedAtStartup = false;
  private readonly requestSync: () => void;
  private readonly timers: TimerFunctions;
  private readonly pending = new Map<unknown, () => void>();

  constructor(private readonly env: ReminderEnv) {
    this.timers = env.timers ?? realTimers;
    this.requestSync = syncOnceDebouncer(this.timers, env.syncOnce);
    const now = env.now();
    const current = readReminderStates(readStorage(REMINDERS_KEY, env.storage));
    const legacy = legacyEventReminders(readStorage(LEGACY_EVENT_REMINDERS_KEY, env.storage), now);
    const states = pruneReminderStates(mergeReminderStates(legacy, current), now);
    this.snapshot = { states, open: false, mode: readMode(env.storage, env.getPref('reminderNotify')) };
    this.startedAt = now;
  }

  private t(text: string, vars?: Record<string, unknown>): string {
    return this.env.t ? this.env.t(text, vars) : text.replace(/\{(\w+)\}/g, (_m, name: string) => String(vars?.[name] ?? ''));
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): ReminderSnapshot => this.snapshot;

  private update(patch: Partial<ReminderSnapshot>): void {
    this.snapshot = { ...this.snapshot, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  setOpen = (open: boolean): void => {
    if (open !== this.snapshot.open) this.update({ open });
  };

  setMode = (mode: ReminderMode): void => {
    writeStorage(MODE_KEY, mode, this.env.storage);
    this.update({ mode });
  };

  /** Takes in the stored states (another window or the settings sync changed them). */
  mergeStored = (): void => {
    const stored = readReminderStates(readStorage(REMINDERS_KEY, this.env.storage));
    const merged = mergeReminderStates(this.snapshot.states, stored);
    if (serializeReminderStates(merged) !== serializeReminderStates(this.snapshot.states)) this.update({ states: merged });
  };

  private setStates(states: ReminderStates): void {
    this.update({ states });
    const text = Object.keys(states).length === 0 ? null : serializeReminderStates(states);
    if (readStorage(REMINDERS_KEY, this.env.storage) !== text) writeStorage(REMINDERS_KEY, text, this.env.storage);
    writeStorage(LEGACY_EVENT_REMINDERS_KEY, null, this.env.storage);
    this.requestSync();
  }

  private later(callback: () => void, ms: number): () => void {
    const handle = this.timers.setTimer(() => {
      this.pending.delete(handle);
      callback();
    }, ms);
    this.pending.set(handle, callback);
    return () => {
      this.pending.delete(handle);
      this.timers.clearTimer(handle);
    };
  }

  /** Closes the items now and at their source 8 s later; answers the function that takes it back. */
  dismiss = (items: readonly ReminderItem[]): (() => void) => {
    const before = new Map(items.map((item) => [item.key, this.snapshot.states[item.key]]));
    this.setStates(dismissReminderStates(this.snapshot.states, items, this.env.now()));
    const real = items.filter((item) => !item.key.includes(':demo-'));
    const cancel = this.later(() => void dismissAtSource(real, this.env.targets), SOURCE_DELAY_MS);
    return () => {
      cancel();
      const states = { ...this.snapshot.states };
      for (const [key, state] of before) {
        if (state) states[key] = state;
        else delete states[key];
      }
      this.setStates(states);
    };
  };

  snooze = (items: readonly ReminderItem[], option: SnoozeOptionId): void => {
    const now = this.env.now();
    const hour = Number(this.env.getPref('workStart'));
    const workStart = Number.isInteger(hour) && hour > 0 && hour < 24 ? hour : 8;
    const times = new Map(items.map((item) => [item.key, snoozeTargetOrFallback(option, item, now, workStart)]));
    const timeFor = (item: ReminderItem) => times.get(item.key)!;
    this.setStates(snoozeReminderStates(this.snapshot.states, items, timeFor, now));
    void snoozeAtSource(
      items.filter((item) => !item.key.includes(':demo-')),
      timeFor,
      this.env.targets,
    );
  };

  /** Announces what fell due and was not announced before on this device. */
  announce = (due: readonly ReminderItem[]): void => {
    if (due.length === 0) return;
    const { mode } = this.snapshot;
    const startup = this.env.now() - this.startedAt < STARTUP_MS;
    if (startup && mode === 'window' && !this.openedAtStartup) {
      this.openedAtStartup = true;
      this.setOpen(true);
    }
    const notified = readNotified(this.env.storage);
    const plan = reminderNotifyPlan(due, notified, { startup });
    if (plan.ids.length === 0) return;
    writeStorage(NOTIFIED_KEY, JSON.stringify([...notified, ...plan.ids].slice(-NOTIFIED_KEPT)), this.env.storage);
    if (mode === 'off') return;
    if (mode === 'window') this.setOpen(true);
    if ((this.env.isHidden() || mode === 'notify') && this.env.permission() === 'granted') {
      const open = () => this.setOpen(true);
      if (plan.summary > 0) {
        this.env.showNotification(this.t('{n} Erinnerungen', { n: plan.summary }), {
          body: this.t('Klicken, um alle anzuzeigen'),
          tag: 'reminders',
          silent: true,
          onClick: open,
        });
      }
      for (const item of plan.single) {
        const relative = reminderRelativeText(item, this.env.now());
        const body = [this.t(relative.text, relative.vars), item.location].filter((part) => part).join(' · ');
        this.env.showNotification(item.title, { body, tag: item.key, silent: true, onClick: open });
      }
    }
    const sound = this.env.getPref('reminderSound');
    if (sound !== 'off') this.env.playTone(sound);
  };

  /** The screen goes away: pending source updates run at once instead of being lost. */
  stop(): void {
    const pending = [...this.pending];
    this.pending.clear();
    for (const [handle, callback] of pending) {
      this.timers.clearTimer(handle);
      callback();
    }
  }
}

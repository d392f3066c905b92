/**
 * The booking watch the main screen keeps running while signed in and
 * online: the first run 15 s after mounting, a full run (process requests,
 * then publish) every 15 minutes, the change poll every 60 s (stale -> a
 * full run, new requests -> a "process" run), a full run 4 s after the last
 * saved settings and a "process" run on a booking push. Runs never overlap:
 * one asked for during a run is remembered and follows it as a "process"
 * run. Failures are logged and end the run; the next timer tries again.
 */
import { useEffect } from 'react';
import { serverFeatureAllowed } from '../core/gateway.ts';
import type { Services } from '../services/contracts.ts';
import { bookingCall } from './gateway.ts';
import { BOOKING_SETTINGS_EVENT, BOOKING_WAKE_EVENT, bookingCallBody, bookingOwnerKey, loadBookingSettings, readBookingStatus, writeBookingStatus } from './store.ts';

export const FIRST_RUN_MS = 15_000;
export const FULL_RUN_MS = 15 * 60_000;
export const POLL_MS = 60_000;
export const SETTINGS_DEBOUNCE_MS = 4_000;

/** Asks the gateway whether requests or calendar changes wait; quiet without a page or a gateway. */
export async function pollBookingChanges(): Promise<{ new: boolean; stale: boolean }> {
  const settings = loadBookingSettings();
  if (!settings.enabled || !settings.id || !bookingOwnerKey() || !serverFeatureAllowed('booking')) return { new: false, stale: false };
  const status = readBookingStatus();
  const since = typeof status.signal === 'number' ? status.signal : undefined;
  const answer = await bookingCall<{ same?: unknown; n?: unknown; stale?: unknown; fetched?: unknown }>('bookingpoll', {
    ...bookingCallBody(settings),
    ...(since !== undefined ? { since } : {}),
  });
  if (answer.same === true) return { new: false, stale: false };
  const fields: { signal?: number; fetchedAt?: number } = {};
  if (typeof answer.n === 'number') fields.signal = answer.n;
  if (typeof answer.fetched === 'number') fields.fetchedAt = answer.fetched;
  writeBookingStatus(fields, true);
  return { new: typeof answer.n === 'number' && answer.n !== since, stale: typeof answer.stale === 'number' && answer.stale > 0 };
}

export type RunMode = 'full' | 'process';

export interface WatchSteps {
  /** Fetches and handles requests and changes; answers how many were handled. */
  process(): Promise<number>;
  publish(): Promise<number>;
  /** A member's busy times for a colleague's page. */
  publishMember?(): Promise<void>;
  /** Sends the guest reminders that are due. */
  remind?(): Promise<void>;
  poll(): Promise<{ new: boolean; stale: boolean }>;
}

export interface WatchTimers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(callback: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const realTimers: WatchTimers = {
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (callback, ms) => setInterval(callback, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

/** Starts the watch; answers the function that stops it. */
export function startBookingWatch(steps: WatchSteps, timers: WatchTimers = realTimers, target: EventTarget = globalThis): () => void {
  let running = false;
  let queued = false;
  let stopped = false;

  const run = async (mode: RunMode): Promise<void> => {
    if (stopped) return;
    if (running) {
      queued = true;
      return;
    }
    running = true;
    try {
      const settings = loadBookingSettings();
      if (settings.enabled) {
        const handled = await steps.process();
        if (handled > 0) writeBookingStatus({ handled: (readBookingStatus().handled ?? 0) + handled });
        if (mode === 'full' || handled > 0) await steps.publish();
      }
      if (mode === 'full' && settings.membership) await steps.publishMember?.();
    } catch (err) {
      console.warn('Buchungsseite:', err);
    } finally {
      running = false;
    }
    if (queued && !stopped) {
      queued = false;
      await run('process');
    }
  };

  let debounce: unknown;
  const onSettings = () => {
    if (debounce !== undefined) timers.clearTimeout(debounce);
    debounce = timers.setTimeout(() => {
      debounce = undefined;
      void run('full');
    }, SETTINGS_DEBOUNCE_MS);
  };
  const onWake = () => void run('process');
  const first = timers.setTimeout(() => void run('full'), FIRST_RUN_MS);
  const full = timers.setInterval(() => void run('full'), FULL_RUN_MS);
  const remind = timers.setInterval(() => void steps.remind?.().catch((err: unknown) => console.warn('Buchungserinnerungen:', err)), POLL_MS);
  const poll = timers.setInterval(() => {
    void steps
      .poll()
      .then((answer) => {
        if (answer.stale) void run('full');
        else if (answer.new) void run('process');
      })
      .catch(() => undefined);
  }, POLL_MS);
  target.addEventListener(BOOKING_SETTINGS_EVENT, onSettings);
  target.addEventListener(BOOKING_WAKE_EVENT, onWake);
  return () => {
    stopped = true;
    timers.clearTimeout(first);
    if (debounce !== undefined) timers.clearTimeout(debounce);
    timers.clearInterval(full);
    timers.clearInterval(remind);
    timers.clearInterval(poll);
    target.removeEventListener(BOOKING_SETTINGS_EVENT, onSettings);
    target.removeEventListener(BOOKING_WAKE_EVENT, onWake);
  };
}

/** The watch's steps over one account's services. */
export function bookingWatchSteps(services: Services): WatchSteps {
  return {
    process: () => import('./requests/fetch.ts').then((module) => module.fetchBookingRequests(services)),
    publish: () => import('./publish.ts').then((module) => module.publishBookingPage(services)),
    remind: async () => {
      if (!loadBookingSettings().enabled) return;
      await import('./requests/reminders.ts').then((module) => module.sendBookingReminders(services));
    },
    publishMember: () => import('./membership.ts').then((module) => module.syncBookingMembership(services)),
    poll: pollBookingChanges,
  };
}

/** Mounted by the main screen for the life of the signed-in view. */
export function useBookingWatch(services: Services | null | undefined, enabled: boolean, online: boolean): void {
  useEffect(() => {
    if (!services || !enabled || !online) return undefined;
    return startBookingWatch(bookingWatchSteps(services));
  }, [services, enabled, online]);
}

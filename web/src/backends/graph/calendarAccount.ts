/**
 * The stored record of the separate Microsoft calendar account and the mark
 * of its sign-in in progress. Kept apart from msSignIn.ts and its sign-in
 * library so that the boot can decide what to start without loading them.
 */
import { getSetting } from '../../core/prefs.ts';

export const CALENDAR_PENDING_KEY = 'quorvel.ms-calendar-pending';
export const CALENDAR_ACCOUNT_SETTING = 'ms-calendar-account';
const CALENDAR_PENDING_MS = 15 * 60_000;

export interface CalendarAccount {
  username: string;
  name?: string;
  homeAccountId?: string;
}

/** The separate Microsoft calendar account of setting "ms-calendar-account", or null. */
export function readCalendarAccount(): CalendarAccount | null {
  let record: Record<string, unknown>;
  try {
    const value: unknown = JSON.parse(getSetting(CALENDAR_ACCOUNT_SETTING) || 'null');
    if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
    record = value as Record<string, unknown>;
  } catch {
    return null;
  }
  if (typeof record.username !== 'string' || !record.username.includes('@')) return null;
  const account: CalendarAccount = { username: record.username };
  if (typeof record.name === 'string') account.name = record.name;
  if (typeof record.homeAccountId === 'string') account.homeAccountId = record.homeAccountId;
  return account;
}

/** True while a sign-in of the calendar account started less than 15 minutes ago. */
export function calendarSignInPending(now = Date.now()): boolean {
  let at = NaN;
  try {
    at = Number(sessionStorage.getItem(CALENDAR_PENDING_KEY));
  } catch {
    // no session storage: nothing is pending
  }
  return Number.isFinite(at) && at > 0 && now - at < CALENDAR_PENDING_MS;
}

/**
 * The settings the services wiring reads and the small stores it hands to
 * the engine, apart from the wiring itself so that views and settings pages
 * can use them without loading any mail back-end.
 *
 * Missing or malformed settings never fail: unreadable lists count as
 * empty, an unknown calendar target as none.
 */
import { getSetting, setSetting } from '../core/prefs.ts';
import { isVipSender } from '../core/senderImportance.ts';
import { localMutedThreadStore } from '../store/muted.ts';
import { localSnoozeStore } from '../store/snoozes.ts';
import type { MutedThreadStore, SnoozeStore } from '../store/types.ts';

export const LOCAL_CALENDAR_LABEL = 'Auf diesem Gerät';
export const GOOGLE_LOCAL_CALENDAR_LABEL = 'Auf diesem Gerät (Google Kalender folgt)';
export const DIRECTORY_SOURCE = 'Firmenverzeichnis';

function addressList(name: string): string[] {
  try {
    const value: unknown = JSON.parse(getSetting(name));
    if (!Array.isArray(value)) return [];
    return value.filter((entry): entry is string => typeof entry === 'string' && entry.includes('@'));
  } catch {
    return [];
  }
}

/** The shared mailboxes the user added (setting "shared-mailboxes"). */
export function sharedMailboxSetting(): string[] {
  return addressList('shared-mailboxes');
}

/** The addresses whose calendars the user follows (setting "person-calendars"). */
export function personCalendars(): string[] {
  return addressList('person-calendars');
}

/** Stores the followed calendars trimmed, lower-cased and without repeats. */
export function setPersonCalendars(addresses: readonly string[]): void {
  const clean = [...new Set(addresses.map((entry) => entry.trim().toLowerCase()).filter((entry) => entry !== ''))];
  setSetting('person-calendars', JSON.stringify(clean));
}

export type CalendarTarget = 'account' | 'odoo' | 'dav' | 'local' | '';

/** The user's calendar choice; anything unknown is no choice. */
export function calendarTarget(): CalendarTarget {
  const value = getSetting('calendar-target');
  if (value === 'microsoft') return 'account';
  if (value === 'account' || value === 'odoo' || value === 'dav' || value === 'local') return value;
  return '';
}

/** Snoozed mail (local storage "quorvel.snoozes", synced between devices). */
export const snoozeStore: SnoozeStore = localSnoozeStore();
/** Muted conversations (local storage "quorvel.muted-threads", synced between devices). */
export const mutedThreadStore: MutedThreadStore = localMutedThreadStore();

/** Whether an address is on the user's list of important senders (the reader's ★). */
export function isVip(address: string): boolean {
  return isVipSender(address);
}

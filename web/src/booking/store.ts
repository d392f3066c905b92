/**
 * What the booking pages keep on this device: the owner's settings
 * ("quorvel.booking", normalised on every read), the status record of the
 * last publish, the ledger (pruned on every write and merged, not
 * replaced, when the settings sync brings another device's copy), the
 * booking device id, the page identity with its owner key (only in the
 * secrets store, so it travels sealed) and the page's public address.
 */
import { registerSyncedMerge } from '../core/syncedKeys.ts';
import { getSecret, setSecret } from '../core/secrets.ts';
import { t } from '../core/i18n.ts';
import { WEB_APP } from '../core/gateway.ts';
import { isDesktop } from '../shell/transport.ts';
import { mergeLedgerText, parseLedger, pruneLedger, type BookingLedgerEntry } from './model/ledger.ts';
import { bookingPathUrl } from './model/links.ts';
import { LEDGER_STORAGE_KEY, randomId, type BookingSettings } from './model/records.ts';
import { normalizeSettings } from './model/settings.ts';

export const SETTINGS_KEY = 'quorvel.booking';
export const STATUS_KEY = 'quorvel.booking-status';
export const DEVICE_KEY = 'qvl-device.booking-device';
export const WATCH_KEY = 'qvl-device.booking-watch';
export const OWNER_KEY_SECRET = 'booking-owner-key';

/** Settings, status or ledger changed. */
export const BOOKING_CHANGED_EVENT = 'quorvel-booking-changed';
/** The settings were saved (the watch republishes 4 s after the last one). */
export const BOOKING_SETTINGS_EVENT = 'quorvel-booking-settings';
/** Process requests now (a booking push arrived in the foreground). */
export const BOOKING_WAKE_EVENT = 'quorvel-booking-wake';

registerSyncedMerge(LEDGER_STORAGE_KEY, (local, incoming) => mergeLedgerText(local, incoming));

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // storage full or blocked: the value lives until the page closes
  }
}

function fire(name: string): void {
  globalThis.dispatchEvent?.(new Event(name));
}

function parsed(text: string | null): unknown {
  try {
    return text ? (JSON.parse(text) as unknown) : {};
  } catch {
    return {};
  }
}

export function loadBookingSettings(): BookingSettings {
  return normalizeSettings(parsed(read(SETTINGS_KEY)), t('Beratung'));
}

export function saveBookingSettings(settings: BookingSettings): void {
  write(SETTINGS_KEY, JSON.stringify(settings));
  fire(BOOKING_CHANGED_EVENT);
  fire(BOOKING_SETTINGS_EVENT);
}

export interface BookingStatus {
  publishedAt?: string;
  lastError?: string;
  warnings?: string[];
  memberAt?: string;
  memberError?: string;
  signal?: number;
  fetchedAt?: number;
  handled?: number;
  watchError?: string;
}

export function readBookingStatus(): BookingStatus {
  const value = parsed(read(STATUS_KEY));
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as BookingStatus) : {};
}

/** Lays the fields over the stored status; `onlyChanges` writes nothing when every field already has its value. */
export function writeBookingStatus(fields: BookingStatus, onlyChanges = false): void {
  const current = readBookingStatus();
  if (onlyChanges && Object.entries(fields).every(([key, value]) => JSON.stringify(current[key as keyof BookingStatus]) === JSON.stringify(value))) return;
  write(STATUS_KEY, JSON.stringify({ ...current, ...fields }));
  fire(BOOKING_CHANGED_EVENT);
}

export function readLedger(): BookingLedgerEntry[] {
  return parseLedger(read(LEDGER_STORAGE_KEY));
}

export function writeLedger(entries: readonly BookingLedgerEntry[], now = Date.now()): void {
  write(LEDGER_STORAGE_KEY, JSON.stringify(pruneLedger(entries, now)));
  fire(BOOKING_CHANGED_EVENT);
}

let volatileDevice = '';

/** This device's booking id (12 a-z0-9, never synced); "ohne-speicher" when storage fails. */
export function bookingDeviceId(): string {
  try {
    const stored = localStorage.getItem(DEVICE_KEY);
    if (stored && /^[a-z0-9]{12}$/.test(stored)) return stored;
    const id = randomId(12);
    localStorage.setItem(DEVICE_KEY, id);
    return localStorage.getItem(DEVICE_KEY) === id ? id : 'ohne-speicher';
  } catch {
    volatileDevice ||= 'ohne-speicher';
    return volatileDevice;
  }
}

export function bookingOwnerKey(): string {
  return getSecret(OWNER_KEY_SECRET);
}

export const TEXT_KEY_NOT_STORED = 'Der Schlüssel der Buchungsseite ließ sich nicht sicher speichern – bitte erneut versuchen.';

/** Gives the page its id (saved) and stores an owner key when there is none. */
export async function ensureBookingIdentity(settings: BookingSettings): Promise<BookingSettings> {
  let next = settings;
  if (!next.id) {
    next = { ...next, id: randomId(20) };
    saveBookingSettings(next);
  }
  if (!bookingOwnerKey()) {
    const stored = await setSecret(OWNER_KEY_SECRET, randomId(40));
    if (!stored || !bookingOwnerKey()) throw new Error(t(TEXT_KEY_NOT_STORED));
  }
  return next;
}

/** Where guests reach the page: this origin, or on the desktop the product's web address. */
export function bookingPublicOrigin(): string {
  if (isDesktop()) return new URL(WEB_APP).origin;
  return globalThis.location?.origin ?? new URL(WEB_APP).origin;
}

export function bookingPageUrl(settings: Pick<BookingSettings, 'id'>): string {
  return bookingPathUrl(bookingPublicOrigin(), settings.id);
}

/** The fields every owner route carries. */
export function bookingCallBody(settings: Pick<BookingSettings, 'id'>): { id: string; ownerKey: string } {
  return { id: settings.id, ownerKey: bookingOwnerKey() };
}

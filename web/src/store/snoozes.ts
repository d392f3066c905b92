/**
 * The synced snooze map ("quorvel.snoozes"): one entry per message under its
 * device-independent key, {until, at}, merged entry by entry between devices
 * (newer `at` wins; on equal `at` the later `until`, so a real snooze beats
 * an ended one). Pure functions over the map, and the local-storage
 * `SnoozeStore` that the engine writes through.
 *
 * Every time read from a map is brought into the store's canonical ISO form
 * first: another device may have written "…+02:00" or no milliseconds, and
 * the merge and the prune compare texts.
 */
import { parseJsonObject, storageOr, registerSyncedMerge, readStorage, syncOnceDebouncer, writeStorage, type TimerFunctions, realTimers } from '../core/syncedKeys.ts';
import { recordValue } from '../core/valueCounters.ts';
import { snoozeKey } from './keys.ts';
import { isoFromMs, normalizeIso } from './time.ts';
import type { MailMessage, SnoozeEntry, SnoozeMap, SnoozeStore } from './types.ts';

export const SNOOZES_KEY = 'quorvel.snoozes';
export const SNOOZE_PRUNE_DAYS = 30;
const DAY_MS = 86_400_000;

/** The map in a text: anything that is no JSON object gives the empty map; unreadable entries are dropped. */
export function readSnoozeMap(text: string | null | undefined): SnoozeMap {
  const value = parseJsonObject(text);
  if (!value) return {};
  const map: SnoozeMap = {};
  for (const [key, raw] of Object.entries(value)) {
    if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) continue;
    const entry = raw as Record<string, unknown>;
    const at = normalizeIso(entry.at);
    if (at === undefined) continue;
    if (entry.until === null) {
      map[key] = { until: null, at };
      continue;
    }
    const until = normalizeIso(entry.until);
    if (until !== undefined) map[key] = { until, at };
  }
  return map;
}

/** The map as JSON with its keys sorted. */
export function serializeSnoozeMap(map: SnoozeMap): string {
  const sorted: Record<string, SnoozeEntry> = {};
  for (const key of Object.keys(map).sort()) {
    const entry = map[key]!;
    sorted[key] = { until: entry.until, at: entry.at };
  }
  return JSON.stringify(sorted);
}

/** The identity of a map's content: a djb2 hash of the sorted text, base 36, "-", the text's length. */
export function snoozeMapHash(map: SnoozeMap): string {
  const text = serializeSnoozeMap(map);
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) | 0;
  return (h >>> 0).toString(36) + '-' + text.length;
}

/** A copy of the map with the key's entry set to `until` (null: ended), changed now. */
export function setSnoozeEntry(map: SnoozeMap, key: string, until: string | Date | null, now: number): SnoozeMap {
  const at = isoFromMs(now) ?? new Date().toISOString();
  const iso = until === null ? null : (normalizeIso(until) ?? null);
  return { ...map, [key]: { until: iso, at } };
}

function wins(incoming: SnoozeEntry, present: SnoozeEntry | undefined): boolean {
  if (!present) return true;
  if (incoming.at !== present.at) return incoming.at > present.at;
  return (incoming.until ?? '') > (present.until ?? '');
}

/** The first map with every entry of the second that is newer (see the file comment). */
export function mergeSnoozeMaps(first: SnoozeMap, second: SnoozeMap): SnoozeMap {
  const merged: SnoozeMap = { ...first };
  for (const [key, entry] of Object.entries(second)) {
    if (wins(entry, merged[key])) merged[key] = entry;
  }
  return merged;
}

/** The merge the settings sync applies to "quorvel.snoozes". */
export function mergeSnoozeText(localText: string | null, incomingText: string): string {
  return serializeSnoozeMap(mergeSnoozeMaps(readSnoozeMap(localText), readSnoozeMap(incomingText)));
}

registerSyncedMerge(SNOOZES_KEY, mergeSnoozeText);

/** The entries whose `until` (for an ended snooze its `at`) lies within the last `days` days or later. */
export function pruneSnoozes(map: SnoozeMap, now: number, days = SNOOZE_PRUNE_DAYS): SnoozeMap {
  const cutoff = now - days * DAY_MS;
  const kept: SnoozeMap = {};
  for (const [key, entry] of Object.entries(map)) {
    if (Date.parse(entry.until ?? entry.at) >= cutoff) kept[key] = entry;
  }
  return kept;
}

/** The snooze the map gives a message, or undefined when it has no entry for it. */
export function snoozeFor(
  map: SnoozeMap,
  message: Pick<MailMessage, 'internetMessageId' | 'accountId' | 'remoteId'>,
): { snoozedUntil: string | undefined } | undefined {
  const entry = map[snoozeKey(message)];
  if (!entry) return undefined;
  return { snoozedUntil: entry.until === null ? undefined : (normalizeIso(entry.until) ?? undefined) };
}

/** The rows whose `snoozedUntil` differs from their map entry, changed; rows without an entry are left out. */
export function applySnoozeMap(messages: readonly MailMessage[], map: SnoozeMap): MailMessage[] {
  const changed: MailMessage[] = [];
  for (const message of messages) {
    const snooze = snoozeFor(map, message);
    if (!snooze || snooze.snoozedUntil === message.snoozedUntil) continue;
    const row = { ...message };
    if (snooze.snoozedUntil === undefined) delete row.snoozedUntil;
    else row.snoozedUntil = snooze.snoozedUntil;
    changed.push(row);
  }
  return changed;
}

/** The earliest `until` after now, or null. */
export function nextSnoozeWake(map: SnoozeMap, now: number): string | null {
  let next: string | null = null;
  for (const entry of Object.values(map)) {
    if (entry.until === null || Date.parse(entry.until) <= now) continue;
    if (next === null || entry.until < next) next = entry.until;
  }
  return next;
}

export interface SnoozeStoreOptions {
  storage?: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  timers?: TimerFunctions;
  /** Fired 5 s after the last save (default: the window event "quorvel:sync-once"). */
  syncOnce?: () => void;
  recordValue?: (kind: string, n: number) => void;
}

/** The snooze map in local storage; storage failures give the empty map and drop the write. */
export function localSnoozeStore(options: SnoozeStoreOptions = {}): SnoozeStore {
  const storage = () => storageOr(options.storage);
  const requestSync = syncOnceDebouncer(options.timers ?? realTimers, options.syncOnce);
  const count = options.recordValue ?? recordValue;
  return {
    load: () => readSnoozeMap(readStorage(SNOOZES_KEY, storage())),
    save(map) {
      const stored = readSnoozeMap(readStorage(SNOOZES_KEY, storage()));
      let fresh = 0;
      for (const [key, entry] of Object.entries(map)) {
        if (entry.until !== null && (stored[key] === undefined || stored[key]!.until === null)) fresh += 1;
      }
      if (fresh > 0) count('snoozed', fresh);
      writeStorage(SNOOZES_KEY, Object.keys(map).length === 0 ? null : serializeSnoozeMap(map), storage());
      requestSync();
    },
  };
}

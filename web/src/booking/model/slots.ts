/**
 * The free start times of the booking pages: the generator for one person
 * and one duration (local wall-clock steps, so a day with a clock change
 * keeps its local times), the packed list with its per-person durations
 * (`SlotList`: slots, who, fit as base-36 digits), its union and
 * intersection over several persons, the daily limits and what the public
 * page takes out of a packed list. Times are epoch ms or ISO UTC texts.
 */
import { allowedDurations } from './prices.ts';
import { MAX_SLOTS, type BookingType, type SlotList } from './records.ts';

export interface Busy {
  start: number;
  end: number;
}

const MINUTE = 60_000;

/** ISO UTC without fractions. */
export function slotIso(ms: number): string {
  return new Date(ms).toISOString().replace(/\.\d{3}Z$/, 'Z');
}

function localKey(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

function minutesOf(hhmm: string): number {
  const match = /^(\d{1,2}):(\d{2})$/.exec(hhmm);
  return match ? Number(match[1]) * 60 + Number(match[2]) : NaN;
}

export function overlapsBusy(start: number, minutes: number, busy: readonly Busy[], buffers: { before: number; after: number }): boolean {
  const begin = start - buffers.before * MINUTE;
  const end = start + (minutes + buffers.after) * MINUTE;
  return busy.some((b) => b.start < end && b.end > begin);
}

type SlotType = Pick<BookingType, 'minutes' | 'noticeHours' | 'windowDays' | 'hours' | 'bufferBefore' | 'bufferAfter'>;

export function generateSlots(type: SlotType, busy: readonly Busy[], holidays: ReadonlySet<string>, now: number, max = MAX_SLOTS, step?: number): string[] {
  const stride = step ?? (type.minutes <= 30 ? 15 : 30);
  const earliest = now + type.noticeHours * 3_600_000;
  const today = new Date(now);
  const out: string[] = [];
  const days = Math.min(type.windowDays, 90);
  for (let d = 0; d <= days && out.length < max; d++) {
    const date = new Date(today.getFullYear(), today.getMonth(), today.getDate() + d);
    if (holidays.has(localKey(date))) continue;
    for (const [from, to] of type.hours[String(date.getDay())] ?? []) {
      const first = minutesOf(from);
      const last = minutesOf(to);
      if (!Number.isFinite(first) || !Number.isFinite(last)) continue;
      for (let g = first; g + type.minutes <= last && out.length < max; g += stride) {
        const start = new Date(date.getFullYear(), date.getMonth(), date.getDate(), 0, g).getTime();
        if (start < earliest) continue;
        if (overlapsBusy(start, type.minutes, busy, { before: type.bufferBefore, after: type.bufferAfter })) continue;
        out.push(slotIso(start));
      }
    }
  }
  return out;
}

export function longestFit(sets: readonly ReadonlySet<string>[], slot: string): number {
  let r = -1;
  for (const set of sets) {
    if (!set.has(slot)) break;
    r++;
  }
  return r;
}

/** One person's slots with the index of the longest duration free from each. */
export function slotsWithFit(
  type: SlotType & Pick<BookingType, 'durations' | 'price'>,
  busy: readonly Busy[],
  holidays: ReadonlySet<string>,
  now: number,
): { slots: string[]; fit: number[] } {
  const durations = allowedDurations(type);
  if (durations.length <= 1) {
    const slots = generateSlots(type, busy, holidays, now);
    return { slots, fit: slots.map(() => 0) };
  }
  const step = durations[0]! <= 30 ? 15 : 30;
  const sets = durations.map((minutes) => generateSlots({ ...type, minutes }, busy, holidays, now, MAX_SLOTS, step));
  const lookups = sets.map((list) => new Set(list));
  const slots = [...sets[0]!].sort();
  return { slots, fit: slots.map((slot) => longestFit(lookups, slot)) };
}

const digit = (n: number) => Math.min(35, Math.max(0, n)).toString(36);

export function unionSlots(lists: readonly { slots: readonly string[]; fit: readonly number[] }[], max = MAX_SLOTS): SlotList {
  const at = new Map<string, { who: string; fit: string }>();
  lists.forEach((list, person) => {
    list.slots.forEach((slot, i) => {
      const entry = at.get(slot) ?? { who: '', fit: '' };
      entry.who += person.toString(36);
      entry.fit += digit(list.fit[i] ?? 0);
      at.set(slot, entry);
    });
  });
  const slots = [...at.keys()].sort().slice(0, max);
  return { slots, who: slots.map((s) => at.get(s)!.who), fit: slots.map((s) => at.get(s)!.fit) };
}

export function intersectSlots(lists: readonly { slots: readonly string[]; fit: readonly number[] }[], max = MAX_SLOTS): SlotList {
  if (lists.length === 0) return { slots: [], who: [], fit: [] };
  const maps = lists.map((list) => new Map(list.slots.map((slot, i) => [slot, list.fit[i] ?? 0])));
  const who = lists.map((_, i) => i.toString(36)).join('');
  const slots = [...lists[0]!.slots].filter((slot) => maps.every((map) => map.has(slot))).sort().slice(0, max);
  return {
    slots,
    who: slots.map(() => who),
    fit: slots.map((slot) => digit(Math.min(...maps.map((map) => map.get(slot)!))).repeat(lists.length)),
  };
}

export type DayKey = (time: number | string) => string;

/** The calendar day of a time in an IANA zone; an unknown zone counts as UTC. */
export function dayKeyIn(zone: string): DayKey {
  let format: Intl.DateTimeFormat;
  try {
    format = new Intl.DateTimeFormat('en-CA', { timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit' });
  } catch {
    format = new Intl.DateTimeFormat('en-CA', { timeZone: 'UTC', year: 'numeric', month: '2-digit', day: '2-digit' });
  }
  return (time) => {
    const parts = format.formatToParts(new Date(typeof time === 'string' ? Date.parse(time) : time));
    const get = (kind: string) => parts.find((p) => p.type === kind)?.value ?? '';
    return `${get('year')}-${get('month')}-${get('day')}`;
  };
}

export interface DayCounts {
  type: Record<string, number>;
  person: Record<string, number>;
}

export function countPerDay(entries: readonly { typeId: string; personId?: string; personIds?: readonly string[]; start: string }[], dayKey: DayKey): DayCounts {
  const counts: DayCounts = { type: {}, person: {} };
  for (const entry of entries) {
    const day = dayKey(entry.start);
    const typeKey = `${entry.typeId}|${day}`;
    counts.type[typeKey] = (counts.type[typeKey] ?? 0) + 1;
    const ids = entry.personIds?.length ? entry.personIds : [entry.personId ?? ''];
    for (const id of new Set(ids)) {
      if (!id) continue;
      const key = `${id}|${day}`;
      counts.person[key] = (counts.person[key] ?? 0) + 1;
    }
  }
  return counts;
}

export interface DailyLimitOptions {
  typeId: string;
  typeLimit: number;
  people: readonly { id: string; limit: number }[];
  counts: DayCounts;
  dayKey: DayKey;
  all: boolean;
}

export function applyDailyLimits(list: SlotList, options: DailyLimitOptions): SlotList {
  const out: SlotList = { slots: [], fit: [], ...(list.who ? { who: [] } : {}) };
  list.slots.forEach((slot, i) => {
    const day = options.dayKey(slot);
    if (options.typeLimit > 0 && (options.counts.type[`${options.typeId}|${day}`] ?? 0) >= options.typeLimit) return;
    const fit = list.fit[i] ?? '0';
    if (!list.who) {
      out.slots.push(slot);
      out.fit.push(fit);
      return;
    }
    const who = list.who[i] ?? '';
    let keptWho = '';
    let keptFit = '';
    for (let p = 0; p < who.length; p++) {
      const person = options.people[parseInt(who[p]!, 36)];
      const full = person !== undefined && person.limit > 0 && (options.counts.person[`${person.id}|${day}`] ?? 0) >= person.limit;
      if (full) continue;
      keptWho += who[p];
      keptFit += fit[p] ?? '0';
    }
    if (who.length > 0 && keptWho === '') return;
    if (options.all && keptWho.length < who.length) return;
    out.slots.push(slot);
    out.who!.push(keptWho);
    out.fit.push(keptFit);
  });
  return out;
}

export function slotsForDuration(list: SlotList, n: number, person = -1): string[] {
  if (n < 0) return [];
  return list.slots.filter((_, i) => {
    const fit = list.fit[i] ?? '';
    const who = list.who?.[i];
    if (who === undefined) return n <= parseInt(fit[0] ?? '0', 36);
    for (let p = 0; p < who.length; p++) {
      if (person >= 0 && parseInt(who[p]!, 36) !== person) continue;
      if (parseInt(fit[p] ?? '0', 36) >= n) return true;
    }
    return false;
  });
}

export function slotsForAll(list: SlotList, n: number, count: number): string[] {
  if (n < 0) return [];
  return list.slots.filter((_, i) => {
    const who = list.who?.[i] ?? '';
    const fit = list.fit[i] ?? '';
    return new Set(who).size >= count && [...fit].every((d) => parseInt(d, 36) >= n);
  });
}

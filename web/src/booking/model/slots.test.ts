// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { typeSlots } from './published.ts';
import { normalizeType } from './settings.ts';
import { applyDailyLimits, countPerDay, dayKeyIn, generateSlots, intersectSlots, slotsForAll, slotsForDuration, slotsWithFit, unionSlots } from './slots.ts';
import type { BookingPerson } from './records.ts';

// Local times, so the cases hold in every zone the suite runs under.
const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const hhmm = (iso: string) => {
  const date = new Date(iso);
  return `${String(date.getHours()).padStart(2, '0')}:${String(date.getMinutes()).padStart(2, '0')}`;
};
const MONDAY = local(2025, 3, 24);
const type = (fields: Record<string, unknown> = {}) => normalizeType({ noticeHours: 0, bufferAfter: 0, windowDays: 0, ...fields });
const none = new Set<string>();

describe('generateSlots', () => {
  it.each([
    [30, '09:15'],
    [45, '09:30'],
  ])('a %i-minute type steps to %s after 09:00', (minutes, second) => {
    const slots = generateSlots(type({ minutes }), [], none, MONDAY);
    expect(slots.slice(0, 2).map(hhmm)).toEqual(['09:00', second]);
  });

  it('offers 16:30 for a 30-minute type in hours until 17:00, not 16:45', () => {
    const times = generateSlots(type({ minutes: 30 }), [], none, MONDAY).map(hhmm);
    expect(times).toContain('16:30');
    expect(times).not.toContain('16:45');
  });

  it('a busy event at 10:35 with a 10-minute buffer after removes 10:00, keeps 09:45', () => {
    const busy = [{ start: local(2025, 3, 24, 10, 35), end: local(2025, 3, 24, 11) }];
    const times = generateSlots(type({ minutes: 30, bufferAfter: 10 }), busy, none, MONDAY).map(hhmm);
    expect(times).toContain('09:45');
    expect(times).not.toContain('10:00');
  });

  it('skips holidays, notice time and days beyond 90; stops at 1500 slots', () => {
    expect(generateSlots(type(), [], new Set(['2025-03-24']), MONDAY)).toEqual([]);
    expect(generateSlots(type({ noticeHours: 12 }), [], none, MONDAY).map(hhmm)[0]).toBe('12:00');
    const wide = type({ windowDays: 120, minutes: 60 });
    const last = generateSlots(wide, [], none, MONDAY).at(-1)!;
    expect(Date.parse(last)).toBeLessThan(local(2025, 3, 24 + 91));
    const allDay = Object.fromEntries([0, 1, 2, 3, 4, 5, 6].map((d) => [String(d), [['00:00', '23:59']]]));
    expect(generateSlots(type({ windowDays: 90, minutes: 15, hours: allDay }), [], none, MONDAY)).toHaveLength(1500);
  });

  it('keeps local times on the day the clocks change (2025-03-30), none missing or doubled', () => {
    const sunday = type({ minutes: 30, windowDays: 2, hours: { '0': [['09:00', '17:00']] } });
    const slots = generateSlots(sunday, [], none, local(2025, 3, 29));
    expect(slots.map(hhmm)[0]).toBe('09:00');
    expect(new Date(slots[0]!).getDate()).toBe(30);
    expect(new Set(slots).size).toBe(31);
    for (let i = 1; i < slots.length; i++) expect(Date.parse(slots[i]!) - Date.parse(slots[i - 1]!)).toBe(15 * 60_000);
    expect(slots.every((s) => /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/.test(s))).toBe(true);
  });
});

describe('slotsWithFit and the packed lists', () => {
  it('20, 40 and 60 minutes share the 15-minute step; fit is the longest free duration', () => {
    const offer = type({ minutes: 20, durations: [40, 60] });
    const busy = [{ start: local(2025, 3, 24, 10), end: local(2025, 3, 24, 11) }];
    const { slots, fit } = slotsWithFit(offer, busy, none, MONDAY);
    const at = (t: string) => fit[slots.map(hhmm).indexOf(t)];
    expect(slots.slice(0, 2).map(hhmm)).toEqual(['09:00', '09:15']);
    expect([at('09:00'), at('09:15'), at('09:30'), at('09:45')]).toEqual([2, 1, 0, undefined]);
  });

  it('unites and intersects persons, and filters by duration and person', () => {
    const a = { slots: ['2025-01-01T09:00:00Z', '2025-01-01T10:00:00Z'], fit: [1, 0] };
    const b = { slots: ['2025-01-01T10:00:00Z', '2025-01-01T11:00:00Z'], fit: [2, 40] };
    const union = unionSlots([a, b]);
    expect(union).toEqual({ slots: [...a.slots, b.slots[1]], who: ['0', '01', '1'], fit: ['1', '02', 'z'] });
    expect(intersectSlots([a, b])).toEqual({ slots: ['2025-01-01T10:00:00Z'], who: ['01'], fit: ['00'] });
    expect(intersectSlots([])).toEqual({ slots: [], who: [], fit: [] });
    expect(slotsForDuration(union, 1)).toEqual([a.slots[0], b.slots[0], b.slots[1]]);
    expect(slotsForDuration(union, 1, 0)).toEqual([a.slots[0]]);
    expect(slotsForDuration(union, -1)).toEqual([]);
    expect(slotsForAll(union, 0, 2)).toEqual([b.slots[0]]);
  });

  it('daily limits: a normal type loses only the full person, a collective slot goes whole', () => {
    const dayKey = dayKeyIn('UTC');
    const counts = countPerDay([{ typeId: 'x', personId: 'p1', start: '2025-01-01T08:00:00Z' }], dayKey);
    const list = { slots: ['2025-01-01T10:00:00Z', '2025-01-02T10:00:00Z'], who: ['01', '01'], fit: ['00', '00'] };
    const people = [{ id: 'p0', limit: 0 }, { id: 'p1', limit: 1 }];
    const options = { typeId: 't', typeLimit: 0, people, counts, dayKey };
    expect(applyDailyLimits(list, { ...options, all: false })).toEqual({ slots: list.slots, who: ['0', '01'], fit: ['0', '00'] });
    expect(applyDailyLimits(list, { ...options, all: true }).slots).toEqual([list.slots[1]]);
    const typeFull = countPerDay([{ typeId: 't', start: '2025-01-02T08:00:00Z' }], dayKey);
    expect(applyDailyLimits(list, { ...options, counts: typeFull, typeLimit: 1, all: false }).slots).toEqual([list.slots[0]]);
  });

  it('a collective type whose second person lacks busy data publishes no slots', () => {
    const person = (id: string): BookingPerson => ({ id, name: id, address: `${id}@x.de`, role: '', photo: '', source: 'own', dailyLimit: 0 });
    const result = typeSlots({
      type: type({ collective: true }),
      persons: [{ person: person('me'), busy: [] }, { person: person('kollegin'), busy: undefined }],
      holidays: none,
      now: MONDAY,
      counts: { type: {}, person: {} },
      dayKey: dayKeyIn('UTC'),
    });
    expect(result.list.slots).toEqual([]);
    expect(result.missing.map((p) => p.id)).toEqual(['kollegin']);
  });

  it('an unknown zone counts days in UTC', () => {
    expect(dayKeyIn('Mars/Olympus')('2025-01-01T23:30:00Z')).toBe('2025-01-01');
    expect(dayKeyIn('Europe/Berlin')('2025-01-01T23:30:00Z')).toBe('2025-01-02');
  });
});

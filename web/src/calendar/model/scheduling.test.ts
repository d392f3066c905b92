// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { defaultEventStart, findMeetingSlots, scheduleZone, workingWindow } from './scheduling.ts';
import type { ScheduleInfo } from './types.ts';

// The device zone of these tests is the one vitest runs in; times are built locally.
const local = (y: number, m: number, d: number, h: number, min = 0) => new Date(y, m - 1, d, h, min);

describe('defaultEventStart', () => {
  it.each([
    ['Friday 16:40 with work until 17:00 → Monday 09:00', local(2026, 3, 6, 16, 40), { workStart: 8, workEnd: 17 }, local(2026, 3, 9, 9)],
    ['Tuesday 10:05 → 10:30', local(2026, 3, 3, 10, 5), {}, local(2026, 3, 3, 10, 30)],
    ['Tuesday 06:10 → the preferred hour', local(2026, 3, 3, 6, 10), {}, local(2026, 3, 3, 9)],
    ['Sunday → Monday 09:00', local(2026, 3, 8, 11), {}, local(2026, 3, 9, 9)],
    ['a later day → that day at the preferred hour', local(2026, 3, 3, 10), { day: local(2026, 3, 5, 0) }, local(2026, 3, 5, 9)],
    ['work from 10 → 10:00 is preferred', local(2026, 3, 3, 6), { workStart: 10, workEnd: 18 }, local(2026, 3, 3, 10)],
  ])('%s', (_case, now, options, expected) => {
    expect(defaultEventStart(now, options)).toEqual(expected);
  });

  it('moves a start of 10:00 past a loaded event until 11:15 to 11:30, and past a full day to the next workday', () => {
    const busy = [{ start: local(2026, 3, 3, 10).toISOString(), end: local(2026, 3, 3, 11, 15).toISOString() }];
    expect(defaultEventStart(local(2026, 3, 3, 9, 40), { busy })).toEqual(local(2026, 3, 3, 11, 30));
    const fullDay = [{ start: local(2026, 3, 3, 0).toISOString(), end: local(2026, 3, 3, 23).toISOString() }];
    expect(defaultEventStart(local(2026, 3, 3, 9, 40), { busy: fullDay })).toEqual(local(2026, 3, 4, 9));
    expect(defaultEventStart(local(2026, 3, 3, 9), { start: local(2026, 1, 1, 1) })).toEqual(local(2026, 1, 1, 1));
  });
});

describe('workingWindow', () => {
  it('reads the hours in the person\'s zone and knows days off', () => {
    const monday = local(2026, 3, 2, 0);
    const berlin = workingWindow({ start: '08:00', end: '16:00', days: [1, 2, 3, 4, 5], timeZone: 'W. Europe Standard Time' }, monday)!;
    expect([berlin.start.toISOString(), berlin.end.toISOString()]).toEqual(['2026-03-02T07:00:00.000Z', '2026-03-02T15:00:00.000Z']);
    expect(workingWindow({ start: '08:00', end: '16:00', days: [2] }, monday)).toBeUndefined();
    expect(workingWindow({ start: '18:00', end: '08:00', days: [1], timeZone: 'UTC' }, monday)).toBeUndefined();
    expect(workingWindow(undefined, monday)).toEqual({ start: local(2026, 3, 2, 8), end: local(2026, 3, 2, 18) });
    expect([scheduleZone('Europe/Vienna'), scheduleZone('Mars Standard Time'), scheduleZone(undefined)]).toEqual(['Europe/Vienna', undefined, undefined]);
  });
});

describe('findMeetingSlots', () => {
  const person = (address: string, busy: ScheduleInfo['busy'] = [], timeZone = 'UTC', start = '08:00', end = '18:00'): ScheduleInfo => ({
    address,
    busy,
    workingHours: { start, end, days: [1, 2, 3, 4, 5], timeZone },
  });
  const from = local(2026, 3, 2, 0);

  it('keeps to the overlap of Berlin 08–16 and London 09–17, at most two free slots a day, never overlapping', () => {
    const slots = findMeetingSlots([person('a@x', [], 'W. Europe Standard Time', '08:00', '16:00'), person('b@x', [], 'GMT Standard Time', '09:00', '17:00')], { from, durationMinutes: 60, count: 6, days: 3 });
    expect(slots.map((s) => s.start.toISOString())).toEqual(['2026-03-02T09:00:00.000Z', '2026-03-02T10:00:00.000Z', '2026-03-03T09:00:00.000Z', '2026-03-03T10:00:00.000Z', '2026-03-04T09:00:00.000Z', '2026-03-04T10:00:00.000Z']);
    for (const slot of slots) expect(slot.end.getTime() - slot.start.getTime()).toBe(3_600_000);
  });

  it('skips busy times and unavailable schedules, and keeps optional conflicts apart', () => {
    const busy = [{ start: '2026-03-02T08:00:00Z', end: '2026-03-02T10:00:00Z', status: 'busy' as const }];
    const slots = findMeetingSlots(
      [person('a@x', busy), person('opt@x', [{ start: '2026-03-02T10:00:00Z', end: '2026-03-02T11:00:00Z', status: 'busy' }]), { address: 'gone@x', busy: [], unavailable: true }],
      { from, durationMinutes: 30, count: 3, days: 1, optional: ['OPT@x'] },
    );
    expect(slots.map((s) => [s.start.toISOString(), s.optionalBusy])).toEqual([
      ['2026-03-02T10:00:00.000Z', ['opt@x']],
      ['2026-03-02T11:00:00.000Z', []],
      ['2026-03-02T11:30:00.000Z', []],
    ]);
  });

  it('falls back to the fewest conflicts only with at least two required people', () => {
    const allBusy = [{ start: '2026-03-01T00:00:00Z', end: '2026-03-20T00:00:00Z', status: 'busy' as const }];
    const three = [person('a@x', allBusy), person('b@x', allBusy), person('c@x', [{ start: '2026-03-03T00:00:00Z', end: '2026-03-20T00:00:00Z', status: 'busy' }])];
    const fallbacks = findMeetingSlots(three, { from, durationMinutes: 30, count: 6, days: 14 });
    expect(fallbacks).toHaveLength(6);
    expect(fallbacks[0]).toMatchObject({ start: new Date('2026-03-02T08:00:00Z'), requiredBusy: ['a@x', 'b@x'] });
    expect(fallbacks.every((slot) => (slot.requiredBusy?.length ?? 0) >= 2)).toBe(true);
    expect(findMeetingSlots([person('a@x', allBusy)], { from, durationMinutes: 30, count: 6, days: 14 })).toEqual([]);
  });
});

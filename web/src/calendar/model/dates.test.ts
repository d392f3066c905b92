// @vitest-environment node
// The arithmetic runs in the page's own zone; these cases pin it to Berlin,
// whose clocks change on 2025-03-30 (02:00 → 03:00) and 2025-10-26 (03:00 → 02:00).
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const previousZone = env.TZ;
env.TZ = 'Europe/Berlin';

import { afterAll, describe, expect, it } from 'vitest';
import {
  dayKey,
  draggableInGrid,
  eventOnDay,
  isoWeek,
  layoutDay,
  loadRange,
  movedTimes,
  pageAnchor,
  resizedEnd,
  shiftedByDays,
  swipeDirection,
  visibleDays,
  type CalendarViewKind,
} from './dates.ts';

afterAll(() => {
  if (previousZone === undefined) delete env.TZ;
  else env.TZ = previousZone;
});

const day = (text: string) => {
  const [y, m, d] = text.split('-').map(Number) as [number, number, number];
  return new Date(y, m - 1, d);
};

describe('visible days and load range across daylight-saving changes', () => {
  const cases: { view: CalendarViewKind; anchor: string; first: string; last: string; count: number; from: string; to: string }[] = [
    { view: 'week', anchor: '2025-03-26', first: '2025-03-24', last: '2025-03-30', count: 7, from: '2025-03-23T23:00:00.000Z', to: '2025-03-30T22:00:00.000Z' },
    { view: 'week', anchor: '2025-10-26', first: '2025-10-20', last: '2025-10-26', count: 7, from: '2025-10-19T22:00:00.000Z', to: '2025-10-26T23:00:00.000Z' },
    { view: 'workweek', anchor: '2025-03-30', first: '2025-03-31', last: '2025-04-04', count: 5, from: '2025-03-30T22:00:00.000Z', to: '2025-04-04T22:00:00.000Z' },
    { view: 'workweek', anchor: '2025-10-22', first: '2025-10-20', last: '2025-10-24', count: 5, from: '2025-10-19T22:00:00.000Z', to: '2025-10-24T22:00:00.000Z' },
    { view: 'month', anchor: '2025-03-15', first: '2025-02-24', last: '2025-04-06', count: 42, from: '2025-02-23T23:00:00.000Z', to: '2025-04-06T22:00:00.000Z' },
    { view: 'month', anchor: '2025-10-31', first: '2025-09-29', last: '2025-11-09', count: 42, from: '2025-09-28T22:00:00.000Z', to: '2025-11-09T23:00:00.000Z' },
    { view: 'agenda', anchor: '2025-10-12', first: '2025-10-12', last: '2025-11-10', count: 30, from: '2025-10-11T22:00:00.000Z', to: '2025-11-10T23:00:00.000Z' },
    { view: 'day', anchor: '2025-03-30', first: '2025-03-30', last: '2025-03-30', count: 1, from: '2025-03-29T23:00:00.000Z', to: '2025-03-30T22:00:00.000Z' },
    { view: 'day', anchor: '2025-10-26', first: '2025-10-26', last: '2025-10-26', count: 1, from: '2025-10-25T22:00:00.000Z', to: '2025-10-26T23:00:00.000Z' },
  ];
  it.each(cases)('$view around $anchor', (c) => {
    const days = visibleDays(c.view, day(c.anchor));
    expect(days).toHaveLength(c.count);
    expect(dayKey(days[0]!)).toBe(c.first);
    expect(dayKey(days.at(-1)!)).toBe(c.last);
    // every day is a local midnight and no date repeats or goes missing
    expect(days.every((d) => d.getHours() === 0 && d.getMinutes() === 0)).toBe(true);
    expect(new Set(days.map(dayKey)).size).toBe(c.count);
    if (c.view === 'week' || c.view === 'workweek' || c.view === 'month') expect(days[0]!.getDay()).toBe(1);
    expect(loadRange(days)).toEqual({ from: c.from, to: c.to });
  });

  it('pages by a day, a week, a month (to the 1st) and 30 days', () => {
    const cases: [CalendarViewKind, string, 1 | -1, string][] = [
      ['day', '2025-10-26', 1, '2025-10-27'],
      ['week', '2025-03-26', 1, '2025-04-02'],
      ['workweek', '2025-04-02', -1, '2025-03-26'],
      ['month', '2025-01-31', 1, '2025-02-01'],
      ['month', '2025-03-30', -1, '2025-02-01'],
      ['agenda', '2025-10-12', 1, '2025-11-11'],
    ];
    for (const [view, anchor, direction, expected] of cases) {
      expect(dayKey(pageAnchor(view, day(anchor), direction)), `${view} ${anchor} ${direction}`).toBe(expected);
    }
  });

  it('ISO week numbers', () => {
    const cases: [string, number][] = [
      ['2025-03-30', 13],
      ['2025-03-31', 14],
      ['2025-10-26', 43],
      ['2024-12-30', 1],
      ['2026-01-01', 1],
      ['2021-01-03', 53],
    ];
    for (const [date, week] of cases) expect(isoWeek(day(date)), date).toBe(week);
  });
});

describe('events on days', () => {
  const allDay = (start: string, end: string) => ({ start, end, isAllDay: true });
  const cases: [string, { start: string; end: string; isAllDay?: boolean }, string[], string[]][] = [
    ['all-day Monday to Wednesday (exclusive end)', allDay('2025-03-24T00:00:00.000Z', '2025-03-26T00:00:00.000Z'), ['2025-03-24', '2025-03-25'], ['2025-03-26', '2025-03-23']],
    ['all-day with start and end on one date', allDay('2025-03-26T00:00:00Z', '2025-03-26T23:59:00Z'), ['2025-03-26'], ['2025-03-27']],
    ['all-day on the March change day', allDay('2025-03-30T00:00:00Z', '2025-03-31T00:00:00Z'), ['2025-03-30'], ['2025-03-29', '2025-03-31']],
    ['timed across midnight', { start: '2025-10-25T20:00:00Z', end: '2025-10-26T01:00:00Z' }, ['2025-10-25', '2025-10-26'], ['2025-10-27']],
    ['timed ending at midnight', { start: '2025-10-26T21:00:00Z', end: '2025-10-26T23:00:00Z' }, ['2025-10-26'], ['2025-10-27']],
  ];
  it.each(cases)('%s', (_name, event, on, off) => {
    for (const d of on) expect(eventOnDay(event, day(d)), d).toBe(true);
    for (const d of off) expect(eventOnDay(event, day(d)), d).toBe(false);
  });
});

describe('time grid', () => {
  const timed = (start: string, end: string) => ({ start, end });

  it.each([
    ['01:00-04:00 on the 23-hour day', '2025-03-30', timed('2025-03-30T00:00:00Z', '2025-03-30T02:00:00Z'), 60, 240],
    ['01:00-04:00 on the 25-hour day', '2025-10-26', timed('2025-10-25T23:00:00Z', '2025-10-26T03:00:00Z'), 60, 240],
    ['10:00-10:10 gets the minimum height', '2025-10-26', timed('2025-10-26T09:00:00Z', '2025-10-26T09:10:00Z'), 600, 630],
    ['from the day before', '2025-03-30', timed('2025-03-29T21:00:00Z', '2025-03-30T00:30:00Z'), 0, 90],
    ['into the next day', '2025-10-26', timed('2025-10-26T22:00:00Z', '2025-10-27T01:00:00Z'), 1380, 1440],
  ])('places %s by wall-clock time', (_name, date, event, top, bottom) => {
    const [placed] = layoutDay([event], day(date));
    expect([placed!.top, placed!.bottom]).toEqual([top, bottom]);
  });

  it('shares columns among overlapping events and lets a later one span free columns', () => {
    const at = (hh: number, mm: number) => new Date(2025, 9, 26, hh, mm).toISOString();
    const events = [
      { id: 'c', ...timed(at(10, 0), at(11, 0)) },
      { id: 'a', ...timed(at(9, 0), at(12, 0)) },
      { id: 'b', ...timed(at(9, 30), at(10, 30)) },
      { id: 'd', ...timed(at(11, 15), at(11, 45)) },
      { id: 'e', ...timed(at(14, 0), at(15, 0)) },
    ];
    const placed = Object.fromEntries(layoutDay(events, day('2025-10-26')).map((p) => [p.event.id, [p.column, p.columns, p.span]]));
    expect(placed).toEqual({ a: [0, 3, 1], b: [1, 3, 1], c: [2, 3, 1], d: [1, 3, 2], e: [0, 1, 1] });
  });

  it.each([
    ['10:00 on the March change day', '2025-03-30', 600, 60, '2025-03-30T08:00:00.000Z', '2025-03-30T09:00:00.000Z'],
    ['10:00 on the October change day', '2025-10-26', 600, 60, '2025-10-26T09:00:00.000Z', '2025-10-26T10:00:00.000Z'],
    ['snapped to a quarter hour', '2025-10-26', 608, 30, '2025-10-26T09:15:00.000Z', '2025-10-26T09:45:00.000Z'],
    ['kept within the day', '2025-03-30', 1410, 90, '2025-03-30T20:30:00.000Z', '2025-03-30T22:00:00.000Z'],
    ['never before midnight', '2025-10-26', -45, 60, '2025-10-25T22:00:00.000Z', '2025-10-25T23:00:00.000Z'],
    ['over the lost hour with its two hours kept', '2025-03-30', 60, 120, '2025-03-30T00:00:00.000Z', '2025-03-30T02:00:00.000Z'],
    ['over the repeated hour with its two hours kept', '2025-10-26', 60, 120, '2025-10-25T23:00:00.000Z', '2025-10-26T01:00:00.000Z'],
    ['at the end of the 25-hour day', '2025-10-26', 1400, 60, '2025-10-26T22:00:00.000Z', '2025-10-26T23:00:00.000Z'],
  ])('a dragged event lands %s', (_name, date, minute, duration, start, end) => {
    const moved = movedTimes(day(date), minute, duration);
    expect([moved.start.toISOString(), moved.end.toISOString()]).toEqual([start, end]);
  });

  it('resizing keeps at least 15 minutes and stops at midnight', () => {
    expect(resizedEnd(day('2025-10-26'), 600, 590).toISOString()).toBe('2025-10-26T09:15:00.000Z');
    expect(resizedEnd(day('2025-10-26'), 600, 1500).toISOString()).toBe('2025-10-26T23:00:00.000Z');
    expect(resizedEnd(day('2025-03-30'), 600, 712).toISOString()).toBe('2025-03-30T09:45:00.000Z');
  });

  it('only timed events within one day can be dragged', () => {
    expect(draggableInGrid({ start: '2025-10-26T20:00:00Z', end: '2025-10-26T23:00:00Z' })).toBe(true);
    expect(draggableInGrid({ start: '2025-10-26T20:00:00Z', end: '2025-10-26T23:30:00Z' })).toBe(false);
    expect(draggableInGrid({ start: '2025-10-26T00:00:00Z', end: '2025-10-27T00:00:00Z', isAllDay: true })).toBe(false);
  });
});

describe('moving by whole days (month view)', () => {
  it.each([
    ['timed into summer time keeps 10:00', { start: '2025-03-28T09:00:00.000Z', end: '2025-03-28T10:00:00.000Z' }, 3, '2025-03-31T08:00:00.000Z', '2025-03-31T09:00:00.000Z'],
    ['timed into winter time keeps 10:00', { start: '2025-10-24T08:00:00.000Z', end: '2025-10-24T09:30:00.000Z' }, 3, '2025-10-27T09:00:00.000Z', '2025-10-27T10:30:00.000Z'],
    ['all-day by calendar date', { start: '2025-03-29T00:00:00.000Z', end: '2025-03-30T00:00:00.000Z', isAllDay: true }, 2, '2025-03-31T00:00:00.000Z', '2025-04-01T00:00:00.000Z'],
    ['all-day backwards over the change', { start: '2025-10-27T00:00:00.000Z', end: '2025-10-29T00:00:00.000Z', isAllDay: true }, -2, '2025-10-25T00:00:00.000Z', '2025-10-27T00:00:00.000Z'],
  ])('%s', (_name, event, days, start, end) => {
    expect(shiftedByDays(event, days)).toEqual({ start, end });
  });
});

describe('swipes', () => {
  it.each([
    [-80, 10, 300, 60, 1],
    [80, -20, 300, 60, -1],
    [-59, 0, 100, 60, 0],
    [-90, 61, 200, 60, 0],
    [-90, 10, 801, 60, 0],
    [-55, 0, 400, 50, 1],
  ])('dx %i, dy %i in %i ms (at least %i px) pages %i', (dx, dy, ms, min, expected) => {
    expect(swipeDirection(dx, dy, ms, min)).toBe(expected);
  });
});

import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  VALUE_CHANGED_EVENT,
  VALUE_COUNTERS,
  VALUE_STORAGE_KEY,
  addDays,
  localDay,
  normalizeValueCounters,
  readValueCounters,
  recordValue,
  setValueCardCollapsed,
  setValueCustom,
  setValueOff,
  useValueCounters,
  valueCardMinEvents,
  valueDisplayRange,
  valuePeriod,
  valueSummary,
  valueTotals,
  weekStart,
} from './valueCounters.ts';

const stored = () => JSON.parse(localStorage.getItem(VALUE_STORAGE_KEY) ?? 'null');

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(2025, 2, 12, 9, 30)); // Wednesday 12 March 2025
});

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe('the counter table', () => {
  it('has the sixteen kinds in their fixed order, estimates only for the time group', () => {
    expect(VALUE_COUNTERS.map((row) => row.kind)).toEqual([
      'adsCleaned', 'swept', 'unsubscribed', 'snippets', 'templates', 'aiDrafts', 'crmContext', 'meetingSlots',
      'availability', 'contactsFromSignature', 'invoicesToAccounting', 'notifyHeld', 'muted', 'snoozed',
      'trackersBlocked', 'linksCleaned',
    ]);
    for (const row of VALUE_COUNTERS) {
      if (row.group === 'time') expect(row.high, row.kind).toBeGreaterThan(row.low);
      else expect([row.low, row.high], row.kind).toEqual([0, 0]);
    }
  });
});

describe('recordValue', () => {
  it.each([
    { what: 'a kind not in the table', kind: 'nope', n: 1 },
    { what: 'n = 0', kind: 'snippets', n: 0 },
    { what: 'n = -2', kind: 'snippets', n: -2 },
    { what: 'n = 0.4 (rounds to 0)', kind: 'snippets', n: 0.4 },
    { what: 'n = NaN', kind: 'snippets', n: Number.NaN },
  ])('changes nothing and fires nothing for $what', ({ kind, n }) => {
    const fired = vi.fn();
    window.addEventListener(VALUE_CHANGED_EVENT, fired);
    recordValue(kind, n);
    window.removeEventListener(VALUE_CHANGED_EVENT, fired);
    expect(fired).not.toHaveBeenCalled();
    expect(localStorage.getItem(VALUE_STORAGE_KEY)).toBeNull();
  });

  it('counts rounded events on today, sets since and fires the change event', () => {
    const fired = vi.fn();
    window.addEventListener(VALUE_CHANGED_EVENT, fired);
    recordValue('snippets', 2.6);
    recordValue('snippets');
    window.removeEventListener(VALUE_CHANGED_EVENT, fired);
    expect(fired).toHaveBeenCalledTimes(2);
    expect(stored()).toEqual({ days: { '2025-03-12': { snippets: 4 } }, since: '2025-03-12' });
    expect(readValueCounters().days['2025-03-12']).toEqual({ snippets: 4 });
  });

  it('stops at 99,999 per kind and day', () => {
    localStorage.setItem(VALUE_STORAGE_KEY, JSON.stringify({ days: { '2025-03-12': { muted: 99_998 } } }));
    recordValue('muted', 5);
    recordValue('muted');
    expect(stored().days['2025-03-12'].muted).toBe(99_999);
  });

  it('keeps exactly the last 93 days after the next event', () => {
    const days: Record<string, Record<string, number>> = {};
    for (let i = 1; i <= 100; i++) days[addDays('2025-03-12', -i)] = { swept: 1 };
    localStorage.setItem(VALUE_STORAGE_KEY, JSON.stringify({ days, since: '2024-12-02' }));
    recordValue('swept');
    const kept = Object.keys(stored().days).sort();
    expect(kept).toHaveLength(93);
    expect(kept[0]).toBe(addDays('2025-03-12', -92));
    expect(kept.at(-1)).toBe('2025-03-12');
    expect(stored().since).toBe('2024-12-02'); // an earlier since stays
  });

  it('counts nothing while off; off and on again loses counts and custom estimates', () => {
    recordValue('adsCleaned', 3);
    setValueCustom('snippets', 10);
    setValueCardCollapsed('2025-03-10');
    setValueOff(true);
    expect(stored()).toEqual({ days: {}, off: true });
    recordValue('adsCleaned');
    expect(stored()).toEqual({ days: {}, off: true });
    setValueOff(false);
    expect(stored()).toEqual({ days: {} });
    recordValue('adsCleaned');
    expect(stored().days).toEqual({ '2025-03-12': { adsCleaned: 1 } });
  });

  it('never throws when storage is unavailable', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => recordValue('snoozed')).not.toThrow();
  });
});

describe('reading the stored record', () => {
  it('keeps only valid days, kinds, custom values and flags', () => {
    const text = JSON.stringify({
      days: {
        '2025-03-01': { snippets: 2.4, muted: 0, nope: 3, swept: 150_000, templates: '4' },
        '2025-3-1': { snippets: 1 },
        '2025-03-02': { muted: -1 },
      },
      off: 'yes',
      since: '2025-03-01',
      custom: { snippets: 4000, muted: 12.6, swept: -1, nope: 5 },
      cardHidden: 1,
      cardCollapsed: 'Montag',
    });
    expect(normalizeValueCounters(text)).toEqual({
      days: { '2025-03-01': { snippets: 2, swept: 99_999 } },
      since: '2025-03-01',
      custom: { snippets: 3600, muted: 13 },
    });
  });

  it.each([null, '', 'kaputt{', '[]', '42', '"text"', '{"days":[1]}'])('reads %j as an empty record', (text) => {
    expect(normalizeValueCounters(text)).toEqual({ days: {} });
  });
});

describe('days and periods', () => {
  it('formats local days and finds the Monday of the week', () => {
    expect(localDay(new Date(2025, 0, 5, 23, 59))).toBe('2025-01-05');
    expect(weekStart('2025-03-12')).toBe('2025-03-10');
    expect(weekStart('2025-03-16')).toBe('2025-03-10'); // Sunday
    expect(weekStart('2025-03-10')).toBe('2025-03-10');
    // Across the change to summer time (30 March 2025 in Central Europe) the day stays whole.
    expect(addDays('2025-03-29', 2)).toBe('2025-03-31');
  });

  it.each([
    { period: 'week', today: '2025-03-12', range: ['2025-03-10', '2025-03-12'] },
    { period: 'month', today: '2025-03-12', range: ['2025-03-01', '2025-03-12'] },
    { period: 'lastMonth', today: '2025-03-01', range: ['2025-02-01', '2025-02-28'] },
    { period: 'lastMonth', today: '2024-03-01', range: ['2024-02-01', '2024-02-29'] },
    { period: 'lastMonth', today: '2025-01-15', range: ['2024-12-01', '2024-12-31'] },
  ])('$period on $today is $range', ({ period, today, range }) => {
    expect(valuePeriod(period, today)).toEqual(range);
  });

  it('adds up the days of a period, both ends included', () => {
    const record = normalizeValueCounters(
      JSON.stringify({
        days: {
          '2025-03-09': { swept: 100 },
          '2025-03-10': { swept: 1, muted: 2 },
          '2025-03-12': { swept: 3 },
          '2025-03-13': { swept: 100 },
        },
      }),
    );
    const totals = valueTotals(record, '2025-03-10', '2025-03-12');
    expect(totals.swept).toBe(4);
    expect(totals.muted).toBe(2);
    expect(totals.snippets).toBe(0);
  });
});

describe('valueSummary', () => {
  it('uses custom estimates only for the time group', () => {
    const summary = valueSummary({ snippets: 3, muted: 2, swept: 1 }, { snippets: 10, muted: 99 });
    expect(summary.rows).toEqual([
      { kind: 'swept', n: 1, low: 3, high: 6, custom: false },
      { kind: 'snippets', n: 3, low: 30, high: 30, custom: true },
      { kind: 'muted', n: 2, low: 0, high: 0, custom: false },
    ]);
    expect(summary).toMatchObject({ low: 33, high: 36, events: 6 });
  });

  it('keeps the weekly card hidden below the minimum number of events', () => {
    expect(valueSummary({ muted: 2 }).events < valueCardMinEvents).toBe(true);
    expect(valueSummary({ muted: 2, swept: 1 }).events < valueCardMinEvents).toBe(false);
  });
});

describe('valueDisplayRange', () => {
  it.each([
    { low: 0, high: 0, range: { unit: 'none', low: 0, high: 0 } },
    { low: 30, high: 50, range: { unit: 'lt1', low: 0, high: 1 } },
    { low: 90, high: 300, range: { unit: 'min', low: 1, high: 5 } },
    { low: 30, high: 300, range: { unit: 'min', low: 0, high: 5 } },
    { low: 600, high: 1500, range: { unit: 'min', low: 10, high: 25 } },
    { low: 560, high: 610, range: { unit: 'min', low: 9, high: 15 } },
    { low: 5000, high: 5000, range: { unit: 'min', low: 80, high: 85 } },
    { low: 7000, high: 9000, range: { unit: 'h', low: 1.5, high: 2.5 } },
    { low: 20_000, high: 6000, range: { unit: 'h', low: 2, high: 2 } },
  ])('$low to $high seconds', ({ low, high, range }) => {
    expect(valueDisplayRange(low, high)).toEqual(range);
  });
});

describe('useValueCounters', () => {
  it('follows own writes and writes of other windows', () => {
    window.dispatchEvent(new StorageEvent('storage', { key: VALUE_STORAGE_KEY })); // empty storage
    const { result } = renderHook(() => useValueCounters());
    expect(result.current.days).toEqual({});
    act(() => recordValue('trackersBlocked', 2));
    expect(result.current.days['2025-03-12']).toEqual({ trackersBlocked: 2 });
    act(() => {
      localStorage.setItem(VALUE_STORAGE_KEY, JSON.stringify({ days: { '2025-03-11': { muted: 1 } } }));
      window.dispatchEvent(new StorageEvent('storage', { key: VALUE_STORAGE_KEY }));
    });
    expect(result.current.days).toEqual({ '2025-03-11': { muted: 1 } });
  });
});

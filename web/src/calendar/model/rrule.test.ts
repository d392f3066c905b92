// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { expandRrule, parseRrule } from './rrule.ts';
import { suggestFreeSlots } from './freeSlots.ts';
import type { CalendarEvent } from './types.ts';

const wall = (iso: string) => Date.parse(iso + 'Z');
const iso = (ms: number) => new Date(ms).toISOString().slice(0, 16);

/** The occurrences of a rule in UTC, as "YYYY-MM-DDTHH:MM". */
function occurrences(rule: string, start: string, from: string, to: string, extra: { maxResults?: number; durationMs?: number } = {}) {
  const parsed = parseRrule(rule);
  if (!parsed) return null;
  return expandRrule(parsed, {
    startWall: wall(start),
    toUtc: (value) => value,
    durationMs: extra.durationMs ?? 3_600_000,
    fromMs: wall(from),
    toMs: wall(to),
    ...(extra.maxResults ? { maxResults: extra.maxResults } : {}),
  }).map(iso);
}

describe('parseRrule', () => {
  it.each([
    ['RRULE:freq=weekly;byday=mo,-1fr,XX,3;interval=2', { freq: 'WEEKLY', interval: 2, wkst: 1, byDay: [{ day: 1, nth: 0 }, { day: 5, nth: -1 }] }],
    ['FREQ=MONTHLY;INTERVAL=0;COUNT=-1;BYMONTHDAY=0,x,-1,15', { freq: 'MONTHLY', interval: 1, wkst: 1, byMonthDay: [-1, 15] }],
    ['FREQ=DAILY;INTERVAL=x;COUNT=3;UNTIL=20250131;WKST=SU;BYSETPOS=1,-1;BYMONTH=2,13', {
      freq: 'DAILY', interval: 1, wkst: 0, count: 3, until: '20250131', bySetPos: [1, -1], byMonth: [2],
    }],
    ['FREQ=YEARLY;=broken;BYDAY=', { freq: 'YEARLY', interval: 1, wkst: 1 }],
  ])('%s', (text, expected) => {
    expect(parseRrule(text)).toEqual(expected);
  });

  it.each(['FREQ=HOURLY', 'FREQ=SECONDLY;COUNT=3', 'INTERVAL=2', ''])('refuses %j', (text) => {
    expect(parseRrule(text)).toBeUndefined();
  });
});

describe('expandRrule', () => {
  it.each([
    ['WEEKLY;BYDAY=MO,WE;COUNT=4 from Monday', 'FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4', '2025-01-06T09:00', '2025-01-01T00:00', '2025-03-01T00:00',
      ['2025-01-06T09:00', '2025-01-08T09:00', '2025-01-13T09:00', '2025-01-15T09:00']],
    ['monthly on the 31st skips short months', 'FREQ=MONTHLY;COUNT=4', '2025-01-31T10:00', '2025-01-01T00:00', '2026-01-01T00:00',
      ['2025-01-31T10:00', '2025-03-31T10:00', '2025-05-31T10:00', '2025-07-31T10:00']],
    ['last Friday of each month', 'FREQ=MONTHLY;BYDAY=-1FR;COUNT=3', '2025-01-31T08:00', '2025-01-01T00:00', '2026-01-01T00:00',
      ['2025-01-31T08:00', '2025-02-28T08:00', '2025-03-28T08:00']],
    ['last workday of each month', 'FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1', '2025-01-31T08:00', '2025-02-01T00:00', '2025-06-01T00:00',
      ['2025-02-28T08:00', '2025-03-31T08:00', '2025-04-30T08:00', '2025-05-30T08:00']],
    ['a date-only UNTIL takes that whole day', 'FREQ=DAILY;UNTIL=20250131', '2025-01-29T23:30', '2025-01-01T00:00', '2025-03-01T00:00',
      ['2025-01-29T23:30', '2025-01-30T23:30', '2025-01-31T23:30']],
    ['UNTIL with Z compares instants', 'FREQ=DAILY;UNTIL=20250131T090000Z', '2025-01-30T09:00', '2025-01-01T00:00', '2025-03-01T00:00',
      ['2025-01-30T09:00', '2025-01-31T09:00']],
    ['a floating UNTIL compares wall times', 'FREQ=DAILY;UNTIL=20250131T085959', '2025-01-30T09:00', '2025-01-01T00:00', '2025-03-01T00:00',
      ['2025-01-30T09:00']],
    ['yearly on the second Sunday of May', 'FREQ=YEARLY;BYMONTH=5;BYDAY=2SU;COUNT=3', '2025-05-11T12:00', '2025-01-01T00:00', '2030-01-01T00:00',
      ['2025-05-11T12:00', '2026-05-10T12:00', '2027-05-09T12:00']],
    ['yearly 20th Monday of the year', 'FREQ=YEARLY;BYDAY=20MO;COUNT=2', '2025-05-19T12:00', '2025-01-01T00:00', '2030-01-01T00:00',
      ['2025-05-19T12:00', '2026-05-18T12:00']],
    ['yearly on 29 February keeps to leap years', 'FREQ=YEARLY', '2024-02-29T07:00', '2024-01-01T00:00', '2033-01-01T00:00',
      ['2024-02-29T07:00', '2028-02-29T07:00', '2032-02-29T07:00']],
    ['every second week from Sunday with WKST=SU', 'FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,TU;WKST=SU;COUNT=4', '2025-01-05T09:00', '2025-01-01T00:00', '2025-03-01T00:00',
      ['2025-01-05T09:00', '2025-01-07T09:00', '2025-01-19T09:00', '2025-01-21T09:00']],
    ['an occurrence touching the window start counts', 'FREQ=DAILY', '2025-01-01T23:30', '2025-01-03T00:00', '2025-01-04T00:00',
      ['2025-01-02T23:30', '2025-01-03T23:30']],
  ])('%s', (_, rule, start, from, to, expected) => {
    expect(occurrences(rule, start, from, to)).toEqual(expected);
  });

  it('jumps ahead over ten years of a daily rule and walks only near the window', () => {
    const parsed = parseRrule('FREQ=DAILY')!;
    let calls = 0;
    const found = expandRrule(parsed, {
      startWall: wall('2015-03-01T08:00'),
      toUtc: (value) => {
        calls += 1;
        return value;
      },
      durationMs: 1_800_000,
      fromMs: wall('2025-03-10T00:00'),
      toMs: wall('2025-03-12T00:00'),
    });
    expect(found.map(iso)).toEqual(['2025-03-10T08:00', '2025-03-11T08:00']);
    expect(calls).toBeLessThan(40);
  });

  it.each([
    ['monthly', 'FREQ=MONTHLY;BYMONTHDAY=15', '2010-06-15T10:00', ['2025-03-15T10:00']],
    ['yearly', 'FREQ=YEARLY', '1990-03-20T10:00', ['2025-03-20T10:00']],
  ])('jumps ahead for a %s rule', (_, rule, start, expected) => {
    expect(occurrences(rule, start, '2025-03-01T00:00', '2025-04-01T00:00')).toEqual(expected);
  });

  it('caps an endless rule over a decade at maxResults', () => {
    expect(occurrences('FREQ=DAILY', '2025-01-01T09:00', '2025-01-01T00:00', '2035-01-01T00:00')).toHaveLength(1000);
    expect(occurrences('FREQ=DAILY', '2025-01-01T09:00', '2025-01-01T00:00', '2035-01-01T00:00', { maxResults: 7 })).toHaveLength(7);
  });

  it('stays empty or short on hostile input without throwing', () => {
    expect(occurrences('FREQ=HOURLY', '2025-01-01T09:00', '2025-01-01T00:00', '2025-02-01T00:00')).toBeNull();
    expect(occurrences('FREQ=MONTHLY;BYMONTHDAY=31;BYMONTH=2', '2025-01-31T09:00', '2025-01-01T00:00', '2030-02-01T00:00')).toEqual([
      '2025-01-31T09:00',
    ]);
    const parsed = parseRrule('FREQ=YEARLY;INTERVAL=100000000')!;
    expect(expandRrule(parsed, { startWall: wall('2025-01-01T00:00'), toUtc: (v) => v, durationMs: 1, fromMs: 0, toMs: 8.6e15 })).toEqual([0].map(() => wall('2025-01-01T00:00')));
    expect(expandRrule(parseRrule('FREQ=DAILY')!, { startWall: NaN, toUtc: (v) => v, durationMs: 1, fromMs: 0, toMs: 1e12 })).toEqual([]);
  });

  it('compares with the window through toUtc', () => {
    // a zone two hours ahead: 09:00 wall is 07:00 real time
    const parsed = parseRrule('FREQ=DAILY;COUNT=3')!;
    const found = expandRrule(parsed, {
      startWall: wall('2025-01-01T09:00'),
      toUtc: (value) => value - 7_200_000,
      durationMs: 60_000,
      fromMs: wall('2025-01-02T07:00'),
      toMs: wall('2025-01-03T07:00'),
    });
    expect(found.map(iso)).toEqual(['2025-01-02T09:00']);
  });
});

describe('suggestFreeSlots', () => {
  const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min);
  const timed = (start: Date, end: Date, showAs?: CalendarEvent['showAs']): CalendarEvent => ({
    id: String(start.getTime()), accountId: 'a', subject: 'x', start: start.toISOString(), end: end.toISOString(), attendees: [],
    ...(showAs ? { showAs } : {}),
  });
  const allDay = (date: string, next: string, showAs?: CalendarEvent['showAs']): CalendarEvent => ({
    id: date, accountId: 'a', subject: 'x', start: date + 'T00:00:00.000Z', end: next + 'T00:00:00.000Z', isAllDay: true, attendees: [],
    ...(showAs ? { showAs } : {}),
  });
  const text = (slots: { start: Date; end: Date }[]) =>
    slots.map(({ start, end }) => `${start.getDate()}. ${start.getHours()}:${String(start.getMinutes()).padStart(2, '0')}-${end.getHours()}:${String(end.getMinutes()).padStart(2, '0')}`);

  it('counts Friday 16:00 as a workday and offers Monday to Thursday', () => {
    // Friday 17 January 2025
    expect(text(suggestFreeSlots([], { from: local(2025, 1, 17, 16) }))).toEqual(['20. 9:00-17:00', '21. 9:00-17:00', '22. 9:00-17:00', '23. 9:00-17:00']);
  });

  it('loses a busy all-day day but counts it; skips a holiday without counting it', () => {
    const slots = suggestFreeSlots([allDay('2025-01-21', '2025-01-22', 'busy'), allDay('2025-01-23', '2025-01-24')], {
      from: local(2025, 1, 20, 6),
      holidays: new Set(['2025-01-22']),
    });
    // Mon, (Tue blocked), (Wed holiday), Thu (a free-less all-day event is ignored), Fri, Mon
    expect(text(slots)).toEqual(['20. 9:00-17:00', '23. 9:00-17:00', '24. 9:00-17:00', '27. 9:00-17:00']);
  });

  it('rounds a meeting end up to the half hour and keeps whole free ranges', () => {
    const day = (h: number, m = 0) => local(2025, 1, 20, h, m);
    const events = [timed(day(10), day(10, 40)), timed(day(11), day(12)), timed(day(13), day(14), 'free')];
    const slots = suggestFreeSlots(events, { from: local(2025, 1, 20, 6), workdays: 1 });
    expect(text(slots)).toEqual(['20. 9:00-10:00', '20. 12:00-17:00']);
  });

  it('holds the limits per day and in all', () => {
    const day = (d: number, h: number) => local(2025, 1, d, h);
    const events = [20, 21, 22, 23].flatMap((d) => [timed(day(d, 10), day(d, 11)), timed(day(d, 12), day(d, 13))]);
    const slots = suggestFreeSlots(events, { from: local(2025, 1, 20, 6), maxSlots: 5 });
    expect(text(slots)).toEqual(['20. 9:00-10:00', '20. 11:00-12:00', '21. 9:00-10:00', '21. 11:00-12:00', '22. 9:00-10:00']);
  });
});

// @vitest-environment node
// Debian's own python3, which has python3-dateutil and python3-vobject.
// Each Graph pattern is given with the occurrences Outlook lists for it
// (written out by hand from the pattern's documented meaning), read through
// the fake Graph with some occurrences deleted and some moved; the calendar
// written for the move must expand in dateutil, less its EXDATEs, to exactly
// the listed occurrences, and each RECURRENCE-ID must be one of them.
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';
import { FakeGraph } from '../../backends/graph/testing/fakeGraph.ts';
import { readGraphCalendars } from './graphExport.ts';

const ORACLE = join(dirname(fileURLToPath(import.meta.url)), '../../../../tests/fixtures/calendar/series_oracle.py');
const NOW = Date.parse('2025-06-01T00:00:00Z');

interface Case {
  name: string;
  zone: string;
  pattern: Record<string, unknown>;
  range: Record<string, unknown>;
  slots: string[];
  allDay?: boolean;
  deleted?: string[];
  moved?: Record<string, string>;
}

const CASES: Case[] = [
  {
    name: 'weekly on Mondays across the change to summer time',
    zone: 'W. Europe Standard Time',
    pattern: { type: 'weekly', interval: 1, daysOfWeek: ['monday'], firstDayOfWeek: 'monday' },
    range: { type: 'noEnd', startDate: '2025-03-03' },
    slots: ['2025-03-03T08:00:00Z', '2025-03-10T08:00:00Z', '2025-03-17T08:00:00Z', '2025-03-24T08:00:00Z', '2025-03-31T07:00:00Z', '2025-04-07T07:00:00Z'],
    deleted: ['2025-03-17T08:00:00Z'],
    moved: { '2025-03-24T08:00:00Z': '2025-03-25T12:00:00Z' },
  },
  {
    name: 'every second Tuesday of the month, four times',
    zone: 'W. Europe Standard Time',
    pattern: { type: 'relativeMonthly', interval: 1, daysOfWeek: ['tuesday'], index: 'second' },
    range: { type: 'numbered', numberOfOccurrences: 4, startDate: '2025-01-14' },
    slots: ['2025-01-14T09:00:00Z', '2025-02-11T09:00:00Z', '2025-03-11T09:00:00Z', '2025-04-08T08:00:00Z'],
    deleted: ['2025-02-11T09:00:00Z'],
  },
  {
    name: 'the last weekend day of the month (BYSETPOS)',
    zone: 'UTC',
    pattern: { type: 'relativeMonthly', interval: 1, daysOfWeek: ['saturday', 'sunday'], index: 'last' },
    range: { type: 'numbered', numberOfOccurrences: 4, startDate: '2025-01-26' },
    slots: ['2025-01-26T12:00:00Z', '2025-02-23T12:00:00Z', '2025-03-30T12:00:00Z', '2025-04-27T12:00:00Z'],
    moved: { '2025-03-30T12:00:00Z': '2025-03-29T12:00:00Z' },
  },
  {
    name: 'every other month on the 15th in New York, up to an end date',
    zone: 'Eastern Standard Time',
    pattern: { type: 'absoluteMonthly', interval: 2, dayOfMonth: 15 },
    range: { type: 'endDate', startDate: '2025-01-15', endDate: '2025-05-15' },
    slots: ['2025-01-15T14:00:00Z', '2025-03-15T13:00:00Z', '2025-05-15T13:00:00Z'],
  },
  {
    name: 'a yearly all-day event',
    zone: 'W. Europe Standard Time',
    allDay: true,
    pattern: { type: 'absoluteYearly', interval: 1, month: 3, dayOfMonth: 1 },
    range: { type: 'numbered', numberOfOccurrences: 3, startDate: '2025-03-01' },
    slots: ['2025-03-01T00:00:00Z', '2026-03-01T00:00:00Z', '2027-03-01T00:00:00Z'],
    deleted: ['2026-03-01T00:00:00Z'],
  },
  {
    name: 'every third day',
    zone: 'UTC',
    pattern: { type: 'daily', interval: 3 },
    range: { type: 'numbered', numberOfOccurrences: 5, startDate: '2025-05-01' },
    slots: ['2025-05-01T06:30:00Z', '2025-05-04T06:30:00Z', '2025-05-07T06:30:00Z', '2025-05-10T06:30:00Z', '2025-05-13T06:30:00Z'],
    deleted: ['2025-05-07T06:30:00Z'],
  },
  {
    name: 'the fourth Thursday of November, beyond the read window',
    zone: 'W. Europe Standard Time',
    pattern: { type: 'relativeYearly', interval: 1, month: 11, daysOfWeek: ['thursday'], index: 'fourth' },
    range: { type: 'noEnd', startDate: '2025-11-27' },
    slots: ['2025-11-27T17:00:00Z', '2026-11-26T17:00:00Z', '2027-11-25T17:00:00Z'],
  },
  {
    name: 'Tuesdays and Thursdays every other week, weeks from Sunday, across the change to winter time',
    zone: 'W. Europe Standard Time',
    pattern: { type: 'weekly', interval: 2, daysOfWeek: ['tuesday', 'thursday'], firstDayOfWeek: 'sunday' },
    range: { type: 'endDate', startDate: '2025-10-21', endDate: '2025-11-06' },
    slots: ['2025-10-21T06:00:00Z', '2025-10-23T06:00:00Z', '2025-11-04T07:00:00Z', '2025-11-06T07:00:00Z'],
    deleted: ['2025-10-23T06:00:00Z'],
    moved: { '2025-11-04T07:00:00Z': '2025-11-05T07:00:00Z' },
  },
];

const day = (iso: string) => iso.slice(0, 10);

it('every written series expands in dateutil to the occurrences Graph lists', async () => {
  const graph = new FakeGraph();
  for (const c of CASES) {
    graph.calendar.addSeries(
      { subject: c.name, originalStartTimeZone: c.zone, isAllDay: c.allDay ?? false, recurrence: { pattern: c.pattern, range: c.range } },
      c.slots,
      c.allDay ? 1440 : 45,
      { ...(c.deleted ? { deleted: c.deleted } : {}), ...(c.moved ? { moved: c.moved } : {}) },
    );
  }
  const [collection] = await readGraphCalendars(
    { root: 'https://graph.test/v1.0', get: (url, headers) => graph.fetch(url, { headers: { ...headers, Authorization: 'Bearer tok' } }), now: NOW },
    () => undefined,
  );
  const windowEnd = NOW + 730 * 86_400_000;
  const listed = CASES.map((c) => c.slots.filter((slot) => !c.deleted?.includes(slot) && Date.parse(c.moved?.[slot] ?? slot) < windowEnd));
  const input = collection!.objects.map((object, i) => ({ ics: object.data, until: listed[i]!.at(-1)!.replace(/\.\d+Z$/, 'Z') }));
  const run = spawnSync('/usr/bin/python3', [ORACLE], { input: JSON.stringify(input), encoding: 'utf8' });
  expect(run.stderr).toBe('');
  const results = JSON.parse(run.stdout) as { occurrences: string[]; recurrenceIds: string[] }[];
  CASES.forEach((c, i) => {
    const expected = listed[i]!.map((slot) => (c.allDay ? day(slot) : slot));
    expect({ name: c.name, occurrences: results[i]!.occurrences }).toEqual({ name: c.name, occurrences: expected });
    const moved = Object.keys(c.moved ?? {}).map((slot) => (c.allDay ? day(slot) : slot));
    expect({ name: c.name, ids: results[i]!.recurrenceIds }).toEqual({ name: c.name, ids: moved });
  });
});

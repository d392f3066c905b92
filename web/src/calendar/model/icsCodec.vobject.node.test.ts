// @vitest-environment node
// What buildIcsEvent writes reads back in python3-vobject with the same
// values: hostile texts, long and non-ASCII lines, rooms and attendees, and a
// zoned weekly series whose occurrences keep their local time.
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';
import { buildIcsEvent } from './icsCodec.ts';
import type { EventDraft } from './types.ts';

const READER = join(dirname(fileURLToPath(import.meta.url)), '../../../../tests/fixtures/calendar/ics_readback.py');

const base: EventDraft = {
  subject: 'Termin',
  start: '2025-03-10T08:00:00.000Z',
  end: '2025-03-10T09:30:00.000Z',
  timeZone: 'UTC',
  body: '',
  attendees: [],
};

const cases: { name: string; draft: EventDraft; organizer?: { name: string; address: string }; expected: Record<string, unknown> }[] = [
  {
    name: 'escaped text values',
    draft: {
      ...base,
      subject: 'Planung; Q3, Budget \\ Team',
      location: 'Raum „Rhein“, 2. OG\nEND:VEVENT',
      body: 'Zeile 1\r\nZeile 2\nBEGIN:VALARM;x,y\\z' + ' lang'.repeat(60),
      categories: ['Rot, hell', 'Projekt;A'],
      showAs: 'free',
      isPrivate: true,
    },
    expected: {
      summary: 'Planung; Q3, Budget \\ Team',
      location: 'Raum „Rhein“, 2. OG\nEND:VEVENT',
      description: 'Zeile 1\nZeile 2\nBEGIN:VALARM;x,y\\z' + ' lang'.repeat(60),
      categories: ['Rot, hell', 'Projekt;A'],
      transp: 'TRANSPARENT',
      class: 'PRIVATE',
      start: '2025-03-10T08:00:00Z',
      end: '2025-03-10T09:30:00Z',
    },
  },
  {
    name: 'people and rooms',
    draft: {
      ...base,
      subject: 'Ü'.repeat(100) + '😀'.repeat(20),
      attendees: [{ name: 'Müller, "Eva"\r\nX-EVIL:1', address: 'eva@example.de' }],
      optionalAttendees: [{ name: '', address: 'max@example.de' }],
      rooms: [{ name: 'Rhein; groß', address: 'rhein@example.de' }, { name: 'Beamer', address: 'beamer@example.de', kind: 'resource' }],
      reminderMinutes: 15,
    },
    organizer: { name: 'Ich: Chefin', address: 'chefin@example.de' },
    expected: {
      summary: 'Ü'.repeat(100) + '😀'.repeat(20),
      location: 'Rhein; groß, Beamer',
      organizer: { cn: 'Ich Chefin', address: 'mailto:chefin@example.de', role: null, cutype: null },
      attendees: [
        { cn: 'Müller Eva X-EVIL 1', address: 'mailto:eva@example.de', role: 'REQ-PARTICIPANT', cutype: null },
        { cn: 'max@example.de', address: 'mailto:max@example.de', role: 'OPT-PARTICIPANT', cutype: null },
        { cn: 'Rhein groß', address: 'mailto:rhein@example.de', role: 'NON-PARTICIPANT', cutype: 'ROOM' },
        { cn: 'Beamer', address: 'mailto:beamer@example.de', role: 'NON-PARTICIPANT', cutype: 'RESOURCE' },
      ],
      trigger: 15,
    },
  },
  {
    name: 'an all-day event',
    draft: { ...base, isAllDay: true, start: '2025-12-24T00:00:00.000Z', end: '2025-12-27T00:00:00.000Z' },
    expected: { start: '2025-12-24', end: '2025-12-27', transp: 'OPAQUE' },
  },
  {
    name: 'a zoned weekly series over the change to summer time',
    draft: {
      ...base,
      start: '2025-03-24T08:00:00.000Z',
      end: '2025-03-24T09:00:00.000Z',
      timeZone: 'W. Europe Standard Time',
      recurrence: { pattern: 'weekly', interval: 1, until: '2025-04-14' },
    },
    expected: {
      occurrences: ['2025-03-24T08:00:00Z', '2025-03-31T07:00:00Z', '2025-04-07T07:00:00Z', '2025-04-14T07:00:00Z'],
    },
  },
  {
    name: 'a New York series',
    draft: {
      ...base,
      start: '2025-10-27T13:00:00.000Z',
      end: '2025-10-27T14:00:00.000Z',
      timeZone: 'America/New_York',
      recurrence: { pattern: 'weekly', interval: 1, until: '2025-11-10' },
    },
    expected: { occurrences: ['2025-10-27T13:00:00Z', '2025-11-03T14:00:00Z', '2025-11-10T14:00:00Z'] },
  },
];

it('reads back in python3-vobject with the values written', () => {
  const texts = cases.map(({ name, draft, organizer }) => buildIcsEvent(name.replace(/ /g, '-') + '@quorvel.app', draft, organizer));
  const run = spawnSync('/usr/bin/python3', [READER], { input: JSON.stringify(texts), encoding: 'utf8' });
  expect(run.stderr).toBe('');
  const read = JSON.parse(run.stdout) as Record<string, unknown>[];
  cases.forEach(({ name, expected }, index) => {
    expect({ name, ...read[index] }).toMatchObject({ name, uid: name.replace(/ /g, '-') + '@quorvel.app', ...expected });
  });
});

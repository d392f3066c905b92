// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { buildIcsEvent, foldLine, icsCalendarName, isIcsText, parseIcs, readContentLines } from './icsCodec.ts';
import { resolveTimeZone, wallToUtc } from './icsZones.ts';
import { expandIcs, tidyTitle } from './icsExpand.ts';
import type { EventDraft } from './types.ts';

const calendar = (...events: string[]) =>
  ['BEGIN:VCALENDAR', 'VERSION:2.0', ...events.flatMap((event) => ['BEGIN:VEVENT', ...event.trim().split('\n'), 'END:VEVENT']), 'END:VCALENDAR'].join('\r\n');

describe('content lines', () => {
  it('unfolds, splits parameters outside quotes and drops groups', () => {
    const lines = readContentLines('item1.ATTENDEE;CN="Doe; Jane: PhD";ROLE=REQ-PARTICIPANT;X:mailto:j@x.de\r\nDESCRIPTION:one\r\n  two\r\n\tthree\n\nbroken line\n');
    expect(lines).toEqual([
      { name: 'ATTENDEE', params: { CN: 'Doe; Jane: PhD', ROLE: 'REQ-PARTICIPANT', TYPE: 'X' }, value: 'mailto:j@x.de' },
      { name: 'DESCRIPTION', params: {}, value: 'one twothree' },
    ]);
  });

  it('reads a description folded over three lines as one text', () => {
    const [event] = parseIcs(calendar('UID:a\nDTSTART:20250310T090000Z\nDESCRIPTION:Erste Zeile\\nzwe\n ite\\, mit Komma\n  und \\;Semikolon\\\\'));
    expect(event!.body).toBe('Erste Zeile\nzweite, mit Komma und ;Semikolon\\');
  });

  it.each([
    ['ascii', 'x'.repeat(200), [75, 75, 52]],
    ['umlauts are not cut', 'ä'.repeat(80), [74, 75, 13]],
    ['emoji are not cut', '😀'.repeat(30), [72, 49]],
  ])('folds %s within 75 octets', (_, line, octets) => {
    const physical = foldLine(line).split('\r\n');
    expect(physical.map((part) => new TextEncoder().encode(part).length)).toEqual(octets);
    expect(physical.map((part, i) => (i === 0 ? part : part.slice(1))).join('')).toBe(line);
  });
});

describe('parseIcs', () => {
  it('reads dates in their zone and fields of an event', () => {
    const [zoned, allDay, floating] = parseIcs(
      calendar(
        'UID:1\nDTSTART;TZID=W. Europe Standard Time:20250310T090000\nDTEND;TZID="W. Europe Standard Time":20250310T100000\nSUMMARY:Planung\nATTENDEE;CN=Eva:mailto:eva@x.de\nATTENDEE:MAILTO:max@x.de\nSTATUS:TENTATIVE\nCATEGORIES:Rot,Grün\\, hell\nBEGIN:VALARM\nTRIGGER:-PT15M\nEND:VALARM',
        'UID:2\nDTSTART;VALUE=DATE:20250310\nTRANSP:TRANSPARENT\nRRULE:FREQ=YEARLY',
        'UID:3\nDTSTART:20250310T090000\nDURATION:PT30M',
      ),
    );
    expect(zoned).toMatchObject({
      uid: '1', subject: 'Planung', start: '2025-03-10T08:00:00.000Z', end: '2025-03-10T09:00:00.000Z', isAllDay: false,
      attendees: [{ name: 'Eva', address: 'eva@x.de' }, { name: 'max@x.de', address: 'max@x.de' }],
      showAs: 'tentative', reminderMinutes: 15, categories: ['Rot', 'Grün, hell'], isRecurring: false,
    });
    expect(allDay).toMatchObject({ start: '2025-03-10T00:00:00.000Z', end: '2025-03-11T00:00:00.000Z', isAllDay: true, showAs: 'free', isRecurring: true });
    expect(floating).toMatchObject({ start: '2025-03-10T09:00:00.000Z', end: '2025-03-10T09:30:00.000Z', showAs: 'busy' });
  });

  it.each([
    ['W. Europe Standard Time', 'Europe/Berlin'],
    ['"Pacific Standard Time"', 'America/Los_Angeles'],
    ['etc/utc', 'UTC'],
    ['/freeassociation.sourceforge.net/Tzfile/Europe/Vienna', 'Europe/Vienna'],
    ['Amsterdam, Berlin, Bern, Rom, Stockholm, Wien', 'Europe/Berlin'],
    ['(UTC+01:00) Brussels, Copenhagen, Madrid, Paris', 'Europe/Paris'],
    ['Mars/Olympus', undefined],
  ])('resolves the zone %j', (text, zone) => {
    expect(resolveTimeZone(text)).toBe(zone);
  });

  it('converts wall times next to daylight-saving changes', () => {
    const berlin = (iso: string) => new Date(wallToUtc(Date.parse(iso + 'Z'), 'Europe/Berlin')).toISOString().slice(0, 16);
    expect(berlin('2025-03-30T01:30')).toBe('2025-03-30T00:30');
    expect(berlin('2025-03-30T03:30')).toBe('2025-03-30T01:30');
    expect(berlin('2025-10-26T12:00')).toBe('2025-10-26T11:00');
    expect(wallToUtc(1000, 'No/Such_Zone')).toBe(1000);
  });

  it('tells calendars and their names', () => {
    expect(isIcsText('\ufeff \r\nbegin:vcalendar\r\n')).toBe(true);
    expect(isIcsText('<!doctype html><html>')).toBe(false);
    expect(icsCalendarName('BEGIN:VCALENDAR\r\nX-WR-CALNAME;VALUE=TEXT: Ferien\\, Bayern \r\n')).toBe('Ferien, Bayern');
    expect(icsCalendarName('BEGIN:VCALENDAR\r\n' + 'X:' + 'y'.repeat(20_000) + '\r\nX-WR-CALNAME:late\r\n')).toBeUndefined();
  });
});

describe('buildIcsEvent', () => {
  const draft: EventDraft = {
    subject: 'Review; Q3, final',
    start: '2025-03-10T08:00:00.000Z',
    end: '2025-03-10T09:00:00.000Z',
    timeZone: 'Europe/Berlin',
    location: 'Raum 1\r\nATTENDEE:mailto:evil@x.de',
    body: 'Zeile 1\nZeile 2 \\ Ende',
    attendees: [{ name: 'Eva "E"\r\nX-INJECT:1; Ha', address: 'eva@x.de\r\nX-EVIL:1' }],
    rooms: [{ name: 'Rhein', address: 'rhein@x.de' }],
    categories: ['A,B'],
    reminderMinutes: 10,
  };

  it('escapes every value so that none starts a line of its own', () => {
    const text = buildIcsEvent('u1@quorvel.app', draft, { name: 'Ich', address: 'me@x.de' });
    expect(text.endsWith('\r\n')).toBe(true);
    const physical = text.split('\r\n');
    expect(physical.filter((line) => /^(ATTENDEE|X-)/.test(line)).map((line) => line.slice(0, 9))).toEqual(['ATTENDEE;', 'ATTENDEE;']);
    const [event] = parseIcs(text);
    expect(event).toMatchObject({
      uid: 'u1@quorvel.app', subject: 'Review; Q3, final', location: 'Raum 1\nATTENDEE:mailto:evil@x.de',
      body: 'Zeile 1\nZeile 2 \\ Ende', categories: ['A,B'], reminderMinutes: 10,
      attendees: [{ name: 'Eva E X-INJECT 1 Ha', address: 'eva@x.deX-EVIL:1' }, { name: 'Rhein', address: 'rhein@x.de' }],
    });
    expect(text).toContain('ORGANIZER;CN=Ich:mailto:me@x.de');
    expect(text).toContain('CUTYPE=ROOM;ROLE=NON-PARTICIPANT');
    for (const line of physical) expect(new TextEncoder().encode(line).length).toBeLessThanOrEqual(75);
  });

  it('writes a zoned series in local times with a VTIMEZONE and UNTIL as the local end of the day', () => {
    const text = buildIcsEvent('s@x', { ...draft, attendees: [], rooms: [], recurrence: { pattern: 'weekly', interval: 0, until: '2025-12-31' } });
    expect(text).toContain('DTSTART;TZID=Europe/Berlin:20250310T090000');
    expect(text).toContain('RRULE:FREQ=WEEKLY;INTERVAL=1;UNTIL=20251231T225959Z');
    expect(text).toMatch(/BEGIN:VTIMEZONE\r\nTZID:Europe\/Berlin\r\nBEGIN:DAYLIGHT\r\nDTSTART:20250330T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU/);
    // after the change to summer time the series keeps 09:00 local
    const summer = expandIcs(text, '2025-06-01T00:00:00Z', '2025-06-08T00:00:00Z', { calendarId: 'c' });
    expect(summer.map((event) => event.start)).toEqual(['2025-06-02T07:00:00.000Z']);
  });

  it('writes all-day and UTC events plainly', () => {
    const allDay = buildIcsEvent('d', { ...draft, attendees: [], rooms: [], isAllDay: true, start: '2025-03-10T00:00:00.000Z', end: '2025-03-11T00:00:00.000Z', showAs: 'free', isPrivate: true });
    expect(allDay).toContain('DTSTART;VALUE=DATE:20250310\r\nDTEND;VALUE=DATE:20250311');
    expect(allDay).toContain('TRANSP:TRANSPARENT\r\nCLASS:PRIVATE');
    expect(allDay).not.toContain('ORGANIZER');
    const utc = buildIcsEvent('u', { ...draft, timeZone: 'UTC', recurrence: { pattern: 'daily', interval: 2, until: '2025-03-20' } });
    expect(utc).toContain('DTSTART:20250310T080000Z');
    expect(utc).toContain('RRULE:FREQ=DAILY;INTERVAL=2;UNTIL=20250320T235959Z');
  });
});

describe('expandIcs', () => {
  const series = calendar(
    'UID:s1\nDTSTART;TZID=Europe/Berlin:20250106T090000\nDTEND;TZID=Europe/Berlin:20250106T100000\nSUMMARY:Jour fixe (BY) [SN]\nRRULE:FREQ=WEEKLY;BYDAY=MO\nEXDATE;TZID=Europe/Berlin:20250113T090000\nRDATE;VALUE=DATE:20250115',
    'UID:s1\nRECURRENCE-ID;TZID=Europe/Berlin:20250120T090000\nDTSTART;TZID=Europe/Berlin:20250121T140000\nDTEND;TZID=Europe/Berlin:20250121T150000\nSUMMARY:Jour fixe verschoben',
    'UID:gone\nDTSTART:20250107T100000Z\nSTATUS:CANCELLED\nSUMMARY:Abgesagt',
    'UID:bad\nDTSTART:2025-01-07\nSUMMARY:Unlesbar',
    'UID:hourly\nDTSTART:20250107T100000Z\nRRULE:FREQ=HOURLY;INTERVAL=0\nSUMMARY:Stündlich',
    'DTSTART;VALUE=DATE:20250108\nSUMMARY:Ohne Ende',
    'UID:same\nDTSTART;VALUE=DATE:20250109\nDTEND;VALUE=DATE:20250109',
  );

  it('applies EXDATE, RDATE and moved occurrences', () => {
    const found = expandIcs(series, '2025-01-06T00:00:00Z', '2025-01-27T00:00:00Z', { calendarId: 'abo', tidyTitles: true });
    expect(found.map((event) => [event.subject, event.start, event.end, event.isRecurring])).toEqual([
      ['Jour fixe', '2025-01-06T08:00:00.000Z', '2025-01-06T09:00:00.000Z', true],
      ['Stündlich', '2025-01-07T10:00:00.000Z', '2025-01-07T10:00:00.000Z', false],
      ['Ohne Ende', '2025-01-08T00:00:00.000Z', '2025-01-09T00:00:00.000Z', false],
      ['(ohne Titel)', '2025-01-09T00:00:00.000Z', '2025-01-10T00:00:00.000Z', false],
      ['Jour fixe', '2025-01-15T08:00:00.000Z', '2025-01-15T09:00:00.000Z', true],
      ['Jour fixe verschoben', '2025-01-21T13:00:00.000Z', '2025-01-21T14:00:00.000Z', true],
    ]);
    expect(found[0]).toMatchObject({ id: 'abo:s1:2025-01-06T08:00:00.000Z', accountId: 'ics', calendarId: 'abo', attendees: [], reminderMinutes: null });
    expect(found[2]!.id).toBe('abo:Ohne Ende-2025-01-08T00:00:00.000Z:2025-01-08');
  });

  it('reads a 2015 daily series in a 2025 window and keeps to maxEvents', () => {
    const text = calendar('UID:d\nDTSTART:20150101T070000Z\nDURATION:PT1H\nRRULE:FREQ=DAILY\nSUMMARY:Täglich');
    expect(expandIcs(text, '2025-03-01T00:00:00Z', '2025-03-04T00:00:00Z', { calendarId: 'c' }).map((e) => e.start)).toEqual([
      '2025-03-01T07:00:00.000Z', '2025-03-02T07:00:00.000Z', '2025-03-03T07:00:00.000Z',
    ]);
    expect(expandIcs(text, '2025-01-01T00:00:00Z', '2026-01-01T00:00:00Z', { calendarId: 'c', maxEvents: 10 })).toHaveLength(10);
  });

  it('reads floating times in the calendar zone', () => {
    const text = 'BEGIN:VCALENDAR\r\nX-WR-TIMEZONE:America/New_York\r\n' + calendar('UID:f\nDTSTART:20250701T090000\nDTEND:20250701T093000').slice('BEGIN:VCALENDAR\r\n'.length);
    expect(expandIcs(text, '2025-07-01T00:00:00Z', '2025-07-02T00:00:00Z', { calendarId: 'c' })[0]!.start).toBe('2025-07-01T13:00:00.000Z');
    expect(expandIcs(text, '2025-07-01T00:00:00Z', '2025-07-02T00:00:00Z', { calendarId: 'c', defaultTimeZone: 'UTC' })[0]!.start).toBe('2025-07-01T09:00:00.000Z');
  });

  it('survives hostile rules with fewer events', () => {
    const text = calendar(
      'UID:x1\nDTSTART:20250101T090000Z\nRRULE:FREQ=DAILY;COUNT=-1;INTERVAL=x;BYDAY=XX',
      'UID:x2\nDTSTART:99991231T090000Z\nRRULE:FREQ=YEARLY;UNTIL=100000101',
      'UID:x3\nDTSTART:20251340T990000Z\nRRULE:FREQ=DAILY',
    );
    const found = expandIcs(text, '2025-01-01T00:00:00Z', '2025-01-04T00:00:00Z', { calendarId: 'c' });
    expect(found.map((event) => event.start)).toEqual(['2025-01-01T09:00:00.000Z', '2025-01-02T09:00:00.000Z', '2025-01-03T09:00:00.000Z']);
  });

  it.each([
    ['Sommerferien (BY)', 'Sommerferien'],
    ['Herbstferien [SN, TH] (2025)', 'Herbstferien'],
    ['(BY)', '(BY)'],
    ['Fest (klein)', 'Fest (klein)'],
  ])('tidies %j', (title, tidy) => {
    expect(tidyTitle(title)).toBe(tidy);
  });
});

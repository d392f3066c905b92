// @vitest-environment node
// Splitting exported calendars and address books into single objects, the
// objects' file names and the merged files for a webmail import.
import { describe, expect, it } from 'vitest';
import { collectionFileName, fnv1a, mergeCalendarFile, objectFileName, splitIcs, splitVCards } from './davObjects.ts';

const crlf = (lines: string[]) => lines.join('\r\n') + '\r\n';
const berlin = ['BEGIN:VTIMEZONE', 'TZID:Europe/Berlin', 'BEGIN:STANDARD', 'DTSTART:19701025T030000', 'TZOFFSETFROM:+0200', 'TZOFFSETTO:+0100', 'END:STANDARD', 'END:VTIMEZONE'];
const london = ['BEGIN:VTIMEZONE', 'TZID:Europe/London', 'BEGIN:STANDARD', 'DTSTART:19701025T020000', 'TZOFFSETFROM:+0100', 'TZOFFSETTO:+0000', 'END:STANDARD', 'END:VTIMEZONE'];

describe('splitIcs', () => {
  const exported = crlf([
    'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Google Inc//Google Calendar 70.9054//EN', 'METHOD:PUBLISH',
    ...berlin, ...london,
    'BEGIN:VEVENT', 'UID:serie@google.com', 'DTSTART;TZID=Europe/Berlin:20250303T090000', 'RRULE:FREQ=WEEKLY;COUNT=3',
    'SUMMARY:Team\\, wöchentlich', 'ORGANIZER;CN=Chefin;SCHEDULE-AGENT=SERVER:mailto:chefin@example.org',
    'ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE;CN="Müller: Jörg";X-NUM-GUESTS=0:mailto:joerg@ex',
    ' ample.org',
    'BEGIN:VALARM', 'ACTION:DISPLAY', 'TRIGGER:-PT10M', 'END:VALARM',
    'END:VEVENT',
    'BEGIN:VEVENT', 'UID:serie@google.com', 'RECURRENCE-ID;TZID=Europe/Berlin:20250310T090000', 'DTSTART;TZID=Europe/Berlin:20250310T100000', 'SUMMARY:Team (verschoben)', 'END:VEVENT',
    'BEGIN:VEVENT', 'DTSTART:20250401T120000Z', 'SUMMARY:Ohne UID', 'END:VEVENT',
    'BEGIN:VTODO', 'UID:aufgabe-1', 'SUMMARY:Zeile eins\\nZeile zwei', 'END:VTODO',
    'END:VCALENDAR',
  ]);
  const objects = splitIcs(exported);

  it('makes one object per UID, with exceptions kept beside their master and only the zones they name', () => {
    expect(objects.map((o) => [o.uid, o.label])).toEqual([
      ['serie@google.com', 'Team, wöchentlich'],
      ['import-2@quorvel.app', 'Ohne UID'],
      ['aufgabe-1', 'Zeile eins Zeile zwei'],
    ]);
    const series = objects[0]!.data;
    expect(series.match(/BEGIN:VEVENT/g)).toHaveLength(2);
    expect(series).toContain('TZID:Europe/Berlin');
    expect(series).not.toContain('Europe/London');
    expect(series).toContain('BEGIN:VALARM');
    expect(series.startsWith('BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//quorvel.app//Umzug//DE\r\n')).toBe(true);
    expect(objects[1]!.data).toMatch(/BEGIN:VEVENT\r\nUID:import-2@quorvel\.app\r\n/);
    expect(objects[1]!.data).not.toContain('VTIMEZONE');
  });

  it('marks organizer and attendees so that the server sends no invitation, also with a quoted colon in the name', () => {
    const unfolded = objects[0]!.data.replace(/\r\n /g, '');
    expect(unfolded).toContain('ORGANIZER;CN=Chefin;SCHEDULE-AGENT=CLIENT:mailto:chefin@example.org\r\n');
    expect(unfolded).toContain(
      'ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=FALSE;CN="Müller: Jörg";X-NUM-GUESTS=0;SCHEDULE-AGENT=CLIENT:mailto:joerg@example.org\r\n',
    );
    expect(unfolded).not.toMatch(/RSVP=TRUE|SCHEDULE-AGENT=SERVER/);
  });

  it('folds long lines again and ends every line with CR LF', () => {
    const data = objects[0]!.data;
    expect(data.split('\r\n').every((line) => new TextEncoder().encode(line).length <= 75)).toBe(true);
    expect(data.replace(/\r\n/g, '')).not.toMatch(/[\r\n]/);
  });
});

describe('splitVCards', () => {
  const text = [
    'BEGIN:VCARD\nVERSION:3.0\nFN:Anna Beispiel\nUID:anna-1\nEND:VCARD',
    'begin:vcard\r\nversion:3.0\r\nFN:Bernd\r\n  Ohneuid\r\nEMAIL:bernd@example.org\r\nend:vcard',
    'BEGIN:VCARD\nVERSION:4.0\nEMAIL:nur@example.org\nEND:VCARD\n',
  ].join('\n');

  it('keeps a given UID and makes a stable one from the content where none is given', () => {
    const first = splitVCards(text);
    expect(first.map((o) => o.label)).toEqual(['Anna Beispiel', 'Bernd Ohneuid', first[2]!.uid]);
    expect(first[0]!.uid).toBe('anna-1');
    expect(first[1]!.uid).toMatch(/^import-2-[0-9a-f]{8}@quorvel\.app$/);
    expect(first[1]!.data).toMatch(/\r\nUID:import-2-[0-9a-f]{8}@quorvel\.app\r\nend:vcard\r\n$/);
    // the same file split again, and another card: same and different made-up UIDs
    expect(splitVCards(text).map((o) => o.uid)).toEqual(first.map((o) => o.uid));
    expect(splitVCards(text.replace('bernd@', 'berndt@'))[1]!.uid).not.toBe(first[1]!.uid);
    for (const card of first) expect(card.data.replace(/\r\n/g, '')).not.toMatch(/[\r\n]/);
  });
});

describe('file names', () => {
  it.each([
    ['termin-1@example.org', 'termin-1@example.org.ics'],
    ['a/b c?ö', 'a_b_c__.ics'],
    ['x'.repeat(80), 'x'.repeat(80) + '.ics'],
  ])('object %s → %s', (uid, name) => expect(objectFileName(uid, 'ics')).toBe(name));

  it('cuts a uid of 100 characters to 60, a dash and its FNV-1a hash', () => {
    const uid = 'u'.repeat(99) + '!';
    const name = objectFileName(uid, 'vcf');
    expect(name).toMatch(/^u{60}-[0-9a-f]{8}\.vcf$/);
    expect(name).not.toBe(objectFileName('u'.repeat(100), 'vcf'));
    // published FNV-1a 32-bit test values
    expect([fnv1a(''), fnv1a('a'), fnv1a('foobar')]).toEqual(['811c9dc5', 'e40c292c', 'bf9cf968']);
  });

  it.each([
    ['Arbeit & Büro', 'Arbeit-Büro.ics'],
    ['  ', 'umzug.ics'],
    ['Kalender_2 - alt', 'Kalender_2---alt.ics'],
  ])('collection %s → %s', (name, file) => expect(collectionFileName(name, 'ics')).toBe(file));
});

describe('mergeCalendarFile', () => {
  it('writes each time zone once and every component of every object', () => {
    const event = (uid: string, zones: string[]) =>
      crlf(['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//x//DE', 'CALSCALE:GREGORIAN', 'METHOD:PUBLISH', ...zones, 'BEGIN:VEVENT', 'UID:' + uid, 'DTSTART;TZID=Europe/Berlin:20250101T100000', 'END:VEVENT', 'END:VCALENDAR']);
    const merged = mergeCalendarFile([
      { uid: 'a', data: event('a', berlin), label: 'a' },
      { uid: 'b', data: event('b', [...berlin, ...london]), label: 'b' },
    ]);
    expect(merged.match(/BEGIN:VTIMEZONE/g)).toHaveLength(2);
    expect(merged.match(/TZID:Europe\/Berlin/g)).toHaveLength(1);
    expect(merged.match(/BEGIN:VEVENT/g)).toHaveLength(2);
    expect(merged.match(/^(VERSION|PRODID|CALSCALE):/gm)).toHaveLength(3);
    expect(merged).not.toContain('METHOD');
    expect(merged.startsWith('BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//quorvel.app//Umzug//DE\r\nCALSCALE:GREGORIAN\r\nBEGIN:VTIMEZONE')).toBe(true);
    expect(merged.endsWith('END:VEVENT\r\nEND:VCALENDAR\r\n')).toBe(true);
  });
});

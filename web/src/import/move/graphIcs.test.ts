// @vitest-environment node
// Microsoft 365 calendars and To Do tasks as iCalendar for the move: series
// with deleted and moved occurrences read from the fake Graph, the rule
// patterns, the people lines that keep the server from sending
// invitations, and the task fields.
import { beforeEach, describe, expect, it } from 'vitest';
import { FakeGraph } from '../../backends/graph/testing/fakeGraph.ts';
import { readGraphCalendars, type GraphExportDeps } from './graphExport.ts';
import { graphEventToIcs, graphTaskToIcs, type GraphMoveEvent } from './graphIcs.ts';

const NOW = Date.parse('2025-06-01T00:00:00Z');
const ROOT = 'https://graph.test/v1.0';
const unfold = (text: string) => text.replace(/\r\n /g, '');
/** The lines of a property outside the time zone block. */
const lines = (text: string, name: string) =>
  unfold(text)
    .replace(/BEGIN:VTIMEZONE[\s\S]*?END:VTIMEZONE\r\n/, '')
    .split('\r\n')
    .filter((line) => line.startsWith(name));

let graph: FakeGraph;
let deps: GraphExportDeps;
const waits: number[] = [];
beforeEach(() => {
  graph = new FakeGraph();
  waits.length = 0;
  deps = {
    root: ROOT,
    get: (url, headers) => graph.fetch(url, { headers: { ...headers, Authorization: 'Bearer tok' } }),
    now: NOW,
    sleep: async (ms) => void waits.push(ms),
  };
});

/** Mondays 09:00 in Berlin from 3 March 2025: 08:00Z in winter, 07:00Z from 31 March. */
const MONDAYS = ['2025-03-03T08:00:00Z', '2025-03-10T08:00:00Z', '2025-03-17T08:00:00Z', '2025-03-24T08:00:00Z', '2025-03-31T07:00:00Z', '2025-04-07T07:00:00Z'];
const weekly = { pattern: { type: 'weekly', interval: 1, daysOfWeek: ['monday'], firstDayOfWeek: 'monday' }, range: { type: 'noEnd', startDate: '2025-03-03' } };

describe('a series read from Graph', () => {
  it('writes one EXDATE for a deleted occurrence and a RECURRENCE-ID event for a moved one', async () => {
    graph.calendar.addSeries(
      {
        subject: 'Wochenrunde',
        originalStartTimeZone: 'W. Europe Standard Time',
        recurrence: weekly,
        organizer: { emailAddress: { name: 'Chefin "C"', address: 'chefin@contoso.example' } },
        attendees: [
          { type: 'required', status: { response: 'accepted' }, emailAddress: { name: 'Jörg', address: 'joerg@contoso.example' } },
          { type: 'optional', status: { response: 'none' }, emailAddress: { address: 'gast@example.org' } },
          { type: 'resource', status: { response: 'tentativelyAccepted' }, emailAddress: { name: 'Raum 1', address: 'raum1@contoso.example' } },
        ],
      },
      MONDAYS,
      30,
      { deleted: ['2025-03-17T08:00:00Z'], moved: { '2025-03-24T08:00:00Z': '2025-03-25T12:00:00Z' } },
    );
    graph.calendar.pageSize = 2;
    graph.failNext.push({ status: 429, retryAfter: '7' });
    const [collection] = await readGraphCalendars(deps, () => undefined);
    expect(waits).toEqual([7000]);
    const data = collection!.objects[0]!.data;
    expect(lines(data, 'RRULE')).toEqual(['RRULE:FREQ=WEEKLY;BYDAY=MO;WKST=MO']);
    expect(lines(data, 'EXDATE')).toEqual(['EXDATE;TZID=Europe/Berlin:20250317T090000']);
    expect(lines(data, 'RECURRENCE-ID')).toEqual(['RECURRENCE-ID;TZID=Europe/Berlin:20250324T090000']);
    expect(lines(data, 'DTSTART').filter((l) => l.includes('TZID'))).toEqual(['DTSTART;TZID=Europe/Berlin:20250303T090000', 'DTSTART;TZID=Europe/Berlin:20250325T130000']);
    expect(data.match(/BEGIN:VTIMEZONE/g)).toHaveLength(1);
    // the exception carries the master's people, all of them without scheduling by the server
    const people = [...lines(data, 'ORGANIZER'), ...lines(data, 'ATTENDEE')];
    expect(people).toHaveLength(8);
    expect([...new Set(people)]).toEqual([
      'ORGANIZER;CN="Chefin  C ";SCHEDULE-AGENT=CLIENT:mailto:chefin@contoso.example',
      'ATTENDEE;CN="Jörg";ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;SCHEDULE-AGENT=CLIENT:mailto:joerg@contoso.example',
      'ATTENDEE;CN="gast@example.org";ROLE=OPT-PARTICIPANT;PARTSTAT=NEEDS-ACTION;SCHEDULE-AGENT=CLIENT:mailto:gast@example.org',
      'ATTENDEE;CN="Raum 1";ROLE=NON-PARTICIPANT;CUTYPE=RESOURCE;PARTSTAT=TENTATIVE;SCHEDULE-AGENT=CLIENT:mailto:raum1@contoso.example',
    ]);
    expect(people.every((line) => line.includes(';SCHEDULE-AGENT=CLIENT:'))).toBe(true);
    expect(unfold(data)).not.toContain('RSVP');
  });

  it('moves a series whose instances Graph refuses as its rule alone', async () => {
    graph.calendar.addSeries({ subject: 'Serie', recurrence: weekly }, MONDAYS, 30, { deleted: [MONDAYS[1]!] });
    const refusing: GraphExportDeps = { ...deps, get: (url, headers) => (url.includes('/instances') ? Promise.resolve(new Response('', { status: 404 })) : deps.get(url, headers)) };
    const [collection] = await readGraphCalendars(refusing, () => undefined);
    const data = collection!.objects[0]!.data;
    expect(lines(data, 'RRULE')).toHaveLength(1);
    expect(lines(data, 'EXDATE')).toEqual([]);
  });

  it('writes no EXDATE when the instances cannot be read', () => {
    const master: GraphMoveEvent = {
      id: 'm1',
      type: 'seriesMaster',
      subject: 'Ohne Instanzen',
      start: { dateTime: '2025-03-03T08:00:00.0000000', timeZone: 'UTC' },
      end: { dateTime: '2025-03-03T08:30:00.0000000', timeZone: 'UTC' },
      originalStartTimeZone: 'UTC',
      recurrence: weekly,
    };
    const data = graphEventToIcs(master, [], { now: NOW }).data;
    expect(lines(data, 'EXDATE')).toEqual([]);
    expect(lines(data, 'DTSTART')).toEqual(['DTSTART:20250303T080000Z']);
    expect(data).not.toContain('VTIMEZONE');
  });
});

describe('rule patterns', () => {
  const base = (recurrence: GraphMoveEvent['recurrence'], allDay = false): GraphMoveEvent => ({
    id: 'x',
    type: 'seriesMaster',
    isAllDay: allDay,
    originalStartTimeZone: 'W. Europe Standard Time',
    start: { dateTime: allDay ? '2025-01-14T00:00:00.0000000' : '2025-01-14T09:00:00.0000000', timeZone: 'UTC' },
    end: { dateTime: allDay ? '2025-01-15T00:00:00.0000000' : '2025-01-14T10:00:00.0000000', timeZone: 'UTC' },
    recurrence,
  });
  it.each([
    [{ type: 'daily', interval: 2 }, { type: 'numbered', numberOfOccurrences: 5 }, false, 'FREQ=DAILY;INTERVAL=2;COUNT=5'],
    [{ type: 'weekly', interval: 1, daysOfWeek: ['tuesday', 'thursday'], firstDayOfWeek: 'sunday' }, { type: 'noEnd' }, false, 'FREQ=WEEKLY;BYDAY=TU,TH;WKST=SU'],
    [{ type: 'absoluteMonthly', interval: 1, dayOfMonth: 14 }, { type: 'endDate', endDate: '2025-06-30' }, false, 'FREQ=MONTHLY;BYMONTHDAY=14;UNTIL=20250630T215959Z'],
    [{ type: 'absoluteMonthly', interval: 3 }, { type: 'noEnd' }, false, 'FREQ=MONTHLY;INTERVAL=3;BYMONTHDAY=1'],
    [{ type: 'relativeMonthly', interval: 1, daysOfWeek: ['tuesday'], index: 'second' }, { type: 'noEnd' }, false, 'FREQ=MONTHLY;BYDAY=2TU'],
    [{ type: 'relativeMonthly', interval: 1, daysOfWeek: ['saturday', 'sunday'], index: 'last' }, { type: 'noEnd' }, false, 'FREQ=MONTHLY;BYDAY=SA,SU;BYSETPOS=-1'],
    [{ type: 'absoluteYearly', interval: 1, month: 1, dayOfMonth: 14 }, { type: 'endDate', endDate: '2030-01-14' }, true, 'FREQ=YEARLY;BYMONTH=1;BYMONTHDAY=14;UNTIL=20300114'],
    [{ type: 'relativeYearly', interval: 1, month: 11, daysOfWeek: ['thursday'], index: 'fourth' }, { type: 'noEnd' }, true, 'FREQ=YEARLY;BYMONTH=11;BYDAY=4TH'],
  ])('%j %j → %s', (pattern, range, allDay, rule) => {
    const data = graphEventToIcs(base({ pattern, range }, allDay), [], { now: NOW }).data;
    expect(lines(data, 'RRULE')).toEqual(['RRULE:' + rule]);
  });

  it('writes no rule for a pattern it does not know and the event as a single one', () => {
    const data = graphEventToIcs(base({ pattern: { type: 'hourly' } }), [], { now: NOW }).data;
    expect(lines(data, 'RRULE')).toEqual([]);
    expect(data.match(/BEGIN:VEVENT/g)).toHaveLength(1);
  });
});

describe('event fields', () => {
  it('writes text, status, class, categories, the meeting link and the reminder', () => {
    const data = graphEventToIcs(
      {
        id: 'AAMk+1/x',
        iCalUId: '040000008200E00074C5B7101A82E008',
        subject: 'Planung; Q3, Teil 1',
        body: { contentType: 'text', content: 'Agenda\r\nPunkt 1' },
        start: { dateTime: '2025-07-01T07:00:00.0000000', timeZone: 'UTC' },
        end: { dateTime: '2025-07-01T08:00:00.0000000', timeZone: 'UTC' },
        originalStartTimeZone: 'Europe/Berlin',
        location: { displayName: 'Raum 2' },
        showAs: 'tentative',
        sensitivity: 'confidential',
        categories: ['Blau', 'Projekt, alt'],
        isReminderOn: true,
        reminderMinutesBeforeStart: 0,
        onlineMeeting: { joinUrl: 'https://teams.example/join/1' },
      },
      [],
      { now: NOW },
    ).data;
    const text = unfold(data);
    expect(text).toContain('UID:040000008200E00074C5B7101A82E008\r\nDTSTAMP:20250601T000000Z\r\nDTSTART;TZID=Europe/Berlin:20250701T090000\r\n');
    expect(text).toContain('SUMMARY:Planung\\; Q3\\, Teil 1\r\n');
    expect(text).toContain('DESCRIPTION:Agenda\\nPunkt 1\\n\\nhttps://teams.example/join/1\r\n');
    expect(text).toContain('URL:https://teams.example/join/1\r\nTRANSP:OPAQUE\r\nSTATUS:TENTATIVE\r\nCLASS:PRIVATE\r\nCATEGORIES:Blau,Projekt\\, alt\r\n');
    expect(text).toContain('BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Planung\\; Q3\\, Teil 1\r\nTRIGGER:-PT0M\r\nEND:VALARM');
    // no people, no ORGANIZER: a single organizer line would make servers treat it as a meeting
    expect(text).not.toContain('ORGANIZER');
  });

  it('writes a task with due date, state, priority, list name and reminder', () => {
    const object = graphTaskToIcs(
      {
        id: 'AAMkAD=/task+1',
        title: 'Steuer',
        status: 'completed',
        importance: 'high',
        body: { contentType: 'text', content: 'Belege sammeln' },
        dueDateTime: { dateTime: '2025-07-31T00:00:00.0000000', timeZone: 'UTC' },
        completedDateTime: { dateTime: '2025-07-20T10:15:00.0000000', timeZone: 'UTC' },
        isReminderOn: true,
        reminderDateTime: { dateTime: '2025-07-30T07:00:00.0000000', timeZone: 'UTC' },
        categories: ['Privat'],
      },
      'Aufgaben',
      { now: NOW },
    );
    expect(object.uid).toBe('todo-AAMkADtask1@quorvel.app');
    expect(unfold(object.data).split('\r\n')).toEqual([
      'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//quorvel.app//Umzug//DE', 'BEGIN:VTODO', 'UID:todo-AAMkADtask1@quorvel.app', 'DTSTAMP:20250601T000000Z',
      'SUMMARY:Steuer', 'DESCRIPTION:Belege sammeln', 'DUE;VALUE=DATE:20250731', 'STATUS:COMPLETED', 'COMPLETED:20250720T101500Z', 'PRIORITY:1',
      'CATEGORIES:Aufgaben,Privat', 'BEGIN:VALARM', 'ACTION:DISPLAY', 'DESCRIPTION:Erinnerung', 'TRIGGER;VALUE=DATE-TIME:20250730T070000Z', 'END:VALARM',
      'END:VTODO', 'END:VCALENDAR', '',
    ]);
  });
});

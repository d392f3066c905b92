// @vitest-environment node
// The CalDAV calendar against Radicale: discovery from the bare server
// address, events written and read back, a series the server leaves
// unexpanded, edits that keep what another program wrote, ETag conflicts,
// and the refused login of one asked calendar.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CalDavCalendar } from './calDav.ts';
import { DavClient } from './davClient.ts';
import { basicAuth, nodeDavFetch, RADICALE_PASSWORD, RADICALE_USER, startRadicale, type Radicale } from './testing/radicale.ts';

let radicale: Radicale;
beforeAll(async () => {
  radicale = await startRadicale();
}, 60_000);
afterAll(async () => radicale?.stop());

const me = { name: 'Jörg', address: 'joerg@example.org' };
const calendar = () => new CalDavCalendar('acc', radicale.origin + '/' + encodeURIComponent(RADICALE_USER) + '/', RADICALE_USER, RADICALE_PASSWORD, me, nodeDavFetch);

async function put(path: string, ics: string): Promise<void> {
  const answer = await fetch(radicale.calendar + path, { method: 'PUT', headers: { Authorization: basicAuth(), 'Content-Type': 'text/calendar' }, body: ics });
  expect(answer.status).toBeLessThan(300);
}

async function stored(url: string): Promise<string> {
  return (await fetch(url, { headers: { Authorization: basicAuth() } })).text();
}

const ics = (lines: string[]) => ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Andere//DE', ...lines, 'END:VCALENDAR', ''].join('\r\n');

describe('discovery', () => {
  it('finds both homes from the bare server address, also with a UTF-8 login', async () => {
    const client = new DavClient(RADICALE_USER, RADICALE_PASSWORD, nodeDavFetch);
    const home = radicale.origin + '/' + encodeURIComponent(RADICALE_USER) + '/';
    expect(await client.discoverHome(radicale.origin, 'caldav')).toBe(home);
    expect(await client.discoverHome(radicale.origin + '/', 'carddav')).toBe(home);
  });

  it('raises a refused login instead of trying the next address', async () => {
    const client = new DavClient(RADICALE_USER, 'falsch', nodeDavFetch);
    await expect(client.discoverHome(radicale.origin, 'caldav')).rejects.toThrow('Anmeldung abgelehnt');
  });

  it('lists the calendar of the home, not the address book', async () => {
    const list = await calendar().listCalendars();
    expect(list).toEqual([expect.objectContaining({ name: 'Kalender', isDefault: true, canEdit: true })]);
  });
});

describe('events', () => {
  it('expands a weekly series the server sends unexpanded, in its own zone', async () => {
    await put(
      'serie.ics',
      ics([
        'BEGIN:VTIMEZONE', 'TZID:Europe/Berlin',
        'BEGIN:STANDARD', 'DTSTART:19701025T030000', 'RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU', 'TZOFFSETFROM:+0200', 'TZOFFSETTO:+0100', 'END:STANDARD',
        'BEGIN:DAYLIGHT', 'DTSTART:19700329T020000', 'RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU', 'TZOFFSETFROM:+0100', 'TZOFFSETTO:+0200', 'END:DAYLIGHT',
        'END:VTIMEZONE',
        'BEGIN:VEVENT', 'UID:serie-1@andere', 'DTSTAMP:20250101T000000Z', 'DTSTART;TZID=Europe/Berlin:20250317T090000',
        'DTEND;TZID=Europe/Berlin:20250317T093000', 'RRULE:FREQ=WEEKLY;COUNT=4', 'SUMMARY:Wochenrunde',
        'ORGANIZER;CN=Chefin:mailto:chefin@example.org',
        'ATTENDEE;CN=Jörg;PARTSTAT=ACCEPTED:mailto:joerg@example.org', 'END:VEVENT',
      ]),
    );
    const events = (await calendar().listEvents('2025-03-01T00:00:00Z', '2025-05-01T00:00:00Z')).filter((e) => e.subject === 'Wochenrunde');
    // Summer time starts on 30 March: the wall time stays 09:00.
    expect(events.map((e) => e.start)).toEqual(['2025-03-17T08:00:00.000Z', '2025-03-24T08:00:00.000Z', '2025-03-31T07:00:00.000Z', '2025-04-07T07:00:00.000Z']);
    expect(events[0]).toMatchObject({ isRecurring: true, isOrganizer: false, organizer: { address: 'chefin@example.org' }, response: 'accepted' });
    expect(new Set(events.map((e) => e.id)).size).toBe(4);
  });

  it('writes a new event that reads back, and changes it twice in a row', async () => {
    const cal = calendar();
    const made = await cal.createEvent({ subject: 'Neu', start: '2025-06-02T10:00:00.000Z', end: '2025-06-02T11:00:00.000Z', timeZone: 'UTC', body: 'Text', attendees: [] });
    const [listed] = (await cal.listEvents('2025-06-01T00:00:00Z', '2025-06-03T00:00:00Z')).filter((e) => e.subject === 'Neu');
    expect(listed).toMatchObject({ subject: 'Neu', start: '2025-06-02T10:00:00.000Z', body: 'Text', calendarId: made.calendarId });
    const once = await cal.updateEvent(listed!, { subject: 'Einmal' });
    const twice = await cal.updateEvent(once, { subject: 'Zweimal' });
    expect(twice.subject).toBe('Zweimal');
    await cal.deleteEvent(twice);
    expect((await cal.listEvents('2025-06-01T00:00:00Z', '2025-06-03T00:00:00Z')).some((e) => e.subject === 'Zweimal')).toBe(false);
  });

  it('changes only the edited properties of the stored resource and raises SEQUENCE', async () => {
    await put(
      'fremd.ics',
      ics([
        'BEGIN:VEVENT', 'UID:fremd-1@andere', 'DTSTAMP:20250101T000000Z', 'DTSTART:20250703T080000Z', 'DTEND:20250703T090000Z',
        'SUMMARY:Alt', 'SEQUENCE:4', 'URL:https://example.org/termin', 'X-ANDERE-MARKE:bleibt',
        'ORGANIZER;CN=Chefin;SENT-BY="mailto:assistenz@example.org":mailto:chefin@example.org',
        'ATTENDEE;CN=Bea;PARTSTAT=ACCEPTED;ROLE=REQ-PARTICIPANT:mailto:bea@example.org',
        'BEGIN:VALARM', 'ACTION:AUDIO', 'TRIGGER:-PT45M', 'END:VALARM', 'END:VEVENT',
      ]),
    );
    const cal = calendar();
    const [event] = (await cal.listEvents('2025-07-01T00:00:00Z', '2025-07-05T00:00:00Z')).filter((e) => e.subject === 'Alt');
    await cal.updateEvent(event!, { subject: 'Neu betitelt', location: 'Raum 2' });
    const text = (await stored(radicale.calendar + 'fremd.ics')).replace(/\r\n[ \t]/g, '');
    expect(text).toContain('SUMMARY:Neu betitelt');
    expect(text).toContain('LOCATION:Raum 2');
    expect(text).toContain('SEQUENCE:5');
    for (const kept of ['URL:https://example.org/termin', 'X-ANDERE-MARKE:bleibt', 'SENT-BY="mailto:assistenz@example.org"', 'PARTSTAT=ACCEPTED', 'TRIGGER:-PT45M', 'DTSTART:20250703T080000Z']) {
      expect(text).toContain(kept);
    }
    expect(text).not.toContain('SUMMARY:Alt');
  });

  it('refuses a change over one made elsewhere since the last load', async () => {
    const cal = calendar();
    const made = await cal.createEvent({ subject: 'Konflikt', start: '2025-08-04T10:00:00.000Z', end: '2025-08-04T11:00:00.000Z', timeZone: 'UTC', body: '', attendees: [] });
    const [event] = (await cal.listEvents('2025-08-04T00:00:00Z', '2025-08-05T00:00:00Z')).filter((e) => e.subject === 'Konflikt');
    const url = radicale.calendar + encodeURIComponent(made.id.split('|')[1]!) + '.ics';
    await fetch(url, { method: 'PUT', headers: { Authorization: basicAuth(), 'Content-Type': 'text/calendar' }, body: (await stored(url)).replace('SUMMARY:Konflikt', 'SUMMARY:Woanders') });
    await expect(cal.updateEvent(event!, { subject: 'Hier' })).rejects.toThrow('Der Termin wurde inzwischen woanders geändert – bitte neu laden.');
    expect(await stored(url)).toContain('SUMMARY:Woanders');
  });

  it('reports the refused login of one asked calendar instead of an empty list', async () => {
    const good = calendar();
    const [info] = await good.listCalendars();
    const bad = new CalDavCalendar('acc', radicale.origin + '/' + encodeURIComponent(RADICALE_USER) + '/', RADICALE_USER, 'falsch', me, nodeDavFetch);
    await expect(bad.listEvents('2025-01-01T00:00:00Z', '2025-02-01T00:00:00Z', info!.id)).rejects.toThrow('Anmeldung abgelehnt');
  });
});

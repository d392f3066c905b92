// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { resetEndpoints, setEndpointForTest } from '../../core/endpoints.ts';
import { TransientError, errorText } from '../../core/errors.ts';
import { attendeeResponseCounts, createEventWithMeeting, findMeetingLink, meetingProviderOf, meetingText } from './meetings.ts';
import {
  DemoMeetings,
  GoogleMeetMeetings,
  JitsiMeetings,
  TeamsMeetings,
  WebexMeetings,
  ZoomMeetings,
  demoMeetingNumber,
  jitsiServer,
  zonedTime,
  zoomMeetingNumber,
  type MeetingProvider,
} from './meetingProviders.ts';
import { FakeMeetings } from './testing/fakeMeetings.ts';
import { FakeGraph } from '../../backends/graph/testing/fakeGraph.ts';
import type { CalendarBackend, EventDraft } from './types.ts';

afterEach(() => resetEndpoints());

const INPUT = {
  title: 'Planung Q3',
  start: '2026-03-02T08:00:00.000Z',
  end: '2026-03-02T08:45:00.000Z',
  timeZone: 'Europe/Berlin',
  invitees: [{ name: 'Eva Lang', address: 'eva@example.org' }],
};

describe('meeting links', () => {
  it.each([
    ['https://acme.webex.com/meet/eva', 'webex'],
    ['https://teams.microsoft.com/l/meetup-join/19%3ameeting', 'teams'],
    ['https://meet.google.com/abc-defg-hij', 'google'],
    ['https://us02web.zoom.us/j/123', 'zoom'],
    ['https://meet.jit.si/Raum', 'jitsi'],
    ['https://jitsi.firma.de/Raum', 'jitsi'],
    ['https://video.opentalk.eu/room/1', 'opentalk'],
    ['https://app.alfaview.com/#/join/x', 'alfaview'],
    ['https://meet.goto.com/123456789', 'goto'],
    ['https://konferenz.example.org/b/eva-x2k-abc', 'bigbluebutton'],
    ['https://example.org/bigbluebutton/api/join', 'bigbluebutton'],
    ['https://erp.example.org/calendar/join_videocall/abc', 'odoo'],
    ['https://example.org/bbb/room', 'other'],
    ['https://EXAMPLE.WEBEX.COM/x', 'webex'],
    ['https://notwebex.com/x', 'other'],
    ['kein link', 'other'],
  ])('%s is %s', (url, provider) => {
    expect(meetingProviderOf(url)).toBe(provider);
  });

  it('finds the first link of a known service, up to a closing bracket or quote', () => {
    const text = 'Agenda: https://example.org/agenda\n<https://meet.jit.si/Team-Runde> oder (https://zoom.us/j/1)';
    expect(findMeetingLink(text)).toEqual({ provider: 'jitsi', joinUrl: 'https://meet.jit.si/Team-Runde' });
    expect(findMeetingLink('http://meet.jit.si/unsicher https://example.org')).toBeUndefined();
  });

  it('writes the invitation text with the optional lines only when present', () => {
    expect(meetingText({ provider: 'zoom', joinUrl: 'https://zoom.us/j/1', meetingNumber: '845 1234 5678', password: 'z1', sipAddress: 'x@zoomcrc.com' })).toBe(
      'Zoom beitreten: https://zoom.us/j/1\nMeeting-ID: 845 1234 5678\nKenncode: z1\nPer Videosystem: x@zoomcrc.com',
    );
    expect(meetingText({ provider: 'other', joinUrl: 'https://x.example/1' })).toBe('Online-Besprechung beitreten: https://x.example/1');
  });

  it('counts answers of people, not of rooms', () => {
    const counts = attendeeResponseCounts([
      { name: 'A', address: 'a@x', type: 'required', response: 'accepted' },
      { name: 'B', address: 'b@x', type: 'optional', response: 'tentative' },
      { name: 'C', address: 'c@x', type: 'required', response: 'none' },
      { name: 'Raum', address: 'r@x', type: 'resource', response: 'accepted' },
    ]);
    expect(counts).toEqual({ accepted: 1, tentative: 1, declined: 0, none: 1 });
  });
});

describe('providers against the services', () => {
  it('Webex: wall-clock times with offset, invitees, no mail from Webex, and the listing', async () => {
    const fake = new FakeMeetings('webex');
    setEndpointForTest('webexApi', 'https://webex.test/v1');
    const webex = new WebexMeetings(() => Promise.resolve(fake.token), fake.fetch);
    const meeting = await webex.createMeeting(INPUT);
    expect(fake.requests[0]).toEqual({
      method: 'POST',
      path: '/v1/meetings',
      body: {
        title: 'Planung Q3',
        start: '2026-03-02T09:00:00+01:00',
        end: '2026-03-02T09:45:00+01:00',
        timezone: 'Europe/Berlin',
        invitees: [{ email: 'eva@example.org', displayName: 'Eva Lang' }],
        sendEmail: false,
      },
    });
    expect(meeting).toEqual({ provider: 'webex', joinUrl: 'https://example.webex.com/example/j.php?MTID=m1', meetingNumber: '26500000001', password: 'Pw1', sipAddress: '26500000001@example.webex.com' });
    fake.webexMeetings.push({ id: 'nolink', title: '', start: '2026-03-02T10:00:00Z', end: '2026-03-02T11:00:00Z' }, { id: 'open', title: 'x' });
    const listed = await webex.listMeetings('2026-03-02T00:00:00Z', '2026-03-03T00:00:00Z');
    expect(fake.requests[1]!.path).toBe('/v1/meetings?from=2026-03-02T00%3A00%3A00Z&to=2026-03-03T00%3A00%3A00Z&max=100');
    expect(listed.map((e) => [e.id, e.subject, e.calendarId, e.onlineMeeting?.joinUrl])).toEqual([
      ['webex-wm1', 'Planung Q3', 'webex', meeting.joinUrl],
      ['webex-nolink', 'Webex', 'webex', undefined],
    ]);
  });

  it('Teams, Google Meet and Zoom send the documented bodies and read the answers', async () => {
    const graph = new FakeGraph();
    setEndpointForTest('graphApi', 'https://graph.test');
    const teams = new TeamsMeetings(() => Promise.resolve('t'), graph.fetch);
    expect(await teams.createMeeting(INPUT)).toEqual({
      provider: 'teams',
      joinUrl: 'https://teams.microsoft.com/l/meetup-join/19%3ameeting_1%40thread.v2/0',
      meetingNumber: '3712 4415 1',
      password: 'Ab1',
    });
    expect(graph.calendar.writes).toEqual([{ method: 'POST', path: '/me/onlineMeetings', body: { subject: 'Planung Q3', startDateTime: INPUT.start, endDateTime: INPUT.end } }]);
    graph.tokens.add('valid');
    await expect(teams.createMeeting(INPUT)).rejects.toThrow('Microsoft Teams-Anmeldung abgelaufen – bitte in den Einstellungen neu verbinden');

    const meet = new FakeMeetings('meet');
    setEndpointForTest('meetApi', 'https://meet.test');
    expect(await new GoogleMeetMeetings(() => Promise.resolve(meet.token), meet.fetch).createMeeting()).toEqual({ provider: 'google', joinUrl: 'https://meet.google.com/abc-mnop-xyz', meetingNumber: 'abc-mnop-xyz' });
    expect(meet.requests[0]).toEqual({ method: 'POST', path: '/v2/spaces', body: {} });

    const zoom = new FakeMeetings('zoom');
    setEndpointForTest('zoomApi', 'https://zoom.test');
    const zoomed = await new ZoomMeetings(() => Promise.resolve(zoom.token), zoom.fetch).createMeeting({ ...INPUT, end: '2026-03-02T08:00:20.000Z' });
    expect(zoom.requests[0]!.body).toEqual({ topic: 'Planung Q3', type: 2, start_time: INPUT.start, duration: 1, timezone: 'Europe/Berlin' });
    expect(zoomed).toEqual({ provider: 'zoom', joinUrl: 'https://us02web.zoom.us/j/84512345678?pwd=x', meetingNumber: '845 1234 5678', password: 'z1y2' });
  });

  const services: [string, FakeMeetings['service'], (fake: FakeMeetings) => MeetingProvider, boolean][] = [
    ['Webex', 'webex', (f) => new WebexMeetings(() => Promise.resolve('meeting-token'), f.fetch), false],
    ['Google Meet', 'meet', (f) => new GoogleMeetMeetings(() => Promise.resolve('meeting-token'), f.fetch), true],
    ['Zoom', 'zoom', (f) => new ZoomMeetings(() => Promise.resolve('meeting-token'), f.fetch), true],
  ];
  it.each(services)('%s: expired sign-in, missing permission, busy service and other failures', async (name, kind, make, forbiddenText) => {
    setEndpointForTest('webexApi', 'https://webex.test/v1');
    setEndpointForTest('meetApi', 'https://meet.test');
    setEndpointForTest('zoomApi', 'https://zoom.test');
    const fake = new FakeMeetings(kind);
    const provider = make(fake);
    const failed = async () => {
      try {
        await provider.createMeeting(INPUT);
      } catch (err) {
        return err as Error;
      }
      throw new Error('no failure');
    };
    fake.token = 'other';
    expect((await failed()).message).toBe(`${name}-Anmeldung abgelaufen – bitte in den Einstellungen neu verbinden`);
    fake.token = 'meeting-token';
    fake.failNext.push({ status: 403 });
    const forbidden = await failed();
    if (forbiddenText) expect(forbidden.message).toBe(`${name}: Berechtigung fehlt – Administration muss die App freigeben`);
    else expect(forbidden.message).toMatch(new RegExp(`^${name}-Fehler 403: \\{`));
    fake.failNext.push({ status: 429, retryAfter: '7' });
    const busy = await failed();
    expect(busy).toBeInstanceOf(TransientError);
    expect([busy.message, (busy as TransientError).retryAfterMs]).toEqual([`${name} antwortet mit 429`, 7000]);
    fake.failNext.push({ status: 503 });
    expect((await failed()).message).toBe(`${name} antwortet mit 503`);
    fake.failNext.push({ status: 400 });
    const other = await failed();
    expect(other.message.startsWith(`${name}-Fehler 400: `)).toBe(true);
    expect(errorText(other).text).toBe('{provider}-Fehler {status}: {details}');
  });

  it('a network failure is transient and names the service', async () => {
    const webex = new WebexMeetings(() => Promise.resolve('x'), () => Promise.reject(new TypeError('Failed to fetch')));
    const err = await webex.createMeeting(INPUT).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(TransientError);
    expect((err as Error).message).toBe('Webex nicht erreichbar: Failed to fetch');
  });

  it.each([
    ['10-digit', '8451234567', '845 123 4567'],
    ['11-digit', '84512345678', '845 1234 5678'],
    ['other lengths unchanged', '123456789', '123456789'],
  ])('Zoom ids: %s', (_case, id, shown) => {
    expect(zoomMeetingNumber(id)).toBe(shown);
  });
});

describe('Jitsi and the demo', () => {
  it('builds the room from the title and a random part, on the configured server only', async () => {
    const jitsi = new JitsiMeetings('https://jitsi.firma.de/', () => '0f1e2d3c-4b5a-6978-8a9b-abcdefabcdef');
    const meeting = await jitsi.createMeeting({ ...INPUT, title: 'Große Übung: Q3/Plan!' });
    expect(meeting).toEqual({ provider: 'jitsi', joinUrl: 'https://jitsi.firma.de/Groe-Ubung-Q3Plan-0f1e2d3c4b5a' });
    expect((await jitsi.createMeeting({ ...INPUT, title: '!!!' })).joinUrl).toBe('https://jitsi.firma.de/Besprechung-0f1e2d3c4b5a');
    expect((await jitsi.createMeeting({ ...INPUT, title: 'x'.repeat(40) })).joinUrl).toBe(`https://jitsi.firma.de/${'x'.repeat(30)}-0f1e2d3c4b5a`);
    for (const server of ['', 'http://jitsi.firma.de', 'jitsi.firma.de', 'https://']) {
      expect(jitsiServer(server)).toBe('');
      await expect(new JitsiMeetings(server).createMeeting(INPUT)).rejects.toThrow(/^Kein Jitsi-Server eingetragen/);
    }
  });

  it('demo meetings are stable per title', async () => {
    const n = demoMeetingNumber('Planung Q3');
    expect(n).toMatch(/^\d{9}$/);
    const zoom = await new DemoMeetings('zoom').createMeeting(INPUT);
    expect(zoom).toEqual({ provider: 'zoom', joinUrl: 'https://zoom.us/j/' + n, meetingNumber: `${n.slice(0, 3)} ${n.slice(3, 6)} ${n.slice(6)}` });
    expect(new DemoMeetings('teams').label).toBe('Microsoft Teams (Demo)');
    expect(meetingProviderOf((await new DemoMeetings('google').createMeeting(INPUT)).joinUrl)).toBe('google');
  });

  it('writes wall-clock times with the offset of the date, and leaves them for an unknown zone', () => {
    expect(zonedTime('2026-07-01T07:30:00Z', 'Europe/Berlin')).toBe('2026-07-01T09:30:00+02:00');
    expect(zonedTime('2026-01-01T12:00:00Z', 'America/New_York')).toBe('2026-01-01T07:00:00-05:00');
    expect(zonedTime('2026-01-01T12:00:00Z', 'Nowhere/Else')).toBe('2026-01-01T12:00:00Z');
  });
});

describe('createEventWithMeeting', () => {
  const draft: EventDraft = { subject: 'Planung', start: INPUT.start, end: INPUT.end, timeZone: 'Europe/Berlin', body: '', attendees: [{ name: 'Eva', address: 'eva@example.org' }] };

  it('writes the event with the created meeting', async () => {
    const written: EventDraft[] = [];
    const calendar: CalendarBackend = {
      kind: 'local',
      ownerId: 'a',
      listEvents: () => Promise.resolve([]),
      createEvent: (data) => {
        written.push(data);
        return Promise.resolve({ id: 'e1', accountId: 'a', subject: data.subject, start: data.start, end: data.end, attendees: data.attendees });
      },
    };
    await createEventWithMeeting(calendar, draft, new JitsiMeetings('https://meet.example', () => 'aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee'));
    expect(written[0]!.onlineMeeting).toEqual({ provider: 'jitsi', joinUrl: 'https://meet.example/Planung-aaaaaaaabbbb' });
  });

  it('writes nothing when the meeting fails', async () => {
    let writes = 0;
    const calendar: CalendarBackend = { kind: 'local', ownerId: 'a', listEvents: () => Promise.resolve([]), createEvent: () => (writes++, Promise.reject(new Error('x'))) };
    const fake = new FakeMeetings('zoom');
    fake.token = 'other';
    await expect(createEventWithMeeting(calendar, draft, new ZoomMeetings(() => Promise.resolve('stale'), fake.fetch))).rejects.toThrow('Zoom-Anmeldung abgelaufen');
    expect(writes).toBe(0);
  });
});

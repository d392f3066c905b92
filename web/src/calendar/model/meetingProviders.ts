/**
 * The services that create online meetings before an event is written:
 * Webex, Microsoft Teams, Google Meet and Zoom over their REST APIs, Jitsi
 * (a link on the user's own server, no account, no request) and the demo
 * variant (a fixed example link per service). Every provider is a small
 * class given its token function and fetch, so the wiring decides which
 * ones exist and the tests run them against loopback fakes.
 *
 * The four REST calls share one request path with one error wording
 * (expired sign-in, missing permission, busy service); no token or
 * passcode is ever written to a log.
 */
import { TransientError, markText, withText } from '../../core/errors.ts';
import { endpoint } from '../../core/endpoints.ts';
import { desktopFetch, isDesktop } from '../../core/gateway.ts';
import { MEETING_LABELS, type MeetingCreator } from './meetings.ts';
import type { CalendarEvent, OnlineMeeting } from './types.ts';

export type MeetingServiceId = 'webex' | 'teams' | 'google' | 'zoom' | 'jitsi';

export interface MeetingInput {
  title: string;
  start: string;
  end: string;
  timeZone: string;
  invitees: { name: string; address: string }[];
}

/** An online-meeting service offered to the views. */
export interface MeetingProvider extends MeetingCreator {
  readonly id: MeetingServiceId;
  /** German source text, shown through `t`. */
  readonly label: string;
  listMeetings?(fromIso: string, toIso: string): Promise<CalendarEvent[]>;
}

export type TokenSource = () => Promise<string>;
export type FetchFn = (url: string, init: RequestInit) => Promise<Response>;

// On the desktop through the shell's HTTP fetch (the system's trust store, no page origin), as the mail back-ends.
const defaultFetch: FetchFn = (url, init) => (isDesktop() ? desktopFetch(url, init) : fetch(url, init));

export const TEXT_UNREACHABLE = markText('{provider} nicht erreichbar: {details}');
export const TEXT_EXPIRED = markText('{provider}-Anmeldung abgelaufen – bitte in den Einstellungen neu verbinden');
export const TEXT_FORBIDDEN = markText('{provider}: Berechtigung fehlt – Administration muss die App freigeben');
export const TEXT_STATUS = markText('{provider} antwortet mit {status}');
export const TEXT_FAILED = markText('{provider}-Fehler {status}: {details}');
export const TEXT_NO_JITSI = markText(
  'Kein Jitsi-Server eingetragen – bitte unter Einstellungen › Besprechungen die Adresse des eigenen Jitsi-Servers angeben.',
);

function failure(text: string, vars: Record<string, unknown>, transient = false, retryAfterMs?: number): Error {
  let message = text;
  for (const [name, value] of Object.entries(vars)) message = message.replace('{' + name + '}', String(value));
  return withText(transient ? new TransientError(message, retryAfterMs) : new Error(message), text, vars);
}

function retryAfter(response: Response): number | undefined {
  const value = Number(response.headers.get('Retry-After'));
  return Number.isFinite(value) && value > 0 ? value * 1000 : undefined;
}

/** One JSON request of a meeting service, its failures worded for the user. */
async function serviceCall<T>(
  provider: string,
  token: TokenSource,
  fetchFn: FetchFn,
  method: string,
  url: string,
  body: unknown,
  forbidden403: boolean,
): Promise<T> {
  const bearer = await token();
  let response: Response;
  try {
    response = await fetchFn(url, {
      method,
      headers: { Authorization: 'Bearer ' + bearer, 'Content-Type': 'application/json', Accept: 'application/json' },
      ...(body === undefined ? {} : { body: JSON.stringify(body) }),
    });
  } catch (err) {
    throw failure(TEXT_UNREACHABLE, { provider, details: err instanceof Error ? err.message : String(err) }, true);
  }
  if (response.status === 401) throw failure(TEXT_EXPIRED, { provider });
  if (response.status === 403 && forbidden403) throw failure(TEXT_FORBIDDEN, { provider });
  if (response.status === 429 || response.status >= 500) {
    throw failure(TEXT_STATUS, { provider, status: response.status }, true, retryAfter(response));
  }
  const text = await response.text();
  if (!response.ok) throw failure(TEXT_FAILED, { provider, status: response.status, details: text.slice(0, 300) });
  try {
    return JSON.parse(text) as T;
  } catch {
    throw failure(TEXT_FAILED, { provider, status: response.status, details: text.slice(0, 300) });
  }
}

const str = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined);
const num = (value: unknown): string | undefined => (typeof value === 'number' ? String(value) : str(value));

function withOptional(meeting: OnlineMeeting, extra: Record<'meetingNumber' | 'password' | 'sipAddress', string | undefined>): OnlineMeeting {
  for (const [key, value] of Object.entries(extra)) if (value !== undefined) (meeting as unknown as Record<string, string>)[key] = value;
  return meeting;
}

/**
 * An instant as wall-clock time in a zone with its offset
 * ("2026-03-02T09:00:00+01:00"); the input unchanged for an unusable zone.
 */
export function zonedTime(iso: string, timeZone: string): string {
  const at = Date.parse(iso);
  if (Number.isNaN(at)) return iso;
  let parts: Intl.DateTimeFormatPart[];
  try {
    parts = new Intl.DateTimeFormat('en-US', {
      timeZone,
      hourCycle: 'h23',
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
    }).formatToParts(new Date(at));
  } catch {
    return iso;
  }
  const get = (type: string) => Number(parts.find((part) => part.type === type)?.value ?? 0);
  const wall = Date.UTC(get('year'), get('month') - 1, get('day'), get('hour') % 24, get('minute'), get('second'));
  const offset = Math.round((wall - Math.floor(at / 1000) * 1000) / 60_000);
  const pad = (n: number) => String(n).padStart(2, '0');
  const sign = offset < 0 ? '-' : '+';
  const abs = Math.abs(offset);
  const date = new Date(wall);
  return (
    `${date.getUTCFullYear()}-${pad(date.getUTCMonth() + 1)}-${pad(date.getUTCDate())}` +
    `T${pad(date.getUTCHours())}:${pad(date.getUTCMinutes())}:${pad(date.getUTCSeconds())}` +
    `${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`
  );
}

export class WebexMeetings implements MeetingProvider {
  readonly id = 'webex';
  readonly label = MEETING_LABELS.webex;
  constructor(
    private readonly token: TokenSource,
    private readonly fetchFn: FetchFn = defaultFetch,
  ) {}

  async createMeeting(input: MeetingInput): Promise<OnlineMeeting> {
    const answer = await serviceCall<Record<string, unknown>>(this.label, this.token, this.fetchFn, 'POST', endpoint('webexApi') + '/meetings', {
      title: input.title,
      start: zonedTime(input.start, input.timeZone),
      end: zonedTime(input.end, input.timeZone),
      timezone: input.timeZone,
      invitees: input.invitees.map((person) => ({ email: person.address, displayName: person.name })),
      sendEmail: false,
    }, false);
    return withOptional({ provider: 'webex', joinUrl: String(answer.webLink ?? '') }, {
      meetingNumber: num(answer.meetingNumber),
      password: str(answer.password),
      sipAddress: str(answer.sipAddress),
    });
  }

  async listMeetings(fromIso: string, toIso: string): Promise<CalendarEvent[]> {
    const query = `?from=${encodeURIComponent(fromIso)}&to=${encodeURIComponent(toIso)}&max=100`;
    const answer = await serviceCall<{ items?: Record<string, unknown>[] }>(this.label, this.token, this.fetchFn, 'GET', endpoint('webexApi') + '/meetings' + query, undefined, false);
    const events: CalendarEvent[] = [];
    for (const item of answer.items ?? []) {
      const start = str(item.start);
      const end = str(item.end);
      if (!start || !end) continue;
      const event: CalendarEvent = { id: 'webex-' + String(item.id), accountId: 'webex', calendarId: 'webex', subject: str(item.title) ?? 'Webex', start, end, attendees: [] };
      const link = str(item.webLink);
      if (link) {
        event.onlineMeeting = withOptional({ provider: 'webex', joinUrl: link }, {
          meetingNumber: num(item.meetingNumber),
          password: str(item.password),
          sipAddress: str(item.sipAddress),
        });
      }
      events.push(event);
    }
    return events;
  }
}

export class TeamsMeetings implements MeetingProvider {
  readonly id = 'teams';
  readonly label = MEETING_LABELS.teams;
  constructor(
    private readonly token: TokenSource,
    private readonly fetchFn: FetchFn = defaultFetch,
  ) {}

  async createMeeting(input: MeetingInput): Promise<OnlineMeeting> {
    const answer = await serviceCall<Record<string, unknown>>(this.label, this.token, this.fetchFn, 'POST', endpoint('graphApi') + '/v1.0/me/onlineMeetings', {
      subject: input.title,
      startDateTime: input.start,
      endDateTime: input.end,
    }, true);
    const settings = (answer.joinMeetingIdSettings ?? {}) as Record<string, unknown>;
    return withOptional({ provider: 'teams', joinUrl: String(answer.joinWebUrl ?? '') }, {
      meetingNumber: num(settings.joinMeetingId),
      password: str(settings.passcode),
      sipAddress: undefined,
    });
  }
}

export class GoogleMeetMeetings implements MeetingProvider {
  readonly id = 'google';
  readonly label = MEETING_LABELS.google;
  constructor(
    private readonly token: TokenSource,
    private readonly fetchFn: FetchFn = defaultFetch,
  ) {}

  async createMeeting(): Promise<OnlineMeeting> {
    const answer = await serviceCall<Record<string, unknown>>(this.label, this.token, this.fetchFn, 'POST', endpoint('meetApi') + '/v2/spaces', {}, true);
    return withOptional({ provider: 'google', joinUrl: String(answer.meetingUri ?? '') }, {
      meetingNumber: str(answer.meetingCode),
      password: undefined,
      sipAddress: undefined,
    });
  }
}

/** A Zoom meeting id with its last ten or eleven digits grouped 3-3-4 or 3-4-4. */
export function zoomMeetingNumber(id: string): string {
  const digits = id.replace(/\D/g, '');
  if (digits.length === 10) return `${digits.slice(0, 3)} ${digits.slice(3, 6)} ${digits.slice(6)}`;
  if (digits.length === 11) return `${digits.slice(0, 3)} ${digits.slice(3, 7)} ${digits.slice(7)}`;
  return id;
}

export class ZoomMeetings implements MeetingProvider {
  readonly id = 'zoom';
  readonly label = MEETING_LABELS.zoom;
  constructor(
    private readonly token: TokenSource,
    private readonly fetchFn: FetchFn = defaultFetch,
  ) {}

  async createMeeting(input: MeetingInput): Promise<OnlineMeeting> {
    const minutes = Math.max(1, Math.round((Date.parse(input.end) - Date.parse(input.start)) / 60_000) || 1);
    const answer = await serviceCall<Record<string, unknown>>(this.label, this.token, this.fetchFn, 'POST', endpoint('zoomApi') + '/v2/users/me/meetings', {
      topic: input.title,
      type: 2,
      start_time: input.start,
      duration: minutes,
      timezone: input.timeZone,
    }, true);
    const id = num(answer.id);
    return withOptional({ provider: 'zoom', joinUrl: String(answer.join_url ?? '') }, {
      meetingNumber: id === undefined ? undefined : zoomMeetingNumber(id),
      password: str(answer.password),
      sipAddress: undefined,
    });
  }
}

/** The Jitsi room name of a meeting title, before its random suffix. */
export function jitsiRoomBase(title: string): string {
  const cleaned = title
    .normalize('NFKD')
    .replace(/[^A-Za-z0-9_ -]/g, '')
    .trim()
    .replace(/ +/g, '-')
    .slice(0, 30);
  return cleaned === '' ? 'Besprechung' : cleaned;
}

/** The server address as it must be for links: https with a host, no trailing slashes; else "". */
export function jitsiServer(value: string): string {
  const trimmed = value.trim().replace(/\/+$/, '');
  try {
    const url = new URL(trimmed);
    return url.protocol === 'https:' && url.hostname !== '' && trimmed.toLowerCase().startsWith('https://') ? trimmed : '';
  } catch {
    return '';
  }
}

export class JitsiMeetings implements MeetingProvider {
  readonly id = 'jitsi';
  readonly label = MEETING_LABELS.jitsi;
  constructor(
    private readonly server: string,
    private readonly randomUuid: () => string = () => crypto.randomUUID(),
  ) {}

  createMeeting(input: MeetingInput): Promise<OnlineMeeting> {
    const server = jitsiServer(this.server);
    if (!server) return Promise.reject(failure(TEXT_NO_JITSI, {}));
    const room = jitsiRoomBase(input.title) + '-' + this.randomUuid().replace(/-/g, '').slice(0, 12);
    return Promise.resolve({ provider: 'jitsi', joinUrl: server + '/' + encodeURIComponent(room) });
  }
}

/** The demo number of a title: its hash as nine digits. */
export function demoMeetingNumber(title: string): string {
  let h = 7;
  for (let i = 0; i < title.length; i += 1) h = (Math.imul(h, 31) + title.charCodeAt(i)) | 0;
  return String(Math.abs(h)).padStart(9, '0').slice(0, 9);
}

const DEMO_LINKS: Record<MeetingServiceId, (n: string) => string> = {
  webex: (n) => 'https://demo.webex.com/meet/demo' + n,
  teams: (n) => 'https://teams.microsoft.com/l/meetup-join/demo-' + n,
  google: (n) => 'https://meet.google.com/' + [...n.slice(0, 4)].map((d) => 'abcdefghij'[Number(d)]).join('') + '-demo-qvl',
  zoom: (n) => 'https://zoom.us/j/' + n,
  jitsi: (n) => 'https://meet.jit.si/QuorvelDemo' + n,
};

export class DemoMeetings implements MeetingProvider {
  readonly label: string;
  constructor(readonly id: MeetingServiceId) {
    this.label = MEETING_LABELS[id] + ' (Demo)';
  }

  createMeeting(input: MeetingInput): Promise<OnlineMeeting> {
    const n = demoMeetingNumber(input.title);
    return Promise.resolve({ provider: this.id, joinUrl: DEMO_LINKS[this.id](n), meetingNumber: `${n.slice(0, 3)} ${n.slice(3, 6)} ${n.slice(6)}` });
  }
}

/**
 * Online meetings as the calendars and the event editor see them: the
 * display names of every known meeting service, the service a join link
 * belongs to, the first meeting link in a text, the invitation text written
 * into event descriptions, the answer counts of a meeting, and the one path
 * that creates an event with a meeting (the meeting first, so a failed
 * meeting writes nothing). The providers that create meetings are in
 * meetingProviders.ts; this module stays free of network code so every
 * calendar back-end can label a meeting.
 */
import type { AttendeeStatus, CalendarBackend, CalendarEvent, EventDraft, MeetingProviderId, OnlineMeeting } from './types.ts';

export const MEETING_LABELS: Readonly<Record<MeetingProviderId, string>> = {
  webex: 'Webex',
  teams: 'Microsoft Teams',
  google: 'Google Meet',
  zoom: 'Zoom',
  jitsi: 'Jitsi Meet',
  opentalk: 'OpenTalk',
  bigbluebutton: 'BigBlueButton',
  alfaview: 'alfaview',
  goto: 'GoTo Meeting',
  odoo: 'Odoo-Videoanruf',
  other: 'Online-Besprechung',
};

/** The display name of a meeting service (German source text for "odoo" and "other"). */
export function meetingLabel(provider: MeetingProviderId): string {
  return MEETING_LABELS[provider] ?? MEETING_LABELS.other;
}

// Host tests in order; the first that matches decides.
const HOSTS: [RegExp, MeetingProviderId][] = [
  [/(^|\.)webex\.com$/, 'webex'],
  [/^teams\.(microsoft|live)\.com$/, 'teams'],
  [/^meet\.google\.com$/, 'google'],
  [/(^|\.)zoom\.(us|de|com)$|(^|\.)zoomgov\.com$/, 'zoom'],
  [/(^|\.)(meet\.jit\.si|8x8\.vc)$|jitsi/, 'jitsi'],
  [/opentalk/, 'opentalk'],
  [/(^|\.)alfaview\.(com|net|de)$/, 'alfaview'],
  [/(^|\.)(gotomeeting\.com|goto\.com|gotomeet\.me|meet\.goto\.com)$/, 'goto'],
];

/** The meeting service a join link belongs to; "other" for an unknown or unreadable link. */
export function meetingProviderOf(link: string): MeetingProviderId {
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    return 'other';
  }
  const host = url.hostname.toLowerCase();
  for (const [pattern, provider] of HOSTS) if (pattern.test(host)) return provider;
  const path = url.pathname.toLowerCase();
  if ((host + path).includes('bigbluebutton') || /\/b\//.test(path)) return 'bigbluebutton';
  if (path.includes('calendar/join_videocall')) return 'odoo';
  return 'other';
}

/** The first https link of a known meeting service in a text. */
export function findMeetingLink(text: string): OnlineMeeting | undefined {
  for (const match of text.matchAll(/https:\/\/[^\s"'<>)\]]+/g)) {
    const provider = meetingProviderOf(match[0]);
    if (provider !== 'other') return { provider, joinUrl: match[0] };
  }
  return undefined;
}

/** The invitation text of a meeting, as written into event descriptions. */
export function meetingText(meeting: OnlineMeeting): string {
  const lines = [`${meetingLabel(meeting.provider)} beitreten: ${meeting.joinUrl}`];
  if (meeting.meetingNumber) lines.push('Meeting-ID: ' + meeting.meetingNumber);
  if (meeting.password) lines.push('Kenncode: ' + meeting.password);
  if (meeting.sipAddress) lines.push('Per Videosystem: ' + meeting.sipAddress);
  return lines.join('\n');
}

/** How the people (not the rooms) of a meeting answered. */
export function attendeeResponseCounts(attendeeStatus: readonly AttendeeStatus[]): Record<'accepted' | 'tentative' | 'declined' | 'none', number> {
  const counts = { accepted: 0, tentative: 0, declined: 0, none: 0 };
  for (const entry of attendeeStatus) if (entry.type !== 'resource') counts[entry.response] += 1;
  return counts;
}

/** What creates a meeting; the providers of meetingProviders.ts. */
export interface MeetingCreator {
  createMeeting(input: {
    title: string;
    start: string;
    end: string;
    timeZone: string;
    invitees: { name: string; address: string }[];
  }): Promise<OnlineMeeting>;
}

/**
 * Creates the event, with a meeting of the provider when one is given: the
 * meeting first, so that a failure leaves the calendar untouched.
 */
export async function createEventWithMeeting(calendar: CalendarBackend, data: EventDraft, provider?: MeetingCreator): Promise<CalendarEvent> {
  if (!calendar.createEvent) throw new Error('Dieser Kalender nimmt keine neuen Termine an.');
  if (!provider) return calendar.createEvent(data);
  const onlineMeeting = await provider.createMeeting({
    title: data.subject,
    start: data.start,
    end: data.end,
    timeZone: data.timeZone,
    invitees: data.attendees.map((person) => ({ name: person.name, address: person.address })),
  });
  return calendar.createEvent({ ...data, onlineMeeting });
}

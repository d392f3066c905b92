/**
 * Names of the online-meeting services and their detection from a join
 * link, as far as the calendars need them to label a meeting.
 */
import type { MeetingProviderId } from './types.ts';

const LABELS: Record<MeetingProviderId, string> = {
  webex: 'Webex',
  teams: 'Microsoft Teams',
  google: 'Google Meet',
  zoom: 'Zoom',
  jitsi: 'Jitsi Meet',
  opentalk: 'OpenTalk',
  bigbluebutton: 'BigBlueButton',
  alfaview: 'alfaview',
  goto: 'GoTo Meeting',
  odoo: 'Odoo',
  other: 'Online-Meeting',
};

/** The display name of a meeting service (German source text for "other"). */
export function meetingLabel(provider: MeetingProviderId): string {
  return LABELS[provider] ?? LABELS.other;
}

const HOSTS: [RegExp, MeetingProviderId][] = [
  [/(^|\.)webex\.com$/, 'webex'],
  [/(^|\.)teams\.(microsoft|live)\.com$/, 'teams'],
  [/^meet\.google\.com$/, 'google'],
  [/(^|\.)zoom\.(us|de|com)$/, 'zoom'],
  [/(^|\.)(meet\.jit\.si|8x8\.vc)$|(^|[.-])jitsi([.-]|$)/, 'jitsi'],
  [/(^|[.-])opentalk([.-]|$)/, 'opentalk'],
  [/(^|[.-])(bbb|bigbluebutton)([.-]|$)/, 'bigbluebutton'],
  [/(^|\.)alfaview\.(com|net|de)$/, 'alfaview'],
  [/(^|\.)(gotomeeting\.com|goto\.com|gotomeet\.me)$/, 'goto'],
  [/(^|[.-])odoo([.-]|$)/, 'odoo'],
];

/** The meeting service a join link belongs to; "other" for an unknown or unreadable link. */
export function detectMeetingProvider(link: string): MeetingProviderId {
  let host: string;
  try {
    host = new URL(link).hostname.toLowerCase();
  } catch {
    return 'other';
  }
  for (const [pattern, provider] of HOSTS) if (pattern.test(host)) return provider;
  return 'other';
}

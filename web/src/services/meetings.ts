/**
 * Which online-meeting services an account offers (`services.meetings`)
 * and which one the editor preselects, from the settings "meetings-enabled",
 * "meeting-default" and "jitsi-url" and the stored access tokens. A service
 * without its token or server is not offered at all, so every offered one
 * can create a meeting; the demo mode offers demo variants instead.
 */
import { getSecret } from '../core/secrets.ts';
import { getSetting, setSetting } from '../core/prefs.ts';
import {
  DemoMeetings,
  GoogleMeetMeetings,
  JitsiMeetings,
  TeamsMeetings,
  WebexMeetings,
  ZoomMeetings,
  jitsiServer,
  type MeetingProvider,
  type MeetingServiceId,
} from '../calendar/model/meetingProviders.ts';
import { getWebexToken, webexConnected } from '../chat/webex/auth.ts';

export const MEETING_SERVICES: readonly MeetingServiceId[] = ['webex', 'teams', 'google', 'zoom', 'jitsi'];
const DEFAULT_ENABLED: readonly MeetingServiceId[] = ['webex', 'teams', 'google'];
export const JITSI_MIGRATED_KEY = 'quorvel.jitsi-default-migrated';
export const PUBLIC_JITSI = 'https://meet.jit.si';

/** The enabled services in their stored order; webex, teams and google when unset or unreadable. */
export function enabledMeetingServices(): MeetingServiceId[] {
  try {
    const value: unknown = JSON.parse(getSetting('meetings-enabled'));
    if (!Array.isArray(value)) return [...DEFAULT_ENABLED];
    return value.filter((id): id is MeetingServiceId => MEETING_SERVICES.includes(id as MeetingServiceId));
  } catch {
    return [...DEFAULT_ENABLED];
  }
}

/** Once per device: a Jitsi choice made before the server was a setting keeps the public service. */
function migrateJitsiDefault(): void {
  try {
    if (localStorage.getItem(JITSI_MIGRATED_KEY) === '1') return;
    const wanted = getSetting('meeting-default') === 'jitsi' || getSetting('meetings-enabled').includes('jitsi');
    if (wanted && getSetting('jitsi-url').trim() === '') setSetting('jitsi-url', PUBLIC_JITSI);
    localStorage.setItem(JITSI_MIGRATED_KEY, '1');
  } catch {
    // without storage there is nothing to migrate
  }
}

// The Microsoft sign-in loads with the first Teams meeting, not with the services.
const teamsToken = () => import('./signIn.ts').then((signIn) => signIn.getAccessToken());
const webexSecret = () => getSecret('webex-token');
const hasWebex = () => webexConnected() || webexSecret() !== '';
const webexToken = () => (webexConnected() ? getWebexToken() : Promise.resolve(webexSecret()));

/** The meeting services offered to the views; Teams only where the account allows it. */
export function meetingProviders(demo: boolean, teamsAllowed = true): MeetingProvider[] {
  migrateJitsiDefault();
  const list: MeetingProvider[] = [];
  for (const id of enabledMeetingServices()) {
    if (id === 'jitsi') {
      const server = jitsiServer(getSetting('jitsi-url'));
      if (server) list.push(new JitsiMeetings(server));
      continue;
    }
    if (demo) {
      list.push(id === 'webex' && hasWebex() ? new WebexMeetings(webexToken) : new DemoMeetings(id));
      continue;
    }
    if (id === 'teams' && teamsAllowed) list.push(new TeamsMeetings(teamsToken));
    else if (id === 'webex' && hasWebex()) list.push(new WebexMeetings(webexToken));
    else if (id === 'google' && getSecret('google-token') !== '') list.push(new GoogleMeetMeetings(() => Promise.resolve(getSecret('google-token'))));
    else if (id === 'zoom' && getSecret('zoom-token') !== '') list.push(new ZoomMeetings(() => Promise.resolve(getSecret('zoom-token'))));
  }
  return list;
}

/** The preselected service: the setting, else Webex when connected; "" for none. */
export function defaultMeetingProvider(): string {
  const chosen = getSetting('meeting-default');
  if (chosen === 'none') return '';
  if (chosen === 'jitsi') return jitsiServer(getSetting('jitsi-url')) ? 'jitsi' : '';
  if (chosen !== '') return chosen;
  return hasWebex() ? 'webex' : '';
}

import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { exportSecrets, loadSecrets, setSecret } from '../core/secrets.ts';
import { getSetting, setSetting } from '../core/prefs.ts';
import { JITSI_MIGRATED_KEY, defaultMeetingProvider, meetingProviders } from './meetings.ts';

beforeEach(async () => {
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('isSecureContext', true);
  localStorage.clear();
  await loadSecrets();
  for (const name of Object.keys(exportSecrets())) await setSecret(name, '');
  localStorage.setItem(JITSI_MIGRATED_KEY, '1');
});

const ids = (list: { id: string; label: string }[]) => list.map((p) => `${p.id}:${p.label}`);

describe('offered meeting services', () => {
  it('offers only services with their token or server, in the stored order', async () => {
    setSetting('meetings-enabled', JSON.stringify(['zoom', 'jitsi', 'google', 'teams', 'webex']));
    expect(ids(meetingProviders(false, true))).toEqual(['teams:Microsoft Teams']);
    expect(ids(meetingProviders(false, false))).toEqual([]);
    await setSecret('zoom-token', 'z');
    await setSecret('google-token', 'g');
    await setSecret('webex-token', 'w');
    setSetting('jitsi-url', 'https://jitsi.firma.de/');
    expect(ids(meetingProviders(false, false))).toEqual(['zoom:Zoom', 'jitsi:Jitsi Meet', 'google:Google Meet', 'webex:Webex']);
  });

  it('defaults to webex, teams and google; a broken setting counts as unset', () => {
    setSetting('meetings-enabled', '[kaputt');
    expect(ids(meetingProviders(true, true))).toEqual(['webex:Webex (Demo)', 'teams:Microsoft Teams (Demo)', 'google:Google Meet (Demo)']);
    setSetting('meetings-enabled', JSON.stringify(['jitsi']));
    setSetting('jitsi-url', 'http://jitsi.firma.de');
    expect(meetingProviders(true, true)).toEqual([]);
  });

  it.each([
    ['none', '', false, ''],
    ['zoom', '', false, 'zoom'],
    ['jitsi', '', false, ''],
    ['jitsi', 'https://meet.example', false, 'jitsi'],
    ['', '', false, ''],
    ['', '', true, 'webex'],
  ])('default %j with server %j, Webex %j → %j', async (chosen, server, webex, expected) => {
    setSetting('meeting-default', chosen);
    setSetting('jitsi-url', server);
    if (webex) await setSecret('webex-token', 'w');
    expect(defaultMeetingProvider()).toBe(expected);
  });

  it('once per device, an earlier Jitsi choice without a server gets the public service', () => {
    localStorage.removeItem(JITSI_MIGRATED_KEY);
    setSetting('meeting-default', 'jitsi');
    meetingProviders(false);
    expect([getSetting('jitsi-url'), localStorage.getItem(JITSI_MIGRATED_KEY)]).toEqual(['https://meet.jit.si', '1']);
    setSetting('jitsi-url', '');
    meetingProviders(false);
    expect(getSetting('jitsi-url')).toBe('');
  });
});

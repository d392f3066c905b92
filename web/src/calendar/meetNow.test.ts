import { beforeEach, describe, expect, it, vi } from 'vitest';
import { setSetting } from '../core/prefs.ts';
import { DemoMeetings, JitsiMeetings, type MeetingProvider } from './model/meetingProviders.ts';
import { meetNow } from './meetNow.ts';

const account = { id: 'a', kind: 'graph', address: 'me@x', displayName: 'Ich' };
const now = () => new Date('2026-03-02T10:00:00Z');

beforeEach(() => localStorage.clear());

describe('"Jetzt besprechen"', () => {
  it('without a service says where to switch one on', async () => {
    const notify = vi.fn();
    await meetNow({ meetings: [], account }, { notify });
    expect(notify).toHaveBeenCalledWith('Kein System für Online-Besprechungen eingerichtet – in den Einstellungen einschalten', 'error');
  });

  it('uses the default service for 30 minutes from now, copies and opens the link', async () => {
    setSetting('meeting-default', 'jitsi');
    setSetting('jitsi-url', 'https://meet.example');
    const jitsi = new JitsiMeetings('https://meet.example', () => '12345678-9abc-def0-1234-56789abcdef0');
    const create = vi.spyOn(jitsi, 'createMeeting');
    const copy = vi.fn(() => Promise.resolve());
    const open = vi.fn(() => Promise.resolve());
    const notify = vi.fn();
    await meetNow({ meetings: [new DemoMeetings('zoom') as MeetingProvider, jitsi], account }, { notify, copy, open, now });
    const url = 'https://meet.example/Spontane-Besprechung-123456789abc';
    expect(create.mock.calls[0]![0]).toMatchObject({ title: 'Spontane Besprechung', start: '2026-03-02T10:00:00.000Z', end: '2026-03-02T10:30:00.000Z', invitees: [] });
    expect([copy.mock.calls[0], open.mock.calls[0], notify.mock.calls[0]]).toEqual([[url], [url], ['Jitsi Meet: Link kopiert – ' + url]]);
  });

  it('claims no copy without the clipboard, opens nothing in the demo, and reports a failure', async () => {
    const notify = vi.fn();
    const open = vi.fn(() => Promise.resolve());
    const demo = { ...account, kind: 'mock' };
    await meetNow({ meetings: [new DemoMeetings('zoom')], account: demo }, { notify, open, copy: () => Promise.reject(new Error('denied')), now });
    expect(open).not.toHaveBeenCalled();
    expect(notify.mock.calls[0]![0]).toMatch(/^Zoom \(Demo\): https:\/\/zoom\.us\/j\/\d{9}$/);
    await meetNow({ meetings: [new JitsiMeetings('http://unsicher.example')], account }, { notify, open, now });
    expect(notify.mock.calls[1]).toEqual([expect.stringMatching(/^Kein Jitsi-Server eingetragen/), 'error']);
  });
});

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { ChatHub } from '../hub.ts';
import { createProvider } from '../connect.ts';
import { mattermostFake } from '../testing/mattermostFake.ts';
import { nextcloudFake, rocketChatFake, zulipFake } from '../testing/selfHostedFakes.ts';
import type { ChatAccount, ChatProvider } from '../types.ts';
import { talkFileName } from './nextcloud.ts';

const asFetch = (fake: { handle(request: Request): Promise<Response> }) => (url: string, init?: RequestInit) => fake.handle(new Request(url, init));

function providers() {
  const mm = mattermostFake({
    tokens: ['mm-token'],
    channels: [{ id: 'town', team_id: 't1', type: 'O', name: 'town-square', display_name: 'Town Square', last_post_at: Date.UTC(2026, 11, 17, 9) }],
  });
  const rc = rocketChatFake();
  const zu = zulipFake();
  const nc = nextcloudFake(['/Talk/a.pdf', '/Talk/a (2).pdf']);
  const make = (account: ChatAccount, fake: { handle(request: Request): Promise<Response> }) => createProvider(account, asFetch(fake)) as ChatProvider;
  return {
    fakes: { mm, rc, zu, nc },
    list: [
      make({ service: 'mattermost', baseUrl: 'https://mm.example.org', token: 'mm-token' }, mm),
      make({ service: 'rocketchat', baseUrl: 'https://rc.example.org', token: 'rc-token', user: 'u-anna' }, rc),
      make({ service: 'zulip', baseUrl: 'https://zulip.example.org', token: 'zulip-key', user: 'anna@example.org' }, zu),
      make({ service: 'nextcloud', baseUrl: 'https://cloud.example.org', token: 'app-pass', user: 'anna' }, nc),
    ],
  };
}

describe('a hub over the four self-hosted fakes', () => {
  it('lists the rooms of all four; one answering 500 lands in extraErrors and the rest stay', async () => {
    const { fakes, list } = providers();
    const hub = new ChatHub({ extras: list });
    const ids = (await hub.listRooms()).map((room) => room.id).sort();
    expect(ids).toEqual(['mattermost:town', 'nextcloud:abc123', 'rocketchat:GENERAL', 'rocketchat:u-annau-ben', 'zulip:dm:5,21', 'zulip:s:7']);
    fakes.zu.broken = true;
    const rest = (await hub.listRooms()).map((room) => room.id).sort();
    expect(rest).toEqual(ids.filter((id) => !id.startsWith('zulip:')));
    expect([...hub.extraErrors.keys()]).toEqual(['zulip']);
    expect(hub.extraErrors.get('zulip')).toMatch(/^Zulip-Fehler 500: /);
    fakes.zu.broken = false;
    await hub.listRooms();
    expect(hub.extraErrors.size).toBe(0);
  });

  it('names a Zulip conversation with two others "dm:<lower>,<higher>" as a group, and marks own messages "me"', async () => {
    const { list } = providers();
    const hub = new ChatHub({ extras: list });
    const rooms = await hub.listRooms();
    expect(rooms.find((room) => room.id === 'zulip:dm:5,21')).toMatchObject({ type: 'group', title: 'Ben Kraus, Cem Demir' });
    expect(rooms.find((room) => room.id === 'zulip:s:7')).toMatchObject({ title: '# team', isPublic: true });
    const stream = await hub.listMessages('zulip:s:7');
    expect(stream.map((m) => [m.text, m.personId])).toEqual([['[Planung] Plan & Termin', 'zulip:21']]);
    const talk = await hub.listMessages('nextcloud:abc123');
    expect(talk.map((m) => [m.text, m.personId, m.readByOthers, m.reactions])).toEqual([['Siehe 📎 plan.pdf', 'me', true, [{ emoji: '👍', count: 2, mine: true }]]]);
  });

  it('sends a Zulip stream message before any was loaded under the product\'s topic', async () => {
    const { fakes, list } = providers();
    const hub = new ChatHub({ extras: list });
    const sent = await hub.sendMessage('zulip:s:7', 'Guten Morgen');
    expect(fakes.zu.sent).toEqual([{ type: 'stream', to: '7', topic: 'Quorvel', content: 'Guten Morgen' }]);
    expect(sent).toMatchObject({ roomId: 'zulip:s:7', personId: 'me', text: 'Guten Morgen' });
  });

  it.each([
    // a.pdf and a (2).pdf exist already
    ['a.pdf', '/Talk/a (3).pdf'],
    ['../x.pdf', '/Talk/x.pdf'],
    ['C:\\Users\\b\\Bericht #1: 50%?.pdf', '/Talk/Bericht _1_ 50__.pdf'],
  ])('stores the file %j in Nextcloud as %j and shares that path', async (name, path) => {
    const { fakes, list } = providers();
    const hub = new ChatHub({ extras: list });
    await hub.sendMessage('nextcloud:abc123', '', { name, contentType: 'application/pdf', bytes: new Uint8Array([1, 2]) });
    expect([...fakes.nc.files.keys()]).toContain(path);
    expect(fakes.nc.shares.at(-1)).toMatchObject({ shareType: 10, shareWith: 'abc123', path });
    // Every request stayed below the user's Talk folder or the OCS API.
    for (const request of fakes.nc.requests) expect(request).toMatch(/^(?:MKCOL|PROPFIND|PUT) \/remote\.php\/dav\/files\/anna\/Talk(?:\/[^/]+)?$|^(?:GET|POST) \/ocs\//);
  });

  it('the Zulip live loop registers again after BAD_EVENT_QUEUE_ID and reports typing and activity', async () => {
    const { fakes, list } = providers();
    const zulip = list[2]!;
    const seen: string[] = [];
    fakes.zu.events.push({ id: 0, type: 'typing', op: 'start', sender: { user_id: 21 }, recipients: [{ user_id: 10 }, { user_id: 21 }], message_type: 'direct' });
    const stop = zulip.live!({
      typing: (room, person, on) => seen.push(`typing ${room} ${person} ${on}`),
      activity: (room) => seen.push('activity ' + room),
      status: (connected) => seen.push('status ' + connected),
    });
    await expect.poll(() => seen.length).toBeGreaterThan(1);
    fakes.zu.dropQueues();
    fakes.zu.events.push({ id: 1, type: 'reaction' });
    await expect.poll(() => fakes.zu.requests.filter((r) => r.startsWith('POST /api/v1/register')).length, { timeout: 15_000 }).toBe(2);
    stop();
    expect(seen.slice(0, 2)).toEqual(['typing dm:21 21 true', 'status true']);
  }, 20_000);
});

describe('talkFileName', () => {
  it.each([
    ['../x.pdf', 'x.pdf'],
    ['..', 'Datei'],
    ['a/b\\c.txt', 'c.txt'],
    ['q<u>o"t|e*.txt', 'q_u_o_t_e_.txt'],
  ])('%j becomes %j', (name, safe) => {
    expect(talkFileName(name)).toBe(safe);
  });
});

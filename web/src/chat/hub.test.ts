// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ChatHub } from './hub.ts';
import type { ChatMessage, ChatProvider, ChatRoom, WebexChatClient, TeamsChatClient } from './types.ts';

const store = new Map<string, string>();
beforeEach(() => {
  store.clear();
  vi.stubGlobal('localStorage', { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => store.set(k, v), removeItem: (k: string) => store.delete(k) });
});
afterEach(() => vi.unstubAllGlobals());

/** A further provider over fixed rooms and messages; its own id is "u1". */
function provider(service: string, parts: Partial<ChatProvider> & { rooms?: ChatRoom[]; messages?: ChatMessage[] } = {}): ChatProvider & { calls: string[] } {
  const calls: string[] = [];
  return {
    service,
    calls,
    me: async () => ({ id: 'u1', displayName: service + ' Ich', emails: [service + '@example.org'] }),
    listRooms: async () => parts.rooms ?? [],
    listMessages: async (roomId) => (calls.push('list:' + roomId), parts.messages ?? []),
    sendMessage: async (roomId, text) => ({ id: 'new', roomId, text, created: '2026-12-17T10:00:00.000Z', personId: 'u1' }),
    ...parts,
  };
}

const room = (id: string, lastActivity?: string): ChatRoom => ({ id, title: id, type: 'group', service: '', ...(lastActivity ? { lastActivity } : {}) });

describe('ChatHub over further services', () => {
  it('lists every answering service, prefixed and newest first, and keeps the error of the failing one', async () => {
    const hub = new ChatHub({
      extras: [
        provider('mattermost', { rooms: [room('a', '2026-12-17T09:00:00.000Z'), room('b')] }),
        provider('zulip', { listRooms: async () => Promise.reject(new Error('Zulip-Fehler 500: kaputt')) }),
        provider('nextcloud', { rooms: [room('t1', '2026-12-17T10:00:00.000Z')] }),
      ],
    });
    const rooms = await hub.listRooms();
    expect(rooms.map((r) => [r.id, r.service])).toEqual([
      ['nextcloud:t1', 'nextcloud'],
      ['mattermost:a', 'mattermost'],
      ['mattermost:b', 'mattermost'],
    ]);
    expect(Object.fromEntries(hub.extraErrors)).toEqual({ zulip: 'Zulip-Fehler 500: kaputt' });
  });

  it('fails the listing when no service answered, with the first error', async () => {
    const down = (service: string) => provider(service, { listRooms: async () => Promise.reject(new Error(service + ' nicht erreichbar: weg')) });
    const hub = new ChatHub({ extras: [down('mattermost'), down('zulip')] });
    await expect(hub.listRooms()).rejects.toThrow('mattermost nicht erreichbar: weg');
    expect([...hub.extraErrors.keys()]).toEqual(['mattermost', 'zulip']);
  });

  it('maps own messages to "me", others and parents with the prefix, and strips it again on the way in', async () => {
    const zulip = provider('zulip', {
      messages: [
        { id: '1', roomId: 's:9', text: 'mine', created: '2026-12-17T10:00:00.000Z', personId: 'u1' },
        { id: '2', roomId: 's:9', text: 'theirs', created: '2026-12-17T10:01:00.000Z', personId: '7', parentId: '1' },
      ],
      react: vi.fn(async () => undefined),
    });
    const hub = new ChatHub({ extras: [zulip] });
    const messages = await hub.listMessages('zulip:s:9');
    expect(messages.map((m) => [m.id, m.roomId, m.personId, m.parentId])).toEqual([
      ['zulip:1', 'zulip:s:9', 'me', undefined],
      ['zulip:2', 'zulip:s:9', 'zulip:7', 'zulip:1'],
    ]);
    expect(zulip.calls).toEqual(['list:s:9']);
    await hub.react('zulip:s:9', 'zulip:2', '👍', true);
    expect(zulip.react).toHaveBeenCalledWith('s:9', '2', '👍', true);
  });

  it('refuses a file to a provider without sendFile and sends nothing', async () => {
    const mattermost = provider('mattermost', { sendMessage: vi.fn(async () => Promise.reject(new Error('sent'))) });
    const hub = new ChatHub({ extras: [mattermost] });
    await expect(hub.sendMessage('mattermost:a', 'x', { name: 'a.pdf', contentType: 'application/pdf', bytes: new Uint8Array(1) })).rejects.toThrow(
      'Dateien bitte direkt im jeweiligen Dienst senden.',
    );
    expect(mattermost.sendMessage).not.toHaveBeenCalled();
  });

  it.each([
    ['pin', (hub: ChatHub) => hub.pin('mattermost:a', 'm'), 'Anheften geht in diesem Dienst nur dort selbst.'],
    ['edit', (hub: ChatHub) => hub.editMessage('mattermost:a', 'm', 'x'), 'Bearbeiten geht in diesem Dienst nur dort selbst.'],
    ['delete', (hub: ChatHub) => hub.deleteMessage('mattermost:a', 'm'), 'Löschen geht in diesem Dienst nur dort selbst.'],
    ['a Teams chat without Teams', (hub: ChatHub) => hub.startTeamsChat('x'), 'Microsoft Teams ist nicht verbunden.'],
  ])('refuses %s in a further service', async (_name, run, text) => {
    await expect(run(new ChatHub({ extras: [provider('mattermost')] }))).rejects.toThrow(text);
  });

  it('searches nothing under 2 characters, and gives a message found twice once', async () => {
    const found: ChatMessage = { id: '5', roomId: 'c', text: 'Angebot anbei', created: '2026-12-17T10:00:00.000Z', personId: '7' };
    const search = vi.fn(async () => [found]);
    const mattermost = provider('mattermost', { messages: [found], searchMessages: search });
    const rocket = provider('rocketchat', { messages: [{ ...found, id: '6' }] });
    const hub = new ChatHub({ extras: [mattermost, rocket] });
    const rooms = [{ ...room('mattermost:c', '2026-12-17T10:00:00.000Z'), service: 'mattermost' }, { ...room('rocketchat:r', '2026-12-17T10:00:00.000Z'), service: 'rocketchat' }];
    expect(await hub.search(' a ', rooms)).toEqual([]);
    expect(search).not.toHaveBeenCalled();
    const hits = await hub.search('angebot', rooms);
    expect(hits.map((m) => m.id).sort()).toEqual(['mattermost:5', 'rocketchat:6']);
    // A failing provider search falls back to scanning that service's rooms.
    search.mockRejectedValueOnce(new Error('down'));
    expect((await hub.search('angebot', rooms)).map((m) => m.id).sort()).toEqual(['mattermost:5', 'rocketchat:6']);
  });

  it('reports live events of a further service with the prefix, "*" as "<service>:*"', () => {
    const seen: string[] = [];
    const hub = new ChatHub({
      extras: [
        provider('zulip', {
          live: (handlers) => {
            handlers.typing('dm:3', '3', true, 'Ben');
            handlers.activity('*');
            handlers.status(true);
            return () => seen.push('stopped');
          },
        }),
      ],
    });
    const stop = hub.live({
      typing: (roomId, personId, on, name) => seen.push(`typing ${roomId} ${personId} ${on} ${name}`),
      activity: (roomId) => seen.push('activity ' + roomId),
      status: (service, connected) => seen.push(`status ${service} ${connected}`),
    });
    stop();
    expect(seen).toEqual(['typing zulip:dm:3 zulip:3 true Ben', 'activity zulip:*', 'status zulip true', 'stopped']);
    expect(hub.liveServices).toEqual(['zulip']);
  });
});

describe('markRead and the read-receipt preference', () => {
  function hubWithAll() {
    const marked: string[] = [];
    const further = (service: string) => provider(service, { markRead: async (roomId) => void marked.push(service + ':' + roomId) });
    const webex = { acknowledge: async (roomId: string, messageId: string) => void marked.push(`webex:${roomId}:${messageId}`), me: async () => ({ id: 'w', displayName: '', emails: [] }) } as unknown as WebexChatClient;
    const teams = { markRead: async (chatId: string) => void marked.push('teams:' + chatId) } as unknown as TeamsChatClient;
    return { hub: new ChatHub({ webex, teams, extras: [further('mattermost'), further('rocketchat'), further('nextcloud'), further('zulip')] }), marked };
  }
  const rooms = ['mattermost:a', 'rocketchat:b', 'nextcloud:c', 'teams:d', 'webexroom', 'teamsch:t|c', 'mailto:x@y.de'];

  it.each([
    ['on', ['mattermost:a', 'rocketchat:b', 'nextcloud:c', 'teams:d', 'webex:webexroom:m1']],
    ['off', ['mattermost:a']],
  ])('with the preference %s marks exactly these rooms', async (pref, expected) => {
    if (pref === 'off') store.set('quorvel.pref.chatReadReceipts', 'off');
    const { hub, marked } = hubWithAll();
    for (const id of rooms) await hub.markRead(id, 'm1');
    expect(marked).toEqual(expected);
  });
});

describe('routing without the clients', () => {
  it('tells the services and abilities of each kind of room', () => {
    const hub = new ChatHub({ extras: [provider('mattermost', { sendFile: async () => Promise.reject(new Error('x')) }), provider('zulip')] });
    expect(hub.services).toEqual(['mattermost', 'zulip']);
    expect([hub.serviceOf('mattermost:a'), hub.serviceOf('teams:x'), hub.serviceOf('teamsch:a|b'), hub.serviceOf('abc')]).toEqual(['mattermost', 'msteams', 'msteams', 'webex']);
    expect([hub.canSendFiles('mattermost:a'), hub.canSendFiles('zulip:s:1'), hub.canSendFiles('teamsch:a|b')]).toEqual([true, false, false]);
    expect(hub.capabilities('mattermost:a')).toEqual({ edit: false, delete: false, react: false, pin: false, quote: 'text' });
    expect(hub.capabilities('webexroom').reactions).toEqual(['👍', '❤️', '😆', '🎉', '😢']);
    expect([hub.canListOlder('mattermost:a'), hub.canListOlder('teamsch:a|b'), hub.canListOlder('mailto:a@b.de')]).toEqual([false, false, false]);
    expect(hub.sendLimit('zulip:s:1').bytes).toBe(26_214_400);
  });

  it('answers me() from the services that answer', async () => {
    const hub = new ChatHub({ extras: [provider('mattermost', { me: async () => Promise.reject(new Error('401')) }), provider('zulip')] });
    expect(await hub.me()).toEqual({ id: 'me', displayName: 'zulip Ich', emails: ['zulip@example.org'] });
  });
});

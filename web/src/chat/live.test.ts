import { afterEach, describe, expect, it, vi } from 'vitest';
import { ChatHub } from './hub.ts';
import { ChatLive, ChatRoomsSource, roomsPollInterval, openRoomPollInterval } from './live.ts';
import type { ChatProvider, ChatRoom } from './types.ts';

afterEach(() => vi.useRealTimers());

describe('poll intervals', () => {
  const base = { online: true, visible: true, chatOpen: false, allLive: false, pushCovers: false };
  it.each([
    ['offline', { online: false }, undefined],
    ['the chat view open and visible', { chatOpen: true }, 30_000],
    ['the chat view open with every service live', { chatOpen: true, allLive: true }, 60_000],
    ['the chat view open but hidden', { chatOpen: true, visible: false }, 60_000],
    ['only the badge', {}, 60_000],
    ['only the badge, covered by push', { pushCovers: true }, 300_000],
  ])('rooms: %s', (_name, state, ms) => {
    expect(roomsPollInterval({ ...base, ...state })).toBe(ms);
  });

  it.each([
    [{ online: true, visible: true, live: false }, 10_000],
    [{ online: true, visible: true, live: true }, 30_000],
    [{ online: true, visible: false, live: false }, undefined],
    [{ online: false, visible: true, live: true }, undefined],
  ])('open room: %j', (state, ms) => {
    expect(openRoomPollInterval(state)).toBe(ms);
  });
});

describe('ChatRoomsSource', () => {
  const rooms = (id: string): ChatRoom[] => [{ id, title: id, type: 'group', service: 'zulip' }];
  it('shares one load, skips an unforced one within 3 s, keeps the rooms on failure', async () => {
    let now = 1000;
    let calls = 0;
    let fail = false;
    const saved: ChatRoom[][] = [];
    const source = new ChatRoomsSource(
      async () => {
        calls += 1;
        if (fail) throw new Error('Zulip nicht erreichbar: weg');
        return rooms('zulip:s:' + calls);
      },
      async (list) => void saved.push(list),
      () => now,
    );
    source.seed(rooms('zulip:cached'));
    expect(source.snapshot).toMatchObject({ fromCache: true, rooms: rooms('zulip:cached') });
    await Promise.all([source.refresh(), source.refresh()]);
    expect(calls).toBe(1);
    now += 2000;
    await source.refresh();
    expect(calls).toBe(1);
    fail = true;
    await source.refresh(true);
    expect(source.snapshot).toMatchObject({ rooms: rooms('zulip:s:1'), fromCache: false, error: 'Zulip nicht erreichbar: weg' });
    expect(saved).toEqual([rooms('zulip:s:1')]);
    source.seed(rooms('zulip:late'));
    expect(source.snapshot.rooms).toEqual(rooms('zulip:s:1'));
  });
});

describe('ChatLive', () => {
  function provider(): ChatProvider & { lists: number } {
    const p = {
      service: 'zulip',
      lists: 0,
      me: async () => ({ id: '1', displayName: 'A', emails: [] }),
      listRooms: async () => {
        p.lists += 1;
        return [{ id: 's:1', title: '# a', type: 'group' as const, service: 'zulip' }];
      },
      listMessages: async () => [],
      sendMessage: async () => ({ id: 'x', roomId: 's:1', text: '', created: '' }),
    };
    return p;
  }

  it.each([
    ['20 s', 20_000, 0],
    ['40 s', 40_000, 1],
  ])('catches up after the page was hidden for %s only when longer than 30 s', async (_name, hiddenMs, catchUps) => {
    vi.useFakeTimers({ now: Date.UTC(2026, 11, 17) });
    const extra = provider();
    const live = new ChatLive({ buildHub: () => new ChatHub({ extras: [extra] }) });
    const reasons: string[] = [];
    const onCatchUp = (event: Event) => reasons.push(String((event as CustomEvent).detail));
    window.addEventListener('quorvel:chat-catchup', onCatchUp);
    const visibility = vi.spyOn(document, 'visibilityState', 'get');
    const detach = live.attach('imap', true);
    await vi.advanceTimersByTimeAsync(10);
    visibility.mockReturnValue('hidden');
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(hiddenMs);
    visibility.mockReturnValue('visible');
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(10);
    detach();
    window.removeEventListener('quorvel:chat-catchup', onCatchUp);
    expect(reasons.filter((r) => r === 'sichtbar')).toHaveLength(catchUps);
  });

  it('rebuilds the hub when the account list changes and fires the sync 30 s after the seen map changed', async () => {
    vi.useFakeTimers({ now: Date.UTC(2026, 11, 17) });
    let builds = 0;
    const live = new ChatLive({ buildHub: () => (builds++, new ChatHub({ extras: [provider()] })) });
    const syncs: number[] = [];
    const onSync = () => syncs.push(Date.now());
    window.addEventListener('quorvel:sync-once', onSync);
    const detach = live.attach('imap', false);
    expect(builds).toBe(1);
    window.dispatchEvent(new Event('quorvel:chat-accounts'));
    expect(builds).toBe(2);
    window.dispatchEvent(new Event('quorvel:chat-seen'));
    await vi.advanceTimersByTimeAsync(20_000);
    window.dispatchEvent(new Event('quorvel:chat-seen'));
    await vi.advanceTimersByTimeAsync(29_000);
    expect(syncs).toEqual([]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(syncs).toHaveLength(1);
    detach();
    window.removeEventListener('quorvel:sync-once', onSync);
  });
});

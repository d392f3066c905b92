// @vitest-environment node
import { IDBFactory, IDBKeyRange } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { memoryChatCache, roomsToPrune, trimForCache, type ChatCache } from './cache.ts';
import type { ChatMessage, ChatRoom } from './types.ts';

const at = (minute: number) => new Date(Date.UTC(2026, 11, 17, 10, minute)).toISOString();
const message = (i: number, extra: Partial<ChatMessage> = {}): ChatMessage => ({ id: 'm' + i, roomId: 'zulip:s:1', text: 't' + i, created: at(i), ...extra });
const room = (id: string): ChatRoom => ({ id, title: id, type: 'group', service: id.split(':')[0]! });

describe('trimForCache', () => {
  it('keeps the newest 60 of 61 messages, in created order', () => {
    const list = Array.from({ length: 61 }, (_, i) => message(60 - i));
    const kept = trimForCache(list);
    expect(kept).toHaveLength(60);
    expect(kept[0]!.id).toBe('m1');
    expect(kept[59]!.id).toBe('m60');
  });

  it.each([
    ['a 5000-character text', { text: 'x'.repeat(5000) }, { text: 'x'.repeat(4000) + ' …' }],
    ['a 4000-character text', { text: 'y'.repeat(4000) }, { text: 'y'.repeat(4000) }],
    ['an html of 20001 characters', { html: 'h'.repeat(20001) }, { html: undefined }],
    ['an html of 20000 characters', { html: 'h'.repeat(20000) }, { html: 'h'.repeat(20000) }],
  ])('stores %s as expected', (_name, extra, expected) => {
    const [kept] = trimForCache([message(1, extra)]);
    for (const [key, value] of Object.entries(expected)) expect(kept![key as keyof ChatMessage]).toEqual(value);
  });
});

describe('roomsToPrune', () => {
  const now = Date.UTC(2026, 11, 17);
  it('names rooms older than 30 days and those beyond the 150 most recently saved', () => {
    const index = [
      ...Array.from({ length: 151 }, (_, i) => ({ roomId: 'r' + i, at: now - i * 1000 })),
      { roomId: 'old', at: now - 31 * 86_400_000 },
      { roomId: 'month', at: now - 29 * 86_400_000 },
    ];
    // Newest first: r0 … r150 hold positions 0 … 150, then "month" (151) and "old" (152, also too old).
    expect(roomsToPrune(index, now).sort()).toEqual(['month', 'old', 'r150']);
  });
});

/** The same checks over both backends: the IndexedDB one on fake-indexeddb and the in-memory one. */
describe.each([
  ['IndexedDB', () => import('./cache.ts').then((module) => module.chatCache())],
  ['in memory', async () => memoryChatCache()],
])('the chat cache (%s)', (_name, make: () => Promise<ChatCache>) => {
  beforeEach(() => {
    vi.resetModules();
    vi.stubGlobal('indexedDB', new IDBFactory());
    vi.stubGlobal('IDBKeyRange', IDBKeyRange);
  });
  afterEach(() => vi.unstubAllGlobals());

  it('keeps "mailto:" and "teamsch:" rooms out of the room list', async () => {
    const cache = await make();
    await cache.saveRooms([room('mattermost:a'), room('mailto:x@y.de'), room('teamsch:t|c'), room('teams:1')]);
    expect((await cache.loadRooms())!.map((r) => r.id)).toEqual(['mattermost:a', 'teams:1']);
  });

  it('saves trimmed message lists but none for "mailto:" rooms', async () => {
    const cache = await make();
    await cache.saveMessages('zulip:s:1', [message(1, { text: 'z'.repeat(4500) })]);
    await cache.saveMessages('mailto:a@b.de', [message(2)]);
    expect((await cache.loadMessages('zulip:s:1'))[0]!.text).toHaveLength(4002);
    expect(await cache.loadMessages('mailto:a@b.de')).toEqual([]);
  });

  it('forgets one service: its rooms, message rows, avatars and outbox items, nothing of the others', async () => {
    const cache = await make();
    await cache.saveRooms([room('zulip:s:1'), room('mattermost:a')]);
    await cache.saveMessages('zulip:s:1', [message(1)]);
    await cache.saveMessages('mattermost:a', [message(2, { roomId: 'mattermost:a' })]);
    await cache.saveAvatar('zulip:s:1', { at: 1 });
    await cache.outbox.put({ localId: 'l1', roomId: 'zulip:s:1', text: 'x', created: at(1), state: 'queued', attempts: 0 });
    await cache.outbox.put({ localId: 'l2', roomId: 'mattermost:a', text: 'y', created: at(2), state: 'queued', attempts: 0 });
    await cache.forgetService('zulip:');
    expect((await cache.loadRooms())!.map((r) => r.id)).toEqual(['mattermost:a']);
    expect(await cache.loadMessages('zulip:s:1')).toEqual([]);
    expect(await cache.loadMessages('mattermost:a')).toHaveLength(1);
    expect(await cache.loadAvatar('zulip:s:1')).toBeUndefined();
    expect((await cache.outbox.load()).map((i) => i.localId)).toEqual(['l2']);
  });

  it('lists outbox items by created and empties everything on clear', async () => {
    const cache = await make();
    await cache.outbox.put({ localId: 'late', roomId: 'zulip:s:1', text: 'x', created: at(5), state: 'queued', attempts: 0 });
    await cache.outbox.put({ localId: 'early', roomId: 'zulip:s:1', text: 'y', created: at(1), state: 'failed', attempts: 5 });
    expect((await cache.outbox.load()).map((i) => i.localId)).toEqual(['early', 'late']);
    await cache.saveRooms([room('zulip:s:1')]);
    await cache.clear();
    expect(await cache.outbox.load()).toEqual([]);
    expect(await cache.loadRooms()).toBeNull();
  });
});

describe('without IndexedDB', () => {
  afterEach(() => vi.unstubAllGlobals());
  it('works from memory with the same operations', async () => {
    vi.resetModules();
    vi.stubGlobal('indexedDB', undefined);
    const { chatCache } = await import('./cache.ts');
    const cache = chatCache();
    await cache.saveRooms([room('zulip:s:1')]);
    expect(await cache.loadRooms()).toEqual([room('zulip:s:1')]);
  });
});

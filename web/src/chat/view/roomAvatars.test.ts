import { describe, expect, it } from 'vitest';
import type { RoomAvatarValue } from '../cache.ts';
import type { ChatAvatar } from '../types.ts';
import { RoomAvatarCache, shrinkAvatar } from './roomAvatars.ts';

const picture = (n = 4): ChatAvatar => ({ bytes: new Uint8Array(n).fill(7), contentType: 'image/png' });

function setup(answer: (roomId: string) => Promise<ChatAvatar | null>) {
  let now = 1_000_000_000;
  const stored = new Map<string, RoomAvatarValue>();
  const asked: string[] = [];
  const cache = new RoomAvatarCache(
    (roomId) => {
      asked.push(roomId);
      return answer(roomId);
    },
    { loadAvatar: async (roomId) => stored.get(roomId), saveAvatar: async (roomId, value) => void stored.set(roomId, value) },
    () => now,
    async (avatar) => avatar,
  );
  return { cache, stored, asked, later: (ms: number) => (now += ms) };
}

describe('room pictures', () => {
  it.each([
    ['asks again after a day', 86_400_000, 2],
    ['uses the stored picture within the day', 86_399_999, 1],
  ])('%s', async (_name, wait, asks) => {
    const { cache, asked, later } = setup(async () => picture());
    expect((await cache.get('r1'))?.bytes).toHaveLength(4);
    later(wait);
    await cache.get('r1');
    expect(asked).toHaveLength(asks);
  });

  it('remembers a room without a picture as a record without bytes', async () => {
    const { cache, stored } = setup(async () => null);
    expect(await cache.get('r1')).toEqual({ at: 1_000_000_000 });
    expect(stored.get('r1')).toEqual({ at: 1_000_000_000 });
  });

  it('asks a failed room again only after ten minutes, keeping the old picture meanwhile', async () => {
    let fail = true;
    const { cache, asked, later, stored } = setup(async () => {
      if (fail) throw new Error('503');
      return picture(2);
    });
    stored.set('r1', { at: 0, bytes: new Uint8Array([1]), contentType: 'image/png' });
    expect((await cache.get('r1'))?.bytes).toEqual(new Uint8Array([1]));
    later(599_999);
    await cache.get('r1');
    expect(asked).toHaveLength(1);
    fail = false;
    later(1);
    expect((await cache.get('r1'))?.bytes).toHaveLength(2);
    expect(asked).toHaveLength(2);
  });

  it('loads at most three rooms at once, the others in order, and a room once however often it is asked for', async () => {
    const open = new Map<string, (value: ChatAvatar | null) => void>();
    const { cache, asked } = setup((roomId) => new Promise((resolve) => open.set(roomId, resolve)));
    const rooms = ['a', 'b', 'c', 'd', 'e'];
    const all = Promise.all([...rooms, 'a'].map((id) => cache.get(id)));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(asked).toEqual(['a', 'b', 'c']);
    open.get('b')!(null);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(asked).toEqual(['a', 'b', 'c', 'd']);
    for (const id of ['a', 'c', 'd']) open.get(id)!(null);
    await new Promise((resolve) => setTimeout(resolve, 0));
    open.get('e')!(null);
    await all;
    expect(asked).toEqual(rooms);
  });

  it('keeps a large picture as loaded where the web view cannot draw it, and a small one always', async () => {
    const large = picture(70 * 1024);
    expect(await shrinkAvatar(large)).toBe(large);
    const small = picture(100);
    expect(await shrinkAvatar(small)).toBe(small);
  });
});

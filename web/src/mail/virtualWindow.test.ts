import { describe, expect, it } from 'vitest';
import { assignSlots, rowOffsets, visibleWindow } from './virtualWindow.ts';

const slots = (map: Map<string, number>) => Object.fromEntries(map);

describe('the slots of the list window', () => {
  it.each([
    // previous slots, the window's keys now, the slots expected
    ['a fresh window numbers its rows', {}, ['a', 'b', 'c'], { a: 0, b: 1, c: 2 }],
    ['scrolling on: the rows that stay keep theirs, the new ones take the freed ones', { a: 0, b: 1, c: 2, d: 3 }, ['c', 'd', 'e', 'f'], { c: 2, d: 3, e: 0, f: 1 }],
    ['scrolling back', { c: 2, d: 3, e: 0, f: 1 }, ['a', 'b', 'c', 'd'], { a: 0, b: 1, c: 2, d: 3 }],
    ['a mail arriving above moves no row out of its slot', { a: 0, b: 1, c: 2 }, ['new', 'a', 'b'], { new: 2, a: 0, b: 1 }],
    ['a longer window adds slots after the held ones', { a: 1 }, ['a', 'b', 'c'], { a: 1, b: 0, c: 2 }],
  ])('%s', (_label, previous, keys, expected) => {
    expect(slots(assignSlots(keys, new Map(Object.entries(previous))))).toEqual(expected);
  });

  it('never gives two rows of one window the same slot while the list scrolls both ways', () => {
    // Headings (30 px) between runs of mails (76 px), as the list lays them out.
    const heights = Array.from({ length: 3000 }, (_, i) => (i % 17 === 0 ? 30 : 76));
    const offsets = rowOffsets(heights);
    let previous = new Map<string, number>();
    let longest = 0;
    const positions = [0, 150, 900, 5000, 5100, 40_000, 39_000, 120_000, 0, 76 * 2999];
    for (const top of positions) {
      const { start, end } = visibleWindow(offsets, top, 800);
      const keys = Array.from({ length: end - start }, (_, i) => 'r' + (start + i));
      const next = assignSlots(keys, previous);
      expect(new Set(next.values()).size).toBe(keys.length);
      for (const key of keys) if (previous.has(key)) expect(next.get(key)).toBe(previous.get(key));
      // No more slots than the longest window so far needs.
      longest = Math.max(longest, keys.length);
      expect(Math.max(...next.values())).toBeLessThan(longest);
      previous = next;
    }
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import { clampSwipe, readSwipeActions, swipeDecision, swipeThresholds, writeSwipeAction, SWIPE_CONFIG_EVENT, type SwipeActions } from './swipe.ts';

const defaults: SwipeActions = { leftShort: 'archive', leftLong: 'delete', rightShort: 'read', rightLong: 'snooze' };

afterEach(() => localStorage.clear());

describe('swipe decisions', () => {
  it.each([
    [undefined, 80, 188],
    [400, 80, 200],
    [200, 80, 160],
    [1000, 80, 260],
  ])('thresholds of a %s px row', (width, short, long) => {
    expect(swipeThresholds(width)).toEqual({ short, long });
  });

  it.each([
    ['79 px: nothing', -79, defaults, undefined],
    ['100 px left: the short action', -100, defaults, { action: 'archive', stage: 'short', side: 'left' }],
    ['200 px left: the long action', -200, defaults, { action: 'delete', stage: 'long', side: 'left' }],
    ['200 px right: the long action', 200, defaults, { action: 'snooze', stage: 'long', side: 'right' }],
    ['long slot none: the short one', -200, { ...defaults, leftLong: 'none' }, { action: 'archive', stage: 'short', side: 'left' }],
    ['both none: nothing', 150, { ...defaults, rightShort: 'none', rightLong: 'none' }, undefined],
    ['short none, below long: nothing', -120, { ...defaults, leftShort: 'none' }, undefined],
  ] as const)('%s', (_name, dx, config, expected) => {
    expect(swipeDecision(dx, 400, config as SwipeActions)).toEqual(expected);
  });

  it('clamps the travel and holds a side without actions', () => {
    expect(clampSwipe(-1000, 400, defaults)).toBe(-376);
    expect(clampSwipe(300, 100, defaults)).toBe(120);
    expect(clampSwipe(50, 400, { ...defaults, rightShort: 'none', rightLong: 'none' })).toBe(0);
  });

  it('reads unknown stored values as the default and announces changes', () => {
    localStorage.setItem('quorvel.pref.swipeLeftShort', 'explode');
    let heard = 0;
    const listener = () => (heard += 1);
    window.addEventListener(SWIPE_CONFIG_EVENT, listener);
    writeSwipeAction('rightLong', 'pin');
    window.removeEventListener(SWIPE_CONFIG_EVENT, listener);
    expect(readSwipeActions()).toEqual({ ...defaults, rightLong: 'pin' });
    expect(heard).toBe(1);
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import { COMPOSE_TIP_KEY, composeTip } from './footerTip.ts';

afterEach(() => localStorage.clear());

describe('the footer tip', () => {
  it('takes the next of the five tips at each opening and counts in local storage', () => {
    const shown = Array.from({ length: 6 }, () => composeTip());
    expect(new Set(shown.slice(0, 5)).size).toBe(5);
    expect(shown[5]).toBe(shown[0]);
    expect(shown[0]).toBe('Entwurf wird automatisch gespeichert');
    expect(localStorage.getItem(COMPOSE_TIP_KEY)).toBe('6');
  });

  it('starts again at the first tip when the stored counter is unreadable', () => {
    localStorage.setItem(COMPOSE_TIP_KEY, 'kaputt');
    expect(composeTip()).toBe('Entwurf wird automatisch gespeichert');
    expect(localStorage.getItem(COMPOSE_TIP_KEY)).toBe('1');
  });
});

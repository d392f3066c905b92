import { afterEach, describe, expect, it, vi } from 'vitest';
import { heldKeys, holdKeysForComposer, releaseHeldKeys } from './typeAhead.ts';

afterEach(releaseHeldKeys);

const press = (key: string, init: KeyboardEventInit = {}) => window.dispatchEvent(new KeyboardEvent('keydown', { key, cancelable: true, ...init }));

describe('keys held for a composer that is coming up', () => {
  it('keeps printable keys and Backspace from every other handler until released', () => {
    const shortcut = vi.fn();
    window.addEventListener('keydown', shortcut);
    try {
      holdKeysForComposer();
      for (const key of ['a', 'n', 'x', 'Backspace', '@', 'b']) expect(press(key)).toBe(false);
      expect(heldKeys()).toBe('an@b');
      expect(shortcut).not.toHaveBeenCalled();
      // Combinations and other keys pass: Escape still closes, Ctrl+V still pastes.
      expect(press('Escape')).toBe(true);
      expect(press('v', { ctrlKey: true })).toBe(true);
      expect(shortcut).toHaveBeenCalledTimes(2);
      releaseHeldKeys();
      expect(press('c')).toBe(true);
      expect(heldKeys()).toBe('');
    } finally {
      window.removeEventListener('keydown', shortcut);
    }
  });

  it('gives the keyboard back by itself when no composer comes', () => {
    vi.useFakeTimers();
    try {
      holdKeysForComposer();
      vi.advanceTimersByTime(8000);
      expect(press('d')).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});

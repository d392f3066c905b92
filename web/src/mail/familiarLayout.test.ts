import { beforeEach, describe, expect, it, vi } from 'vitest';
import { getPref } from '../core/prefs.ts';
import { enableFamiliarLayout, FAMILIAR_UNDO_KEY, familiarLayoutActive, familiarUndoAvailable, undoFamiliarLayout } from './familiarLayout.ts';
import { MAIL_VIEW_EVENT, MAIL_VIEW_KEY } from './viewSettings.ts';

beforeEach(() => localStorage.clear());

describe('familiar layout', () => {
  it.each([
    ['microsoft', { density: 'compact' }, true],
    ['microsoft', { density: 'compact', reading: 'bottom' }, false],
    ['microsoft', null, false], // absent density counts as comfortable
    ['microsoft', { density: 'compact', preview: false }, false],
    ['gmail', { density: 'compact' }, false],
  ] as const)('scheme %s with view %j → %s', (scheme, view, want) => {
    expect(familiarLayoutActive(scheme, view)).toBe(want);
  });

  it('switches on over the current view and undoes to exactly what was stored', () => {
    const before = JSON.stringify({ reading: 'bottom', avatars: false });
    localStorage.setItem(MAIL_VIEW_KEY, before);
    localStorage.setItem('quorvel.pref.shortcutScheme', 'gmail');
    const events = vi.fn();
    window.addEventListener(MAIL_VIEW_EVENT, events);
    try {
      expect(enableFamiliarLayout()).toBe('microsoft');
      expect(JSON.parse(localStorage.getItem(MAIL_VIEW_KEY)!)).toEqual({ reading: 'right', avatars: false, density: 'compact', preview: true });
      expect(getPref('shortcutScheme')).toBe('microsoft');
      expect(familiarUndoAvailable()).toBe(true);
      expect(undoFamiliarLayout()).toBe('gmail');
      expect(localStorage.getItem(MAIL_VIEW_KEY)).toBe(before);
      expect(getPref('shortcutScheme')).toBe('gmail');
      expect(familiarUndoAvailable()).toBe(false);
      expect(events).toHaveBeenCalledTimes(2);
    } finally {
      window.removeEventListener(MAIL_VIEW_EVENT, events);
    }
  });

  it('an unreadable snapshot is removed and nothing else changes', () => {
    localStorage.setItem(MAIL_VIEW_KEY, '{"density":"large"}');
    localStorage.setItem('quorvel.pref.shortcutScheme', 'microsoft');
    for (const broken of ['{kaputt', '{"scheme":"gmail","view":42}']) {
      localStorage.setItem(FAMILIAR_UNDO_KEY, broken);
      expect(undoFamiliarLayout()).toBeNull();
      expect(localStorage.getItem(FAMILIAR_UNDO_KEY)).toBeNull();
      expect(localStorage.getItem(MAIL_VIEW_KEY)).toBe('{"density":"large"}');
      expect(getPref('shortcutScheme')).toBe('microsoft');
    }
  });
});

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  SHORTCUT_ACTIONS,
  formatBinding,
  matchShortcut,
  normalizeScheme,
  schemeBindings,
  bindingTexts,
  type MatchOptions,
  type PendingPrefix,
  type ShortcutKeyEvent,
  type ShortcutScheme,
} from './shortcuts.ts';

function key(text: string, mods: Partial<ShortcutKeyEvent> = {}): ShortcutKeyEvent {
  return { key: text, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods };
}

const base: MatchOptions = { editable: false, singleKeys: true, apple: false, now: 10_000 };

describe('matchShortcut', () => {
  const cases: {
    name: string;
    scheme?: ShortcutScheme;
    event: ShortcutKeyEvent;
    options?: Partial<MatchOptions>;
    pending?: PendingPrefix;
    action?: string;
    consumed: boolean;
  }[] = [
    { name: 'j is next', event: key('j'), action: 'next', consumed: true },
    { name: 'upper-case J without Shift flag still next', event: key('J'), action: 'next', consumed: true },
    { name: 'Shift+J is not next', event: key('J', { shiftKey: true }), consumed: false },
    { name: 'Shift+I marks read', event: key('I', { shiftKey: true }), action: 'markRead', consumed: true },
    { name: 'Ctrl+K is the palette', event: key('k', { ctrlKey: true }), action: 'palette', consumed: true },
    { name: 'Cmd+K is the palette too', event: key('k', { metaKey: true }), options: { apple: true }, action: 'palette', consumed: true },
    { name: 'Ctrl+Shift+R in the microsoft scheme', scheme: 'microsoft', event: key('R', { ctrlKey: true, shiftKey: true }), action: 'replyAll', consumed: true },
    { name: 'Ctrl+R in the microsoft scheme', scheme: 'microsoft', event: key('r', { ctrlKey: true }), action: 'reply', consumed: true },
    { name: 'Backspace archives in microsoft', scheme: 'microsoft', event: key('Backspace'), action: 'archive', consumed: true },
    { name: 'plain Backspace never matches on Apple', scheme: 'microsoft', event: key('Backspace'), options: { apple: true }, action: 'delete', consumed: true },
    { name: 'Backspace deletes on Apple', event: key('Backspace'), options: { apple: true }, action: 'delete', consumed: true },
    { name: 'Backspace does nothing elsewhere in quorvel', event: key('Backspace'), consumed: false },
    { name: 'Shift+Delete deletes for good', event: key('Delete', { shiftKey: true }), action: 'deleteForever', consumed: true },
    { name: '! is spam without comparing Shift', event: key('!', { shiftKey: true }), action: 'spam', consumed: true },
    { name: 'Ctrl+1 goes to the inbox in microsoft', scheme: 'microsoft', event: key('1', { ctrlKey: true }), action: 'goInbox', consumed: true },
    { name: 'Ctrl+Shift+1 does not', scheme: 'microsoft', event: key('!', { ctrlKey: true, shiftKey: true }), consumed: false },
    { name: 'u toggles read in quorvel', event: key('u'), action: 'toggleRead', consumed: true },
    { name: 'u goes back in gmail', scheme: 'gmail', event: key('u'), action: 'back', consumed: true },
    { name: '# deletes in gmail', scheme: 'gmail', event: key('#'), action: 'delete', consumed: true },
    { name: '# does nothing in microsoft', scheme: 'microsoft', event: key('#'), consumed: false },
    { name: 'Ctrl+Enter is left to the composer', event: key('Enter', { ctrlKey: true }), consumed: false },
    { name: 'Ctrl+P is left to the reader', event: key('p', { ctrlKey: true }), consumed: false },
    { name: 'AltGr @ outside a field is a plain @ (no binding)', event: key('@', { ctrlKey: true, altKey: true }), consumed: false },
    { name: 'AltGr ] outside a field is next section', event: key(']', { ctrlKey: true, altKey: true }), action: 'nextSection', consumed: true },
    { name: 'AltGr @ in a field passes to the field', event: key('@', { ctrlKey: true, altKey: true }), options: { editable: true }, consumed: false },
    { name: 'j in a field types a letter', event: key('j'), options: { editable: true }, consumed: false },
    { name: 'Ctrl+K in a field opens the palette', event: key('k', { ctrlKey: true }), options: { editable: true }, action: 'palette', consumed: true },
    { name: 'Ctrl+, in a field opens the settings', event: key(',', { ctrlKey: true }), options: { editable: true }, action: 'settings', consumed: true },
    { name: 'a dead key matches nothing', event: key('Dead'), consumed: false },
    { name: 'a composing key matches nothing', event: key('a', { isComposing: true }), consumed: false },
    { name: 'single keys off: j', event: key('j'), options: { singleKeys: false }, consumed: false },
    { name: 'single keys off: #', event: key('#'), options: { singleKeys: false }, consumed: false },
    { name: 'single keys off: ?', event: key('?', { shiftKey: true }), options: { singleKeys: false }, consumed: false },
    { name: 'single keys off: Tab', event: key('Tab'), options: { singleKeys: false }, consumed: false },
    { name: 'single keys off: Ctrl+K still works', event: key('k', { ctrlKey: true }), options: { singleKeys: false }, action: 'palette', consumed: true },
    { name: 'single keys off: arrows still work', event: key('ArrowDown'), options: { singleKeys: false }, action: 'next', consumed: true },
    { name: 'g then i within the window', event: key('i'), pending: { key: 'g', at: 9_000 }, action: 'goInbox', consumed: true },
    { name: 'g then i after 1.5 s: nothing', event: key('i'), pending: { key: 'g', at: 8_500 }, consumed: false },
    { name: 'g then r falls back to the single key', event: key('r'), pending: { key: 'g', at: 9_000 }, action: 'reply', consumed: true },
    { name: 'g then Ctrl+I is no sequence', event: key('i', { ctrlKey: true }), pending: { key: 'g', at: 9_000 }, consumed: false },
    { name: 'single keys off: g i does nothing', event: key('i'), pending: { key: 'g', at: 9_000 }, options: { singleKeys: false }, consumed: false },
  ];
  it.each(cases)('$name', ({ scheme = 'quorvel', event, options, pending, action, consumed }) => {
    const result = matchShortcut(event, scheme, pending, { ...base, ...options });
    expect(result.action).toBe(action);
    expect(result.consumed).toBe(consumed);
  });

  it('keeps a prefix for g, forms nothing with single keys off, and keeps the prefix over a bare modifier', () => {
    expect(matchShortcut(key('g'), 'quorvel', undefined, base)).toEqual({ seq: { key: 'g', at: 10_000 }, consumed: true });
    expect(matchShortcut(key('g'), 'microsoft', undefined, base)).toEqual({ consumed: false });
    expect(matchShortcut(key('g'), 'quorvel', undefined, { ...base, singleKeys: false })).toEqual({ consumed: false });
    const pending = { key: 'g', at: 9_900 };
    expect(matchShortcut(key('Shift', { shiftKey: true }), 'quorvel', pending, base)).toEqual({ seq: pending, consumed: false });
  });
});

describe('binding display', () => {
  it.each([
    { keys: 'Mod+Shift+R', apple: false, want: 'Strg+Umschalt+R' },
    { keys: 'Mod+Shift+R', apple: true, want: '⌘⇧R' },
    { keys: 'Alt+x', apple: true, want: '⌥X' },
    { keys: 'g i', apple: false, want: 'G dann I' },
    { keys: 'Delete', apple: false, want: 'Entf' },
    { keys: 'Shift+MacBackspace', apple: true, want: '⇧⌫' },
    { keys: 'Backspace', apple: false, want: 'Rücktaste' },
    { keys: 'ArrowDown', apple: false, want: '↓' },
    { keys: 'Insert', apple: false, want: 'Einfg' },
    { keys: 'Escape', apple: false, want: 'Esc' },
    { keys: 'Mod+,', apple: false, want: 'Strg+,' },
  ])('$keys on apple=$apple → $want', ({ keys, apple, want }) => {
    expect(formatBinding(keys, apple)).toBe(want);
  });

  it('hides Delete on Apple and the Mac form elsewhere', () => {
    expect(bindingTexts('delete', 'quorvel', true, false)).toEqual(['Entf', '#']);
    expect(bindingTexts('delete', 'quorvel', true, true)).toEqual(['⌫', '#']);
    expect(bindingTexts('archive', 'microsoft', true, true)).toEqual([]);
    expect(bindingTexts('goInbox', 'quorvel', false, false)).toEqual([]);
  });
});

describe('scheme tables', () => {
  it('falls back to the default scheme for unknown stored values', () => {
    expect(['gmail', 'microsoft', 'quorvel', 'outlook', '', undefined].map(normalizeScheme)).toEqual([
      'gmail', 'microsoft', 'quorvel', 'quorvel', 'quorvel', 'quorvel',
    ]);
  });

  it('binds only known actions and lists the palette before the link command', () => {
    const known = new Set(SHORTCUT_ACTIONS.map((a) => a.id));
    for (const scheme of ['quorvel', 'gmail', 'microsoft'] as const) {
      const bindings = schemeBindings(scheme);
      expect(bindings.every((b) => known.has(b.action))).toBe(true);
      const modK = bindings.filter((b) => b.keys === 'Mod+K').map((b) => b.action);
      expect(modK).toEqual(['palette', 'insertLink']);
    }
  });
});

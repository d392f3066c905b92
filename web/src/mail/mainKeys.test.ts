import { describe, expect, it } from 'vitest';
import { matchMainKey, type KeyLike } from './mainKeys.ts';

function press(key: string, mods: Partial<KeyLike> = {}, target: EventTarget | null = document.body): KeyLike {
  return { key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, target, ...mods };
}

describe('main screen keys', () => {
  it.each([
    ['Ctrl+N', press('n', { ctrlKey: true }), 'compose'],
    ['Cmd+N', press('n', { metaKey: true }), 'compose'],
    ['N', press('n'), 'compose'],
    ['C', press('c'), 'compose'],
    ['Ctrl+Z', press('z', { ctrlKey: true }), 'undo'],
    ['Z', press('z'), 'undo'],
    ['R', press('r'), 'reply'],
    ['Shift+R', press('R', { shiftKey: true }), 'replyAll'],
    ['A', press('a'), 'replyAll'],
    ['F', press('f'), 'forward'],
    ['Caps Lock R', press('R'), 'reply'],
    ['Ctrl+Shift+Z', press('Z', { ctrlKey: true, shiftKey: true }), undefined],
    ['Ctrl+R (the browser reload)', press('r', { ctrlKey: true }), undefined],
    ['Ctrl+F (find)', press('f', { ctrlKey: true }), undefined],
    ['AltGr+F', press('f', { ctrlKey: true, altKey: true }), undefined],
    ['Shift+A', press('A', { shiftKey: true }), undefined],
    ['Enter', press('Enter'), undefined],
  ])('%s', (_name, event, action) => {
    expect(matchMainKey(event)).toBe(action);
  });

  it('leaves every key to text fields, editable areas and selects', () => {
    const fields = ['<input>', '<textarea></textarea>', '<select></select>', '<div contenteditable="true"><p>x</p></div>'];
    for (const html of fields) {
      const holder = document.createElement('div');
      holder.innerHTML = html;
      document.body.append(holder);
      const target = holder.querySelector('p') ?? holder.firstElementChild!;
      expect(matchMainKey(press('n', { ctrlKey: true }, target))).toBeUndefined();
      expect(matchMainKey(press('r', {}, target))).toBeUndefined();
      holder.remove();
    }
    const off = document.createElement('div');
    off.setAttribute('contenteditable', 'false');
    expect(matchMainKey(press('r', {}, off))).toBe('reply');
  });
});

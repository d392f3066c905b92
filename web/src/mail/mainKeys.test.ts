import { describe, expect, it } from 'vitest';
import { isEditableTarget } from './mainKeys.ts';

describe('editable key targets', () => {
  it('takes text fields, editable areas and selects as editable, not other elements', () => {
    const fields = ['<input>', '<textarea></textarea>', '<select></select>', '<div contenteditable="true"><p>x</p></div>'];
    for (const html of fields) {
      const holder = document.createElement('div');
      holder.innerHTML = html;
      document.body.append(holder);
      const target = holder.querySelector('p') ?? holder.firstElementChild!;
      expect(isEditableTarget(target), html).toBe(true);
      holder.remove();
    }
    const off = document.createElement('div');
    off.setAttribute('contenteditable', 'false');
    expect(isEditableTarget(off)).toBe(false);
    expect(isEditableTarget(document.body)).toBe(false);
    expect(isEditableTarget(null)).toBe(false);
  });
});

// The reader's cut of a very long body: where it cuts and that it never splits a character.
import { describe, expect, it } from 'vitest';
import { LONG_BODY_CHARS, shownContent } from './BodyView.tsx';

describe('the shown part of a body', () => {
  it('keeps a body up to the limit whole and cuts a longer one there, never inside a character', () => {
    expect(shownContent('kurz')).toEqual({ text: 'kurz', cut: false });
    const exact = 'a'.repeat(LONG_BODY_CHARS);
    expect(shownContent(exact)).toEqual({ text: exact, cut: false });
    const long = shownContent('b'.repeat(LONG_BODY_CHARS + 10));
    expect(long.cut).toBe(true);
    expect(long.text).toHaveLength(LONG_BODY_CHARS);
    // An emoji (a surrogate pair) across the limit stays out whole.
    const emoji = shownContent('c'.repeat(LONG_BODY_CHARS - 1) + '😀' + 'd');
    expect(emoji.text).toBe('c'.repeat(LONG_BODY_CHARS - 1));
  });
});

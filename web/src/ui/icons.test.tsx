import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/react';
import { ICONS, Icon } from './icons.tsx';
import { inputExamples } from '../core/inputExamples.ts';

describe('icons', () => {
  it('has every name the views use, drawn as hidden line art', () => {
    const wanted =
      'mail calendar contacts paperclip corvida phone cloud printer chat reminder megaphone sparkle settings command search flag pin trash read check send draft archive junk folder home globe eye lock link download bold italic underline listBullet listNumber briefcase quote alignLeft alignCenter alignRight';
    expect(ICONS.join(' ')).toBe(wanted);
    for (const name of ICONS) {
      const { container, unmount } = render(<Icon name={name} />);
      const svg = container.querySelector('svg')!;
      expect(svg.getAttribute('aria-hidden')).toBe('true');
      expect(svg.getAttribute('width')).toBe('20');
      expect(svg.querySelectorAll('path').length).toBeGreaterThan(0);
      unmount();
    }
  });
});

describe('input examples', () => {
  it.each([
    ['de', 'Do 14 Uhr, in 3 Tagen, 20.11. 9:00', 'von:anna hat:anhang', '-ist:vip'],
    ['en', 'Thu 2pm, in 3 days, 20.11. 9:00', 'from:anna has:attachment', '-is:vip'],
    ['fr', 'Thu 2pm, in 3 days, 20.11. 9:00', 'from:anna has:attachment', '-is:vip'],
  ])('%s', (language, later, search, not) => {
    const examples = inputExamples(language);
    expect([examples.later, examples.search, examples.sectionNot]).toEqual([later, search, not]);
  });
});

import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { AdChip } from './AdChip.tsx';
import type { MailClass } from './classify.ts';

const reasons = [{ code: 'oneClick', text: 'Abmelden mit einem Klick (Pflicht für Werbeversender)', strong: true }];

describe('AdChip', () => {
  afterEach(cleanup);

  it.each<[string, MailClass, string | null]>([
    ['confident advertising', { cls: 'werbung', confidence: 0.95, reasons, bulk: 9 }, 'Werbung'],
    ['a guess the user confirmed', { cls: 'newsletter', confidence: 1, reasons: [], bulk: 0, byUser: true }, 'Newsletter'],
    ['a guess', { cls: 'werbung', confidence: 0.6, reasons, bulk: 4 }, null],
    ['personal mail', { cls: 'persoenlich', confidence: 0.9, reasons: [], bulk: 0 }, null],
    ['a confident transaction', { cls: 'transaktion', confidence: 0.9, reasons: [], bulk: 3 }, null],
  ])('%s', (_name, result, label) => {
    const view = render(<AdChip result={result} />);
    const chip = view.container.querySelector('.ad-chip');
    expect(chip?.textContent ?? null).toBe(label);
    if (chip) {
      expect(chip.getAttribute('title')).toBe(label === 'Werbung' ? 'Werbung\n• Abmelden mit einem Klick (Pflicht für Werbeversender)' : 'Newsletter');
      expect(chip.getAttribute('aria-label')).toBe(`${label} – Warum? ${chip.getAttribute('title')}`);
    }
  });
});

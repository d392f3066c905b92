import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FindInMail } from './FindInMail.tsx';
import { PlainMailText } from './PlainMailText.tsx';

afterEach(() => cleanup());

describe('find bar', () => {
  it('marks the hits of a text body and steps through them cyclically with F3 and Shift+F3', async () => {
    vi.useFakeTimers();
    try {
      render(
        <FindInMail searchText="müller">
          <PlainMailText messageId="k:1" text={'Hallo Herr Mueller,\n> Frau MÜLLER schrieb'} />
        </FindInMail>,
      );
      await act(async () => void vi.advanceTimersByTime(30));
      const bar = screen.getByRole('region', { name: 'Suchtreffer im Text' });
      const marks = document.querySelectorAll('mark[data-search-hit]');
      expect([...marks].map((m) => m.textContent)).toEqual(['Mueller', 'MÜLLER']);
      expect(bar.textContent).toContain('1 von 2');
      fireEvent.keyDown(document, { key: 'F3' });
      expect(bar.textContent).toContain('2 von 2');
      fireEvent.keyDown(document, { key: 'F3' });
      expect(bar.textContent).toContain('1 von 2');
      fireEvent.keyDown(document, { key: 'F3', shiftKey: true });
      expect(bar.textContent).toContain('2 von 2');
      fireEvent.click(screen.getByRole('button', { name: 'Nächster Treffer (F3)' }));
      expect(bar.textContent).toContain('1 von 2');
    } finally {
      vi.useRealTimers();
    }
  }, 20_000);

  it('shows no bar and no marks without a search or for a one-letter term', () => {
    render(
      <FindInMail searchText="a">
        <PlainMailText messageId="k:1" text="a a a" />
      </FindInMail>,
    );
    expect(screen.queryByRole('region', { name: 'Suchtreffer im Text' })).toBeNull();
    expect(document.querySelector('mark')).toBeNull();
  });
});

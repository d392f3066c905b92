import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ReadingPaneProps } from './ReadingPane.tsx';

// The reader's chunk, held back until the test lets it land.
const chunk = vi.hoisted(() => {
  let release!: () => void;
  const landed = new Promise<void>((resolve) => (release = resolve));
  return { imported: 0, landed, release: () => release() };
});
vi.mock('./ReadingPane.tsx', async () => {
  chunk.imported += 1;
  await chunk.landed;
  return { ReadingPane: ({ messageId }: Pick<ReadingPaneProps, 'messageId'>) => <section aria-label="Leser">Nachricht {messageId ?? 'keine'}</section> };
});

const { ReadingPaneSlot } = await import('./ReadingPaneSlot.tsx');

afterEach(cleanup);

function slot(messageId: string | null) {
  return <ReadingPaneSlot {...({ messageId } as ReadingPaneProps)} />;
}

describe('ReadingPaneSlot', () => {
  it('draws the empty state without the reader, the busy state while it loads, and keeps the reader once there', async () => {
    const view = render(slot(null));
    expect(screen.getByText('Wählen Sie eine Nachricht aus, um sie zu lesen.')).toBeTruthy();
    expect(chunk.imported).toBe(0);

    view.rerender(slot('m1'));
    const busy = screen.getByRole('region', { name: 'Lesebereich' });
    expect(busy.getAttribute('aria-busy')).toBe('true');
    expect(busy.textContent).toBe('Wird geladen …');
    await vi.waitFor(() => expect(chunk.imported).toBe(1));

    await act(async () => chunk.release());
    expect((await screen.findByRole('region', { name: 'Leser' })).textContent).toBe('Nachricht m1');

    // Deselecting keeps the loaded reader mounted: it draws its own empty state.
    view.rerender(slot(null));
    expect(screen.getByRole('region', { name: 'Leser' }).textContent).toBe('Nachricht keine');
    expect(chunk.imported).toBe(1);
  });
});

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PullIndicator, usePullToRefresh } from './pullRefresh.tsx';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function List({ onRefresh }: { onRefresh: () => Promise<unknown> }) {
  const ref = useRef<HTMLDivElement>(null);
  const phase = usePullToRefresh(ref, onRefresh);
  return (
    <>
      <PullIndicator phase={phase} />
      <div ref={ref} data-testid="list" />
    </>
  );
}

const pull = (node: HTMLElement, dx: number, dy: number) => {
  fireEvent.touchStart(node, { touches: [{ clientX: 100, clientY: 100 }] });
  fireEvent.touchMove(node, { touches: [{ clientX: 100 + dx / 2, clientY: 100 + dy / 2 }] });
  fireEvent.touchMove(node, { touches: [{ clientX: 100 + dx, clientY: 100 + dy }] });
};

describe('pull to refresh', () => {
  it.each([
    { name: 'a short pull only invites', dx: 0, dy: 40, text: 'Zum Aktualisieren nach unten ziehen', runs: false },
    { name: 'a pull of 80 px is armed and runs on release', dx: 0, dy: 80, text: 'Loslassen zum Aktualisieren', runs: true },
    { name: 'a mostly sideways move is a swipe, not a pull', dx: 80, dy: 40, text: undefined, runs: false },
    { name: 'an upward move is scrolling', dx: 0, dy: -80, text: undefined, runs: false },
  ])('$name', async ({ dx, dy, text, runs }) => {
    vi.useFakeTimers();
    const onRefresh = vi.fn(() => Promise.resolve());
    render(<List onRefresh={onRefresh} />);
    const list = screen.getByTestId('list');
    pull(list, dx, dy);
    expect(screen.queryByRole('status')?.textContent).toBe(text);
    fireEvent.touchEnd(list);
    expect(onRefresh).toHaveBeenCalledTimes(runs ? 1 : 0);
    if (!runs) return expect(screen.queryByRole('status')).toBeNull();
    expect(screen.getByRole('status').textContent).toBe('Wird aktualisiert …');
    // Shown for at least 450 ms, even when the sync is quicker.
    await act(async () => void (await vi.advanceTimersByTimeAsync(400)));
    expect(screen.getByRole('status').textContent).toBe('Wird aktualisiert …');
    await act(async () => void (await vi.advanceTimersByTimeAsync(100)));
    expect(screen.queryByRole('status')).toBeNull();
  });
});

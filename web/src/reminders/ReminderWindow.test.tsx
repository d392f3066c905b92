// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bellBadge } from './ReminderBell.tsx';
import { ReminderWindow, type ReminderWindowProps } from './ReminderWindow.tsx';
import type { ReminderItem } from './logic.ts';

afterEach(cleanup);

function item(id: string, minutesAgo: number): ReminderItem {
  const due = new Date(Date.now() - minutesAgo * 60_000).toISOString();
  return { key: 'mail:mid:' + id + '|' + due, kind: 'mail', title: 'Mail ' + id, remindAt: due, dueAt: due, source: 'mail', messageId: 'konto1:' + id };
}

function show(due: ReminderItem[], patch: Partial<ReminderWindowProps> = {}) {
  const props = { due, mode: 'window' as const, onModeChange: vi.fn(), onClose: vi.fn(), dismiss: vi.fn(() => vi.fn()), snooze: vi.fn(), onOpenItem: vi.fn(), ...patch };
  render(<ReminderWindow {...props} />);
  return props;
}

const rows = () => screen.getAllByRole('option');

describe('ReminderWindow', () => {
  it.each([
    [[], 'Keine fälligen Erinnerungen'],
    [[item('a', 1)], '1 Erinnerung'],
    [[item('a', 1), item('b', 2), item('c', 90)], '3 Erinnerungen'],
  ])('counts in the header (%#)', (due, text) => {
    show(due);
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe(text);
  });

  it('works by keyboard: arrows wrap, S opens the snooze menu, Entf dismisses with undo, Escape closes', () => {
    const undo = vi.fn();
    const props = show([item('a', 1), item('b', 2), item('c', 90)], { dismiss: vi.fn(() => undo) });
    expect(screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual(['Jetzt', 'Früher fällig']);
    rows()[0]!.focus();
    fireEvent.keyDown(rows()[0]!, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(rows()[2]);
    fireEvent.keyDown(rows()[2]!, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(rows()[0]);
    fireEvent.keyDown(rows()[0]!, { key: 'ArrowDown', shiftKey: true });
    expect(screen.getByText('2 ausgewählt')).toBeTruthy();

    fireEvent.keyDown(rows()[1]!, { key: 's' });
    const menu = screen.getByRole('menu');
    expect(document.activeElement?.textContent).toBe('In 5 Minuten');
    fireEvent.keyDown(menu, { key: 'ArrowUp' });
    expect(document.activeElement?.textContent).toBe('Morgen früh');
    // Escape closes only the menu.
    fireEvent.keyDown(menu, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(props.onClose).not.toHaveBeenCalled();

    fireEvent.keyDown(rows()[1]!, { key: 's' });
    fireEvent.click(screen.getByRole('menuitem', { name: 'In 1 Stunde' }));
    expect(props.snooze).toHaveBeenCalledWith([expect.objectContaining({ title: 'Mail a' }), expect.objectContaining({ title: 'Mail b' })], '1h');

    fireEvent.keyDown(rows()[2]!, { key: 'Delete' });
    expect(props.dismiss).toHaveBeenCalledWith([expect.objectContaining({ title: 'Mail c' })]);
    expect(screen.getByRole('status').textContent).toContain('Erinnerung geschlossen');
    fireEvent.click(screen.getByRole('button', { name: 'Rückgängig' }));
    expect(undo).toHaveBeenCalledOnce();

    fireEvent.keyDown(rows()[0]!, { key: 'Escape' });
    expect(props.onClose).toHaveBeenCalledOnce();
  });

  it('opens an item with Enter and closes; the bell caps its badge at 99+', () => {
    const props = show([item('a', 1)]);
    rows()[0]!.focus();
    fireEvent.keyDown(rows()[0]!, { key: 'Enter' });
    expect(props.onOpenItem).toHaveBeenCalledWith(expect.objectContaining({ title: 'Mail a' }));
    expect(props.onClose).toHaveBeenCalled();
    expect([bellBadge(7), bellBadge(99), bellBadge(100)]).toEqual(['7', '99', '99+']);
  });
});

import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { localMutedThreadStore, MUTED_KEY, readMutedMap, type MutedMap } from '../store/muted.ts';
import { MutedConversations } from './mutedList.tsx';

const timers = { setTimer: () => 0, clearTimer: () => undefined };

function entries(n: number): MutedMap {
  const map: MutedMap = {};
  for (let i = 0; i < n; i++) map[`c:a:${i}`] = { muted: true, at: new Date(Date.UTC(2026, 0, 1 + i)).toISOString(), subject: `Thema ${i}` };
  return map;
}

describe('MutedConversations', () => {
  beforeEach(() => localStorage.clear());
  afterEach(cleanup);

  it('says so when nothing is muted', () => {
    const view = render(<MutedConversations store={localMutedThreadStore({ timers })} />);
    expect(view.getByText(/Keine Unterhaltung stummgeschaltet/)).toBeTruthy();
    expect(view.queryByRole('searchbox')).toBeNull();
  });

  it('lists newest first, filters by subject, shows 20 until asked for all, and unmutes at once', () => {
    localStorage.setItem(MUTED_KEY, JSON.stringify({ ...entries(25), 'c:a:x': { muted: false, at: '2026-03-01T00:00:00.000Z', subject: 'Aufgehoben' } }));
    const view = render(<MutedConversations store={localMutedThreadStore({ timers })} />);
    const subjects = () => view.container.querySelectorAll('.settings-muted-subject');
    expect(subjects()).toHaveLength(20);
    expect(subjects()[0]!.textContent).toBe('Thema 24');
    expect(view.queryByText('Aufgehoben')).toBeNull();
    fireEvent.click(view.getByRole('button', { name: 'Alle 25 anzeigen' }));
    expect(subjects()).toHaveLength(25);

    fireEvent.change(view.getByRole('searchbox', { name: 'Filtern' }), { target: { value: 'THEMA 3' } });
    expect([...subjects()].map((s) => s.textContent)).toEqual(['Thema 3']);
    act(() => fireEvent.click(view.getByRole('button', { name: 'Aufheben' })));
    expect(readMutedMap(localStorage.getItem(MUTED_KEY))['c:a:3']?.muted).toBe(false);
    expect(view.getByText('Keine Treffer.')).toBeTruthy();
  });
});

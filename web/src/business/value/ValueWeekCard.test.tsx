import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { localDay, readValueCounters, recordValue, setValueOff } from '../../core/valueCounters.ts';
import { ValueWeekCard } from './ValueWeekCard.tsx';

afterEach(() => {
  cleanup();
  act(() => setValueOff(false));
  localStorage.clear();
});

describe('ValueWeekCard', () => {
  it('stays away below three events, then shows two time rows and the best other row', () => {
    const { container } = render(<ValueWeekCard onNotice={() => undefined} />);
    act(() => recordValue('trackersBlocked', 2));
    expect(container.textContent).toBe('');
    act(() => {
      recordValue('adsCleaned', 10);
      recordValue('meetingSlots', 1);
      recordValue('snippets', 1);
      recordValue('muted', 4);
    });
    const rows = [...container.querySelectorAll('.today-list li')].map((li) => li.textContent);
    // High estimates: meetingSlots 180 s, adsCleaned 60 s, snippets 45 s; of the others muted (4) beats trackers (2).
    expect(rows).toEqual(['1 Termine über Zeitvorschläge gefunden', '10 Werbemails und Newsletter aufgeräumt', '4 Unterhaltungen stummgeschaltet']);
  });

  it('collapses for the week and hides with an undo', () => {
    act(() => recordValue('adsCleaned', 30));
    const notices: { text: string; undo?: () => void }[] = [];
    const { container } = render(<ValueWeekCard onNotice={(text, undo) => notices.push({ text, ...(undo ? { undo } : {}) })} />);
    fireEvent.click(screen.getByRole('button', { name: 'Für diese Woche einklappen' }));
    expect(readValueCounters().cardCollapsed).toMatch(/^\d{4}-\d{2}-\d{2}$/);
    expect(readValueCounters().cardCollapsed! <= localDay()).toBe(true);
    expect(container.textContent).toContain('Geschätzt etwa 1–3 Minuten gespart');
    fireEvent.click(screen.getByRole('button', { name: 'Wochenübersicht ausblenden' }));
    expect(container.textContent).toBe('');
    expect(notices[0]!.text).toBe('Ausgeblendet – wieder einschalten unter Profil › Ihr Nutzen.');
    act(() => notices[0]!.undo!());
    expect(container.textContent).toContain('Ihr Nutzen diese Woche');
  });

  it('opens the report from its head', () => {
    act(() => recordValue('adsCleaned', 3));
    const open = vi.fn();
    window.addEventListener('quorvel:value-open', open);
    render(<ValueWeekCard onNotice={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: /Ihr Nutzen diese Woche/ }));
    expect(open).toHaveBeenCalledTimes(1);
    window.removeEventListener('quorvel:value-open', open);
  });
});

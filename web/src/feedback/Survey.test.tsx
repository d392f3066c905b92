import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SurveyDialog } from './Survey.tsx';
import { configureFeedback } from './send.ts';
import { readSurvey } from './survey.ts';

const bodies: { answers: number[] }[] = [];
beforeEach(() => {
  localStorage.clear();
  bodies.length = 0;
  configureFeedback({
    gatewayUrl: () => 'http://gateway.test',
    fetch: async (_url, init) => {
      bodies.push(JSON.parse(String(init.body)));
      return new Response('{}', { status: 200 });
    },
  });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('survey dialog', () => {
  it('enables sending only with all ten answers, and sends them', async () => {
    render(<SurveyDialog onClose={vi.fn()} />);
    const send = screen.getByRole('button', { name: 'Senden' }) as HTMLButtonElement;
    const groups = screen.getAllByRole('radiogroup');
    groups.slice(0, 9).forEach((g) => fireEvent.click(g.querySelectorAll('input')[2]!));
    expect(screen.getByText('Noch 1 Aussagen offen.')).toBeTruthy();
    expect(send.disabled).toBe(true);
    fireEvent.click(groups[9]!.querySelectorAll('input')[2]!);
    expect(send.disabled).toBe(false);
    fireEvent.click(send);
    await screen.findByText(/Wir fragen frühestens im nächsten Quartal wieder/);
    expect(bodies[0]?.answers).toEqual(Array(10).fill(3));
    expect(readSurvey().doneQuarter).toMatch(/^\d{4}-Q[1-4]$/);
  });

  it('on a small screen shows one statement at a time and moves on 220 ms after an answer', () => {
    vi.stubGlobal('innerWidth', 600);
    vi.useFakeTimers();
    render(<SurveyDialog onClose={vi.fn()} />);
    expect(screen.getByText('Aussage 1 von 10')).toBeTruthy();
    expect(screen.getAllByRole('radiogroup')).toHaveLength(1);
    fireEvent.click(screen.getByRole('radiogroup').querySelectorAll('input')[4]!);
    act(() => { vi.advanceTimersByTime(200); });
    expect(screen.getByText('Aussage 1 von 10')).toBeTruthy();
    act(() => { vi.advanceTimersByTime(30); });
    expect(screen.getByText('Aussage 2 von 10')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Zurück' }));
    expect((screen.getByRole('radiogroup').querySelectorAll('input')[4] as HTMLInputElement).checked).toBe(true);
  });

  it('closing without sending counts as "Später"', () => {
    const onClose = vi.fn();
    render(<SurveyDialog onClose={onClose} />);
    fireEvent.click(screen.getByRole('button', { name: 'Abbrechen' }));
    expect(onClose).toHaveBeenCalledWith(false);
    expect(readSurvey().snoozeUntil).toBeGreaterThan(Date.now());
  });
});

import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetUsageForTests, usageConsent } from '../core/usage.ts';
import { FeedbackLayer } from './FeedbackLayer.tsx';
import { SURVEY_KEY, readSurvey } from './survey.ts';

beforeEach(() => {
  localStorage.clear();
  resetUsageForTests();
  vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'clearTimeout', 'clearInterval', 'Date'] });
  vi.setSystemTime(new Date(2026, 10, 16, 10));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('feedback layer invitations', () => {
  it('offers the usage numbers after 3 active days and 3 minutes, once per page load', () => {
    localStorage.setItem(SURVEY_KEY, JSON.stringify({ activeDays: 2, firstDay: '2026-11-14', lastDay: '2026-11-15' }));
    render(<FeedbackLayer onOpenWhatsNew={vi.fn()} />);
    expect(readSurvey().activeDays).toBe(3);
    act(() => { vi.advanceTimersByTime(2 * 60_000); });
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => { vi.advanceTimersByTime(60_000); });
    fireEvent.click(screen.getByRole('button', { name: 'Nein, danke' }));
    expect(usageConsent()).toBe('off');
    act(() => { vi.advanceTimersByTime(10 * 60_000); });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('offers the survey to a regular user, and "Später" snoozes it', () => {
    localStorage.setItem(SURVEY_KEY, JSON.stringify({ activeDays: 12, firstDay: '2026-10-01', lastDay: '2026-11-15' }));
    render(<FeedbackLayer onOpenWhatsNew={vi.fn()} />);
    act(() => { vi.advanceTimersByTime(5 * 60_000); });
    expect(screen.getByRole('dialog', { name: 'Wie gut lässt sich Quorvel.app bedienen?' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Später' }));
    expect(readSurvey().snoozedQuarter).toBe('2026-Q4');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

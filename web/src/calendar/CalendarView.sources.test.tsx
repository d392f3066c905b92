// The calendar's own read-only sources: the German holidays and the
// subscriptions, online and offline, and a feed that fails beside others.
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import type { Services } from '../services/contracts.ts';
import { CalendarView, VIEW_KEY } from './CalendarView.tsx';
import { saveIcsSubscriptions } from './model/icsSubscriptions.ts';
import type { CalendarBackend, CalendarInfo } from './model/types.ts';

const NOW = () => new Date(2025, 9, 1, 10); // Wednesday 1 October 2025

function backend(calendars: CalendarInfo[]): CalendarBackend {
  return {
    kind: 'local',
    ownerId: 'k',
    listCalendars: async () => calendars,
    listEvents: async () => [
      { id: 'k:1', accountId: 'k', subject: 'Abstimmung', start: new Date(2025, 9, 2, 10).toISOString(), end: new Date(2025, 9, 2, 11).toISOString(), attendees: [] },
    ],
  };
}

const services = (calendar: CalendarBackend) => ({ calendar, calendarLabel: 'Kalender', meetings: [] }) as unknown as Services;

async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem(VIEW_KEY, JSON.stringify('week'));
});
afterEach(cleanup);

it('shows the holidays and names a subscription that fails while the rest shows', async () => {
  saveIcsSubscriptions([{ id: 'ics:a', name: 'Verein', url: 'https://club.example/a.ics', color: '#16a085', enabled: true }]);
  render(<CalendarView services={services(backend([{ id: 'main', name: 'Kalender', isDefault: true }]))} now={NOW} />);
  await settle();
  expect(screen.getByRole('checkbox', { name: 'Feiertage in Deutschland' })).toHaveProperty('checked', true);
  expect(screen.getByRole('checkbox', { name: 'Verein' })).toHaveProperty('checked', true);
  expect(document.body.textContent).toContain('Tag der Deutschen Einheit');
  expect(document.body.textContent).toContain('Abstimmung');
  // this page has no gateway for subscriptions: the feed names itself
  expect(screen.getAllByRole('alert').map((alert) => alert.textContent)).toEqual([
    '„Verein“ konnte nicht geladen werden: Diese Funktion braucht den Quorvel-Server, der in dieser Version nicht eingerichtet ist.',
  ]);
});

it('shows only the device sources offline and leaves out its holidays when a server calendar holds them', async () => {
  render(<CalendarView services={services(backend([{ id: 'main', name: 'Kalender', isDefault: true }]))} now={NOW} online={false} />);
  await settle();
  expect(document.body.textContent).toContain('Tag der Deutschen Einheit');
  expect(document.body.textContent).not.toContain('Abstimmung');
  cleanup();
  render(<CalendarView services={services(backend([{ id: 'main', name: 'Kalender', isDefault: true }, { id: 'f', name: 'Feiertage' }]))} now={NOW} />);
  await settle();
  expect(screen.queryByRole('checkbox', { name: 'Feiertage in Deutschland' })).toBeNull();
  expect(screen.getByRole('checkbox', { name: 'Feiertage' })).toBeTruthy();
});

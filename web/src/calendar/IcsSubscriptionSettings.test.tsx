import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { IcsSubscriptionSettings } from './IcsSubscriptionSettings.tsx';
import { icsSubscriptionList, saveIcsSubscriptions } from './model/icsSubscriptions.ts';

beforeEach(() => localStorage.clear());
afterEach(cleanup);

const add = (address: string) => {
  fireEvent.change(screen.getByLabelText('Adresse'), { target: { value: address } });
  fireEvent.keyDown(screen.getByLabelText('Adresse'), { key: 'Enter' });
};

it('says what is wrong with an address and stores nothing', async () => {
  render(<IcsSubscriptionSettings />);
  for (const [address, text] of [
    ['http://example.org/a.ics', 'Nur verschlüsselte Adressen (https:// oder webcal://) sind möglich.'],
    ['ftp://example.org/a.ics', 'Bitte eine Adresse mit https:// oder webcal:// angeben.'],
    ['https://user:pass@example.org/a.ics', 'Die Adresse ist ungültig.'],
    // this page has no gateway: the calendar cannot be loaded
    ['webcal://example.org/a.ics', 'Kalender konnte nicht geladen werden: Diese Funktion braucht den Quorvel-Server, der in dieser Version nicht eingerichtet ist.'],
  ]) {
    add(address!);
    expect((await screen.findByRole('alert')).textContent).toBe(text);
  }
  saveIcsSubscriptions([{ id: 'ics:1', name: 'Verein', url: 'https://example.org/a.ics', color: '#8e44ad', enabled: true }]);
  add('webcal://EXAMPLE.org/a.ics');
  expect((await screen.findByRole('alert')).textContent).toBe('Dieser Kalender ist schon abonniert.');
  expect(icsSubscriptionList()).toHaveLength(1);
});

it('switches, masks and removes a subscription at once', async () => {
  saveIcsSubscriptions([
    { id: 'ics:1', name: 'Privat', url: 'https://calendar.google.com/calendar/ical/me%40gmail.com/private-abc123/basic.ics', color: '#8e44ad', enabled: true },
  ]);
  render(<IcsSubscriptionSettings />);
  const box = screen.getByRole('checkbox', { name: '„Privat“ anzeigen' });
  expect(box.getAttribute('title')).toBe('calendar.google.com/calendar/ical/me%40gmail.com/private-…/basic.ics');
  expect(document.body.textContent).not.toContain('abc123');
  fireEvent.click(box);
  expect(icsSubscriptionList()[0]!.enabled).toBe(false);
  fireEvent.click(screen.getByRole('button', { name: 'Entfernen' }));
  const dialog = await screen.findByRole('alertdialog');
  expect(dialog.textContent).toContain('Abo „Privat“ entfernen?');
  await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Abo entfernen' })));
  await act(async () => Promise.resolve());
  expect(icsSubscriptionList()).toEqual([]);
  expect(screen.queryByRole('checkbox', { name: '„Privat“ anzeigen' })).toBeNull();
});

it('offers a region for a suggested feed before it subscribes', () => {
  render(<IcsSubscriptionSettings />);
  fireEvent.click(screen.getByRole('button', { name: 'Schulferien Deutschland' }));
  const subscribe = screen.getByRole('button', { name: 'Abonnieren' });
  expect(subscribe).toHaveProperty('disabled', true);
  fireEvent.change(screen.getByLabelText('Bundesland'), { target: { value: 'DE-BY' } });
  expect(subscribe).toHaveProperty('disabled', false);
  fireEvent.click(screen.getByRole('button', { name: 'Feiertage Österreich' }));
  expect(screen.queryByLabelText('Bundesland')).toBeNull();
  expect(screen.getByRole('button', { name: 'Abonnieren' })).toHaveProperty('disabled', false);
});

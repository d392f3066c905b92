import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Services } from '../services/contracts.ts';
import { EventDialog } from './EventDialog.tsx';
import type { CalendarBackend, CalendarEvent } from './model/types.ts';

const occurrence: CalendarEvent = {
  id: 'a:e3',
  accountId: 'a',
  calendarId: 'main',
  subject: 'Vertrieb',
  start: '2026-05-04T07:00:00.000Z',
  end: '2026-05-04T10:00:00.000Z',
  isRecurring: true,
  seriesMasterId: 'serie-1',
  attendees: [],
};

function setup(existing?: CalendarEvent) {
  const backend = {
    kind: 'local',
    ownerId: 'a',
    listEvents: vi.fn(async () => []),
    createEvent: vi.fn(async () => occurrence),
    updateEvent: vi.fn(async () => occurrence),
    deleteEvent: vi.fn(async () => undefined),
  } satisfies CalendarBackend;
  const services = {
    calendar: backend,
    calendarLabel: 'Auf diesem Gerät',
    meetings: [],
    account: { id: 'a', address: 'me@firma.example', displayName: 'Ich', kind: 'demo' },
    engine: { listCategories: async () => [] },
    db: { contacts: { toArray: async () => [] } },
  } as unknown as Services;
  const handlers = { onClose: vi.fn(), onCreated: vi.fn(), onUpdated: vi.fn(), onDeleted: vi.fn() };
  render(<EventDialog services={services} online request={{ kind: 'appointment' }} {...(existing ? { existing } : {})} {...handlers} />);
  return { backend, handlers, dialog: screen.getByRole('dialog', { name: existing ? 'Termin bearbeiten' : 'Neuer Termin' }) };
}

afterEach(cleanup);

describe('event editor', () => {
  it('deleting one occurrence of a series without attendees asks about that event and deletes only it', async () => {
    const { backend, handlers, dialog } = setup(occurrence);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Löschen' }));
    const question = await screen.findByRole('alertdialog');
    within(question).getByText('Termin „Vertrieb“ löschen?');
    fireEvent.click(within(question).getByRole('button', { name: 'Löschen' }));
    await vi.waitFor(() => expect(handlers.onDeleted).toHaveBeenCalledWith(occurrence, false));
    expect(backend.deleteEvent).toHaveBeenCalledWith(occurrence);
  });

  it('the whole series deletes the series master', async () => {
    const { backend, handlers, dialog } = setup(occurrence);
    fireEvent.click(within(dialog).getByRole('radio', { name: 'Ganze Serie' }));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Löschen' }));
    const question = await screen.findByRole('alertdialog');
    within(question).getByText('Ganze Serie „Vertrieb“ löschen?');
    fireEvent.click(within(question).getByRole('button', { name: 'Serie löschen' }));
    await vi.waitFor(() => expect(handlers.onDeleted).toHaveBeenCalledWith(occurrence, true));
    expect(backend.deleteEvent).toHaveBeenCalledWith({ ...occurrence, id: 'serie-1' });
  });

  it('saving an unchanged event closes without a request', async () => {
    const { backend, handlers, dialog } = setup(occurrence);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Speichern & schließen' }));
    await vi.waitFor(() => expect(handlers.onClose).toHaveBeenCalled());
    expect(backend.updateEvent).not.toHaveBeenCalled();
  });

  it('a bad address and an end before the start get their text, and the form keeps its input', async () => {
    const { backend, dialog } = setup();
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Titel' }), { target: { value: 'Planung "Q3"' } });
    fireEvent.change(within(dialog).getByLabelText('Teilnehmende'), { target: { value: 'jana@firma.example, kein-at' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Speichern & schließen' }));
    expect((await within(dialog).findAllByText('Ungültige Adresse: kein-at')).length).toBeGreaterThan(0);
    expect(within(dialog).getByRole('alert').textContent).toBe('Ungültige Adresse: kein-at');
    fireEvent.change(within(dialog).getByLabelText('Teilnehmende'), { target: { value: 'jana@firma.example' } });
    fireEvent.change(within(dialog).getByLabelText('Ende (Uhrzeit)'), { target: { value: '00:05' } });
    fireEvent.change(within(dialog).getByLabelText('Ende (Datum)'), { target: { value: (within(dialog).getByLabelText('Beginn (Datum)') as HTMLInputElement).value } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Speichern & schließen' }));
    expect((await within(dialog).findAllByText('Das Ende liegt vor dem Beginn.')).length).toBeGreaterThan(0);
    expect((within(dialog).getByRole('textbox', { name: 'Titel' }) as HTMLInputElement).value).toBe('Planung "Q3"');
    expect(backend.createEvent).not.toHaveBeenCalled();
  });
});

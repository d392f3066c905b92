import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { resetEndpoints, setEndpointForTest } from '../core/endpoints.ts';
import { MAILTO_EVENT } from '../core/outsideLinks.ts';
import { loadSecrets } from '../core/secrets.ts';
import { parseMailto } from '../mailtext/mailto.ts';
import type { Services } from '../services/contracts.ts';
import { EventDialog } from './EventDialog.tsx';
import { setPollFetch } from './polls/pollGateway.ts';
import { pollList } from './polls/polls.ts';
import { FakePollGateway } from './testing/fakePollGateway.ts';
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

describe('poll mode', () => {
  afterEach(() => {
    setPollFetch();
    resetEndpoints();
    vi.unstubAllGlobals();
  });

  it('needs attendees and two times, explains a time it cannot take, and sends the link to the composer', async () => {
    vi.stubGlobal('indexedDB', new IDBFactory());
    vi.stubGlobal('isSecureContext', true);
    localStorage.clear();
    await loadSecrets();
    const gateway = new FakePollGateway();
    setPollFetch((url, init) => gateway.handle(url, init));
    setEndpointForTest('gateway', 'https://gw.example');
    const mailto: string[] = [];
    const listener = (event: Event) => mailto.push((event as CustomEvent<string>).detail);
    window.addEventListener(MAILTO_EVENT, listener);

    const { handlers, backend, dialog } = setup();
    const field = (label: string) => within(dialog).getByLabelText(label) as HTMLInputElement;
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Titel' }), { target: { value: 'Jour "fixe"' } });
    fireEvent.click(within(dialog).getByRole('button', { name: /Terminumfrage/ }));
    const send = within(dialog).getByRole('button', { name: 'Umfrage senden' });
    const propose = () => within(dialog).getByRole('button', { name: /Diese Zeit vorschlagen/ });

    fireEvent.click(send);
    expect((await within(dialog).findByRole('alert')).textContent).toBe('Bitte Teilnehmende eintragen.');
    fireEvent.change(field('Teilnehmende'), { target: { value: 'Jana <jana@firma.example>' } });
    fireEvent.change(field('Beginn (Uhrzeit)'), { target: { value: '10:00' } });
    fireEvent.click(propose());
    expect(propose()).toHaveProperty('disabled', true);
    within(dialog).getByText('Diese Zeit ist schon vorgeschlagen – oben eine andere wählen.');
    fireEvent.click(send);
    expect((await within(dialog).findByRole('alert')).textContent).toBe('Bitte mindestens zwei Zeiten vorschlagen.');

    fireEvent.click(within(dialog).getByRole('checkbox', { name: 'Ganztägig' }));
    within(dialog).getByText('Für Umfragen bitte Uhrzeiten wählen (nicht ganztägig).');
    fireEvent.click(within(dialog).getByRole('checkbox', { name: 'Ganztägig' }));
    fireEvent.change(field('Beginn (Uhrzeit)'), { target: { value: '08:00' } });
    fireEvent.click(propose());
    const proposals = within(within(dialog).getByRole('list', { name: 'Vorschläge' })).getAllByRole('listitem');
    expect(proposals).toHaveLength(2);
    // sorted by start: 08:00 before 10:00
    expect(proposals[0]!.textContent).toMatch(/08:00/);
    expect(field('Titel').value).toBe('Jour "fixe"');

    fireEvent.click(send);
    await vi.waitFor(() => expect(handlers.onClose).toHaveBeenCalled());
    window.removeEventListener(MAILTO_EVENT, listener);
    expect(backend.createEvent).not.toHaveBeenCalled();
    const [poll] = pollList();
    expect(poll).toMatchObject({ title: 'Jour "fixe"', attendees: [{ name: 'Jana', address: 'jana@firma.example' }] });
    expect(gateway.polls.get(poll!.id)!.options).toHaveLength(2);
    const draft = parseMailto(mailto[0]!)!;
    expect(draft.to.map((person) => person.address)).toEqual(['jana@firma.example']);
    expect(draft.subject).toBe('Terminumfrage: Jour "fixe"');
    expect(draft.body).toContain(`https://web.quorvel.app/umfrage/${poll!.id}\n\nVorschläge:\n• `);
    expect(draft.body.endsWith('Viele Grüße\nIch')).toBe(true);
  });
});

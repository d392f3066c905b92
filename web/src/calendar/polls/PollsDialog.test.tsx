import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetEndpoints, setEndpointForTest } from '../../core/endpoints.ts';
import { loadSecrets } from '../../core/secrets.ts';
import type { Services } from '../../services/contracts.ts';
import { FakePollGateway, TEXT_NO_ACCESS } from '../testing/fakePollGateway.ts';
import type { CalendarEvent } from '../model/types.ts';
import { setPollFetch, votePoll } from './pollGateway.ts';
import { POLLS_KEY, createPoll, pollList } from './polls.ts';
import { PollsDialog } from './PollsDialog.tsx';

let gateway: FakePollGateway;

beforeEach(async () => {
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('isSecureContext', true);
  localStorage.clear();
  await loadSecrets();
  gateway = new FakePollGateway();
  setPollFetch((url, init) => gateway.handle(url, init));
  setEndpointForTest('gateway', 'https://gw.example');
});

afterEach(() => {
  cleanup();
  setPollFetch();
  resetEndpoints();
  vi.unstubAllGlobals();
});

function services() {
  const createEvent = vi.fn(async (draft: object) => ({ id: 'e1', ...draft }) as unknown as CalendarEvent);
  return { createEvent, services: { calendar: { kind: 'local', ownerId: 'a', listEvents: async () => [], createEvent }, meetings: [] } as unknown as Services };
}

const options = [
  { start: '2026-05-05T08:00:00Z', end: '2026-05-05T09:00:00Z' },
  { start: '2026-05-06T08:00:00Z', end: '2026-05-06T09:00:00Z' },
];

describe('polls dialog', () => {
  it('shows the votes, marks the best time, and "Termin festlegen" creates the event before closing the poll', async () => {
    const poll = await createPoll({ title: 'Planung', organizer: 'Anna', location: 'Raum 3', note: '', options, attendees: [{ name: 'Bert', address: 'bert@example.org' }], body: 'Agenda' });
    await votePoll({ id: poll.id, name: 'Bert', email: 'bert@example.org', answers: { o1: 'yes' }, consent: true, website: '' });
    await votePoll({ id: poll.id, name: 'Cora', email: 'cora@example.org', answers: { o0: 'maybe', o1: 'maybe' }, consent: true, website: '' });
    const { services: all, createEvent } = services();
    const onNotice = vi.fn();
    render(<PollsDialog services={all} online onClose={() => undefined} onNotice={onNotice} />);
    const card = await screen.findByRole('article', { name: 'Planung' });
    await within(card).findByText('· 2 Antworten');
    const rows = within(card).getAllByRole('row');
    expect(within(rows[0]!).getByRole('columnheader', { name: 'Bert' }).getAttribute('title')).toBe('bert@example.org');
    expect(within(rows[1]!).getAllByRole('cell').map((cell) => cell.textContent)).toEqual(['–', '?', '0', 'Termin festlegen']);
    expect(within(rows[2]!).getAllByRole('cell').map((cell) => cell.textContent)).toEqual(['✓', '?', '1', 'Termin festlegen']);
    expect(rows[2]!.className).toBe('best');
    expect(rows[1]!.className).toBe('');

    fireEvent.click(within(rows[2]!).getByRole('button', { name: 'Termin festlegen' }));
    const question = await screen.findByRole('alertdialog');
    within(question).getByText(/^Termin am .+ festlegen und alle einladen\?$/);
    fireEvent.click(within(question).getByRole('button', { name: 'Festlegen und einladen' }));
    await within(card).findByText('✓ Festgelegt');
    expect(createEvent).toHaveBeenCalledWith(
      expect.objectContaining({ subject: 'Planung', start: options[1]!.start, end: options[1]!.end, attendees: [{ name: 'Bert', address: 'bert@example.org' }], body: 'Agenda', location: 'Raum 3' }),
    );
    expect(gateway.polls.get(poll.id)!.chosen).toBe('o1');
    expect(pollList()[0]!.chosen).toBe('o1');
    expect(onNotice).toHaveBeenCalledWith('Termin festgelegt – Einladungen verschickt');
    expect(within(card).queryByRole('button', { name: 'Termin festlegen' })).toBeNull();
  });

  it('leaves the poll open when the event cannot be made, and shows a refused key on its card', async () => {
    const poll = await createPoll({ title: 'Planung', organizer: '', location: '', note: '', options, attendees: [], body: '' });
    const { services: all, createEvent } = services();
    createEvent.mockRejectedValueOnce(new Error('Kalender-Fehler 503: belegt'));
    render(<PollsDialog services={all} online onClose={() => undefined} onNotice={() => undefined} />);
    const card = await screen.findByRole('article', { name: 'Planung' });
    fireEvent.click((await within(card).findAllByRole('button', { name: 'Termin festlegen' }))[0]!);
    fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Festlegen und einladen' }));
    expect((await within(card).findByRole('alert')).textContent).toBe('Kalender-Fehler 503: belegt');
    expect(gateway.polls.get(poll.id)!.chosen).toBeNull();
    cleanup();

    // another device's copy of the record, with a key that is not the poll's
    const stored = JSON.parse(localStorage.getItem(POLLS_KEY)!) as { id: string }[];
    localStorage.setItem(POLLS_KEY, JSON.stringify([{ ...stored[0]!, id: poll.id }]));
    gateway.polls.get(poll.id)!.keyHash = '0'.repeat(64);
    render(<PollsDialog services={all} online onClose={() => undefined} onNotice={() => undefined} />);
    expect((await within(await screen.findByRole('article', { name: 'Planung' })).findByRole('alert')).textContent).toBe(TEXT_NO_ACCESS);
  });
});

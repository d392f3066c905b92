import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetEndpoints, setEndpointForTest } from '../../core/endpoints.ts';
import { loadSecrets } from '../../core/secrets.ts';
import { FakePollGateway, TEXT_NO_POLL } from '../testing/fakePollGateway.ts';
import { PollPage } from './PollPage.tsx';
import { setPollFetch } from './pollGateway.ts';
import { closePoll, createPoll, deletePoll } from './polls.ts';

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

const newPoll = () =>
  createPoll({
    title: '<img src=x onerror=alert(1)> Planung',
    organizer: 'Anna <b>Berg</b>',
    location: 'Raum "3"',
    note: 'Bitte <script>alert(1)</script>\nmitbringen',
    options: [
      { start: '2026-05-05T08:00:00Z', end: '2026-05-05T09:00:00Z' },
      { start: '2026-05-06T08:00:00Z', end: '2026-05-06T09:00:00Z' },
    ],
    attendees: [{ name: '', address: 'bert@example.org' }],
    body: '',
  });

describe('poll page', () => {
  it('shows the gateway’s texts as text, keeps the form on a refused vote and thanks after a vote', async () => {
    const poll = await newPoll();
    const { container } = render(<PollPage id={poll.id} />);
    await screen.findByRole('heading', { name: '<img src=x onerror=alert(1)> Planung' });
    expect(container.querySelector('img, script, b')).toBeNull();
    screen.getByText('Terminumfrage von Anna <b>Berg</b>');
    expect(document.title).toBe('<img src=x onerror=alert(1)> Planung');
    const submit = screen.getByRole('button', { name: 'Abstimmen' }) as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    fireEvent.click(screen.getAllByRole('radio', { name: 'Ja' })[0]!);
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Bert "B."' } });
    fireEvent.change(screen.getByLabelText('E-Mail'), { target: { value: 'bert@example.org' } });
    fireEvent.click(submit);
    expect((await screen.findByRole('alert')).textContent).toBe('Bitte der Datenverarbeitung zustimmen');
    expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe('Bert "B."');
    expect((screen.getAllByRole('radio', { name: 'Ja' })[0] as HTMLInputElement).checked).toBe(true);
    fireEvent.click(screen.getByRole('checkbox', { name: /Ich bin einverstanden/ }));
    fireEvent.click(submit);
    await screen.findByRole('heading', { name: 'Vielen Dank, Bert "B."!' });
    screen.getByText('Ihre Stimme ist eingegangen. Sobald Anna <b>Berg</b> eine Zeit festlegt, kommt die Einladung per E-Mail.');
    expect(gateway.polls.get(poll.id)!.votes[0]!.answers).toEqual({ o0: 'yes', o1: 'no' });
  });

  it('shows a closed poll with its time, and a deleted one as gone', async () => {
    const poll = await newPoll();
    await closePoll(poll, 'o1');
    render(<PollPage id={poll.id} />);
    await screen.findByText(/^Die Umfrage ist abgeschlossen\. Der Termin findet statt am .*2026.*\.$/);
    screen.getByText('Raum "3"');
    cleanup();
    await deletePoll(poll);
    render(<PollPage id={poll.id} />);
    expect((await screen.findByRole('alert')).textContent).toBe(TEXT_NO_POLL);
    screen.getByRole('heading', { name: 'Terminumfrage' });
  });
});

import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { RecipientField, type RecipientSuggestion } from './RecipientField.tsx';

afterEach(cleanup);

function Field(props: { suggest: (q: string) => RecipientSuggestion[]; suggestRemote: (q: string) => Promise<RecipientSuggestion[]>; start?: string }) {
  const [value, setValue] = useState(props.start ?? '');
  return <RecipientField label="An" value={value} onChange={setValue} suggest={props.suggest} suggestRemote={props.suggestRemote} />;
}

const names = () => screen.queryAllByRole('option').map((option) => option.querySelector('.compose-suggestion-address')!.textContent);

describe('recipient suggestions from the server', () => {
  it('come after the local ones, from two characters on, without addresses the list or the field already has', async () => {
    const suggestRemote = vi.fn(async (query: string) => [
      { name: 'Bea Server', address: 'BEA@firma.de', source: 'Verzeichnis' },
      { name: 'Ben', address: 'ben@firma.de', source: 'Verzeichnis' },
      { name: 'Carl', address: 'carl@firma.de', source: 'Verzeichnis' },
      { name: query, address: 'echo@firma.de' },
    ]);
    render(<Field start="carl@firma.de, " suggest={() => [{ name: 'Bea', address: 'bea@firma.de' }]} suggestRemote={suggestRemote} />);
    const input = screen.getByRole('combobox');
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: 'carl@firma.de, b' } });
    await waitFor(() => expect(names()).toEqual(['bea@firma.de']));
    await new Promise((resolve) => setTimeout(resolve, 400));
    expect(suggestRemote).not.toHaveBeenCalled();

    fireEvent.change(input, { target: { value: 'carl@firma.de, be' } });
    fireEvent.change(input, { target: { value: 'carl@firma.de, bea' } });
    await waitFor(() => expect(names()).toEqual(['bea@firma.de', 'ben@firma.de', 'echo@firma.de']));
    // Only the last query within the pause went to the server.
    expect(suggestRemote.mock.calls).toEqual([['bea']]);
  });

  it('show only the local ones when the server search fails', async () => {
    render(<Field suggest={() => [{ name: 'Bea', address: 'bea@firma.de' }]} suggestRemote={async () => Promise.reject(new Error('weg'))} />);
    const input = screen.getByRole('combobox');
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: 'bea' } });
    await new Promise((resolve) => setTimeout(resolve, 400));
    expect(names()).toEqual(['bea@firma.de']);
  });
});

describe('the directory consent entry', () => {
  it('is offered when the server search wants a one-time consent, and choosing it asks for it', async () => {
    const consent = Object.assign(new Error('Freigabe nötig'), { name: 'ConsentRequiredError' });
    const onConnectDirectory = vi.fn();
    render(<RecipientField label="An" value="an" onChange={() => undefined} suggestRemote={async () => Promise.reject(consent)} onConnectDirectory={onConnectDirectory} />);
    fireEvent.focus(screen.getByRole('combobox'));
    const entry = await screen.findByRole('option', { name: /Auch im Verzeichnis der Organisation suchen – einmal freigeben/ });
    fireEvent.mouseDown(entry);
    expect(onConnectDirectory).toHaveBeenCalledTimes(1);
  });

  it('is not offered for another failure', async () => {
    render(<RecipientField label="An" value="an" onChange={() => undefined} suggestRemote={async () => Promise.reject(new Error('weg'))} onConnectDirectory={() => undefined} />);
    fireEvent.focus(screen.getByRole('combobox'));
    await new Promise((resolve) => setTimeout(resolve, 400));
    expect(screen.queryByRole('option')).toBeNull();
  });
});

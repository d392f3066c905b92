// The CRM and directory searches beside the contacts list: nothing below two
// characters, one request 350 ms after the last key, an older answer that
// arrives late is dropped, known addresses are hidden and errors show in the
// block.
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CrmConnector } from '../business/model/types.ts';
import { ContactSearchBlocks, contactFromHit } from './ContactSearchBlocks.tsx';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('ContactSearchBlocks', () => {
  it('debounces, drops the older answer and hides known addresses', async () => {
    vi.useFakeTimers();
    const answers = [deferred<never[] | { name: string; email: string; companyName: string | null }[]>(), deferred<{ name: string; email: string; companyName: string | null }[]>()];
    const searchContacts = vi.fn(() => answers[searchContacts.mock.calls.length - 1]!.promise);
    const crm = { label: 'Odoo', searchContacts } as unknown as CrmConnector;
    const props = { online: true, crm, searchDirectory: undefined, known: new Set(['bekannt@x.de']), onCompose: () => undefined, onCreate: () => undefined };
    const { rerender } = render(<ContactSearchBlocks {...props} query="a" />);
    expect(screen.getByText('Tipp: Die Suche findet auch Kontakte aus Odoo.')).toBeTruthy();
    rerender(<ContactSearchBlocks {...props} query="an" />);
    await vi.advanceTimersByTimeAsync(200);
    rerender(<ContactSearchBlocks {...props} query="ann" />);
    await vi.advanceTimersByTimeAsync(349);
    expect(searchContacts).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(searchContacts).toHaveBeenCalledWith('ann', 25);
    rerender(<ContactSearchBlocks {...props} query="anna" />);
    await vi.advanceTimersByTimeAsync(350);
    answers[1]!.resolve([{ name: 'Anna Neu', email: 'anna@neu.de', companyName: 'Neu AG' }, { name: 'Bekannt', email: 'BEKANNT@x.de', companyName: null }]);
    await vi.advanceTimersByTimeAsync(0);
    answers[0]!.resolve([{ name: 'Alt', email: 'alt@x.de', companyName: null }]);
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getByText('Anna Neu')).toBeTruthy();
    expect(screen.queryByText('Alt')).toBeNull();
    expect(screen.queryByText('Bekannt')).toBeNull();
    expect(screen.getByRole('heading').textContent).toBe('In Odoo gefunden (1)');
  });

  it('shows an error in its block, and nothing offline', async () => {
    vi.useFakeTimers();
    const searchDirectory = vi.fn(async () => Promise.reject(new Error('Exchange-Fehler 500: x')));
    const props = { crm: null, searchDirectory, known: new Set<string>(), onCompose: () => undefined, onCreate: () => undefined, query: 'mei' };
    const { rerender } = render(<ContactSearchBlocks {...props} online />);
    await vi.advanceTimersByTimeAsync(350);
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getByText('✕ Exchange-Fehler 500: x')).toBeTruthy();
    rerender(<ContactSearchBlocks {...props} query="meier" online={false} />);
    await vi.advanceTimersByTimeAsync(400);
    expect(searchDirectory).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('heading')).toBeNull();
  });

  it.each([
    [{ name: 'Anna Maria Berg', address: 'A@B.de', company: 'B AG' }, { firstName: 'Anna Maria', lastName: 'Berg', emails: ['a@b.de'], company: 'B AG' }],
    [{ name: 'Berg', address: 'a@b.de' }, { firstName: '', lastName: 'Berg', emails: ['a@b.de'] }],
  ])('a hit as a new contact: %j', (hit, expected) => {
    expect(contactFromHit(hit)).toEqual(expected);
  });
});

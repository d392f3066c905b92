import 'fake-indexeddb/auto';
import { cleanup, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Services } from '../services/contracts.ts';
import { memoryDatabase } from '../store/testing/index.ts';
import { CallsTile } from './CallsTile.tsx';

afterEach(cleanup);

describe('CallsTile in the demo mailbox', () => {
  it('collapses a caller tried twice, leaves out the returned one and asks the CRM for a name no contact has', async () => {
    const db = memoryDatabase();
    await db.contacts.put({ id: 'c1', firstName: 'Anna', lastName: 'Stadt', emails: ['anna@stadtwerke.example'], phone: '+49 711 445566', createdAt: '', updatedAt: '' } as never);
    const searchContacts = vi.fn(async (name: string) => (name === 'Miriam Schneider' ? [{ name: 'Miriam Schneider', email: 'm.schneider@partner.example', companyName: null }] : []));
    const services = { db, crm: { label: 'CRM', searchContacts } } as unknown as Services;
    const now = Date.now();
    render(<CallsTile services={services} now={now} online lastVisit={null} demo onCompose={() => undefined} />);
    const tile = screen.getByRole('region', { name: 'Verpasste Anrufe' });
    const miriam = (await within(tile).findByText('Miriam Schneider', { selector: '.today-sender' })).closest('li')!;
    expect(within(miriam).getByText(/^2× versucht/)).toBeTruthy();
    await within(miriam).findByRole('button', { name: 'Mail schreiben an m.schneider@partner.example' });
    // the number of a contact gives the address without the CRM
    const works = within(tile).getByText('0711 445566', { selector: '.today-sender' }).closest('li')!;
    expect(within(works).getByRole('button', { name: 'Mail schreiben an anna@stadtwerke.example' })).toBeTruthy();
    // called back later: not listed; answered: not listed
    expect(within(tile).queryByText('0221 987654', { selector: '.today-sender' })).toBeNull();
    expect(within(tile).queryByText('Tobias Krämer', { selector: '.today-sender' })).toBeNull();
    expect(searchContacts).toHaveBeenCalledTimes(1);
    expect(within(tile).getByText('seit gestern')).toBeTruthy();
  });
});

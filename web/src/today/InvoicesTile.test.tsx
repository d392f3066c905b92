import 'fake-indexeddb/auto';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CrmConnector, CrmContact } from '../business/model/types.ts';
import type { Services } from '../services/contracts.ts';
import { memoryDatabase, storedMessage } from '../store/testing/index.ts';
import { InvoicesTile } from './InvoicesTile.tsx';

afterEach(cleanup);
beforeEach(() => localStorage.clear());

const NOW = Date.now();
const KEY = 'tarvik-mail.today-invoices:k';
// Thirty lookups through the store take longer than the default second beside the whole suite.
const SLOW = { timeout: 10_000 };

async function setup(findContact: (email: string) => Promise<CrmContact | null>, senders = 45) {
  const db = memoryDatabase();
  await db.folders.put({ id: 'k:INBOX', accountId: 'k', remoteId: 'INBOX', name: 'Posteingang', role: 'inbox', unreadCount: 0, totalCount: 0 });
  await db.messages.bulkPut(
    Array.from({ length: senders }, (_, i) => storedMessage(String(i), { from: { name: 'K' + i, address: `k${i}@kunde.example` }, receivedAt: new Date(NOW - (i + 1) * 60_000).toISOString() })),
  );
  const crm: CrmConnector = { label: 'Buchhaltung', kind: 'lexoffice', findContact: vi.fn(findContact) };
  const compose = vi.fn();
  const services = { db, crm, account: { id: 'k', kind: 'imap', displayName: 'Jana Vogt', address: 'jana@firma.de' } } as unknown as Services;
  render(<InvoicesTile services={services} me={['jana@firma.de']} name="Jana Vogt" now={NOW} online onCompose={compose} />);
  return { crm, compose };
}

describe('InvoicesTile', () => {
  it('looks 30 of 45 senders up, names the other 15 and drafts a reminder without sending', async () => {
    const { crm, compose } = await setup(async (email) =>
      email === 'k0@kunde.example'
        ? { partnerId: 1, name: 'Frau Null', email, url: '', openLeads: [], source: 'lexoffice', openInvoices: [{ id: 7, name: 'RE-7', url: 'https://lex.example/7', amount: '119,00 €', due: '2020-01-10' }] }
        : null,
    );
    await screen.findByText('15 weitere Absender werden in den nächsten Tagen geprüft (höchstens 30 Abfragen am Tag).', {}, SLOW);
    expect(crm.findContact).toHaveBeenCalledTimes(30);
    const stored = JSON.parse(localStorage.getItem(KEY)!);
    expect(stored.used).toBe(30);
    expect(Object.keys(stored.checked)).toHaveLength(30);
    fireEvent.click(await screen.findByRole('button', { name: 'Zahlungserinnerung schreiben' }, SLOW));
    expect(compose).toHaveBeenCalledWith(expect.objectContaining({ to: 'k0@kunde.example', subject: 'Zahlungserinnerung Rechnung RE-7' }));
    expect(compose.mock.calls[0]![0].body).toContain('Mit freundlichen Grüßen\nJana Vogt');
  });

  it('a lookup error ends the pass silently and keeps what was learned', async () => {
    let calls = 0;
    const { crm } = await setup(async () => {
      calls += 1;
      if (calls === 3) throw new Error('CRM-Fehler 500: kaputt');
      return null;
    });
    await vi.waitFor(() => expect(JSON.parse(localStorage.getItem(KEY) ?? '{"used":0}').used).toBeGreaterThanOrEqual(2), SLOW);
    await screen.findByText('Keine überfälligen Rechnungen bei Absendern der letzten 30 Tage.', {}, SLOW);
    // the second worker finishes the lookup it had started, then both stop
    expect((crm.findContact as ReturnType<typeof vi.fn>).mock.calls.length).toBeLessThanOrEqual(4);
    expect(screen.queryByText(/kaputt/)).toBeNull();
  });

  it('broken JSON under the key reads as an empty state', async () => {
    localStorage.setItem(KEY, '{kaputt');
    const { crm } = await setup(async () => null, 2);
    await vi.waitFor(() => expect(crm.findContact).toHaveBeenCalledTimes(2), SLOW);
    expect(JSON.parse(localStorage.getItem(KEY)!).used).toBe(2);
  });
});

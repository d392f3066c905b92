// Dexie's live queries look for a global IndexedDB even when the database brings its own.
import 'fake-indexeddb/auto';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { OutboxEntry } from '../../store/types.ts';
import { memoryDatabase } from '../../store/testing/index.ts';

const sign = vi.hoisted(() => ({ pending: true, renew: vi.fn(async () => undefined) }));
vi.mock('../../backends/graph/msSignIn.ts', () => ({
  MSAL_RENEW_EVENT: 'quorvel.msal-renew',
  msalRenewNeeded: () => sign.pending,
  renewSignIn: sign.renew,
}));

const { OutboxBanners, TEXT_RENEW_PENDING } = await import('./OutboxBanners.tsx');

afterEach(cleanup);

const failedMove: OutboxEntry = {
  id: 'e1',
  op: { kind: 'move', accountId: 'a', messageId: 'a:1', toFolderId: 'a:trash' },
  createdAt: '2026-12-16T08:00:00Z',
  attempts: 1,
  failed: true,
  lastError: 'Microsoft-Anmeldung abgelaufen – bitte „Neu anmelden“ tippen.',
};

describe('the renewal warning', () => {
  it('offers "Neu anmelden" while a renewal is pending and tries the sign-in failures again only once it is done', async () => {
    const retryFailed = vi.fn(async () => 1);
    const db = memoryDatabase();
    await db.addOutbox(failedMove);
    const services = { db, engine: { retryFailed } } as never;
    render(<OutboxBanners services={services} notify={vi.fn()} online onEdit={vi.fn()} microsoft />);
    await screen.findByText('Nicht ausgeführte Aktionen: 1 – die Microsoft-Anmeldung war abgelaufen.');
    expect(screen.getAllByRole('alert').map((alert) => alert.textContent)).toContain(TEXT_RENEW_PENDING + 'Neu anmelden');
    expect(retryFailed).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole('button', { name: 'Neu anmelden' }));
    await waitFor(() => expect(sign.renew).toHaveBeenCalledOnce());

    sign.pending = false;
    act(() => void window.dispatchEvent(new Event('quorvel.msal-renew')));
    await waitFor(() => expect(retryFailed).toHaveBeenCalledOnce());
    expect(screen.queryByText(TEXT_RENEW_PENDING)).toBeNull();
  });
});

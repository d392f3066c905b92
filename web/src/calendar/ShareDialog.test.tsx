import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { ShareDialog } from './ShareDialog.tsx';
import type { CalendarBackend, CalendarShare, ShareRole } from './model/types.ts';

afterEach(cleanup);

/** A server whose level changes answer only when released, as a slow one does. */
function slowServer() {
  const shares: CalendarShare[] = [
    { id: 'org', role: 'freeBusyRead', allowedRoles: [], removable: false },
    { id: 'eva', role: 'read', allowedRoles: [], removable: true, email: 'eva@contoso.example', name: 'Eva' },
  ];
  const shared: { email: string; role: ShareRole }[] = [];
  let release = () => {};
  const backend = {
    listShares: async () => shares.map((share) => ({ ...share })),
    updateShare: (_calendar: string | undefined, id: string, role: ShareRole) =>
      new Promise<void>((resolve) => {
        release = () => {
          const share = shares.find((entry) => entry.id === id);
          if (share) share.role = role;
          resolve();
        };
      }),
    unshare: async (_calendar: string | undefined, id: string) => {
      shares.splice(shares.findIndex((share) => share.id === id), 1);
    },
    share: async (_calendar: string | undefined, person: { email: string }, role: ShareRole) => {
      shared.push({ email: person.email, role });
    },
  } as unknown as CalendarBackend;
  return { backend, shared, release: () => release() };
}

it('shows a changed level at once and restores that level when a removal is undone before the server answered', async () => {
  const server = slowServer();
  render(<ShareDialog backend={server.backend} calendarId={undefined} name="Kalender" onClose={() => {}} />);
  const level = await screen.findByLabelText<HTMLSelectElement>('Stufe für Eva');
  fireEvent.change(level, { target: { value: 'write' } });
  expect(level.value).toBe('write');

  fireEvent.click(screen.getByRole('button', { name: 'Freigabe für Eva entfernen' }));
  await screen.findByText(/Freigabe für Eva entfernt\./);
  fireEvent.click(screen.getByRole('button', { name: 'Rückgängig' }));
  await waitFor(() => expect(server.shared).toEqual([{ email: 'eva@contoso.example', role: 'write' }]));
  server.release();
});

// Dexie's live queries look for a global IndexedDB even when the database brings its own.
import 'fake-indexeddb/auto';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { testMailbox } from '../store/testing/index.ts';
import type { MailFolder } from '../store/types.ts';
import { EmptyFolderDialog, FolderPropertiesDialog } from './folderDialogs.tsx';

afterEach(cleanup);

async function box(withSize: boolean) {
  const mailbox = testMailbox();
  mailbox.fake.addMessages('INBOX', 3, (i) => ({ isRead: i > 0 }));
  if (withSize) Object.assign(mailbox.fake, { folderSize: async () => 3 * 1024 * 1024 });
  await mailbox.engine.syncAll();
  const folders = await mailbox.db.getFolders();
  return { ...mailbox, folders, inbox: folders.find((f) => f.role === 'inbox')! };
}

function rowsOf(): Record<string, string> {
  const rows: Record<string, string> = {};
  for (const row of document.querySelectorAll('.folder-properties-list > div')) {
    rows[row.querySelector('dt')!.textContent!] = row.querySelector('dd')!.textContent!;
  }
  return rows;
}

describe('folder properties', () => {
  it.each([
    [true, '3 MB'],
    [false, undefined],
  ])('size support %s shows "Speicher" %s', async (withSize, size) => {
    const { db, engine, folders, inbox } = await box(withSize);
    render(<FolderPropertiesDialog folder={inbox} folders={folders} db={db} engine={engine} accountLabel="ich@firma.de" onClose={() => {}} />);
    expect(screen.getByRole('dialog', { name: 'Eigenschaften von „Posteingang“' })).toBeTruthy();
    await waitFor(() => expect(rowsOf()['Auf diesem Gerät']).toBe('3 Mails (offline lesbar)'));
    if (size) await waitFor(() => expect(rowsOf()['Speicher']).toBe(size));
    expect(rowsOf()).toMatchObject({ Name: 'Posteingang', Postfach: 'ich@firma.de', Art: 'Posteingang', Mails: '3', Ungelesen: '1' });
    if (!size) expect(rowsOf()).not.toHaveProperty('Speicher');
  });
});

describe('empty dialog', () => {
  it('shows the current counts and offline refuses to confirm', async () => {
    const { db, folders } = await box(false);
    const trash = folders.find((f) => f.role === 'trash')!;
    await db.folders.update(trash.id, { totalCount: 4 });
    const onAnswer = vi.fn<(confirmed: boolean, folder: MailFolder) => void>();
    const view = render(<EmptyFolderDialog folder={trash} db={db} online={false} onAnswer={onAnswer} />);
    await screen.findByText('4 Mails in „Papierkorb“ werden endgültig gelöscht.');
    await db.folders.update(trash.id, { totalCount: 2500 });
    await screen.findByText('2500 Mails in „Papierkorb“ werden endgültig gelöscht.');
    screen.getByText(/Bei vielen Mails dauert das/);
    expect(screen.getByRole('alert').textContent).toBe('Endgültig löschen geht nur mit Internetverbindung.');
    const confirm = screen.getByRole('button', { name: 'Endgültig löschen' }) as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    view.rerender(<EmptyFolderDialog folder={trash} db={db} online onAnswer={onAnswer} />);
    fireEvent.click(screen.getByRole('button', { name: 'Endgültig löschen' }));
    expect(onAnswer).toHaveBeenCalledWith(true, expect.objectContaining({ id: trash.id, totalCount: 2500 }));
  });
});

// Dexie's live queries look for a global IndexedDB even when the database brings its own.
import 'fake-indexeddb/auto';
import { cleanup, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DIALOG_HOST_ID } from '../ui/dialogs.tsx';
import { memoryDatabase } from '../store/testing/index.ts';
import type { MailFolder, MailMessage } from '../store/types.ts';
import { DraftNotice, hasDraftIn, useDraftConversations } from './draftNotice.tsx';

afterEach(() => {
  cleanup();
  document.getElementById(DIALOG_HOST_ID)?.remove();
});

const draft = { id: 'd1', accountId: 'acc', folderId: 'drafts', remoteId: '17', conversationId: 'c1', subject: 'Entwurf' } as unknown as MailMessage;

describe('the reader\'s draft notice', () => {
  it.each([
    { answer: 'Entwurf löschen', deleted: true },
    { answer: 'Abbrechen', deleted: false },
  ])('"Verwerfen", answered with "$answer"', async ({ answer, deleted }) => {
    const engine = { discardDraft: vi.fn(async () => undefined), draftIdFor: () => 'draft-17' };
    const notify = vi.fn();
    const onDeleted = vi.fn();
    const onEdit = vi.fn();
    render(<DraftNotice message={draft} engine={engine} notify={notify} onEdit={onEdit} onDeleted={onDeleted} />);
    expect(screen.getByRole('status').textContent).toContain('Noch nicht gesendet – liegt in „Entwürfe“ auf allen Ihren Geräten.');
    fireEvent.click(screen.getByRole('button', { name: 'Weiter bearbeiten' }));
    expect(onEdit).toHaveBeenCalledWith(draft);

    fireEvent.click(screen.getByRole('button', { name: 'Verwerfen' }));
    await screen.findByText('Diesen Entwurf endgültig löschen?');
    fireEvent.click(screen.getByRole('button', { name: answer }));
    if (deleted) {
      await waitFor(() => expect(notify).toHaveBeenCalledWith('Entwurf gelöscht'));
      expect(engine.discardDraft).toHaveBeenCalledWith('acc', 'draft-17');
      expect(onDeleted).toHaveBeenCalled();
    } else {
      await waitFor(() => expect(screen.queryByText('Diesen Entwurf endgültig löschen?')).toBeNull());
      expect(engine.discardDraft).not.toHaveBeenCalled();
      expect(onDeleted).not.toHaveBeenCalled();
    }
  });

  it('keeps the selection and says why when the deletion fails', async () => {
    const engine = { discardDraft: vi.fn(async () => Promise.reject(new Error('Server weg'))), draftIdFor: () => 'draft-17' };
    const notify = vi.fn();
    const onDeleted = vi.fn();
    render(<DraftNotice message={draft} engine={engine} notify={notify} onEdit={() => undefined} onDeleted={onDeleted} />);
    fireEvent.click(screen.getByRole('button', { name: 'Verwerfen' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Entwurf löschen' }));
    await waitFor(() => expect(notify).toHaveBeenCalledWith('Server weg', undefined, undefined, { tone: 'error' }));
    expect(onDeleted).not.toHaveBeenCalled();
  });
});

describe('the draft badge of list rows', () => {
  it('marks rows of a conversation with a draft, outside the drafts folder, and follows the store', async () => {
    const db = memoryDatabase();
    const folders = [
      { id: 'inbox', role: 'inbox' },
      { id: 'drafts', role: 'drafts' },
    ] as MailFolder[];
    const { result } = renderHook(() => useDraftConversations(db, folders));
    const row = { id: 'm1', folderId: 'inbox', conversationId: 'c1' } as MailMessage;
    expect(hasDraftIn(result.current, row, ['drafts'])).toBe(false);
    await db.messages.put({ ...draft, receivedAt: '2026-12-16T08:00:00.000Z' } as MailMessage);
    await waitFor(() => expect(hasDraftIn(result.current, row, ['drafts'])).toBe(true));
    expect(hasDraftIn(result.current, { ...row, conversationId: 'c2' }, ['drafts'])).toBe(false);
    // The draft itself, in its folder, carries no badge.
    expect(hasDraftIn(result.current, draft, ['drafts'])).toBe(false);
    await db.messages.delete('d1');
    await waitFor(() => expect(hasDraftIn(result.current, row, ['drafts'])).toBe(false));
  });
});

// Dexie's live queries look for a global IndexedDB even when the database brings its own.
import 'fake-indexeddb/auto';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Services } from '../../services/contracts.ts';
import { testMailbox, type TestMailbox } from '../../store/testing/index.ts';
import { ReadingPane } from './ReadingPane.tsx';
import { runReaderCommand } from './readerCommands.ts';

afterEach(() => {
  cleanup();
  localStorage.clear();
});

async function openPane(): Promise<{ box: TestMailbox; onNotice: ReturnType<typeof vi.fn> }> {
  const box = testMailbox();
  box.fake.addMessage('INBOX', { remoteId: '1', subject: 'Angebot', body: 'Hallo Welt' });
  await box.engine.syncAll();
  const services = { account: box.fake.account, db: box.db, engine: box.engine, sharedAccounts: [] } as unknown as Services;
  const onNotice = vi.fn();
  render(
    <ReadingPane services={services} messageId="konto1:1" online notice={null} onReply={vi.fn()} onReplyAll={vi.fn()} onForward={vi.fn()} onBack={vi.fn()} onNotice={onNotice} />,
  );
  await screen.findByText('Hallo Welt', {}, SLOW);
  return { box, onNotice };
}

// The machine may be busy: allow the live queries more than the default second.
const SLOW = { timeout: 8000 };

const editor = () => screen.queryByRole('textbox', { name: 'Private Notiz – nur für Sie sichtbar' }) as HTMLTextAreaElement | null;

describe('private note in the reader', { timeout: 30_000 }, () => {
  it('opens on the reader command, saves with Ctrl+Enter, shows the note, deletes it', async () => {
    const { box, onNotice } = await openPane();
    act(() => runReaderCommand('konto1:1', 'note'));
    await waitFor(() => expect(editor()).toBeTruthy(), SLOW);
    await waitFor(() => expect(document.activeElement).toBe(editor()), SLOW);
    fireEvent.change(editor()!, { target: { value: '  Rückruf zugesagt  ' } });
    fireEvent.keyDown(editor()!, { key: 'Enter', ctrlKey: true });
    await waitFor(() => expect(onNotice).toHaveBeenCalledWith('Private Notiz gespeichert'), SLOW);
    expect((await box.db.getMessage('konto1:1'))?.privateNote).toBe('Rückruf zugesagt');
    const note = await screen.findByRole('note', { name: 'Private Notiz' }, SLOW);
    expect(note.textContent).toContain('Rückruf zugesagt');
    expect(editor()).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Löschen' }));
    await waitFor(() => expect(onNotice).toHaveBeenCalledWith('Private Notiz gelöscht'), SLOW);
    const row = await box.db.getMessage('konto1:1');
    expect(row).not.toHaveProperty('privateNote');
    expect(row).not.toHaveProperty('privateNoteAt');
    await waitFor(() => expect(screen.queryByRole('note', { name: 'Private Notiz' })).toBeNull(), SLOW);
  });

  it('Escape cancels without saving; a note of only spaces saved counts as deleted', async () => {
    const { box, onNotice } = await openPane();
    act(() => runReaderCommand('konto1:1', 'note'));
    await waitFor(() => expect(editor()).toBeTruthy(), SLOW);
    fireEvent.change(editor()!, { target: { value: 'nicht speichern' } });
    fireEvent.keyDown(editor()!, { key: 'Escape' });
    expect(editor()).toBeNull();
    expect(await box.db.getMessage('konto1:1')).not.toHaveProperty('privateNote');

    act(() => runReaderCommand('konto1:1', 'note'));
    await waitFor(() => expect(editor()?.value).toBe(''), SLOW);
    fireEvent.change(editor()!, { target: { value: '   ' } });
    fireEvent.keyDown(editor()!, { key: 'Enter', ctrlKey: true });
    await waitFor(() => expect(onNotice).toHaveBeenCalledWith('Private Notiz gelöscht'), SLOW);
    expect(onNotice).not.toHaveBeenCalledWith('Private Notiz gespeichert');
  });
});

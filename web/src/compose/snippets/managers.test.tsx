// Dexie's live queries look for a global IndexedDB even when the database brings its own.
import 'fake-indexeddb/auto';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DIALOG_HOST_ID } from '../../ui/dialogs.tsx';
import { memoryDatabase } from '../../store/testing/index.ts';
import type { MailTemplate, Snippet } from '../../store/types.ts';
import { checkSnippet, SnippetsDialog } from './SnippetsDialog.tsx';
import { TemplatesDialog } from './TemplatesDialog.tsx';
import { ManagersHost, openTemplates } from './ManagersHost.tsx';

afterEach(() => {
  cleanup();
  document.getElementById(DIALOG_HOST_ID)?.remove();
});

const danke: Snippet = { id: 'danke', name: 'Danke', shortcut: 'danke', body: 'Vielen Dank' };

describe('checkSnippet', () => {
  const form = { id: 'neu', name: ' Gruß ', shortcut: ';Danke Dir', subject: '  ', body: 'Viele Grüße' };
  it.each([
    { name: 'a name of blanks', change: { name: '  ' }, error: 'Bitte Name, Kürzel und Text ausfüllen.' },
    { name: 'a shortcut of semicolons', change: { shortcut: ' ;; ' }, error: 'Bitte Name, Kürzel und Text ausfüllen.' },
    { name: 'a blank text', change: { body: ' \n ' }, error: 'Bitte Name, Kürzel und Text ausfüllen.' },
    { name: 'a shortcut another snippet has', change: { shortcut: ' ;DANKE ' }, error: 'Das Kürzel „;danke“ ist schon vergeben.' },
  ])('refuses $name', ({ change, error }) => {
    expect(checkSnippet({ ...form, ...change }, [danke])).toEqual({ error });
  });

  it('stores the trimmed name, the normal shortcut and no empty subject; its own shortcut is no clash', () => {
    expect(checkSnippet(form, [danke])).toEqual({ snippet: { id: 'neu', name: 'Gruß', shortcut: 'danke-dir', body: 'Viele Grüße' } });
    expect(checkSnippet({ ...danke, subject: ' Dank ', body: 'Neu' }, [danke])).toEqual({
      snippet: { ...danke, body: 'Neu', subject: 'Dank' },
    });
  });
});

describe('SnippetsDialog', () => {
  it('saves a new snippet, refuses a taken shortcut from the store, and deletes with undo', async () => {
    const db = memoryDatabase();
    await db.snippets.put(danke);
    const notices: { text: string; undo?: () => void }[] = [];
    render(<SnippetsDialog services={{ db }} onClose={() => undefined} onNotice={(text, undo) => notices.push({ text, ...(undo ? { undo } : {}) })} />);
    // The first snippet is selected once the list has entries.
    await waitFor(() => expect(screen.getByLabelText('Name')).toHaveProperty('value', 'Danke'));

    fireEvent.click(screen.getByRole('button', { name: 'Neuer Baustein' }));
    fireEvent.change(screen.getByLabelText('Name'), { target: { value: 'Termin' } });
    fireEvent.change(screen.getByLabelText('Kürzel'), { target: { value: ';Danke' } });
    fireEvent.change(screen.getByLabelText('Text'), { target: { value: 'Passt es?' } });
    fireEvent.click(screen.getByRole('button', { name: 'Speichern' }));
    await screen.findByText('Das Kürzel „;danke“ ist schon vergeben.');
    expect(await db.snippets.count()).toBe(1);

    // A shortcut the list did not know yet (another window stored it) is refused by the store.
    await db.snippets.put({ id: 'other', name: 'Woanders', shortcut: 'termin', body: 'x' });
    fireEvent.change(screen.getByLabelText('Kürzel'), { target: { value: 'Termin' } });
    const checked = vi.spyOn(db, 'putSnippet');
    fireEvent.click(screen.getByRole('button', { name: 'Speichern' }));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Das Kürzel „;termin“ ist schon vergeben.'));

    fireEvent.change(screen.getByLabelText('Kürzel'), { target: { value: 'Termin  morgen' } });
    fireEvent.click(screen.getByRole('button', { name: 'Speichern' }));
    await waitFor(() => expect(notices.map((n) => n.text)).toContain('Textbaustein „Termin“ gespeichert'));
    expect(checked).toHaveBeenCalled();
    const stored = (await db.snippets.toArray()).find((s) => s.name === 'Termin')!;
    expect(stored.shortcut).toBe('termin-morgen');
    expect(screen.getByLabelText('Kürzel')).toHaveProperty('value', 'termin-morgen');

    fireEvent.click(screen.getByRole('button', { name: 'Löschen' }));
    await waitFor(() => expect(screen.getByText('Baustein auswählen oder neu anlegen.')).toBeTruthy());
    expect(await db.snippets.get(stored.id)).toBeUndefined();
    const deleted = notices.find((n) => n.text === 'Textbaustein „Termin“ gelöscht')!;
    deleted.undo!();
    await waitFor(async () => expect(await db.snippets.get(stored.id)).toEqual(stored));
  });

  it('puts a placeholder chip at the cursor, over the selection', async () => {
    const db = memoryDatabase();
    await db.snippets.put({ ...danke, body: 'Hallo NAME, danke' });
    render(<SnippetsDialog services={{ db }} onClose={() => undefined} onNotice={() => undefined} />);
    const text = (await screen.findByLabelText('Text')) as HTMLTextAreaElement;
    await waitFor(() => expect(text.value).toBe('Hallo NAME, danke'));
    text.setSelectionRange(6, 10);
    fireEvent.click(screen.getByRole('button', { name: '{vorname}' }));
    expect(text.value).toBe('Hallo {vorname}, danke');
  });
});

describe('TemplatesDialog and its host', () => {
  const template = (id: string, name: string, createdAt: string): MailTemplate => ({ id, name, subject: 'Angebot für {Firma}', bodyHtml: `<p>${name}</p>`, createdAt });

  it('lists newest first, stores an unnamed template under its default name, and duplicates with a new id', async () => {
    const db = memoryDatabase();
    await db.templates.bulkPut([template('a', 'Alt', '2026-01-01T00:00:00.000Z'), template('b', 'Neu', '2026-06-01T00:00:00.000Z')]);
    render(<TemplatesDialog services={{ db }} onClose={() => undefined} onUse={() => undefined} />);
    const list = await screen.findByRole('list', { name: 'Vorlagen' });
    await waitFor(() => expect(within(list).getAllByRole('listitem').map((li) => li.querySelector('.manage-name')!.textContent)).toEqual(['Neu', 'Alt']));

    fireEvent.click(screen.getByRole('button', { name: 'Neue Vorlage' }));
    fireEvent.change(screen.getByLabelText('Betreff'), { target: { value: 'Hallo {Vorname}' } });
    fireEvent.click(screen.getByRole('button', { name: 'Speichern' }));
    await screen.findByText('Unbenannte Vorlage');
    expect((await db.templates.toArray()).find((row) => row.name === 'Unbenannte Vorlage')?.subject).toBe('Hallo {Vorname}');

    fireEvent.click(screen.getByRole('button', { name: 'Aktionen für Alt' }));
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Duplizieren' }));
    await screen.findByText('Kopie von Alt');
    const copy = (await db.templates.toArray()).find((row) => row.name === 'Kopie von Alt')!;
    expect(copy.id).not.toBe('a');
    expect(copy.createdAt > '2026-06-01').toBe(true);
  });

  it('opens from the window event and starts a mail with only subject and body', async () => {
    const db = memoryDatabase();
    await db.templates.put(template('a', 'Angebot', '2026-01-01T00:00:00.000Z'));
    const onCompose = vi.fn();
    render(<ManagersHost services={{ db }} notify={() => undefined} onCompose={onCompose} />);
    openTemplates();
    const row = (await screen.findByText('Angebot')).closest('li')!;
    fireEvent.click(within(row as HTMLElement).getByRole('button', { name: 'Neue E-Mail' }));
    expect(onCompose).toHaveBeenCalledWith({ subject: 'Angebot für {Firma}', bodyHtml: '<p>Angebot</p>' });
    await waitFor(() => expect(screen.queryByRole('list', { name: 'Vorlagen' })).toBeNull());
  });
});

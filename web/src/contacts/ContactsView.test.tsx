// The contacts view's writes against a server address book: server first,
// nothing stored when the server refuses, the menu delete's server removal
// only after the undo time (and the row back when it fails), a new contact
// in "Auf diesem Gerät" kept local, and a request for a known sender opening
// the editor on the signature's new values only.
import 'fake-indexeddb/auto';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MailDatabase } from '../store/db.ts';
import type { MailAccount } from '../store/types.ts';
import { ContactsView } from './ContactsView.tsx';
import type { Contact, ContactFields, ContactSource } from './model/contact.ts';
import type { RemoteContacts } from './model/contactStore.ts';
import type { ContactRequest } from './useContactsHost.ts';

let db: MailDatabase;
const account = { id: 'acc', kind: 'ews', address: 'me@firma.de', displayName: 'Ich' } as MailAccount;
const server = (id: string, fields: Partial<Contact> = {}): Contact => ({
  id: 'ews:' + id, firstName: '', lastName: id, emails: [], createdAt: 't', updatedAt: 't', source: { provider: 'exchange', folderId: 'default', remoteId: id }, ...fields,
});

function book() {
  const stored: Contact[] = [server('Berg', { firstName: 'Anna', emails: ['anna@berg.de'] })];
  const remote = {
    kind: 'ews',
    provider: 'exchange' as const,
    listFolders: vi.fn(async (name: string) => [{ id: 'default', name }]),
    listContacts: vi.fn(async () => stored),
    create: vi.fn(async (_folder: string, fields: ContactFields) => server('neu', fields)),
    update: vi.fn(async (source: ContactSource, fields: ContactFields) => server(source.remoteId, fields)),
    getPhoto: vi.fn(async () => null),
    setPhoto: vi.fn(async () => undefined),
    remove: vi.fn(async () => undefined),
  };
  return remote;
}

function show(remote: RemoteContacts | undefined, request: ContactRequest | null = null) {
  const notices: string[] = [];
  const undos: (() => void)[] = [];
  const onRequestChange = vi.fn();
  render(
    <ContactsView
      services={{ db, account, crm: null, ...(remote ? { remoteContacts: remote } : {}) }}
      online
      request={request}
      onRequestChange={onRequestChange}
      onCompose={() => undefined}
      onNotice={(text, undo) => {
        notices.push(text);
        if (undo) undos.push(undo);
      }}
    />,
  );
  return { notices, undos, onRequestChange };
}

const ids = async () => (await db.contacts.toArray()).map((row) => row.id).sort();

beforeEach(() => {
  db = new MailDatabase('contacts-view-' + Math.random());
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('ContactsView', () => {
  it('a refused update shows its error and stores nothing; an accepted one stores the server answer', async () => {
    const remote = book();
    remote.update.mockRejectedValueOnce(new Error('Exchange-Fehler 500: kaputt'));
    const { notices } = show(remote);
    fireEvent.click(await screen.findByText('Anna Berg'));
    fireEvent.click(screen.getByRole('button', { name: 'Bearbeiten' }));
    fireEvent.change(screen.getByLabelText('Firma'), { target: { value: 'Berg AG' } });
    fireEvent.click(screen.getByRole('button', { name: 'Speichern' }));
    await waitFor(() => expect(notices).toContain('Kontakt konnte nicht gespeichert werden: Exchange-Fehler 500: kaputt'));
    expect((await db.contacts.get('ews:Berg'))?.company).toBeUndefined();
    fireEvent.click(screen.getByRole('button', { name: 'Speichern' }));
    await waitFor(() => expect(notices).toContain('Kontakt gespeichert'));
    expect((await db.contacts.get('ews:Berg'))?.company).toBe('Berg AG');
  });

  it('a new contact goes to the server book, or stays on the device when "Auf diesem Gerät" is chosen', async () => {
    const remote = book();
    const { notices } = show(remote);
    await screen.findByText('Anna Berg');
    fireEvent.click(screen.getByRole('button', { name: 'Neuer Kontakt' }));
    fireEvent.change(screen.getByLabelText('Nachname'), { target: { value: 'Server' } });
    fireEvent.click(screen.getByRole('button', { name: 'Speichern' }));
    await waitFor(() => expect(notices).toContain('Server angelegt'));
    expect(remote.create).toHaveBeenCalledWith('default', { firstName: '', lastName: 'Server', emails: [] });
    fireEvent.change(screen.getByLabelText('Adressbuch'), { target: { value: 'local' } });
    fireEvent.click(screen.getByRole('button', { name: 'Neuer Kontakt' }));
    fireEvent.change(screen.getByLabelText('Nachname'), { target: { value: 'Lokal' } });
    fireEvent.click(screen.getByRole('button', { name: 'Speichern' }));
    await waitFor(() => expect(notices).toContain('Lokal angelegt'));
    expect(remote.create).toHaveBeenCalledTimes(1);
    const local = (await db.contacts.toArray()).find((row) => row.lastName === 'Lokal');
    expect(local?.source).toBeUndefined();
  });

  it('the menu delete removes on the server only after 8 s; an undo keeps the server copy; a failed removal restores the row', async () => {
    const remote = book();
    remote.remove.mockRejectedValueOnce(new Error('Exchange-Fehler 503: weg'));
    const { notices, undos } = show(remote);
    await screen.findByText('Anna Berg');
    // Only the view's own timers are faked; the database keeps its real ones.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'], shouldAdvanceTime: true });
    const open = async () => {
      fireEvent.contextMenu(await screen.findByText('Anna Berg'));
      fireEvent.click(await screen.findByRole('menuitem', { name: /Löschen/ }));
      await waitFor(async () => expect(await ids()).toEqual([]));
    };
    await open();
    act(() => undos[0]!());
    await act(() => vi.advanceTimersByTimeAsync(9000));
    expect(remote.remove).not.toHaveBeenCalled();
    await waitFor(async () => expect(await ids()).toEqual(['ews:Berg']));
    await open();
    await act(() => vi.advanceTimersByTimeAsync(8000));
    await waitFor(() => expect(notices).toContain('Kontakt konnte nicht gelöscht werden: Exchange-Fehler 503: weg'));
    expect(remote.remove).toHaveBeenCalledTimes(1);
    await waitFor(async () => expect(await ids()).toEqual(['ews:Berg']));
  });

  it('the detail delete asks first, removes on the server first and keeps the row when the server refuses', async () => {
    const remote = book();
    remote.remove.mockRejectedValueOnce(new Error('Exchange-Fehler 403: verboten'));
    const { notices } = show(remote);
    fireEvent.click(await screen.findByText('Anna Berg'));
    const confirm = async () => {
      fireEvent.click(within(document.querySelector('.contact-detail') as HTMLElement).getByRole('button', { name: 'Löschen' }));
      const dialog = await screen.findByRole('alertdialog');
      expect(dialog.textContent).toContain('Anna Berg löschen?');
      fireEvent.click(within(dialog).getByRole('button', { name: 'Kontakt löschen' }));
    };
    await confirm();
    await waitFor(() => expect(notices).toContain('Kontakt konnte nicht gelöscht werden: Exchange-Fehler 403: verboten'));
    expect(await ids()).toEqual(['ews:Berg']);
    await confirm();
    await waitFor(() => expect(notices).toContain('Anna Berg gelöscht'));
    expect(await ids()).toEqual([]);
    expect(remote.remove).toHaveBeenCalledTimes(2);
  });

  it('a request for a known sender opens the editor with only the new mobile number, ticked', async () => {
    const request: ContactRequest = { firstName: 'Anna', lastName: 'Berg', emails: ['anna@berg.de'], fromSignature: { lastName: 'Berg', mobile: '+49 171 1' } };
    const { onRequestChange } = show(undefined, request);
    await db.contacts.put(server('Berg', { firstName: 'Anna', emails: ['anna@berg.de'] }) as unknown as Record<string, unknown>);
    const editor = await screen.findByRole('form', { name: 'Kontakt bearbeiten' });
    expect(onRequestChange).toHaveBeenCalledWith(null);
    const rows = within(editor).getAllByRole('checkbox').filter((box) => box.closest('.contact-signature-row'));
    expect(rows).toHaveLength(1);
    expect((rows[0] as HTMLInputElement).checked).toBe(true);
    expect((within(editor).getByLabelText('Mobil') as HTMLInputElement).value).toBe('+49 171 1');
  });
});

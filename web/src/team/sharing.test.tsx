// Dexie's live queries look for a global IndexedDB even when the database brings its own.
import 'fake-indexeddb/auto';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { DIALOG_HOST_ID } from '../ui/dialogs.tsx';
import { withText } from '../core/errors.ts';
import type { MailFolder } from '../store/types.ts';
import { FolderSharingDialog } from './FolderSharingDialog.tsx';
import { aclIdentifierKind, aclLevel, canShareFolder, checkShareIdentifier, rightsForLevel, type SharingPort } from './sharing.ts';

afterEach(() => {
  cleanup();
  document.getElementById(DIALOG_HOST_ID)?.remove();
});

describe('rights', () => {
  it.each([
    ['', 'none'],
    ['lrs', 'read'],
    ['lrsw', 'custom'],
    ['lrswipd', 'write'],
    ['lrswipkxtea', 'manage'],
    ['x', 'custom'],
  ])('%s is %s', (rights, level) => {
    expect(aclLevel(rights)).toBe(level);
  });

  it.each([
    ['write', '', 'lrswipd'],
    ['write', 'texk', 'lrswipte'],
    ['manage', 'cd', 'lrswipcda'],
    ['read', 'texk', 'lrs'],
  ])('%s on a server with "%s" grants %s', (level, server, rights) => {
    expect(rightsForLevel(level, server)).toBe(rights);
  });

  it('reads identifier kinds and refuses identifiers the server must never see', () => {
    expect(aclIdentifierKind('$team')).toEqual({ kind: 'group', name: 'team' });
    expect(aclIdentifierKind('group:vertrieb').kind).toBe('group');
    for (const bad of ['a\r\nb', 'a\tb', 'x"y', '   ', 'a'.repeat(256)]) {
      expect(() => checkShareIdentifier(bad)).toThrow('Ungültige Person oder Gruppe');
    }
    expect(checkShareIdentifier('  ben@firma.de ')).toBe('ben@firma.de');
    const folder = { accountId: 'imap-1' } as MailFolder;
    expect(canShareFolder(folder, new Map([['imap-1', { acl: true }]]))).toBe(true);
    expect(canShareFolder(folder, new Map([['imap-1', null]]))).toBe(false);
  });
});

/** A server's rights table behind the port; refuses a name the way the gateway does. */
function server(initial: Record<string, string>, serverRights = '') {
  const table = new Map(Object.entries(initial));
  const calls: [string, string][] = [];
  const port: SharingPort = {
    serverRights,
    getFolderAcl: async () => ({ myRights: 'lrswipcda', entries: [...table].map(([identifier, rights]) => ({ identifier, rights })) }),
    setFolderAcl: async (_folder, identifier, rights) => {
      calls.push([identifier, rights]);
      if (identifier === 'niemand') {
        throw withText(new Error(), 'Der Mail-Server hat die Freigabe abgelehnt – Name der Person bzw. Ihre Rechte an diesem Ordner prüfen');
      }
      if (rights) table.set(identifier, rights);
      else table.delete(identifier);
    },
  };
  return { port, calls, table };
}

const FOLDER = { id: 'f', accountId: 'imap-1', remoteId: 'Projekte', name: 'Projekte', role: 'other', totalCount: 0, unreadCount: 0 } as MailFolder;

describe('FolderSharingDialog', () => {
  it('adds with the level’s letters, refuses myself without a call, shows the server’s refusal', async () => {
    const { port, calls } = server({ 'anna@firma.de': 'lrswipcda', it: 'lrsw' });
    render(<FolderSharingDialog folder={FOLDER} port={port} ownIdentities={['anna@firma.de', 'anna']} onClose={() => {}} />);
    const custom = (await screen.findByRole('combobox', { name: 'Berechtigung für it' })) as HTMLSelectElement;
    expect(custom.options[0]!.textContent).toBe('Benutzerdefiniert (von der IT gesetzt)');
    screen.getByText('Sie (anna@firma.de)');

    const field = screen.getByLabelText('Person oder Gruppe');
    for (const me of ['ANNA', 'Anna@Firma.de']) {
      fireEvent.change(field, { target: { value: me } });
      fireEvent.click(screen.getByRole('button', { name: 'Freigeben' }));
      await screen.findByText('Das sind Sie selbst – Ihre eigenen Rechte lassen sich hier nicht ändern.');
    }
    fireEvent.change(field, { target: { value: 'IT' } });
    fireEvent.click(screen.getByRole('button', { name: 'Freigeben' }));
    await screen.findByText('Für diese Person besteht schon eine Freigabe – unten die Stufe ändern.');
    expect(calls).toEqual([]);

    fireEvent.change(screen.getByRole('combobox', { name: 'Berechtigung' }), { target: { value: 'write' } });
    fireEvent.change(field, { target: { value: ' ben@firma.de ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Freigeben' }));
    await screen.findByRole('combobox', { name: 'Berechtigung für ben@firma.de' });
    expect(calls).toEqual([['ben@firma.de', 'lrswipd']]);

    fireEvent.change(field, { target: { value: 'niemand' } });
    fireEvent.click(screen.getByRole('button', { name: 'Freigeben' }));
    await screen.findByText(/Der Mail-Server hat die Freigabe abgelehnt/);
  });

  it('removing and then "Rückgängig" restores the exact custom letters', async () => {
    const { port, table } = server({ it: 'lrsw' });
    render(<FolderSharingDialog folder={FOLDER} port={port} ownIdentities={[]} onClose={() => {}} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Freigabe für it entfernen' }));
    const host = document.getElementById(DIALOG_HOST_ID)!;
    fireEvent.click(await within(host).findByRole('button', { name: 'Entfernen' }));
    await screen.findByText('Noch keine Freigaben.');
    expect(table.has('it')).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Rückgängig' }));
    await screen.findByRole('combobox', { name: 'Berechtigung für it' });
    expect(table.get('it')).toBe('lrsw');
  });

  it('a folder shared by others without the administer right shows owner, own level and no list', async () => {
    const port: SharingPort = { serverRights: 'texk', getFolderAcl: async () => ({ myRights: 'lrs', entries: null }), setFolderAcl: async () => {} };
    render(
      <FolderSharingDialog folder={{ ...FOLDER, shared: { kind: 'other', owner: 'mira' } }} port={port} ownIdentities={[]} onClose={() => {}} />,
    );
    await screen.findByText('Ordner von mira. Ihre Rechte: Lesen');
    screen.getByText('Freigaben dieses Ordners ändert der Besitzer bzw. Ihre IT.');
    expect(screen.queryByLabelText('Person oder Gruppe')).toBeNull();
    await waitFor(() => expect(screen.getByRole('dialog', { name: 'Berechtigungen für „Projekte“' })).toBeTruthy());
  });
});

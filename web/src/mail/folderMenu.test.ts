import { describe, expect, it, vi } from 'vitest';
import { MENU_SEPARATOR, type MenuItem } from '../ui/contextMenu.tsx';
import type { FolderActions } from '../store/sends.ts';
import type { FolderRole, MailFolder } from '../store/types.ts';
import { deleteFolderQuestion, folderMenuEntries, isFolderDropTarget, moveTargets, type FolderMenuContext, type FolderMenuHandlers } from './folderMenu.ts';
import { type ContextMenuEntry } from '../ui/menuEntries.ts';

function folder(id: string, role: FolderRole = 'other', extra: Partial<MailFolder> = {}): MailFolder {
  return { id, accountId: 'a', remoteId: id, name: id, role, unreadCount: 0, totalCount: 0, ...extra };
}

const ALL: FolderActions = { emptyPermanently: true, moveToTrash: true, markAllRead: true, size: false };

function handlers(): FolderMenuHandlers {
  return {
    newSubfolder: vi.fn(),
    rename: vi.fn(),
    move: vi.fn(),
    toggleFavourite: vi.fn(),
    markRead: vi.fn(),
    sync: vi.fn(),
    emptyPermanently: vi.fn(),
    clear: vi.fn(),
    openExternal: vi.fn(),
    remove: vi.fn(),
  };
}

/** The entries as "id" or "id(disabled)", separators as "|", consecutive and edge separators dropped as the menu does. */
function shape(items: MenuItem[]): string {
  const parts: string[] = [];
  for (const item of items) {
    if (!item) continue;
    if (item === MENU_SEPARATOR) {
      if (parts.length > 0 && parts[parts.length - 1] !== '|') parts.push('|');
      continue;
    }
    parts.push(item.id + (item.disabled ? '(disabled)' : ''));
  }
  while (parts[parts.length - 1] === '|') parts.pop();
  return parts.join(' ');
}

const entry = (items: MenuItem[], id: string) => items.find((i): i is ContextMenuEntry => !!i && i !== MENU_SEPARATOR && i.id === id);

describe('folder menu entries', () => {
  const cases: { name: string; folder: MailFolder; context?: Partial<FolderMenuContext>; expected: string }[] = [
    {
      name: 'own folder with mail',
      folder: folder('projekte', 'other', { unreadCount: 3, totalCount: 10 }),
      context: { trashName: 'Papierkorb' },
      expected: 'new-subfolder rename move | favourite | mark-read sync | clear delete',
    },
    {
      name: 'empty own folder without unread mail',
      folder: folder('leer'),
      context: { trashName: 'Papierkorb' },
      expected: 'new-subfolder rename move | favourite | mark-read(disabled) sync | clear(disabled) delete',
    },
    {
      name: 'inbox is protected and no favourite toggle',
      folder: folder('inbox', 'inbox', { unreadCount: 1, totalCount: 4 }),
      context: { trashName: 'Papierkorb' },
      expected: 'new-subfolder | mark-read sync | clear',
    },
    {
      name: 'archive can be a favourite but not renamed',
      folder: folder('archiv', 'archive', { totalCount: 2 }),
      context: { trashName: 'Papierkorb' },
      expected: 'new-subfolder | favourite | mark-read(disabled) sync | clear',
    },
    {
      name: 'trash empties permanently',
      folder: folder('trash', 'trash', { totalCount: 5 }),
      context: { trashName: 'Papierkorb' },
      expected: 'new-subfolder | mark-read(disabled) sync | empty',
    },
    {
      name: 'empty junk',
      folder: folder('junk', 'junk'),
      expected: 'new-subfolder | favourite | mark-read(disabled) sync | empty(disabled)',
    },
    {
      name: 'trash of a mailbox that empties only on the web',
      folder: folder('trash', 'trash', { totalCount: 5 }),
      context: { actions: { ...ALL, emptyPermanently: false }, externalEmptyUrl: 'https://mail.example/#trash' },
      expected: 'new-subfolder | mark-read(disabled) sync | empty-external',
    },
    {
      name: 'no trash folder and no marking read',
      folder: folder('projekte', 'other', { totalCount: 3 }),
      context: { actions: { ...ALL, markAllRead: false } },
      expected: 'new-subfolder rename move | favourite | sync | delete',
    },
    {
      name: 'read-only shared folder',
      folder: folder('chef', 'other', { shared: { kind: 'other', owner: 'chef@example.org', rights: 'lr' } }),
      context: { trashName: 'Papierkorb' },
      expected: 'favourite | mark-read(disabled) sync | clear(disabled)',
    },
    {
      name: 'shared folder where sub-folders may be created',
      folder: folder('team', 'other', { shared: { kind: 'other', owner: 'team@example.org', rights: 'lrk' } }),
      expected: 'new-subfolder | favourite | mark-read(disabled) sync',
    },
  ];

  it.each(cases)('$name', ({ folder: f, context, expected }) => {
    const items = folderMenuEntries(f, { actions: ALL, favourite: false, ...context }, handlers());
    expect(shape(items)).toBe(expected);
  });

  it('labels the favourite toggle by state and wires each entry to its handler', () => {
    const run = handlers();
    const f = folder('projekte', 'other', { unreadCount: 2, totalCount: 2 });
    const items = folderMenuEntries(f, { actions: ALL, favourite: true, trashName: 'Papierkorb' }, run);
    expect(entry(items, 'favourite')?.label).toBe('Aus Favoriten entfernen');
    expect(entry(items, 'clear')?.detail).toBe('2 Mails nach „Papierkorb“ – mit Rückgängig');
    entry(items, 'delete')?.run?.();
    entry(items, 'rename')?.run?.();
    expect(run.remove).toHaveBeenCalledTimes(1);
    expect(run.rename).toHaveBeenCalledTimes(1);
    expect(run.clear).not.toHaveBeenCalled();
    const web = folderMenuEntries(folder('trash', 'trash'), { actions: { ...ALL, emptyPermanently: false }, favourite: false, externalEmptyUrl: 'https://w/#trash' }, run);
    entry(web, 'empty-external')?.run?.();
    expect(run.openExternal).toHaveBeenCalledWith('https://w/#trash');
  });
});

describe('delete question', () => {
  it.each([
    ['archive', 4, 'Ordner „Alt“ mit 4 Mails und allen Unterordnern löschen?\n\nDie Mails werden von diesem Gerät entfernt.'],
    ['gmail', 0, 'Ordner „Alt“ und alle Unterordner löschen?\n\nNur das Label wird entfernt – die Mails bleiben in „Alle Nachrichten“.'],
    ['other', 1, 'Ordner „Alt“ mit 1 Mails und allen Unterordnern löschen?\n\nDer Ordner wird mit allen Mails endgültig gelöscht.'],
  ] as const)('%s with %i mails', (mailbox, total, text) => {
    expect(deleteFolderQuestion(folder('alt', 'other', { name: 'Alt', totalCount: total }), mailbox)).toBe(text);
  });
});

describe('move targets', () => {
  const folders = [
    folder('inbox', 'inbox', { name: 'Posteingang' }),
    folder('p', 'other', { name: 'Projekte' }),
    folder('p1', 'other', { name: 'Alpha', parentId: 'p' }),
    folder('p11', 'other', { name: 'Rechnungen', parentId: 'p1' }),
    folder('k', 'other', { name: 'Kunden' }),
    folder('x', 'other', { name: 'Fremd', accountId: 'b' }),
  ];
  const path = (f: MailFolder) => f.name;
  it('never offers the folder, its descendants, its parent or another account', () => {
    expect(moveTargets(folders[2]!, folders, '', path).map((f) => f.id)).toEqual(['k', 'inbox']);
    expect(moveTargets(folders[1]!, folders, '', path).map((f) => f.id)).toEqual(['k', 'inbox']);
  });
  it('filters by the typed text without regard to case', () => {
    expect(moveTargets(folders[4]!, folders, 'REch', path).map((f) => f.id)).toEqual(['p11']);
  });
});

describe('properties and sharing entries', () => {
  it.each([
    ['an own folder', folder('projekte'), 'Freigeben …'],
    ['a folder shared by a colleague', folder('mira', 'other', { shared: { kind: 'other', owner: 'mira' } }), 'Berechtigungen …'],
  ])('%s offers "%s" after the properties when sharing is possible', (_label, target, label) => {
    const run = { ...handlers(), properties: vi.fn(), share: vi.fn() };
    const items = folderMenuEntries(target, { actions: ALL, favourite: false }, run);
    expect(entry(items, 'share')?.label).toBe(label);
    expect(shape(items)).toContain('properties share');
    expect(entry(folderMenuEntries(target, { actions: ALL, favourite: false }, handlers()), 'share')).toBeUndefined();
  });
});

describe('dropping a folder onto a folder', () => {
  const tree = [
    folder('Projekte'),
    folder('Alpha', 'other', { parentId: 'Projekte' }),
    folder('Alt', 'other', { parentId: 'Alpha' }),
    folder('Archiv', 'archive'),
    folder('Kreis', 'other', { parentId: 'Kreis2' }),
    folder('Kreis2', 'other', { parentId: 'Kreis' }),
    folder('Fremd', 'other', { accountId: 'b' }),
    folder('Geteilt', 'other', { shared: { kind: 'other', owner: 'bob', rights: 'lrswi' } }),
  ];
  const byId = (id: string) => tree.find((f) => f.id === id)!;
  it.each([
    ['Projekte', 'Archiv', true],
    ['Projekte', 'Projekte', false],
    ['Projekte', 'Alpha', false],
    ['Projekte', 'Alt', false],
    ['Alt', 'Alpha', false],
    ['Alt', 'Projekte', true],
    ['Archiv', 'Projekte', false],
    ['Projekte', 'Fremd', false],
    ['Projekte', 'Geteilt', false],
    ['Projekte', 'Kreis', true],
  ])('%s onto %s: %s', (from, onto, allowed) => {
    expect(isFolderDropTarget(byId(from), byId(onto), tree)).toBe(allowed);
  });
});

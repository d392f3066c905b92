/**
 * The folder menu of the folder pane: which entries a folder offers, in
 * which groups, and the texts of the delete confirmation. Pure functions;
 * the pane opens the menu and the main screen runs the handlers.
 */
import { MENU_SEPARATOR, type MenuItem } from '../ui/contextMenu.tsx';
import { t } from '../core/i18n.ts';
import type { FolderActions } from '../store/sends.ts';
import type { MailFolder } from '../store/types.ts';
import { canBeFavourite, folderDisplayName } from '../store/folderTree.ts';

/** Own (not shared) folders of role "other": they can be renamed, moved and deleted. */
export function isEditableFolder(folder: MailFolder): boolean {
  return folder.shared === undefined && folder.role === 'other';
}

/** Own folders, or shared ones whose rights allow creating sub-folders. */
export function canCreateSubfolder(folder: MailFolder): boolean {
  if (folder.shared === undefined) return true;
  const rights = folder.shared.rights ?? '';
  return rights.includes('k') || rights.includes('c');
}

export interface FolderMenuContext {
  actions: FolderActions;
  favourite: boolean;
  /** Name of the trash folder of the folder's account, when it has one. */
  trashName?: string;
  /** Web address where a mailbox that cannot empty trash or junk here does it. */
  externalEmptyUrl?: string;
}

export interface FolderMenuHandlers {
  newSubfolder(): void;
  rename(): void;
  move(): void;
  toggleFavourite(): void;
  markRead(): void;
  sync(): void;
  properties?(): void;
  share?(): void;
  emptyPermanently(): void;
  clear(): void;
  openExternal(url: string): void;
  remove(): void;
}

export function folderMenuEntries(folder: MailFolder, context: FolderMenuContext, run: FolderMenuHandlers): MenuItem[] {
  const editable = isEditableFolder(folder);
  const name = folderDisplayName(folder);
  const total = folder.totalCount;
  const { actions } = context;
  const removable = folder.role === 'trash' || folder.role === 'junk';
  const items: MenuItem[] = [
    canCreateSubfolder(folder) && { id: 'new-subfolder', label: t('Neuer Unterordner'), run: run.newSubfolder },
    editable && { id: 'rename', label: t('Umbenennen'), shortcut: 'F2', run: run.rename },
    editable && { id: 'move', label: t('Verschieben nach …'), run: run.move },
    MENU_SEPARATOR,
    canBeFavourite(folder) && {
      id: 'favourite',
      label: context.favourite ? t('Aus Favoriten entfernen') : t('Zu Favoriten hinzufügen'),
      run: run.toggleFavourite,
    },
    MENU_SEPARATOR,
    actions.markAllRead && {
      id: 'mark-read',
      label: t('Alles als gelesen markieren'),
      detail: t('{n} ungelesen', { n: folder.unreadCount }),
      disabled: folder.unreadCount === 0,
      run: run.markRead,
    },
    { id: 'sync', label: t('Synchronisieren'), run: run.sync },
    run.properties && { id: 'properties', label: t('Eigenschaften'), run: run.properties },
    run.share && { id: 'share', label: folder.shared ? t('Berechtigungen …') : t('Freigeben …'), run: run.share },
    MENU_SEPARATOR,
  ];
  if (removable && actions.emptyPermanently) {
    items.push({
      id: 'empty',
      label: t('Alles endgültig löschen …'),
      detail: total > 0 ? t('„{name}“ leeren – {n} Mails', { name, n: total }) : t('Ordner ist leer'),
      disabled: total === 0,
      danger: true,
      run: run.emptyPermanently,
    });
  } else if (removable && context.externalEmptyUrl) {
    const url = context.externalEmptyUrl;
    items.push({
      id: 'empty-external',
      label: t('Im Gmail-Web endgültig leeren ↗'),
      detail: t('Gmail löscht hier nach 30 Tagen von selbst'),
      run: () => run.openExternal(url),
    });
  } else if (!removable && actions.moveToTrash && context.trashName !== undefined) {
    items.push({
      id: 'clear',
      label: t('Ordner leeren'),
      detail: total > 0 ? t('{n} Mails nach „{trash}“ – mit Rückgängig', { n: total, trash: context.trashName }) : t('Ordner ist leer'),
      disabled: total === 0,
      run: run.clear,
    });
  }
  if (editable) items.push({ id: 'delete', label: t('Ordner löschen …'), danger: true, run: run.remove });
  return items;
}

/** The question before deleting a folder, with what happens to the mail of that kind of mailbox. */
export function deleteFolderQuestion(folder: MailFolder, mailbox: 'archive' | 'graph' | 'gmail' | 'other'): string {
  const name = folderDisplayName(folder);
  const question =
    folder.totalCount > 0
      ? t('Ordner „{name}“ mit {n} Mails und allen Unterordnern löschen?', { name, n: folder.totalCount })
      : t('Ordner „{name}“ und alle Unterordner löschen?', { name });
  const consequence =
    mailbox === 'archive'
      ? t('Die Mails werden von diesem Gerät entfernt.')
      : mailbox === 'graph'
        ? t('Der Ordner kommt mit Inhalt in „Gelöschte Elemente“ und lässt sich dort wiederherstellen.')
        : mailbox === 'gmail'
          ? t('Nur das Label wird entfernt – die Mails bleiben in „Alle Nachrichten“.')
          : t('Der Ordner wird mit allen Mails endgültig gelöscht.');
  return question + '\n\n' + consequence;
}

/** Folders the move picker offers: same account, not the folder, its descendants or its current parent; by path, at most 40. */
export function moveTargets(
  folder: MailFolder,
  folders: readonly MailFolder[],
  query: string,
  pathOf: (f: MailFolder) => string,
): MailFolder[] {
  const own = folders.filter((f) => f.accountId === folder.accountId && f.shared === undefined);
  const excluded = new Set([folder.id]);
  for (let grown = true; grown; ) {
    grown = false;
    for (const row of own) {
      if (row.parentId !== undefined && excluded.has(row.parentId) && !excluded.has(row.id)) {
        excluded.add(row.id);
        grown = true;
      }
    }
  }
  if (folder.parentId !== undefined) excluded.add(folder.parentId);
  const needle = query.trim().toLowerCase();
  return own
    .filter((f) => !excluded.has(f.id))
    .map((f) => ({ f, path: pathOf(f) }))
    .filter(({ path }) => needle === '' || path.toLowerCase().includes(needle))
    .sort((a, b) => a.path.localeCompare(b.path))
    .slice(0, 40)
    .map(({ f }) => f);
}

/**
 * Whether a dragged folder may be dropped onto a target: an editable folder
 * onto another own folder of the same mailbox that is neither the folder
 * itself nor one of its sub-folders (that move would cut the branch off the
 * tree), nor its current parent (nothing would change).
 */
export function isFolderDropTarget(folder: MailFolder, target: MailFolder, folders: readonly MailFolder[]): boolean {
  if (!isEditableFolder(folder) || target.shared !== undefined || target.accountId !== folder.accountId) return false;
  if (target.id === folder.id || target.id === folder.parentId) return false;
  const byId = new Map(folders.map((f) => [f.id, f]));
  const seen = new Set<string>();
  for (let at: MailFolder | undefined = target; at?.parentId !== undefined && !seen.has(at.id); at = byId.get(at.parentId)) {
    seen.add(at.id);
    if (at.parentId === folder.id) return false;
  }
  return true;
}

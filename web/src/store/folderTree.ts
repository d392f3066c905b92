/**
 * Folder trees for the folder pane and the folder pickers: the depth-first
 * rows of an account's folders, the path label of a folder, the German name
 * of the standard folders and the favourites. A model below the views, since
 * the mail views, the rules and the team dialogs all build on it.
 */
import { t, uiLocale } from '../core/i18n.ts';
import type { FolderRole, MailFolder } from './types.ts';

export const TREE_ROLE_ORDER: readonly FolderRole[] = ['inbox', 'drafts', 'sent', 'archive', 'junk', 'trash', 'other'];

export interface FolderRow {
  folder: MailFolder;
  depth: number;
  hasChildren: boolean;
}

/**
 * A folder's parent is its parentId when that folder is listed and is not
 * the folder itself; else it is a root. Siblings by role, then by name; each
 * folder once, cycles cut; children of collapsed folders left out.
 */
export function buildFolderTree(
  folders: readonly MailFolder[],
  collapsedIds: ReadonlySet<string> = new Set(),
  locale: string = uiLocale,
): FolderRow[] {
  const byId = new Map(folders.map((f) => [f.id, f]));
  const children = new Map<string, MailFolder[]>();
  const roots: MailFolder[] = [];
  for (const folder of byId.values()) {
    const parent = folder.parentId;
    if (parent !== undefined && parent !== folder.id && byId.has(parent)) {
      const list = children.get(parent);
      if (list) list.push(folder);
      else children.set(parent, [folder]);
    } else {
      roots.push(folder);
    }
  }
  const collator = new Intl.Collator(locale, { sensitivity: 'base' });
  const rank = (f: MailFolder) => {
    const i = TREE_ROLE_ORDER.indexOf(f.role);
    return i < 0 ? TREE_ROLE_ORDER.length : i;
  };
  const order = (list: MailFolder[]) => list.sort((a, b) => rank(a) - rank(b) || collator.compare(a.name, b.name));

  const rows: FolderRow[] = [];
  const visited = new Set<string>();
  const walk = (folder: MailFolder, depth: number) => {
    if (visited.has(folder.id)) return;
    visited.add(folder.id);
    const kids = order([...(children.get(folder.id) ?? [])]).filter((k) => !visited.has(k.id));
    rows.push({ folder, depth, hasChildren: kids.length > 0 });
    if (collapsedIds.has(folder.id)) {
      // The hidden descendants count as placed, so they never surface as roots.
      const hide = (f: MailFolder) => {
        for (const k of children.get(f.id) ?? []) {
          if (visited.has(k.id)) continue;
          visited.add(k.id);
          hide(k);
        }
      };
      hide(folder);
      return;
    }
    for (const kid of kids) walk(kid, depth + 1);
  };
  for (const root of order(roots)) walk(root, 0);
  // Folders only reachable through a cycle have no root: show them at the top level.
  for (const folder of order(folders.filter((f) => !visited.has(f.id)))) walk(folder, 0);
  return rows;
}

/** The names from the root down to the folder, at most 50 levels. */
export function folderPathLabel(folder: MailFolder, folders: readonly MailFolder[], separator = ' › '): string {
  const byId = new Map(folders.map((f) => [f.id, f]));
  const names: string[] = [];
  const seen = new Set<string>();
  let current: MailFolder | undefined = folder;
  while (current && names.length < 50 && !seen.has(current.id)) {
    seen.add(current.id);
    names.unshift(folderDisplayName(current));
    current = current.parentId !== undefined && current.parentId !== current.id ? byId.get(current.parentId) : undefined;
  }
  return names.join(separator);
}

const ROLE_NAMES: Readonly<Record<Exclude<FolderRole, 'other'>, string>> = {
  inbox: 'Posteingang',
  sent: 'Gesendete Elemente',
  drafts: 'Entwürfe',
  archive: 'Archiv',
  junk: 'Junk-E-Mail',
  trash: 'Gelöschte Elemente',
};

/** Server names of standard folders that carry no meaning beyond their role. */
const GENERIC_NAMES = new Set([
  'inbox',
  'sent',
  'sent items',
  'sent messages',
  'sent mail',
  'drafts',
  'draft',
  'trash',
  'deleted items',
  'deleted messages',
  'junk',
  'junk e-mail',
  'junk email',
  'spam',
  'archive',
  'archives',
]);

/** The translated name shown for a folder: standard folders with English server names get the German role name. */
export function folderDisplayName(folder: MailFolder): string {
  if (folder.role !== 'other' && GENERIC_NAMES.has(folder.name.trim().toLowerCase())) return t(ROLE_NAMES[folder.role]);
  return t(folder.name);
}

/** Drafts and junk show their total in brackets, the others their unread count; empty when 0. */
export function folderCountLabel(folder: MailFolder): string {
  if (folder.role === 'drafts' || folder.role === 'junk') return folder.totalCount > 0 ? `[${folder.totalCount}]` : '';
  return folder.unreadCount > 0 ? String(folder.unreadCount) : '';
}

const FAVOURITE_ROLES: readonly FolderRole[] = ['inbox', 'drafts', 'sent', 'trash'];

/** The first account's inbox, drafts, sent and trash, then the added favourites (in the order added). */
export function favouriteFolders(
  folders: readonly MailFolder[],
  firstAccountId: string,
  favouriteIds: readonly string[],
): MailFolder[] {
  const own = folders.filter((f) => f.accountId === firstAccountId && f.shared === undefined);
  const fixed = FAVOURITE_ROLES.map((role) => own.find((f) => f.role === role)).filter((f): f is MailFolder => f !== undefined);
  const byId = new Map(folders.map((f) => [f.id, f]));
  const added = favouriteIds
    .map((id) => byId.get(id))
    .filter((f): f is MailFolder => f !== undefined && !FAVOURITE_ROLES.includes(f.role));
  return [...fixed, ...added.filter((f, i) => added.indexOf(f) === i)];
}

export function canBeFavourite(folder: MailFolder): boolean {
  return !FAVOURITE_ROLES.includes(folder.role);
}

/** The refusal text of a folder name, or undefined when it is usable (an empty name cancels instead). */
export function folderNameProblem(name: string): string | undefined {
  if (name.includes('/')) return t('Der Ordnername darf keinen Schrägstrich enthalten.');
  return undefined;
}

/** The inbox of the main account, else any inbox, else the first folder. */
export function defaultFolder(folders: readonly MailFolder[], mainAccountId: string): MailFolder | undefined {
  return (
    folders.find((f) => f.role === 'inbox' && f.accountId === mainAccountId) ??
    folders.find((f) => f.role === 'inbox') ??
    folders[0]
  );
}

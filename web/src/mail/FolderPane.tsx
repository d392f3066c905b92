/**
 * The navigation column: favourites (with the unified inbox), saved views
 * and one folder tree per mailbox, with collapsible sections and folders,
 * the name input (new folder, new sub-folder, rename), the folder menu and
 * the move picker. Each row draws the line icon of its folder's role.
 */
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type FormEvent, type KeyboardEvent } from 'react';
import { contextMenuProps, openContextMenu, type MenuItem } from '../ui/contextMenu.tsx';
import { errorMessage, t } from '../core/i18n.ts';
import { Modal } from '../ui/Modal.tsx';
import { Icon, type IconName } from '../ui/icons.tsx';
import type { FolderActions } from '../store/sends.ts';
import type { MailFolder } from '../store/types.ts';
import { folderMenuEntries, isEditableFolder, isFolderDropTarget, moveTargets } from './folderMenu.ts';
import {
  buildFolderTree,
  favouriteFolders,
  folderCountLabel,
  folderDisplayName,
  folderNameProblem,
  folderPathLabel,
} from '../store/folderTree.ts';
import type { ViewState } from './viewState.ts';
import { MESSAGES_DRAG_TYPE, readDraggedIds } from './actions/dragData.ts';
import { folderTooltip, sharedGroups } from './sharedFolders.ts';
import { useAccountOrder } from './accountOrder.ts';
import { Avatar } from './Avatar.tsx';

const SECTIONS_KEY = 'tarvik-mail.folder-sections';
const COLLAPSED_KEY = 'tarvik-mail.folder-collapsed';
const FAVOURITES_KEY = 'quorvel.favorite-folders';
const FOLDER_DRAG_TYPE = 'application/x-quorvel-folder';
const HOVER_EXPAND_MS = 700;
const ACCOUNT_DRAG_TYPE = 'application/x-qvl-account';

function readJson<T>(key: string, fallback: T, valid: (value: unknown) => boolean): T {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(key) ?? 'null');
    return valid(value) ? (value as T) : fallback;
  } catch {
    return fallback;
  }
}

function writeJson(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // kept for this page only
  }
}

const isStringList = (value: unknown) => Array.isArray(value) && value.every((v) => typeof v === 'string');
const isFlagMap = (value: unknown) => typeof value === 'object' && value !== null && !Array.isArray(value);

export type { SavedView } from './views/savedViews.ts';
import type { SavedView } from './views/savedViews.ts';

export interface FolderPaneProps {
  folders: readonly MailFolder[];
  view: ViewState | undefined;
  onSelect(view: ViewState): void;
  accounts: readonly { id: string; label: string }[];
  savedViews?: readonly SavedView[];
  onDeleteView?(id: string): void;
  onCreateFolder(name: string, parent: MailFolder | undefined, accountId: string): Promise<void>;
  onRenameFolder?(folder: MailFolder, name: string): Promise<void>;
  onMoveFolder?(folder: MailFolder, target: MailFolder | undefined): Promise<void>;
  onDeleteFolder?(folder: MailFolder): Promise<void>;
  /** Mails dragged from the list and dropped on a folder. */
  onDropMessages?(ids: string[], folder: MailFolder): void;
  jobs?: FolderJobEntries;
  /** The phone drawer's head (avatar, name, address) and its "Einstellungen" at the foot. */
  owner?: { name: string; address: string };
  onOpenSettings?(): void;
}

/** The whole-folder jobs the menu offers (run by the main screen). */
export interface FolderJobEntries {
  folderActions(folder: MailFolder): FolderActions;
  trashName(folder: MailFolder): string | undefined;
  externalEmptyUrl(folder: MailFolder): string | undefined;
  onEmptyFolder(folder: MailFolder): void;
  onClearFolder(folder: MailFolder): void;
  onMarkFolderRead(folder: MailFolder): void;
  onSyncFolder(folder: MailFolder): void;
  onFolderProperties?(folder: MailFolder): void;
  /** Opens the sharing dialog; only for folders whose mailbox can share. */
  onShareFolder?(folder: MailFolder): (() => void) | undefined;
}

type Editing = { kind: 'create'; accountId: string; parent?: MailFolder } | { kind: 'rename'; folder: MailFolder };

const NO_ACTIONS: FolderActions = { emptyPermanently: false, moveToTrash: false, markAllRead: false, size: false };

const ROLE_ICONS: Record<string, IconName> = {
  inbox: 'mail',
  sent: 'send',
  drafts: 'draft',
  trash: 'trash',
  archive: 'archive',
  junk: 'junk',
  other: 'folder',
};

function FolderButton({
  folder,
  folders,
  active,
  depth,
  onSelect,
  menu,
  onRename,
  onDropMessages,
  dragFolder,
  folderDrop,
  onHoverExpand,
}: {
  onDropMessages?: ((ids: string[]) => void) | undefined;
  /** The folder can be dragged (editable folders). */
  dragFolder?: { start(): void; end(): void } | undefined;
  /** A dragged folder may land here. */
  folderDrop?: { allowed(): boolean; drop(): void } | undefined;
  /** A collapsed folder with children opens after a hover. */
  onHoverExpand?: (() => void) | undefined;
  folder: MailFolder;
  folders: readonly MailFolder[];
  active: boolean;
  depth: number;
  onSelect(): void;
  menu?: () => MenuItem[];
  onRename?: () => void;
}) {
  const handlers = menu ? contextMenuProps(menu) : undefined;
  const count = folderCountLabel(folder);
  const readOnly = folder.shared !== undefined && !(folder.shared.rights ?? '').includes('i');
  const [dropping, setDropping] = useState(false);
  const carriesMessages = (event: DragEvent) => onDropMessages !== undefined && event.dataTransfer.types.includes(MESSAGES_DRAG_TYPE);
  const carriesFolder = (event: DragEvent) => folderDrop !== undefined && event.dataTransfer.types.includes(FOLDER_DRAG_TYPE) && folderDrop.allowed();
  const expandTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const stopExpand = () => {
    clearTimeout(expandTimer.current);
    expandTimer.current = undefined;
  };
  useEffect(() => stopExpand, []);
  return (
    <button
      type="button"
      className={'folder-row' + (active ? ' active' : '') + (folder.unreadCount > 0 ? ' has-unread' : '') + (dropping ? ' drop-target' : '')}
      draggable={dragFolder !== undefined}
      onDragStart={(event) => {
        if (!dragFolder) return;
        event.dataTransfer.setData(FOLDER_DRAG_TYPE, folder.id);
        event.dataTransfer.setData('text/plain', folderDisplayName(folder));
        event.dataTransfer.effectAllowed = 'move';
        dragFolder.start();
      }}
      onDragEnd={() => dragFolder?.end()}
      onDragOver={(event) => {
        if (!carriesMessages(event) && !carriesFolder(event)) return;
        event.preventDefault();
        event.dataTransfer.dropEffect = 'move';
        setDropping(true);
        if (onHoverExpand && expandTimer.current === undefined) {
          expandTimer.current = setTimeout(() => {
            expandTimer.current = undefined;
            onHoverExpand();
          }, HOVER_EXPAND_MS);
        }
      }}
      onDragLeave={() => {
        setDropping(false);
        stopExpand();
      }}
      onDrop={(event) => {
        setDropping(false);
        stopExpand();
        if (carriesFolder(event)) {
          event.preventDefault();
          folderDrop!.drop();
          return;
        }
        if (!carriesMessages(event)) return;
        event.preventDefault();
        const ids = readDraggedIds(event.dataTransfer.getData(MESSAGES_DRAG_TYPE));
        if (ids && ids.length > 0) onDropMessages!(ids);
      }}
      style={{ paddingLeft: `calc(20px + ${0.9 * depth}rem)` }}
      aria-current={active ? 'true' : undefined}
      title={folderTooltip(folder, folderPathLabel(folder, folders))}
      data-role={folder.role}
      onClick={onSelect}
      onDoubleClick={onRename}
      {...handlers}
      onKeyDown={(event) => {
        if (event.key === 'F2' && onRename) {
          event.preventDefault();
          onRename();
          return;
        }
        handlers?.onKeyDown(event);
      }}
    >
      <Icon name={ROLE_ICONS[folder.role] ?? 'folder'} size={18} />
      <span className="folder-name">{folderDisplayName(folder)}</span>
      {readOnly && <span className="folder-note">{t('(nur lesen)')}</span>}
      {count !== '' && <span className="folder-count">{count}</span>}
    </button>
  );
}

export function FolderPane({
  folders,
  view,
  onSelect,
  accounts,
  savedViews = [],
  onDeleteView,
  onCreateFolder,
  onRenameFolder,
  onMoveFolder,
  onDeleteFolder,
  onDropMessages,
  jobs,
  owner,
  onOpenSettings,
}: FolderPaneProps) {
  const [sections, setSections] = useState<Record<string, boolean>>(() => readJson(SECTIONS_KEY, {}, isFlagMap));
  const [collapsed, setCollapsed] = useState<string[]>(() => readJson(COLLAPSED_KEY, [], isStringList));
  const [favouriteIds, setFavouriteIds] = useState<string[]>(() => readJson<string[]>(FAVOURITES_KEY, [], isStringList));
  const [editing, setEditing] = useState<Editing | undefined>(undefined);
  const [moving, setMoving] = useState<MailFolder | undefined>(undefined);
  const [name, setName] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  // The folder being dragged: a drag's data cannot be read before the drop.
  const dragged = useRef<MailFolder | undefined>(undefined);

  const sectionOpen = (key: string) => sections[key] !== false;
  const toggleSection = (key: string) => {
    const next = { ...sections, [key]: !sectionOpen(key) };
    setSections(next);
    writeJson(SECTIONS_KEY, next);
  };
  const toggleFolder = (id: string) => {
    const next = collapsed.includes(id) ? collapsed.filter((c) => c !== id) : [...collapsed, id];
    setCollapsed(next);
    writeJson(COLLAPSED_KEY, next);
  };
  const toggleFavourite = (id: string) => {
    const next = favouriteIds.includes(id) ? favouriteIds.filter((f) => f !== id) : [...favouriteIds, id];
    setFavouriteIds(next);
    writeJson(FAVOURITES_KEY, next);
  };
  const collapsedSet = useMemo(() => new Set(collapsed), [collapsed]);
  const isActive = (folder: MailFolder) => view?.kind === 'folder' && view.folderId === folder.id;
  const realAccounts = accounts.filter((a) => folders.some((f) => f.accountId === a.id));
  const first = accounts[0];
  const shownAccounts = useMemo(() => accounts.filter((a, index) => index === 0 || folders.some((f) => f.accountId === a.id)), [accounts, folders]);
  const accountOrder = useAccountOrder(shownAccounts);
  const inboxUnread = folders.reduce((sum, f) => sum + (f.role === 'inbox' ? f.unreadCount : 0), 0);
  const favourites = first ? favouriteFolders(folders, first.id, favouriteIds) : [];

  const cancel = useCallback(() => {
    setEditing(undefined);
    setName('');
    setError('');
  }, []);

  const startEditing = (next: Editing) => {
    setEditing(next);
    setName(next.kind === 'rename' ? folderDisplayName(next.folder) : '');
    setError('');
    if (next.kind === 'create' && next.parent && collapsedSet.has(next.parent.id)) toggleFolder(next.parent.id);
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!editing) return;
    const trimmed = name.trim();
    if (trimmed === '' || (editing.kind === 'rename' && (trimmed === editing.folder.name || trimmed === folderDisplayName(editing.folder)))) return cancel();
    const problem = folderNameProblem(trimmed);
    if (problem) {
      setError(problem);
      return;
    }
    setBusy(true);
    try {
      if (editing.kind === 'create') await onCreateFolder(trimmed, editing.parent, editing.accountId);
      else await onRenameFolder?.(editing.folder, trimmed);
      cancel();
    } catch (err) {
      setError(errorMessage(err));
    } finally {
      setBusy(false);
    }
  };

  const onInputKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Escape') cancel();
  };

  const nameInput = (
    <form className="folder-new" onSubmit={(event) => void submit(event)}>
      <input
        autoFocus
        maxLength={200}
        value={name}
        disabled={busy}
        placeholder={t('Name des Ordners')}
        aria-label={t('Name des Ordners')}
        onChange={(event) => setName(event.target.value)}
        onKeyDown={onInputKey}
        onBlur={() => {
          if (!busy && name.trim() === '') cancel();
        }}
      />
      {error !== '' && (
        <p className="folder-error" role="alert">
          {error}
        </p>
      )}
    </form>
  );

  const menuFor = (folder: MailFolder) => (): MenuItem[] =>
    folderMenuEntries(
      folder,
      {
        actions: jobs?.folderActions(folder) ?? NO_ACTIONS,
        favourite: favouriteIds.includes(folder.id),
        ...(jobs?.trashName(folder) !== undefined ? { trashName: jobs.trashName(folder)! } : {}),
        ...(jobs?.externalEmptyUrl(folder) !== undefined ? { externalEmptyUrl: jobs.externalEmptyUrl(folder)! } : {}),
      },
      {
        newSubfolder: () => startEditing({ kind: 'create', accountId: folder.accountId, parent: folder }),
        rename: () => startEditing({ kind: 'rename', folder }),
        move: () => setMoving(folder),
        toggleFavourite: () => toggleFavourite(folder.id),
        markRead: () => jobs?.onMarkFolderRead(folder),
        sync: () => jobs?.onSyncFolder(folder),
        ...(jobs?.onFolderProperties ? { properties: () => jobs.onFolderProperties?.(folder) } : {}),
        ...(jobs?.onShareFolder?.(folder) ? { share: jobs.onShareFolder(folder)! } : {}),
        emptyPermanently: () => jobs?.onEmptyFolder(folder),
        clear: () => jobs?.onClearFolder(folder),
        openExternal: (url) => window.open(url, '_blank', 'noopener,noreferrer'),
        remove: () => void onDeleteFolder?.(folder),
      },
    );

  const folderRow = (folder: MailFolder, depth: number, keyPrefix: string, hasChildren = false) => {
    const menu = menuFor(folder);
    const editable = isEditableFolder(folder) && onRenameFolder !== undefined;
    if (editing?.kind === 'rename' && editing.folder.id === folder.id && keyPrefix === '') return nameInput;
    return (
      <div className="folder-line">
        <FolderButton
          folder={folder}
          folders={folders}
          depth={depth}
          active={isActive(folder)}
          onSelect={() => onSelect({ kind: 'folder', folderId: folder.id })}
          menu={menu}
          {...(editable ? { onRename: () => startEditing({ kind: 'rename', folder }) } : {})}
          onDropMessages={onDropMessages ? (ids) => onDropMessages(ids, folder) : undefined}
          dragFolder={
            editable && onMoveFolder
              ? {
                  start: () => (dragged.current = folder),
                  end: () => (dragged.current = undefined),
                }
              : undefined
          }
          folderDrop={
            onMoveFolder
              ? {
                  allowed: () => dragged.current !== undefined && isFolderDropTarget(dragged.current, folder, folders),
                  drop: () => {
                    const moving = dragged.current;
                    dragged.current = undefined;
                    if (moving && isFolderDropTarget(moving, folder, folders)) void onMoveFolder(moving, folder);
                  },
                }
              : undefined
          }
          onHoverExpand={hasChildren && collapsedSet.has(folder.id) ? () => toggleFolder(folder.id) : undefined}
        />
        {folder.shared === undefined && (
          <button
            type="button"
            className="folder-tool folder-more"
            aria-label={t('Unterordner anlegen')}
            title={t('Unterordner anlegen')}
            onClick={() => startEditing({ kind: 'create', accountId: folder.accountId, parent: folder })}
          >
            +
          </button>
        )}
        <button
          type="button"
          className="folder-tool folder-more"
          aria-label={t('Ordner-Aktionen (Rechtsklick)')}
          title={t('Ordner-Aktionen (Rechtsklick)')}
          onClick={(event) => openContextMenu(menu(), event.currentTarget, { label: folderDisplayName(folder) })}
        >
          ⋯
        </button>
      </div>
    );
  };

  // Mailboxes in the user's order: dragged by their heads, Alt+↑/↓, ▲/▼ or the head's menu.
  const moveAccount = (id: string, to: number) => accountOrder.moveTo(id, to);
  const accountMenu = (account: { id: string }, position: number) => (): MenuItem[] => [
    { id: 'top', label: t('Ganz nach oben'), disabled: position === 0, run: () => moveAccount(account.id, 0) },
    { id: 'up', label: t('Nach oben'), detail: 'Alt+↑', disabled: position === 0, run: () => moveAccount(account.id, position - 1) },
    { id: 'down', label: t('Nach unten'), detail: 'Alt+↓', disabled: position === shownAccounts.length - 1, run: () => moveAccount(account.id, position + 1) },
    { id: 'bottom', label: t('Ganz nach unten'), disabled: position === shownAccounts.length - 1, run: () => moveAccount(account.id, shownAccounts.length - 1) },
  ];
  const accountHead = (account: { id: string; label: string }, key: string, position: number) => {
    const menu = contextMenuProps(accountMenu(account, position));
    const last = shownAccounts.length - 1;
    return (
      <div
        className="folder-account-head"
        draggable
        onDragStart={(event) => {
          event.dataTransfer.setData(ACCOUNT_DRAG_TYPE, account.id);
          event.dataTransfer.effectAllowed = 'move';
        }}
        onDragOver={(event) => {
          if (!event.dataTransfer.types.includes(ACCOUNT_DRAG_TYPE)) return;
          event.preventDefault();
          event.dataTransfer.dropEffect = 'move';
        }}
        onDrop={(event) => {
          const id = event.dataTransfer.getData(ACCOUNT_DRAG_TYPE);
          if (!id || id === account.id) return;
          event.preventDefault();
          const box = event.currentTarget.getBoundingClientRect();
          const after = event.clientY > box.top + box.height / 2;
          const from = accountOrder.ordered.findIndex((a) => a.id === id);
          const to = position + (after ? 1 : 0);
          moveAccount(id, from < to ? to - 1 : to);
        }}
      >
        <button
          type="button"
          className="folder-section-head"
          aria-expanded={sectionOpen(key)}
          onClick={() => toggleSection(key)}
          onContextMenu={menu.onContextMenu}
          onTouchStart={menu.onTouchStart}
          onTouchMove={menu.onTouchMove}
          onTouchEnd={menu.onTouchEnd}
          onKeyDown={(event) => {
            if (event.altKey && (event.key === 'ArrowUp' || event.key === 'ArrowDown')) {
              event.preventDefault();
              moveAccount(account.id, position + (event.key === 'ArrowUp' ? -1 : 1));
              return;
            }
            menu.onKeyDown(event);
          }}
        >
          <span className="caret" aria-hidden="true">{sectionOpen(key) ? '▾' : '▸'}</span>
          {account.label}
        </button>
        <button type="button" className="folder-tool" disabled={position === 0} aria-label={t('{name} nach oben', { name: account.label })} title={t('{name} nach oben', { name: account.label })} onClick={() => moveAccount(account.id, position - 1)}>
          ▲
        </button>
        <button type="button" className="folder-tool" disabled={position === last} aria-label={t('{name} nach unten', { name: account.label })} title={t('{name} nach unten', { name: account.label })} onClick={() => moveAccount(account.id, position + 1)}>
          ▼
        </button>
      </div>
    );
  };

  const sectionHead = (key: string, label: string) => (
    <button type="button" className="folder-section-head" aria-expanded={sectionOpen(key)} onClick={() => toggleSection(key)}>
      <span className="caret" aria-hidden="true">{sectionOpen(key) ? '▾' : '▸'}</span>
      {label}
    </button>
  );

  return (
    <nav className="folder-pane" aria-label={t('Ordner')}>
      {owner && (
        <div className="folder-drawer-head">
          <Avatar name={owner.name || owner.address} email={owner.address} />
          <div className="folder-drawer-who">
            <strong>{owner.name || owner.address}</strong>
            {owner.name && <span>{owner.address}</span>}
          </div>
        </div>
      )}
      <div className="folder-section">
        {sectionHead('favorites', t('Favoriten'))}
        {sectionOpen('favorites') && (
          <ul>
            {realAccounts.length > 1 && (
              <li>
                <button
                  type="button"
                  className={'folder-row' + (view?.kind === 'unified' ? ' active' : '')}
                  aria-current={view?.kind === 'unified' ? 'true' : undefined}
                  onClick={() => onSelect({ kind: 'unified' })}
                >
                  <Icon name="mail" size={18} />
                  <span className="folder-name">{t('Alle Posteingänge')}</span>
                  {inboxUnread > 0 && <span className="folder-count">{inboxUnread}</span>}
                </button>
              </li>
            )}
            {favourites.map((folder) => (
              <li key={'fav:' + folder.id} className="folder-item">
                {folderRow(folder, 0, 'fav')}
              </li>
            ))}
          </ul>
        )}
      </div>
      {savedViews.length > 0 && (
        <div className="folder-section">
          {sectionHead('views', t('Ansichten'))}
          {sectionOpen('views') && (
            <ul>
              {savedViews.map((saved) => (
                <li key={saved.id} className="saved-view">
                  <button
                    type="button"
                    className={'folder-row' + (view?.kind === 'search' && view.query === saved.query ? ' active' : '')}
                    onClick={() => onSelect({ kind: 'search', query: saved.query })}
                  >
                    <Icon name="search" size={18} />
                    <span className="folder-name" title={saved.query}>{saved.name}</span>
                  </button>
                  {onDeleteView && (
                    <button type="button" className="folder-tool" aria-label={t('Ansicht „{name}“ entfernen', { name: saved.name })} onClick={() => onDeleteView(saved.id)}>
                      ×
                    </button>
                  )}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
      {accountOrder.ordered.map((account, position) => {
        const key = account.id === first?.id ? 'account' : 'account:' + account.id;
        const own = folders.filter((f) => f.accountId === account.id && f.shared === undefined);
        const rows = buildFolderTree(own, collapsedSet);
        const groups = sharedGroups(folders.filter((f) => f.accountId === account.id));
        return (
          <div className="folder-section" key={account.id}>
            {shownAccounts.length > 1 ? accountHead(account, key, position) : sectionHead(key, account.label)}
            {sectionOpen(key) && (
              <ul>
                {[{ key: '', head: '', rows }, ...groups.map((g) => ({ key: g.key, head: g.head, rows: buildFolderTree(g.folders, collapsedSet) }))].flatMap((group) => [
                  ...(group.head ? [<li key={'group:' + group.key} className="folder-group-head">{group.head}</li>] : []),
                  ...group.rows.map(({ folder, depth, hasChildren }) => (
                  <li key={folder.id} className="folder-item">
                    {hasChildren && (
                      <button
                        type="button"
                        className="folder-caret"
                        style={{ left: `calc(2px + ${0.9 * depth}rem)` }}
                        aria-label={
                          collapsedSet.has(folder.id)
                            ? t('Unterordner von {name} zeigen', { name: folderDisplayName(folder) })
                            : t('Unterordner von {name} ausblenden', { name: folderDisplayName(folder) })
                        }
                        onClick={() => toggleFolder(folder.id)}
                      >
                        {collapsedSet.has(folder.id) ? '▸' : '▾'}
                      </button>
                    )}
                    {folderRow(folder, depth, '', hasChildren)}
                    {editing?.kind === 'create' && editing.parent?.id === folder.id && nameInput}
                  </li>
                  )),
                ])}
                <li>
                  {editing?.kind === 'create' && editing.accountId === account.id && editing.parent === undefined ? (
                    nameInput
                  ) : (
                    <button type="button" className="folder-add" onClick={() => startEditing({ kind: 'create', accountId: account.id })}>
                      {t('+ Neuer Ordner')}
                    </button>
                  )}
                </li>
              </ul>
            )}
          </div>
        );
      })}
      {onOpenSettings && (
        <button type="button" className="folder-drawer-settings" onClick={onOpenSettings}>
          <Icon name="settings" size={18} />
          {t('Einstellungen')}
        </button>
      )}
      {moving && (
        <MovePicker
          folder={moving}
          folders={folders}
          onClose={() => setMoving(undefined)}
          onPick={async (target) => {
            setMoving(undefined);
            await onMoveFolder?.(moving, target);
          }}
        />
      )}
    </nav>
  );
}

function MovePicker({
  folder,
  folders,
  onClose,
  onPick,
}: {
  folder: MailFolder;
  folders: readonly MailFolder[];
  onClose(): void;
  onPick(target: MailFolder | undefined): Promise<void>;
}) {
  const [query, setQuery] = useState('');
  const path = (f: MailFolder) => folderPathLabel(f, folders);
  const targets = moveTargets(folder, folders, query, path);
  const topLevel = folder.parentId !== undefined && query.trim() === '';
  return (
    <Modal title={t('„{name}“ verschieben nach …', { name: folderDisplayName(folder) })} onClose={onClose} className="folder-move">
      <input
        autoFocus
        type="search"
        value={query}
        placeholder={t('Ordner suchen …')}
        aria-label={t('Ordner suchen …')}
        onChange={(event) => setQuery(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            const firstTarget = targets[0];
            if (topLevel) void onPick(undefined);
            else if (firstTarget) void onPick(firstTarget);
          }
        }}
      />
      <ul className="folder-move-list">
        {topLevel && (
          <li>
            <button type="button" onClick={() => void onPick(undefined)}>
              ↑ {t('Oberste Ebene')}
            </button>
          </li>
        )}
        {targets.map((target) => (
          <li key={target.id}>
            <button type="button" onClick={() => void onPick(target)}>
              {path(target)}
            </button>
          </li>
        ))}
      </ul>
      {targets.length === 0 && !topLevel && <p>{t('Kein Ordner gefunden.')}</p>}
      <p className="folder-move-tip">{t('Tipp: Ordner lassen sich auch mit der Maus auf einen anderen Ordner ziehen.')}</p>
    </Modal>
  );
}

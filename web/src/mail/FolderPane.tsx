/**
 * The navigation column: favourites (with the unified inbox), saved views
 * and one folder tree per mailbox, with collapsible sections and folders
 * and the "+ Neuer Ordner" input.
 */
import { useCallback, useMemo, useState, type FormEvent, type KeyboardEvent } from 'react';
import { errorMessage, t } from '../core/i18n.ts';
import type { MailFolder } from '../store/types.ts';
import {
  buildFolderTree,
  favouriteFolders,
  folderCountLabel,
  folderDisplayName,
  folderNameProblem,
  folderPathLabel,
} from './folderTree.ts';
import type { ViewState } from './viewState.ts';

const SECTIONS_KEY = 'tarvik-mail.folder-sections';
const COLLAPSED_KEY = 'tarvik-mail.folder-collapsed';
const FAVOURITES_KEY = 'quorvel.favorite-folders';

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

export interface SavedView {
  id: string;
  query: string;
}

export interface FolderPaneProps {
  folders: readonly MailFolder[];
  view: ViewState | undefined;
  onSelect(view: ViewState): void;
  accounts: readonly { id: string; label: string }[];
  savedViews?: readonly SavedView[];
  onDeleteView?(id: string): void;
  onCreateFolder(name: string, parent: MailFolder | undefined, accountId: string): Promise<void>;
}

const ROLE_ICONS: Record<string, string> = {
  inbox: '✉',
  sent: '➤',
  drafts: '✎',
  trash: '✕',
  archive: '▤',
  junk: '⚠',
  other: '▭',
};

function FolderButton({
  folder,
  folders,
  active,
  depth,
  onSelect,
}: {
  folder: MailFolder;
  folders: readonly MailFolder[];
  active: boolean;
  depth: number;
  onSelect(): void;
}) {
  const count = folderCountLabel(folder);
  const readOnly = folder.shared !== undefined && !(folder.shared.rights ?? '').includes('i');
  return (
    <button
      type="button"
      className={'folder-row' + (active ? ' active' : '') + (folder.unreadCount > 0 ? ' has-unread' : '')}
      style={{ paddingLeft: `calc(20px + ${0.9 * depth}rem)` }}
      aria-current={active ? 'true' : undefined}
      title={folderPathLabel(folder, folders)}
      data-role={folder.role}
      data-icon={ROLE_ICONS[folder.role] ?? ROLE_ICONS.other}
      onClick={onSelect}
    >
      <span className="folder-name">{folderDisplayName(folder)}</span>
      {readOnly && <span className="folder-note">{t('(nur lesen)')}</span>}
      {count !== '' && <span className="folder-count">{count}</span>}
    </button>
  );
}

export function FolderPane({ folders, view, onSelect, accounts, savedViews = [], onDeleteView, onCreateFolder }: FolderPaneProps) {
  const [sections, setSections] = useState<Record<string, boolean>>(() => readJson(SECTIONS_KEY, {}, isFlagMap));
  const [collapsed, setCollapsed] = useState<string[]>(() => readJson(COLLAPSED_KEY, [], isStringList));
  const favouriteIds = useMemo(() => readJson<string[]>(FAVOURITES_KEY, [], isStringList), []);
  const [creating, setCreating] = useState<string | undefined>(undefined);
  const [name, setName] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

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
  const collapsedSet = useMemo(() => new Set(collapsed), [collapsed]);
  const isActive = (folder: MailFolder) => view?.kind === 'folder' && view.folderId === folder.id;
  const realAccounts = accounts.filter((a) => folders.some((f) => f.accountId === a.id));
  const first = accounts[0];
  const inboxUnread = folders.reduce((sum, f) => sum + (f.role === 'inbox' ? f.unreadCount : 0), 0);
  const favourites = first ? favouriteFolders(folders, first.id, favouriteIds) : [];

  const cancel = useCallback(() => {
    setCreating(undefined);
    setName('');
    setError('');
  }, []);

  const submit = async (event: FormEvent, accountId: string) => {
    event.preventDefault();
    const trimmed = name.trim();
    if (trimmed === '') return cancel();
    const problem = folderNameProblem(trimmed);
    if (problem) {
      setError(problem);
      return;
    }
    setBusy(true);
    try {
      await onCreateFolder(trimmed, undefined, accountId);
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

  const sectionHead = (key: string, label: string) => (
    <button type="button" className="folder-section-head" aria-expanded={sectionOpen(key)} onClick={() => toggleSection(key)}>
      <span className="caret" aria-hidden="true">{sectionOpen(key) ? '▾' : '▸'}</span>
      {label}
    </button>
  );

  return (
    <nav className="folder-pane" aria-label={t('Ordner')}>
      <div className="folder-section">
        {sectionHead('favorites', t('Favoriten'))}
        {sectionOpen('favorites') && (
          <ul>
            {realAccounts.length > 1 && (
              <li>
                <button
                  type="button"
                  className={'folder-row' + (view?.kind === 'unified' ? ' active' : '')}
                  data-icon="✉"
                  aria-current={view?.kind === 'unified' ? 'true' : undefined}
                  onClick={() => onSelect({ kind: 'unified' })}
                >
                  <span className="folder-name">{t('Alle Posteingänge')}</span>
                  {inboxUnread > 0 && <span className="folder-count">{inboxUnread}</span>}
                </button>
              </li>
            )}
            {favourites.map((folder) => (
              <li key={'fav:' + folder.id}>
                <FolderButton folder={folder} folders={folders} depth={0} active={isActive(folder)} onSelect={() => onSelect({ kind: 'folder', folderId: folder.id })} />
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
                    data-icon="⌕"
                    onClick={() => onSelect({ kind: 'search', query: saved.query })}
                  >
                    <span className="folder-name">{saved.query}</span>
                  </button>
                  {onDeleteView && (
                    <button type="button" className="folder-tool" aria-label={t('Ansicht „{name}“ entfernen', { name: saved.query })} onClick={() => onDeleteView(saved.id)}>
                      ×
                    </button>
                  )}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
      {accounts.map((account, index) => {
        const key = index === 0 ? 'account' : 'account:' + account.id;
        const own = folders.filter((f) => f.accountId === account.id && f.shared === undefined);
        if (own.length === 0 && index > 0) return null;
        const rows = buildFolderTree(own, collapsedSet);
        return (
          <div className="folder-section" key={account.id}>
            {sectionHead(key, account.label)}
            {sectionOpen(key) && (
              <ul>
                {rows.map(({ folder, depth, hasChildren }) => (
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
                    <FolderButton folder={folder} folders={folders} depth={depth} active={isActive(folder)} onSelect={() => onSelect({ kind: 'folder', folderId: folder.id })} />
                  </li>
                ))}
                <li>
                  {creating === account.id ? (
                    <form className="folder-new" onSubmit={(event) => void submit(event, account.id)}>
                      <input
                        autoFocus
                        maxLength={200}
                        value={name}
                        disabled={busy}
                        placeholder={t('Name des Ordners')}
                        aria-label={t('Name des Ordners')}
                        onChange={(event) => setName(event.target.value)}
                        onKeyDown={onInputKey}
                      />
                      {error !== '' && (
                        <p className="folder-error" role="alert">
                          {error}
                        </p>
                      )}
                    </form>
                  ) : (
                    <button type="button" className="folder-add" onClick={() => setCreating(account.id)}>
                      {t('+ Neuer Ordner')}
                    </button>
                  )}
                </li>
              </ul>
            )}
          </div>
        );
      })}
    </nav>
  );
}

/**
 * The folder picker's memory and list: the last five picked folders first,
 * then up to fifty others, or fifty matches of the typed text with the offer
 * to create a folder of that name when none is called so.
 */

export const RECENT_FOLDERS_KEY = 'tarvik-mail.recent-folders';
const RECENT_LIMIT = 5;
export const PICKER_LIMIT = 50;

export interface PickableFolder {
  id: string;
  /** The path shown, e.g. "Projekte/Alpha". */
  path: string;
}

/** Stored ids, most recent first; a corrupt record reads as empty. */
export function readRecentFolders(): string[] {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(RECENT_FOLDERS_KEY) ?? '[]');
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string').slice(0, RECENT_LIMIT) : [];
  } catch {
    return [];
  }
}

export function rememberFolder(id: string): void {
  const next = [id, ...readRecentFolders().filter((v) => v !== id)].slice(0, RECENT_LIMIT);
  try {
    localStorage.setItem(RECENT_FOLDERS_KEY, JSON.stringify(next));
  } catch {
    // remembered for nothing; the pick itself went through
  }
}

export interface FolderChoices<T extends PickableFolder> {
  recent: T[];
  others: T[];
  /** The name a new folder would get, when creating is offered. */
  create?: string;
}

export function folderChoices<T extends PickableFolder>(folders: readonly T[], text: string, recentIds: readonly string[], canCreate: boolean): FolderChoices<T> {
  const query = text.trim();
  if (query === '') {
    const recent = recentIds.map((id) => folders.find((f) => f.id === id)).filter((f): f is T => f !== undefined);
    const others = folders.filter((f) => !recent.includes(f)).slice(0, PICKER_LIMIT);
    return { recent, others };
  }
  const lower = query.toLocaleLowerCase();
  const others = folders.filter((f) => f.path.toLocaleLowerCase().includes(lower)).slice(0, PICKER_LIMIT);
  const taken = folders.some((f) => (f.path.split('/').pop() ?? '') === query);
  const result: FolderChoices<T> = { recent: [], others };
  if (canCreate && !query.includes('/') && !taken) result.create = query;
  return result;
}

/**
 * Searches saved as views ("quorvel.saved-views"): listed in the folder
 * pane, opened as a search, offered to the inbox section editor. One view
 * per query, so saving the same search again only renames it.
 */
import { askText } from '../../ui/dialogs.tsx';
import { t } from '../../core/i18n.ts';

export interface SavedView {
  id: string;
  name: string;
  query: string;
}

export const SAVED_VIEWS_KEY = 'quorvel.saved-views';
export const SAVED_VIEWS_EVENT = 'quorvel:saved-views';

/** The stored views; entries without id or query are dropped. */
export function loadSavedViews(): SavedView[] {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(SAVED_VIEWS_KEY) ?? '[]');
    if (!Array.isArray(value)) return [];
    return value.flatMap((entry: unknown) => {
      if (!entry || typeof entry !== 'object') return [];
      const { id, name, query } = entry as Record<string, unknown>;
      if (typeof id !== 'string' || id === '' || typeof query !== 'string' || query.trim() === '') return [];
      return [{ id, name: typeof name === 'string' && name.trim() !== '' ? name : query, query }];
    });
  } catch {
    return [];
  }
}

export function storeSavedViews(list: readonly SavedView[]): void {
  try {
    localStorage.setItem(SAVED_VIEWS_KEY, JSON.stringify(list));
  } catch {
    // the list lives in this page until the next reload
  }
  window.dispatchEvent(new Event(SAVED_VIEWS_EVENT));
}

/** The list with a view of that query replaced by (or appended as) the new one. */
export function withSavedView(list: readonly SavedView[], name: string, query: string, id: string = crypto.randomUUID()): SavedView[] {
  return [...list.filter((v) => v.query !== query), { id, name, query }];
}

export function removeSavedView(id: string): SavedView[] {
  const next = loadSavedViews().filter((v) => v.id !== id);
  storeSavedViews(next);
  return next;
}

/** "Als Ansicht speichern": asks for a name and stores; answers the saved view or nothing. */
export async function saveSearchAsView(query: string, notify: (text: string) => void): Promise<SavedView | undefined> {
  const name = (await askText({
    title: t('Als Ansicht speichern'),
    message: t('Name der Ansicht'),
    initial: query,
    confirmLabel: t('Speichern'),
  }))?.trim();
  if (!name) return undefined;
  const next = withSavedView(loadSavedViews(), name, query);
  storeSavedViews(next);
  notify(t('Ansicht „{name}“ gespeichert', { name }));
  return next[next.length - 1];
}

/**
 * The entries of a context menu and their cleaning: what a caller may list
 * (entries, separators, empty values), and the clean list the menu draws
 * (hidden and empty entries and stray separators dropped, danger entries
 * last). Plain data and pure functions, below the menu itself.
 */


export const MENU_SEPARATOR = '---';
type Separator = typeof MENU_SEPARATOR;

export interface ContextMenuEntry {
  id: string;
  /** Already translated; type-ahead matches it. */
  label: string;
  run?: () => void;
  submenu?: readonly MenuItem[];
  hidden?: boolean;
  /** A text is the reason, shown under the label and as its tooltip. */
  disabled?: boolean | string;
  danger?: boolean;
  checked?: boolean | 'mixed';
  color?: string;
  icon?: string;
  detail?: string;
  shortcut?: string;
}

/** What a list of entries may hold: entries, separators and empty values (ignored). */
export type MenuItem = ContextMenuEntry | Separator | null | false | undefined;

export interface ContextMenuOptions {
  /** Force (true) or forbid (false) the sheet form. */
  sheet?: boolean;
  title?: string;
  /** Accessible name of the menu; default the title, else "Kontextmenü". */
  label?: string;
}

export interface CleanEntry extends Omit<ContextMenuEntry, 'submenu'> {
  submenu?: Clean[];
}
export type Clean = CleanEntry | Separator;
export function isEntry(item: Clean): item is CleanEntry {
  return item !== MENU_SEPARATOR;
}

/** Drops empty and hidden entries and stray separators; danger entries go last. */
export function cleanEntries(list: readonly MenuItem[]): Clean[] {
  const kept: Clean[] = [];
  for (const item of list) {
    if (!item) continue;
    if (item === MENU_SEPARATOR) {
      kept.push(item);
      continue;
    }
    if (item.hidden) continue;
    if (item.submenu) {
      const sub = cleanEntries(item.submenu);
      const hasEntry = sub.some(isEntry);
      if (!hasEntry && !item.run) continue;
      const { submenu: _dropped, ...rest } = item;
      kept.push(hasEntry ? { ...rest, submenu: sub } : rest);
    } else {
      kept.push(item as CleanEntry);
    }
  }
  const danger = kept.filter((e) => isEntry(e) && e.danger);
  const ordered: Clean[] =
    danger.length > 0 ? [...kept.filter((e) => !isEntry(e) || !e.danger), MENU_SEPARATOR, ...danger] : kept;
  const out: Clean[] = [];
  for (const item of ordered) {
    if (item === MENU_SEPARATOR && (out.length === 0 || out[out.length - 1] === MENU_SEPARATOR)) continue;
    out.push(item);
  }
  while (out.length > 0 && out[out.length - 1] === MENU_SEPARATOR) out.pop();
  return out;
}

export function entryIf<T>(value: T | null | undefined | false, build: (value: T) => MenuItem): MenuItem {
  return value ? build(value) : null;
}

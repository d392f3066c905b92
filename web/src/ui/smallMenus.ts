/**
 * The small menus other views open on one of their items: a template, a
 * signature, an inbox section tab, a category chip and an entry of the
 * search history. Each builder takes the item's state and the view's own
 * handlers and returns the entries, so the rules of what shows, what is
 * disabled and what is dangerous sit in one place and are tested as tables;
 * an entry whose handler a view lacks is left out by the shared menu.
 */
import { copyText, MENU_SEPARATOR, type MenuItem } from './contextMenu.tsx';
import { t } from '../core/i18n.ts';

type Run = () => void;

export function templateMenu(run: { use: Run; edit: Run; rename: Run; duplicate: Run; remove: Run }): MenuItem[] {
  return [
    { id: 'use', label: t('Neue E-Mail aus Vorlage'), run: run.use },
    MENU_SEPARATOR,
    { id: 'edit', label: t('Bearbeiten'), run: run.edit },
    { id: 'rename', label: t('Umbenennen …'), run: run.rename },
    { id: 'duplicate', label: t('Duplizieren'), run: run.duplicate },
    { id: 'remove', label: t('Löschen'), danger: true, run: run.remove },
  ];
}


export interface SectionMenuState {
  active: boolean;
  /** The user's own section (not one the classification gives). */
  own: boolean;
  first: boolean;
  last: boolean;
}

export function sectionMenu(
  state: SectionMenuState,
  run: { show: Run; rename: Run; editFilter: Run; left: Run; right: Run; hide: Run; manage: Run; remove: Run },
): MenuItem[] {
  return [
    !state.active && { id: 'show', label: t('Anzeigen'), run: run.show },
    MENU_SEPARATOR,
    state.own && { id: 'rename', label: t('Umbenennen …'), run: run.rename },
    state.own && { id: 'edit', label: t('Filter bearbeiten …'), run: run.editFilter },
    state.own && { id: 'left', label: t('Nach links'), disabled: state.first, run: run.left },
    state.own && { id: 'right', label: t('Nach rechts'), disabled: state.last, run: run.right },
    state.own && { id: 'hide', label: t('Ausblenden'), detail: t('Mails erscheinen wieder in „Andere“'), run: run.hide },
    MENU_SEPARATOR,
    { id: 'manage', label: t('Bereiche verwalten …'), run: run.manage },
    state.own && { id: 'delete', label: t('Bereich löschen'), danger: true, run: run.remove },
  ];
}

export function categoryChipMenu(name: string, run: { search?: (query: string) => void; remove?: Run }): MenuItem[] {
  const query = 'kategorie:' + (/[\s"]/.test(name) ? '"' + name.replace(/"/g, '') + '"' : name);
  return [
    run.search && { id: 'chip-search', label: t('Alle Mails mit dieser Kategorie'), run: () => run.search!(query) },
    { id: 'chip-copy', label: t('Namen kopieren'), run: () => void copyText(name) },
    run.remove && { id: 'chip-remove', label: t('Von dieser Mail entfernen'), danger: true, run: run.remove },
  ];
}

export function savedSearchMenu(run: { search: Run; edit: Run; remove: Run; clear: Run }): MenuItem[] {
  return [
    { id: 'run', label: t('Suche ausführen'), run: run.search },
    { id: 'edit', label: t('Ins Suchfeld übernehmen'), run: run.edit },
    { id: 'remove', label: t('Aus dem Verlauf entfernen'), danger: true, run: run.remove },
    { id: 'clear', label: t('Verlauf leeren'), danger: true, run: run.clear },
  ];
}

/**
 * The "⋯" button of a list item: opens the item's menu (the same entries
 * its context menu offers) at the button, for the keyboard and for those
 * who never right-click.
 */
import { openContextMenu, type MenuItem } from './contextMenu.tsx';
import { t } from '../core/i18n.ts';

export function ItemMenuButton({ name, entries }: { name: string; entries: () => MenuItem[] }) {
  return (
    <button type="button" className="manage-more" aria-label={t('Aktionen für {name}', { name })} onClick={(event) => openContextMenu(entries(), event.currentTarget)}>
      ⋯
    </button>
  );
}

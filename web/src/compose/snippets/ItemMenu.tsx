/**
 * The "⋯" button of a manager's list item: opens the item's menu (the same
 * entries its context menu offers) at the button.
 */
import { openContextMenu, type MenuItem } from '../../ui/contextMenu.tsx';
import { t } from '../../core/i18n.ts';

export function ItemMenuButton({ name, entries }: { name: string; entries: () => MenuItem[] }) {
  return (
    <button type="button" className="manage-more" aria-label={t('Aktionen für {name}', { name })} onClick={(event) => openContextMenu(entries(), event.currentTarget)}>
      ⋯
    </button>
  );
}

/**
 * The bar over the list while messages are checked: their number and the
 * actions on all of them (each with its line icon), each reported by one
 * toast.
 */
import { openContextMenu } from '../../ui/contextMenu.tsx';
import { t } from '../../core/i18n.ts';
import type { MailFolder } from '../../store/types.ts';
import { folderPathLabel } from '../../store/folderTree.ts';
import type { MessageActions } from './useMessageActions.tsx';
import { Icon } from '../../ui/icons.tsx';

export interface BulkBarProps {
  actions: MessageActions;
  count: number;
  /** The shown folder is trash or junk. */
  purge: boolean;
  folders: readonly MailFolder[];
  /** The address (or label) of each account, for the move menu's labels. */
  accountLabel(accountId: string): string;
  onClear(): void;
}

export function BulkBar({ actions, count, purge, folders, accountLabel, onClear }: BulkBarProps) {
  const run = (kind: Parameters<MessageActions['bulk']>[0]) => () => void actions.bulk(kind);
  const several = new Set(folders.map((f) => f.accountId)).size > 1;
  const moveMenu = (event: React.MouseEvent<HTMLButtonElement>) =>
    openContextMenu(
      folders
        .filter((f) => f.role !== 'drafts')
        .map((f) => ({
          id: 'bulk-move-' + f.id,
          label: folderPathLabel(f, folders) + (several ? ' · ' + accountLabel(f.accountId) : ''),
          run: () => void actions.bulkMove(f),
        })),
      event.currentTarget,
      { title: t('Verschieben …'), sheet: false },
    );
  return (
    <div className="bulk-bar" role="toolbar" aria-label={t('Ausgewählte Mails')}>
      <span className="bulk-count">{t('Ausgewählt: {n}', { n: count })}</span>
      <button type="button" onClick={run('read')}><Icon name="read" size={16} />{t('Gelesen')}</button>
      <button type="button" onClick={run('unread')}><Icon name="mail" size={16} />{t('Ungelesen')}</button>
      <button type="button" onClick={run('flag')}><Icon name="flag" size={16} />{t('Kennzeichnen')}</button>
      <button type="button" onClick={run('archive')}><Icon name="archive" size={16} />{t('Archivieren')}</button>
      {purge ? (
        <button type="button" className="danger" onClick={run('deleteForever')}><Icon name="trash" size={16} />{t('Endgültig löschen')}</button>
      ) : (
        <button type="button" onClick={run('delete')}><Icon name="trash" size={16} />{t('Löschen')}</button>
      )}
      <button type="button" onClick={moveMenu}><Icon name="folder" size={16} />{t('Verschieben …')}</button>
      <button type="button" onClick={onClear}>{t('Auswahl aufheben')}</button>
    </div>
  );
}

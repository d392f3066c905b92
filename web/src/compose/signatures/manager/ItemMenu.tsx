/**
 * The context menu of one entry of the signature list: edit, the defaults
 * for new mails and replies, copy or duplicate, move and delete. Company
 * entries are read-only; while the company enforces its signature the
 * default entries are disabled with the reason.
 */
import { t } from '../../../core/i18n.ts';
import type { SignatureEntry } from '../choice.ts';

export type ItemAction = 'edit' | 'default-new' | 'default-reply' | 'duplicate' | 'up' | 'down' | 'delete';

export interface ItemMenuProps {
  entry: SignatureEntry;
  isNew: boolean;
  isReply: boolean;
  enforced: boolean;
  first: boolean;
  last: boolean;
  onAction: (action: ItemAction) => void;
}

export function ItemMenu({ entry, isNew, isReply, enforced, first, last, onAction }: ItemMenuProps) {
  const reason = enforced ? t('Ihre Firma gibt die Signatur verbindlich vor.') : undefined;
  const item = (action: ItemAction, label: string, extra: { checked?: boolean; disabled?: boolean; title?: string | undefined } = {}) => (
    <button
      type="button"
      role={extra.checked === undefined ? 'menuitem' : 'menuitemcheckbox'}
      aria-checked={extra.checked}
      disabled={extra.disabled}
      title={extra.title}
      onClick={() => onAction(action)}
    >
      {(extra.checked ? '✓ ' : '') + label}
    </button>
  );
  return (
    <div className="signature-menu" role="menu" aria-label={t('Aktionen für {name}', { name: entry.name })}>
      {item('edit', entry.locked ? t('Anzeigen') : t('Bearbeiten'))}
      {item('default-new', t('Standard für neue Mails'), { checked: isNew, disabled: enforced, title: reason })}
      {item('default-reply', t('Standard für Antworten'), { checked: isReply, disabled: enforced, title: reason })}
      {item('duplicate', entry.locked ? t('Als eigene kopieren') : t('Duplizieren'), { disabled: entry.locked === true && enforced })}
      {!entry.locked && item('up', t('Nach oben'), { disabled: first })}
      {!entry.locked && item('down', t('Nach unten'), { disabled: last })}
      {!entry.locked && item('delete', t('Löschen'))}
    </div>
  );
}

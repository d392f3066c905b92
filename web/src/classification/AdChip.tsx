/**
 * The list chip of a mail recognised as advertising, newsletter or
 * automatic notification (decided by the user or confident): the class
 * label, with the explanation as tooltip and in the accessible name.
 */
import { t } from '../core/i18n.ts';
import { CLASS_LABELS, explainClass, isAdClass, type MailClass } from './classify.ts';

export function AdChip({ result }: { result: MailClass }) {
  if (!isAdClass(result)) return null;
  const label = t(CLASS_LABELS[result.cls]);
  const why = explainClass(result);
  return (
    <span className="msg-chip ad-chip" title={why} aria-label={`${label} – ${t('Warum?')} ${why}`}>
      {label}
    </span>
  );
}

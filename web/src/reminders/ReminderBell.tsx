/** The bell in the top bar: how many reminders are due; a click shows or hides the reminder window. */
import { t } from '../core/i18n.ts';

export function bellBadge(count: number): string {
  return count > 99 ? '99+' : String(count);
}

export function ReminderBell({ count, onToggle }: { count: number; onToggle(): void }) {
  const label = count > 0 ? t('Erinnerungen – {n} fällig', { n: count }) : t('Erinnerungen');
  return (
    <button type="button" className="topbar-button reminder-bell" aria-label={label} title={label} onClick={onToggle}>
      <span aria-hidden="true">🔔</span>
      {count > 0 && (
        <span className="reminder-badge" aria-hidden="true">
          {bellBadge(count)}
        </span>
      )}
    </button>
  );
}

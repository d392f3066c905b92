/**
 * The composer footer's „Verfügbarkeit einfügen“: reads the calendar once
 * per click (the button says so while it works), hands the HTML to the
 * editor at the caret and counts the value counter "availability". A
 * failure goes to the dialog's error line; nothing is inserted then.
 */
import { useState } from 'react';
import { errorMessage, t } from '../core/i18n.ts';
import { recordValue } from '../core/valueCounters.ts';
import { Icon } from '../ui/icons.tsx';

export function AvailabilityButton({ availability, onInsert, onError }: { availability: () => Promise<string>; onInsert(html: string): void; onError(text: string): void }) {
  const [busy, setBusy] = useState(false);
  const run = async () => {
    setBusy(true);
    try {
      onInsert(await availability());
      recordValue('availability');
    } catch (err) {
      onError(errorMessage(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <button type="button" className="link-button" disabled={busy} title={t('Freie Zeiten der nächsten Werktage aus Ihrem Kalender einfügen')} onClick={() => void run()}>
      <Icon name="calendar" size={14} /> {busy ? t('Kalender wird gelesen …') : t('Verfügbarkeit einfügen')}
    </button>
  );
}

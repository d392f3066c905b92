/**
 * The reading pane's two light states, no message chosen and the message on
 * its way. The main screen draws them before the reader's chunk is there, and
 * the reader draws the same ones, so the pane never changes shape when the
 * chunk lands.
 */
import { t } from '../../core/i18n.ts';
import './paneShell.css';

export function EmptyReadingPane() {
  return (
    <section className="reading-pane empty" role="region" aria-label={t('Lesebereich')}>
      <p>{t('Wählen Sie eine Nachricht aus, um sie zu lesen.')}</p>
    </section>
  );
}

export function BusyReadingPane() {
  return (
    <section className="reading-pane" role="region" aria-label={t('Lesebereich')} aria-busy="true">
      <p className="reader-state">{t('Wird geladen …')}</p>
    </section>
  );
}

/**
 * Placeholder of the poll page that the boot routes to. The poll feature
 * replaces it; until then it says that the page is not available in this
 * version. (The booking page lives in booking/page/.)
 */
import { t } from '../core/i18n.ts';
import './boot.css';

export function PollPage(_props: { id: string }) {
  return (
    <main className="boot-centred">
      <h1>{t('Terminumfrage')}</h1>
      <p>{t('Terminumfragen sind in dieser Version noch nicht verfügbar.')}</p>
    </main>
  );
}

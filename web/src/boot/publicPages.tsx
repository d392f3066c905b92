/**
 * Placeholders of the public pages that the boot routes to: the booking
 * page and the poll page. The booking and poll features replace them; until
 * then they say that the page is not available in this version.
 */
import { t } from '../core/i18n.ts';
import './boot.css';

export interface BookingPageProps {
  id: string;
  typeSlug?: string;
  personSlug?: string;
}

export function BookingPage(_props: BookingPageProps) {
  return (
    <main className="boot-centred">
      <h1>{t('Termin buchen')}</h1>
      <p>{t('Die Buchungsseiten sind in dieser Version noch nicht verfügbar.')}</p>
    </main>
  );
}

export function PollPage(_props: { id: string }) {
  return (
    <main className="boot-centred">
      <h1>{t('Terminumfrage')}</h1>
      <p>{t('Terminumfragen sind in dieser Version noch nicht verfügbar.')}</p>
    </main>
  );
}

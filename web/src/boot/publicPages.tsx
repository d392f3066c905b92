/**
 * The public pages that the boot routes to: the booking page (a placeholder
 * until the booking feature replaces it: it says that the page is not
 * available in this version) and the poll page of the meeting polls.
 */
import { t } from '../core/i18n.ts';
import './boot.css';

export { PollPage } from '../calendar/polls/PollPage.tsx';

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

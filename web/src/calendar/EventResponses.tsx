/**
 * The answer summary of a meeting in the event editor: how many of the
 * invited people (rooms left out) accepted, answered tentatively, declined
 * or have not answered, and one line per person with a sign.
 */
import { t } from '../core/i18n.ts';
import { attendeeResponseCounts } from './model/meetings.ts';
import type { AttendeeStatus } from './model/types.ts';

const SIGNS = { accepted: '✓', tentative: '?', declined: '✕', none: '○' } as const;
const ANSWER_TEXT = { accepted: 'Zugesagt', tentative: 'Mit Vorbehalt', declined: 'Abgesagt', none: 'Keine Antwort' } as const;
const COUNT_TEXT = { accepted: '{n} zugesagt', tentative: '{n} mit Vorbehalt', declined: '{n} abgesagt', none: '{n} offen' } as const;

export function EventResponses({ status }: { status: readonly AttendeeStatus[] }) {
  const people = status.filter((entry) => entry.type !== 'resource');
  if (people.length === 0) return null;
  const counts = attendeeResponseCounts(people);
  const summary = (['accepted', 'tentative', 'declined', 'none'] as const)
    .filter((key) => counts[key] > 0)
    .map((key) => t(COUNT_TEXT[key], { n: counts[key] }))
    .join(', ');
  const nobody = counts.none === people.length;
  return (
    <section className="cal-responses" aria-label={t('Antworten')}>
      <h4>
        {t('Antworten')}
        {!nobody && `: ${summary}`}
      </h4>
      {nobody && <p>{t('Für diese Besprechung liegen noch keine Antworten vor.')}</p>}
      <ul>
        {people.map((person) => (
          <li key={person.address} title={[person.address, t(ANSWER_TEXT[person.response]), person.type === 'optional' ? t('optional') : ''].filter(Boolean).join(' · ')}>
            {SIGNS[person.response]} {person.name || person.address}
            {person.type === 'optional' && ` ${t('(optional)')}`}
          </li>
        ))}
      </ul>
    </section>
  );
}

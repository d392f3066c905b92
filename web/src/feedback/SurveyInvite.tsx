/**
 * The invitation to the usability survey that the feedback layer offers:
 * join, later or never. Light on purpose; the questionnaire itself
 * (Survey.tsx) loads when the user joins.
 */
import { t } from '../core/i18n.ts';
import { neverSurvey, snoozeSurvey } from './survey.ts';

export function SurveyInvite({ onJoin, onDone }: { onJoin: () => void; onDone: () => void }) {
  return (
    <aside className="survey-invite" role="dialog" aria-label={t('Wie gut lässt sich Quorvel.app bedienen?')}>
      <strong>{t('Wie gut lässt sich Quorvel.app bedienen?')}</strong>
      <p>{t('10 kurze Aussagen, etwa 2 Minuten, anonym.')}</p>
      <div className="tip-actions">
        <button type="button" onClick={onJoin}>{t('Mitmachen')}</button>
        <button type="button" onClick={() => { snoozeSurvey(Date.now()); onDone(); }}>{t('Später')}</button>
        <button type="button" onClick={() => { neverSurvey(); onDone(); }}>{t('Nicht mehr fragen')}</button>
      </div>
    </aside>
  );
}

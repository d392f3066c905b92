/**
 * The usability survey's questionnaire dialog with the ten statements.
 * Closing without sending counts as "Später". The invitation the feedback
 * layer offers is in SurveyInvite.tsx, so the dialog loads only when the
 * user joins.
 */
import { useEffect, useState } from 'react';
import { Modal } from '../ui/Modal.tsx';
import { t } from '../core/i18n.ts';
import { feedbackPlatform } from './FeedbackForm.tsx';
import { FeedbackError, sendSurvey } from './send.ts';
import { SUS_LABELS, SUS_STATEMENTS, snoozeSurvey } from './survey.ts';

export function SurveyDialog({ onClose }: { onClose: (sent: boolean) => void }) {
  const [answers, setAnswers] = useState<(number | undefined)[]>(() => Array(10).fill(undefined));
  const [comment, setComment] = useState('');
  const [error, setError] = useState('');
  const [sent, setSent] = useState(false);
  const open = answers.filter((a) => a === undefined).length;
  // Small screens show one statement at a time and move on after an answer.
  const [stepped] = useState(() => innerWidth <= 700);
  const [step, setStep] = useState(0);
  const [advance, setAdvance] = useState(false);
  useEffect(() => {
    if (!advance) return;
    const timer = setTimeout(() => { setAdvance(false); setStep((n) => Math.min(9, n + 1)); }, 220);
    return () => clearTimeout(timer);
  }, [advance]);
  const answer = (i: number, value: number) => {
    setAnswers((old) => old.map((a, j) => (j === i ? value : a)));
    if (stepped && i < 9) setAdvance(true);
  };

  const cancel = () => {
    if (!sent) snoozeSurvey(Date.now());
    onClose(sent);
  };
  const submit = async () => {
    try {
      await sendSurvey(answers as number[], comment, Date.now(), feedbackPlatform());
      setSent(true);
    } catch (err) {
      setError(err instanceof FeedbackError ? t(err.message) : String(err));
    }
  };

  if (sent) {
    return (
      <Modal title={t('Vielen Dank!')} onClose={() => onClose(true)}>
        <p>{t('Ihre Antworten helfen uns, Quorvel.app einfacher zu machen. Wir fragen frühestens im nächsten Quartal wieder.')}</p>
        <div className="dialog-buttons"><button type="button" onClick={() => onClose(true)}>{t('Schließen')}</button></div>
      </Modal>
    );
  }
  return (
    <Modal title={t('Kurzumfrage zur Bedienbarkeit')} onClose={cancel} wide className="survey-dialog">
      <p>{t('Bitte geben Sie an, wie sehr Sie den Aussagen zustimmen. „Das System“ ist Quorvel.app. Es gibt keine richtigen oder falschen Antworten – Ihr erster Eindruck zählt. Die Antworten sind anonym.')}</p>
      <p className="feedback-note">1 = {t(SUS_LABELS[0]!)}, 5 = {t(SUS_LABELS[4]!)}</p>
      {stepped && (
        <div className="survey-step">
          <p>{t('Aussage {n} von {total}', { n: String(step + 1), total: '10' })}</p>
          <progress max={10} value={step + 1} />
        </div>
      )}
      <ol className="survey-list">
        {SUS_STATEMENTS.map((statement, i) => (stepped && i !== step ? null :
          <li key={statement} value={i + 1}>
            <span>{t(statement)}</span>
            <span role="radiogroup" aria-label={t(statement)}>
              {[1, 2, 3, 4, 5].map((value) => (
                <label key={value} title={t(SUS_LABELS[value - 1]!)}>
                  <input type="radio" name={'sus-' + i} checked={answers[i] === value}
                    onChange={() => answer(i, value)} /> {value}
                </label>
              ))}
            </span>
          </li>
        ))}
      </ol>
      {stepped && (
        <div className="dialog-buttons">
          <button type="button" disabled={step === 0} onClick={() => setStep(step - 1)}>{t('Zurück')}</button>
          <button type="button" disabled={step === 9} onClick={() => setStep(step + 1)}>{t('Weiter')}</button>
        </div>
      )}
      {!stepped && open > 0 && <p>{t('Noch {n} Aussagen offen.', { n: String(open) })}</p>}
      <label>{t('Möchten Sie noch etwas ergänzen? (freiwillig)')}
        <textarea maxLength={1000} value={comment} onChange={(e) => setComment(e.target.value)} rows={3} />
      </label>
      <p className="feedback-note">{t('Fragebogen: System Usability Scale (Brooke 1996), deutsche Fassung.')}</p>
      {error && <p className="settings-error" role="alert">{error}</p>}
      <div className="dialog-buttons">
        <button type="button" onClick={cancel}>{t('Abbrechen')}</button>
        <button type="button" disabled={open > 0} onClick={() => void submit()}>{t('Senden')}</button>
      </div>
    </Modal>
  );
}

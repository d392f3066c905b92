/**
 * The privacy block "Nutzungszahlen und Feedback": the user's own switch
 * for the anonymous usage numbers (with exactly what is stored on this
 * device), the survey switch and the way to the feedback form. Both switches
 * write at once and respect the company policy's locks.
 */
import { useState } from 'react';
import { policySwitch, usePolicy } from '../core/companyPolicy.ts';
import { t } from '../core/i18n.ts';
import { USAGE_EVENTS, USAGE_KEEP_DAYS, setUsageConsent, usageDims, useUsageStats } from '../core/usage.ts';
import { Block, CheckRow, Note } from '../ui/controls.tsx';
import { openFeedback } from './send.ts';
import { allowSurveyAgain, neverSurvey, readSurvey } from './survey.ts';

export function UsageAndFeedbackSettings() {
  usePolicy();
  const stats = useUsageStats();
  const usageLocked = !policySwitch('usageStats');
  const feedbackLocked = !policySwitch('feedback');
  const usageOn = stats.consent === 'on' && !usageLocked;
  const [survey, setSurvey] = useState(() => !readSurvey().never);
  const [shown, setShown] = useState(false);
  return (
    <Block title={t('Nutzungszahlen und Feedback')}>
      <CheckRow label={t('Anonyme Nutzungszahlen senden (freiwillig)')} checked={usageOn} locked={usageLocked}
        onChange={(on) => setUsageConsent(on)} />
      <Note>
        {usageLocked
          ? t('Von Ihrem Unternehmen abgeschaltet – es wird nichts gezählt und nichts gesendet.')
          : usageOn
            ? t('Danke! Gezählt wird nur, wie oft Funktionen genutzt werden – als Tagessumme, ohne Inhalte, Adressen oder Uhrzeiten. Ausschalten löscht alles, was noch auf diesem Gerät liegt.')
            : t('Aus. Wenn Sie es einschalten, zählt die App nur, wie oft Funktionen genutzt werden – als Tagessumme, ohne Inhalte, Adressen oder Uhrzeiten.')}
      </Note>
      <details>
        <summary>{t('Was genau gezählt wird')}</summary>
        <ul className="usage-codes">
          {Object.entries(USAGE_EVENTS).map(([code, label]) => <li key={code}>{t(label)} <code>{code}</code></li>)}
        </ul>
        <Note>{t('Jedes Paket enthält außerdem App-Version, Plattform, Sprache, die Bildschirmgröße in vier Klassen und eine zufällige Kennung, die jedes Quartal neu entsteht. Der Server speichert keine IP-Adresse, zeigt Zahlen erst ab fünf Installationen und löscht alles nach 13 Monaten.')}</Note>
      </details>
      <button type="button" className="settings-link" onClick={() => setShown(!shown)}>{t('Was wurde gezählt?')}</button>
      {shown && (
        <>
          <Note>{t('Genau diese Daten liegen auf diesem Gerät (höchstens {n} Tage). Gesendet werden nur abgeschlossene Tage.', { n: String(USAGE_KEEP_DAYS) })}</Note>
          <pre className="usage-json">{JSON.stringify({ gezaehlt: stats.days, ...(stats.sentThrough ? { gesendetBis: stats.sentThrough } : {}), merkmale: usageDims() }, null, 2)}</pre>
        </>
      )}
      <CheckRow label={t('Gelegentlich nach meiner Meinung fragen (Kurzumfrage, höchstens einmal im Quartal)')}
        checked={survey && !feedbackLocked} locked={feedbackLocked}
        onChange={(on) => { if (on) allowSurveyAgain(); else neverSurvey(); setSurvey(on); }} />
      {!feedbackLocked && <button type="button" onClick={() => openFeedback()}>{t('Feedback senden …')}</button>}
    </Block>
  );
}

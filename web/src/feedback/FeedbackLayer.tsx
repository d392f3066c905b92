/**
 * The feedback layer, mounted by the guide host: the what's-new notice once
 * after an update, the feedback form on "quorvel:feedback", the survey
 * and usage invitations, and the background work — flushing the outbox (and sending the
 * usage numbers) 20 s after start, every hour and when the connection
 * returns, and counting the active day at start and every hour.
 */
import { useEffect, useRef, useState } from 'react';
import { t } from '../core/i18n.ts';
import { USAGE_EVENTS, sendUsage, setUsageConsent, usageConsent, usageStatsAllowed } from '../core/usage.ts';
import { lazyView } from '../ui/lazyView.tsx';
import { SurveyInvite } from './SurveyInvite.tsx';
import { WhatsNewNotice, useWhatsNewOnStart } from './WhatsNew.tsx';
import { FEEDBACK_OPEN_EVENT, feedbackAllowed, flushFeedbackOutbox, type FeedbackType } from './send.ts';
import { countActiveDay, readSurvey, surveyDue } from './survey.ts';
import './feedback.css';

// The form (with its screenshot code) and the survey load when first opened.
const FeedbackForm = lazyView<{ initialType?: FeedbackType; view?: string; onClose: () => void }>(() => import('./FeedbackForm.tsx'), 'FeedbackForm');
const SurveyDialog = lazyView<{ onClose: (sent: boolean) => void }>(() => import('./Survey.tsx'), 'SurveyDialog');

function busy(): boolean {
  if (document.hidden) return true;
  if (document.querySelector('.overlay, .compose-dialog')) return true;
  const active = document.activeElement;
  return active instanceof HTMLElement && (active.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(active.tagName));
}

export function FeedbackLayer({ onOpenWhatsNew, view }: { onOpenWhatsNew: () => void; view?: string }) {
  const news = useWhatsNewOnStart();
  const [noticeClosed, setNoticeClosed] = useState(false);
  const [form, setForm] = useState<{ type?: FeedbackType } | null>(null);
  const [invite, setInvite] = useState<'none' | 'survey' | 'usage' | 'offered'>('none');
  const sessionStart = useRef(Date.now()).current;
  const [survey, setSurvey] = useState(false);

  useEffect(() => {
    const open = (event: Event) => {
      if (!feedbackAllowed()) return;
      const type = (event as CustomEvent<{ type?: FeedbackType }>).detail?.type;
      setForm(type ? { type } : {});
    };
    window.addEventListener(FEEDBACK_OPEN_EVENT, open);
    return () => window.removeEventListener(FEEDBACK_OPEN_EVENT, open);
  }, []);

  useEffect(() => {
    const flush = () => {
      void flushFeedbackOutbox().catch(() => 0);
      void sendUsage().catch(() => undefined);
    };
    countActiveDay(Date.now());
    const first = setTimeout(flush, 20_000);
    const hourly = setInterval(() => { countActiveDay(Date.now()); flush(); }, 3600_000);
    window.addEventListener('online', flush);
    return () => {
      clearTimeout(first);
      clearInterval(hourly);
      window.removeEventListener('online', flush);
    };
  }, []);

  useEffect(() => {
    if (invite !== 'none') return;
    const check = setInterval(() => {
      const isBusy = busy();
      if (isBusy) return;
      const now = Date.now();
      const state = readSurvey();
      if (surveyDue(state, { now, sessionStart, busy: isBusy, allowed: feedbackAllowed() })) setInvite('survey');
      else if (usageConsent() === 'unset' && usageStatsAllowed() && state.activeDays >= 3 && now - sessionStart >= 3 * 60_000) setInvite('usage');
    }, 60_000);
    return () => clearInterval(check);
  }, [invite, sessionStart]);

  return (
    <>
      {news && !noticeClosed && (
        <WhatsNewNotice entries={news} onClose={() => setNoticeClosed(true)}
          onOpenDetails={() => { setNoticeClosed(true); onOpenWhatsNew(); }} />
      )}
      {form && <FeedbackForm {...(form.type ? { initialType: form.type } : {})} {...(view ? { view } : {})} onClose={() => setForm(null)} />}
      {invite === 'survey' && !survey && (
        <SurveyInvite onJoin={() => setSurvey(true)} onDone={() => setInvite('offered')} />
      )}
      {invite === 'usage' && (
        <aside className="survey-invite" role="dialog" aria-label={t('Helfen Sie mit, Quorvel.app besser zu machen?')}>
          <strong>{t('Helfen Sie mit, Quorvel.app besser zu machen?')}</strong>
          <p>{t('Die App zählt dann nur, wie oft Funktionen genutzt werden – als Tagessumme, ohne Inhalte, Adressen, Namen oder Uhrzeiten. Gesendet wird anonym einmal am Tag an den Hersteller, nie an Ihren Arbeitgeber. Ändern können Sie das jederzeit unter Einstellungen › Datenschutz.')}</p>
          <details>
            <summary>{t('Was gezählt wird')}</summary>
            <ul className="usage-codes">{Object.values(USAGE_EVENTS).map((label) => <li key={label}>{t(label)}</li>)}</ul>
          </details>
          <div className="tip-actions">
            <button type="button" onClick={() => { setUsageConsent(true); setInvite('offered'); }}>{t('Ja, anonym mitzählen')}</button>
            <button type="button" onClick={() => { setUsageConsent(false); setInvite('offered'); }}>{t('Nein, danke')}</button>
          </div>
        </aside>
      )}
      {survey && <SurveyDialog onClose={() => { setSurvey(false); setInvite('offered'); }} />}
    </>
  );
}

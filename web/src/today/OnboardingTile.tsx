/**
 * The Today tile "Erste Schritte": the onboarding checklist as a card in
 * its four states (hidden, compact, full, finished). The facts come from
 * this device (signature library, install state, notification permission,
 * inbox sections); each step's action opens its guide, the notification
 * step stores its choice right here, and the install step asks the
 * browser's own install prompt when it offers one (on touch-only Apple
 * devices, which have none, it says where Safari hides the command).
 */
import { useEffect, useState } from 'react';
import { loadSignatureLibrary } from '../compose/signatures/store.ts';
import { t } from '../core/i18n.ts';
import { isDesktop } from '../core/gateway.ts';
import { isStandalone, promptInstall, useInstallAvailable } from '../core/installPrompt.ts';
import { setPref } from '../core/prefs.ts';
import { openGuide, type GuideKind } from '../guide/guideEvent.ts';
import {
  ONBOARDING_EVENT,
  nextOnboardingStep,
  onboardingMode,
  onboardingProgress,
  onboardingSteps,
  readOnboarding,
  skipOnboardingStep,
  unskipOnboardingStep,
  updateOnboarding,
  type OnboardingFacts,
  type OnboardingStep,
  type OnboardingStepId,
} from '../guide/onboarding.ts';
import { readSections } from '../mail/sections/sections.ts';
import { Tile } from './Tile.tsx';

const GUIDES: Partial<Record<OnboardingStepId, GuideKind>> = {
  account: 'addAccount',
  signature: 'signatures',
  move: 'migration',
  euMove: 'euMove',
  sections: 'sections',
  install: 'install',
  shortcuts: 'shortcuts',
};

const NOTIFY_CHOICES = [
  { value: 'important', label: 'Nur Wichtiges sofort (empfohlen)', done: 'Nur Wichtiges meldet sich sofort, der Rest gebündelt um 9, 12, 15 und 18 Uhr.' },
  { value: 'on', label: 'Jede Mail sofort', done: 'Jede neue Mail meldet sich sofort.' },
  { value: 'off', label: 'Keine', done: 'Keine Meldungen bei neuen Mails.' },
] as const;

function deviceFacts(accountKind: string): OnboardingFacts {
  const touchOnly = typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches && !matchMedia('(pointer: fine)').matches;
  let hasSignature = false;
  try {
    hasSignature = loadSignatureLibrary().signatures.length > 0;
  } catch {
    hasSignature = false;
  }
  const permission = typeof Notification === 'undefined' ? 'denied' : Notification.permission;
  return {
    hasSignature,
    installed: isDesktop() || isStandalone(),
    sectionsDecided: readSections() !== undefined,
    notifyDecided: permission !== 'default',
    touchOnly,
    usProvider: accountKind === 'graph' || accountKind === 'gmail',
  };
}

/** Safari on an iPhone or iPad (an iPad names itself a Mac, but has no fine pointer). */
function appleTouch(touchOnly: boolean): boolean {
  return touchOnly && typeof navigator !== 'undefined' && /iPhone|iPad|iPod|Macintosh/.test(navigator.userAgent);
}

export function OnboardingTile({ accountKind, now, onNotice }: { accountKind: string; now: number; onNotice(text: string, undo?: () => void): void }) {
  const [state, setState] = useState(readOnboarding);
  const [showAll, setShowAll] = useState(false);
  useEffect(() => {
    const update = () => setState(readOnboarding());
    window.addEventListener(ONBOARDING_EVENT, update);
    return () => window.removeEventListener(ONBOARDING_EVENT, update);
  }, []);
  const installable = useInstallAvailable();
  const facts = deviceFacts(accountKind);
  const steps = onboardingSteps(facts, state);
  const mode = onboardingMode(steps, state, now);
  useEffect(() => {
    if (mode !== 'hidden' && !readOnboarding().firstShown) setState(updateOnboarding({ firstShown: new Date(now).toISOString() }));
  }, [mode, now]);
  if (mode === 'hidden') return null;
  const progress = onboardingProgress(steps);
  const hide = () => {
    setState(updateOnboarding({ hidden: true }));
    onNotice(t('„Erste Schritte“ ausgeblendet. Hilfe finden Sie jederzeit im Profilmenü.'), () => setState(updateOnboarding((old) => ({ ...old, hidden: undefined } as typeof old))));
  };
  const chooseNotify = (choice: (typeof NOTIFY_CHOICES)[number]) => {
    setPref('mailNotify', choice.value);
    if (choice.value !== 'off' && typeof Notification !== 'undefined') void Notification.requestPermission().catch(() => undefined);
    setState(updateOnboarding({ notifyChosen: true }));
    onNotice(t(choice.done));
  };
  const action = (step: OnboardingStep) =>
    step.id === 'notify' ? (
      <span className="today-chips">
        {NOTIFY_CHOICES.map((choice) => (
          <button key={choice.value} type="button" onClick={() => chooseNotify(choice)}>
            {t(choice.label)}
          </button>
        ))}
      </span>
    ) : step.id === 'install' && installable ? (
      <button type="button" onClick={() => void promptInstall()}>
        {t(step.action)}
      </button>
    ) : step.id === 'install' && appleTouch(facts.touchOnly === true) ? (
      <span className="today-detail">{t('In Safari: Teilen-Symbol › „Zum Home-Bildschirm“.')}</span>
    ) : (
      <button type="button" onClick={() => GUIDES[step.id] && openGuide({ kind: GUIDES[step.id]! })}>
        {t(step.action)}
      </button>
    );
  const head = (
    <span className="today-count">
      {t('{done} von {total}', { done: progress.done, total: progress.total })}{' '}
      <button type="button" className="link-button" onClick={hide}>
        {t('Ausblenden')}
      </button>
    </span>
  );
  if (mode === 'finished') {
    return (
      <Tile title={t('Erste Schritte')} slot={11} count={head}>
        <p>✓ {t('Alles eingerichtet. Hilfe und Neuigkeiten finden Sie jederzeit im Profilmenü.')}</p>
        <button type="button" onClick={() => setState(updateOnboarding({ hidden: true }))}>
          {t('Karte schließen')}
        </button>
      </Tile>
    );
  }
  const open = steps.filter((step) => !step.done);
  const bar = <progress max={progress.total} value={progress.done} aria-label={t('Erste Schritte')} />;
  if (mode === 'compact') {
    const next = nextOnboardingStep(steps);
    return (
      <Tile title={t('Erste Schritte')} slot={11} count={head}>
        {bar}
        {next && (
          <p>
            {t('Als Nächstes:')} {t(next.title)} {action(next)}
          </p>
        )}
        <button type="button" className="link-button" onClick={() => setState(updateOnboarding({ expanded: true }))}>
          {t('Alle Schritte zeigen')}
        </button>
      </Tile>
    );
  }
  const shown = showAll ? open : open.slice(0, 3);
  const done = steps.filter((step) => step.done && !step.skipped);
  const skipped = steps.filter((step) => step.skipped);
  return (
    <Tile title={t('Erste Schritte')} slot={11} count={head}>
      {bar}
      <ul className="today-list">
        {shown.map((step) => (
          <li key={step.id} className="today-row today-step">
            <span className="today-main">
              <span className="today-sender">{t(step.title)}</span>
              <span className="today-detail">{t(step.benefit)}</span>
              {action(step)}
            </span>
            <button type="button" className="link-button" onClick={() => setState(skipOnboardingStep(step.id))}>
              {t('Überspringen')}
            </button>
          </li>
        ))}
      </ul>
      {!showAll && open.length > 3 && (
        <button type="button" className="link-button" onClick={() => setShowAll(true)}>
          {t('+{n} weitere Schritte', { n: open.length - 3 })}
        </button>
      )}
      {done.length > 0 && <p className="today-note">{t('Erledigt: {list}', { list: done.map((step) => t(step.title)).join(', ') })}</p>}
      {skipped.length > 0 && (
        <button type="button" className="link-button" onClick={() => skipped.forEach((step) => setState(unskipOnboardingStep(step.id)))}>
          {t('Übersprungene wieder zeigen')}
        </button>
      )}
    </Tile>
  );
}

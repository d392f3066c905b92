/**
 * The onboarding checklist "Erste Schritte": its device-only state, the steps
 * with their done conditions and the small pure functions the Today card
 * builds on (progress, mode, next step). The card itself lives with the Today
 * view; everything here is plain data so it can be checked without a page.
 * Reading the stored state keeps only fields it knows, in the shape it knows,
 * so a damaged or foreign value never reaches the card.
 */
import { readDeviceJson, writeDeviceJson } from '../core/deviceJson.ts';
import { markText } from '../core/errors.ts';

export const ONBOARDING_KEY = 'qvl-device.onboarding';
export const ONBOARDING_EVENT = 'quorvel:onboarding';

export type OnboardingStepId =
  | 'account' | 'signature' | 'move' | 'notify' | 'sections' | 'install' | 'shortcuts' | 'euMove';

export interface OnboardingState {
  hidden?: true;
  shortcutsSeen?: true;
  moved?: true;
  euMoved?: true;
  notifyChosen?: true;
  expanded?: true;
  firstShown?: string;
  skipped: OnboardingStepId[];
}

/** Computed by the Today view from the signature library, platform and accounts. */
export interface OnboardingFacts {
  hasSignature?: boolean;
  installed?: boolean;
  sectionsDecided?: boolean;
  notifyDecided?: boolean;
  touchOnly?: boolean;
  usProvider?: boolean;
}

export interface OnboardingStepDef {
  id: OnboardingStepId;
  title: string;
  benefit: string;
  action: string;
}

export interface OnboardingStep extends OnboardingStepDef {
  done: boolean;
  skipped: boolean;
}

export const ONBOARDING_STEPS: readonly OnboardingStepDef[] = Object.freeze([
  { id: 'account', title: markText('Konto verbinden'), benefit: markText('Ihre Mails, Termine und Kontakte sind da.'), action: markText('Weiteres Konto') },
  { id: 'signature', title: markText('Signatur einrichten'), benefit: markText('Steht automatisch unter jeder Mail – auch vorhandene lassen sich übernehmen.'), action: markText('Signatur anlegen') },
  { id: 'move', title: markText('Umziehen: Kontakte, Kalender, Archive'), benefit: markText('Alles aus dem Microsoft-Mailprogramm oder anderen Programmen in einem Ablauf übernehmen.'), action: markText('Umzug starten') },
  { id: 'notify', title: markText('Benachrichtigungen wählen'), benefit: markText('Empfehlung: nur Wichtiges sofort, der Rest gebündelt – das spart Unterbrechungen.'), action: markText('Wählen') },
  { id: 'sections', title: markText('Posteingang aufteilen'), benefit: markText('Bereiche wie „Nur an mich“ oder „Rechnungen“ – Wichtiges zuerst.'), action: markText('Bereiche wählen') },
  { id: 'install', title: markText('App installieren'), benefit: markText('Eigenes Fenster, schneller Start, offline lesbar.'), action: markText('Installieren') },
  { id: 'shortcuts', title: markText('Tastenkürzel kennenlernen'), benefit: markText('J/K blättern, E erledigt, Strg+K findet jeden Befehl.'), action: markText('Ansehen') },
  { id: 'euMove', title: markText('Optional: zu einem EU-Anbieter umziehen'), benefit: markText('Mails, Kalender und Kontakte werden zu einem europäischen Anbieter kopiert – im alten Postfach wird nichts gelöscht.'), action: markText('Ansehen') },
]);

const STEP_IDS = new Set<string>(ONBOARDING_STEPS.map((s) => s.id));
const FLAGS = ['hidden', 'shortcutsSeen', 'moved', 'euMoved', 'notifyChosen', 'expanded'] as const;

/** Keeps the flags only when exactly true, firstShown only as a date, skipped only with known ids. */
export function cleanOnboarding(raw: unknown): OnboardingState {
  const state: OnboardingState = { skipped: [] };
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) return state;
  const source = raw as Record<string, unknown>;
  for (const flag of FLAGS) if (source[flag] === true) state[flag] = true;
  if (typeof source.firstShown === 'string' && !Number.isNaN(Date.parse(source.firstShown))) state.firstShown = source.firstShown;
  if (Array.isArray(source.skipped)) {
    const ids = source.skipped.filter((id): id is OnboardingStepId => typeof id === 'string' && STEP_IDS.has(id));
    state.skipped = [...new Set(ids)];
  }
  return state;
}

export function readOnboarding(): OnboardingState {
  return readDeviceJson(ONBOARDING_KEY, cleanOnboarding);
}

/** Applies a patch (or a function of the old state), stores the result and announces it. */
export function updateOnboarding(change: Partial<OnboardingState> | ((old: OnboardingState) => OnboardingState)): OnboardingState {
  const old = readOnboarding();
  const next = cleanOnboarding(typeof change === 'function' ? change(old) : { ...old, ...change });
  return writeDeviceJson(ONBOARDING_KEY, next, ONBOARDING_EVENT);
}

export function skipOnboardingStep(id: OnboardingStepId): OnboardingState {
  return updateOnboarding((old) => ({ ...old, skipped: old.skipped.includes(id) ? old.skipped : [...old.skipped, id] }));
}

export function unskipOnboardingStep(id: OnboardingStepId): OnboardingState {
  return updateOnboarding((old) => ({ ...old, skipped: old.skipped.filter((s) => s !== id) }));
}

export function markShortcutsSeen(): OnboardingState {
  if (readOnboarding().shortcutsSeen) return readOnboarding();
  return updateOnboarding({ shortcutsSeen: true });
}

function reallyDone(id: OnboardingStepId, facts: OnboardingFacts, state: OnboardingState): boolean {
  switch (id) {
    case 'account': return true;
    case 'signature': return facts.hasSignature === true;
    case 'move': return state.moved === true;
    case 'notify': return state.notifyChosen === true || facts.notifyDecided === true;
    case 'sections': return facts.sectionsDecided === true;
    case 'install': return facts.installed === true;
    case 'shortcuts': return state.shortcutsSeen === true;
    case 'euMove': return state.euMoved === true;
  }
}

/** The steps that apply to this device and account, each with done and skipped. */
export function onboardingSteps(facts: OnboardingFacts, state: OnboardingState): OnboardingStep[] {
  return ONBOARDING_STEPS
    .filter((step) => !(step.id === 'shortcuts' && facts.touchOnly) && !(step.id === 'euMove' && !facts.usProvider))
    .map((step) => {
      const real = reallyDone(step.id, facts, state);
      const skipped = state.skipped.includes(step.id) && !real;
      return { ...step, done: real || skipped, skipped };
    });
}

export function onboardingProgress(steps: readonly OnboardingStep[]): { done: number; total: number; share: number } {
  const done = steps.filter((s) => s.done).length;
  return { done, total: steps.length, share: steps.length === 0 ? 1 : done / steps.length };
}

const COMPACT_AFTER_MS = 14 * 24 * 3600 * 1000;

export function onboardingMode(steps: readonly OnboardingStep[], state: OnboardingState, now: number): 'hidden' | 'finished' | 'compact' | 'full' {
  if (state.hidden) return 'hidden';
  if (steps.every((s) => s.done)) return 'finished';
  const first = state.firstShown ? Date.parse(state.firstShown) : now;
  if (!state.expanded && now - first > COMPACT_AFTER_MS) return 'compact';
  return 'full';
}

export function nextOnboardingStep(steps: readonly OnboardingStep[]): OnboardingStep | undefined {
  return steps.find((s) => !s.done);
}

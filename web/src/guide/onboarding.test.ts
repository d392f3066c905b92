import { beforeEach, describe, expect, it } from 'vitest';
import {
  ONBOARDING_EVENT, ONBOARDING_KEY, cleanOnboarding, markShortcutsSeen, nextOnboardingStep, onboardingMode,
  onboardingProgress, onboardingSteps, readOnboarding, skipOnboardingStep, unskipOnboardingStep, updateOnboarding,
  type OnboardingFacts, type OnboardingState,
} from './onboarding.ts';

const DAY = 24 * 3600 * 1000;
const NOW = Date.parse('2026-12-16T10:00:00Z');
const empty: OnboardingState = { skipped: [] };

beforeEach(() => localStorage.clear());

describe('onboarding steps', () => {
  it.each<[string, OnboardingFacts, string[]]>([
    ['pointer device, IMAP account', {}, ['account', 'signature', 'move', 'notify', 'sections', 'install', 'shortcuts']],
    ['touch-only device', { touchOnly: true }, ['account', 'signature', 'move', 'notify', 'sections', 'install']],
    ['Gmail or Microsoft 365 main account', { usProvider: true }, ['account', 'signature', 'move', 'notify', 'sections', 'install', 'shortcuts', 'euMove']],
  ])('lists the steps that apply: %s', (_name, facts, ids) => {
    const steps = onboardingSteps(facts, empty);
    expect(steps.map((s) => s.id)).toEqual(ids);
    expect(onboardingProgress(steps)).toEqual({ done: 1, total: ids.length, share: 1 / ids.length });
  });

  it('counts a skipped step as done, and once really done no longer as skipped', () => {
    const state: OnboardingState = { skipped: ['signature', 'install'] };
    const before = onboardingSteps({}, state);
    expect(before.find((s) => s.id === 'signature')).toMatchObject({ done: true, skipped: true });
    const after = onboardingSteps({ hasSignature: true }, state);
    expect(after.find((s) => s.id === 'signature')).toMatchObject({ done: true, skipped: false });
    expect(after.find((s) => s.id === 'install')).toMatchObject({ done: true, skipped: true });
    expect(nextOnboardingStep(after)?.id).toBe('move');
  });

  it('marks each step done by its own condition', () => {
    const facts: OnboardingFacts = { hasSignature: true, installed: true, sectionsDecided: true, notifyDecided: true, usProvider: true };
    const state: OnboardingState = { moved: true, shortcutsSeen: true, euMoved: true, skipped: [] };
    const steps = onboardingSteps(facts, state);
    expect(steps.every((s) => s.done && !s.skipped)).toBe(true);
    expect(nextOnboardingStep(steps)).toBeUndefined();
    expect(onboardingMode(steps, state, NOW)).toBe('finished');
    expect(onboardingProgress([]).share).toBe(1);
  });

  it.each<[string, OnboardingState, string]>([
    ['first shown today', { firstShown: new Date(NOW - DAY).toISOString(), skipped: [] }, 'full'],
    ['first shown 15 days ago', { firstShown: new Date(NOW - 15 * DAY).toISOString(), skipped: [] }, 'compact'],
    ['15 days ago but expanded', { firstShown: new Date(NOW - 15 * DAY).toISOString(), expanded: true, skipped: [] }, 'full'],
    ['never shown', { skipped: [] }, 'full'],
    ['hidden', { hidden: true, skipped: [] }, 'hidden'],
  ])('chooses the card mode: %s', (_name, state, mode) => {
    expect(onboardingMode(onboardingSteps({}, state), state, NOW)).toBe(mode);
  });
});

describe('onboarding state', () => {
  it.each<[string, unknown, OnboardingState]>([
    ['not JSON at all', 'oops', empty],
    ['an array', [1, 2], empty],
    ['flags that are not exactly true, a bad date, unknown steps',
      { hidden: 'true', moved: 1, expanded: true, firstShown: 'gestern', skipped: ['move', 'tour', 7, 'move'], extra: 'x' },
      { expanded: true, skipped: ['move'] }],
    ['a good state', { shortcutsSeen: true, firstShown: '2026-12-01T08:00:00.000Z', skipped: ['install'] },
      { shortcutsSeen: true, firstShown: '2026-12-01T08:00:00.000Z', skipped: ['install'] }],
  ])('reads only known fields: %s', (_name, raw, expected) => {
    localStorage.setItem(ONBOARDING_KEY, typeof raw === 'string' ? raw : JSON.stringify(raw));
    expect(readOnboarding()).toEqual(expected);
    expect(cleanOnboarding(raw)).toEqual(typeof raw === 'string' ? empty : expected);
  });

  it('stores changes, announces each one, and skips and unskips once', () => {
    let events = 0;
    const count = () => { events += 1; };
    window.addEventListener(ONBOARDING_EVENT, count);
    try {
      skipOnboardingStep('sections');
      skipOnboardingStep('sections');
      expect(readOnboarding().skipped).toEqual(['sections']);
      updateOnboarding((old) => ({ ...old, notifyChosen: true }));
      markShortcutsSeen();
      expect(readOnboarding()).toEqual({ skipped: ['sections'], notifyChosen: true, shortcutsSeen: true });
      unskipOnboardingStep('sections');
      expect(readOnboarding().skipped).toEqual([]);
      expect(events).toBe(5);
    } finally {
      window.removeEventListener(ONBOARDING_EVENT, count);
    }
  });
});

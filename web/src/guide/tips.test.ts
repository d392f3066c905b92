import { beforeEach, describe, expect, it } from 'vitest';
import {
  TIPS_KEY, chooseTip, markTipShown, noteFirstRun, readTips, resetTips, setTipsEnabled, tipSessionUsed,
  type TipInputs, type TipState,
} from './tips.ts';

const MIN = 60_000;
const START = Date.parse('2026-12-01T08:00:00Z');

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});

function inputs(now: number, state: TipState, extra: Partial<TipInputs> = {}): TipInputs {
  return { state, now, loadedAt: now - 5 * MIN, sessionUsed: false, finePointer: true, visibleSince: { list: now - 5000 }, ...extra };
}

describe('choosing a tip', () => {
  it('waits 10 minutes after the first start, 20 hours between tips and one session', () => {
    // A fake clock drives the whole lifetime of one device.
    let now = START;
    noteFirstRun(now);
    expect(chooseTip(inputs(now + 9 * MIN, readTips()))).toBeNull();
    now += 11 * MIN;
    const first = chooseTip(inputs(now, readTips()));
    expect(first).toEqual({ show: expect.objectContaining({ id: 'list-tidy' }) });
    markTipShown('list-tidy', now);
    expect(tipSessionUsed()).toBe(true);
    // the same session, a day later: still nothing
    expect(chooseTip(inputs(now + 25 * 60 * MIN, readTips(), { sessionUsed: tipSessionUsed(), visibleSince: { reader: now } }))).toBeNull();
    // a new session within 20 hours: nothing
    sessionStorage.clear();
    expect(chooseTip(inputs(now + 19 * 60 * MIN, readTips(), { visibleSince: { reader: now } }))).toBeNull();
    // after 20 hours the next unseen tip of a visible context
    const later = chooseTip(inputs(now + 21 * 60 * MIN, readTips(), { visibleSince: { list: now, reader: now } }));
    expect(later).toEqual({ show: expect.objectContaining({ id: 'reader-remind' }) });
  });

  it.each<[string, Partial<TipInputs>, string | number | null]>([
    ['touch device gets the swipe tip', { finePointer: false }, 'list-swipe'],
    ['modal context comes first', { visibleSince: { list: START, compose: START } }, 'compose-later'],
    ['a context visible 0.5 s is looked at again after the rest plus 50 ms', { visibleSince: { settings: START + 30 * MIN - 500 } }, 1050],
    ['page loaded 10 s ago waits for the page to settle', { loadedAt: START + 30 * MIN - 10_000 }, 20_050],
    ['nothing visible', { visibleSince: {} }, null],
  ])('%s', (_name, extra, expected) => {
    const state: TipState = { seen: [], firstRun: new Date(START).toISOString() };
    const choice = chooseTip(inputs(START + 30 * MIN, state, extra));
    if (expected === null) expect(choice).toBeNull();
    else if (typeof expected === 'number') expect(choice).toEqual({ retryInMs: expected });
    else expect(choice).toEqual({ show: expect.objectContaining({ id: expected }) });
  });

  it('shows nothing when tips are off, and a reset forgets what was seen but keeps firstRun', () => {
    noteFirstRun(START);
    markTipShown('list-tidy', START + 20 * MIN);
    setTipsEnabled(false);
    expect(chooseTip(inputs(START + 3000 * MIN, readTips()))).toBeNull();
    expect(resetTips()).toEqual({ seen: [], firstRun: new Date(START).toISOString() });
    expect(chooseTip(inputs(START + 3000 * MIN, readTips()))).toEqual({ show: expect.objectContaining({ id: 'list-tidy' }) });
  });

  it.each(['{kaputt', '[]', JSON.stringify({ off: 'yes', seen: 'list-tidy', lastShown: 'nie', firstRun: 3 })])(
    'reads unusable tip state %s as defaults', (text) => {
      localStorage.setItem(TIPS_KEY, text);
      expect(readTips()).toEqual({ seen: [] });
    });
});

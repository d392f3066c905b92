/**
 * Contextual tips: at most one a day, never in the first minutes after the
 * first start, never twice in a session, each shown once in the place it
 * talks about. The state is device-only; `chooseTip` is a pure function of
 * the state, the visible contexts and the clock, so the card can be driven
 * by real page observations and tested with a fake clock.
 */
import { readDeviceJson, writeDeviceJson } from '../core/deviceJson.ts';
import { markText } from '../core/errors.ts';

export const TIPS_KEY = 'qvl-device.tips';
export const TIPS_EVENT = 'quorvel:tips';
export const TIP_SESSION_KEY = 'qvl-tip-session';

export type TipContext = 'compose' | 'settings' | 'reader' | 'list';

export interface TipState {
  off?: true;
  seen: string[];
  lastShown?: string;
  firstRun?: string;
}

export interface Tip {
  id: string;
  context: TipContext;
  device: 'touch' | 'pointer' | 'any';
  text: string;
  button?: { label: string; setting: string };
}

export const TIPS: readonly Tip[] = Object.freeze([
  { id: 'list-swipe', context: 'list', device: 'touch', text: markText('Tipp: Mails lassen sich wischen – voreingestellt archiviert kurz nach links, kurz nach rechts markiert als gelesen. Was Wischen bewirkt, stellen Sie selbst ein.'), button: { label: markText('Wischgesten einstellen'), setting: 'wischgesten' } },
  { id: 'list-tidy', context: 'list', device: 'pointer', text: markText('Tipp: Viele Mails eines Absenders? „Aufräumen“ über der Liste räumt sie in einem Schritt weg – mit Rückgängig. Ähnlich wie QuickSteps im Microsoft-Mailprogramm.') },
  { id: 'reader-remind', context: 'reader', device: 'any', text: markText('Tipp: Jetzt keine Zeit? „Erinnern“ legt einen Zeitpunkt fest – dann meldet sich die Mail wieder, auf Wunsch mit Ihrer Notiz.') },
  { id: 'compose-later', context: 'compose', device: 'any', text: markText('Tipp: Der Pfeil neben „Senden“ verschickt die Mail später – zum Beispiel morgen um 8 Uhr.') },
  { id: 'settings-search', context: 'settings', device: 'any', text: markText('Tipp: Suchen Sie oben mit Ihren eigenen Worten – „Urlaub“, „Fokussiert“ oder „QuickSteps“ führen an die richtige Stelle.') },
]);

/** Modal contexts first: they win when visible. */
export const TIP_CONTEXT_ORDER: readonly TipContext[] = ['compose', 'settings', 'reader', 'list'];

const MAX_SEEN = 100;
export const PAGE_SETTLE_MS = 30_000;
export const FIRST_RUN_QUIET_MS = 10 * 60_000;
export const TIP_GAP_MS = 20 * 3600_000;
export const CONTEXT_SETTLE_MS = 1500;

export function cleanTips(raw: unknown): TipState {
  const state: TipState = { seen: [] };
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) return state;
  const source = raw as Record<string, unknown>;
  if (source.off === true) state.off = true;
  if (Array.isArray(source.seen)) state.seen = [...new Set(source.seen.filter((id): id is string => typeof id === 'string'))].slice(-MAX_SEEN);
  for (const key of ['lastShown', 'firstRun'] as const) {
    const value = source[key];
    if (typeof value === 'string' && !Number.isNaN(Date.parse(value))) state[key] = value;
  }
  return state;
}

export function readTips(): TipState {
  return readDeviceJson(TIPS_KEY, cleanTips);
}

export function writeTips(state: TipState): TipState {
  return writeDeviceJson(TIPS_KEY, cleanTips(state), TIPS_EVENT);
}

export function setTipsEnabled(on: boolean): TipState {
  const state = readTips();
  if (on) delete state.off;
  else state.off = true;
  return writeTips(state);
}

/** Forgets which tips were shown (keeping firstRun) and turns tips on. */
export function resetTips(): TipState {
  const { firstRun } = readTips();
  return writeTips(firstRun ? { seen: [], firstRun } : { seen: [] });
}

/** Sets firstRun once, at the first mount of the tip card. */
export function noteFirstRun(now: number): TipState {
  const state = readTips();
  if (state.firstRun) return state;
  return writeTips({ ...state, firstRun: new Date(now).toISOString() });
}

export function tipSessionUsed(): boolean {
  try {
    return globalThis.sessionStorage?.getItem(TIP_SESSION_KEY) === '1';
  } catch {
    return false;
  }
}

export interface TipInputs {
  state: TipState;
  now: number;
  /** When the page was loaded. */
  loadedAt: number;
  sessionUsed: boolean;
  finePointer: boolean;
  /** Since when each visible context has been visible. */
  visibleSince: Partial<Record<TipContext, number>>;
}

export type TipChoice = { show: Tip } | { retryInMs: number } | null;

/** Which tip to show now, or when to look again, or nothing. */
export function chooseTip(input: TipInputs): TipChoice {
  const { state, now } = input;
  if (state.off || input.sessionUsed) return null;
  if (now - input.loadedAt < PAGE_SETTLE_MS) return { retryInMs: PAGE_SETTLE_MS - (now - input.loadedAt) + 50 };
  if (!state.firstRun || now - Date.parse(state.firstRun) < FIRST_RUN_QUIET_MS) return null;
  if (state.lastShown && now - Date.parse(state.lastShown) < TIP_GAP_MS) return null;
  for (const context of TIP_CONTEXT_ORDER) {
    const since = input.visibleSince[context];
    if (since === undefined) continue;
    const tip = TIPS.find((tp) => tp.context === context && !state.seen.includes(tp.id)
      && (tp.device === 'any' || (tp.device === 'touch') === !input.finePointer));
    if (!tip) continue;
    const age = now - since;
    if (age < CONTEXT_SETTLE_MS) return { retryInMs: CONTEXT_SETTLE_MS - age + 50 };
    return { show: tip };
  }
  return null;
}

/** Records a shown tip: seen, lastShown and this session. */
export function markTipShown(id: string, now: number): TipState {
  try {
    globalThis.sessionStorage?.setItem(TIP_SESSION_KEY, '1');
  } catch {
    // no session storage
  }
  const state = readTips();
  return writeTips({ ...state, seen: [...state.seen.filter((s) => s !== id), id], lastShown: new Date(now).toISOString() });
}

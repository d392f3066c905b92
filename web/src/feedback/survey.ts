/**
 * The usability survey: the ten German System Usability Scale statements,
 * the score and its grade, and the schedule that offers the survey at most
 * once a quarter to people who use the program on many days. The schedule
 * state is device-only; every function takes the clock as an argument.
 */
import { readDeviceJson, writeDeviceJson } from '../core/deviceJson.ts';
import { markText } from '../core/errors.ts';

export const SURVEY_KEY = 'qvllocal.sus.v1';

export const SUS_STATEMENTS: readonly string[] = Object.freeze([
  markText('Ich denke, dass ich das System gerne häufig benutzen würde.'),
  markText('Ich fand das System unnötig komplex.'),
  markText('Ich fand das System einfach zu benutzen.'),
  markText('Ich glaube, ich würde die Hilfe einer technisch versierten Person benötigen, um das System benutzen zu können.'),
  markText('Ich fand, die verschiedenen Funktionen in diesem System waren gut integriert.'),
  markText('Ich denke, das System enthielt zu viele Inkonsistenzen.'),
  markText('Ich kann mir vorstellen, dass die meisten Menschen den Umgang mit diesem System sehr schnell lernen.'),
  markText('Ich fand das System sehr umständlich zu nutzen.'),
  markText('Ich fühlte mich bei der Benutzung des Systems sehr sicher.'),
  markText('Ich musste eine Menge lernen, bevor ich anfangen konnte, das System zu verwenden.'),
]);

export const SUS_LABELS: readonly string[] = Object.freeze([
  markText('Stimme überhaupt nicht zu'), markText('Stimme eher nicht zu'), markText('Teils, teils'),
  markText('Stimme eher zu'), markText('Stimme voll zu'),
]);

export function validAnswers(answers: readonly unknown[]): answers is number[] {
  return answers.length === 10 && answers.every((a) => Number.isInteger(a) && (a as number) >= 1 && (a as number) <= 5);
}

/** 0 to 100; null unless there are ten integers 1 to 5. */
export function susScore(answers: readonly unknown[]): number | null {
  if (!validAnswers(answers)) return null;
  const sum = answers.reduce((total, a, i) => total + (i % 2 === 0 ? a - 1 : 5 - a), 0);
  return sum * 2.5;
}

export function susGrade(score: number): 'poor' | 'below' | 'good' | 'excellent' {
  if (score < 50) return 'poor';
  if (score < 68) return 'below';
  if (score <= 80) return 'good';
  return 'excellent';
}

export interface SurveyState {
  activeDays: number;
  firstDay?: string;
  lastDay?: string;
  doneQuarter?: string;
  snoozeUntil?: number;
  snoozedQuarter?: string;
  never?: true;
}

const DAY = /^\d{4}-\d{2}-\d{2}$/;
const QUARTER = /^\d{4}-Q[1-4]$/;

export function cleanSurvey(raw: unknown): SurveyState {
  if (raw === null || typeof raw !== 'object' || Array.isArray(raw)) return { activeDays: 0 };
  const s = raw as Record<string, unknown>;
  const state: SurveyState = { activeDays: Number.isInteger(s.activeDays) && (s.activeDays as number) >= 0 ? (s.activeDays as number) : 0 };
  for (const key of ['firstDay', 'lastDay'] as const) if (typeof s[key] === 'string' && DAY.test(s[key] as string)) state[key] = s[key] as string;
  for (const key of ['doneQuarter', 'snoozedQuarter'] as const) if (typeof s[key] === 'string' && QUARTER.test(s[key] as string)) state[key] = s[key] as string;
  if (typeof s.snoozeUntil === 'number' && Number.isFinite(s.snoozeUntil)) state.snoozeUntil = s.snoozeUntil;
  if (s.never === true) state.never = true;
  return state;
}

export function readSurvey(): SurveyState {
  return readDeviceJson(SURVEY_KEY, cleanSurvey);
}

function write(state: SurveyState): SurveyState {
  return writeDeviceJson(SURVEY_KEY, state);
}

export function localDayOf(now: number): string {
  const d = new Date(now);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

export function quarterOf(now: number): string {
  const d = new Date(now);
  return `${d.getFullYear()}-Q${Math.floor(d.getMonth() / 3) + 1}`;
}

/** The first call of a local calendar day counts one active day. */
export function countActiveDay(now: number): SurveyState {
  const state = readSurvey();
  const today = localDayOf(now);
  if (state.lastDay === today) return state;
  return write({ ...state, activeDays: state.activeDays + 1, firstDay: state.firstDay ?? today, lastDay: today });
}

const DAY_MS = 24 * 3600_000;

export function surveyDue(state: SurveyState, { now, sessionStart, busy, allowed }: { now: number; sessionStart: number; busy: boolean; allowed: boolean }): boolean {
  if (!allowed || state.never || busy || !state.firstDay) return false;
  const [y, m, d] = state.firstDay.split('-').map(Number);
  if (now - new Date(y!, m! - 1, d!).getTime() < 14 * DAY_MS) return false;
  if (state.activeDays < 10 || now - sessionStart < 5 * 60_000) return false;
  if (state.doneQuarter === quarterOf(now)) return false;
  if (state.snoozeUntil !== undefined && now < state.snoozeUntil) return false;
  return true;
}

/** "Später": a second snooze in the same quarter counts the quarter as done. */
export function snoozeSurvey(now: number): SurveyState {
  const state = readSurvey();
  const quarter = quarterOf(now);
  if (state.snoozedQuarter === quarter) return write({ ...state, doneQuarter: quarter });
  return write({ ...state, snoozeUntil: now + 7 * DAY_MS, snoozedQuarter: quarter });
}

export function neverSurvey(): SurveyState {
  return write({ ...readSurvey(), never: true });
}

export function surveyDone(now: number): SurveyState {
  const { snoozeUntil: _cleared, ...rest } = readSurvey();
  return write({ ...rest, doneQuarter: quarterOf(now) });
}

export function allowSurveyAgain(): SurveyState {
  const { never: _cleared, ...rest } = readSurvey();
  return write(rest);
}

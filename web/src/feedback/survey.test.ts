import { beforeEach, describe, expect, it } from 'vitest';
import {
  SURVEY_KEY, allowSurveyAgain, countActiveDay, neverSurvey, readSurvey, snoozeSurvey, surveyDue, susGrade, susScore,
  type SurveyState,
} from './survey.ts';

const DAY = 24 * 3600_000;
const NOW = new Date(2026, 10, 16, 12).getTime(); // 16 November, fourth quarter

beforeEach(() => localStorage.clear());

describe('survey score', () => {
  it.each<[unknown[], number | null]>([
    [[3, 3, 3, 3, 3, 3, 3, 3, 3, 3], 50],
    [[5, 1, 5, 1, 5, 1, 5, 1, 5, 1], 100],
    [[1, 5, 1, 5, 1, 5, 1, 5, 1, 5], 0],
    [[3, 3, 3, 3, 3, 3, 3, 3, 3], null],
    [[3, 3, 3, 3, 3, 3, 3, 3, 3, 6], null],
    [[3, 3, 3, 3, 3, 3, 3, 3, 3, 2.5], null],
  ])('%j scores %s', (answers, score) => {
    expect(susScore(answers)).toBe(score);
  });

  it.each<[number, string]>([[49.9, 'poor'], [50, 'below'], [67.5, 'below'], [68, 'good'], [80, 'good'], [80.5, 'excellent']])(
    'grades %s as %s', (score, grade) => expect(susGrade(score)).toBe(grade));
});

describe('survey schedule', () => {
  const regular: SurveyState = { activeDays: 12, firstDay: '2026-10-01', lastDay: '2026-11-15' };
  const when = { now: NOW, sessionStart: NOW - 10 * 60_000, busy: false, allowed: true };

  it.each<[string, SurveyState, Partial<typeof when>, boolean]>([
    ['a regular user', regular, {}, true],
    ['feedback not allowed', regular, { allowed: false }, false],
    ['busy', regular, { busy: true }, false],
    ['first day 10 days ago', { ...regular, firstDay: '2026-11-06' }, {}, false],
    ['9 active days', { ...regular, activeDays: 9 }, {}, false],
    ['page open 4 minutes', regular, { sessionStart: NOW - 4 * 60_000 }, false],
    ['done this quarter', { ...regular, doneQuarter: '2026-Q4' }, {}, false],
    ['done last quarter', { ...regular, doneQuarter: '2026-Q3' }, {}, true],
    ['snoozed until tomorrow', { ...regular, snoozeUntil: NOW + DAY }, {}, false],
    ['never', { ...regular, never: true }, {}, false],
  ])('%s', (_name, state, extra, due) => {
    expect(surveyDue(state, { ...when, ...extra })).toBe(due);
  });

  it('is not offered again in a quarter after two snoozes, and counts each day once', () => {
    localStorage.setItem(SURVEY_KEY, JSON.stringify(regular));
    snoozeSurvey(NOW);
    expect(surveyDue(readSurvey(), when)).toBe(false);
    expect(surveyDue(readSurvey(), { ...when, now: NOW + 8 * DAY, sessionStart: NOW })).toBe(true);
    snoozeSurvey(NOW + 8 * DAY);
    expect(surveyDue(readSurvey(), { ...when, now: NOW + 30 * DAY, sessionStart: NOW })).toBe(false);
    // the next quarter asks again
    expect(surveyDue(readSurvey(), { ...when, now: new Date(2027, 0, 20, 12).getTime(), sessionStart: NOW })).toBe(true);

    localStorage.clear();
    countActiveDay(NOW);
    countActiveDay(NOW + 3600_000);
    countActiveDay(NOW + DAY);
    expect(readSurvey()).toMatchObject({ activeDays: 2, firstDay: '2026-11-16', lastDay: '2026-11-17' });
    neverSurvey();
    expect(readSurvey().never).toBe(true);
    expect(allowSurveyAgain().never).toBeUndefined();
  });

  it.each(['{', '"x"', JSON.stringify({ activeDays: -3, firstDay: 'gestern', never: 'ja' })])('reads %s as defaults', (text) => {
    localStorage.setItem(SURVEY_KEY, text);
    expect(readSurvey()).toEqual({ activeDays: 0 });
  });
});

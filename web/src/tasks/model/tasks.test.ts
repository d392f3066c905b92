import { describe, expect, it } from 'vitest';
import { nextDue, repeatLabel, sortTasks, type Task, type TaskRepeat } from './tasks.ts';

describe('nextDue', () => {
  it.each<[string, TaskRepeat, string]>([
    ['2027-01-31', { freq: 'monthly' }, '2027-02-28'],
    ['2028-01-31', { freq: 'monthly' }, '2028-02-29'],
    ['2026-11-30', { freq: 'monthly', interval: 3 }, '2027-02-28'],
    ['2027-11-30', { freq: 'monthly', interval: 3 }, '2028-02-29'],
    // the stored day of month wins over the day given: after a short month the 31st comes back
    ['2027-02-28', { freq: 'monthly', day: 31 }, '2027-03-31'],
    ['2026-12-18', { freq: 'weekdays' }, '2026-12-21'],
    ['2026-12-19', { freq: 'weekdays' }, '2026-12-21'],
    ['2026-12-15', { freq: 'weekdays' }, '2026-12-16'],
    ['2026-12-31', { freq: 'daily' }, '2027-01-01'],
    ['2026-12-01', { freq: 'daily', interval: 10 }, '2026-12-11'],
    ['2026-12-01', { freq: 'weekly', interval: 2 }, '2026-12-15'],
    ['2028-02-29', { freq: 'yearly' }, '2029-02-28'],
    // a summer-time change in between moves no day
    ['2027-03-27', { freq: 'daily' }, '2027-03-28'],
  ])('%s %j -> %s', (day, repeat, expected) => {
    expect(nextDue(day, repeat)).toBe(expected);
  });

  it.each<[unknown, string]>([
    [0, '2026-12-02'],
    [-4, '2026-12-02'],
    ['x', '2026-12-02'],
    [2.7, '2026-12-03'],
    [1000, '2029-08-26'],
  ])('interval %j is read as a whole number in 1..999', (interval, expected) => {
    expect(nextDue('2026-12-01', { freq: 'daily', interval: interval as number })).toBe(expected);
  });

  it('an unknown kind gives the next day', () => {
    expect(nextDue('2026-12-01', { freq: 'hourly' } as unknown as TaskRepeat)).toBe('2026-12-02');
  });
});

describe('repeatLabel', () => {
  it.each<[TaskRepeat, string]>([
    [{ freq: 'daily' }, 'täglich'],
    [{ freq: 'daily', interval: 3 }, 'alle 3 Tage'],
    [{ freq: 'weekdays', interval: 4 }, 'werktags'],
    [{ freq: 'weekly' }, 'wöchentlich'],
    [{ freq: 'weekly', interval: 2 }, 'alle 2 Wochen'],
    [{ freq: 'monthly', interval: 1 }, 'monatlich'],
    [{ freq: 'monthly', interval: 6 }, 'alle 6 Monate'],
    [{ freq: 'yearly' }, 'jährlich'],
    [{ freq: 'yearly', interval: 2 }, 'alle 2 Jahre'],
  ])('%j', (repeat, label) => {
    expect(repeatLabel(repeat)).toBe(label);
  });
});

describe('sortTasks', () => {
  const task = (id: string, fields: Partial<Task> = {}): Task => ({ id, title: id, done: false, created: '2026-12-01T08:00:00.000Z', ...fields });
  it('open first, then by due, importance and age; done ones by completion', () => {
    const tasks = [
      task('done-early', { done: true, completedAt: '2026-12-01T09:00:00Z', due: '2026-01-01' }),
      task('no-due-old', { created: '2026-11-01T08:00:00.000Z' }),
      task('no-due-new', { created: '2026-12-02T08:00:00.000Z' }),
      task('no-due-important', { important: true, created: '2026-10-01T08:00:00.000Z' }),
      task('due-late', { due: '2026-12-20' }),
      task('due-early', { due: '2026-12-10' }),
      task('due-early-important', { due: '2026-12-10', important: true }),
      task('done-late', { done: true, completedAt: '2026-12-05T09:00:00Z' }),
    ];
    expect(sortTasks(tasks).map((t) => t.id)).toEqual([
      'due-early-important',
      'due-early',
      'due-late',
      'no-due-important',
      'no-due-new',
      'no-due-old',
      'done-late',
      'done-early',
    ]);
  });
});

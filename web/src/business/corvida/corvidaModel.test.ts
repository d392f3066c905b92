// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { CorvidaDeal } from '../model/connectors/corvida.ts';
import { corvidaDate, corvidaMoney, corvidaTime, dealBoard, dealSum, impactLabel, isLate, nextStage } from './corvidaModel.ts';

const deal = (id: string, stage: string, extra: Partial<CorvidaDeal> = {}): CorvidaDeal => ({ id, title: id, stage, status: 'open', url: '#', ...extra });
const STAGES = ['Erstkontakt', 'Angebot', 'Verhandlung'];

describe('the corvida deal board', () => {
  it('puts each deal under its stage in order, and deals with a missing or removed stage under „Ohne Stufe“ last', () => {
    const deals = [deal('a', 'Angebot'), deal('b', 'Gestrichen'), deal('c', 'Erstkontakt'), deal('d', ''), deal('e', 'Angebot')];
    expect(dealBoard(STAGES, deals).map((column) => [column.stage, column.deals.map((d) => d.id)])).toEqual([
      ['Erstkontakt', ['c']],
      ['Angebot', ['a', 'e']],
      ['Verhandlung', []],
      [null, ['b', 'd']],
    ]);
    expect(dealBoard(STAGES, [deal('a', 'Angebot')]).map((column) => column.stage)).toEqual(STAGES);
  });

  it.each([
    ['Erstkontakt', 'Angebot'],
    ['Verhandlung', undefined],
    ['Gestrichen', undefined],
  ])('moves a deal in %s on to %s', (stage, next) => {
    expect(nextStage(STAGES, deal('x', stage))).toBe(next);
  });

  it('sums cents in whole units of the first deal\'s currency, EUR without deals', () => {
    expect(dealSum([deal('a', '', { value_amount: 150_049, value_currency: 'CHF' }), deal('b', '', { value_amount: 50_000 }), deal('c', '')], 'de-DE')).toBe(corvidaMoney(200_049, 'CHF', 'de-DE'));
    expect(corvidaMoney(200_049, 'CHF', 'de-DE')).toMatch(/^2\.000\sCHF$/);
    expect(dealSum([], 'de-DE')).toMatch(/^0\s€$/);
    expect(corvidaMoney(123_456, 'no currency', 'de-DE')).toBe('1235 no currency');
  });
});

describe('corvida dates and marks', () => {
  it('reads a bare day as noon local time and shows weekday, day and month', () => {
    expect(corvidaTime('2026-03-04').getHours()).toBe(12);
    expect(corvidaDate('2026-03-04', 'de-DE')).toBe('Mi., 04.03.');
    expect(corvidaDate('kein Datum', 'de-DE')).toBe('kein Datum');
  });

  it('marks a next step before now as late', () => {
    const now = new Date('2026-03-04T10:00:00').getTime();
    expect([isLate(deal('a', '', { next_action_at: '2026-03-03' }), now), isLate(deal('b', '', { next_action_at: '2026-03-05' }), now), isLate(deal('c', ''), now)]).toEqual([true, false, false]);
  });

  it.each([
    ['ausfall', 'Ausfall'],
    ['kosmetisch', 'kosmetisch'],
    ['mittel', undefined],
    [undefined, undefined],
  ])('labels the impact %s as %s', (impact, label) => {
    expect(impactLabel(impact)).toBe(label);
  });
});

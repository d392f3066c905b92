// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { allowedDurations, cancelFee, durationIndex, publicCancelPolicy, quoteCents, quotePrice, roundDiv } from './prices.ts';
import { normalizeType } from './settings.ts';
import type { BookingPrice } from './records.ts';

const price = (kind: string, amount: number, gross = false, taxRate = 19) => ({ kind, amount, gross, taxRate }) as BookingPrice;

describe('quotes', () => {
  it.each([
    ['hourly 60 € net at 19 % for 45 min', price('hourly', 60), 45, { netCents: 4500, grossCents: 5355, taxCents: 855, units: 0.75 }],
    ['quarter 20 € for 31 min counts 3 quarters', price('quarter', 20), 31, { netCents: 6000, units: 3 }],
    ['gross 100 € at 19 % (half-up)', price('flat', 100, true), 30, { grossCents: 10000, netCents: 8403, taxCents: 1597 }],
  ])('%s', (_name, given, minutes, expected) => {
    expect(quotePrice(given, minutes)).toMatchObject({ ...expected, currency: 'EUR' });
  });

  it.each([
    ['free', price('free', 50), 30],
    ['amount 0', price('hourly', 0), 30],
    ['negative amount', price('hourly', -5), 30],
    ['0 minutes', price('hourly', 60), 0],
  ])('no quote for %s', (_name, given, minutes) => {
    expect(quotePrice(given, minutes)).toBeNull();
  });

  it('quoteCents refuses unknown kinds and zero cents; roundDiv rounds half up', () => {
    expect(quoteCents({ kind: 'daily', amountCents: 100, gross: false, taxRate: 19 }, 30)).toBeNull();
    expect(quoteCents({ kind: 'flat', amountCents: 0, gross: false, taxRate: 19 }, 30)).toBeNull();
    expect([roundDiv(5, 2), roundDiv(4, 3), roundDiv(0, 7)]).toEqual([3, 1, 0]);
  });

  it('durations: standard plus further, sorted, valid, flat prices only the standard', () => {
    const type = normalizeType({ minutes: 40, durations: [20, 40, 60, 700] });
    expect(type.durations).toEqual([20, 60]);
    expect(allowedDurations(type)).toEqual([20, 40, 60]);
    expect(allowedDurations({ ...type, price: price('flat', 10) })).toEqual([40]);
    expect([durationIndex([20, 40, 60], 40), durationIndex([20, 40, 60], 45), durationIndex([20, 40, 60], 90)]).toEqual([1, 2, -1]);
  });
});

describe('cancellation', () => {
  const HOUR = 3_600_000;
  const start = Date.UTC(2025, 5, 1, 12);
  const rule = { freeHours: 24, feeKind: 'percent' as const, feeValue: 50, text: '' };
  const booked = { grossCents: 8000, taxRate: 19 };

  it('50 % of 80 € gross at 19 %: 10 h before is due, 30 h before is free', () => {
    const policy = publicCancelPolicy(rule, true)!;
    expect(policy.text).toBe('Kostenlos stornierbar bis 24 Stunden vor Beginn. Bei einer späteren Absage fällt eine Stornogebühr von 50 % des Preises an.');
    expect(cancelFee(policy, booked, start, start - 10 * HOUR)).toEqual({ due: true, grossCents: 4000, netCents: 3361, taxCents: 639, taxRate: 19 });
    expect(cancelFee(policy, booked, start, start - 30 * HOUR)).toMatchObject({ due: false, grossCents: 0 });
  });

  it('a fixed fee never exceeds the price; no rule without a price or free hours', () => {
    const policy = publicCancelPolicy({ ...rule, feeKind: 'amount', feeValue: 200 }, true)!;
    expect(policy).toMatchObject({ kind: 'amount', value: 20000 });
    expect(cancelFee(policy, { grossCents: 15000, taxRate: 19 }, start, start)?.grossCents).toBe(15000);
    expect(publicCancelPolicy(rule, false)).toBeNull();
    expect(publicCancelPolicy({ ...rule, freeHours: 0 }, true)).toBeNull();
    expect(cancelFee(policy, null, start, start)).toBeNull();
  });

  it('normalises stored rules', () => {
    expect(normalizeType({ cancelRule: { freeHours: 999.6, feeKind: 'x', feeValue: 'viel', text: 'a'.repeat(700) } }).cancelRule).toEqual({
      freeHours: 720,
      feeKind: 'percent',
      feeValue: 50,
      text: 'a'.repeat(600),
    });
  });
});

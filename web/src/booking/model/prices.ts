/**
 * Money of the booking pages: price quotes, the durations a type offers and
 * the cancellation rule with its fee. Every cent value comes from half-up
 * integer division, never from floating-point percentages, so this device,
 * the public page and the gateway always agree on the same cents.
 */
import type { BookingPrice, BookingType, CancelPolicy, CancelRule, PriceQuote } from './records.ts';

/** Half-up integer division for a, b >= 0. */
export function roundDiv(a: number, b: number): number {
  return Math.floor((2 * a + b) / (2 * b));
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export interface CentsPrice {
  kind: string;
  amountCents: number;
  gross: boolean;
  taxRate: number;
}

export function quoteCents(price: CentsPrice, minutes: number): PriceQuote | null {
  const amount = Math.round(price.amountCents);
  const mins = Math.round(minutes);
  if (!['hourly', 'quarter', 'flat'].includes(price.kind) || !(amount > 0) || !(mins > 0)) return null;
  let base: number;
  let units: number;
  if (price.kind === 'hourly') {
    base = roundDiv(amount * mins, 60);
    units = mins / 60;
  } else if (price.kind === 'quarter') {
    units = Math.ceil(mins / 15);
    base = amount * units;
  } else {
    base = amount;
    units = 1;
  }
  const rate10 = Math.round(clamp(Number(price.taxRate) || 0, 0, 100) * 10);
  const grossCents = price.gross ? base : roundDiv(base * (1000 + rate10), 1000);
  const netCents = price.gross ? roundDiv(base * 1000, 1000 + rate10) : base;
  return { netCents, taxCents: grossCents - netCents, grossCents, taxRate: rate10 / 10, currency: 'EUR', units };
}

export function quotePrice(price: BookingPrice | null | undefined, minutes: number): PriceQuote | null {
  if (!price || price.kind === 'free' || !(price.amount > 0)) return null;
  return quoteCents({ kind: price.kind, amountCents: Math.round(price.amount * 100), gross: price.gross, taxRate: price.taxRate }, minutes);
}

/** The published price of a type: the quote for its standard minutes, or null when free. */
export function publishedPrice(type: Pick<BookingType, 'price' | 'minutes'>) {
  const quote = quotePrice(type.price, type.minutes);
  if (!quote) return null;
  const { kind, gross, taxRate } = type.price;
  return { kind, amountCents: Math.round(type.price.amount * 100), gross, taxRate, netCents: quote.netCents, grossCents: quote.grossCents };
}

const validDuration = (n: unknown): n is number => Number.isInteger(n) && (n as number) >= 5 && (n as number) <= 600;

export function allowedDurations(type: Pick<BookingType, 'minutes' | 'durations' | 'price'>): number[] {
  const list = type.price?.kind === 'flat' ? [type.minutes] : [type.minutes, ...(type.durations ?? [])];
  return [...new Set(list.filter(validDuration))].sort((a, b) => a - b).slice(0, 8);
}

export function durationIndex(list: readonly number[], minutes: number): number {
  const exact = list.indexOf(minutes);
  if (exact >= 0) return exact;
  return list.findIndex((n) => n > minutes);
}

// --- cancellation --------------------------------------------------------------------

export const DEFAULT_CANCEL_TEXT =
  'Kostenlos stornierbar bis {stunden} Stunden vor Beginn. Bei einer späteren Absage fällt eine Stornogebühr von {gebuehr} an.';

export function formatMoney(cents: number, locale = 'de-DE'): string {
  return new Intl.NumberFormat(locale, { style: 'currency', currency: 'EUR' }).format(cents / 100);
}

/** Euros with two decimals and a decimal point: 1234 -> "12.34". */
export function linkAmount(cents: number): string {
  return (Math.round(cents) / 100).toFixed(2);
}

export function feeLabel(policy: Pick<CancelPolicy, 'kind' | 'value'>, locale = 'de-DE', pattern = '{n} % des Preises'): string {
  return policy.kind === 'amount' ? formatMoney(policy.value, locale) : pattern.replaceAll('{n}', String(policy.value));
}

export function cancelPolicyText(policy: Pick<CancelPolicy, 'hours'>, ownText: string, defaultText: string, fee: string): string {
  const base = ownText.trim() || defaultText;
  return base.replaceAll('{stunden}', String(policy.hours)).replaceAll('{gebuehr}', fee).replace(/\s+/g, ' ').trim().slice(0, 600);
}

export function publicCancelPolicy(
  rule: CancelRule | null | undefined,
  priced: boolean,
  defaultText = DEFAULT_CANCEL_TEXT,
  feeWord = '{n} % des Preises',
  locale = 'de-DE',
): CancelPolicy | null {
  if (!rule || !priced || !(rule.freeHours > 0)) return null;
  const kind = rule.feeKind === 'amount' ? 'amount' : 'percent';
  const value = kind === 'amount' ? Math.max(0, Math.round(rule.feeValue * 100)) : clamp(Math.round(rule.feeValue), 0, 100);
  const hours = Math.min(720, Math.round(rule.freeHours));
  const policy = { hours, kind, value } as const;
  return { ...policy, text: cancelPolicyText(policy, rule.text ?? '', defaultText, feeLabel(policy, locale, feeWord)) };
}

export interface CancelFee {
  due: boolean;
  grossCents: number;
  netCents: number;
  taxCents: number;
  taxRate: number;
}

export function cancelFee(
  policy: CancelPolicy | null | undefined,
  price: { grossCents: number; taxRate: number } | null | undefined,
  start: number,
  cancelAt: number,
): CancelFee | null {
  if (!policy || !price || !(price.grossCents > 0)) return null;
  const late = start - cancelAt < policy.hours * 3_600_000;
  const raw = policy.kind === 'percent' ? Math.round((price.grossCents * policy.value) / 100) : policy.value;
  const fee = late ? clamp(raw, 0, price.grossCents) : 0;
  const rate10 = Math.round(Math.max(0, price.taxRate) * 10);
  const netCents = roundDiv(fee * 1000, 1000 + rate10);
  return { due: late && fee > 0, grossCents: fee, netCents, taxCents: fee - netCents, taxRate: price.taxRate };
}

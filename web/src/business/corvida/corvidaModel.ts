/**
 * What the corvida pane computes from the service's records, apart from
 * drawing them: the dates and money it shows, the deal board (one column per
 * stage in the service's order, plus „Ohne Stufe“ for deals whose stage is
 * missing or no longer listed), the stage a deal moves to next, the labels of
 * ticket impacts, and the toast after a move. Kept free of React so the
 * board's rules are tested on their own.
 */
import { markText } from '../../core/errors.ts';
import type { CorvidaDeal, DealTarget } from '../model/connectors/corvida.ts';

export type CorvidaTab = 'tasks' | 'deals' | 'tickets' | 'people' | 'office';

export const TEXT_NO_STAGE = markText('Ohne Stufe');

/** A date of the service as a time: a bare day (10 characters) counts as noon local time. */
export function corvidaTime(value: string): Date {
  return value.length === 10 ? new Date(`${value}T12:00:00`) : new Date(value);
}

/** Short weekday, two-digit day and month in the user's locale ("Mi., 04.03."). */
export function corvidaDate(value: string, locale?: string): string {
  const time = corvidaTime(value);
  if (Number.isNaN(time.getTime())) return value;
  return new Intl.DateTimeFormat(locale, { weekday: 'short', day: '2-digit', month: '2-digit' }).format(time);
}

/** An amount in cents as whole currency units; an unknown currency as "<rounded amount> <currency>". */
export function corvidaMoney(cents: number, currency = 'EUR', locale?: string): string {
  const amount = cents / 100;
  try {
    return new Intl.NumberFormat(locale, { style: 'currency', currency, minimumFractionDigits: 0, maximumFractionDigits: 0 }).format(amount);
  } catch {
    return `${Math.round(amount)} ${currency}`;
  }
}

/** The sum of deals, in the currency of the first one (EUR without deals). */
export function dealSum(deals: readonly CorvidaDeal[], locale?: string): string {
  const cents = deals.reduce((sum, deal) => sum + (typeof deal.value_amount === 'number' ? deal.value_amount : 0), 0);
  return corvidaMoney(cents, deals[0]?.value_currency || 'EUR', locale);
}

export interface BoardColumn {
  /** The stage, or null for the column „Ohne Stufe“. */
  stage: string | null;
  deals: CorvidaDeal[];
}

/** One column per stage in order, and „Ohne Stufe“ last when any deal has no listed stage. */
export function dealBoard(stages: readonly string[], deals: readonly CorvidaDeal[]): BoardColumn[] {
  const columns: BoardColumn[] = stages.map((stage) => ({ stage, deals: deals.filter((deal) => deal.stage === stage) }));
  const listed = new Set(stages);
  const orphans = deals.filter((deal) => !deal.stage || !listed.has(deal.stage));
  if (orphans.length > 0) columns.push({ stage: null, deals: orphans });
  return columns;
}

/**
 * The target of „Weiter“: the stage after the deal's own. For a deal without
 * a listed stage, or in the last one, none: corvida then moves it on by its
 * own pipeline.
 */
export function nextStage(stages: readonly string[], deal: CorvidaDeal): string | undefined {
  const index = stages.indexOf(deal.stage);
  return index >= 0 ? stages[index + 1] : undefined;
}

/** Whether the next step of a deal lies before now. */
export function isLate(deal: CorvidaDeal, now: number): boolean {
  if (!deal.next_action_at) return false;
  const time = corvidaTime(deal.next_action_at).getTime();
  return !Number.isNaN(time) && time < now;
}

/** The label of a ticket's impact; none for impacts other than the two named. */
export function impactLabel(impact: string | undefined): string | undefined {
  if (impact === 'ausfall') return markText('Ausfall');
  if (impact === 'kosmetisch') return markText('kosmetisch');
  return undefined;
}

/** The toast after a deal moved. */
export function movedText(target: DealTarget | undefined): string {
  if (target === 'won') return markText('Gewonnen: {title}');
  if (target === 'lost') return markText('Verloren: {title}');
  return markText('Eine Stufe weiter: {title}');
}

/**
 * The calendar file a guest downloads for a booking and the small layout
 * rules of the public page (its steps, time groups, type layout, categories,
 * long descriptions, reordering). The file is written with the iCalendar
 * codec's escaping and folding, so multi-byte summaries fold within 75
 * bytes at character boundaries.
 */
import { escapeText, foldLine, uidDomain } from '../../calendar/model/icsCodec.ts';
import { COMPACT_FROM } from './records.ts';

const basic = (ms: number) => new Date(ms).toISOString().replace(/[-:]/g, '').replace(/\.\d{3}/, '');

export function guestIcs(input: {
  ref: string;
  start: string;
  minutes: number;
  title: string;
  location?: string;
  description?: string;
  manageUrl?: string;
  now?: number;
}): string {
  const start = Date.parse(input.start);
  const lines = [
    'BEGIN:VCALENDAR',
    'VERSION:2.0',
    'PRODID:-//Quorvel.app//Terminbuchung//DE',
    'CALSCALE:GREGORIAN',
    'METHOD:PUBLISH',
    'BEGIN:VEVENT',
    `UID:${input.ref}@${uidDomain}`,
    `DTSTAMP:${basic(input.now ?? Date.now())}`,
    `DTSTART:${basic(start)}`,
    `DTEND:${basic(start + input.minutes * 60_000)}`,
    `SUMMARY:${escapeText(input.title)}`,
  ];
  if (input.location) lines.push(`LOCATION:${escapeText(input.location)}`);
  const description = [input.description, input.manageUrl].filter((part): part is string => !!part).join('\n\n');
  if (description) lines.push(`DESCRIPTION:${escapeText(description)}`);
  if (input.manageUrl) lines.push(`URL:${input.manageUrl.replace(/[\u0000-\u0020\u007f]/g, '')}`);
  lines.push('END:VEVENT', 'END:VCALENDAR');
  return lines.map(foldLine).join('\r\n') + '\r\n';
}

// --- page layout ------------------------------------------------------------------------

export type FlowStep = 'type' | 'person' | 'slot' | 'details';

export function flowSteps(input: { typeCount: number; typeFixed: boolean; peopleCount: number; choosePerson: boolean; personFixed: boolean }): FlowStep[] {
  const steps: FlowStep[] = [];
  if (input.typeCount > 1 && !input.typeFixed) steps.push('type');
  if (input.peopleCount > 1 && input.choosePerson && !input.personFixed) steps.push('person');
  steps.push('slot', 'details');
  return steps;
}

export function stepPosition(step: string, steps: readonly string[]): { n: number; total: number } {
  const name = step === 'day' || step === 'time' ? 'slot' : step;
  return { n: steps.indexOf(name) + 1, total: steps.length };
}

export type TimeGroup = 'all' | 'morning' | 'afternoon' | 'evening';

export function groupTimes<T>(slots: readonly T[], hourOf: (slot: T) => number, from = 9): { group: TimeGroup; slots: T[] }[] {
  if (slots.length === 0) return [];
  if (slots.length < from) return [{ group: 'all', slots: [...slots] }];
  const groups: Record<Exclude<TimeGroup, 'all'>, T[]> = { morning: [], afternoon: [], evening: [] };
  for (const slot of slots) {
    const hour = hourOf(slot);
    groups[hour < 12 ? 'morning' : hour < 17 ? 'afternoon' : 'evening'].push(slot);
  }
  return (['morning', 'afternoon', 'evening'] as const).filter((g) => groups[g].length > 0).map((group) => ({ group, slots: groups[group] }));
}

export function resolveTypeLayout(setting: string, count: number): 'cards' | 'list' {
  if (setting === 'cards' || setting === 'list') return setting;
  return count >= COMPACT_FROM ? 'list' : 'cards';
}

export function groupByCategory<T extends { category?: string }>(types: readonly T[]): { category: string; types: T[] }[] {
  const groups = new Map<string, { category: string; types: T[] }>();
  for (const type of types) {
    const category = (type.category ?? '').trim();
    const key = category.toLowerCase();
    const group = groups.get(key) ?? { category, types: [] };
    group.types.push(type);
    groups.set(key, group);
  }
  const all = [...groups.values()];
  return [...all.filter((g) => g.category !== ''), ...all.filter((g) => g.category === '')];
}

export function longDescription(text: string, limit = 140): boolean {
  const trimmed = text.trim();
  return trimmed.length > limit || trimmed.split('\n').length > 2;
}

export function moveItem<T>(list: readonly T[], from: number, to: number): readonly T[] {
  if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return list;
  const copy = [...list];
  const [item] = copy.splice(from, 1);
  copy.splice(to, 0, item as T);
  return copy;
}

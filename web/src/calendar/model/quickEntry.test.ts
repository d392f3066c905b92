// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { parseQuickEntry, quickEntryRange } from './quickEntry.ts';

// Wednesday 15 January 2025, local time
const at = (hour: number, minute = 0, day = 15, month = 1) => new Date(2025, month - 1, day, hour, minute);
const local = (date: Date | undefined) =>
  date ? `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')} ${String(date.getHours()).padStart(2, '0')}:${String(date.getMinutes()).padStart(2, '0')}` : undefined;

describe('parseQuickEntry', () => {
  it.each([
    ['Team-Call morgen um 9', at(10), { subject: 'Team-Call', start: '2025-01-16 09:00' }],
    ['um 9', at(10), { subject: '', start: '2025-01-16 09:00' }],
    ['um 9', at(8), { subject: '', start: '2025-01-15 09:00' }],
    ['Sprint Review Fr 14:00-15:30 @ Raum Rhein', at(10), { subject: 'Sprint Review', location: 'Raum Rhein', start: '2025-01-17 14:00', end: '2025-01-17 15:30' }],
    ['Mittagessen 1 h', at(10), { subject: 'Mittagessen', durationMinutes: 60 }],
    ['Lauf 9 h', at(10), { subject: 'Lauf', start: '2025-01-16 09:00', noDuration: true }],
    ['Treffen am 3.4.', at(10, 0, 5, 4), { subject: 'Treffen', date: '2026-04-03 00:00' }],
    ['Treffen am 3.4.', at(10, 0, 2, 4), { subject: 'Treffen', date: '2025-04-03 00:00' }],
    ['Abstimmung mit Marketing und Technik', at(10), { subject: 'Abstimmung', people: ['Marketing', 'Technik'] }],
    ['Lunch with Anna Berg tomorrow at 1pm for 45 min', at(10), { subject: 'Lunch', people: ['Anna Berg'], start: '2025-01-16 13:00', durationMinutes: 45 }],
    ['Workshop 9am-5pm next Monday, ort: Halle 2', at(10), { subject: 'Workshop', location: 'Halle 2', start: '2025-01-20 09:00', end: '2025-01-20 17:00' }],
    ['Messe ganztägig 12. März', at(10), { subject: 'Messe', allDay: true, date: '2025-03-12 00:00' }],
    ['Urlaubsplanung in 2 Wochen für eine Stunde', at(10), { subject: 'Urlaubsplanung', date: '2025-01-29 00:00', durationMinutes: 60 }],
    ['Review nächsten Mittwoch 10-11 Uhr', at(10), { subject: 'Review', start: '2025-01-22 10:00', end: '2025-01-22 11:00' }],
    ['Call 2025-02-03 16.30 Uhr', at(10), { subject: 'Call', start: '2025-02-03 16:30' }],
    ['Plan nächste Woche', at(10), { subject: 'Plan', date: '2025-01-20 00:00' }],
    ['Sport übermorgen gegen 18', at(10), { subject: 'Sport', start: '2025-01-17 18:00' }],
  ])('%s', (text, now, expected) => {
    const result = parseQuickEntry(text, now);
    const range = quickEntryRange(result, 30);
    expect(result.recognized).toBe(true);
    const { start, end, date, noDuration, ...fields } = expected as Record<string, unknown>;
    expect(result).toMatchObject(fields);
    if (noDuration) expect(result.durationMinutes).toBeUndefined();
    if (start) expect(local(range?.start)).toBe(start);
    if (end) expect(local(range?.end)).toBe(end);
    if (date) expect(local(result.date)).toBe(date);
  });

  it.each(['Termin 25:00', 'Termin 13 pm', 'Pause 0 min', 'Lauf 1500 min', 'Version 2.5 planen', 'So geht das'])('reads nothing out of %j', (text) => {
    const result = parseQuickEntry(text, at(10));
    expect(result).toEqual({ subject: text, people: [], recognized: false });
    expect(quickEntryRange(result, 30)).toBeUndefined();
  });

  it('gives the default length without end or duration', () => {
    const range = quickEntryRange(parseQuickEntry('Kaffee heute 15:00', at(10)), 30)!;
    expect([local(range.start), local(range.end)]).toEqual(['2025-01-15 15:00', '2025-01-15 15:30']);
  });
});

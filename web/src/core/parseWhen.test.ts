// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { parseWhen } from './parseWhen.ts';

// Wednesday, 11 November 2026, 10:15 local time.
const now = new Date(2026, 10, 11, 10, 15);
const at = (month: number, day: number, hour: number, minute = 0, year = 2026) => new Date(year, month - 1, day, hour, minute).getTime();

describe('parseWhen', () => {
  it.each<[string, number | undefined]>([
    ['Do 14 Uhr', at(11, 12, 14)],
    ['Thu 2pm', at(11, 12, 14)],
    ['thursday 2:30 pm', at(11, 12, 14, 30)],
    ['in 3 Tagen', at(11, 14, 8)],
    ['in 3 days', at(11, 14, 8)],
    ['in 2 Stunden', at(11, 11, 12, 15)],
    ['in einer Stunde', at(11, 11, 11, 15)],
    ['in 1 Woche', at(11, 18, 8)],
    ['20.11. 9:00', at(11, 20, 9)],
    ['1.2.', at(2, 1, 8, 0, 2027)],
    ['24.12.2027 18:30', at(12, 24, 18, 30, 2027)],
    ['2026-12-01', at(12, 1, 8)],
    ['morgen früh', at(11, 12, 8)],
    ['morgen 14 uhr', at(11, 12, 14)],
    ['Montag morgen', at(11, 16, 8)],
    ['heute Abend', at(11, 11, 18)],
    ['abends 7 Uhr', at(11, 11, 19)],
    ['um 9', at(11, 12, 9)],
    ['16:45', at(11, 11, 16, 45)],
    ['Mi 9 Uhr', at(11, 18, 9)],
    ['nächste Woche', at(11, 16, 8)],
    ['next week', at(11, 16, 8)],
    ['am Wochenende', at(11, 14, 9)],
    ['übermorgen nachmittag', at(11, 13, 14)],
    ['heute 7 uhr', at(11, 11, 7)],
    ['14', undefined],
    ['morgen irgendwann', undefined],
    ['31.02.', undefined],
    ['25:00', undefined],
    ['13pm', undefined],
    ['Montag Dienstag', undefined],
    ['heute morgen 9 Uhr', at(11, 11, 9)],
    ['', undefined],
    ['in 3 Äpfeln', undefined],
  ])('%s', (text, want) => {
    expect(parseWhen(text, now)?.getTime()).toBe(want);
  });

  it('uses the given hours for periods and bare days', () => {
    const hours = { morning: 7, afternoon: 15, evening: 20, weekend: 10 };
    expect(parseWhen('morgen', now, hours)?.getTime()).toBe(at(11, 12, 7));
    expect(parseWhen('Wochenende', now, hours)?.getTime()).toBe(at(11, 14, 10));
    expect(parseWhen('heute abend', now, hours)?.getTime()).toBe(at(11, 11, 20));
  });
});

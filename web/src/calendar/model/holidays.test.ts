// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { HOLIDAY_FEEDS, germanHolidays, holidayEvents, holidayFeedUrl } from './holidays.ts';

const on = (year: number, state = '') => Object.fromEntries(germanHolidays(year, state).map((h) => [h.name, h.date]));

describe('germanHolidays', () => {
  it('counts the movable holidays of 2025 from Easter and 23 November', () => {
    expect(on(2025, 'BY')).toMatchObject({
      Karfreitag: '2025-04-18', Ostermontag: '2025-04-21', 'Christi Himmelfahrt': '2025-05-29', Pfingstmontag: '2025-06-09', Fronleichnam: '2025-06-19',
    });
    expect(on(2025, 'SN')['Buß- und Bettag']).toBe('2025-11-19');
    expect(on(2025, 'BB').Ostersonntag).toBe('2025-04-20');
  });

  it.each([
    [2024, '2024-03-31', '2024-11-20'],
    [2026, '2026-04-05', '2026-11-18'],
    [2019, '2019-04-21', '2019-11-20'],
    // 23 November on a Wednesday: a whole week back
    [2022, '2022-04-17', '2022-11-16'],
  ])('Easter and Buß- und Bettag %i', (year, easter, repentance) => {
    expect(on(year, 'BB').Ostersonntag).toBe(easter);
    expect(on(year, 'SN')['Buß- und Bettag']).toBe(repentance);
  });

  it('picks the holidays of a state', () => {
    expect(Object.keys(on(2025))).toEqual([
      'Neujahr', 'Karfreitag', 'Ostermontag', 'Tag der Arbeit', 'Christi Himmelfahrt', 'Pfingstmontag', 'Tag der Deutschen Einheit', '1. Weihnachtstag', '2. Weihnachtstag',
    ]);
    const bavaria = on(2025, 'BY');
    expect(Object.keys(bavaria)).toEqual(expect.arrayContaining(['Heilige Drei Könige', 'Fronleichnam', 'Allerheiligen']));
    expect(bavaria['Mariä Himmelfahrt']).toBeUndefined();
    expect(on(2025, 'SL')['Mariä Himmelfahrt']).toBe('2025-08-15');
  });
});

describe('holidayEvents', () => {
  it('takes the holidays of both years at the turn of the year', () => {
    const events = holidayEvents('2025-12-20T00:00:00.000Z', '2026-01-03T00:00:00.000Z');
    expect(events.map((e) => [e.subject, e.start, e.end])).toEqual([
      ['1. Weihnachtstag', '2025-12-25T00:00:00.000Z', '2025-12-26T00:00:00.000Z'],
      ['2. Weihnachtstag', '2025-12-26T00:00:00.000Z', '2025-12-27T00:00:00.000Z'],
      ['Neujahr', '2026-01-01T00:00:00.000Z', '2026-01-02T00:00:00.000Z'],
    ]);
    expect(events[0]).toMatchObject({ id: 'holidays:2025-12-25', accountId: 'local', calendarId: 'holidays', isAllDay: true, attendees: [] });
    expect(holidayEvents('2025-10-03T00:00:00Z', '2025-10-03T23:00:00Z').map((e) => e.subject)).toEqual(['Tag der Deutschen Einheit']);
    expect(holidayEvents('x', 'y')).toEqual([]);
  });
});

it('builds feed addresses with the year placeholders', () => {
  const school = HOLIDAY_FEEDS.find((feed) => feed.id === 'school-at')!;
  expect(holidayFeedUrl('https://holidays.example/', school, 'AT-KÄ')).toBe(
    'https://holidays.example/SchoolHolidays?countryIsoCode=AT&subdivisionCode=AT-K%C3%84&languageIsoCode=DE&validFrom={lastYear}-01-01&validTo={nextYear}-12-31',
  );
  expect(HOLIDAY_FEEDS.map((feed) => feed.regions.length)).toEqual([16, 9, 26, 0, 26]);
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { LazyLocalCalendar } from './lazyLocalCalendar.ts';
import type { EventDraft } from './types.ts';

const draft = (subject: string): EventDraft => ({
  subject,
  start: '2025-05-12T08:00:00.000Z',
  end: '2025-05-12T09:00:00.000Z',
  timeZone: 'Europe/Berlin',
  body: '',
  attendees: [],
});

afterEach(() => {
  vi.doUnmock('./localCalendar.ts');
});

describe('the device calendar loaded on first use', () => {
  it('hands every call made while it loads to one calendar, with the person calendars set later', async () => {
    const calendar = new LazyLocalCalendar('spaet');
    calendar.personAddresses = () => ['bea@firma.example'];
    const [a, b] = await Promise.all([calendar.createEvent(draft('A')), calendar.createEvent(draft('B'))]);
    expect([a.id, b.id]).toEqual(['spaet:e1', 'spaet:e2']);
    const listed = await calendar.listEvents('2025-05-01T00:00:00.000Z', '2025-06-01T00:00:00.000Z');
    expect(listed.map((event) => event.subject)).toEqual(['A', 'B']);
    expect((await calendar.listCalendars()).map((entry) => entry.name)).toEqual(['Kalender', 'Bea']);
    expect(calendar.ownerId).toBe('spaet');
  });

  it('tries the load again after a chunk that did not arrive', async () => {
    vi.doMock('./localCalendar.ts', () => {
      throw new TypeError('Failed to fetch dynamically imported module');
    });
    const calendar = new LazyLocalCalendar('wieder');
    await expect(calendar.listEvents('2025-05-01T00:00:00.000Z', '2025-06-01T00:00:00.000Z')).rejects.toThrow();
    vi.doUnmock('./localCalendar.ts');
    expect((await calendar.createEvent(draft('C'))).id).toBe('wieder:e1');
  });
});

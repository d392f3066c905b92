import { beforeEach, describe, expect, it } from 'vitest';
import { availabilityText } from './availability.ts';
import type { CalendarEvent } from '../calendar/model/types.ts';

const monday = new Date(2026, 0, 5, 8, 0);
const calendar = (events: Partial<CalendarEvent>[]) => ({ listEvents: async () => events as CalendarEvent[] });

beforeEach(() => localStorage.clear());

describe('availabilityText', () => {
  it('lists free times per day, escaped, with the booking page when it is on', async () => {
    localStorage.setItem('quorvel.booking', JSON.stringify({ enabled: true, id: 'abcdefghijklmnopqrst' }));
    const html = await availabilityText(calendar([{ subject: '<b>geheim</b>', start: new Date(2026, 0, 5, 10).toISOString(), end: new Date(2026, 0, 5, 17).toISOString() }]), monday);
    expect(html).toMatch(/^<p>Mir würden zum Beispiel diese Zeiten passen:<\/p><ul><li><strong>[^<]+<\/strong>: [^<–]*\d\d:\d\d[^<–]*–[^<]*\d\d:\d\d/);
    expect(html).not.toContain('geheim');
    expect(html).toMatch(/<p>Oder buchen Sie direkt einen passenden Termin: <a href="[^"]+\/buchen\/abcdefghijklmnopqrst">[^<]+\/buchen\/abcdefghijklmnopqrst<\/a><\/p>$/);
  });

  it('says the calendar is full, and leaves the link out while the page is off', async () => {
    localStorage.setItem('quorvel.booking', JSON.stringify({ enabled: false, id: 'abcdefghijklmnopqrst' }));
    const busy = { start: new Date(2026, 0, 1).toISOString(), end: new Date(2026, 1, 15).toISOString() };
    expect(await availabilityText(calendar([busy]), monday)).toBe('<p>In den nächsten Tagen ist mein Kalender leider voll – schlagen Sie gern einen Termin vor.</p>');
  });
});

/**
 * The composer's „Verfügbarkeit einfügen“: free times of the next workdays
 * from the user's calendar (three weeks of events, the holidays of the
 * configured state), written as a short HTML list per day, and the booking
 * page's link after it when the page is on. Every text is escaped; the
 * calendar's subjects never enter the text, only its busy times.
 */
import { germanHolidays } from '../calendar/model/holidays.ts';
import { suggestFreeSlots } from '../calendar/model/freeSlots.ts';
import type { CalendarBackend } from '../calendar/model/types.ts';
import { bookingPageUrl, loadBookingSettings } from '../booking/store.ts';
import { t, uiLocale } from '../core/i18n.ts';
import { getSetting } from '../core/prefs.ts';
import { escapeHtml } from './text.ts';

const DAY = 86_400_000;

export async function availabilityText(calendar: Pick<CalendarBackend, 'listEvents'>, now: Date): Promise<string> {
  const events = await calendar.listEvents(now.toISOString(), new Date(now.getTime() + 21 * DAY).toISOString());
  const state = getSetting('bundesland');
  const year = now.getFullYear();
  const holidays = new Set([...germanHolidays(year, state), ...germanHolidays(year + 1, state)].map((h) => h.date));
  const slots = suggestFreeSlots(events, { from: now, holidays });
  let html: string;
  if (slots.length === 0) {
    html = `<p>${escapeHtml(t('In den nächsten Tagen ist mein Kalender leider voll – schlagen Sie gern einen Termin vor.'))}</p>`;
  } else {
    const day = new Intl.DateTimeFormat(uiLocale, { weekday: 'long', day: 'numeric', month: 'long' });
    const time = new Intl.DateTimeFormat(uiLocale, { hour: '2-digit', minute: '2-digit' });
    const byDay = new Map<string, string[]>();
    for (const slot of slots) {
      const key = day.format(slot.start);
      byDay.set(key, [...(byDay.get(key) ?? []), `${time.format(slot.start)}–${time.format(slot.end)}`]);
    }
    const items = [...byDay].map(([label, times]) => `<li><strong>${escapeHtml(label)}</strong>: ${escapeHtml(times.join(', '))}</li>`);
    html = `<p>${escapeHtml(t('Mir würden zum Beispiel diese Zeiten passen:'))}</p><ul>${items.join('')}</ul>`;
  }
  const booking = loadBookingSettings();
  if (booking.enabled && booking.id) {
    const url = escapeHtml(bookingPageUrl(booking));
    html += `<p>${escapeHtml(t('Oder buchen Sie direkt einen passenden Termin:'))} <a href="${url}">${url}</a></p>`;
  }
  return html;
}

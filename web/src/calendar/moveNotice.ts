/**
 * The mail that tells the other attendees of a moved event its new time,
 * with the event as "termin.ics". The calendars here hand out no iCalendar
 * UID of their events, so the file cannot update the recipients' copy: it
 * carries a fresh UID and no METHOD, and the mail says so instead of
 * promising an update it cannot make.
 */
import { t } from '../core/i18n.ts';
import { bytesToBase64 } from '../core/base64.ts';
import { buildIcsEvent, uidDomain } from './model/icsCodec.ts';
import type { ComposedMail } from '../store/types.ts';
import type { CalendarEvent, Person } from './model/types.ts';
import { format } from './viewParts.tsx';

const FULL: Intl.DateTimeFormatOptions = { weekday: 'long', day: 'numeric', month: 'long', year: 'numeric' };
const FULL_TIME: Intl.DateTimeFormatOptions = { ...FULL, hour: '2-digit', minute: '2-digit' };

function when(iso: string, allDay: boolean): string {
  if (!allDay) return format(new Date(iso), FULL_TIME);
  const [y, m, d] = iso.slice(0, 10).split('-').map(Number) as [number, number, number];
  return format(new Date(y, m - 1, d), FULL);
}

/** The attendees other than the user (without case), each once. */
export function otherAttendees(event: CalendarEvent, ownAddress: string): Person[] {
  const seen = new Set([ownAddress.toLowerCase()]);
  return event.attendees.filter((person) => {
    const key = person.address.toLowerCase();
    if (!key || seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

export function moveNoticeMail(before: CalendarEvent, after: CalendarEvent, to: readonly Person[], me: Person, uid: string = crypto.randomUUID()): ComposedMail {
  const allDay = !!after.isAllDay;
  const place = after.onlineMeeting?.joinUrl
    ? t('Online teilnehmen') + ': ' + after.onlineMeeting.joinUrl
    : after.location
      ? t('Ort') + ': ' + after.location
      : '';
  const paragraphs = [
    t('Guten Tag,'),
    t('der Termin „{subject}“ wurde verschoben.', { subject: after.subject }),
    t('Bisher') + ': ' + when(before.start, !!before.isAllDay),
    t('Neu') + ': ' + when(after.start, allDay),
    place,
    t('Die Kalenderdatei im Anhang enthält den Termin mit der neuen Zeit; sie ändert den bisherigen Eintrag in Ihrem Kalender nicht.'),
    t('Viele Grüße') + '\n' + me.name,
  ].filter(Boolean);
  const ics = buildIcsEvent(
    `${uid}@${uidDomain}`,
    {
      subject: after.subject,
      start: after.start,
      end: after.end,
      timeZone: 'UTC',
      attendees: [...to],
      body: '',
      isAllDay: allDay,
      ...(after.location ? { location: after.location } : {}),
    },
    me,
  );
  return {
    to: to.map((person) => ({ name: person.name, address: person.address })),
    cc: [],
    bcc: [],
    // a header line: the title's line breaks and other controls become blanks
    subject: t('Termin verschoben: {subject}', { subject: after.subject.replace(/[\u0000-\u001f\u007f]+/g, ' ') }),
    body: paragraphs.join('\n\n'),
    attachments: [{ name: 'termin.ics', contentType: 'text/calendar', contentBase64: bytesToBase64(new TextEncoder().encode(ics)) }],
  };
}

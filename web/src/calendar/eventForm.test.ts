// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { parseQuickEntry } from './model/quickEntry.ts';
import type { CalendarEvent } from './model/types.ts';
import { applyQuickEntry, conflictText, deleteQuestion, draftOf, formRange, initialForm, patchOf, sendsUpdate, withStart, type EventForm } from './eventForm.ts';

const BERLIN = 'Europe/Berlin';
const event = (over: Partial<CalendarEvent> = {}): CalendarEvent => ({
  id: 'e1',
  accountId: 'a',
  calendarId: 'main',
  subject: 'Planung',
  start: '2026-05-04T08:00:00.000Z',
  end: '2026-05-04T09:00:00.000Z',
  attendees: [],
  ...over,
});
const formFor = (existing?: CalendarEvent, zone = BERLIN): EventForm =>
  initialForm({
    request: { kind: 'appointment' },
    existing,
    defaultStart: new Date('2026-05-04T07:00:00Z'),
    defaultDuration: 60,
    defaultReminder: 15,
    defaultCalendarId: 'main',
    defaultMeeting: '',
    zone,
  });

describe('event form times', () => {
  it('an all-day event from 3 to 5 May is shown as 3 to 5 May and saved with end 6 May 00:00 UTC', () => {
    const form = formFor(event({ isAllDay: true, start: '2026-05-03T00:00:00.000Z', end: '2026-05-06T00:00:00.000Z' }));
    expect([form.allDay, form.startDate, form.endDate]).toEqual([true, '2026-05-03', '2026-05-05']);
    const draft = draftOf(form, 'main');
    expect([draft.start, draft.end]).toEqual(['2026-05-03T00:00:00.000Z', '2026-05-06T00:00:00.000Z']);
  });

  it.each([
    ['America/New_York', '2026-07-01', '10:00', '2026-07-01T14:00:00.000Z'],
    ['America/New_York', '2026-01-15', '10:00', '2026-01-15T15:00:00.000Z'],
    // the hour after the change to summer time, and the doubled hour in autumn
    [BERLIN, '2026-03-29', '03:30', '2026-03-29T01:30:00.000Z'],
    [BERLIN, '2026-10-25', '02:30', '2026-10-25T01:30:00.000Z'],
    [BERLIN, '2026-10-25', '03:30', '2026-10-25T02:30:00.000Z'],
  ])('%s %s %s is stored as %s', (zone, date, time, expected) => {
    const form = { ...formFor(undefined, zone), startDate: date, startTime: time, endDate: date, endTime: '23:00' };
    expect(new Date(formRange(form).start).toISOString()).toBe(expected);
  });

  it('a new start keeps the duration, a negative one counts as none', () => {
    const form = formFor(event());
    const moved = withStart(form, '2026-05-05', '14:00');
    expect([moved.endDate, moved.endTime]).toEqual(['2026-05-05', '15:00']);
    const backwards = withStart({ ...form, endTime: '09:00', startTime: '11:00' }, '2026-05-04', '12:00');
    expect(backwards.endTime).toBe('12:00');
  });
});

describe('patch of an edited event', () => {
  const meeting = event({
    isOrganizer: true,
    attendees: [{ name: 'Jana', address: 'jana@firma.de' }],
    attendeeStatus: [{ name: 'Jana', address: 'jana@firma.de', type: 'required', response: 'accepted' }],
    body: 'Agenda',
  });

  it('is empty when nothing changed', () => {
    const form = formFor(meeting);
    const snapshot = draftOf(form, 'main');
    expect(patchOf(draftOf(form, 'main'), snapshot, 'Agenda', false)).toEqual({});
  });

  it('moving only the start of a meeting sends start, end, isAllDay and timeZone as an update', () => {
    const form = formFor(meeting);
    const snapshot = draftOf(form, 'main');
    const patch = patchOf(draftOf(withStart(form, form.startDate, '12:00'), 'main'), snapshot, 'Agenda', false);
    expect(patch).toEqual({ start: '2026-05-04T10:00:00.000Z', end: '2026-05-04T11:00:00.000Z', isAllDay: false, timeZone: BERLIN });
    expect(sendsUpdate(meeting, patch)).toBe(true);
    // the same change of a plain appointment or of a reminder alone sends nothing
    expect(sendsUpdate(event(), patch)).toBe(false);
    expect(sendsUpdate(meeting, patchOf(draftOf({ ...form, reminder: '30' }, 'main'), snapshot, 'Agenda', false))).toBe(false);
  });

  it('changed attendees bring the lists and the location along; the body counts against the first-loaded text', () => {
    const form = formFor(meeting);
    const snapshot = draftOf(form, 'main');
    const patch = patchOf(draftOf({ ...form, attendees: form.attendees + ', tom@firma.de' }, 'main'), snapshot, 'Agenda', false);
    expect(Object.keys(patch).sort()).toEqual(['attendees', 'location', 'optionalAttendees', 'rooms', 'timeZone']);
    expect(patch.attendees).toEqual([{ name: 'Jana', address: 'jana@firma.de' }, { name: '', address: 'tom@firma.de' }]);
    expect(Object.keys(patchOf(snapshot, snapshot, 'Agenda aus dem Server', false))).toEqual(['body', 'timeZone']);
  });
});

describe('quick entry', () => {
  it('takes day, time, place and the people; a name without a contact stays in the title', () => {
    const now = new Date(2026, 4, 4, 8, 0);
    const entry = parseQuickEntry('Besprechung morgen von 10 bis 11 mit Einkauf @ Raum 3', now);
    const form = applyQuickEntry(formFor(undefined, Intl.DateTimeFormat().resolvedOptions().timeZone), entry, 60, () => undefined);
    expect(form).toMatchObject({ title: 'Besprechung mit Einkauf', location: 'Raum 3', startDate: '2026-05-05', startTime: '10:00', endDate: '2026-05-05', endTime: '11:00', attendees: '' });
    const known = applyQuickEntry(formFor(), entry, 60, (name) => (name === 'Einkauf' ? { name: 'Einkauf', address: 'einkauf@firma.de' } : undefined));
    expect([known.title, known.attendees]).toEqual(['Besprechung', 'Einkauf <einkauf@firma.de>']);
  });
});

describe('conflicts and delete questions', () => {
  it('names overlapping events, not holidays, free ones or the event itself', () => {
    const events = [
      event({ id: 'a', subject: 'Eins' }),
      event({ id: 'b', subject: 'Frei', showAs: 'free' }),
      event({ id: 'c', subject: 'Neujahr', calendarId: 'holidays' }),
      event({ id: 'self', subject: 'Ich' }),
      event({ id: 'd', subject: 'Später', start: '2026-05-04T09:00:00.000Z', end: '2026-05-04T10:00:00.000Z' }),
    ];
    const range = { start: Date.parse('2026-05-04T08:30:00Z'), end: Date.parse('2026-05-04T09:00:00Z') };
    expect(conflictText(events, 'self', range, false)).toMatch(/^Dieser Termin überschneidet sich mit: Eins \(\d\d:\d\d\)$/);
    expect(conflictText(events, 'self', range, true)).toBe('');
  });

  it.each([
    [false, false, 'Termin „Jour fixe“ löschen?', 'Löschen'],
    [true, false, 'Ganze Serie „Jour fixe“ löschen?', 'Serie löschen'],
    [false, true, 'Termin „Jour fixe“ löschen? Die Teilnehmenden werden darüber nicht informiert.', 'Löschen'],
  ])('series %s, attendees %s asks %s', (series, attendees, message, confirmLabel) => {
    expect(deleteQuestion('Jour fixe', series, attendees, false)).toEqual({ message, confirmLabel });
  });
});

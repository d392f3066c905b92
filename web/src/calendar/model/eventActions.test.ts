// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { answered, deletePlan } from './eventActions.ts';
import type { CalendarBackend, CalendarEvent } from './types.ts';

const base: CalendarEvent = { id: 'k:1', accountId: 'k', subject: 'S', start: '', end: '', attendees: [] };
const colleague = { name: 'A', address: 'a@firma.example' };

function backend(kind: string, withCancel: boolean): CalendarBackend & { calls: string[] } {
  const calls: string[] = [];
  return {
    kind,
    ownerId: 'k',
    calls,
    listEvents: async () => [],
    deleteEvent: async () => void calls.push('delete'),
    ...(withCancel ? { cancelEvent: async () => void calls.push('cancel') } : {}),
  };
}

describe('deleting from the calendar view', () => {
  it.each([
    ['a cancelled event goes without a question', { isCancelled: true }, 'local', true, null, 'Abgesagten Termin entfernt', 'delete'],
    ['an invitation leaves the own calendar', { isOrganizer: false }, 'graph', true, 'Termin aus Ihrem Kalender entfernen?', 'Termin gelöscht', 'delete'],
    ['an own meeting on a server that sends cancellations', { attendees: [colleague] }, 'graph', true, 'Besprechung absagen? Alle Teilnehmenden erhalten eine Absage.', 'Besprechung abgesagt', 'cancel'],
    ['an own meeting without a way to cancel promises nothing', { attendees: [colleague] }, 'dav', false, 'Termin löschen? Die Teilnehmenden werden darüber nicht informiert.', 'Termin gelöscht', 'delete'],
    ['an own meeting in the local calendar promises nothing', { attendees: [colleague] }, 'local', true, 'Termin löschen? Die Teilnehmenden werden darüber nicht informiert.', 'Termin gelöscht', 'delete'],
    ['an own appointment with only the user as attendee', { attendees: [{ name: 'Ich', address: 'ME@x.example' }] }, 'graph', true, 'Termin löschen?', 'Termin gelöscht', 'delete'],
  ])('%s', async (_name, fields: Partial<CalendarEvent>, kind, withCancel, question, notice, call) => {
    const calendar = backend(kind, withCancel);
    const plan = deletePlan({ ...base, ...fields }, calendar, 'me@x.example');
    expect(plan.question?.message ?? null).toBe(question);
    expect(plan.notice).toBe(notice);
    await plan.run(calendar);
    expect(calendar.calls).toEqual([call]);
  });

  it('answers: declined leaves the list, the others set answer and free/busy', () => {
    expect(answered(base, 'declined')).toBeNull();
    expect(answered(base, 'accepted')).toMatchObject({ response: 'accepted', showAs: 'busy' });
    expect(answered(base, 'tentative')).toMatchObject({ response: 'tentative', showAs: 'tentative' });
  });
});

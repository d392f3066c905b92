/**
 * Deleting and answering events from the calendar view: which question to
 * ask, which back-end call to make and which notice to show. A cancellation
 * is promised to attendees only when one is really sent, that is when a
 * server calendar offers cancelEvent; otherwise the question says that the
 * attendees are not informed.
 */
import type { AttendeeResponse, CalendarBackend, CalendarEvent } from './types.ts';

export interface DeletePlan {
  /** null: no question (a cancelled event is removed at once). */
  question: { message: string; confirmLabel: string; cancelLabel?: string } | null;
  notice: string;
  /** Menu text of the entry. */
  label: string;
  run(backend: CalendarBackend): Promise<void>;
}

function otherAttendees(event: CalendarEvent, ownAddress: string): number {
  const own = ownAddress.toLowerCase();
  return event.attendees.filter((person) => person.address !== '' && person.address.toLowerCase() !== own).length;
}

/** Whether the back-end sends cancellations to attendees. */
export function sendsCancellations(backend: CalendarBackend): boolean {
  return typeof backend.cancelEvent === 'function' && backend.kind !== 'local';
}

export function deletePlan(event: CalendarEvent, backend: CalendarBackend, ownAddress: string): DeletePlan {
  const remove = (b: CalendarBackend) => b.deleteEvent?.(event) ?? Promise.resolve();
  if (event.isCancelled) {
    return { question: null, notice: 'Abgesagten Termin entfernt', label: 'Aus Kalender entfernen', run: remove };
  }
  if (event.isOrganizer === false) {
    return {
      question: { message: 'Termin aus Ihrem Kalender entfernen?', confirmLabel: 'Entfernen' },
      notice: 'Termin gelöscht',
      label: 'Aus Kalender entfernen …',
      run: remove,
    };
  }
  if (otherAttendees(event, ownAddress) > 0) {
    if (sendsCancellations(backend)) {
      return {
        question: {
          message: 'Besprechung absagen? Alle Teilnehmenden erhalten eine Absage.',
          confirmLabel: 'Absagen',
          cancelLabel: 'Besprechung behalten',
        },
        notice: 'Besprechung abgesagt',
        label: 'Absagen und löschen …',
        run: (b) => b.cancelEvent!(event, ''),
      };
    }
    return {
      question: { message: 'Termin löschen? Die Teilnehmenden werden darüber nicht informiert.', confirmLabel: 'Löschen' },
      notice: 'Termin gelöscht',
      label: 'Löschen …',
      run: remove,
    };
  }
  return { question: { message: 'Termin löschen?', confirmLabel: 'Löschen' }, notice: 'Termin gelöscht', label: 'Löschen …', run: remove };
}

export type Answer = Exclude<AttendeeResponse, 'none'>;

export const ANSWERS: { answer: Answer; label: string; sign: string; notice: string }[] = [
  { answer: 'accepted', label: 'Zusagen', sign: '✓', notice: 'Zugesagt' },
  { answer: 'tentative', label: 'Mit Vorbehalt', sign: '?', notice: 'Mit Vorbehalt zugesagt' },
  { answer: 'declined', label: 'Absagen', sign: '✕', notice: 'Abgesagt' },
];

/** The event after an answer, or null when it leaves the list (declined). */
export function answered<E extends CalendarEvent>(event: E, answer: Answer): E | null {
  if (answer === 'declined') return null;
  return { ...event, response: answer, showAs: answer === 'accepted' ? 'busy' : 'tentative' };
}

/**
 * The event detail dialog: time, place, organizer, the answer buttons of an
 * invitation and the delete action, as the calendar screen offers them for
 * the event's back-end.
 */
import { useEffect, useState } from 'react';
import { errorMessage, t } from '../core/i18n.ts';
import { Modal } from '../ui/Modal.tsx';
import { MailBodyFrame } from '../mail/reader/MailBodyFrame.tsx';
import { renderPrintableHtml } from '../mail/reader/renderMail.ts';
import { meetingLabel } from './model/meetings.ts';
import { ANSWERS, type Answer } from './model/eventActions.ts';
import { detailTime, type ListedCalendar, type LoadedEvent } from './viewParts.tsx';

const RESPONSE_TEXT: Record<string, string> = {
  accepted: 'Zugesagt',
  tentative: 'Mit Vorbehalt zugesagt',
  declined: 'Abgesagt',
  none: 'Keine Antwort',
};

interface EventDetailsProps {
  event: LoadedEvent;
  calendar: ListedCalendar | undefined;
  online: boolean;
  /** Text of the delete button, or null without one. */
  deleteLabel: string | null;
  canRespond: boolean;
  onRespond: (answer: Answer) => void;
  onDelete: () => void;
  /** Opens the editor; absent where the event cannot be edited. */
  onEdit?: () => void;
  onClose: () => void;
  /** The event's full body from the back-end; without it the event's own text shows. */
  loadBody?: () => Promise<{ contentType: 'html' | 'text'; content: string }>;
}

type BodyState = { kind: 'loading' } | { kind: 'html'; html: string } | { kind: 'text'; text: string } | { kind: 'failed'; error: string };

/** The body as the back-end holds it: HTML in the sandboxed mail frame, text as it is. */
function EventBody({ load, fallback }: { load: NonNullable<EventDetailsProps['loadBody']>; fallback: string | undefined }) {
  const [state, setState] = useState<BodyState>({ kind: 'loading' });
  useEffect(() => {
    let current = true;
    load().then(
      (body) => current && setState(body.contentType === 'html' ? { kind: 'html', html: renderPrintableHtml(body.content, false) } : { kind: 'text', text: body.content }),
      (err: unknown) => current && setState({ kind: 'failed', error: errorMessage(err) }),
    );
    return () => {
      current = false;
    };
  }, [load]);
  if (state.kind === 'loading') return <p className="cal-details-body">{t('Inhalt wird geladen …')}</p>;
  if (state.kind === 'html') return <MailBodyFrame html={state.html} title={t('Inhalt des Termins')} className="cal-details-frame" />;
  if (state.kind === 'text') return state.text.trim() ? <p className="cal-details-body">{state.text}</p> : null;
  return (
    <>
      {fallback && <p className="cal-details-body">{fallback}</p>}
      <p className="cal-error" role="alert">
        {state.error}
      </p>
    </>
  );
}

export function EventDetails({ event, calendar, online, deleteLabel, canRespond, onRespond, onDelete, onEdit, onClose, loadBody }: EventDetailsProps) {
  const people = (event.attendeeStatus ?? []).filter((entry) => entry.type !== 'resource');
  const meeting = event.onlineMeeting;
  const invitation = event.isOrganizer === false;
  return (
    <Modal title={event.subject} onClose={onClose} className="cal-details">
      <p className="cal-details-time">
        {detailTime(event)}
        {event.isRecurring && ` · ${t('Serie')}`}
      </p>
      <p>{t('Kalender: {name}', { name: calendar?.name ?? event.calendarId })}</p>
      {event.isCancelled && (
        <p className="cal-details-cancelled">
          {t('Abgesagt.')}{' '}
          {event.organizer?.name
            ? t('{name} hat diesen Termin abgesagt.', { name: event.organizer.name })
            : t('Dieser Termin wurde abgesagt.')}
        </p>
      )}
      {invitation && !event.isCancelled && (
        <div className="cal-details-invitation">
          <p>
            {event.organizer?.name ? t('Einladung von {name}', { name: event.organizer.name }) : t('Einladung')}
            {' · '}
            {t(RESPONSE_TEXT[event.response ?? 'none'] ?? 'Keine Antwort')}
          </p>
          {canRespond && (
            <div className="cal-details-buttons">
              {ANSWERS.map(({ answer, label, sign }) => (
                <button
                  key={answer}
                  type="button"
                  aria-pressed={event.response === answer}
                  disabled={!online}
                  title={online ? undefined : t('Offline nicht verfügbar')}
                  onClick={() => onRespond(answer)}
                >
                  {sign} {t(label)}
                </button>
              ))}
            </div>
          )}
        </div>
      )}
      {event.location && <p>{t('Ort: {location}', { location: event.location })}</p>}
      {people.length > 0 ? (
        <ul className="cal-details-people">
          {people.map((person) => (
            <li key={person.address}>
              {person.name || person.address}: {t(RESPONSE_TEXT[person.response] ?? 'Keine Antwort')}
              {person.type === 'optional' && ` (${t('optional')})`}
            </li>
          ))}
        </ul>
      ) : (
        event.attendees.length > 0 && (
          <p>{t('Teilnehmende: {names}', { names: event.attendees.map((person) => person.name || person.address).join(', ') })}</p>
        )
      )}
      {meeting && !event.isCancelled && (
        <p>
          <a href={meeting.joinUrl} target="_blank" rel="noopener noreferrer">
            {t('{provider} beitreten', { provider: t(meetingLabel(meeting.provider)) })}
          </a>
          {meeting.meetingNumber && ` · ${t('Meeting-ID {id}', { id: meeting.meetingNumber })}`}
        </p>
      )}
      {loadBody ? <EventBody load={loadBody} fallback={event.body} /> : event.body && <p className="cal-details-body">{event.body}</p>}
      <div className="cal-details-buttons">
        {onEdit && (
          <button type="button" disabled={!online} title={online ? undefined : t('Offline nicht verfügbar')} onClick={onEdit}>
            {t('Bearbeiten')}
          </button>
        )}
        {deleteLabel && (
          <button type="button" className="danger" disabled={!online} title={online ? undefined : t('Offline nicht verfügbar')} onClick={onDelete}>
            {t(deleteLabel)}
          </button>
        )}
        <button type="button" onClick={onClose}>
          {t('Schließen')}
        </button>
      </div>
    </Modal>
  );
}

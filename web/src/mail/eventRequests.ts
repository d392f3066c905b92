/**
 * How the main screen opens the event editor: the app action newEvent, the
 * start parameter "aktion=neuer-termin", "Neuer Termin" and "Mit Besprechung
 * antworten" from a mail. Over a mail view the editor opens right there
 * (`mailRequest`), and so over the chat, whose meeting link goes into the
 * room once the event exists; from any other view the calendar opens and
 * takes the request (`calendarRequest`), so the new event shows where it
 * landed.
 */
import { useCallback, useRef, useState } from 'react';
import { t, uiLocale } from '../core/i18n.ts';
import { stripReplyPrefixes } from '../core/errors.ts';
import type { CreatedEvent, EventRequest as AppEventRequest } from '../core/appActions.ts';
import { meetingLabel } from '../calendar/model/meetings.ts';
import type { CalendarEvent, EventRequest } from '../calendar/model/types.ts';
import type { MailMessage } from '../store/types.ts';
import { meetingStart } from './actions/presets.ts';
import { isMailView, type ViewState } from './viewState.ts';

/** The app action's request as the editor takes it: notes become the body, addresses attendees. */
export function eventRequestOf(request: AppEventRequest): EventRequest {
  return {
    kind: request.kind === 'meeting' ? 'meeting' : 'appointment',
    ...(request.start ? { start: request.start } : {}),
    ...(request.subject ? { subject: request.subject } : {}),
    ...(request.notes ? { body: request.notes } : {}),
    ...(request.attendees?.length ? { attendees: request.attendees.map((address) => ({ name: '', address })) } : {}),
    ...(request.onCreated ? { onCreated: (event: CalendarEvent) => request.onCreated!(createdEvent(event)) } : {}),
  };
}

/** A created event as the requesting view hears of it. */
function createdEvent(event: CalendarEvent): CreatedEvent {
  return {
    subject: event.subject,
    start: event.start,
    end: event.end,
    ...(event.isAllDay ? { isAllDay: true } : {}),
    ...(event.onlineMeeting?.joinUrl ? { meeting: { name: meetingLabel(event.onlineMeeting.provider), url: event.onlineMeeting.joinUrl } } : {}),
  };
}

/**
 * A meeting proposed in answer to a mail: sender, To and Cc without the
 * user's own address, each once; the next sensible full hour; a body that
 * names the mail. As a plain appointment ("Neuer Termin") without people or start.
 */
export function eventFromMail(message: MailMessage, ownAddress: string, meeting: boolean, now: Date): EventRequest {
  const subject = stripReplyPrefixes(message.subject ?? '').trim();
  const date = new Date(message.receivedAt).toLocaleDateString(uiLocale, { day: 'numeric', month: 'long', year: 'numeric' });
  const request: EventRequest = {
    kind: meeting ? 'meeting' : 'appointment',
    subject,
    body: t('Bezug: E-Mail „{subject}“ vom {date}', { subject, date }),
  };
  if (!meeting) return request;
  const seen = new Set([ownAddress.toLowerCase()]);
  const attendees = [message.from, ...message.to, ...message.cc].filter((person) => {
    const key = person?.address?.toLowerCase();
    if (!key || seen.has(key)) return false;
    seen.add(key);
    return true;
  });
  return { ...request, start: meetingStart(now), attendees: attendees.map((person) => ({ name: person.name ?? '', address: person.address })) };
}

export function useEventRequests(view: ViewState | undefined, setView: (view: ViewState) => void) {
  const [calendarRequest, setCalendarRequest] = useState<EventRequest | null>(null);
  const [mailRequest, setMailRequest] = useState<EventRequest | null>(null);
  const viewRef = useRef(view);
  viewRef.current = view;
  const inCalendar = useCallback(
    (request: EventRequest) => {
      if (viewRef.current?.kind !== 'calendar') setView({ kind: 'calendar' });
      setCalendarRequest(request);
    },
    [setView],
  );
  const open = useCallback(
    (request: EventRequest) => {
      if (isMailView(viewRef.current) || viewRef.current?.kind === 'chat') setMailRequest(request);
      else inCalendar(request);
    },
    [inCalendar],
  );
  return { calendarRequest, setCalendarRequest, mailRequest, closeMailRequest: () => setMailRequest(null), open, inCalendar };
}

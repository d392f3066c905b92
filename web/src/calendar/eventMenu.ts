/**
 * The context menus of the calendar: of an event (open, edit, join, mail to
 * the people, copy, duplicate, move by a day or a week, private, categories,
 * delete) and of an empty slot (new appointment or meeting there). Entries
 * that change data appear only where the event can be changed.
 */
import { copyText, MENU_SEPARATOR, type MenuItem } from '../ui/contextMenu.tsx';
import { t } from '../core/i18n.ts';
import { openExternal } from '../ui/links.ts';
import { meetingLabel } from './model/meetings.ts';
import { ANSWERS, type Answer } from './model/eventActions.ts';
import type { AttendeeResponse, CalendarEvent, EventRequest, Person } from './model/types.ts';

/** The organizer when it is not the user, then the other attendees; no address twice. */
export function peopleToWrite(event: CalendarEvent, ownAddress: string): Person[] {
  const seen = new Set([ownAddress.toLowerCase()]);
  const list: Person[] = [];
  for (const person of [...(event.organizer && event.isOrganizer === false ? [event.organizer] : []), ...event.attendees]) {
    const key = person.address.toLowerCase();
    if (key === '' || seen.has(key)) continue;
    seen.add(key);
    list.push(person);
  }
  return list;
}

/** "Name <address>" (the address alone when the name is empty or the same), joined by "; ". */
export function addressText(people: readonly Person[]): string {
  return people
    .map((person) => (person.name && person.name !== person.address ? `${person.name} <${person.address}>` : person.address))
    .join('; ');
}

/** Subject, time, location and meeting service, one per line, then the join link. */
export function eventText(event: CalendarEvent, time: string): string {
  const lines = [event.subject, time];
  if (event.location) lines.push(event.location);
  if (event.onlineMeeting) lines.push(t(meetingLabel(event.onlineMeeting.provider)), event.onlineMeeting.joinUrl);
  return lines.join('\n');
}

export interface EventMenuContext {
  event: CalendarEvent;
  ownAddress: string;
  time: string;
  movable: boolean;
  online: boolean;
  open(): void;
  /** Opens the editor; absent where the event cannot be edited here. */
  edit?: () => void;
  /** Moves by whole days, keeping the local time. */
  shift(days: number): void;
  /** Text of the delete entry (translated), or null when the event cannot be deleted here. */
  deleteLabel: string | null;
  remove(): void;
  /** The current answer of an invitation the back-end can answer; null otherwise. */
  response: AttendeeResponse | null;
  respond(answer: Answer): void;
  /** A mail to the people of the event; absent without a composer. */
  mailAll?: (people: Person[]) => void;
  /** A copy without invitations; absent for read-only sources. */
  duplicate?: () => void;
  /** Marks the event private; absent where it is not offered. */
  markPrivate?: () => void;
  /** The categories to set or take off; absent where the event cannot be changed. */
  categories?: { name: string; on: boolean; toggle(): void }[];
}

export function eventMenu(context: EventMenuContext): MenuItem[] {
  const { event } = context;
  const people = peopleToWrite(event, context.ownAddress);
  const meeting = event.onlineMeeting;
  const invitation = event.isOrganizer === false;
  const offline = context.online ? undefined : t('Offline nicht verfügbar');
  return [
    { id: 'open', label: t('Öffnen'), run: context.open },
    context.edit && { id: 'edit', label: t('Bearbeiten'), disabled: offline, run: context.edit },
    meeting &&
      !event.isCancelled && {
        id: 'join',
        label: t('{provider} beitreten', { provider: t(meetingLabel(meeting.provider)) }),
        run: () => void openExternal(meeting.joinUrl),
      },
    MENU_SEPARATOR,
    context.response !== null && {
      id: 'respond',
      label: t('Antworten auf Einladung'),
      disabled: offline,
      submenu: ANSWERS.map(({ answer, label }) => ({
        id: 'respond-' + answer,
        label: t(label),
        checked: context.response === answer,
        run: () => context.respond(answer),
      })),
    },
    people.length > 0 &&
      context.mailAll && { id: 'reply-all', label: t('Mail an alle Teilnehmenden'), run: () => context.mailAll!(people) },
    people.length > 0 && {
      id: 'copy-attendees',
      label: t('Teilnehmer-Adressen kopieren'),
      run: () => void copyText(addressText(people), t('Adressen kopiert')),
    },
    { id: 'copy', label: t('Termin als Text kopieren'), run: () => void copyText(eventText(event, context.time), t('Termin kopiert')) },
    MENU_SEPARATOR,
    context.duplicate &&
      !event.isCancelled && { id: 'duplicate', label: t('Duplizieren'), detail: t('ohne Einladungen'), disabled: offline, run: context.duplicate },
    context.movable &&
      !invitation && {
        id: 'move',
        label: t('Verschieben'),
        submenu: [
          { id: 'move-tomorrow', label: t('Auf morgen (+1 Tag)'), run: () => context.shift(1) },
          { id: 'move-earlier', label: t('Einen Tag früher'), run: () => context.shift(-1) },
          { id: 'move-week', label: t('Eine Woche später'), run: () => context.shift(7) },
        ],
      },
    context.markPrivate && !invitation && { id: 'private', label: t('Als privat markieren'), disabled: offline, run: context.markPrivate },
    context.categories &&
      context.categories.length > 0 &&
      !invitation && {
        id: 'category',
        label: t('Kategorisieren'),
        disabled: offline,
        submenu: context.categories.map((entry) => ({ id: 'category-' + entry.name, label: t(entry.name), checked: entry.on, run: entry.toggle })),
      },
    context.deleteLabel !== null && { id: 'delete', label: context.deleteLabel, danger: true, disabled: offline, run: context.remove },
  ];
}

export function slotMenu(start: Date, request: (request: EventRequest) => void): MenuItem[] {
  return [
    { id: 'new-appointment', label: t('Neuer Termin hier'), run: () => request({ kind: 'appointment', start }) },
    { id: 'new-meeting', label: t('Neue Besprechung hier'), run: () => request({ kind: 'meeting', start }) },
  ];
}

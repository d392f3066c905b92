/**
 * Writing events of the Exchange calendar: create (with recurrence and the
 * draft's Windows time zone), update (one field change per given change, in
 * schema order; nothing at all when nothing changed), cancel, delete and
 * the meeting responses. Invitations go out only for meetings with
 * attendees that the user organises. Every request names the draft's zone
 * in its time zone context so that recurring and all-day events keep their
 * wall-clock times across daylight saving.
 */
import { NotFoundError } from '../../core/errors.ts';
import type { CalendarEvent, EventDraft, OnlineMeeting, Person, RoomInfo, SeriesOption, ShowAs } from '../../calendar/model/types.ts';
import { meetingLabel } from '../../calendar/model/meetings.ts';
import { deleteItems } from './changes.ts';
import { firstItem } from './items.ts';
import { EwsError, fieldRef, itemRef, mailboxXml, readId, type EwsService } from './service.ts';
import { MONTHS, WEEK_DAYS, dateOf, hasZoneSuffix, utcText, windowsZone, zonedParts } from './zones.ts';
import { xmlEscape } from './xml.ts';

/**
 * What the writes need of the calendar (calendar.ts): its account, service
 * and zone, the references of a calendar and an event, and the read of one
 * event after a write. The calendar module imports this one, so the writes
 * name only these few members rather than the class.
 */
interface CalendarWriteHost {
  readonly ownerId: string;
  readonly service: EwsService;
  readonly zone: string;
  calendarRef(calendarId?: string): string;
  itemId(event: CalendarEvent): string;
  getOne(itemId: string, calendarId?: string): Promise<CalendarEvent>;
}

const SHOW_AS: Record<ShowAs, string> = { free: 'Free', tentative: 'Tentative', busy: 'Busy', oof: 'OOF', workingElsewhere: 'WorkingElsewhere' };

/** The invitation text of an online meeting, put below the body. */
export function meetingText(meeting: OnlineMeeting): string {
  const lines = [meetingLabel(meeting.provider), meeting.joinUrl];
  if (meeting.meetingNumber) lines.push('Meeting-ID: ' + meeting.meetingNumber);
  if (meeting.password) lines.push('Kennwort: ' + meeting.password);
  return lines.join('\n');
}

function bodyText(body: string | undefined, meeting: OnlineMeeting | undefined): string {
  const text = body ?? '';
  if (!meeting) return text;
  return text === '' ? meetingText(meeting) : text + '\n\n' + meetingText(meeting);
}

/** A time as Exchange gets it: all-day as a date at midnight, else the UTC instant. */
export function eventTime(value: string, allDay: boolean, zone: string): string {
  if (allDay) return (hasZoneSuffix(value) ? dateOf(value, zone) : value.slice(0, 10)) + 'T00:00:00';
  return utcText(value);
}

function attendeesXml(element: string, people: readonly Person[] | readonly RoomInfo[] | undefined): string {
  if (!people || people.length === 0) return '';
  return `<t:${element}>` + people.map((p) => '<t:Attendee>' + mailboxXml(p) + '</t:Attendee>').join('') + `</t:${element}>`;
}

function categoriesXml(categories: readonly string[]): string {
  return '<t:Categories>' + categories.map((c) => `<t:String>${xmlEscape(c)}</t:String>`).join('') + '</t:Categories>';
}

function locationOf(draft: Partial<EventDraft>): string | undefined {
  if (draft.onlineMeeting) return meetingLabel(draft.onlineMeeting.provider);
  if (draft.location) return draft.location;
  if (draft.rooms && draft.rooms.length > 0) return draft.rooms.map((r) => r.name).join('; ');
  return undefined;
}

function recurrenceXml(draft: EventDraft, zone: string): string {
  const recurrence = draft.recurrence;
  if (!recurrence) return '';
  const interval = Math.max(1, Math.floor(Number(recurrence.interval) || 1));
  // A value without zone suffix is a wall-clock date already: read its fields at noon UTC.
  const start = hasZoneSuffix(draft.start) ? zonedParts(draft.start, zone) : zonedParts(draft.start.slice(0, 10) + 'T12:00:00Z', 'UTC');
  let pattern: string;
  if (recurrence.pattern === 'daily') pattern = `<t:DailyRecurrence><t:Interval>${interval}</t:Interval></t:DailyRecurrence>`;
  else if (recurrence.pattern === 'weekly') {
    pattern = `<t:WeeklyRecurrence><t:Interval>${interval}</t:Interval><t:DaysOfWeek>${WEEK_DAYS[start.weekDay]}</t:DaysOfWeek></t:WeeklyRecurrence>`;
  } else if (recurrence.pattern === 'monthly') {
    pattern = `<t:AbsoluteMonthlyRecurrence><t:Interval>${interval}</t:Interval><t:DayOfMonth>${start.day}</t:DayOfMonth></t:AbsoluteMonthlyRecurrence>`;
  } else {
    pattern = `<t:AbsoluteYearlyRecurrence><t:DayOfMonth>${start.day}</t:DayOfMonth><t:Month>${MONTHS[start.month - 1]}</t:Month></t:AbsoluteYearlyRecurrence>`;
  }
  const range = recurrence.until
    ? `<t:EndDateRecurrence><t:StartDate>${start.date}</t:StartDate><t:EndDate>${xmlEscape(recurrence.until.slice(0, 10))}</t:EndDate></t:EndDateRecurrence>`
    : `<t:NoEndRecurrence><t:StartDate>${start.date}</t:StartDate></t:NoEndRecurrence>`;
  return '<t:Recurrence>' + pattern + range + '</t:Recurrence>';
}

function reminderXml(minutes: number | null | undefined): string {
  if (minutes === undefined) return '';
  if (minutes === null) return '<t:ReminderIsSet>false</t:ReminderIsSet>';
  return `<t:ReminderIsSet>true</t:ReminderIsSet><t:ReminderMinutesBeforeStart>${Math.max(0, Math.round(minutes))}</t:ReminderMinutesBeforeStart>`;
}

export async function createCalendarEvent(calendar: CalendarWriteHost, draft: EventDraft): Promise<CalendarEvent> {
  const zone = draft.timeZone || calendar.zone;
  const windows = windowsZone(zone);
  const allDay = draft.isAllDay === true;
  const invites = draft.attendees.length > 0 || (draft.optionalAttendees?.length ?? 0) > 0 || (draft.rooms?.length ?? 0) > 0;
  const location = locationOf(draft);
  const item =
    '<t:CalendarItem>' +
    `<t:Subject>${xmlEscape(draft.subject)}</t:Subject>` +
    (draft.isPrivate ? '<t:Sensitivity>Private</t:Sensitivity>' : '') +
    `<t:Body BodyType="Text">${xmlEscape(bodyText(draft.body, draft.onlineMeeting))}</t:Body>` +
    (draft.categories && draft.categories.length > 0 ? categoriesXml(draft.categories) : '') +
    reminderXml(draft.reminderMinutes) +
    `<t:Start>${xmlEscape(eventTime(draft.start, allDay, zone))}</t:Start>` +
    `<t:End>${xmlEscape(eventTime(draft.end, allDay, zone))}</t:End>` +
    (allDay ? '<t:IsAllDayEvent>true</t:IsAllDayEvent>' : '') +
    (draft.showAs ? `<t:LegacyFreeBusyStatus>${SHOW_AS[draft.showAs]}</t:LegacyFreeBusyStatus>` : '') +
    (location !== undefined ? `<t:Location>${xmlEscape(location)}</t:Location>` : '') +
    attendeesXml('RequiredAttendees', draft.attendees) +
    attendeesXml('OptionalAttendees', draft.optionalAttendees) +
    attendeesXml('Resources', draft.rooms) +
    recurrenceXml(draft, zone) +
    `<t:StartTimeZone Id="${xmlEscape(windows)}"/><t:EndTimeZone Id="${xmlEscape(windows)}"/>` +
    '</t:CalendarItem>';
  const body =
    `<m:CreateItem SendMeetingInvitations="${invites ? 'SendToAllAndSaveCopy' : 'SendToNone'}">` +
    '<m:SavedItemFolderId>' + calendar.calendarRef(draft.calendarId) + '</m:SavedItemFolderId>' +
    '<m:Items>' + item + '</m:Items></m:CreateItem>';
  const [message] = await calendar.service.callOk('CreateItem', body, { timeZoneId: windows });
  const id = readId(firstItem(message))?.id;
  if (!id) throw new EwsError('ErrorEmptyResponse', 'CreateItem');
  try {
    return await calendar.getOne(id, draft.calendarId);
  } catch {
    const event: CalendarEvent = { id: calendar.ownerId + ':' + id, accountId: calendar.ownerId, subject: draft.subject, start: draft.start, end: draft.end, attendees: draft.attendees, isOrganizer: true };
    if (draft.calendarId) event.calendarId = draft.calendarId;
    return event;
  }
}

function setField(path: string, inner: string): string {
  return '<t:SetItemField>' + fieldRef(path) + '<t:CalendarItem>' + inner + '</t:CalendarItem></t:SetItemField>';
}

function deleteField(path: string): string {
  return '<t:DeleteItemField>' + fieldRef(path) + '</t:DeleteItemField>';
}

/** The item reference: the series master when the whole series is meant. */
function itemReference(calendar: CalendarWriteHost, event: CalendarEvent, options?: SeriesOption): string {
  const id = calendar.itemId(event);
  const inSeries = !!event.seriesMasterId || event.id.includes(':occ:');
  if (options?.series && inSeries) return `<t:RecurringMasterItemId OccurrenceId="${xmlEscape(id)}"/>`;
  return itemRef(id);
}

export async function updateCalendarEvent(calendar: CalendarWriteHost, event: CalendarEvent, changes: Partial<EventDraft>, options?: SeriesOption): Promise<CalendarEvent> {
  const zone = changes.timeZone || calendar.zone;
  const windows = windowsZone(zone);
  const allDay = changes.isAllDay ?? event.isAllDay ?? false;
  const updates: string[] = [];
  if (changes.subject !== undefined) updates.push(setField('item:Subject', `<t:Subject>${xmlEscape(changes.subject)}</t:Subject>`));
  if (changes.body !== undefined || changes.onlineMeeting !== undefined) {
    updates.push(setField('item:Body', `<t:Body BodyType="Text">${xmlEscape(bodyText(changes.body ?? event.body, changes.onlineMeeting))}</t:Body>`));
  }
  if (changes.categories !== undefined) {
    updates.push(changes.categories.length === 0 ? deleteField('item:Categories') : setField('item:Categories', categoriesXml(changes.categories)));
  }
  if (changes.reminderMinutes !== undefined) {
    const minutes = changes.reminderMinutes;
    updates.push(setField('item:ReminderIsSet', `<t:ReminderIsSet>${minutes !== null}</t:ReminderIsSet>`));
    if (minutes !== null) {
      updates.push(setField('item:ReminderMinutesBeforeStart', `<t:ReminderMinutesBeforeStart>${Math.max(0, Math.round(minutes))}</t:ReminderMinutesBeforeStart>`));
    }
  }
  if (changes.isPrivate !== undefined) updates.push(setField('item:Sensitivity', `<t:Sensitivity>${changes.isPrivate ? 'Private' : 'Normal'}</t:Sensitivity>`));
  if (changes.start !== undefined) updates.push(setField('calendar:Start', `<t:Start>${xmlEscape(eventTime(changes.start, allDay, zone))}</t:Start>`));
  if (changes.end !== undefined) updates.push(setField('calendar:End', `<t:End>${xmlEscape(eventTime(changes.end, allDay, zone))}</t:End>`));
  if (changes.isAllDay !== undefined) updates.push(setField('calendar:IsAllDayEvent', `<t:IsAllDayEvent>${changes.isAllDay}</t:IsAllDayEvent>`));
  if (changes.showAs !== undefined) updates.push(setField('calendar:LegacyFreeBusyStatus', `<t:LegacyFreeBusyStatus>${SHOW_AS[changes.showAs]}</t:LegacyFreeBusyStatus>`));
  if (changes.location !== undefined || changes.onlineMeeting !== undefined || changes.rooms !== undefined) {
    const location = locationOf(changes) ?? '';
    updates.push(location === '' ? deleteField('calendar:Location') : setField('calendar:Location', `<t:Location>${xmlEscape(location)}</t:Location>`));
  }
  const people: [keyof EventDraft, string][] = [['attendees', 'RequiredAttendees'], ['optionalAttendees', 'OptionalAttendees'], ['rooms', 'Resources']];
  for (const [key, element] of people) {
    const list = changes[key] as Person[] | undefined;
    if (list === undefined) continue;
    updates.push(list.length === 0 ? deleteField('calendar:' + element) : setField('calendar:' + element, attendeesXml(element, list)));
  }
  if (updates.length === 0) return event;

  const hasAttendees = event.attendees.length > 0 || (changes.attendees?.length ?? 0) > 0 || (changes.optionalAttendees?.length ?? 0) > 0;
  const send = hasAttendees && event.isOrganizer !== false ? 'SendToChangedAndSaveCopy' : 'SendToNone';
  const body =
    `<m:UpdateItem ConflictResolution="AlwaysOverwrite" SendMeetingInvitationsOrCancellations="${send}"><m:ItemChanges><t:ItemChange>` +
    itemReference(calendar, event, options) +
    '<t:Updates>' + updates.join('') + '</t:Updates></t:ItemChange></m:ItemChanges></m:UpdateItem>';
  const [message] = await calendar.service.callOk('UpdateItem', body, { timeZoneId: windows });
  const id = readId(firstItem(message))?.id ?? calendar.itemId(event);
  try {
    return await calendar.getOne(id, event.calendarId);
  } catch {
    return { ...event, subject: changes.subject ?? event.subject };
  }
}

export async function cancelCalendarEvent(calendar: CalendarWriteHost, event: CalendarEvent, comment: string, options?: SeriesOption): Promise<void> {
  let id = calendar.itemId(event);
  if (options?.series && (event.seriesMasterId || event.id.includes(':occ:'))) {
    const shape = '<m:ItemShape><t:BaseShape>IdOnly</t:BaseShape></m:ItemShape>';
    const [message] = await calendar.service.callOk(
      'GetItem',
      '<m:GetItem>' + shape + `<m:ItemIds><t:RecurringMasterItemId OccurrenceId="${xmlEscape(id)}"/></m:ItemIds></m:GetItem>`,
    );
    id = readId(firstItem(message))?.id ?? id;
  }
  const note = comment ? `<t:NewBodyContent BodyType="Text">${xmlEscape(comment)}</t:NewBodyContent>` : '';
  await calendar.service.callOk(
    'CreateItem',
    '<m:CreateItem MessageDisposition="SendAndSaveCopy"><m:Items><t:CancelCalendarItem>' + `<t:ReferenceItemId Id="${xmlEscape(id)}"/>` + note + '</t:CancelCalendarItem></m:Items></m:CreateItem>',
  );
}

export async function deleteCalendarEvent(calendar: CalendarWriteHost, event: CalendarEvent): Promise<void> {
  const cancel = event.isOrganizer !== false && event.attendees.length > 0 ? 'SendToAllAndSaveCopy' : 'SendToNone';
  try {
    await deleteItems({ service: calendar.service }, [calendar.itemId(event)], 'MoveToDeletedItems', ` SendMeetingCancellations="${cancel}"`);
  } catch (err) {
    if (!(err instanceof NotFoundError)) throw err;
  }
}

export async function respondCalendarEvent(calendar: CalendarWriteHost, event: CalendarEvent, response: string, comment?: string): Promise<void> {
  const element = response === 'accepted' ? 'AcceptItem' : response === 'tentative' ? 'TentativelyAcceptItem' : 'DeclineItem';
  const note = comment ? `<t:Body BodyType="Text">${xmlEscape(comment)}</t:Body>` : '';
  await calendar.service.callOk(
    'CreateItem',
    `<m:CreateItem MessageDisposition="SendAndSaveCopy"><m:Items><t:${element}>` + note + `<t:ReferenceItemId Id="${xmlEscape(calendar.itemId(event))}"/></t:${element}></m:Items></m:CreateItem>`,
  );
}

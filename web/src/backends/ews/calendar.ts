/**
 * `EwsCalendar`: the calendar of an Exchange account over EWS: its own
 * calendars and sub-calendars, other people's default calendars, events
 * in a range (CalendarView, then GetItem by 100), free/busy (in chunks of
 * 100 addresses) and room lists. Writing events lives in calendarWrite.ts.
 * All-day events are read as dates of the working zone; everything else
 * stays the instant the server gives.
 */
import { NotFoundError, markText, withText } from '../../core/errors.ts';
import type {
  AttendeeResponse,
  AttendeeStatus,
  BusySlot,
  CalendarBackend,
  CalendarEvent,
  CalendarInfo,
  EventDraft,
  RoomInfo,
  ScheduleInfo,
  SeriesOption,
  ShowAs,
} from '../../calendar/model/types.ts';
import { cancelCalendarEvent, createCalendarEvent, deleteCalendarEvent, respondCalendarEvent, updateCalendarEvent } from './calendarWrite.ts';
import { chunks, firstItem, getItems, isError, itemIdsXml } from './items.ts';
import { EwsError, ewsResponseError, fieldRef, folderRef, isEwsSchemaProblem, readId, readMailbox, type EwsService } from './service.ts';
import { foundItemIds } from './sync.ts';
import { WEEK_DAYS, dateOf, workingZone } from './zones.ts';
import { xmlChild, xmlChildren, xmlEscape, xmlFind, xmlText, type XmlElement } from './xml.ts';

export const TEXT_EVENT_NOT_FOUND = markText('Termin nicht gefunden');

const EVENT_FIELDS = [
  'item:Subject',
  'item:Categories',
  'item:ReminderIsSet',
  'item:ReminderMinutesBeforeStart',
  'item:Sensitivity',
  'calendar:Start',
  'calendar:End',
  'calendar:IsAllDayEvent',
  'calendar:LegacyFreeBusyStatus',
  'calendar:Location',
  'calendar:IsRecurring',
  'calendar:IsCancelled',
  'calendar:IsMeeting',
  'calendar:CalendarItemType',
  'calendar:MyResponseType',
  'calendar:Organizer',
  'calendar:RequiredAttendees',
  'calendar:OptionalAttendees',
  'calendar:Resources',
];
const EVENT_SHAPE = '<m:ItemShape><t:BaseShape>IdOnly</t:BaseShape><t:AdditionalProperties>' + EVENT_FIELDS.map(fieldRef).join('') + '</t:AdditionalProperties></m:ItemShape>';
const CHUNK = 100;
const MAX_VIEW = 1000;

const SHOW_AS: Record<string, ShowAs> = { Free: 'free', Tentative: 'tentative', Busy: 'busy', OOF: 'oof', WorkingElsewhere: 'workingElsewhere' };
const RESPONSES: Record<string, AttendeeResponse> = {
  Accept: 'accepted',
  Tentative: 'tentative',
  Decline: 'declined',
  NoResponseReceived: 'none',
  Unknown: 'none',
  Organizer: 'accepted',
};
const BUSY_TYPES: Record<string, BusySlot['status']> = { Busy: 'busy', Tentative: 'tentative', OOF: 'oof', WorkingElsewhere: 'workingElsewhere' };

export interface EwsCalendarOptions {
  /** Another user's mailbox whose default calendar is meant. */
  mailbox?: string;
  /** IANA zone of the working zone. */
  timeZone?: string;
  /** The owner's own address. */
  address?: string;
}

export class EwsCalendar implements CalendarBackend {
  readonly kind = 'ews';
  personAddresses: () => string[] = () => [];

  constructor(
    readonly ownerId: string,
    readonly service: EwsService,
    readonly options: EwsCalendarOptions = {},
  ) {}

  get zone(): string {
    return workingZone(this.options.timeZone);
  }

  /** The folder reference of a calendar id. */
  calendarRef(calendarId?: string): string {
    if (calendarId?.startsWith('person:')) return folderRef('@calendar', calendarId.slice('person:'.length));
    if (!calendarId || calendarId === 'default') return folderRef('@calendar', this.options.mailbox);
    return folderRef(calendarId);
  }

  /** The item id of an event: without the account prefix and without "occ:". */
  itemId(event: CalendarEvent): string {
    let id = event.id.startsWith(this.ownerId + ':') ? event.id.slice(this.ownerId.length + 1) : event.id;
    if (id.startsWith('occ:')) id = id.slice(4);
    return id;
  }

  async listCalendars(): Promise<CalendarInfo[]> {
    const list: CalendarInfo[] = [{ id: 'default', name: 'Kalender', isDefault: true, canEdit: true }];
    try {
      const body =
        '<m:FindFolder Traversal="Deep"><m:FolderShape><t:BaseShape>IdOnly</t:BaseShape><t:AdditionalProperties>' +
        fieldRef('folder:DisplayName') + fieldRef('folder:FolderClass') +
        '</t:AdditionalProperties></m:FolderShape><m:ParentFolderIds>' + this.calendarRef('default') + '</m:ParentFolderIds></m:FindFolder>';
      const [message] = await this.service.callOk('FindFolder', body);
      for (const folder of xmlChild(xmlChild(message, 'RootFolder'), 'Folders')?.children ?? []) {
        const id = readId(folder, 'FolderId')?.id;
        const folderClass = xmlText(folder, 'FolderClass');
        if (!id || (folderClass !== undefined && !folderClass.startsWith('IPF.Appointment'))) continue;
        list.push({ id, name: xmlText(folder, 'DisplayName') ?? '', canEdit: true });
      }
    } catch (err) {
      if (!isEwsSchemaProblem(err) && !(err instanceof EwsError)) throw err;
    }
    for (const address of this.personAddresses()) {
      list.push({ id: 'person:' + address, name: address, owner: address, isPerson: true, canEdit: false });
    }
    return list;
  }

  async openPersonCalendar(address: string): Promise<CalendarInfo> {
    const wanted = address.trim().toLowerCase();
    const body =
      '<m:GetFolder><m:FolderShape><t:BaseShape>IdOnly</t:BaseShape><t:AdditionalProperties>' +
      fieldRef('folder:DisplayName') + fieldRef('folder:EffectiveRights') +
      '</t:AdditionalProperties></m:FolderShape><m:FolderIds>' + folderRef('@calendar', wanted) + '</m:FolderIds></m:GetFolder>';
    const [message] = await this.service.callOk('GetFolder', body);
    const folder = xmlChild(message, 'Folders')?.children[0];
    const canEdit = xmlText(xmlChild(folder, 'EffectiveRights'), 'CreateContents') === 'true';
    return { id: 'person:' + wanted, name: wanted, owner: wanted, isPerson: true, canEdit };
  }

  async listEvents(fromIso: string, toIso: string, calendarId?: string): Promise<CalendarEvent[]> {
    const body =
      '<m:FindItem Traversal="Shallow"><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape></m:ItemShape>' +
      `<m:CalendarView MaxEntriesReturned="${MAX_VIEW}" StartDate="${xmlEscape(fromIso)}" EndDate="${xmlEscape(toIso)}"/>` +
      '<m:ParentFolderIds>' + this.calendarRef(calendarId) + '</m:ParentFolderIds></m:FindItem>';
    const [message] = await this.service.callOk('FindItem', body);
    return this.readEvents(foundItemIds(message), calendarId);
  }

  /** Events by item id in chunks of 100; vanished ones are skipped. */
  readEvents(ids: string[], calendarId?: string): Promise<CalendarEvent[]> {
    return getItems(this.service, EVENT_SHAPE, ids, (item) => this.mapEvent(item, calendarId));
  }

  /** One event by its item id; a vanished one is "Termin nicht gefunden". */
  async getOne(itemId: string, calendarId?: string): Promise<CalendarEvent> {
    const [event] = await this.readEvents([itemId], calendarId);
    if (!event) throw withText(new NotFoundError(TEXT_EVENT_NOT_FOUND), TEXT_EVENT_NOT_FOUND);
    return event;
  }

  mapEvent(item: XmlElement, calendarId?: string): CalendarEvent | undefined {
    const itemId = readId(item)?.id;
    if (!itemId) return undefined;
    const text = (name: string) => xmlChild(item, name)?.text;
    const type = text('CalendarItemType') || 'Single';
    const occurrence = type === 'Occurrence' || type === 'Exception';
    const isMeeting = text('IsMeeting') === 'true';
    const mine = text('MyResponseType') || 'Unknown';
    const isOrganizer = mine === 'Organizer' || (!isMeeting && mine === 'Unknown');
    const rawStart = text('Start') ?? '';
    const rawEnd = text('End') || rawStart;
    const event: CalendarEvent = {
      id: this.ownerId + ':' + (occurrence ? 'occ:' : '') + itemId,
      accountId: this.ownerId,
      subject: text('Subject') ?? '',
      start: rawStart,
      end: rawEnd,
      attendees: [],
      showAs: SHOW_AS[text('LegacyFreeBusyStatus') ?? ''] ?? 'busy',
      isOrganizer,
    };
    if (calendarId) event.calendarId = calendarId;
    if (text('IsAllDayEvent') === 'true') {
      event.start = dateOf(rawStart, this.zone) + 'T00:00:00';
      event.end = dateOf(rawEnd, this.zone) + 'T00:00:00';
      event.isAllDay = true;
    }
    if (text('IsRecurring') === 'true' || occurrence) event.isRecurring = true;
    const location = text('Location')?.trim();
    if (location) event.location = location;
    const status: AttendeeStatus[] = [];
    for (const [element, kind] of [['RequiredAttendees', 'required'], ['OptionalAttendees', 'optional'], ['Resources', 'resource']] as const) {
      for (const attendee of xmlChildren(xmlChild(item, element), 'Attendee')) {
        const box = readMailbox(attendee);
        if (!box) continue;
        status.push({ ...box, type: kind, response: RESPONSES[xmlText(attendee, 'ResponseType') ?? ''] ?? 'none' });
      }
    }
    if (status.length > 0) {
      event.attendeeStatus = status;
      event.attendees = status.filter((a) => a.type !== 'resource').map((a) => ({ name: a.name, address: a.address }));
    }
    const minutes = Number(text('ReminderMinutesBeforeStart') ?? 15);
    event.reminderMinutes = text('ReminderIsSet') === 'false' ? null : Number.isFinite(minutes) ? minutes : 15;
    if (text('IsCancelled') === 'true') event.isCancelled = true;
    const organizer = readMailbox(xmlChild(item, 'Organizer'));
    if (organizer) event.organizer = organizer;
    if (isMeeting && !isOrganizer) event.response = RESPONSES[mine] ?? 'none';
    const categories = xmlChildren(xmlChild(item, 'Categories'), 'String').map((s) => s.text).filter((s) => s !== '');
    if (categories.length > 0) event.categories = categories;
    if (occurrence) event.seriesMasterId = 'occ:' + itemId;
    return event;
  }

  async getEventBody(event: CalendarEvent): Promise<{ contentType: 'html' | 'text'; content: string }> {
    const shape = '<m:ItemShape><t:BaseShape>IdOnly</t:BaseShape><t:BodyType>Best</t:BodyType><t:AdditionalProperties>' + fieldRef('item:Body') + '</t:AdditionalProperties></m:ItemShape>';
    const { messages } = await this.service.call('GetItem', '<m:GetItem>' + shape + itemIdsXml([this.itemId(event)]) + '</m:GetItem>');
    const message = messages[0];
    if (message && isError(message)) {
      const error = ewsResponseError(message);
      throw error instanceof NotFoundError ? withText(new NotFoundError(TEXT_EVENT_NOT_FOUND), TEXT_EVENT_NOT_FOUND) : error;
    }
    const body = xmlChild(firstItem(message), 'Body');
    return { contentType: (body?.attrs.BodyType ?? '').toLowerCase() === 'html' ? 'html' : 'text', content: body?.text ?? '' };
  }

  createEvent(draft: EventDraft): Promise<CalendarEvent> {
    return createCalendarEvent(this, draft);
  }

  updateEvent(event: CalendarEvent, changes: Partial<EventDraft>, options?: SeriesOption): Promise<CalendarEvent> {
    return updateCalendarEvent(this, event, changes, options);
  }

  cancelEvent(event: CalendarEvent, comment: string, options?: SeriesOption): Promise<void> {
    return cancelCalendarEvent(this, event, comment, options);
  }

  deleteEvent(event: CalendarEvent): Promise<void> {
    return deleteCalendarEvent(this, event);
  }

  respondToEvent(event: CalendarEvent, response: Exclude<AttendeeResponse, 'none'>, comment?: string): Promise<void> {
    return respondCalendarEvent(this, event, response, comment);
  }

  async getSchedule(addresses: string[], fromIso: string, toIso: string): Promise<ScheduleInfo[]> {
    const result: ScheduleInfo[] = [];
    const utc = '<t:Bias>0</t:Bias><t:Time>00:00:00</t:Time><t:DayOrder>1</t:DayOrder><t:Month>1</t:Month><t:DayOfWeek>Sunday</t:DayOfWeek>';
    const window = (value: string) => new Date(value).toISOString().slice(0, 19);
    for (const chunk of chunks(addresses, CHUNK)) {
      const body =
        '<m:GetUserAvailabilityRequest>' +
        `<t:TimeZone><t:Bias>0</t:Bias><t:StandardTime>${utc}</t:StandardTime><t:DaylightTime>${utc}</t:DaylightTime></t:TimeZone>` +
        '<m:MailboxDataArray>' +
        chunk
          .map((address) => `<t:MailboxData><t:Email><t:Address>${xmlEscape(address)}</t:Address></t:Email><t:AttendeeType>Required</t:AttendeeType><t:ExcludeConflicts>false</t:ExcludeConflicts></t:MailboxData>`)
          .join('') +
        '</m:MailboxDataArray>' +
        `<t:FreeBusyViewOptions><t:TimeWindow><t:StartTime>${window(fromIso)}</t:StartTime><t:EndTime>${window(toIso)}</t:EndTime></t:TimeWindow>` +
        '<t:MergedFreeBusyIntervalInMinutes>30</t:MergedFreeBusyIntervalInMinutes><t:RequestedView>FreeBusy</t:RequestedView></t:FreeBusyViewOptions>' +
        '</m:GetUserAvailabilityRequest>';
      const { response } = await this.service.call('GetUserAvailability', body);
      const answers = xmlChildren(xmlChild(response, 'FreeBusyResponseArray'), 'FreeBusyResponse');
      chunk.forEach((address, index) => result.push(readFreeBusy(address, answers[index])));
    }
    return result;
  }

  async listRooms(): Promise<RoomInfo[]> {
    const { response } = await this.service.call('GetRoomLists', '<m:GetRoomLists/>');
    if (response.attrs.ResponseClass === 'Error') return [];
    const lists = xmlChildren(xmlChild(response, 'RoomLists'), 'Address').slice(0, 20);
    const rooms = new Map<string, RoomInfo>();
    for (const list of lists) {
      const address = xmlText(list, 'EmailAddress') ?? '';
      const answer = await this.service.call('GetRooms', `<m:GetRooms><m:RoomList><t:EmailAddress>${xmlEscape(address)}</t:EmailAddress></m:RoomList></m:GetRooms>`);
      if (answer.response.attrs.ResponseClass === 'Error') continue;
      for (const room of xmlChildren(xmlChild(answer.response, 'Rooms'), 'Room')) {
        const id = xmlChild(room, 'Id');
        const roomAddress = xmlText(id, 'EmailAddress')?.trim() ?? '';
        if (!roomAddress || rooms.has(roomAddress.toLowerCase())) continue;
        rooms.set(roomAddress.toLowerCase(), { name: xmlText(id, 'Name')?.trim() || roomAddress, address: roomAddress });
      }
    }
    const collator = new Intl.Collator('de');
    return [...rooms.values()].sort((a, b) => collator.compare(a.name, b.name));
  }
}

function readFreeBusy(address: string, answer: XmlElement | undefined): ScheduleInfo {
  const status = xmlChild(answer, 'ResponseMessage');
  if (!answer || status?.attrs.ResponseClass === 'Error') return { address, busy: [], unavailable: true };
  const view = xmlChild(answer, 'FreeBusyView');
  const zulu = (value: string) => value.replace(/Z+$/, '') + 'Z';
  const busy: BusySlot[] = [];
  for (const entry of xmlChildren(xmlChild(view, 'CalendarEventArray'), 'CalendarEvent')) {
    const kind = BUSY_TYPES[xmlText(entry, 'BusyType') ?? ''];
    if (!kind) continue;
    busy.push({ start: zulu(xmlText(entry, 'StartTime') ?? ''), end: zulu(xmlText(entry, 'EndTime') ?? ''), status: kind });
  }
  const info: ScheduleInfo = { address, busy };
  if (xmlText(view, 'FreeBusyViewType') === 'None') info.unavailable = true;
  const period = xmlFind(view, 'WorkingPeriod');
  const days = (xmlText(period, 'DayOfWeek') ?? '').split(/\s+/).map((d) => WEEK_DAYS.indexOf(d)).filter((d) => d >= 0);
  if (period && days.length > 0) {
    const hhmm = (minutes: number) => `${String(Math.floor(minutes / 60)).padStart(2, '0')}:${String(minutes % 60).padStart(2, '0')}`;
    const start = Number(xmlText(period, 'StartTimeInMinutes') ?? 480);
    const end = Number(xmlText(period, 'EndTimeInMinutes') ?? 1020);
    info.workingHours = { start: hhmm(start), end: hhmm(end), days };
  }
  return info;
}

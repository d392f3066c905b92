/**
 * A stateful fake Exchange mailbox that answers EWS SOAP requests in the
 * documented wire format, for the unit tests (through a transport that
 * hands it the request body) and for the end-to-end tests (behind the fake
 * HTTPS endpoint). It keeps folders of several classes, items with a change
 * log for SyncFolderItems (sync states go stale when the test says so),
 * calendar items, contacts, OOF settings, free/busy, rooms and a directory,
 * and it records every request so that tests can check what was sent.
 * Requests whose children stand out of schema order are refused with a
 * schema-validation fault, as the server does. Modes switch on the refusals
 * that the back-ends must survive: the full message shape, FindPeople,
 * a busy server.
 */
import { parseXml, xmlChild, xmlChildren, xmlEscape, xmlFind, type XmlElement } from '../xml.ts';

export interface Box {
  name: string;
  address: string;
}

export interface FakeAttendee extends Box {
  response?: string;
}

export interface FakeAttachment {
  id: string;
  name: string;
  kind: 'FileAttachment' | 'ItemAttachment';
  contentType?: string;
  content: string;
}

export interface FakeItem {
  id: string;
  folderId: string;
  kind: 'Message' | 'CalendarItem' | 'Contact' | 'DistributionList';
  /** Simple text children by element name (Subject, DateTimeReceived, IsRead, Start, GivenName ...). */
  fields: Record<string, string>;
  from?: Box;
  to?: Box[];
  cc?: Box[];
  bcc?: Box[];
  categories?: string[];
  props?: Record<number, string>;
  headers?: Record<string, string>;
  body?: { type: 'HTML' | 'Text'; text: string };
  attachments?: FakeAttachment[];
  /** Base64 of the RFC 822 message. */
  mime?: string;
  required?: FakeAttendee[];
  optional?: FakeAttendee[];
  resources?: FakeAttendee[];
  organizer?: Box;
  emails?: string[];
  phones?: Record<string, string>;
  address?: Record<string, string>;
  parentFolderInAnswer?: boolean;
}

export interface FakeFolder {
  id: string;
  name: string;
  parentId: string;
  folderClass?: string;
  element: 'Folder' | 'CalendarFolder' | 'ContactsFolder' | 'SearchFolder' | 'TasksFolder';
  distinguished?: string;
  commitTime?: string;
}

export interface FakeRequest {
  operation: string;
  element: XmlElement;
  body: string;
  header: XmlElement | undefined;
}

interface Change {
  seq: number;
  kind: 'Create' | 'Update' | 'ReadFlagChange' | 'Delete';
  itemId: string;
  folderId: string;
}

const TYPES = 'http://schemas.microsoft.com/exchange/services/2006/types';
const MESSAGES = 'http://schemas.microsoft.com/exchange/services/2006/messages';

/** Schema order of the children that the tests watch. */
const ORDER: Record<string, string[]> = {
  FindItem: ['ItemShape', 'IndexedPageItemView', 'FractionalPageItemView', 'CalendarView', 'ContactsView', 'GroupBy', 'DistinguishedGroupBy', 'Restriction', 'SortOrder', 'ParentFolderIds', 'QueryString'],
  Message: ['MimeContent', 'ItemId', 'ParentFolderId', 'ItemClass', 'Subject', 'Sensitivity', 'Body', 'Attachments', 'DateTimeReceived', 'Size', 'Categories', 'Importance', 'InReplyTo', 'IsSubmitted', 'IsDraft', 'IsFromMe', 'IsResend', 'IsUnmodified', 'InternetMessageHeaders', 'DateTimeSent', 'DateTimeCreated', 'ResponseObjects', 'ReminderDueBy', 'ReminderIsSet', 'ReminderMinutesBeforeStart', 'DisplayCc', 'DisplayTo', 'HasAttachments', 'ExtendedProperty', 'Culture', 'Sender', 'ToRecipients', 'CcRecipients', 'BccRecipients', 'IsReadReceiptRequested', 'IsDeliveryReceiptRequested', 'ConversationIndex', 'ConversationTopic', 'From', 'InternetMessageId', 'IsRead'],
  CalendarItem: ['MimeContent', 'ItemId', 'ParentFolderId', 'ItemClass', 'Subject', 'Sensitivity', 'Body', 'Attachments', 'DateTimeReceived', 'Size', 'Categories', 'Importance', 'InReplyTo', 'IsSubmitted', 'IsDraft', 'IsFromMe', 'IsResend', 'IsUnmodified', 'InternetMessageHeaders', 'DateTimeSent', 'DateTimeCreated', 'ResponseObjects', 'ReminderDueBy', 'ReminderIsSet', 'ReminderMinutesBeforeStart', 'DisplayCc', 'DisplayTo', 'HasAttachments', 'ExtendedProperty', 'Culture', 'Start', 'End', 'OriginalStart', 'IsAllDayEvent', 'LegacyFreeBusyStatus', 'Location', 'When', 'IsMeeting', 'IsCancelled', 'IsRecurring', 'MeetingRequestWasSent', 'IsResponseRequested', 'CalendarItemType', 'MyResponseType', 'Organizer', 'RequiredAttendees', 'OptionalAttendees', 'Resources', 'ConflictingMeetingCount', 'AdjacentMeetingCount', 'ConflictingMeetings', 'AdjacentMeetings', 'Duration', 'TimeZone', 'AppointmentReplyTime', 'AppointmentSequenceNumber', 'AppointmentState', 'Recurrence', 'FirstOccurrence', 'LastOccurrence', 'ModifiedOccurrences', 'DeletedOccurrences', 'MeetingTimeZone', 'StartTimeZone', 'EndTimeZone'],
  Contact: ['MimeContent', 'ItemId', 'ParentFolderId', 'ItemClass', 'Subject', 'Sensitivity', 'Body', 'Attachments', 'DateTimeReceived', 'Size', 'Categories', 'Importance', 'InReplyTo', 'IsSubmitted', 'IsDraft', 'IsFromMe', 'IsResend', 'IsUnmodified', 'InternetMessageHeaders', 'DateTimeSent', 'DateTimeCreated', 'ResponseObjects', 'ReminderDueBy', 'ReminderIsSet', 'ReminderMinutesBeforeStart', 'DisplayCc', 'DisplayTo', 'HasAttachments', 'ExtendedProperty', 'Culture', 'FileAs', 'FileAsMapping', 'DisplayName', 'GivenName', 'Initials', 'MiddleName', 'Nickname', 'CompleteName', 'CompanyName', 'EmailAddresses', 'PhysicalAddresses', 'PhoneNumbers', 'AssistantName', 'Birthday', 'BusinessHomePage', 'Children', 'Companies', 'ContactSource', 'Department', 'Generation', 'ImAddresses', 'JobTitle', 'Manager', 'Mileage', 'OfficeLocation', 'PostalAddressIndex', 'Profession', 'SpouseName', 'Surname'],
};

function outOfOrder(element: XmlElement): string | undefined {
  const order = ORDER[element.name];
  if (order) {
    let last = -1;
    for (const child of element.children) {
      const at = order.indexOf(child.name);
      if (at < 0) continue;
      if (at < last) return `${element.name}: ${child.name} after ${order[last]}`;
      last = at;
    }
  }
  for (const child of element.children) {
    const found = outOfOrder(child);
    if (found) return found;
  }
  return undefined;
}

const text = (value: unknown) => xmlEscape(String(value));
const tag = (name: string, inner: string, attrs = '') => `<t:${name}${attrs}>${inner}</t:${name}>`;
const boxXml = (box: Box) => `<t:Mailbox><t:Name>${text(box.name)}</t:Name><t:EmailAddress>${text(box.address)}</t:EmailAddress></t:Mailbox>`;

export function soapAnswer(operation: string, inner: string, build = 1748, attrs = ''): string {
  return (
    '<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/">' +
    `<s:Header><h:ServerVersionInfo MajorVersion="15" MinorVersion="2" MajorBuildNumber="${build}" MinorBuildNumber="1" xmlns:h="${TYPES}"/></s:Header>` +
    `<s:Body><m:${operation}Response${attrs} xmlns:m="${MESSAGES}" xmlns:t="${TYPES}">${inner}</m:${operation}Response></s:Body></s:Envelope>`
  );
}

export function soapFault(code: string, message: string): string {
  return (
    '<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body><s:Fault>' +
    `<faultcode xmlns:a="${TYPES}">a:${code}</faultcode><faultstring>${text(message)}</faultstring>` +
    `<detail><e:ResponseCode xmlns:e="${TYPES}">${code}</e:ResponseCode><e:Message xmlns:e="${TYPES}">${text(message)}</e:Message></detail>` +
    '</s:Fault></s:Body></s:Envelope>'
  );
}

export function okMessage(operation: string, inner = ''): string {
  return `<m:${operation}ResponseMessage ResponseClass="Success"><m:ResponseCode>NoError</m:ResponseCode>${inner}</m:${operation}ResponseMessage>`;
}

export function errorMessage(operation: string, code: string, extra = ''): string {
  return `<m:${operation}ResponseMessage ResponseClass="Error"><m:MessageText>${text(code)}</m:MessageText><m:ResponseCode>${code}</m:ResponseCode>${extra}</m:${operation}ResponseMessage>`;
}

/** An answer whose class stands on the response element itself (rooms, FindPeople). */
interface Classed {
  responseClass: 'Success' | 'Error';
  inner: string;
}

const classed = (responseClass: Classed['responseClass'], code: string, inner = ''): Classed => ({
  responseClass,
  inner: (responseClass === 'Error' ? `<m:MessageText>${code}</m:MessageText>` : '') + `<m:ResponseCode>${code}</m:ResponseCode>` + inner,
});

const messages = (inner: string) => `<m:ResponseMessages>${inner}</m:ResponseMessages>`;

export class FakeMailbox {
  folders: FakeFolder[] = [];
  items = new Map<string, FakeItem>();
  requests: FakeRequest[] = [];
  /** Refuse the full message shape (item:Preview) with ErrorInvalidPropertyRequest. */
  refuseFullShape = false;
  refuseFindPeople = false;
  /** A schema version the server refuses with ErrorInvalidServerVersion. */
  refuseVersion: string | undefined;
  /** Answer this many next requests with ErrorServerBusy. */
  busy = 0;
  oof = { state: 'Disabled', internal: '', external: '', start: '', end: '' };
  /** Address -> busy events of GetUserAvailability; addresses absent here answer with an error. */
  availability = new Map<string, { start: string; end: string; type: string }[]>();
  roomLists: { name: string; address: string; rooms: Box[] }[] = [];
  directory: (Box & { company?: string })[] = [];
  private changes: Change[] = [];
  private seq = 0;
  private generation = 1;
  private nextId = 1;

  constructor() {
    const add = (id: string, name: string, parentId: string, distinguished?: string, element: FakeFolder['element'] = 'Folder', folderClass = 'IPF.Note') => {
      const folder: FakeFolder = { id, name, parentId, element, folderClass, commitTime: '2024-05-01T10:00:00Z' };
      if (distinguished) folder.distinguished = distinguished;
      this.folders.push(folder);
    };
    add('F-root', 'Oberste Ebene des Informationsspeichers', '', 'msgfolderroot');
    add('F-inbox', 'Posteingang', 'F-root', 'inbox');
    add('F-sent', 'Gesendete Elemente', 'F-root', 'sentitems');
    add('F-drafts', 'Entwürfe', 'F-root', 'drafts');
    add('F-trash', 'Gelöschte Elemente', 'F-root', 'deleteditems');
    add('F-junk', 'Junk-E-Mail', 'F-root', 'junkemail');
    add('F-calendar', 'Kalender', 'F-root', 'calendar', 'CalendarFolder', 'IPF.Appointment');
    add('F-contacts', 'Kontakte', 'F-root', 'contacts', 'ContactsFolder', 'IPF.Contact');
    add('F-tasks', 'Aufgaben', 'F-root', 'tasks', 'TasksFolder', 'IPF.Task');
  }

  // --- test helpers ------------------------------------------------------------------

  newId(prefix = 'I'): string {
    return `${prefix}-${this.nextId++}`;
  }

  addFolder(folder: Partial<FakeFolder> & { name: string }): FakeFolder {
    const full: FakeFolder = { id: this.newId('F'), parentId: 'F-root', element: 'Folder', folderClass: 'IPF.Note', commitTime: '2024-05-01T10:00:00Z', ...folder };
    this.folders.push(full);
    return full;
  }

  folderOf(distinguished: string): FakeFolder {
    return this.folders.find((f) => f.distinguished === distinguished)!;
  }

  addItem(item: Partial<FakeItem> & { folderId: string }): FakeItem {
    const full: FakeItem = { id: this.newId(), kind: 'Message', fields: {}, ...item };
    if (full.kind === 'Message') {
      full.fields = { Subject: 'Betreff ' + full.id, DateTimeReceived: '2024-05-01T08:00:00Z', IsRead: 'false', HasAttachments: 'false', ...full.fields };
    }
    this.items.set(full.id, full);
    this.log('Create', full.id, full.folderId);
    return full;
  }

  /** Puts the item into another folder (a Delete there, a Create here), keeping its id. */
  relocate(id: string, folderId: string): void {
    const item = this.items.get(id)!;
    this.log('Delete', id, item.folderId);
    item.folderId = folderId;
    this.log('Create', id, folderId);
  }

  removeItem(id: string): void {
    const item = this.items.get(id);
    if (!item) return;
    this.items.delete(id);
    this.log('Delete', id, item.folderId);
  }

  /** Every sync state given out so far becomes invalid. */
  expireSyncStates(): void {
    this.generation++;
  }

  inFolder(folderId: string): FakeItem[] {
    return [...this.items.values()].filter((item) => item.folderId === folderId);
  }

  requestsOf(operation: string): FakeRequest[] {
    return this.requests.filter((r) => r.operation === operation);
  }

  private log(kind: Change['kind'], itemId: string, folderId: string): void {
    this.changes.push({ seq: ++this.seq, kind, itemId, folderId });
  }

  // --- the endpoint --------------------------------------------------------------------

  /** The SOAP answer to one request envelope. */
  handle(envelope: string): string {
    const root = parseXml(envelope);
    const body = xmlFind(root, 'Body');
    const element = body?.children[0];
    if (!element) return soapFault('ErrorSchemaValidation', 'empty body');
    const operation = element.name.replace(/Request$/, '');
    this.requests.push({ operation, element, body: envelope, header: xmlFind(root, 'Header') });
    if (this.busy > 0) {
      this.busy--;
      return soapAnswer(
        operation,
        messages(errorMessage(operation, 'ErrorServerBusy', '<m:MessageXml><t:Value Name="BackOffMilliseconds">1200</t:Value></m:MessageXml>')),
      );
    }
    const version = xmlFind(xmlFind(root, 'Header'), 'RequestServerVersion')?.attrs.Version;
    if (version && version === this.refuseVersion) return soapFault('ErrorInvalidServerVersion', 'The specified server version is invalid.');
    const wrong = outOfOrder(element);
    if (wrong) return soapFault('ErrorSchemaValidation', 'The request failed schema validation: ' + wrong);
    const handler = (this as unknown as Record<string, ((e: XmlElement) => string | Classed) | undefined>)['op' + operation];
    if (!handler) return soapFault('ErrorInvalidRequest', 'unknown operation ' + operation);
    const answer = handler.call(this, element);
    if (typeof answer === 'string') return soapAnswer(operation, answer);
    return soapAnswer(operation, answer.inner, 1748, ` ResponseClass="${answer.responseClass}"`);
  }

  private folderByRef(ref: XmlElement): FakeFolder | undefined {
    if (ref.name === 'DistinguishedFolderId') return this.folderOf(ref.attrs.Id ?? '');
    return this.folders.find((f) => f.id === ref.attrs.Id);
  }

  private folderXml(folder: FakeFolder): string {
    const items = this.inFolder(folder.id);
    const unread = items.filter((i) => i.fields.IsRead === 'false').length;
    const children = this.folders.filter((f) => f.parentId === folder.id).length;
    return (
      `<t:${folder.element}><t:FolderId Id="${text(folder.id)}" ChangeKey="ck"/>` +
      (folder.parentId ? `<t:ParentFolderId Id="${text(folder.parentId)}" ChangeKey="ck"/>` : '') +
      (folder.folderClass !== undefined ? tag('FolderClass', text(folder.folderClass)) : '') +
      tag('DisplayName', text(folder.name)) +
      tag('TotalCount', String(items.length)) +
      tag('ChildFolderCount', String(children)) +
      (folder.commitTime
        ? `<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag="0x670a" PropertyType="SystemTime"/><t:Value>${folder.commitTime}</t:Value></t:ExtendedProperty>`
        : '') +
      '<t:EffectiveRights><t:CreateAssociated>true</t:CreateAssociated><t:CreateContents>true</t:CreateContents></t:EffectiveRights>' +
      tag('UnreadCount', String(unread)) +
      `</t:${folder.element}>`
    );
  }

  opGetFolder(element: XmlElement): string {
    const refs = xmlChild(element, 'FolderIds')?.children ?? [];
    return messages(
      refs
        .map((ref) => {
          const folder = this.folderByRef(ref);
          return folder ? okMessage('GetFolder', '<m:Folders>' + this.folderXml(folder) + '</m:Folders>') : errorMessage('GetFolder', 'ErrorFolderNotFound');
        })
        .join(''),
    );
  }

  opFindFolder(element: XmlElement): string {
    const parent = this.folderByRef(xmlChild(element, 'ParentFolderIds')!.children[0]!);
    if (!parent) return messages(errorMessage('FindFolder', 'ErrorFolderNotFound'));
    const below: FakeFolder[] = [];
    const walk = (id: string) => {
      for (const folder of this.folders.filter((f) => f.parentId === id)) {
        below.push(folder);
        if (element.attrs.Traversal === 'Deep') walk(folder.id);
      }
    };
    walk(parent.id);
    const view = xmlChild(element, 'IndexedPageFolderView');
    const offset = Number(view?.attrs.Offset ?? 0);
    const max = Number(view?.attrs.MaxEntriesReturned ?? 1000);
    const page = below.slice(offset, offset + max);
    const last = offset + page.length >= below.length;
    return messages(
      okMessage(
        'FindFolder',
        `<m:RootFolder IndexedPagingOffset="${offset + page.length}" TotalItemsInView="${below.length}" IncludesLastItemInRange="${last}"><t:Folders>` +
          page.map((f) => this.folderXml(f)).join('') +
          '</t:Folders></m:RootFolder>',
      ),
    );
  }

  opCreateFolder(element: XmlElement): string {
    const parent = this.folderByRef(xmlChild(element, 'ParentFolderId')!.children[0]!)!;
    const name = xmlFind(element, 'DisplayName')?.text ?? '';
    const folder = this.addFolder({ name, parentId: parent.id });
    return messages(okMessage('CreateFolder', `<m:Folders><t:Folder><t:FolderId Id="${folder.id}" ChangeKey="ck"/></t:Folder></m:Folders>`));
  }

  opSyncFolderItems(element: XmlElement): string {
    const folder = this.folderByRef(xmlChild(element, 'SyncFolderId')!.children[0]!);
    if (!folder) return messages(errorMessage('SyncFolderItems', 'ErrorFolderNotFound'));
    const max = Number(xmlChild(element, 'MaxChangesReturned')?.text ?? 512);
    const given = xmlChild(element, 'SyncState')?.text;
    let start: { generation: number; seq: number; offset: number; listing: boolean };
    if (given) {
      const [generation, seq, offset, listing] = given.split(':').map(Number);
      if (generation !== this.generation) return messages(errorMessage('SyncFolderItems', 'ErrorInvalidSyncStateData'));
      start = { generation: generation!, seq: seq!, offset: offset!, listing: listing === 1 };
    } else {
      start = { generation: this.generation, seq: this.seq, offset: 0, listing: true };
    }
    const out: { kind: Change['kind']; item: FakeItem | undefined; id: string }[] = [];
    let state: string;
    let last: boolean;
    if (start.listing) {
      const all = this.inFolder(folder.id).sort((a, b) => a.id.localeCompare(b.id, 'en', { numeric: true }));
      const page = all.slice(start.offset, start.offset + max);
      for (const item of page) out.push({ kind: 'Create', item, id: item.id });
      const done = start.offset + page.length >= all.length;
      state = done ? `${this.generation}:${start.seq}:0:0` : `${this.generation}:${start.seq}:${start.offset + page.length}:1`;
      last = done && !this.changes.some((c) => c.seq > start.seq && c.folderId === folder.id);
    } else {
      const pending = this.changes.filter((c) => c.seq > start.seq && c.folderId === folder.id);
      const page = pending.slice(0, max);
      for (const change of page) out.push({ kind: change.kind, item: this.items.get(change.itemId), id: change.itemId });
      const upTo = page.length > 0 ? page[page.length - 1]!.seq : start.seq;
      state = `${this.generation}:${upTo}:0:0`;
      last = page.length >= pending.length;
    }
    const changes = out
      .map(({ kind, item, id }) => {
        if (kind === 'Delete') return `<t:Delete><t:ItemId Id="${text(id)}"/></t:Delete>`;
        if (kind === 'ReadFlagChange') return `<t:ReadFlagChange><t:ItemId Id="${text(id)}"/><t:IsRead>${item?.fields.IsRead ?? 'true'}</t:IsRead></t:ReadFlagChange>`;
        return `<t:${kind}><t:${item?.kind ?? 'Message'}><t:ItemId Id="${text(id)}" ChangeKey="ck"/></t:${item?.kind ?? 'Message'}></t:${kind}>`;
      })
      .join('');
    return messages(
      okMessage('SyncFolderItems', `<m:SyncState>${state}</m:SyncState><m:IncludesLastItemInRange>${last}</m:IncludesLastItemInRange><m:Changes>${changes}</m:Changes>`),
    );
  }

  itemXml(item: FakeItem, options: { mime: boolean }): string {
    const parts: string[] = [];
    if (options.mime && item.mime !== undefined) parts.push(tag('MimeContent', item.mime, ' CharacterSet="UTF-8"'));
    parts.push(`<t:ItemId Id="${text(item.id)}" ChangeKey="ck"/>`);
    if (item.parentFolderInAnswer) parts.push(`<t:ParentFolderId Id="${text(item.folderId)}"/>`);
    for (const [name, value] of Object.entries(item.fields)) parts.push(tag(name, text(value)));
    if (item.body) parts.push(tag('Body', text(item.body.text), ` BodyType="${item.body.type}"`));
    if (item.categories) parts.push(tag('Categories', item.categories.map((c) => tag('String', text(c))).join('')));
    if (item.attachments) {
      parts.push(
        tag(
          'Attachments',
          item.attachments
            .map((a) =>
              tag(a.kind, `<t:AttachmentId Id="${text(a.id)}"/>` + tag('Name', text(a.name)) + (a.contentType ? tag('ContentType', text(a.contentType)) : '') + tag('Size', String(a.content.length)) + tag('IsInline', 'false')),
            )
            .join(''),
        ),
      );
    }
    if (item.headers) {
      parts.push(tag('InternetMessageHeaders', Object.entries(item.headers).map(([n, v]) => `<t:InternetMessageHeader HeaderName="${text(n)}">${text(v)}</t:InternetMessageHeader>`).join('')));
      for (const [n, v] of Object.entries(item.headers)) {
        parts.push(`<t:ExtendedProperty><t:ExtendedFieldURI DistinguishedPropertySetId="InternetHeaders" PropertyName="${text(n)}" PropertyType="String"/><t:Value>${text(v)}</t:Value></t:ExtendedProperty>`);
      }
    }
    for (const [tagNumber, value] of Object.entries(item.props ?? {})) {
      parts.push(`<t:ExtendedProperty><t:ExtendedFieldURI PropertyTag="0x${Number(tagNumber).toString(16)}" PropertyType="Integer"/><t:Value>${text(value)}</t:Value></t:ExtendedProperty>`);
    }
    if (item.from) parts.push(tag('From', boxXml(item.from)));
    if (item.to) parts.push(tag('ToRecipients', item.to.map(boxXml).join('')));
    if (item.cc) parts.push(tag('CcRecipients', item.cc.map(boxXml).join('')));
    if (item.organizer) parts.push(tag('Organizer', boxXml(item.organizer)));
    const attendees = (name: string, list: FakeAttendee[] | undefined) => {
      if (list && list.length > 0) {
        parts.push(tag(name, list.map((a) => tag('Attendee', boxXml(a) + tag('ResponseType', a.response ?? 'Unknown'))).join('')));
      }
    };
    attendees('RequiredAttendees', item.required);
    attendees('OptionalAttendees', item.optional);
    attendees('Resources', item.resources);
    if (item.emails) {
      parts.push(tag('EmailAddresses', item.emails.map((e, i) => `<t:Entry Key="EmailAddress${i + 1}">${text(e)}</t:Entry>`).join('')));
    }
    if (item.phones) parts.push(tag('PhoneNumbers', Object.entries(item.phones).map(([k, v]) => `<t:Entry Key="${k}">${text(v)}</t:Entry>`).join('')));
    if (item.address) {
      parts.push(tag('PhysicalAddresses', `<t:Entry Key="Business">${Object.entries(item.address).map(([k, v]) => tag(k, text(v))).join('')}</t:Entry>`));
    }
    return tag(item.kind, parts.join(''));
  }

  opGetItem(element: XmlElement): string {
    const shape = xmlChild(element, 'ItemShape');
    const asksFull = (xmlChild(shape, 'AdditionalProperties')?.children ?? []).some((c) => c.attrs.FieldURI === 'item:Preview');
    const mime = xmlChild(shape, 'IncludeMimeContent')?.text === 'true';
    const ids = xmlChild(element, 'ItemIds')?.children ?? [];
    return messages(
      ids
        .map((ref) => {
          if (asksFull && this.refuseFullShape) return errorMessage('GetItem', 'ErrorInvalidPropertyRequest');
          const id = ref.name === 'RecurringMasterItemId' ? ref.attrs.OccurrenceId : ref.attrs.Id;
          const item = this.items.get(id ?? '');
          return item ? okMessage('GetItem', '<m:Items>' + this.itemXml(item, { mime }) + '</m:Items>') : errorMessage('GetItem', 'ErrorItemNotFound');
        })
        .join(''),
    );
  }

  opGetAttachment(element: XmlElement): string {
    const id = xmlChild(element, 'AttachmentIds')?.children[0]?.attrs.Id;
    for (const item of this.items.values()) {
      const found = item.attachments?.find((a) => a.id === id);
      if (!found) continue;
      const inner =
        found.kind === 'FileAttachment'
          ? tag('FileAttachment', `<t:AttachmentId Id="${text(found.id)}"/>` + tag('Name', text(found.name)) + tag('Content', found.content))
          : tag('ItemAttachment', `<t:AttachmentId Id="${text(found.id)}"/>` + tag('Name', text(found.name)) + tag('Message', tag('MimeContent', found.content)));
      return messages(okMessage('GetAttachment', '<m:Attachments>' + inner + '</m:Attachments>'));
    }
    return messages(errorMessage('GetAttachment', 'ErrorAttachmentNotFound'));
  }

  private applyField(item: FakeItem, update: XmlElement): void {
    const uri = update.children[0]!;
    const value = update.children[1]?.children[0];
    const deleting = update.name === 'DeleteItemField';
    if (uri.name === 'ExtendedFieldURI') {
      const tagNumber = Number(uri.attrs.PropertyTag);
      item.props ??= {};
      if (deleting) delete item.props[tagNumber];
      else item.props[tagNumber] = xmlChild(value, 'Value')?.text ?? '';
      return;
    }
    const field = (uri.attrs.FieldURI ?? uri.attrs.FieldIndex ?? '').split(':')[1] ?? '';
    if (uri.name === 'IndexedFieldURI') {
      const key = uri.attrs.FieldIndex ?? '';
      const list = uri.attrs.FieldURI ?? '';
      if (list === 'contacts:EmailAddress') {
        item.emails ??= [];
        const index = Number(key.replace('EmailAddress', '')) - 1;
        if (deleting) item.emails[index] = '';
        else item.emails[index] = xmlFind(value, 'Entry')?.text ?? '';
        item.emails = item.emails.filter((e) => e !== undefined);
      } else if (list === 'contacts:PhoneNumber') {
        item.phones ??= {};
        if (deleting) delete item.phones[key];
        else item.phones[key] = xmlFind(value, 'Entry')?.text ?? '';
      } else if (list.startsWith('contacts:PhysicalAddress:')) {
        item.address ??= {};
        const part = list.split(':')[2]!;
        if (deleting) delete item.address[part];
        else item.address[part] = xmlFind(value, part)?.text ?? '';
      }
      return;
    }
    if (field === 'Categories') {
      item.categories = deleting ? [] : xmlChildren(value, 'String').map((s) => s.text);
    } else if (field === 'Body') {
      if (deleting) delete item.body;
      else item.body = { type: (value?.attrs.BodyType as 'Text' | 'HTML') ?? 'Text', text: value?.text ?? '' };
    } else if (field === 'RequiredAttendees' || field === 'OptionalAttendees' || field === 'Resources') {
      const list = xmlChildren(value, 'Attendee').map((a) => ({ name: xmlFind(a, 'Name')?.text ?? '', address: xmlFind(a, 'EmailAddress')?.text ?? '' }));
      const key = field === 'RequiredAttendees' ? 'required' : field === 'OptionalAttendees' ? 'optional' : 'resources';
      item[key] = deleting ? [] : list;
    } else if (deleting) {
      delete item.fields[field];
    } else {
      item.fields[field] = value?.text ?? '';
    }
  }

  opUpdateItem(element: XmlElement): string {
    const changes = xmlChild(element, 'ItemChanges')?.children ?? [];
    return messages(
      changes
        .map((change) => {
          const ref = change.children[0]!;
          const id = ref.name === 'RecurringMasterItemId' ? ref.attrs.OccurrenceId : ref.attrs.Id;
          const item = this.items.get(id ?? '');
          if (!item) return errorMessage('UpdateItem', 'ErrorItemNotFound');
          const updates = xmlChild(change, 'Updates')?.children ?? [];
          for (const update of updates) this.applyField(item, update);
          const readOnly = updates.length === 1 && updates[0]!.children[0]?.attrs.FieldURI === 'message:IsRead';
          this.log(readOnly ? 'ReadFlagChange' : 'Update', item.id, item.folderId);
          return okMessage('UpdateItem', `<m:Items><t:${item.kind}><t:ItemId Id="${item.id}" ChangeKey="ck2"/></t:${item.kind}></m:Items>`);
        })
        .join(''),
    );
  }

  opMoveItem(element: XmlElement): string {
    const target = this.folderByRef(xmlChild(element, 'ToFolderId')!.children[0]!);
    const ids = xmlChild(element, 'ItemIds')?.children ?? [];
    return messages(
      ids
        .map((ref) => {
          const item = this.items.get(ref.attrs.Id ?? '');
          if (!item || !target) return errorMessage('MoveItem', item ? 'ErrorFolderNotFound' : 'ErrorItemNotFound');
          this.relocate(item.id, target.id);
          return okMessage('MoveItem', `<m:Items><t:${item.kind}><t:ItemId Id="${item.id}" ChangeKey="ck3"/></t:${item.kind}></m:Items>`);
        })
        .join(''),
    );
  }

  opDeleteItem(element: XmlElement): string {
    const ids = xmlChild(element, 'ItemIds')?.children ?? [];
    return messages(
      ids
        .map((ref) => {
          if (!this.items.has(ref.attrs.Id ?? '')) return errorMessage('DeleteItem', 'ErrorItemNotFound');
          this.removeItem(ref.attrs.Id!);
          return okMessage('DeleteItem');
        })
        .join(''),
    );
  }

  opEmptyFolder(element: XmlElement): string {
    const folder = this.folderByRef(xmlChild(element, 'FolderIds')!.children[0]!);
    if (!folder) return messages(errorMessage('EmptyFolder', 'ErrorFolderNotFound'));
    for (const item of this.inFolder(folder.id)) this.removeItem(item.id);
    return messages(okMessage('EmptyFolder'));
  }

  private matches(item: FakeItem, restriction: XmlElement | undefined, query: string | undefined): boolean {
    if (query !== undefined) {
      const needle = query.toLowerCase();
      return [item.fields.Subject, item.body?.text, item.from?.address, item.from?.name].some((v) => (v ?? '').toLowerCase().includes(needle));
    }
    if (!restriction) return true;
    const test = (node: XmlElement): boolean => {
      if (node.name === 'Or') return node.children.some(test);
      if (node.name === 'And') return node.children.every(test);
      if (node.name === 'IsEqualTo') {
        const field = (node.children[0]?.attrs.FieldURI ?? '').split(':')[1] ?? '';
        return (item.fields[field] ?? '') === xmlFind(node, 'Constant')?.attrs.Value;
      }
      if (node.name === 'Contains') {
        const needle = (xmlChild(node, 'Constant')?.attrs.Value ?? '').toLowerCase();
        const uri = node.children[0]!;
        const value =
          uri.attrs.FieldURI === 'item:Subject' ? item.fields.Subject
            : uri.attrs.FieldURI === 'item:Body' ? item.body?.text
              : uri.attrs.PropertyTag && Number(uri.attrs.PropertyTag) === 0x0c1f ? item.from?.address
                : uri.attrs.PropertyTag && Number(uri.attrs.PropertyTag) === 0x0c1a ? item.from?.name : '';
        return (value ?? '').toLowerCase().includes(needle);
      }
      return false;
    };
    return restriction.children.every(test);
  }

  opFindItem(element: XmlElement): string {
    const refs = xmlChild(element, 'ParentFolderIds')?.children ?? [];
    const folderIds = refs.map((ref) => this.folderByRef(ref)?.id);
    let found = [...this.items.values()].filter((item) => folderIds.includes(item.folderId));
    const calendarView = xmlChild(element, 'CalendarView');
    if (calendarView) {
      const from = calendarView.attrs.StartDate ?? '';
      const to = calendarView.attrs.EndDate ?? '';
      found = found.filter((item) => item.kind === 'CalendarItem' && (item.fields.Start ?? '') < to && (item.fields.End ?? item.fields.Start ?? '') > from);
      found = found.slice(0, Number(calendarView.attrs.MaxEntriesReturned ?? 1000));
    } else {
      const query = xmlChild(element, 'QueryString')?.text;
      found = found.filter((item) => this.matches(item, xmlChild(element, 'Restriction'), query));
      found.sort((a, b) => (b.fields.DateTimeReceived ?? '').localeCompare(a.fields.DateTimeReceived ?? ''));
    }
    const view = xmlChild(element, 'IndexedPageItemView');
    const offset = Number(view?.attrs.Offset ?? 0);
    const page = view ? found.slice(offset, offset + Number(view.attrs.MaxEntriesReturned ?? 1000)) : found;
    const last = offset + page.length >= found.length;
    return messages(
      okMessage(
        'FindItem',
        `<m:RootFolder TotalItemsInView="${found.length}" IncludesLastItemInRange="${last}"><t:Items>` +
          page.map((item) => `<t:${item.kind}><t:ItemId Id="${item.id}" ChangeKey="ck"/></t:${item.kind}>`).join('') +
          '</t:Items></m:RootFolder>',
      ),
    );
  }

  private createFrom(kind: FakeItem['kind'], source: XmlElement, folderId: string): FakeItem {
    const item: FakeItem = { id: this.newId(), folderId, kind, fields: {} };
    for (const child of source.children) {
      if (child.children.length === 0 && !['Body', 'MimeContent'].includes(child.name)) item.fields[child.name] = child.text;
    }
    const body = xmlChild(source, 'Body');
    if (body) item.body = { type: (body.attrs.BodyType as 'Text' | 'HTML') ?? 'Text', text: body.text };
    const people = (name: string) =>
      xmlChildren(xmlChild(source, name), 'Attendee').map((a) => ({ name: xmlFind(a, 'Name')?.text ?? '', address: xmlFind(a, 'EmailAddress')?.text ?? '' }));
    if (kind === 'CalendarItem') {
      item.required = people('RequiredAttendees');
      item.optional = people('OptionalAttendees');
      item.resources = people('Resources');
      item.fields.CalendarItemType = xmlChild(source, 'Recurrence') ? 'RecurringMaster' : 'Single';
      item.fields.MyResponseType = 'Organizer';
    }
    if (kind === 'Contact') {
      item.emails = xmlChildren(xmlChild(source, 'EmailAddresses'), 'Entry').map((e) => e.text);
      const phones = xmlChildren(xmlChild(source, 'PhoneNumbers'), 'Entry');
      if (phones.length > 0) item.phones = Object.fromEntries(phones.map((e) => [e.attrs.Key ?? '', e.text]));
      const address = xmlChild(xmlChild(source, 'PhysicalAddresses'), 'Entry');
      if (address) item.address = Object.fromEntries(address.children.map((c) => [c.name, c.text]));
      const salutation = xmlChildren(source, 'ExtendedProperty').find((p) => Number(xmlChild(p, 'ExtendedFieldURI')?.attrs.PropertyTag) === 0x3a45);
      if (salutation) item.props = { 0x3a45: xmlChild(salutation, 'Value')?.text ?? '' };
    }
    const mime = xmlChild(source, 'MimeContent')?.text;
    if (mime !== undefined) {
      item.mime = mime;
      const raw = new TextDecoder().decode(Uint8Array.from(atob(mime), (c) => c.charCodeAt(0)));
      const head = raw.split('\r\n\r\n')[0] ?? '';
      const header = (name: string) => new RegExp('^' + name + ':\\s*(.*)$', 'im').exec(head)?.[1]?.trim();
      item.fields.Subject = header('Subject') ?? '';
      item.fields.IsRead = 'true';
      item.fields.DateTimeReceived = new Date().toISOString();
      const to = header('To');
      if (to) item.to = to.split(',').map((a) => ({ name: '', address: a.replace(/.*</, '').replace(/>.*/, '').trim() }));
      const messageId = header('Message-ID');
      if (messageId) item.fields.InternetMessageId = messageId;
    }
    const bcc = xmlChild(source, 'BccRecipients');
    if (bcc) item.bcc = xmlChildren(bcc, 'Mailbox').map((m) => ({ name: xmlChild(m, 'Name')?.text ?? '', address: xmlChild(m, 'EmailAddress')?.text ?? '' }));
    return item;
  }

  opCreateItem(element: XmlElement): string {
    const savedRef = xmlChild(element, 'SavedItemFolderId')?.children[0];
    const saved = savedRef ? this.folderByRef(savedRef) : undefined;
    const list = xmlChild(element, 'Items')?.children ?? [];
    return messages(
      list
        .map((source) => {
          if (['AcceptItem', 'TentativelyAcceptItem', 'DeclineItem', 'CancelCalendarItem'].includes(source.name)) {
            const ref = xmlChild(source, 'ReferenceItemId')?.attrs.Id ?? '';
            return this.items.has(ref) ? okMessage('CreateItem', '<m:Items/>') : errorMessage('CreateItem', 'ErrorItemNotFound');
          }
          const kind = source.name as FakeItem['kind'];
          const fallback = kind === 'CalendarItem' ? 'calendar' : kind === 'Contact' ? 'contacts' : element.attrs.MessageDisposition === 'SaveOnly' ? 'drafts' : 'sentitems';
          const folder = saved ?? this.folderOf(fallback);
          const item = this.createFrom(kind, source, folder.id);
          this.items.set(item.id, item);
          this.log('Create', item.id, item.folderId);
          return okMessage('CreateItem', `<m:Items><t:${kind}><t:ItemId Id="${item.id}" ChangeKey="ck"/></t:${kind}></m:Items>`);
        })
        .join(''),
    );
  }

  opGetUserOofSettings(): string {
    const o = this.oof;
    return (
      '<m:ResponseMessage ResponseClass="Success"><m:ResponseCode>NoError</m:ResponseCode></m:ResponseMessage>' +
      `<t:OofSettings><t:OofState>${o.state}</t:OofState><t:ExternalAudience>All</t:ExternalAudience>` +
      `<t:Duration><t:StartTime>${o.start}</t:StartTime><t:EndTime>${o.end}</t:EndTime></t:Duration>` +
      `<t:InternalReply><t:Message>${text(o.internal)}</t:Message></t:InternalReply><t:ExternalReply><t:Message>${text(o.external)}</t:Message></t:ExternalReply></t:OofSettings>` +
      '<m:AllowExternalOof>All</m:AllowExternalOof>'
    );
  }

  opSetUserOofSettings(element: XmlElement): string {
    const settings = xmlChild(element, 'UserOofSettings');
    this.oof = {
      state: xmlChild(settings, 'OofState')?.text ?? 'Disabled',
      internal: xmlFind(xmlChild(settings, 'InternalReply'), 'Message')?.text ?? '',
      external: xmlFind(xmlChild(settings, 'ExternalReply'), 'Message')?.text ?? '',
      start: xmlFind(settings, 'StartTime')?.text ?? '',
      end: xmlFind(settings, 'EndTime')?.text ?? '',
    };
    return '<m:ResponseMessage ResponseClass="Success"><m:ResponseCode>NoError</m:ResponseCode></m:ResponseMessage>';
  }

  opGetUserAvailability(element: XmlElement): string {
    const boxes = xmlChildren(xmlChild(element, 'MailboxDataArray'), 'MailboxData');
    const answers = boxes.map((box) => {
      const address = (xmlFind(box, 'Address')?.text ?? '').toLowerCase();
      const events = this.availability.get(address);
      if (!events) return '<m:FreeBusyResponse><m:ResponseMessage ResponseClass="Error"><m:MessageText>x</m:MessageText><m:ResponseCode>ErrorMailRecipientNotFound</m:ResponseCode></m:ResponseMessage></m:FreeBusyResponse>';
      return (
        '<m:FreeBusyResponse><m:ResponseMessage ResponseClass="Success"><m:ResponseCode>NoError</m:ResponseCode></m:ResponseMessage><m:FreeBusyView>' +
        '<t:FreeBusyViewType>FreeBusy</t:FreeBusyViewType><t:CalendarEventArray>' +
        events.map((e) => `<t:CalendarEvent><t:StartTime>${e.start}</t:StartTime><t:EndTime>${e.end}</t:EndTime><t:BusyType>${e.type}</t:BusyType></t:CalendarEvent>`).join('') +
        '</t:CalendarEventArray><t:WorkingHours><t:WorkingPeriodArray><t:WorkingPeriod><t:DayOfWeek>Monday Tuesday Wednesday Thursday Friday</t:DayOfWeek>' +
        '<t:StartTimeInMinutes>480</t:StartTimeInMinutes><t:EndTimeInMinutes>1020</t:EndTimeInMinutes></t:WorkingPeriod></t:WorkingPeriodArray></t:WorkingHours>' +
        '</m:FreeBusyView></m:FreeBusyResponse>'
      );
    });
    return '<m:FreeBusyResponseArray>' + answers.join('') + '</m:FreeBusyResponseArray>';
  }

  opGetRoomLists(): Classed {
    return classed(
      'Success',
      'NoError',
      '<m:RoomLists>' + this.roomLists.map((l) => `<t:Address><t:Name>${text(l.name)}</t:Name><t:EmailAddress>${text(l.address)}</t:EmailAddress></t:Address>`).join('') + '</m:RoomLists>',
    );
  }

  opGetRooms(element: XmlElement): Classed {
    const address = xmlFind(element, 'EmailAddress')?.text ?? '';
    const list = this.roomLists.find((l) => l.address === address);
    if (!list) return classed('Error', 'ErrorNameResolutionNoResults');
    return classed(
      'Success',
      'NoError',
      '<m:Rooms>' + list.rooms.map((r) => `<t:Room><t:Id><t:Name>${text(r.name)}</t:Name><t:EmailAddress>${text(r.address)}</t:EmailAddress></t:Id></t:Room>`).join('') + '</m:Rooms>',
    );
  }

  private directoryHits(query: string): (Box & { company?: string })[] {
    const needle = query.toLowerCase();
    return this.directory.filter((p) => (p.name + ' ' + p.address).toLowerCase().includes(needle));
  }

  opFindPeople(element: XmlElement): Classed {
    if (this.refuseFindPeople) return classed('Error', 'ErrorInvalidRequest');
    const hits = this.directoryHits(xmlChild(element, 'QueryString')?.text ?? '');
    return classed(
      'Success',
      'NoError',
      '<m:People>' +
      hits
        .map((p) => `<t:Persona><t:DisplayName>${text(p.name)}</t:DisplayName><t:EmailAddress><t:EmailAddress>${text(p.address)}</t:EmailAddress></t:EmailAddress>${p.company ? tag('CompanyName', text(p.company)) : ''}</t:Persona>`)
        .join('') +
        '</m:People>',
    );
  }

  opResolveNames(element: XmlElement): string {
    const hits = this.directoryHits(xmlChild(element, 'UnresolvedEntry')?.text ?? '');
    if (hits.length === 0) return messages(errorMessage('ResolveNames', 'ErrorNameResolutionNoResults'));
    return messages(
      `<m:ResolveNamesResponseMessage ResponseClass="${hits.length > 1 ? 'Warning' : 'Success'}"><m:ResponseCode>${hits.length > 1 ? 'ErrorNameResolutionMultipleResults' : 'NoError'}</m:ResponseCode><m:ResolutionSet TotalItemsInView="${hits.length}">` +
        hits
          .map((p) => `<t:Resolution>${boxXml(p)}<t:Contact><t:DisplayName>${text(p.name)}</t:DisplayName>${p.company ? tag('CompanyName', text(p.company)) : ''}</t:Contact></t:Resolution>`)
          .join('') +
        '</m:ResolutionSet></m:ResolveNamesResponseMessage>',
    );
  }
}

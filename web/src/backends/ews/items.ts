/**
 * Reading mail items of an Exchange mailbox: the context every mail module
 * of the connector shares, the message shape and the message reader (GetItem
 * in chunks of 100, falling back for good to a lean shape once the server
 * refuses the full one), bodies with their headers, attachment lists and the
 * bytes of attachments and whole messages. Kept apart from the connector
 * class so that sync, search and the folder jobs read messages the same way.
 */
import { NotFoundError, markText, scopedId, withText } from '../../core/errors.ts';
import { headerSignals } from '../../store/classSignals.ts';
import type { AttachmentInfo, MailAccount, MailBody, MailMessage } from '../../store/types.ts';
import { bodyHeaderFields } from '../imap/helpers.ts';
import {
  EwsError,
  ewsResponseError,
  extendedTagRef,
  extendedValue,
  fieldRef,
  folderRef,
  internetHeaderRef,
  isEwsSchemaProblem,
  itemRef,
  readId,
  readMailbox,
  readMailboxes,
  type EwsService,
} from './service.ts';
import { xmlChild, xmlChildren, xmlEscape, xmlFind, type XmlElement } from './xml.ts';

export const TEXT_NO_ATTACHMENT_CONTENT = markText('Anhang ohne Inhalt');
export const TEXT_NO_MIME_CONTENT = markText('Mail ohne MIME-Inhalt');

/** What the mail modules need of the connector. */
export interface EwsMailContext {
  readonly account: MailAccount;
  readonly service: EwsService;
  /** The shared mailbox's address; absent for the user's own mailbox. */
  readonly mailbox: string | undefined;
  /** Set once the server refused the full message shape; never reset. */
  lean: boolean;
}

export const PROP_FLAG = 0x1090;
export const PROP_VERB = 0x1081;
export const PROP_VERB_AT = 0x1082;
export const PROP_ICON = 0x1080;
export const PROP_COMMIT_TIME = 0x670a;
export const PROP_SENDER_ADDRESS = 0x0c1f;
export const PROP_SENDER_NAME = 0x0c1a;

export const SIGNAL_HEADER_NAMES = ['List-Id', 'List-Unsubscribe', 'Precedence', 'Auto-Submitted', 'Feedback-ID'];
const CHUNK = 100;

const LEAN_FIELDS = [
  'item:Subject',
  'item:DateTimeReceived',
  'item:HasAttachments',
  'item:Importance',
  'item:Categories',
  'item:ItemClass',
  'message:From',
  'message:ToRecipients',
  'message:CcRecipients',
  'message:IsRead',
  'message:InternetMessageId',
];

export function messageShape(lean: boolean): string {
  const fields = lean ? LEAN_FIELDS : [...LEAN_FIELDS, 'item:Preview', 'item:ConversationId'];
  const props = [extendedTagRef(PROP_FLAG, 'Integer'), extendedTagRef(PROP_VERB, 'Integer'), extendedTagRef(PROP_VERB_AT, 'SystemTime')];
  const headers = lean ? [] : SIGNAL_HEADER_NAMES.map(internetHeaderRef);
  return (
    '<m:ItemShape><t:BaseShape>IdOnly</t:BaseShape><t:AdditionalProperties>' +
    fields.map(fieldRef).join('') +
    props.join('') +
    headers.join('') +
    '</t:AdditionalProperties></m:ItemShape>'
  );
}

export function chunks<T>(list: readonly T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

export function itemIdsXml(ids: readonly string[]): string {
  return '<m:ItemIds>' + ids.map(itemRef).join('') + '</m:ItemIds>';
}

/** An own folder reference: a distinguished name ("@inbox") carries the shared mailbox. */
export function ownFolder(ctx: EwsMailContext, folder: string): string {
  return folderRef(folder, ctx.mailbox);
}

export function isError(message: XmlElement): boolean {
  return message.attrs.ResponseClass === 'Error';
}

/** The first item of a response message's Items. */
export function firstItem(message: XmlElement | undefined): XmlElement | undefined {
  return xmlChild(message, 'Items')?.children[0];
}

/** Base64 text as bytes; white space is ignored. */
export function base64Bytes(text: string): Uint8Array {
  const binary = atob(text.replace(/\s+/g, ''));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

const VERBS: Record<string, MailMessage['lastVerb']> = { '102': 'reply', '103': 'replyAll', '104': 'forward' };

function signalsOf(item: XmlElement) {
  return headerSignals((name) => extendedValue(item, name));
}

export function mapMessage(ctx: EwsMailContext, item: XmlElement, folderRemoteId?: string): MailMessage | undefined {
  const id = readId(item)?.id;
  if (!id) return undefined;
  const accountId = ctx.account.id;
  const text = (name: string) => xmlChild(item, name)?.text;
  const internetMessageId = text('InternetMessageId')?.trim();
  const parent = readId(item, 'ParentFolderId')?.id;
  const message: MailMessage = {
    id: scopedId(accountId, id),
    accountId,
    remoteId: id,
    folderId: scopedId(accountId, parent ?? folderRemoteId ?? ''),
    conversationId: xmlChild(item, 'ConversationId')?.attrs.Id || internetMessageId || id,
    subject: text('Subject') ?? '',
    from: readMailbox(xmlChild(item, 'From')) ?? { name: '', address: '' },
    to: readMailboxes(xmlChild(item, 'ToRecipients')),
    cc: readMailboxes(xmlChild(item, 'CcRecipients')),
    receivedAt: text('DateTimeReceived') || '1970-01-01T00:00:00.000Z',
    preview: (text('Preview') ?? '').trim(),
    isRead: text('IsRead') === 'true',
    isFlagged: extendedValue(item, PROP_FLAG) === '2',
    hasAttachments: text('HasAttachments') === 'true',
  };
  if (internetMessageId) message.internetMessageId = internetMessageId;
  const categories = xmlChildren(xmlChild(item, 'Categories'), 'String')
    .map((s) => s.text)
    .filter((s) => s !== '');
  if (categories.length > 0) message.categories = categories;
  const importance = text('Importance')?.toLowerCase();
  if (importance === 'low' || importance === 'high') message.importance = importance;
  const verb = VERBS[extendedValue(item, PROP_VERB)?.trim() ?? ''];
  const verbAt = extendedValue(item, PROP_VERB_AT);
  if (verb && verbAt) {
    message.lastVerb = verb;
    message.lastVerbAt = verbAt;
  }
  const signals = signalsOf(item);
  if (Object.keys(signals).length > 0) message.classSignals = signals;
  return message;
}

/** Whether one answer shows that the server refuses the full shape. */
function refusesShape(messages: XmlElement[]): boolean {
  return messages.some((message) => isError(message) && isEwsSchemaProblem(ewsResponseError(message)));
}

/** The messages of these item ids, skipping items that vanished. */
export async function readMessages(ctx: EwsMailContext, ids: readonly string[], folderRemoteId?: string): Promise<MailMessage[]> {
  const found: MailMessage[] = [];
  for (const chunk of chunks(ids, CHUNK)) {
    let messages: XmlElement[];
    for (;;) {
      const lean = ctx.lean;
      const body = '<m:GetItem>' + messageShape(lean) + itemIdsXml(chunk) + '</m:GetItem>';
      try {
        messages = (await ctx.service.call('GetItem', body)).messages;
      } catch (err) {
        if (!lean && isEwsSchemaProblem(err)) {
          ctx.lean = true;
          continue;
        }
        throw err;
      }
      if (!lean && refusesShape(messages)) {
        ctx.lean = true;
        continue;
      }
      break;
    }
    found.push(...collectItems(messages, (item) => mapMessage(ctx, item, folderRemoteId)));
  }
  return found;
}

/** The mapped first items of GetItem answers; vanished items are skipped, other errors thrown. */
export function collectItems<T>(messages: XmlElement[], map: (item: XmlElement) => T | undefined): T[] {
  const found: T[] = [];
  for (const message of messages) {
    if (isError(message)) {
      const error = ewsResponseError(message);
      if (error instanceof NotFoundError) continue;
      throw error;
    }
    const item = firstItem(message);
    const mapped = item && map(item);
    if (mapped) found.push(mapped);
  }
  return found;
}

/** GetItem of these ids with one shape, in chunks of 100, mapped; vanished items are skipped. */
export async function getItems<T>(service: EwsService, shape: string, ids: readonly string[], map: (item: XmlElement) => T | undefined): Promise<T[]> {
  const found: T[] = [];
  for (const chunk of chunks(ids, CHUNK)) {
    const { messages } = await service.call('GetItem', '<m:GetItem>' + shape + itemIdsXml(chunk) + '</m:GetItem>');
    found.push(...collectItems(messages, map));
  }
  return found;
}

/** One item by GetItem with this shape; a vanished item is a NotFoundError. */
export async function getOneItem(ctx: EwsMailContext, id: string, shape: string): Promise<XmlElement> {
  const [message] = await ctx.service.callOk('GetItem', '<m:GetItem>' + shape + itemIdsXml([id]) + '</m:GetItem>');
  const item = firstItem(message);
  if (!item) throw new EwsError('ErrorEmptyResponse', 'GetItem');
  return item;
}

export async function readBody(ctx: EwsMailContext, message: MailMessage): Promise<MailBody> {
  const shape =
    '<m:ItemShape><t:BaseShape>IdOnly</t:BaseShape><t:BodyType>Best</t:BodyType><t:AdditionalProperties>' +
    fieldRef('item:Body') +
    fieldRef('item:InternetMessageHeaders') +
    '</t:AdditionalProperties></m:ItemShape>';
  const item = await getOneItem(ctx, message.remoteId, shape);
  const bodyElement = xmlChild(item, 'Body');
  const headers = xmlChildren(xmlChild(item, 'InternetMessageHeaders'), 'InternetMessageHeader');
  const lookup = (name: string): string | undefined => {
    const wanted = name.toLowerCase();
    return headers.find((header) => (header.attrs.HeaderName ?? '').toLowerCase() === wanted)?.text;
  };
  const body: MailBody = {
    messageId: message.id,
    contentType: (bodyElement?.attrs.BodyType ?? '').toLowerCase() === 'html' ? 'html' : 'text',
    content: bodyElement?.text ?? '',
  };
  Object.assign(body, bodyHeaderFields(lookup));
  if (body.references) body.references = body.references.slice(0, 4000);
  const signals = headerSignals(lookup);
  if (Object.keys(signals).length > 0) body.classSignals = signals;
  return body;
}

export async function readAttachments(ctx: EwsMailContext, message: MailMessage): Promise<AttachmentInfo[]> {
  const shape =
    '<m:ItemShape><t:BaseShape>IdOnly</t:BaseShape><t:AdditionalProperties>' +
    fieldRef('item:Attachments') +
    '</t:AdditionalProperties></m:ItemShape>';
  const item = await getOneItem(ctx, message.remoteId, shape);
  const list: AttachmentInfo[] = [];
  for (const attachment of xmlChild(item, 'Attachments')?.children ?? []) {
    const id = xmlChild(attachment, 'AttachmentId')?.attrs.Id;
    if (!id) continue;
    const text = (name: string) => xmlChild(attachment, name)?.text;
    let name = text('Name')?.trim() || 'Anhang';
    let contentType = text('ContentType') || 'application/octet-stream';
    if (attachment.name === 'ItemAttachment') {
      if (!name.toLowerCase().endsWith('.eml')) name += '.eml';
      contentType = 'message/rfc822';
    }
    const info: AttachmentInfo = { id, name, contentType, size: Number(text('Size')) || 0, isInline: text('IsInline') === 'true' };
    const contentId = text('ContentId')?.replace(/[<>]/g, '').trim();
    if (contentId) info.contentId = contentId;
    list.push(info);
  }
  return list;
}

export async function readAttachment(ctx: EwsMailContext, attachment: AttachmentInfo): Promise<Uint8Array> {
  const body =
    '<m:GetAttachment><m:AttachmentShape><t:IncludeMimeContent>true</t:IncludeMimeContent></m:AttachmentShape>' +
    `<m:AttachmentIds><t:AttachmentId Id="${xmlEscape(attachment.id)}"/></m:AttachmentIds></m:GetAttachment>`;
  const [message] = await ctx.service.callOk('GetAttachment', body);
  const first = xmlChild(message, 'Attachments')?.children[0];
  const content = xmlChild(first, 'Content')?.text ?? xmlFind(first, 'MimeContent')?.text;
  if (content === undefined) throw withText(new NotFoundError(TEXT_NO_ATTACHMENT_CONTENT), TEXT_NO_ATTACHMENT_CONTENT);
  return base64Bytes(content);
}

export async function readRawMessage(ctx: EwsMailContext, message: MailMessage): Promise<Uint8Array> {
  const shape = '<m:ItemShape><t:BaseShape>IdOnly</t:BaseShape><t:IncludeMimeContent>true</t:IncludeMimeContent></m:ItemShape>';
  const item = await getOneItem(ctx, message.remoteId, shape);
  const content = xmlChild(item, 'MimeContent')?.text;
  if (content === undefined) throw withText(new NotFoundError(TEXT_NO_MIME_CONTENT), TEXT_NO_MIME_CONTENT);
  return base64Bytes(content);
}

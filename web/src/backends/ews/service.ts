/**
 * The SOAP client of one Exchange account: it wraps an operation's body in
 * the envelope, sends it through the account's `EwsTransport` with the
 * credentials read afresh for every attempt (a changed password counts at
 * once), reads the answer with our XML reader and turns SOAP faults and EWS
 * response codes into the shared error classes: busy servers into
 * `TransientError`, missing items into `NotFoundError`, schema problems
 * into `UnsupportedError`, everything else into `EwsError`. It starts with
 * schema version Exchange2013_SP1 and falls back once, for good, to
 * Exchange2010_SP2 when the server refuses the version. `ewsServiceFor`
 * keeps one service per account, server and pin for the page's life, so
 * the fallback and the transport's signed-in connections are shared.
 */
import type { EwsAccountRecord, EwsCredentials } from '../../core/accounts.ts';
import { markText, NotFoundError, TransientError, UnsupportedError, withText } from '../../core/errors.ts';
import { transportForAccount, type EwsTransport } from './transport.ts';
import { parseXml, xmlChild, xmlChildren, xmlEscape, xmlFind, XmlError, type XmlElement } from './xml.ts';

export const EWS_VERSION = 'Exchange2013_SP1';
export const EWS_FALLBACK_VERSION = 'Exchange2010_SP2';

export const TEXT_NO_EWS_HERE = markText(
  'Unter dieser Adresse antwortet kein Exchange-Dienst (EWS). Bitte die Server-Adresse prüfen.',
);
export const TEXT_SERVER_ERROR = markText('{provider}-Fehler {status}');
export const TEXT_UNEXPECTED_ANSWER = markText('Unerwartete Antwort des Servers ({details})');
export const TEXT_BUSY = markText('{provider} ist gerade überlastet – neuer Versuch in {seconds} Sekunden');
export const TEXT_NO_ACCESS = markText('Kein Zugriff – das Postfach oder der Ordner ist für Sie nicht freigegeben ({code}).');
export const TEXT_NO_MAILBOX = markText('Postfach nicht gefunden ({code}).');
export const TEXT_SEND_AS = markText(
  'Senden mit dieser Absenderadresse ist nicht erlaubt (Recht „Senden als“ bzw. „Senden im Auftrag“ fehlt).',
);
export const TEXT_QUOTA = markText('Das Postfach ist voll.');
export const TEXT_TOO_BIG = markText('Die Mail ist für den Server zu groß.');

const NS_SOAP = 'http://schemas.xmlsoap.org/soap/envelope/';
const NS_TYPES = 'http://schemas.microsoft.com/exchange/services/2006/types';
const NS_MESSAGES = 'http://schemas.microsoft.com/exchange/services/2006/messages';

export class EwsError extends Error {
  constructor(
    readonly code: string,
    message?: string,
  ) {
    super(message || code);
    this.name = 'EwsError';
  }
}

const BUSY = new Set([
  'ErrorServerBusy',
  'ErrorTimeoutExpired',
  'ErrorMailboxStoreUnavailable',
  'ErrorConnectionFailed',
  'ErrorInternalServerTransientError',
  'ErrorMailboxMoveInProgress',
  'ErrorBatchProcessingStopped',
]);
const NOT_FOUND = new Set([
  'ErrorItemNotFound',
  'ErrorFolderNotFound',
  'ErrorInvalidIdMalformed',
  'ErrorAttachmentNotFound',
  'ErrorCalendarOccurrenceIsDeletedFromRecurrence',
]);
const SCHEMA_PROBLEM = new Set([
  'ErrorSchemaValidation',
  'ErrorInvalidRequest',
  'ErrorInvalidPropertyRequest',
  'ErrorInvalidServerVersion',
  'ErrorUnsupportedQueryFilter',
  'ErrorQueryFilterTooLong',
  'ErrorInvalidOperation',
  'ErrorUnsupportedPathForQuery',
  'ErrorInvalidExtendedPropertyValue',
  'ErrorNotSupported',
]);
const NO_ACCESS = new Set(['ErrorAccessDenied', 'ErrorDelegateNoUser', 'ErrorNoPublicFolderReplicaAvailable']);
const NO_MAILBOX = new Set(['ErrorNonExistentMailbox', 'ErrorMailRecipientNotFound']);

export interface ServerVersion {
  major: number;
  minor: number;
  build: number;
  label: string;
}

export interface EwsCallResult {
  response: XmlElement;
  messages: XmlElement[];
  serverVersion?: ServerVersion;
}

export function ewsServerLabel(major: number, minor: number, build: number): string {
  if (major === 15 && minor === 2) return build >= 2562 ? 'Exchange Server Subscription Edition' : 'Exchange Server 2019';
  if (major === 15 && minor === 1) return 'Exchange Server 2016';
  if (major === 15 && minor === 0) return 'Exchange Server 2013';
  if (major === 14) return 'Exchange Server 2010';
  return `Exchange ${major}.${minor}`;
}

function busyError(retryMs: number): TransientError {
  return withText(new TransientError('', retryMs), TEXT_BUSY, { provider: 'Exchange', seconds: Math.ceil(retryMs / 1000) });
}

/** The error a response message with ResponseClass "Error" stands for (returned, not thrown). */
export function ewsResponseError(message: XmlElement): Error {
  const code = xmlChild(message, 'ResponseCode')?.text.trim() || 'ErrorUnknown';
  const text = xmlChild(message, 'MessageText')?.text ?? '';
  if (BUSY.has(code)) {
    const back = Number(xmlFind(xmlChild(message, 'MessageXml'), 'Value')?.text.trim());
    return busyError(Number.isFinite(back) && back > 0 ? back : 10_000);
  }
  if (NOT_FOUND.has(code)) return new NotFoundError(code + ': ' + text);
  const coded = (german: string) => withText(new EwsError(code), german, { code });
  if (NO_ACCESS.has(code)) return coded(TEXT_NO_ACCESS);
  if (NO_MAILBOX.has(code)) return coded(TEXT_NO_MAILBOX);
  if (code === 'ErrorSendAsDenied') return coded(TEXT_SEND_AS);
  if (code === 'ErrorQuotaExceeded') return coded(TEXT_QUOTA);
  if (code === 'ErrorMessageSizeExceeded') return coded(TEXT_TOO_BIG);
  return new EwsError(code, text);
}

/** Whether a caller should fall back to a simpler request or treat the feature as absent. */
export function isEwsSchemaProblem(error: unknown): boolean {
  return error instanceof UnsupportedError || (error instanceof EwsError && SCHEMA_PROBLEM.has(error.code));
}

export function ewsEnvelope(body: string, options: { version: string; timeZoneId?: string }): string {
  const zone = options.timeZoneId
    ? `<t:TimeZoneContext><t:TimeZoneDefinition Id="${xmlEscape(options.timeZoneId)}"/></t:TimeZoneContext>`
    : '';
  return (
    '<?xml version="1.0" encoding="utf-8"?>' +
    `<soap:Envelope xmlns:soap="${NS_SOAP}" xmlns:t="${NS_TYPES}" xmlns:m="${NS_MESSAGES}">` +
    `<soap:Header><t:RequestServerVersion Version="${xmlEscape(options.version)}"/>${zone}</soap:Header>` +
    `<soap:Body>${body}</soap:Body></soap:Envelope>`
  );
}

function readServerVersion(root: XmlElement): ServerVersion | undefined {
  const info = xmlFind(xmlChild(root, 'Header') ?? xmlFind(root, 'Header'), 'ServerVersionInfo');
  if (!info) return undefined;
  const major = Number(info.attrs.MajorVersion);
  if (!Number.isFinite(major) || major <= 0) return undefined;
  const minor = Number(info.attrs.MinorVersion) || 0;
  const build = Number(info.attrs.MajorBuildNumber) || 0;
  return { major, minor, build, label: ewsServerLabel(major, minor, build) };
}

/** Reads one SOAP answer of `operation`; throws what a fault or an unreadable answer means. */
export function readEwsAnswer(status: number, body: string, operation: string): EwsCallResult {
  let root: XmlElement;
  try {
    root = parseXml(body);
  } catch (err) {
    if (status === 404) throw withText(new Error(TEXT_NO_EWS_HERE), TEXT_NO_EWS_HERE);
    if (status >= 500) throw withText(new TransientError(''), TEXT_SERVER_ERROR, { provider: 'Exchange', status });
    const details = err instanceof XmlError ? err.message : 'HTTP ' + status;
    throw withText(new Error(''), TEXT_UNEXPECTED_ANSWER, { details });
  }
  const soapBody = root.name === 'Body' ? root : xmlFind(root, 'Body');
  const fault = xmlChild(soapBody, 'Fault');
  if (fault) {
    const code =
      xmlFind(fault, 'ResponseCode')?.text.trim() || xmlChild(fault, 'faultcode')?.text.trim() || 'Fault';
    const text = xmlChild(fault, 'faultstring')?.text ?? '';
    if (code === 'ErrorInvalidServerVersion' || code.includes('ErrorSchemaValidation')) {
      throw new UnsupportedError(operation + ':' + code);
    }
    if (BUSY.has(code)) throw busyError(10_000);
    throw new EwsError(code, text);
  }
  const response = xmlChild(soapBody, operation + 'Response') ?? soapBody?.children[0];
  if (!response) throw new EwsError('ErrorEmptyResponse', 'HTTP ' + status);
  const result: EwsCallResult = { response, messages: xmlChild(response, 'ResponseMessages')?.children ?? [] };
  const version = readServerVersion(root);
  if (version) result.serverVersion = version;
  return result;
}

/** An operation's body, or a writer of it for a schema version. */
export type EwsBody = string | ((version: string) => string);

export type CredentialsFn = () => EwsCredentials | Promise<EwsCredentials>;

export class EwsService {
  version = EWS_VERSION;
  serverVersion: ServerVersion | undefined;

  constructor(
    readonly url: string,
    readonly transport: EwsTransport,
    readonly getCredentials: CredentialsFn,
  ) {}

  /** `body` may depend on the schema version (written again after the fallback). */
  async call(operation: string, body: EwsBody, options: { timeZoneId?: string } = {}): Promise<EwsCallResult> {
    for (let attempt = 0; ; attempt++) {
      const credentials = await this.getCredentials();
      const text = typeof body === 'function' ? body(this.version) : body;
      const envelope = ewsEnvelope(text, { version: this.version, ...options });
      try {
        const answer = await this.transport.send(
          { url: this.url, method: 'POST', headers: { 'Content-Type': 'text/xml; charset=utf-8', Accept: 'text/xml' }, body: envelope },
          credentials,
        );
        const result = readEwsAnswer(answer.status, answer.body, operation);
        if (result.serverVersion) this.serverVersion = result.serverVersion;
        return result;
      } catch (err) {
        const refusedVersion =
          err instanceof UnsupportedError && err.what.endsWith('ErrorInvalidServerVersion') && this.version !== EWS_FALLBACK_VERSION;
        if (attempt === 0 && refusedVersion) {
          this.version = EWS_FALLBACK_VERSION;
          continue;
        }
        throw err;
      }
    }
  }

  /** The response messages; throws for the first message whose class is "Error" ("Warning" counts as success). */
  async callOk(operation: string, body: EwsBody, options: { timeZoneId?: string } = {}): Promise<XmlElement[]> {
    const { messages } = await this.call(operation, body, options);
    const failed = messages.find((message) => message.attrs.ResponseClass === 'Error');
    if (failed) throw ewsResponseError(failed);
    return messages;
  }
}

const services = new Map<string, EwsService>();

/** The one service of a stored account (per address, server and pin) for the page's lifetime. */
export function ewsServiceFor(record: EwsAccountRecord, getCredentials: CredentialsFn): EwsService {
  const key = record.email.toLowerCase() + '|' + record.url + '|' + (record.pin ?? '');
  let service = services.get(key);
  if (!service) {
    service = new EwsService(record.url, transportForAccount(record), getCredentials);
    services.set(key, service);
  }
  return service;
}

// --- request pieces the back-ends share ---------------------------------------------

/** A folder id, or "@" + a distinguished name (with the mailbox of another user). */
export function folderRef(folder: string, mailbox?: string): string {
  if (folder.startsWith('@')) {
    const owner = mailbox ? `<t:Mailbox><t:EmailAddress>${xmlEscape(mailbox)}</t:EmailAddress></t:Mailbox>` : '';
    return `<t:DistinguishedFolderId Id="${xmlEscape(folder.slice(1))}">${owner}</t:DistinguishedFolderId>`;
  }
  return `<t:FolderId Id="${xmlEscape(folder)}"/>`;
}

export function itemRef(id: string): string {
  return `<t:ItemId Id="${xmlEscape(id)}"/>`;
}

export function fieldRef(path: string): string {
  return `<t:FieldURI FieldURI="${xmlEscape(path)}"/>`;
}

export function extendedTagRef(tag: number, type: string): string {
  return `<t:ExtendedFieldURI PropertyTag="0x${tag.toString(16).padStart(4, '0')}" PropertyType="${xmlEscape(type)}"/>`;
}

export function internetHeaderRef(name: string): string {
  return `<t:ExtendedFieldURI DistinguishedPropertySetId="InternetHeaders" PropertyName="${xmlEscape(name)}" PropertyType="String"/>`;
}

export function mailboxXml(box: { name?: string; address: string }): string {
  const name = box.name && box.name !== box.address ? `<t:Name>${xmlEscape(box.name)}</t:Name>` : '';
  return `<t:Mailbox>${name}<t:EmailAddress>${xmlEscape(box.address)}</t:EmailAddress></t:Mailbox>`;
}

export function mailboxListXml(element: string, boxes: { name?: string; address: string }[]): string {
  return boxes.length === 0 ? '' : `<t:${element}>${boxes.map(mailboxXml).join('')}</t:${element}>`;
}

// --- reading items --------------------------------------------------------------------

export function readMailbox(element: XmlElement | undefined): { name: string; address: string } | undefined {
  const box = element?.name === 'Mailbox' ? element : xmlChild(element, 'Mailbox');
  const address = xmlChild(box, 'EmailAddress')?.text.trim() ?? '';
  const name = xmlChild(box, 'Name')?.text.trim() ?? '';
  if (!address && !name) return undefined;
  return { name: name || address, address };
}

export function readMailboxes(element: XmlElement | undefined): { name: string; address: string }[] {
  return xmlChildren(element, 'Mailbox').flatMap((box) => readMailbox(box) ?? []);
}

/** The value of an extended property by numeric tag or by name (without case). */
export function extendedValue(item: XmlElement | undefined, key: number | string): string | undefined {
  const found = xmlChildren(item, 'ExtendedProperty').find((property) => {
    const uri = xmlChild(property, 'ExtendedFieldURI');
    if (!uri) return false;
    if (typeof key === 'number') return uri.attrs.PropertyTag !== undefined && Number(uri.attrs.PropertyTag) === key;
    return (uri.attrs.PropertyName ?? '').toLowerCase() === key.toLowerCase();
  });
  if (!found) return undefined;
  const single = xmlChild(found, 'Value');
  if (single) return single.text;
  return xmlChildren(xmlChild(found, 'Values'), 'Value')
    .map((value) => value.text)
    .join(', ');
}

export function readId(element: XmlElement | undefined, name = 'ItemId'): { id: string; changeKey?: string } | undefined {
  const idElement = element?.name === name ? element : xmlChild(element, name);
  const id = idElement?.attrs.Id;
  if (!id) return undefined;
  return idElement.attrs.ChangeKey ? { id, changeKey: idElement.attrs.ChangeKey } : { id };
}

/**
 * Editing office attachments in the user's own ONLYOFFICE document server.
 * A document server fetches the file by address and reports the edited
 * version by callback, which a page cannot offer, so the gateway keeps a
 * short-lived copy (officeupload, officeresult, officedelete) and serves the
 * editor page the view frames. Here: the server configuration (a secret,
 * since it carries the server's JWT key), the user's choice of office
 * program, the gateway calls, the signed editor configuration and the
 * address check of the settings form. Nothing here logs or shows the key.
 */
import { bytesToBase64, base64ToBytes } from '../../core/base64.ts';
import { markText, withText } from '../../core/errors.ts';
import { requireServerFeature } from '../../core/gateway.ts';
import { gatewayRoutes } from '../../core/gatewayRoutes.ts';
import { getSecret, setSecret } from '../../core/secrets.ts';
import { urlBase64 } from '../../core/oauthLoopback.ts';

export const ONLYOFFICE_SECRET = 'onlyoffice';
export const OFFICE_APP_KEY = 'quorvel.officeApp';
export const OFFICE_EVENT = 'quorvel:onlyoffice';

export const TEXT_NEEDS_HTTPS = markText('Die Adresse des Dokumentenservers muss mit https:// beginnen.');
export const TEXT_NO_ANSWER = markText('Der Server antwortet nicht. Bitte Adresse prüfen.');
export const TEXT_BAD_ADDRESS = markText('Bitte die Adresse des Dokumentenservers eingeben, z. B. office.example.de.');
export const TEXT_NOT_SAVED = markText('Die Zugangsdaten ließen sich nicht speichern.');

export type OfficeApp = 'onlyoffice' | 'local' | 'off';
export type OfficeDocumentType = 'word' | 'cell' | 'slide' | 'pdf';

export interface OnlyofficeConfig {
  server: string;
  /** The server's JWT secret; "" when the server signs nothing. */
  secret: string;
}

export interface OfficeSession {
  id: string;
  appKey: string;
  fileUrl: string;
  callbackUrl: string;
}

export interface OfficeFile {
  name: string;
  contentType: string;
  bytes: Uint8Array;
}

export interface OfficeResult {
  /** The document server's last callback status (0 none, 1 editing, 2 ready, 3 save error, 4 closed unchanged, 6 force-saved, 7 force-save error). */
  status: number;
  /** Saved versions; 0 = nothing saved yet. */
  version: number;
  name: string;
  bytes?: Uint8Array;
  fileType?: string;
}

const TYPES: Record<OfficeDocumentType, readonly string[]> = {
  word: ['docx', 'doc', 'odt', 'rtf', 'txt', 'docm', 'dotx'],
  cell: ['xlsx', 'xls', 'ods', 'csv', 'xlsm', 'xltx'],
  slide: ['pptx', 'ppt', 'odp', 'ppsx', 'potx'],
  pdf: ['pdf'],
};

/** The lower-cased extension ("" without one). */
export function officeFileType(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

/** The editor's document type, or null for files ONLYOFFICE does not edit. */
export function officeDocumentType(name: string): OfficeDocumentType | null {
  const type = officeFileType(name);
  for (const [kind, list] of Object.entries(TYPES) as [OfficeDocumentType, readonly string[]][]) if (list.includes(type)) return kind;
  return null;
}

/** Trimmed, without trailing "/", https added when no scheme is given. */
export function normaliseOfficeServer(address: string): string {
  const trimmed = address.trim().replace(/\/+$/, '');
  return /^[a-z][a-z0-9+.-]*:\/\//i.test(trimmed) ? trimmed : 'https://' + trimmed;
}

/** The normalised address, refused unless it is an https address of a host. */
export function checkedOfficeServer(address: string): string {
  const server = normaliseOfficeServer(address);
  let url: URL;
  try {
    url = new URL(server);
  } catch {
    throw withText(new Error(), TEXT_BAD_ADDRESS);
  }
  if (url.protocol !== 'https:') throw withText(new Error(), TEXT_NEEDS_HTTPS);
  if (!url.hostname || url.username || url.password || url.search || url.hash) throw withText(new Error(), TEXT_BAD_ADDRESS);
  return server;
}

export function onlyofficeConfig(): OnlyofficeConfig | null {
  try {
    const value = JSON.parse(getSecret(ONLYOFFICE_SECRET)) as Partial<OnlyofficeConfig> | null;
    if (!value || typeof value.server !== 'string' || value.server.trim() === '') return null;
    return { server: normaliseOfficeServer(value.server), secret: typeof value.secret === 'string' ? value.secret : '' };
  } catch {
    return null;
  }
}

function fire(): void {
  window.dispatchEvent(new Event(OFFICE_EVENT));
}

export async function saveOnlyofficeConfig(config: OnlyofficeConfig | null): Promise<void> {
  const saved = await setSecret(ONLYOFFICE_SECRET, config ? JSON.stringify({ server: normaliseOfficeServer(config.server), secret: config.secret }) : '');
  if (!saved) throw withText(new Error(), TEXT_NOT_SAVED);
  fire();
}

function storedChoice(): string | null {
  try {
    return localStorage.getItem(OFFICE_APP_KEY);
  } catch {
    return null;
  }
}

/** "onlyoffice" counts only while a server is configured; without a choice the configured server wins. */
export function officeApp(): OfficeApp {
  const stored = storedChoice();
  const configured = onlyofficeConfig() !== null;
  if (stored === 'onlyoffice') return configured ? 'onlyoffice' : 'local';
  if (stored === 'local' || stored === 'off') return stored;
  return configured ? 'onlyoffice' : 'local';
}

export function setOfficeApp(choice: OfficeApp): void {
  try {
    localStorage.setItem(OFFICE_APP_KEY, choice);
  } catch {
    // storage refused: the choice stays as it was
  }
  fire();
}

// --- gateway ---------------------------------------------------------------------------

/** A failed gateway call; `status` is the answer's status. */
export class OfficeCallError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = 'OfficeCallError';
  }
}

const routes = gatewayRoutes('onlyoffice', (message, status) => withText(new OfficeCallError(message, status), message));

/** Points the office calls at a fake gateway (no argument restores the platform's fetch). @internal test seam */
export const setOfficeFetch = routes.setFetch;

export function officeCall<T = Record<string, unknown>>(route: 'officeupload' | 'officeresult' | 'officedelete', body: unknown): Promise<T> {
  return routes.call<T>(route, body);
}

export async function officeUpload(server: string, file: OfficeFile): Promise<OfficeSession> {
  const answer = await officeCall<Partial<OfficeSession>>('officeupload', {
    server,
    name: file.name,
    contentType: file.contentType,
    contentBase64: bytesToBase64(file.bytes),
  });
  const { id, appKey, fileUrl, callbackUrl } = answer;
  if (typeof id !== 'string' || typeof appKey !== 'string' || typeof fileUrl !== 'string' || typeof callbackUrl !== 'string') {
    throw new OfficeCallError('officeupload', 0);
  }
  return { id, appKey, fileUrl, callbackUrl };
}

export async function officeResult(session: OfficeSession, withFile = false): Promise<OfficeResult> {
  const answer = await officeCall<{ status?: unknown; version?: unknown; name?: unknown; contentBase64?: unknown; fileType?: unknown }>('officeresult', {
    id: session.id,
    appKey: session.appKey,
    withFile,
  });
  return {
    status: Number(answer.status) || 0,
    version: Number(answer.version) || 0,
    name: typeof answer.name === 'string' ? answer.name : '',
    ...(typeof answer.contentBase64 === 'string' ? { bytes: base64ToBytes(answer.contentBase64) } : {}),
    ...(typeof answer.fileType === 'string' && answer.fileType !== '' ? { fileType: answer.fileType.toLowerCase() } : {}),
  };
}

export async function officeDelete(session: OfficeSession): Promise<void> {
  await officeCall('officedelete', { id: session.id, appKey: session.appKey }).catch(() => undefined);
}

/** The gateway's editor page for a session, and the origin messages to and from it must have. */
export function officeEditorAddress(session: OfficeSession): { url: string; origin: string } {
  const url = new URL(requireServerFeature('onlyoffice') + '/v1/officeeditor');
  url.searchParams.set('id', session.id);
  return { url: url.toString(), origin: url.origin };
}

// --- the editor configuration -----------------------------------------------------------


/** A JWT signed with HS256 over the payload, as the document server checks it. */
export async function signOfficeToken(payload: unknown, secret: string): Promise<string> {
  const encoder = new TextEncoder();
  const text = urlBase64(encoder.encode(JSON.stringify({ alg: 'HS256', typ: 'JWT' }))) + '.' + urlBase64(encoder.encode(JSON.stringify(payload)));
  const key = await crypto.subtle.importKey('raw', encoder.encode(secret), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  return text + '.' + urlBase64(new Uint8Array(await crypto.subtle.sign('HMAC', key, encoder.encode(text))));
}

export interface EditorUser {
  id: string;
  name: string;
}

/** The configuration the editor page opens the document with; signed when the server has a secret. */
export async function editorConfiguration(
  session: OfficeSession,
  file: { name: string },
  user: EditorUser,
  lang: string,
  secret: string,
): Promise<Record<string, unknown>> {
  const config: Record<string, unknown> = {
    document: {
      fileType: officeFileType(file.name),
      key: session.id,
      title: file.name,
      url: session.fileUrl,
      permissions: { edit: true, download: true, print: true, comment: true, review: true },
    },
    documentType: officeDocumentType(file.name) ?? 'word',
    editorConfig: {
      mode: 'edit',
      callbackUrl: session.callbackUrl,
      lang,
      user,
      customization: { forcesave: true, compactHeader: true, goback: false },
    },
    type: 'desktop',
    width: '100%',
    height: '100%',
  };
  if (secret) config.token = await signOfficeToken(config, secret);
  return config;
}

/** Probes "<server>/healthcheck"; only a network failure counts (the answer is not read). */
export async function probeOfficeServer(server: string, fetcher: typeof fetch = fetch): Promise<void> {
  try {
    await fetcher(server + '/healthcheck', { method: 'GET', mode: 'no-cors', cache: 'no-store' });
  } catch {
    throw withText(new Error(), TEXT_NO_ANSWER);
  }
}

/**
 * The one face of every cloud storage (Nextcloud, OneDrive, Dropbox and
 * Google Drive): list, download,
 * create a folder, upload with progress and share a read-only link, with the
 * failures every provider reports in the same words. A provider turns its
 * answers into these errors through `cloudResponse`, so the views show one
 * kind of message whatever the storage. Credentials never pass through here:
 * each provider holds its own and reads them from the secrets store.
 */
import { TransientError, markText, withText } from '../../core/errors.ts';

export interface CloudEntry {
  /** Parent path + "/" + name. */
  path: string;
  name: string;
  isDir: boolean;
  /** Bytes; 0 when the provider gives none. */
  size: number;
  contentType: string;
  /** ISO time. */
  modified?: string;
}

export type CloudProgress = (done: number, total: number) => void;

export interface CloudStorage {
  /** The display name: "Nextcloud", "OneDrive", "Dropbox", "Google Drive". */
  readonly label: string;
  list(path?: string): Promise<CloudEntry[]>;
  download(path: string): Promise<Uint8Array>;
  /** Creates the folder; an existing folder is no error. */
  ensureFolder(path: string): Promise<void>;
  upload(path: string, bytes: Uint8Array, contentType?: string, onProgress?: CloudProgress): Promise<void>;
  shareLink(path: string, days?: number): Promise<string>;
}

/** The window event of every change of a cloud connection. */
export const CLOUD_EVENT = 'quorvel:nextcloud';
export const DIRECTORY_TYPE = 'inode/directory';
/** The listings stop once this many entries are collected. */
export const LIST_LIMIT = 1000;

export const TEXT_UNREACHABLE = markText('{provider} nicht erreichbar: {details}');
export const TEXT_EXPIRED = markText('{provider}: Anmeldung abgelaufen – bitte neu verbinden.');
export const TEXT_NO_FOLDER = markText('Ordner nicht gefunden: {name}');
export const TEXT_FAILED = markText('{provider}-Fehler {status}: {details}');
export const TEXT_NO_TARGET = markText('Kein Cloud-Speicher verbunden.');
export const TEXT_THROTTLED = markText('{provider} drosselt gerade die Abrufe – bitte gleich noch einmal versuchen');

export type CloudFetch = (url: string, init?: RequestInit) => Promise<Response>;

/** A failure of a storage request; `status` is the answer's status (0 without an answer). */
export class CloudError extends Error {
  constructor(
    readonly status: number,
    readonly expired = false,
  ) {
    super('');
    this.name = 'CloudError';
  }
}

export function fireCloudChange(): void {
  window.dispatchEvent(new Event(CLOUD_EVENT));
}

export function cloudError(status: number, text: string, vars: Record<string, unknown>): CloudError {
  return withText(new CloudError(status, status === 401), text, vars);
}

export function folderMissing(path: string): CloudError {
  return cloudError(404, TEXT_NO_FOLDER, { name: path.split('/').filter(Boolean).pop() ?? '/' });
}

/**
 * Sends one request: a network failure, a 401 and any other refusal become
 * the shared errors (`details` reads the provider's error text); the
 * statuses in `accept` count as success beside 2xx.
 */
export async function cloudResponse(
  fetcher: CloudFetch,
  provider: string,
  url: string,
  init: RequestInit,
  options: { accept?: readonly number[]; details?: (response: Response) => Promise<string>; throttled?: boolean } = {},
): Promise<Response> {
  let response: Response;
  try {
    response = await fetcher(url, init);
  } catch (err) {
    if (err instanceof DOMException && err.name === 'AbortError') throw err;
    throw cloudError(0, TEXT_UNREACHABLE, { provider, details: err instanceof Error ? err.message : String(err) });
  }
  if (response.ok || options.accept?.includes(response.status)) return response;
  if (response.status === 401) throw cloudError(401, TEXT_EXPIRED, { provider });
  if (response.status === 429 && options.throttled) throw throttledError(provider, response);
  const details = await (options.details ?? plainDetails)(response).catch(() => '');
  throw cloudError(response.status, TEXT_FAILED, { provider, status: response.status, details });
}

/** A 429 as a passing failure; Retry-After (seconds or a date) becomes its retryAfterMs. */
export function throttledError(provider: string, response: Response, now = Date.now()): TransientError {
  const header = response.headers.get('Retry-After')?.trim() ?? '';
  const seconds = /^\d+$/.test(header) ? Number(header) * 1000 : Date.parse(header) - now;
  const wait = Number.isFinite(seconds) && seconds >= 0 ? seconds : undefined;
  return withText(new TransientError('', wait), TEXT_THROTTLED, { provider });
}

async function plainDetails(response: Response): Promise<string> {
  const text = (await response.text()).trim();
  return text.length > 200 || text.startsWith('<') ? '' : text;
}

const collator = new Intl.Collator('de');

/** Folders first, then by name in German collation, at most LIST_LIMIT. */
export function sortEntries(entries: CloudEntry[]): CloudEntry[] {
  return entries
    .slice(0, LIST_LIMIT)
    .sort((a, b) => (a.isDir === b.isDir ? collator.compare(a.name, b.name) : a.isDir ? -1 : 1));
}

/** "/a/b/" -> "/a/b"; the root stays "/". */
export function cleanPath(path: string): string {
  return '/' + path.split('/').filter(Boolean).join('/');
}

/** The last segment of a path ("" for the root). */
export function baseName(path: string): string {
  return path.split('/').filter(Boolean).pop() ?? '';
}

/** Each segment URL-encoded, for an address. */
export function encodePath(path: string): string {
  return path
    .split('/')
    .filter(Boolean)
    .map((segment) => encodeURIComponent(segment))
    .join('/');
}

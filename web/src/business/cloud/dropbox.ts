/**
 * Dropbox as a cloud storage: the RPC endpoints with JSON bodies, the
 * content endpoints with their arguments in "Dropbox-API-Arg" (plain ASCII:
 * every character from U+007F on as \uXXXX, since a header carries no
 * UTF-8), and upload sessions above 8 MiB. Dropbox tells what went wrong in
 * an error_summary ("path/not_found/..", "insufficient_space/.."), which
 * decides the message here.
 *
 * The sign-in is OAuth 2 with PKCE and no redirect address: the user opens
 * the authorisation page, Dropbox shows a code, the user pastes it. Only
 * the refresh token is kept (secrets store); the verifier and the access
 * token live in memory.
 */
import { markText, withText } from '../../core/errors.ts';
import { getSecret, setSecret } from '../../core/secrets.ts';
import { urlBase64 } from '../../core/oauthLoopback.ts';
import {
  CloudError,
  DIRECTORY_TYPE,
  LIST_LIMIT,
  TEXT_EXPIRED,
  TEXT_FAILED,
  TEXT_UNREACHABLE,
  cleanPath,
  cloudError,
  fireCloudChange,
  folderMissing,
  sortEntries,
  throttledError,
  type CloudEntry,
  type CloudFetch,
  type CloudProgress,
  type CloudStorage,
} from './cloudStorage.ts';

export const DROPBOX_FLAG_KEY = 'tarvik-mail.cloud.dropbox';
export const DROPBOX_SECRET = 'dropbox-refresh';
/** Up to this size one upload call; the pieces of an upload session are as large. */
export const DROPBOX_PIECE = 8 * 1024 * 1024;
const PROVIDER = 'Dropbox';

export const TEXT_FULL = markText('{provider}: Speicherplatz ist voll.');
export const TEXT_NO_VERIFIER = markText('Bitte zuerst „Bei Dropbox freigeben“ öffnen.');
export const TEXT_NO_REFRESH = markText('Dropbox hat keinen dauerhaften Zugang geliefert – bitte erneut versuchen.');
export const TEXT_TOKEN_FAILED = markText('{provider}: Anmeldung fehlgeschlagen ({details})');
export const TEXT_NOT_SAVED = markText('Die Zugangsdaten ließen sich nicht speichern.');

export interface DropboxHosts {
  /** RPC endpoints ("/2/…") and the token endpoint ("/oauth2/token"). */
  api: string;
  /** Content endpoints ("/2/files/upload", "/2/files/download"). */
  content: string;
  /** The authorisation page ("/oauth2/authorize"). */
  web: string;
}

/** JSON for a header: every character from U+007F on as \uXXXX. */
export function dropboxArg(value: unknown): string {
  return JSON.stringify(value).replace(/[\u007f-\uffff]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
}

/** "" for the root, else the path with a leading and without a trailing slash. */
function dropboxPath(path: string): string {
  const clean = cleanPath(path);
  return clean === '/' ? '' : clean;
}

interface DropboxEntry {
  '.tag'?: string;
  name?: string;
  path_display?: string;
  size?: number;
  server_modified?: string;
}

/** A Dropbox failure with its error summary (and the error body for shared_link_already_exists). */
class DropboxError extends CloudError {
  summary = '';
  body: Record<string, unknown> = {};
}

export class DropboxStorage implements CloudStorage {
  readonly label = PROVIDER;

  constructor(
    private readonly hosts: DropboxHosts,
    private readonly getToken: () => Promise<string>,
    private readonly fetcher: CloudFetch,
    private readonly now: () => number = Date.now,
  ) {}

  private async send(url: string, init: RequestInit): Promise<Response> {
    const headers = new Headers(init.headers);
    headers.set('Authorization', 'Bearer ' + (await this.getToken()));
    let response: Response;
    try {
      response = await this.fetcher(url, { ...init, headers });
    } catch (err) {
      if (err instanceof DOMException && err.name === 'AbortError') throw err;
      throw cloudError(0, TEXT_UNREACHABLE, { provider: PROVIDER, details: err instanceof Error ? err.message : String(err) });
    }
    if (response.ok) return response;
    if (response.status === 429) throw throttledError(PROVIDER, response);
    const text = await response.text().catch(() => '');
    let body: Record<string, unknown> = {};
    try {
      body = JSON.parse(text) as Record<string, unknown>;
    } catch {
      // plain-text errors (400 on a bad argument) carry no summary
    }
    const summary = typeof body.error_summary === 'string' ? body.error_summary : text.length <= 200 ? text.trim() : '';
    let error: DropboxError;
    if (response.status === 401) error = withText(new DropboxError(401, true), TEXT_EXPIRED, { provider: PROVIDER });
    else if (summary.includes('insufficient_space')) error = withText(new DropboxError(response.status), TEXT_FULL, { provider: PROVIDER });
    else error = withText(new DropboxError(response.status), TEXT_FAILED, { provider: PROVIDER, status: response.status, details: summary });
    error.summary = summary;
    error.body = body;
    throw error;
  }

  private async rpc<T>(route: string, args: unknown): Promise<T> {
    const response = await this.send(this.hosts.api + '/2/' + route, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
    return (await response.json().catch(() => ({}))) as T;
  }

  private content(route: string, args: unknown, body?: Uint8Array): Promise<Response> {
    const headers: Record<string, string> = { 'Dropbox-API-Arg': dropboxArg(args) };
    if (body) headers['Content-Type'] = 'application/octet-stream';
    return this.send(this.hosts.content + '/2/' + route, { method: 'POST', headers, ...(body ? { body: body as BodyInit } : {}) });
  }

  async list(path = '/'): Promise<CloudEntry[]> {
    const folder = cleanPath(path);
    const entries: CloudEntry[] = [];
    let page: { entries?: DropboxEntry[]; cursor?: string; has_more?: boolean };
    try {
      page = await this.rpc('files/list_folder', { path: dropboxPath(folder), limit: 500 });
      for (;;) {
        for (const entry of page.entries ?? []) {
          const tag = entry['.tag'];
          if (tag === 'deleted' || typeof entry.name !== 'string') continue;
          const isDir = tag === 'folder';
          entries.push({
            path: (folder === '/' ? '' : folder) + '/' + entry.name,
            name: entry.name,
            isDir,
            size: isDir ? 0 : Number(entry.size) || 0,
            contentType: isDir ? DIRECTORY_TYPE : 'application/octet-stream',
            ...(entry.server_modified ? { modified: entry.server_modified } : {}),
          });
        }
        if (!page.has_more || !page.cursor || entries.length >= LIST_LIMIT) break;
        page = await this.rpc('files/list_folder/continue', { cursor: page.cursor });
      }
    } catch (err) {
      if (err instanceof DropboxError && err.summary.includes('not_found')) throw folderMissing(folder);
      throw err;
    }
    return sortEntries(entries);
  }

  async download(path: string): Promise<Uint8Array> {
    const response = await this.content('files/download', { path: dropboxPath(path) });
    return new Uint8Array(await response.arrayBuffer());
  }

  async ensureFolder(path: string): Promise<void> {
    try {
      await this.rpc('files/create_folder_v2', { path: dropboxPath(path), autorename: false });
    } catch (err) {
      if (err instanceof DropboxError && err.summary.startsWith('path/conflict/folder')) return;
      throw err;
    }
  }

  async upload(path: string, bytes: Uint8Array, _contentType?: string, onProgress?: CloudProgress): Promise<void> {
    const commit = { path: dropboxPath(path), mode: 'add', autorename: true, mute: true };
    const total = bytes.byteLength;
    if (total <= DROPBOX_PIECE) {
      await this.content('files/upload', commit, bytes);
      onProgress?.(total, total);
      return;
    }
    const started = (await (await this.content('files/upload_session/start', { close: false }, bytes.subarray(0, DROPBOX_PIECE))).json()) as {
      session_id?: unknown;
    };
    if (typeof started.session_id !== 'string') throw cloudError(0, TEXT_FAILED, { provider: PROVIDER, status: 0, details: 'session_id' });
    let offset = DROPBOX_PIECE;
    onProgress?.(offset, total);
    while (total - offset > DROPBOX_PIECE) {
      await this.content('files/upload_session/append_v2', { cursor: { session_id: started.session_id, offset }, close: false }, bytes.subarray(offset, offset + DROPBOX_PIECE));
      offset += DROPBOX_PIECE;
      onProgress?.(offset, total);
    }
    await this.content('files/upload_session/finish', { cursor: { session_id: started.session_id, offset }, commit }, bytes.subarray(offset));
    onProgress?.(total, total);
  }

  async shareLink(path: string, days?: number): Promise<string> {
    const target = dropboxPath(path);
    const create = (expires: boolean) => {
      const settings: Record<string, unknown> = { requested_visibility: 'public' };
      if (expires && days !== undefined) settings.expires = new Date(this.now() + days * 86_400_000).toISOString().replace(/\.\d{3}Z$/, 'Z');
      return this.rpc<{ url?: unknown }>('sharing/create_shared_link_with_settings', { path: target, settings });
    };
    let answer: { url?: unknown };
    try {
      try {
        answer = await create(true);
      } catch (err) {
        // Basic accounts may not set an expiry: the link is made without one.
        if (!(err instanceof DropboxError && err.summary.startsWith('settings_error') && days !== undefined)) throw err;
        answer = await create(false);
      }
    } catch (err) {
      if (!(err instanceof DropboxError && err.summary.includes('shared_link_already_exists'))) throw err;
      const existing = (err.body.error as { shared_link_already_exists?: { metadata?: { url?: unknown } } } | undefined)?.shared_link_already_exists?.metadata?.url;
      if (typeof existing === 'string') return existing;
      const links = await this.rpc<{ links?: { url?: unknown }[] }>('sharing/list_shared_links', { path: target, direct_only: true });
      answer = links.links?.find((link) => typeof link.url === 'string') ?? {};
    }
    if (typeof answer.url !== 'string') throw cloudError(0, TEXT_FAILED, { provider: PROVIDER, status: 0, details: 'url' });
    return answer.url;
  }
}

// --- sign-in and tokens ---------------------------------------------------------------


let verifier: string | null = null;
let access: { token: string; expires: number } | null = null;

export function dropboxFlag(): boolean {
  try {
    return localStorage.getItem(DROPBOX_FLAG_KEY) === '1';
  } catch {
    return false;
  }
}

/** The authorisation page's address with a fresh verifier kept for `connectDropbox`. */
export async function dropboxAuthorizeUrl(appKey: string, web: string): Promise<string> {
  verifier = urlBase64(crypto.getRandomValues(new Uint8Array(32)));
  const challenge = urlBase64(new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier))));
  const params = new URLSearchParams({
    client_id: appKey,
    response_type: 'code',
    code_challenge: challenge,
    code_challenge_method: 'S256',
    token_access_type: 'offline',
    state: urlBase64(crypto.getRandomValues(new Uint8Array(12))),
  });
  return web + '/oauth2/authorize?' + params.toString();
}

interface TokenAnswer {
  access_token?: unknown;
  refresh_token?: unknown;
  expires_in?: unknown;
  error?: unknown;
  error_description?: unknown;
}

async function tokenRequest(api: string, form: Record<string, string>, fetcher: CloudFetch, now: number): Promise<TokenAnswer> {
  let response: Response;
  try {
    response = await fetcher(api + '/oauth2/token', {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams(form).toString(),
    });
  } catch (err) {
    throw cloudError(0, TEXT_UNREACHABLE, { provider: PROVIDER, details: err instanceof Error ? err.message : String(err) });
  }
  const answer = (await response.json().catch(() => ({}))) as TokenAnswer;
  if (!response.ok) {
    const details = typeof answer.error_description === 'string' ? answer.error_description : typeof answer.error === 'string' ? answer.error : String(response.status);
    // A refused refresh token means the access was withdrawn: sign in again, nothing is cleared.
    const expired = form.grant_type === 'refresh_token' && (response.status === 400 || response.status === 401);
    throw withText(new CloudError(response.status, expired), TEXT_TOKEN_FAILED, { provider: PROVIDER, details });
  }
  if (typeof answer.access_token === 'string') {
    const seconds = typeof answer.expires_in === 'number' && answer.expires_in > 0 ? answer.expires_in : 14_400;
    access = { token: answer.access_token, expires: now + seconds * 1000 };
  }
  return answer;
}

export async function connectDropbox(code: string, appKey: string, api: string, fetcher: CloudFetch, now = Date.now()): Promise<void> {
  if (!verifier) throw withText(new Error(), TEXT_NO_VERIFIER);
  const answer = await tokenRequest(api, { grant_type: 'authorization_code', code: code.trim(), code_verifier: verifier, client_id: appKey }, fetcher, now);
  if (typeof answer.refresh_token !== 'string' || answer.refresh_token === '') {
    access = null;
    throw withText(new Error(), TEXT_NO_REFRESH);
  }
  if (!(await setSecret(DROPBOX_SECRET, answer.refresh_token))) throw withText(new Error(), TEXT_NOT_SAVED);
  localStorage.setItem(DROPBOX_FLAG_KEY, '1');
  verifier = null;
  fireCloudChange();
}

/** The access token, refreshed when less than 60 s remain. */
export async function dropboxToken(appKey: string, api: string, fetcher: CloudFetch, now = Date.now()): Promise<string> {
  if (access && access.expires - now > 60_000) return access.token;
  const refresh = getSecret(DROPBOX_SECRET);
  if (!refresh) throw withText(new CloudError(401, true), TEXT_EXPIRED, { provider: PROVIDER });
  await tokenRequest(api, { grant_type: 'refresh_token', refresh_token: refresh, client_id: appKey }, fetcher, now);
  if (!access) throw withText(new CloudError(0), TEXT_TOKEN_FAILED, { provider: PROVIDER, details: 'access_token' });
  return access.token;
}

export async function disconnectDropbox(): Promise<void> {
  await setSecret(DROPBOX_SECRET, '');
  localStorage.removeItem(DROPBOX_FLAG_KEY);
  access = null;
  fireCloudChange();
}

/** Forgets the verifier and the access token held in memory. @internal test seam */
export function resetDropboxSession(): void {
  verifier = null;
  access = null;
}

/**
 * Nextcloud as a cloud storage: WebDAV under "/remote.php/dav/files/<user>/"
 * for listing, folders and files, the chunked upload of "/remote.php/dav/
 * uploads/" for files above 5 MiB (pieces of 5 MiB, then MOVE of ".file"),
 * read-only links through the OCS share API, and the sign-in by Login Flow
 * v2, which hands back an app password so the user's own password never
 * reaches the program. The app password travels only over https (plain http
 * is admitted for this machine alone) and is kept only in the secrets store.
 * Requests go through the chat services' fetch: native on the desktop, the
 * gateway in the browser, since a Nextcloud rarely allows the page's origin.
 */
import { bytesToBase64 } from '../../core/base64.ts';
import { markText, withText } from '../../core/errors.ts';
import { getSecret, setSecret } from '../../core/secrets.ts';
import { chatAccounts, saveChatAccount } from '../../chat/accounts.ts';
import {
  CloudError,
  DIRECTORY_TYPE,
  LIST_LIMIT,
  TEXT_FAILED,
  TEXT_UNREACHABLE,
  cloudError,
  cloudResponse,
  encodePath,
  fireCloudChange,
  folderMissing,
  sortEntries,
  type CloudEntry,
  type CloudFetch,
  type CloudProgress,
  type CloudStorage,
} from './cloudStorage.ts';

export const NEXTCLOUD_SECRET = 'nextcloud-account';
/** Up to this size one PUT; above it the chunked upload in pieces of this size. */
export const NEXTCLOUD_PIECE = 5 * 1024 * 1024;
export const LOGIN_POLL_MS = 2500;
export const LOGIN_TIMEOUT_MS = 10 * 60 * 1000;

export const TEXT_NO_NEXTCLOUD = markText('Unter dieser Adresse antwortet keine Nextcloud.');
export const TEXT_LOGIN_TIMEOUT = markText('Die Anmeldung bei Nextcloud wurde nicht rechtzeitig bestätigt. Bitte noch einmal versuchen.');
export const TEXT_INSECURE = markText('Nextcloud: Bitte eine Adresse mit https:// eingeben – ohne Verschlüsselung ginge das App-Passwort offen über das Netz.');
export const TEXT_BAD_ADDRESS = markText('Bitte die Adresse Ihrer Nextcloud eingeben, z. B. cloud.example.de.');
export const TEXT_BAD_HETZNER = markText('Bitte die Kennung Ihres Storage Share eingeben, z. B. nx12345 – sie steht in der Hetzner-Konsole.');
export const TEXT_NOT_SAVED = markText('Die Zugangsdaten ließen sich nicht speichern.');

export interface NextcloudAccount {
  baseUrl: string;
  user: string;
  appPassword: string;
}

function isLoopback(hostname: string): boolean {
  const host = hostname.replace(/^\[|\]$/g, '').toLowerCase();
  return host === 'localhost' || host === '::1' || /^127\.\d+\.\d+\.\d+$/.test(host);
}

/**
 * The base address: trimmed, without trailing "/", https added when no
 * scheme is given. Plain http is refused unless it is this machine, and
 * anything but a web address is refused.
 */
export function normaliseNextcloudBase(address: string): string {
  let base = address.trim().replace(/\/+$/, '');
  if (base === '') throw withText(new Error(), TEXT_BAD_ADDRESS);
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(base)) base = 'https://' + base;
  let url: URL;
  try {
    url = new URL(base);
  } catch {
    throw withText(new Error(), TEXT_BAD_ADDRESS);
  }
  if (url.username || url.password || url.search || url.hash || !url.hostname) throw withText(new Error(), TEXT_BAD_ADDRESS);
  if (url.protocol === 'http:' && !isLoopback(url.hostname)) throw withText(new Error(), TEXT_INSECURE);
  if (url.protocol !== 'https:' && url.protocol !== 'http:') throw withText(new Error(), TEXT_BAD_ADDRESS);
  return url.origin + url.pathname.replace(/\/+$/, '');
}

/** The address of a Hetzner Storage Share from its instance id ("nx12345", with or without scheme, path or domain). */
export function hetznerAddress(id: string): string {
  const bare = id.trim().replace(/^[a-z]+:\/\//i, '').replace(/\/.*$/, '');
  const match = /^(?:nx)?(\d{3,10})(?:\.your-storageshare\.de)?$/i.exec(bare);
  if (!match) throw withText(new Error(), TEXT_BAD_HETZNER);
  return 'https://nx' + match[1] + '.your-storageshare.de';
}

export function readNextcloudAccount(): NextcloudAccount | null {
  try {
    const value = JSON.parse(getSecret(NEXTCLOUD_SECRET)) as Partial<NextcloudAccount> | null;
    if (!value || typeof value.baseUrl !== 'string' || typeof value.user !== 'string' || typeof value.appPassword !== 'string') return null;
    return { baseUrl: value.baseUrl, user: value.user, appPassword: value.appPassword };
  } catch {
    return null;
  }
}

function basicAuth(user: string, password: string): string {
  return 'Basic ' + bytesToBase64(new TextEncoder().encode(user + ':' + password));
}

const PROPFIND_BODY =
  '<?xml version="1.0" encoding="UTF-8"?><d:propfind xmlns:d="DAV:"><d:prop><d:resourcetype/><d:getcontentlength/><d:getcontenttype/><d:getlastmodified/><d:displayname/></d:prop></d:propfind>';

function davText(parent: Element, name: string): string {
  return parent.getElementsByTagNameNS('DAV:', name)[0]?.textContent?.trim() ?? '';
}

function randomBase36(length: number): string {
  const bytes = crypto.getRandomValues(new Uint8Array(length));
  return Array.from(bytes, (b) => (b % 36).toString(36)).join('');
}

export class NextcloudStorage implements CloudStorage {
  readonly label = 'Nextcloud';
  private readonly base: string;
  private readonly filesPrefix: string;

  constructor(
    base: string,
    private readonly user: string,
    private readonly appPassword: string,
    private readonly fetcher: CloudFetch,
    private readonly now: () => number = Date.now,
  ) {
    this.base = normaliseNextcloudBase(base);
    this.filesPrefix = '/remote.php/dav/files/' + encodeURIComponent(user);
  }

  private fileUrl(path: string): string {
    const encoded = encodePath(path);
    return this.base + this.filesPrefix + '/' + encoded;
  }

  private request(url: string, init: RequestInit, accept?: readonly number[]): Promise<Response> {
    const headers = new Headers(init.headers);
    headers.set('Authorization', basicAuth(this.user, this.appPassword));
    return cloudResponse(this.fetcher, this.label, url, { ...init, headers }, { ...(accept ? { accept } : {}), details: ocsDetails });
  }

  async list(path = '/'): Promise<CloudEntry[]> {
    const folder = '/' + path.split('/').filter(Boolean).join('/');
    let response: Response;
    try {
      response = await this.request(this.fileUrl(folder) + (folder === '/' ? '' : '/'), {
        method: 'PROPFIND',
        headers: { Depth: '1', 'Content-Type': 'application/xml' },
        body: PROPFIND_BODY,
      });
    } catch (err) {
      if (err instanceof CloudError && err.status === 404) throw folderMissing(folder);
      throw err;
    }
    const doc = new DOMParser().parseFromString(await response.text(), 'application/xml');
    const base = new URL(this.base);
    const prefix = decodeURIComponent(base.pathname.replace(/\/+$/, '') + this.filesPrefix);
    const entries: CloudEntry[] = [];
    for (const node of Array.from(doc.getElementsByTagNameNS('DAV:', 'response'))) {
      const href = davText(node, 'href');
      let decoded: string;
      try {
        decoded = decodeURIComponent(new URL(href, base).pathname);
      } catch {
        continue;
      }
      if (!decoded.startsWith(prefix)) continue;
      const entryPath = decoded.slice(prefix.length).replace(/\/+$/, '') || '/';
      if (entryPath === folder) continue;
      const isDir = node.getElementsByTagNameNS('DAV:', 'collection').length > 0;
      const name = entryPath.split('/').pop() ?? '';
      const modified = Date.parse(davText(node, 'getlastmodified'));
      entries.push({
        path: entryPath,
        name: davText(node, 'displayname') || name,
        isDir,
        size: isDir ? 0 : Number(davText(node, 'getcontentlength')) || 0,
        contentType: isDir ? DIRECTORY_TYPE : davText(node, 'getcontenttype') || 'application/octet-stream',
        ...(Number.isNaN(modified) ? {} : { modified: new Date(modified).toISOString() }),
      });
      if (entries.length >= LIST_LIMIT) break;
    }
    return sortEntries(entries);
  }

  async download(path: string): Promise<Uint8Array> {
    const response = await this.request(this.fileUrl(path), { method: 'GET' });
    return new Uint8Array(await response.arrayBuffer());
  }

  async ensureFolder(path: string): Promise<void> {
    await this.request(this.fileUrl(path), { method: 'MKCOL' }, [405]);
  }

  async upload(path: string, bytes: Uint8Array, contentType = 'application/octet-stream', onProgress?: CloudProgress): Promise<void> {
    const total = bytes.byteLength;
    const destination = this.fileUrl(path);
    if (total <= NEXTCLOUD_PIECE) {
      await this.request(destination, { method: 'PUT', headers: { 'Content-Type': contentType }, body: bytes as BodyInit });
      onProgress?.(total, total);
      return;
    }
    const folder =
      this.base + '/remote.php/dav/uploads/' + encodeURIComponent(this.user) + '/qvl-' + this.now().toString(36) + randomBase36(6);
    const headers = { Destination: destination, 'OC-Total-Length': String(total) };
    await this.request(folder, { method: 'MKCOL', headers: { Destination: destination } });
    let part = 0;
    for (let first = 0; first < total; first += NEXTCLOUD_PIECE) {
      part += 1;
      const piece = bytes.subarray(first, Math.min(total, first + NEXTCLOUD_PIECE));
      await this.request(folder + '/' + String(part).padStart(5, '0'), { method: 'PUT', headers, body: piece as BodyInit });
      onProgress?.(first + piece.byteLength, total);
    }
    await this.request(folder + '/.file', { method: 'MOVE', headers });
  }

  async shareLink(path: string, days?: number): Promise<string> {
    const form = new URLSearchParams({ path: '/' + path.split('/').filter(Boolean).join('/'), shareType: '3', permissions: '1' });
    if (days !== undefined) form.set('expireDate', new Date(this.now() + days * 86_400_000).toISOString().slice(0, 10));
    const response = await this.request(this.base + '/ocs/v2.php/apps/files_sharing/api/v1/shares', {
      method: 'POST',
      headers: { 'OCS-APIRequest': 'true', Accept: 'application/json', 'Content-Type': 'application/x-www-form-urlencoded;charset=UTF-8' },
      body: form.toString(),
    });
    const answer = (await response.json().catch(() => null)) as { ocs?: { data?: { url?: unknown } } } | null;
    const url = answer?.ocs?.data?.url;
    if (typeof url !== 'string' || !/^https?:\/\//i.test(url)) throw cloudError(response.status, TEXT_FAILED, { provider: this.label, status: response.status, details: 'url' });
    return url;
  }
}

/** The error text of an OCS answer (ocs.meta.message), else the plain body when it is short. */
async function ocsDetails(response: Response): Promise<string> {
  const text = (await response.text()).trim();
  try {
    const message = (JSON.parse(text) as { ocs?: { meta?: { message?: unknown } } }).ocs?.meta?.message;
    if (typeof message === 'string') return message;
  } catch {
    // not JSON
  }
  return text.length > 200 || text.startsWith('<') ? '' : text;
}

// --- sign-in -----------------------------------------------------------------------

export interface LoginFlowDeps {
  fetch: CloudFetch;
  /** Opens the login address outside; false when it could not. */
  open(url: string): Promise<boolean>;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
}

interface LoginStart {
  poll?: { token?: unknown; endpoint?: unknown };
  login?: unknown;
}

interface LoginResult {
  server?: unknown;
  loginName?: unknown;
  appPassword?: unknown;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Login Flow v2: asks the server for a login address and a poll token, opens
 * the address (or hands it to `showLink`), polls until the user granted
 * access or ten minutes passed, and stores the app password. Returns the
 * user's login name.
 */
export async function connectNextcloud(address: string, showLink: (url: string) => void, deps: LoginFlowDeps): Promise<string> {
  const base = normaliseNextcloudBase(address);
  const now = deps.now ?? Date.now;
  const sleep = deps.sleep ?? wait;
  let start: LoginStart;
  try {
    const response = await cloudResponse(deps.fetch, 'Nextcloud', base + '/index.php/login/v2', { method: 'POST', headers: { Accept: 'application/json' } });
    start = (await response.json()) as LoginStart;
  } catch (err) {
    if (err instanceof CloudError && err.status === 404) throw withText(new Error(), TEXT_NO_NEXTCLOUD);
    if (err instanceof SyntaxError) throw withText(new Error(), TEXT_NO_NEXTCLOUD);
    throw err;
  }
  const token = start.poll?.token;
  const endpoint = start.poll?.endpoint;
  const login = start.login;
  if (typeof token !== 'string' || typeof endpoint !== 'string' || typeof login !== 'string' || !/^https?:\/\//i.test(login) || !/^https?:\/\//i.test(endpoint)) {
    throw withText(new Error(), TEXT_NO_NEXTCLOUD);
  }
  if (!(await deps.open(login).catch(() => false))) showLink(login);
  const deadline = now() + LOGIN_TIMEOUT_MS;
  let result: LoginResult | null = null;
  while (!result) {
    await sleep(LOGIN_POLL_MS);
    if (now() > deadline) throw withText(new Error(), TEXT_LOGIN_TIMEOUT);
    let response: Response;
    try {
      response = await cloudResponse(deps.fetch, 'Nextcloud', endpoint, {
        method: 'POST',
        headers: { Accept: 'application/json', 'Content-Type': 'application/x-www-form-urlencoded;charset=UTF-8' },
        body: new URLSearchParams({ token }).toString(),
      }, { accept: [404] });
    } catch (err) {
      // A dropped connection while the user signs in is tried again on the next round.
      if (err instanceof CloudError && err.status === 0) continue;
      throw err;
    }
    if (response.status === 404) continue;
    result = (await response.json().catch(() => ({}))) as LoginResult;
  }
  const { server, loginName, appPassword } = result;
  if (typeof loginName !== 'string' || typeof appPassword !== 'string' || loginName === '' || appPassword === '') {
    throw cloudError(0, TEXT_UNREACHABLE, { provider: 'Nextcloud', details: 'loginName' });
  }
  const baseUrl = typeof server === 'string' && server.trim() !== '' ? normaliseNextcloudBase(server) : base;
  const saved = await setSecret(NEXTCLOUD_SECRET, JSON.stringify({ baseUrl, user: loginName, appPassword }));
  if (!saved) throw withText(new Error(), TEXT_NOT_SAVED);
  if (!chatAccounts().some((account) => account.service === 'nextcloud')) await saveChatAccount({ service: 'nextcloud', baseUrl, user: loginName, token: appPassword }).catch(() => undefined);
  fireCloudChange();
  return loginName;
}

export async function disconnectNextcloud(): Promise<void> {
  await setSecret(NEXTCLOUD_SECRET, '');
  fireCloudChange();
}

/**
 * OneDrive as a cloud storage, over Microsoft Graph with the signed-in
 * Microsoft 365 account's token for "Files.ReadWrite" (asked for on its own,
 * so the sign-in itself never needs the scope). Items are addressed by path
 * ("/me/drive/root:<path>:/<action>"); small files go up in one PUT, larger
 * ones through an upload session whose pieces carry no bearer (the session
 * address is the credential). Links are anonymous where the tenant allows
 * them, else organisation links. The flag in local storage only says that
 * the user connected; the token stays with the sign-in.
 */
import {
  CloudError,
  DIRECTORY_TYPE,
  LIST_LIMIT,
  TEXT_FAILED,
  cleanPath,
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

export const ONEDRIVE_FLAG_KEY = 'tarvik-mail.cloud.onedrive';
export const ONEDRIVE_SCOPES: readonly string[] = ['Files.ReadWrite'];
/** Up to this size one PUT. */
export const ONEDRIVE_SIMPLE_LIMIT = 4 * 1024 * 1024;
/** The piece of an upload session: 10 x 320 KiB. */
export const ONEDRIVE_PIECE = 10 * 320 * 1024;

const CONFLICT = '@microsoft.graph.conflictBehavior';
const NEXT_LINK = '@odata.nextLink';

interface DriveItem {
  id?: string;
  name?: string;
  size?: number;
  folder?: unknown;
  file?: { mimeType?: string };
  lastModifiedDateTime?: string;
}

/** The Graph error's message, else nothing. */
async function graphDetails(response: Response): Promise<string> {
  const answer = (await response.json().catch(() => null)) as { error?: { message?: unknown } } | null;
  return typeof answer?.error?.message === 'string' ? answer.error.message : '';
}

export class OneDriveStorage implements CloudStorage {
  readonly label = 'OneDrive';

  constructor(
    /** The Graph v1.0 service root. */
    private readonly root: string,
    private readonly getToken: () => Promise<string>,
    private readonly fetcher: CloudFetch,
    private readonly now: () => number = Date.now,
  ) {}

  /** The item's address, with an action appended the way Graph wants it for the root and for a path. */
  private item(path: string, action?: string): string {
    const clean = cleanPath(path);
    if (clean === '/') return this.root + '/me/drive/root' + (action ? '/' + action : '');
    return this.root + '/me/drive/root:/' + encodePath(clean) + (action ? ':/' + action : '');
  }

  private async request(url: string, init: RequestInit = {}, accept?: readonly number[]): Promise<Response> {
    const headers = new Headers(init.headers);
    headers.set('Authorization', 'Bearer ' + (await this.getToken()));
    return cloudResponse(this.fetcher, this.label, url, { ...init, headers }, { ...(accept ? { accept } : {}), details: graphDetails });
  }

  private async json<T>(url: string, init: RequestInit = {}, accept?: readonly number[]): Promise<T> {
    const response = await this.request(url, init, accept);
    return (await response.json().catch(() => ({}))) as T;
  }

  private post(url: string, body: unknown, accept?: readonly number[]): Promise<Response> {
    return this.request(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }, accept);
  }

  async list(path = '/'): Promise<CloudEntry[]> {
    const folder = cleanPath(path);
    const entries: CloudEntry[] = [];
    let next: string | undefined = this.item(folder, 'children') + '?$top=200&$select=id,name,size,folder,file,lastModifiedDateTime';
    try {
      while (next && entries.length < LIST_LIMIT) {
        const page: { value?: DriveItem[]; [NEXT_LINK]?: string } = await this.json(next);
        for (const item of page.value ?? []) {
          if (typeof item.name !== 'string') continue;
          const isDir = item.folder !== undefined;
          entries.push({
            path: (folder === '/' ? '' : folder) + '/' + item.name,
            name: item.name,
            isDir,
            size: isDir ? 0 : Number(item.size) || 0,
            contentType: isDir ? DIRECTORY_TYPE : item.file?.mimeType || 'application/octet-stream',
            ...(item.lastModifiedDateTime ? { modified: item.lastModifiedDateTime } : {}),
          });
        }
        next = page[NEXT_LINK];
      }
    } catch (err) {
      if (err instanceof CloudError && err.status === 404) throw folderMissing(folder);
      throw err;
    }
    return sortEntries(entries);
  }

  async download(path: string): Promise<Uint8Array> {
    const response = await this.request(this.item(path, 'content'));
    return new Uint8Array(await response.arrayBuffer());
  }

  async ensureFolder(path: string): Promise<void> {
    const clean = cleanPath(path);
    if (clean === '/') return;
    const parent = clean.slice(0, clean.lastIndexOf('/')) || '/';
    const name = clean.slice(clean.lastIndexOf('/') + 1);
    await this.post(this.item(parent, 'children'), { name, folder: {}, [CONFLICT]: 'fail' }, [409]);
  }

  async upload(path: string, bytes: Uint8Array, contentType = 'application/octet-stream', onProgress?: CloudProgress): Promise<void> {
    const total = bytes.byteLength;
    if (total <= ONEDRIVE_SIMPLE_LIMIT) {
      await this.request(this.item(path, 'content') + '?' + CONFLICT + '=rename', {
        method: 'PUT',
        headers: { 'Content-Type': contentType },
        body: bytes as BodyInit,
      });
      onProgress?.(total, total);
      return;
    }
    const session = (await (await this.post(this.item(path, 'createUploadSession'), { item: { [CONFLICT]: 'rename' } })).json().catch(() => ({}))) as {
      uploadUrl?: unknown;
    };
    const uploadUrl = session.uploadUrl;
    if (typeof uploadUrl !== 'string' || !/^https:\/\//i.test(uploadUrl)) {
      throw cloudError(0, TEXT_FAILED, { provider: this.label, status: 0, details: 'uploadUrl' });
    }
    for (let first = 0; first < total; first += ONEDRIVE_PIECE) {
      const piece = bytes.subarray(first, Math.min(total, first + ONEDRIVE_PIECE));
      const last = first + piece.byteLength - 1;
      // The session address authorises the pieces; a bearer here would go to the upload host too.
      await cloudResponse(this.fetcher, this.label, uploadUrl, {
        method: 'PUT',
        headers: { 'Content-Range': `bytes ${first}-${last}/${total}` },
        body: piece as BodyInit,
      }, { details: graphDetails });
      onProgress?.(last + 1, total);
    }
  }

  async shareLink(path: string, days?: number): Promise<string> {
    const { id } = await this.json<{ id?: unknown }>(this.item(path) + '?$select=id');
    if (typeof id !== 'string') throw cloudError(404, TEXT_FAILED, { provider: this.label, status: 404, details: 'id' });
    const url = this.root + '/me/drive/items/' + encodeURIComponent(id) + '/createLink';
    const anonymous: Record<string, unknown> = { type: 'view', scope: 'anonymous' };
    if (days !== undefined) anonymous.expirationDateTime = new Date(this.now() + days * 86_400_000).toISOString();
    let response = await this.post(url, anonymous, [400, 403]);
    // Tenants that forbid anonymous links still give one for the organisation, without expiry.
    if (response.status === 400 || response.status === 403) response = await this.post(url, { type: 'view', scope: 'organization' });
    const answer = (await response.json().catch(() => ({}))) as { link?: { webUrl?: unknown } };
    const link = answer.link?.webUrl;
    if (typeof link !== 'string') throw cloudError(response.status, TEXT_FAILED, { provider: this.label, status: response.status, details: 'link' });
    return link;
  }
}

export function oneDriveFlag(): boolean {
  try {
    return localStorage.getItem(ONEDRIVE_FLAG_KEY) === '1';
  } catch {
    return false;
  }
}

function setFlag(on: boolean): void {
  try {
    if (on) localStorage.setItem(ONEDRIVE_FLAG_KEY, '1');
    else localStorage.removeItem(ONEDRIVE_FLAG_KEY);
  } catch {
    // storage refused: the tile simply stays unconnected
  }
  fireCloudChange();
}

export interface OneDriveSignIn {
  getToken(): Promise<string>;
  /** Starts the one-time consent for the scope (a redirect). */
  requestConsent(): Promise<void>;
  isConsentError(err: unknown): boolean;
}

/**
 * Sets the flag and asks for the token; a missing consent starts it (the
 * page leaves for the consent and the flag stays, so the tile is connected
 * on return); any other failure removes the flag again.
 */
export async function connectOneDrive(signIn: OneDriveSignIn): Promise<void> {
  setFlag(true);
  try {
    await signIn.getToken();
  } catch (err) {
    if (signIn.isConsentError(err)) {
      await signIn.requestConsent();
      return;
    }
    setFlag(false);
    throw err;
  }
}

export function disconnectOneDrive(): void {
  setFlag(false);
}

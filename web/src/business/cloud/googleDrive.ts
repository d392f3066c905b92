/**
 * Google Drive as a cloud storage: the Drive v3 files API with a token of
 * the scope drive.file, so the program sees only the files it created. Drive
 * knows folders by id, not by path, so each path is walked once from "root"
 * by name queries and the ids are kept per path. Uploads are resumable: one
 * session, pieces of 8 MiB, and a 308 answer says how far the server got
 * (its Range header), so a piece it lost is sent again from there, within a
 * bounded number of attempts.
 */
import {
  CloudError,
  DIRECTORY_TYPE,
  LIST_LIMIT,
  TEXT_FAILED,
  baseName,
  cleanPath,
  cloudError,
  cloudResponse,
  fireCloudChange,
  folderMissing,
  sortEntries,
  type CloudEntry,
  type CloudFetch,
  type CloudProgress,
  type CloudStorage,
} from './cloudStorage.ts';
import { markText, withText } from '../../core/errors.ts';

export const GDRIVE_ADDRESS_KEY = 'tarvik-mail.cloud.gdrive';
export const FOLDER_TYPE = 'application/vnd.google-apps.folder';
/** The piece of a resumable upload: 32 x 256 KiB. */
export const GDRIVE_PIECE = 32 * 256 * 1024;
export const TEXT_NO_FILE = markText('Datei nicht gefunden: {name}');

const FIELDS = 'files(id,name,mimeType,size,modifiedTime)';

interface DriveFile {
  id?: string;
  name?: string;
  mimeType?: string;
  size?: string;
  modifiedTime?: string;
}

/** A value in a Drive query: single quotes, with backslash and quote escaped. */
export function driveQuote(value: string): string {
  return "'" + value.replace(/\\/g, '\\\\').replace(/'/g, "\\'") + "'";
}

async function googleDetails(response: Response): Promise<string> {
  const answer = (await response.json().catch(() => null)) as { error?: { message?: unknown } } | null;
  return typeof answer?.error?.message === 'string' ? answer.error.message : '';
}

export class GoogleDriveStorage implements CloudStorage {
  readonly label = 'Google Drive';
  private readonly ids = new Map<string, string>([['/', 'root']]);

  constructor(
    /** The API host: "/drive/v3/files" and "/upload/drive/v3/files" below it. */
    private readonly root: string,
    private readonly getToken: () => Promise<string>,
    private readonly fetcher: CloudFetch,
  ) {}

  private async request(url: string, init: RequestInit = {}, accept?: readonly number[]): Promise<Response> {
    const headers = new Headers(init.headers);
    headers.set('Authorization', 'Bearer ' + (await this.getToken()));
    return cloudResponse(this.fetcher, this.label, url, { ...init, headers }, { ...(accept ? { accept } : {}), details: googleDetails, throttled: true });
  }

  private files(query: string): string {
    return this.root + '/drive/v3/files' + query;
  }

  private async child(parentId: string, name: string, folder: boolean): Promise<DriveFile | null> {
    let q = `name=${driveQuote(name)} and ${driveQuote(parentId)} in parents and trashed=false`;
    if (folder) q += ` and mimeType=${driveQuote(FOLDER_TYPE)}`;
    const params = new URLSearchParams({ q, fields: FIELDS, pageSize: '10', spaces: 'drive' });
    const answer = (await (await this.request(this.files('?' + params.toString()))).json()) as { files?: DriveFile[] };
    return answer.files?.find((file) => typeof file.id === 'string') ?? null;
  }

  /** The folder's id, walking from the root; missing folders are created when `create`, else "Ordner nicht gefunden". */
  private async folderId(path: string, create: boolean): Promise<string> {
    const clean = cleanPath(path);
    const known = this.ids.get(clean);
    if (known) return known;
    const parentPath = clean.slice(0, clean.lastIndexOf('/')) || '/';
    const parentId = await this.folderId(parentPath, create);
    const name = baseName(clean);
    let id = (await this.child(parentId, name, true))?.id;
    if (!id) {
      if (!create) throw folderMissing(clean);
      const made = (await (
        await this.request(this.files('?fields=id'), {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ name, mimeType: FOLDER_TYPE, parents: [parentId] }),
        })
      ).json()) as { id?: unknown };
      if (typeof made.id !== 'string') throw cloudError(0, TEXT_FAILED, { provider: this.label, status: 0, details: 'id' });
      id = made.id;
    }
    this.ids.set(clean, id);
    return id;
  }

  private async fileId(path: string): Promise<string> {
    const clean = cleanPath(path);
    const parentId = await this.folderId(clean.slice(0, clean.lastIndexOf('/')) || '/', false);
    const file = await this.child(parentId, baseName(clean), false);
    if (!file?.id) throw withText(new CloudError(404), TEXT_NO_FILE, { name: baseName(clean) });
    return file.id;
  }

  async list(path = '/'): Promise<CloudEntry[]> {
    const folder = cleanPath(path);
    const id = await this.folderId(folder, false);
    const entries: CloudEntry[] = [];
    let pageToken: string | undefined;
    do {
      const params = new URLSearchParams({ q: `${driveQuote(id)} in parents and trashed=false`, fields: 'nextPageToken,' + FIELDS, pageSize: '1000', spaces: 'drive' });
      if (pageToken) params.set('pageToken', pageToken);
      let answer: { files?: DriveFile[]; nextPageToken?: string };
      try {
        answer = (await (await this.request(this.files('?' + params.toString()))).json()) as typeof answer;
      } catch (err) {
        if (err instanceof CloudError && err.status === 404) throw folderMissing(folder);
        throw err;
      }
      for (const file of answer.files ?? []) {
        if (typeof file.name !== 'string' || typeof file.id !== 'string') continue;
        const isDir = file.mimeType === FOLDER_TYPE;
        const entryPath = (folder === '/' ? '' : folder) + '/' + file.name;
        if (isDir) this.ids.set(entryPath, file.id);
        entries.push({
          path: entryPath,
          name: file.name,
          isDir,
          size: isDir ? 0 : Number(file.size) || 0,
          contentType: isDir ? DIRECTORY_TYPE : file.mimeType || 'application/octet-stream',
          ...(file.modifiedTime ? { modified: file.modifiedTime } : {}),
        });
      }
      pageToken = answer.nextPageToken;
    } while (pageToken && entries.length < LIST_LIMIT);
    return sortEntries(entries);
  }

  async download(path: string): Promise<Uint8Array> {
    const id = await this.fileId(path);
    const response = await this.request(this.files('/' + encodeURIComponent(id) + '?alt=media'));
    return new Uint8Array(await response.arrayBuffer());
  }

  async ensureFolder(path: string): Promise<void> {
    await this.folderId(path, true);
  }

  async upload(path: string, bytes: Uint8Array, contentType = 'application/octet-stream', onProgress?: CloudProgress): Promise<void> {
    const clean = cleanPath(path);
    const parentId = await this.folderId(clean.slice(0, clean.lastIndexOf('/')) || '/', true);
    const total = bytes.byteLength;
    const start = await this.request(this.root + '/upload/drive/v3/files?uploadType=resumable&fields=id', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json; charset=UTF-8', 'X-Upload-Content-Type': contentType, 'X-Upload-Content-Length': String(total) },
      body: JSON.stringify({ name: baseName(clean) || 'Datei', parents: [parentId] }),
    });
    const session = start.headers.get('Location');
    if (!session) throw cloudError(start.status, TEXT_FAILED, { provider: this.label, status: start.status, details: 'Location' });
    const attempts = Math.ceil(total / GDRIVE_PIECE) * 3 + 3;
    let first = 0;
    for (let attempt = 1; ; attempt++) {
      if (attempt > attempts) throw cloudError(308, TEXT_FAILED, { provider: this.label, status: 308, details: 'upload' });
      const end = Math.min(total, first + GDRIVE_PIECE);
      const range = total === 0 ? 'bytes */0' : `bytes ${first}-${end - 1}/${total}`;
      const response = await this.request(session, { method: 'PUT', headers: { 'Content-Range': range }, body: bytes.subarray(first, end) as BodyInit }, [308]);
      if (response.status !== 308) {
        onProgress?.(total, total);
        return;
      }
      // The server names the bytes it holds; the next piece starts right after them.
      const held = /bytes=\d+-(\d+)/.exec(response.headers.get('Range') ?? '');
      first = held ? Number(held[1]) + 1 : 0;
      onProgress?.(first, total);
    }
  }

  async shareLink(path: string): Promise<string> {
    const id = encodeURIComponent(await this.fileId(path));
    await this.request(this.files('/' + id + '/permissions'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ type: 'anyone', role: 'reader' }),
    });
    const answer = (await (await this.request(this.files('/' + id + '?fields=webViewLink'))).json()) as { webViewLink?: unknown };
    if (typeof answer.webViewLink !== 'string') throw cloudError(0, TEXT_FAILED, { provider: this.label, status: 0, details: 'webViewLink' });
    return answer.webViewLink;
  }
}

export function driveAddress(): string | null {
  try {
    return localStorage.getItem(GDRIVE_ADDRESS_KEY) || null;
  } catch {
    return null;
  }
}

export interface GoogleDriveSignIn {
  signIn(): Promise<{ email: string }>;
  disconnect(address: string): Promise<void>;
}

export async function connectGoogleDrive(google: GoogleDriveSignIn): Promise<string> {
  const { email } = await google.signIn();
  localStorage.setItem(GDRIVE_ADDRESS_KEY, email);
  fireCloudChange();
  return email;
}

export async function disconnectGoogleDriveStorage(google: GoogleDriveSignIn): Promise<void> {
  const address = driveAddress();
  if (address) await google.disconnect(address);
  localStorage.removeItem(GDRIVE_ADDRESS_KEY);
  fireCloudChange();
}

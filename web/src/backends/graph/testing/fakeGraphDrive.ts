/**
 * The user's OneDrive in the fake Microsoft Graph (kept apart from the mail
 * resources of fakeGraph.ts, which hands it the drive paths first): items
 * addressed by path ("/me/drive/root:/a/b:/children", "…:/content",
 * "…:/createUploadSession") and by id ("/me/drive/items/<id>/createLink"),
 * children in pages of $top with "@odata.nextLink", folders made with the
 * conflict behaviour "fail" (409 nameAlreadyExists), files with "rename",
 * upload sessions whose pieces go to "/drive-upload/<id>" without a bearer
 * (202 with nextExpectedRanges, 201 with the item at the end, 416 for a
 * range out of order), and sharing links whose anonymous scope a tenant can
 * forbid (403 as Graph answers then). Teams' chat-file paths are left to
 * fakeGraphChat.ts.
 */
import { takePiece, type FakeUploadSession } from './fakeUploadSession.ts';

const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': 'Authorization, Content-Type, Content-Range',
  'Access-Control-Allow-Methods': 'GET, POST, PATCH, PUT, DELETE',
};

function json(status: number, value: unknown): Response {
  return new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json', ...CORS } });
}

function error(status: number, code: string, message: string): Response {
  return json(status, { error: { code, message } });
}

export interface FakeDriveEntry {
  id: string;
  /** Null for a folder. */
  bytes: Uint8Array | null;
  contentType: string;
}

function parentOf(path: string): string {
  return path.slice(0, path.lastIndexOf('/')) || '/';
}

export class FakeGraphDrive {
  /** Items by decoded path ("/Mail-Anhänge/2026-12/x.pdf"); the root always exists. */
  readonly items = new Map<string, FakeDriveEntry>([['/', { id: 'root-id', bytes: null, contentType: '' }]]);
  /** The links made: item path, scope and expiry. */
  readonly links: { path: string; scope: string; expirationDateTime?: string }[] = [];
  /** The session pieces: Content-Range and whether a bearer came along. */
  readonly pieces: { range: string; withAuth: boolean }[] = [];
  /** While set, anonymous links are refused as a tenant policy does. */
  forbidAnonymous = false;
  private readonly sessions = new Map<string, FakeUploadSession>();
  private serial = 0;

  /** Puts a file (or a folder with null) at the path, as the user's other devices would. */
  put(path: string, bytes: Uint8Array | null, contentType = 'application/octet-stream'): FakeDriveEntry {
    const entry = { id: 'ITEM' + ++this.serial, bytes, contentType };
    this.items.set(path, entry);
    return entry;
  }

  /** A session piece (no bearer needed), or null for any other path. */
  routeUpload(method: string, url: URL, headers: Headers, body: Uint8Array | undefined): Response | null {
    const m = /^\/drive-upload\/([^/]+)$/.exec(url.pathname);
    if (!m || method !== 'PUT') return null;
    const session = this.sessions.get(m[1]!);
    if (!session) return error(404, 'itemNotFound', 'The upload session was not found.');
    const range = headers.get('Content-Range') ?? '';
    this.pieces.push({ range, withAuth: headers.has('Authorization') });
    const outcome = takePiece(session, range, body);
    if (outcome.kind === 'badRange') return error(416, 'invalidRange', 'The Content-Range does not match the expected range.');
    if (outcome.kind === 'more') return json(202, { expirationDateTime: '2026-12-02T08:00:00Z', nextExpectedRanges: [`${outcome.next}-`] });
    const bytes = outcome.bytes;
    this.sessions.delete(m[1]!);
    return json(201, this.itemJson(...this.store(session.path, bytes, 'application/octet-stream')));
  }

  /** The answer for a drive path of "/me", or null for any other. */
  route(method: string, url: URL, body: string | undefined, raw: Uint8Array | undefined, headers: Headers): Response | null {
    const path = decodeURIComponent(url.pathname.replace(/^\/v1\.0/, ''));
    if (path.startsWith('/me/drive/root:/Microsoft Teams-Chatdateien/') || /^\/me\/drive\/items\/[^/]+\/invite$/.test(path)) return null;
    let m: RegExpExecArray | null;
    if ((m = /^\/me\/drive\/items\/([^/]+)\/createLink$/.exec(path)) && method === 'POST') return this.createLink(m[1]!, body);
    let itemPath: string;
    let action: string;
    if ((m = /^\/me\/drive\/root(?:\/([A-Za-z]+))?$/.exec(path))) {
      itemPath = '/';
      action = m[1] ?? '';
    } else if ((m = /^\/me\/drive\/root:(\/[^:]+?)(?::\/([A-Za-z]+)|:)?$/.exec(path))) {
      itemPath = m[1]!.replace(/\/+$/, '');
      action = m[2] ?? '';
    } else return null;
    const q = url.searchParams;
    const item = this.items.get(itemPath);
    switch (action) {
      case '':
        if (!item) return error(404, 'itemNotFound', 'The resource could not be found.');
        return json(200, q.get('$select') === 'id' ? { id: item.id } : this.itemJson(itemPath, item));
      case 'children':
        if (!item || item.bytes !== null) return error(404, 'itemNotFound', 'The resource could not be found.');
        return method === 'POST' ? this.makeFolder(itemPath, body) : this.children(itemPath, url);
      case 'content':
        if (method === 'PUT') {
          if (q.get('@microsoft.graph.conflictBehavior') !== 'rename') return error(409, 'nameAlreadyExists', 'The name is taken.');
          if (!this.items.get(parentOf(itemPath))) return error(404, 'itemNotFound', 'The parent folder is missing.');
          return json(201, this.itemJson(...this.store(itemPath, raw ?? new Uint8Array(), headers.get('Content-Type') ?? 'application/octet-stream')));
        }
        if (!item?.bytes) return error(404, 'itemNotFound', 'The resource could not be found.');
        return new Response(item.bytes as Uint8Array<ArrayBuffer>, { status: 200, headers: { ...CORS, 'Content-Type': item.contentType } });
      case 'createUploadSession': {
        if (method !== 'POST') break;
        const input = JSON.parse(body ?? '{}') as { item?: Record<string, unknown> };
        if (input.item?.['@microsoft.graph.conflictBehavior'] !== 'rename') return error(400, 'invalidRequest', 'conflictBehavior expected.');
        const id = 'up' + ++this.serial;
        this.sessions.set(id, { path: itemPath, next: 0, received: [] });
        return json(200, { uploadUrl: `${url.origin}/drive-upload/${id}`, expirationDateTime: '2026-12-02T08:00:00Z' });
      }
    }
    return error(400, 'BadRequest', 'Unsupported in the fake: ' + method + ' ' + path);
  }

  private store(path: string, bytes: Uint8Array, contentType: string): [string, FakeDriveEntry] {
    let stored = path;
    for (let n = 1; this.items.has(stored); n += 1) stored = path.replace(/(\.[^./]*)?$/, ` ${n}$1`);
    return [stored, this.put(stored, bytes, contentType)];
  }

  private itemJson(path: string, item: FakeDriveEntry): Record<string, unknown> {
    const name = path.split('/').pop() || 'root';
    const base = { id: item.id, name, lastModifiedDateTime: '2026-12-17T08:00:00Z' };
    return item.bytes === null
      ? { ...base, size: 0, folder: { childCount: [...this.items.keys()].filter((p) => p !== path && parentOf(p) === path).length } }
      : { ...base, size: item.bytes.length, file: { mimeType: item.contentType } };
  }

  private children(path: string, url: URL): Response {
    const all = [...this.items.entries()].filter(([p]) => p !== '/' && parentOf(p) === path);
    const top = Number(url.searchParams.get('$top') ?? '200');
    const skip = Number(url.searchParams.get('$skiptoken') ?? '0');
    const value = all.slice(skip, skip + top).map(([p, item]) => this.itemJson(p, item));
    const answer: Record<string, unknown> = { value };
    if (skip + top < all.length) {
      const next = new URL(url);
      next.searchParams.set('$skiptoken', String(skip + top));
      answer['@odata.nextLink'] = next.toString();
    }
    return json(200, answer);
  }

  private makeFolder(parent: string, body: string | undefined): Response {
    const input = JSON.parse(body ?? '{}') as { name?: unknown; folder?: unknown; '@microsoft.graph.conflictBehavior'?: unknown };
    if (typeof input.name !== 'string' || typeof input.folder !== 'object') return error(400, 'invalidRequest', 'name and folder are required.');
    const path = (parent === '/' ? '' : parent) + '/' + input.name;
    if (this.items.has(path)) {
      if (input['@microsoft.graph.conflictBehavior'] === 'fail') return error(409, 'nameAlreadyExists', 'An item with the same name already exists under the parent.');
      return error(400, 'invalidRequest', 'Unsupported conflict behaviour in the fake.');
    }
    return json(201, this.itemJson(path, this.put(path, null)));
  }

  private createLink(id: string, body: string | undefined): Response {
    const found = [...this.items.entries()].find(([, item]) => item.id === id);
    if (!found) return error(404, 'itemNotFound', 'Item not found.');
    const input = JSON.parse(body ?? '{}') as { type?: unknown; scope?: unknown; expirationDateTime?: unknown };
    if (input.type !== 'view') return error(400, 'invalidRequest', 'Unsupported link type.');
    if (input.scope === 'anonymous' && this.forbidAnonymous) return error(403, 'accessDenied', 'Anonymous sharing links are disabled for this tenant.');
    if (input.scope !== 'anonymous' && input.scope !== 'organization') return error(400, 'invalidRequest', 'Unsupported scope.');
    this.links.push({ path: found[0], scope: input.scope, ...(typeof input.expirationDateTime === 'string' ? { expirationDateTime: input.expirationDateTime } : {}) });
    return json(201, { id: 'perm' + ++this.serial, roles: ['read'], link: { type: 'view', scope: input.scope, webUrl: `https://1drv.example.com/v/${input.scope}/${id}` } });
  }
}

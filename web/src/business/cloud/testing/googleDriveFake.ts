/**
 * Google Drive v3 for tests, as a Request -> Response handler: files with
 * parents, the query language as far as the program uses it (name=, 'id' in
 * parents, trashed=false, mimeType=) with pageSize and nextPageToken, folder
 * creation, "?alt=media" downloads, resumable uploads (Location of the
 * session, pieces with Content-Range, 308 with Range while bytes are
 * missing, 200 with the file at the end; a piece can be made to arrive only
 * in part, as on a dropped connection), permissions and webViewLink. Bearer
 * tokens are checked (401), 429 answers carry Retry-After, errors come as
 * {"error":{"code","message"}}.
 */

export const DRIVE_TOKEN = 'drive-token-1';
const FOLDER = 'application/vnd.google-apps.folder';

export interface DriveFakeFile {
  id: string;
  name: string;
  parent: string;
  mimeType: string;
  bytes: Uint8Array;
  shared: boolean;
}

export interface GoogleDriveFake {
  handle(request: Request): Promise<Response>;
  files: DriveFakeFile[];
  /** "METHOD path?query" of every request. */
  requests: string[];
  /** The Content-Range of every upload piece. */
  ranges: string[];
  /** Answers the next requests with 429 and this Retry-After. */
  throttle: string[];
  /** The next upload pieces keep only this many bytes (then 308). */
  truncate: number[];
  /** The accepted bearer; anything else answers 401. */
  token: string;
}

const json = (status: number, value: unknown, headers: Record<string, string> = {}) =>
  new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*', ...headers } });
const failure = (status: number, message: string, headers: Record<string, string> = {}) => json(status, { error: { code: status, message } }, headers);

/** The query's terms, split at " and " outside quoted values (which escape \\ and \'). */
function terms(q: string): string[] {
  const out: string[] = [];
  let current = '';
  let quoted = false;
  for (let i = 0; i < q.length; i++) {
    const c = q[i]!;
    if (quoted && c === '\\') {
      current += c + (q[++i] ?? '');
      continue;
    }
    if (c === "'") quoted = !quoted;
    if (!quoted && q.startsWith(' and ', i)) {
      out.push(current);
      current = '';
      i += 4;
      continue;
    }
    current += c;
  }
  return [...out, current];
}

function matches(file: DriveFakeFile, q: string): boolean {
  const unquote = (v: string) => v.slice(1, -1).replace(/\\(.)/g, '$1');
  return terms(q).every((term) => {
    let m: RegExpExecArray | null;
    if ((m = /^name=('.*')$/.exec(term))) return file.name === unquote(m[1]!);
    if ((m = /^mimeType=('.*')$/.exec(term))) return file.mimeType === unquote(m[1]!);
    if ((m = /^('.*') in parents$/.exec(term))) return file.parent === unquote(m[1]!);
    if (term === 'trashed=false') return true;
    throw new Error('query term not in the fake: ' + term);
  });
}

export function googleDriveFake(): GoogleDriveFake {
  const sessions = new Map<string, { name: string; parent: string; type: string; total: number; bytes: Uint8Array; held: number }>();
  let serial = 0;
  const meta = (f: DriveFakeFile) => ({ id: f.id, name: f.name, mimeType: f.mimeType, ...(f.mimeType === FOLDER ? {} : { size: String(f.bytes.length) }), modifiedTime: '2026-12-17T08:00:00.000Z' });

  const fake: GoogleDriveFake = {
    files: [],
    requests: [],
    ranges: [],
    throttle: [],
    truncate: [],
    token: DRIVE_TOKEN,
    async handle(request) {
      const url = new URL(request.url);
      fake.requests.push(request.method + ' ' + decodeURIComponent(url.pathname + url.search));
      const retry = fake.throttle.shift();
      if (retry !== undefined) return failure(429, 'Rate Limit Exceeded', { 'Retry-After': retry });
      if (request.headers.get('Authorization') !== 'Bearer ' + fake.token) return failure(401, 'Request had invalid authentication credentials.');
      const path = url.pathname;
      const q = url.searchParams;
      let m: RegExpExecArray | null;
      if (path === '/upload/drive/v3/files' && request.method === 'POST') {
        if (q.get('uploadType') !== 'resumable') return failure(400, 'uploadType');
        const body = (await request.json()) as { name?: string; parents?: string[] };
        const total = Number(request.headers.get('X-Upload-Content-Length'));
        const id = 'session' + ++serial;
        sessions.set(id, { name: body.name ?? '', parent: body.parents?.[0] ?? 'root', type: request.headers.get('X-Upload-Content-Type') ?? '', total, bytes: new Uint8Array(total), held: 0 });
        return json(200, {}, { Location: `${url.origin}/upload/session/${id}` });
      }
      if ((m = /^\/upload\/session\/(.+)$/.exec(path)) && request.method === 'PUT') {
        const session = sessions.get(m[1]!);
        if (!session) return failure(404, 'session');
        const range = request.headers.get('Content-Range') ?? '';
        fake.ranges.push(range);
        let body = new Uint8Array(await request.arrayBuffer());
        const parts = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(range);
        if (range === 'bytes */0' && session.total === 0) {
          // nothing to store
        } else if (!parts || Number(parts[1]) !== session.held || Number(parts[2]) - Number(parts[1]) + 1 !== body.length) {
          return failure(400, 'Content-Range');
        } else {
          const keep = fake.truncate.shift();
          if (keep !== undefined) body = body.subarray(0, keep);
          session.bytes.set(body, session.held);
          session.held += body.length;
        }
        if (session.held < session.total) return new Response(null, { status: 308, headers: session.held > 0 ? { Range: `bytes=0-${session.held - 1}` } : {} });
        sessions.delete(m[1]!);
        const file = { id: 'file' + ++serial, name: session.name, parent: session.parent, mimeType: session.type, bytes: session.bytes, shared: false };
        fake.files.push(file);
        return json(200, { id: file.id });
      }
      if (path === '/drive/v3/files' && request.method === 'GET') {
        const found = fake.files.filter((f) => matches(f, q.get('q') ?? ''));
        const size = Number(q.get('pageSize') ?? '100');
        const start = Number(q.get('pageToken') ?? '0');
        const page = found.slice(start, start + size).map(meta);
        return json(200, { files: page, ...(start + size < found.length ? { nextPageToken: String(start + size) } : {}) });
      }
      if (path === '/drive/v3/files' && request.method === 'POST') {
        const body = (await request.json()) as { name: string; mimeType: string; parents: string[] };
        const file = { id: 'folder' + ++serial, name: body.name, parent: body.parents[0]!, mimeType: body.mimeType, bytes: new Uint8Array(), shared: false };
        fake.files.push(file);
        return json(200, { id: file.id });
      }
      if ((m = /^\/drive\/v3\/files\/([^/]+)(\/permissions)?$/.exec(path))) {
        const file = fake.files.find((f) => f.id === decodeURIComponent(m![1]!));
        if (!file) return failure(404, 'File not found: ' + m[1]);
        if (m[2] && request.method === 'POST') {
          const body = (await request.json()) as { type?: string; role?: string };
          if (body.type !== 'anyone' || body.role !== 'reader') return failure(400, 'permission');
          file.shared = true;
          return json(200, { id: 'anyoneWithLink', type: 'anyone', role: 'reader' });
        }
        if (q.get('alt') === 'media') return new Response(file.bytes as Uint8Array<ArrayBuffer>, { status: 200, headers: { 'Content-Type': file.mimeType } });
        if (q.get('fields') === 'webViewLink') return json(200, { webViewLink: `https://drive.example.com/file/d/${file.id}/view` });
      }
      return failure(400, 'not in the fake: ' + request.method + ' ' + path);
    },
  };
  return fake;
}

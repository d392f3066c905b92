/**
 * A Nextcloud for tests, as a Request -> Response handler: Login Flow v2
 * (the poll answers 404 until the login address was visited, then once the
 * credentials), WebDAV files with Basic auth (MKCOL 201/405/409, PUT, GET,
 * PROPFIND Depth 1 as 207 multistatus), the chunked upload folders under
 * "/remote.php/dav/uploads/<user>/" assembled by MOVE of ".file", and the OCS
 * share API with its ocs envelope and OCS-APIRequest check.
 */

export const FAKE_USER = 'anna';
export const FAKE_APP_PASSWORD = 'app-pass-7Qx';

export interface NextcloudFake {
  handle(request: Request): Promise<Response>;
  /** "METHOD path" of every request. */
  requests: string[];
  /** Headers of every request, in the same order. */
  headers: Headers[];
  /** Files and folders by decoded path ("/Mail-Anhänge"); folders hold null. */
  files: Map<string, Uint8Array | null>;
  shares: Record<string, string>[];
  /** Visits the login address, as the user granting access in the browser would. */
  grant(): void;
}

export interface NextcloudFakeOptions {
  /** The "server" of the poll answer; the fake's own origin by default. */
  server?: string;
  user?: string;
  appPassword?: string;
}

const ocs = (data: unknown, status = 200, message = 'OK') =>
  Response.json({ ocs: { meta: { status: status < 300 ? 'ok' : 'failure', statuscode: status, message }, data } }, { status });

function parent(path: string): string {
  return path.slice(0, path.lastIndexOf('/')) || '/';
}

export function nextcloudFake(options: NextcloudFakeOptions = {}): NextcloudFake {
  const user = options.user ?? FAKE_USER;
  const password = options.appPassword ?? FAKE_APP_PASSWORD;
  const auth = 'Basic ' + btoa(user + ':' + password);
  const uploads = new Map<string, { destination: string; parts: Map<string, Uint8Array> }>();
  let granted = false;
  let answered = false;
  const pollToken = 'poll-token-' + Math.random().toString(36).slice(2);

  const propfind = (path: string): Response => {
    const prefix = '/remote.php/dav/files/' + encodeURIComponent(user);
    const entry = (p: string, body: Uint8Array | null) => {
      const href = prefix + p.split('/').map(encodeURIComponent).join('/') + (body === null ? '/' : '');
      const props =
        body === null
          ? '<d:resourcetype><d:collection/></d:resourcetype>'
          : `<d:resourcetype/><d:getcontentlength>${body.byteLength}</d:getcontentlength><d:getcontenttype>application/octet-stream</d:getcontenttype>`;
      return `<d:response><d:href>${href}</d:href><d:propstat><d:prop>${props}<d:getlastmodified>Thu, 17 Dec 2026 08:00:00 GMT</d:getlastmodified></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>`;
    };
    const rows = [entry(path === '/' ? '' : path, null)];
    for (const [p, body] of fake.files) if (parent(p) === path) rows.push(entry(p, body));
    return new Response(`<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">${rows.join('')}</d:multistatus>`, {
      status: 207,
      headers: { 'Content-Type': 'application/xml; charset=utf-8' },
    });
  };

  const filePath = (url: string): string | null => {
    const match = new RegExp('/remote\\.php/dav/files/' + encodeURIComponent(user) + '(/.*)?$').exec(new URL(url).pathname);
    return match ? decodeURIComponent(match[1] ?? '/').replace(/(.)\/+$/, '$1') : null;
  };

  const fake: NextcloudFake = {
    requests: [],
    headers: [],
    files: new Map(),
    shares: [],
    grant() {
      granted = true;
    },
    async handle(request) {
      const url = new URL(request.url);
      fake.requests.push(request.method + ' ' + decodeURIComponent(url.pathname));
      fake.headers.push(request.headers);
      if (url.pathname === '/index.php/login/v2' && request.method === 'POST') {
        return Response.json({ poll: { token: pollToken, endpoint: url.origin + '/login/v2/poll' }, login: url.origin + '/login/v2/flow/abc' });
      }
      if (url.pathname === '/login/v2/flow/abc') {
        granted = true;
        return new Response('<html><body>Zugriff gewährt</body></html>', { headers: { 'Content-Type': 'text/html' } });
      }
      if (url.pathname === '/login/v2/poll' && request.method === 'POST') {
        const token = new URLSearchParams(await request.text()).get('token');
        if (token !== pollToken || !granted || answered) return new Response('[]', { status: 404 });
        answered = true;
        return Response.json({ server: options.server ?? url.origin, loginName: user, appPassword: password });
      }
      if (request.headers.get('authorization') !== auth) return new Response('', { status: 401 });
      const path = filePath(request.url);
      if (path !== null) {
        const exists = fake.files.has(path) || path === '/';
        const parentThere = parent(path) === '/' || fake.files.get(parent(path)) === null;
        switch (request.method) {
          case 'MKCOL':
            if (exists) return new Response('', { status: 405 });
            if (!parentThere) return new Response('', { status: 409 });
            fake.files.set(path, null);
            return new Response('', { status: 201 });
          case 'PUT':
            if (!parentThere) return new Response('', { status: 409 });
            fake.files.set(path, new Uint8Array(await request.arrayBuffer()));
            return new Response('', { status: 201 });
          case 'GET': {
            const body = fake.files.get(path);
            return body ? new Response(body as BodyInit) : new Response('', { status: 404 });
          }
          case 'PROPFIND':
            return path === '/' || fake.files.get(path) === null ? propfind(path) : new Response('', { status: 404 });
        }
        return new Response('', { status: 405 });
      }
      const upload = new RegExp('/remote\\.php/dav/uploads/' + encodeURIComponent(user) + '/([^/]+)(?:/([^/]+))?$').exec(url.pathname);
      if (upload) {
        const [, id, part] = upload as unknown as [string, string, string | undefined];
        const destination = request.headers.get('destination') ?? '';
        if (request.method === 'MKCOL' && !part) {
          uploads.set(id, { destination, parts: new Map() });
          return new Response('', { status: 201 });
        }
        const folder = uploads.get(id);
        if (!folder) return new Response('', { status: 404 });
        if (request.method === 'PUT' && part && /^\d{5}$/.test(part)) {
          folder.parts.set(part, new Uint8Array(await request.arrayBuffer()));
          return new Response('', { status: 201 });
        }
        if (request.method === 'MOVE' && part === '.file') {
          const target = filePath(destination);
          if (target === null) return new Response('', { status: 400 });
          const pieces = [...folder.parts.entries()].sort(([a], [b]) => a.localeCompare(b)).map(([, bytes]) => bytes);
          const total = pieces.reduce((n, p) => n + p.byteLength, 0);
          if (String(total) !== request.headers.get('oc-total-length')) return new Response('', { status: 400 });
          const joined = new Uint8Array(total);
          let at = 0;
          for (const piece of pieces) {
            joined.set(piece, at);
            at += piece.byteLength;
          }
          fake.files.set(target, joined);
          uploads.delete(id);
          return new Response('', { status: 201 });
        }
        return new Response('', { status: 405 });
      }
      if (url.pathname === '/ocs/v2.php/apps/files_sharing/api/v1/shares' && request.method === 'POST') {
        if (request.headers.get('ocs-apirequest') !== 'true') return Response.json({ message: 'CSRF check failed' }, { status: 412 });
        const form = Object.fromEntries(new URLSearchParams(await request.text()));
        if (!fake.files.has(form.path ?? '')) return ocs([], 404, 'Wrong path, file/folder does not exist');
        fake.shares.push(form);
        return ocs({ id: String(fake.shares.length), url: url.origin + '/s/share' + fake.shares.length, path: form.path });
      }
      return new Response('', { status: 404 });
    },
  };
  return fake;
}

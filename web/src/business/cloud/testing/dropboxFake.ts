/**
 * Dropbox for tests, as one Request -> Response handler for its three hosts
 * (told apart by path): the token endpoint (PKCE code with verifier check,
 * refresh grant), the RPC endpoints (list_folder with cursors, create_folder_v2,
 * shared links) and the content endpoints (arguments in "Dropbox-API-Arg",
 * which must be plain ASCII; upload, upload sessions, download). Errors are
 * Dropbox's: 409 with {error_summary, error}, 429 with Retry-After, 401
 * expired_access_token, and a full account answers insufficient_space.
 */

export const DROPBOX_APP_KEY = 'dbx-app-key';

export interface DropboxFake {
  handle(request: Request): Promise<Response>;
  /** Paths (lower case as Dropbox compares) -> bytes, folders hold null. */
  files: Map<string, Uint8Array | null>;
  /** Route of every call ("files/upload", "oauth2/token"). */
  calls: string[];
  /** Shared links by path. */
  links: Map<string, string>;
  /** The code the authorisation page showed and the challenge it was given. */
  issueCode(challenge: string): string;
  /** The accepted access token. */
  access: string;
  /** Answers the next calls with 429 and this Retry-After. */
  throttle: string[];
  /** The account is full. */
  full: boolean;
  /** Refuse expiry settings as basic accounts do. */
  basicAccount: boolean;
  /** Leave out the refresh token in the code answer. */
  noRefresh: boolean;
}

const json = (status: number, value: unknown, headers: Record<string, string> = {}) =>
  new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*', ...headers } });
const conflict = (summary: string, error: Record<string, unknown> = {}) => json(409, { error_summary: summary, error: { '.tag': summary.split('/')[0], ...error } });

async function sha256url(text: string): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)));
  return btoa(String.fromCharCode(...digest)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function dropboxFake(): DropboxFake {
  const codes = new Map<string, string>();
  const sessions = new Map<string, Uint8Array[]>();
  let serial = 0;
  const refresh = 'dbx-refresh-' + Math.random().toString(36).slice(2);
  const parent = (p: string) => p.slice(0, p.lastIndexOf('/'));
  const key = (p: string) => p.toLowerCase();
  /** The path as it was first written, by its key. */
  const shown = new Map<string, string>();

  const store = (path: string, bytes: Uint8Array, autorename: boolean): Response => {
    let target = path;
    for (let n = 1; fake.files.has(key(target)); n++) {
      if (!autorename) return conflict('path/conflict/file/..');
      target = path.replace(/(\.[^./]*)?$/, ` (${n})$1`);
    }
    if (fake.full) return conflict('path/insufficient_space/..');
    fake.files.set(key(target), bytes);
    shown.set(key(target), target);
    return json(200, { '.tag': 'file', name: target.split('/').pop(), path_display: target, size: bytes.length });
  };

  const fake: DropboxFake = {
    files: new Map([['', null]]),
    calls: [],
    links: new Map(),
    access: 'dbx-access-1',
    throttle: [],
    full: false,
    basicAccount: false,
    noRefresh: false,
    issueCode(challenge) {
      const code = 'code-' + ++serial;
      codes.set(code, challenge);
      return code;
    },
    async handle(request) {
      const url = new URL(request.url);
      const route = url.pathname.replace(/^\/(2\/)?/, '');
      fake.calls.push(route);
      if (route === 'oauth2/token') {
        const form = new URLSearchParams(await request.text());
        if (form.get('client_id') !== DROPBOX_APP_KEY) return json(400, { error: 'invalid_client', error_description: 'Invalid client_id' });
        if (form.get('grant_type') === 'authorization_code') {
          const challenge = codes.get(form.get('code') ?? '');
          codes.delete(form.get('code') ?? '');
          if (!challenge || challenge !== (await sha256url(form.get('code_verifier') ?? ''))) return json(400, { error: 'invalid_grant', error_description: 'code doesn\'t exist or has expired' });
          return json(200, { access_token: fake.access, token_type: 'bearer', expires_in: 14400, ...(fake.noRefresh ? {} : { refresh_token: refresh }) });
        }
        if (form.get('grant_type') === 'refresh_token' && form.get('refresh_token') === refresh) {
          fake.access = 'dbx-access-' + ++serial;
          return json(200, { access_token: fake.access, token_type: 'bearer', expires_in: 14400 });
        }
        return json(400, { error: 'invalid_grant', error_description: 'refresh token is invalid or revoked' });
      }
      const retry = fake.throttle.shift();
      if (retry !== undefined) return json(429, { error_summary: 'too_many_requests/..', error: { reason: { '.tag': 'too_many_requests' }, retry_after: Number(retry) } }, { 'Retry-After': retry });
      if (request.headers.get('Authorization') !== 'Bearer ' + fake.access) return json(401, { error_summary: 'expired_access_token/..', error: { '.tag': 'expired_access_token' } });
      const header = request.headers.get('Dropbox-API-Arg');
      if (header !== null && /[^\u0020-\u007e]/.test(header)) return new Response('Error in call: Dropbox-API-Arg must be ASCII', { status: 400 });
      const args = (header !== null ? JSON.parse(header) : await request.json().catch(() => ({}))) as Record<string, any>;
      const body = header !== null ? new Uint8Array(await request.arrayBuffer()) : new Uint8Array();
      switch (route) {
        case 'files/list_folder':
        case 'files/list_folder/continue': {
          const path = route === 'files/list_folder' ? String(args.path) : String(args.cursor).split('|')[0]!;
          if (!fake.files.has(key(path)) || fake.files.get(key(path)) !== null) return conflict('path/not_found/..');
          const all = [...fake.files.entries()].filter(([p]) => p !== '' && parent(p) === key(path));
          const start = route === 'files/list_folder' ? 0 : Number(String(args.cursor).split('|')[1]);
          const limit = Number(args.limit ?? 2);
          const page = all.slice(start, start + limit).map(([p, bytes]) => ({ '.tag': bytes === null ? 'folder' : 'file', name: (shown.get(p) ?? p).split('/').pop(), path_display: shown.get(p) ?? p, ...(bytes ? { size: bytes.length, server_modified: '2026-12-17T08:00:00Z' } : {}) }));
          return json(200, { entries: page, cursor: path + '|' + (start + limit), has_more: start + limit < all.length });
        }
        case 'files/create_folder_v2': {
          const path = String(args.path);
          if (fake.files.has(key(path))) return conflict(fake.files.get(key(path)) === null ? 'path/conflict/folder/..' : 'path/conflict/file/..');
          if (!fake.files.has(key(parent(path)))) return conflict('path/not_found/..');
          fake.files.set(key(path), null);
          shown.set(key(path), path);
          return json(200, { metadata: { name: path.split('/').pop(), path_display: path } });
        }
        case 'files/upload':
          return store(String(args.path), body, args.autorename === true);
        case 'files/upload_session/start': {
          const id = 'sess' + ++serial;
          sessions.set(id, [body]);
          return json(200, { session_id: id });
        }
        case 'files/upload_session/append_v2':
        case 'files/upload_session/finish': {
          const pieces = sessions.get(String(args.cursor?.session_id));
          const held = pieces?.reduce((n, p) => n + p.length, 0);
          if (!pieces || held !== args.cursor.offset) return conflict('lookup_failed/incorrect_offset/..', { correct_offset: held });
          pieces.push(body);
          if (route.endsWith('append_v2')) return json(200, null);
          sessions.delete(String(args.cursor.session_id));
          const all = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
          let at = 0;
          for (const p of pieces) {
            all.set(p, at);
            at += p.length;
          }
          return store(String(args.commit.path), all, args.commit.autorename === true);
        }
        case 'files/download': {
          const bytes = fake.files.get(key(String(args.path)));
          if (!bytes) return conflict('path/not_found/..');
          return new Response(bytes as Uint8Array<ArrayBuffer>, { status: 200, headers: { 'Dropbox-API-Result': '{}' } });
        }
        case 'sharing/create_shared_link_with_settings': {
          const path = key(String(args.path));
          if (!fake.files.get(path)) return conflict('path/not_found/..');
          if (args.settings?.expires && fake.basicAccount) return conflict('settings_error/not_authorized/..');
          const existing = fake.links.get(path);
          if (existing) return conflict('shared_link_already_exists/metadata/..', { shared_link_already_exists: { '.tag': 'metadata', metadata: { url: existing } } });
          const link = 'https://www.dropbox.example/s/' + ++serial + '/' + encodeURIComponent(path.split('/').pop() ?? '');
          fake.links.set(path, link);
          return json(200, { url: link, ...(args.settings?.expires ? { expires: args.settings.expires } : {}) });
        }
        case 'sharing/list_shared_links': {
          const link = fake.links.get(key(String(args.path)));
          return json(200, { links: link ? [{ url: link }] : [], has_more: false });
        }
      }
      return json(400, { error_summary: 'unknown_route/..' });
    },
  };
  return fake;
}

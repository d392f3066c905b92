/**
 * A Mattermost server for tests: the REST API v4 routes the provider uses,
 * as the server speaks them (session token in the "Token" header of the
 * login, error bodies {id, message, status_code}, page/per_page paging of
 * posts, 429 with Retry-After), and the WebSocket's authentication
 * challenge with its broadcasts. A Request -> Response handler, so a unit
 * test calls it as fetch and an end-to-end test serves it over https.
 */

export interface FakeMmUser {
  id: string;
  username: string;
  first_name?: string;
  last_name?: string;
  nickname?: string;
  email?: string;
  password?: string;
}

export interface FakeMmPost {
  id: string;
  channel_id: string;
  user_id: string;
  message: string;
  create_at: number;
  root_id?: string;
  type?: string;
  file_ids?: string[];
  metadata?: { reactions?: { user_id: string; post_id: string; emoji_name: string }[] };
}

/** A file as an upload left it on the server. */
export interface FakeMmFile {
  id: string;
  channel_id: string;
  name: string;
  mime_type: string;
  bytes: Uint8Array;
}

export interface MattermostFakeOptions {
  users?: FakeMmUser[];
  /** The signed-in user (the first user by default). */
  me?: string;
  channels?: { id: string; team_id: string; type: 'O' | 'P' | 'D' | 'G'; name: string; display_name: string; last_post_at: number }[];
  posts?: FakeMmPost[];
  /** Tokens that are valid; a login adds one. */
  tokens?: string[];
}

export interface MattermostFake {
  handle(request: Request): Promise<Response>;
  /** The method and path (with query) of every request. */
  requests: string[];
  posts: FakeMmPost[];
  /** Every file uploaded through POST /files, with the bytes as they arrived. */
  files: FakeMmFile[];
  tokens: Set<string>;
  /** The next requests answer 429 with Retry-After: seconds. */
  throttle(count: number, seconds: number): void;
  /** Every request answers 500 while set. */
  broken: boolean;
  /** The login answers without the "Token" header while set. */
  loginWithoutToken: boolean;
}

const error = (status: number, id: string, message: string) =>
  Response.json({ id, message, detailed_error: '', request_id: 'r' + Date.now().toString(36), status_code: status }, { status });

const expired = () => error(401, 'api.context.session_expired.app_error', 'Invalid or expired session, please login again.');

export function mattermostFake(options: MattermostFakeOptions = {}): MattermostFake {
  const users = options.users ?? [{ id: 'u-anna', username: 'anna', first_name: 'Anna', last_name: 'Berg', email: 'anna@example.org', password: 'pw' }];
  const own = options.me ?? users[0]!.id;
  const channels = options.channels ?? [];
  let throttled = 0;
  let retryAfter = 1;
  let counter = 0;
  const fake: MattermostFake = {
    requests: [],
    posts: [...(options.posts ?? [])],
    files: [],
    tokens: new Set(options.tokens ?? []),
    broken: false,
    loginWithoutToken: false,
    throttle(count, seconds) {
      throttled = count;
      retryAfter = seconds;
    },
    async handle(request) {
      const url = new URL(request.url);
      const path = url.pathname.replace(/^.*\/api\/v4/, '');
      fake.requests.push(request.method + ' ' + path + url.search);
      if (fake.broken) return error(500, 'app.internal', 'Internal server error');
      if (throttled > 0) {
        throttled -= 1;
        return new Response(JSON.stringify({ id: 'api.context.rate_limit', message: 'command rate limit exceeded', status_code: 429 }), {
          status: 429,
          headers: { 'Content-Type': 'application/json', 'Retry-After': String(retryAfter), 'X-Ratelimit-Remaining': '0' },
        });
      }
      if (request.method === 'POST' && path === '/users/login') {
        const body = (await request.json()) as { login_id?: string; password?: string };
        const user = users.find((u) => (u.username === body.login_id || u.email === body.login_id) && u.password === body.password);
        if (!user) return error(401, 'api.user.login.invalid_credentials_email_username', 'Enter a valid email or username and/or password.');
        const token = 'session-' + ++counter;
        fake.tokens.add(token);
        const { password: _password, ...shown } = user;
        return Response.json(shown, { headers: fake.loginWithoutToken ? {} : { Token: token } });
      }
      const auth = request.headers.get('authorization') ?? '';
      if (!auth.startsWith('Bearer ') || !fake.tokens.has(auth.slice(7))) return expired();
      const shown = (user: FakeMmUser) => {
        const { password: _password, ...rest } = user;
        return rest;
      };
      if (request.method === 'GET' && path === '/users/me') return Response.json(shown(users.find((u) => u.id === own)!));
      if (request.method === 'POST' && path === '/users/ids') {
        const ids = (await request.json()) as string[];
        return Response.json(users.filter((u) => ids.includes(u.id)).map(shown));
      }
      if (request.method === 'GET' && path === '/users/me/teams') {
        return Response.json([...new Set(channels.map((c) => c.team_id))].filter(Boolean).map((id) => ({ id, name: id, display_name: id })));
      }
      let match = /^\/users\/me\/teams\/([^/]+)\/channels$/.exec(path);
      if (request.method === 'GET' && match) {
        // Direct channels belong to no team; the server lists them with every team.
        return Response.json(channels.filter((c) => c.team_id === decodeURIComponent(match![1]!) || c.team_id === ''));
      }
      match = /^\/channels\/([^/]+)\/posts$/.exec(path);
      if (request.method === 'GET' && match) {
        const page = Number(url.searchParams.get('page') ?? '0');
        const perPage = Math.min(Number(url.searchParams.get('per_page') ?? '60'), 200);
        const list = fake.posts.filter((p) => p.channel_id === decodeURIComponent(match![1]!)).sort((a, b) => b.create_at - a.create_at);
        const slice = list.slice(page * perPage, (page + 1) * perPage);
        return Response.json({ order: slice.map((p) => p.id), posts: Object.fromEntries(slice.map((p) => [p.id, p])), next_post_id: '', prev_post_id: '', has_next: list.length > (page + 1) * perPage });
      }
      if (request.method === 'POST' && path === '/posts') {
        const body = (await request.json()) as { channel_id: string; message: string; file_ids?: string[] };
        if (!channels.some((c) => c.id === body.channel_id)) return error(403, 'api.context.permissions.app_error', 'You do not have the appropriate permissions.');
        if (typeof body.message !== 'string' || (body.message === '' && !body.file_ids?.length)) return error(400, 'api.context.invalid_param.app_error', 'Invalid message parameter.');
        const post: FakeMmPost = { id: 'p' + ++counter, channel_id: body.channel_id, user_id: own, message: body.message, create_at: Date.now(), ...(body.file_ids ? { file_ids: body.file_ids } : {}) };
        fake.posts.push(post);
        return Response.json(post, { status: 201 });
      }
      if (request.method === 'POST' && path === '/files') {
        // multipart/form-data: "channel_id" (or the query's) and one or more "files".
        let form: FormData;
        try {
          form = await request.formData();
        } catch {
          return error(400, 'api.file.upload_file.read_request.app_error', 'Unable to upload file(s). Error reading or parsing request data.');
        }
        const channelId = url.searchParams.get('channel_id') ?? String(form.get('channel_id') ?? '');
        if (!channels.some((c) => c.id === channelId)) return error(403, 'api.context.permissions.app_error', 'You do not have the appropriate permissions.');
        const uploads = form.getAll('files').filter((entry): entry is File => typeof entry !== 'string');
        if (uploads.length === 0) return error(400, 'api.file.upload_file.incorrect_number_of_files.app_error', 'Unable to upload files. Incorrect number of files specified.');
        const infos = [];
        for (const upload of uploads) {
          const file: FakeMmFile = { id: 'f' + ++counter, channel_id: channelId, name: upload.name, mime_type: upload.type, bytes: new Uint8Array(await upload.arrayBuffer()) };
          fake.files.push(file);
          const extension = file.name.includes('.') ? file.name.slice(file.name.lastIndexOf('.') + 1) : '';
          infos.push({ id: file.id, user_id: own, channel_id: channelId, create_at: Date.now(), name: file.name, extension, size: file.bytes.length, mime_type: file.mime_type });
        }
        return Response.json({ file_infos: infos, client_ids: [] }, { status: 201 });
      }
      if (request.method === 'POST' && path === '/channels/members/me/view') return Response.json({ status: 'OK', last_viewed_at_times: {} });
      return error(404, 'api.context.404.app_error', 'Sorry, we could not find the page.');
    },
  };
  return fake;
}

/** What the WebSocket of the fake does: the challenge answer, then the broadcasts it is given. */
export function mattermostSocket(fake: MattermostFake, send: (text: string) => void): { receive(text: string): void; authenticated(): boolean } {
  let authed = false;
  let seq = 0;
  send(JSON.stringify({ event: 'hello', data: { server_version: '10.0.0' }, broadcast: { user_id: 'u-anna' }, seq: seq++ }));
  return {
    receive(text) {
      const message = JSON.parse(text) as { seq?: number; action?: string; data?: { token?: string } };
      if (message.action !== 'authentication_challenge') return;
      authed = fake.tokens.has(message.data?.token ?? '');
      send(JSON.stringify(authed ? { status: 'OK', seq_reply: message.seq } : { status: 'FAIL', seq_reply: message.seq, error: { id: 'api.web_socket_router.not_authenticated.app_error' } }));
    },
    authenticated: () => authed,
  };
}

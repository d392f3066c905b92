/**
 * Slack, Discord and Matrix servers for tests, each a Request -> Response
 * handler with the service's own wire format: Slack's form-POST Web API
 * answering 200 {ok:false, error} (and 429 "ratelimited" with Retry-After),
 * cursor paging and external uploads; Discord's REST v10 with "Bot" tokens,
 * snowflake ids and {message, code} errors; Matrix's client API v3 with
 * {errcode, error} (M_UNKNOWN_TOKEN, M_LIMIT_EXCEEDED with retry_after_ms),
 * CORS answers for the page's own fetch, filtered /sync with since/timeout,
 * m.direct, m.room.encryption and m.receipt. Every fake records
 * "METHOD path" of each request.
 */

const json = (value: unknown, status = 200, headers: Record<string, string> = {}) => Response.json(value, { status, headers });

function record(request: Request, requests: string[]): URL {
  const url = new URL(request.url);
  requests.push(request.method + ' ' + url.pathname);
  return url;
}

// --- Slack ------------------------------------------------------------------------

export interface SlackFakeMessage {
  ts: string;
  user?: string;
  text: string;
  subtype?: string;
  thread_ts?: string;
  files?: { name: string; title?: string }[];
  reactions?: { name: string; users: string[]; count: number }[];
}

export function slackFake(options: { token?: string; channels?: number } = {}) {
  const token = options.token ?? 'xoxp-anna';
  const users: Record<string, { id: string; name: string; real_name?: string; profile: { display_name?: string; real_name?: string; email?: string } }> = {
    UANNA: { id: 'UANNA', name: 'anna', profile: { display_name: 'Anna', real_name: 'Anna Berg', email: 'anna@example.org' } },
    UBEN: { id: 'UBEN', name: 'ben', profile: { display_name: '', real_name: 'Ben Kraus' } },
  };
  const conversations: Record<string, unknown>[] = [
    { id: 'CGEN', name: 'allgemein', is_channel: true, is_private: false, updated: 1_766_000_000_000 },
    { id: 'DBEN', is_im: true, user: 'UBEN', updated: 1_765_990_000 },
    { id: 'GMP', name: 'mpdm-anna--ben--cem-1', is_mpim: true, purpose: { value: 'Group messaging with: @anna @ben @cem' } },
    { id: 'COLD', name: 'alt', is_channel: true, is_archived: true },
  ];
  for (let i = 0; i < (options.channels ?? 0); i++) conversations.push({ id: 'CX' + i, name: 'kanal-' + i, is_channel: true, is_private: true });
  const fake = {
    requests: [] as string[],
    /** The form fields of each call, by method. */
    calls: [] as { method: string; fields: Record<string, string> }[],
    /** Slack error codes the next calls answer with (shifted off one by one). */
    failNext: [] as string[],
    messages: {
      CGEN: [
        { ts: '1766000100.000200', user: 'UBEN', text: 'Hallo <@UANNA>, siehe <https://example.org/plan|den Plan> &amp; <#CGEN|allgemein>', reactions: [{ name: 'thumbsup', users: ['UANNA', 'UBEN'], count: 2 }] },
        { ts: '1766000000.000100', user: 'UANNA', text: 'Guten Morgen <!here>', files: [{ name: 'a.pdf', title: 'Angebot' }] },
        { ts: '1766000050.000150', user: 'UBEN', text: 'joined', subtype: 'channel_join' },
        { ts: '1766000200.000300', user: 'UBEN', text: 'Antwort', thread_ts: '1766000000.000100' },
      ] as SlackFakeMessage[],
    } as Record<string, SlackFakeMessage[]>,
    uploads: [] as { id: string; bytes: Uint8Array }[],
    async handle(request: Request): Promise<Response> {
      const url = record(request, fake.requests);
      if (url.pathname.startsWith('/upload/')) {
        fake.uploads.push({ id: url.pathname.slice(8), bytes: new Uint8Array(await request.arrayBuffer()) });
        return new Response('OK - ' + fake.uploads.at(-1)!.bytes.length);
      }
      const method = url.pathname.replace(/^\/api\//, '');
      const fields = Object.fromEntries(new URLSearchParams(await request.text()));
      fake.calls.push({ method, fields });
      const failure = fake.failNext.shift();
      if (failure === 'ratelimited') return json({ ok: false, error: 'ratelimited' }, 429, { 'Retry-After': '7' });
      if (failure) return json({ ok: false, error: failure });
      if (fields.token !== token) return json({ ok: false, error: 'invalid_auth' });
      const ok = (value: Record<string, unknown> = {}) => json({ ok: true, ...value });
      switch (method) {
        case 'auth.test':
          return ok({ user_id: 'UANNA', team: 'Firma' });
        case 'users.info': {
          const user = users[fields.user ?? ''];
          return user ? ok({ user }) : json({ ok: false, error: 'user_not_found' });
        }
        case 'users.conversations': {
          const start = Number(fields.cursor?.replace('c', '') || 0);
          const limit = Number(fields.limit);
          const page = conversations.slice(start, start + limit);
          const next = start + limit < conversations.length ? 'c' + (start + limit) : '';
          return ok({ channels: page, response_metadata: { next_cursor: next } });
        }
        case 'conversations.history': {
          const list = [...(fake.messages[fields.channel ?? ''] ?? [])].sort((a, b) => Number(b.ts) - Number(a.ts));
          return ok({ messages: list.slice(0, Number(fields.limit)) });
        }
        case 'chat.postMessage': {
          const ts = (Date.now() / 1000).toFixed(6);
          (fake.messages[fields.channel ?? ''] ??= []).push({ ts, user: 'UANNA', text: fields.text ?? '' });
          return ok({ ts, channel: fields.channel });
        }
        case 'files.getUploadURLExternal':
          return ok({ upload_url: url.origin + '/upload/F' + (fake.uploads.length + 1), file_id: 'F' + (fake.uploads.length + 1) });
        case 'files.completeUploadExternal':
        case 'reactions.add':
        case 'reactions.remove':
        case 'conversations.mark':
          return ok();
        case 'conversations.members':
          return ok({ members: ['UANNA', 'UBEN'] });
        case 'search.messages':
          return ok({ messages: { matches: [{ ts: '1766000100.000200', user: 'UBEN', text: 'Plan', channel: { id: 'CGEN' } }, { ts: '1.0', text: 'ohne Kanal' }] } });
        default:
          return json({ ok: false, error: 'unknown_method' });
      }
    },
  };
  return fake;
}

// --- Discord ----------------------------------------------------------------------

/** A snowflake for a time (ms since the epoch). */
export function snowflakeAt(ms: number, counter = 0): string {
  return ((BigInt(ms) - 1_420_070_400_000n) << 22n | BigInt(counter)).toString();
}

export function discordFake(token = 'MTIzNDU2Nzg5MDEyMzQ1Njc4.Gx.secret') {
  const at = Date.UTC(2026, 11, 17, 9);
  const fake = {
    requests: [] as string[],
    posted: [] as { channel: string; contentType: string; body: Uint8Array }[],
    messages: [
      { id: snowflakeAt(at + 2000), channel_id: 'c-text', type: 0, content: '', author: { id: 'u-ben', username: 'ben', global_name: 'Ben' }, embeds: [{}], edited_timestamp: null },
      { id: snowflakeAt(at + 1000), channel_id: 'c-text', type: 19, content: 'Antwort', author: { id: 'u-ben', username: 'ben' }, attachments: [{ filename: 'plan.pdf' }], message_reference: { message_id: 'm0' }, edited_timestamp: '2026-12-17T09:10:00Z', reactions: [{ count: 2, me: true, emoji: { id: null, name: '👍' } }, { count: 1, me: false, emoji: { id: '42', name: 'party' } }] },
      { id: snowflakeAt(at), channel_id: 'c-text', type: 7, content: 'ist beigetreten', author: { id: 'u-cem', username: 'cem' } },
    ],
    async handle(request: Request): Promise<Response> {
      const url = record(request, fake.requests);
      if (request.headers.get('authorization') !== 'Bot ' + token) return json({ message: '401: Unauthorized', code: 0 }, 401);
      const path = url.pathname.replace(/^\/api\/v10/, '');
      if (path === '/users/@me') return json({ id: 'bot-1', username: 'quorvel-bot', global_name: null });
      if (path === '/users/@me/guilds') return json([{ id: 'g1', name: 'Firma' }, { id: 'g2', name: 'Gesperrt' }]);
      if (path === '/guilds/g1/channels') {
        return json([
          { id: 'c-news', type: 5, name: 'neuigkeiten', position: 2, last_message_id: snowflakeAt(at) },
          { id: 'c-voice', type: 2, name: 'Sprache', position: 0 },
          { id: 'c-text', type: 0, name: 'allgemein', position: 1, last_message_id: snowflakeAt(at + 2000) },
        ]);
      }
      if (path === '/guilds/g2/channels') return json({ message: 'Missing Access', code: 50001 }, 403);
      const messages = /^\/channels\/([^/]+)\/messages$/.exec(path);
      if (messages && request.method === 'GET') return json(fake.messages.filter((m) => m.channel_id === messages[1]).slice(0, Number(url.searchParams.get('limit'))));
      if (messages && request.method === 'POST') {
        const contentType = request.headers.get('content-type') ?? '';
        const body = new Uint8Array(await request.arrayBuffer());
        fake.posted.push({ channel: messages[1]!, contentType, body });
        const content = contentType.includes('json') ? (JSON.parse(new TextDecoder().decode(body)) as { content: string }).content : '';
        return json({ id: snowflakeAt(Date.now()), channel_id: messages[1], type: 0, content, author: { id: 'bot-1', username: 'quorvel-bot' } });
      }
      if (/^\/channels\/[^/]+\/(typing|messages\/[^/]+\/reactions\/[^/]+\/@me)$/.test(path)) return new Response(null, { status: 204 });
      return json({ message: '404: Not Found', code: 0 }, 404);
    },
  };
  return fake;
}

// --- Matrix -------------------------------------------------------------------------

const MX_CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE, OPTIONS',
  'Access-Control-Allow-Headers': 'Authorization, Content-Type',
};

export interface MatrixFakeEvent {
  type: string;
  event_id: string;
  sender: string;
  origin_server_ts: number;
  content: Record<string, unknown>;
  room_id: string;
}

export function matrixFake() {
  const token = 'mx-token';
  const own = '@anna:example.org';
  const at = Date.UTC(2026, 11, 17, 9);
  const fake = {
    requests: [] as string[],
    /** The filter and query of each /sync. */
    syncs: [] as URLSearchParams[],
    /** The next requests answer M_LIMIT_EXCEEDED. */
    limitNext: 0,
    /** Set: the token was revoked; every call answers M_UNKNOWN_TOKEN. */
    revoked: false,
    batch: 1,
    /** Who types, by room, in the next long-poll answer. */
    typing: {} as Record<string, string[]>,
    events: [
      { type: 'm.room.message', event_id: '$e1', sender: '@ben:example.org', origin_server_ts: at, content: { msgtype: 'm.text', body: 'Hallo Anna' }, room_id: '!team:example.org' },
      { type: 'm.room.message', event_id: '$e2', sender: own, origin_server_ts: at + 1000, content: { msgtype: 'm.text', body: 'Hallo Ben' }, room_id: '!team:example.org' },
      { type: 'm.reaction', event_id: '$r1', sender: '@ben:example.org', origin_server_ts: at + 1500, content: { 'm.relates_to': { rel_type: 'm.annotation', event_id: '$e2', key: '👍' } }, room_id: '!team:example.org' },
      { type: 'm.room.message', event_id: '$e3', sender: own, origin_server_ts: at + 2000, content: { msgtype: 'm.file', body: 'plan.pdf' }, room_id: '!team:example.org' },
      { type: 'm.room.encrypted', event_id: '$x1', sender: '@ben:example.org', origin_server_ts: at + 500, content: { algorithm: 'm.megolm.v1.aes-sha2', ciphertext: 'AAAA' }, room_id: '!secret:example.org' },
    ] as MatrixFakeEvent[],
    /** Ben's read receipt in the team room. */
    benRead: '$e2',
    uploads: [] as { name: string; type: string; bytes: Uint8Array }[],
    async handle(request: Request): Promise<Response> {
      if (request.method === 'OPTIONS') return new Response(null, { status: 204, headers: MX_CORS });
      const url = record(request, fake.requests);
      const answer = (value: unknown, status = 200, extra: Record<string, string> = {}) => json(value, status, { ...MX_CORS, ...extra });
      const path = url.pathname.replace(/^\/_matrix\/client\/v3/, '');
      if (request.method === 'POST' && path === '/login') {
        const body = (await request.json()) as { identifier?: { user?: string }; password?: string; type?: string };
        if (body.type !== 'm.login.password' || body.identifier?.user !== 'anna' || body.password !== 'richtig') return answer({ errcode: 'M_FORBIDDEN', error: 'Invalid username or password' }, 403);
        return answer({ access_token: token, user_id: own, device_id: 'DEV' });
      }
      if (fake.limitNext > 0) {
        fake.limitNext -= 1;
        return answer({ errcode: 'M_LIMIT_EXCEEDED', error: 'Too many requests', retry_after_ms: 2000 }, 429, { 'Retry-After': '2' });
      }
      if (fake.revoked || request.headers.get('authorization') !== 'Bearer ' + token) return answer({ errcode: 'M_UNKNOWN_TOKEN', error: 'Invalid access token passed.', soft_logout: false }, 401);
      if (path === '/account/whoami') return answer({ user_id: own });
      if (path.startsWith('/profile/')) return answer({ displayname: 'Anna Berg' });
      if (path === '/sync') return fake.sync(url);
      const room = /^\/rooms\/([^/]+)\/(.*)$/.exec(path);
      if (room) {
        const roomId = decodeURIComponent(room[1]!);
        const rest = room[2]!;
        if (rest === 'messages') {
          const chunk = fake.events.filter((e) => e.room_id === roomId).sort((a, b) => b.origin_server_ts - a.origin_server_ts);
          return answer({ chunk: chunk.slice(0, Number(url.searchParams.get('limit'))), state: [{ type: 'm.room.member', state_key: '@ben:example.org', content: { displayname: 'Ben Kraus', membership: 'join' } }] });
        }
        if (rest === 'state/m.room.encryption/' || rest === 'state/m.room.encryption') {
          return roomId === '!secret:example.org' ? answer({ algorithm: 'm.megolm.v1.aes-sha2' }) : answer({ errcode: 'M_NOT_FOUND', error: 'Event not found.' }, 404);
        }
        const send = /^send\/([^/]+)\/([^/]+)$/.exec(rest);
        if (send && request.method === 'PUT') {
          const txn = send[2]!;
          const known = fake.events.find((e) => e.event_id === '$t' + txn);
          if (!known) fake.events.push({ type: send[1]!, event_id: '$t' + txn, sender: own, origin_server_ts: Date.now(), content: (await request.json()) as Record<string, unknown>, room_id: roomId });
          return answer({ event_id: '$t' + txn });
        }
        if (rest === 'joined_members') return answer({ joined: { [own]: { display_name: 'Anna Berg' }, '@ben:example.org': {} } });
        if (rest.startsWith('typing/') || rest.startsWith('redact/')) return answer({});
        if (rest.startsWith('relations/')) return answer({ chunk: fake.events.filter((e) => e.type === 'm.reaction' && e.room_id === roomId) });
      }
      if (url.pathname === '/_matrix/media/v3/upload' && request.method === 'POST') {
        fake.uploads.push({ name: url.searchParams.get('filename') ?? '', type: request.headers.get('content-type') ?? '', bytes: new Uint8Array(await request.arrayBuffer()) });
        return answer({ content_uri: 'mxc://example.org/up' + fake.uploads.length });
      }
      return answer({ errcode: 'M_UNRECOGNIZED', error: 'Unrecognized request' }, 404);
    },
    /** /sync: the room list, a receipt query, or the live timeline since a batch. */
    async sync(url: URL): Promise<Response> {
      fake.syncs.push(url.searchParams);
      const filter = JSON.parse(url.searchParams.get('filter') ?? '{}') as { room?: { rooms?: string[]; ephemeral?: { types?: string[] } } };
      const since = url.searchParams.get('since');
      const timeout = Number(url.searchParams.get('timeout') ?? 0);
      const answer = (value: unknown) => json(value, 200, MX_CORS);
      if (filter.room?.rooms) {
        const roomId = filter.room.rooms[0]!;
        const receipt = roomId === '!team:example.org' ? { [fake.benRead]: { 'm.read': { '@ben:example.org': { ts: Date.now() }, [own]: { ts: Date.now() + 5 } } } } : {};
        return answer({ next_batch: 's' + fake.batch, rooms: { join: { [roomId]: { ephemeral: { events: [{ type: 'm.receipt', content: receipt }] } } } } });
      }
      if (since !== null) {
        // A long poll: answer at once when someone types, else after a short wait.
        if (Object.keys(fake.typing).length === 0) await new Promise((resolve) => setTimeout(resolve, Math.min(timeout, 300)));
        fake.batch += 1;
        const join: Record<string, unknown> = {};
        for (const [roomId, users] of Object.entries(fake.typing)) join[roomId] = { ephemeral: { events: [{ type: 'm.typing', content: { user_ids: users } }] }, timeline: { events: [] } };
        fake.typing = {};
        return answer({ next_batch: 's' + fake.batch, rooms: { join } });
      }
      return answer({
        next_batch: 's' + fake.batch,
        account_data: { events: [{ type: 'm.direct', content: { '@cem:example.org': ['!cem:example.org'] } }] },
        rooms: {
          join: {
            '!team:example.org': {
              summary: { 'm.heroes': ['@ben:example.org'], 'm.joined_member_count': 2 },
              state: { events: [{ type: 'm.room.name', state_key: '', content: { name: 'Team' } }, { type: 'm.room.avatar', state_key: '', content: { url: 'mxc://example.org/avatar1' } }] },
              timeline: { events: [{ type: 'm.room.message', event_id: '$e3', origin_server_ts: Date.UTC(2026, 11, 17, 9, 0, 2), content: {} }] },
            },
            '!secret:example.org': {
              summary: { 'm.heroes': ['@ben:example.org'], 'm.joined_member_count': 5 },
              state: { events: [{ type: 'm.room.encryption', state_key: '', content: { algorithm: 'm.megolm.v1.aes-sha2' } }, { type: 'm.room.member', state_key: '@ben:example.org', content: { displayname: 'Ben Kraus' } }] },
            },
            '!cem:example.org': {
              summary: { 'm.heroes': ['@cem:example.org', own], 'm.joined_member_count': 2 },
              state: { events: [] },
            },
          },
        },
      });
    },
  };
  return fake;
}

// --- Google Chat --------------------------------------------------------------------

/** Google Chat's REST v1 and the userinfo endpoint, with {error: {code, message, status}} bodies. */
export function googleChatFake(token = 'g-chat') {
  const fake = {
    requests: [] as string[],
    reactions: [{ name: 'spaces/S1/messages/M1/reactions/old', emoji: 'tada', user: 'users/1' }] as { name: string; emoji: string; user: string }[],
    async handle(request: Request): Promise<Response> {
      const url = new URL(request.url);
      fake.requests.push(request.method + ' ' + url.pathname + url.search);
      if (request.headers.get('authorization') !== 'Bearer ' + token) return json({ error: { code: 401, message: 'Request had invalid authentication credentials.', status: 'UNAUTHENTICATED' } }, 401);
      const path = url.pathname.replace(/^\/v1/, '');
      if (url.pathname === '/v1/userinfo') return json({ sub: '1', name: 'Anna Berg', email: 'anna@example.org' });
      if (path === '/spaces') {
        if (url.searchParams.get('pageToken') === 'p2') return json({ spaces: [{ name: 'spaces/DM', spaceType: 'DIRECT_MESSAGE', lastActiveTime: '2026-12-17T08:00:00Z' }] });
        return json({ spaces: [{ name: 'spaces/S1', displayName: 'Projekt', spaceType: 'SPACE', lastActiveTime: '2026-12-17T09:00:00Z' }], nextPageToken: 'p2' });
      }
      if (path === '/spaces/DM/members') return json({ memberships: [{ member: { name: 'users/1', type: 'HUMAN' } }, { member: { name: 'users/2', displayName: 'Ben Kraus', type: 'HUMAN' } }] });
      if (path === '/spaces/S1/members') return json({ memberships: [{ member: { name: 'users/2', type: 'HUMAN' } }, { member: { name: 'users/app', type: 'BOT' } }, { groupMember: { name: 'groups/x' } }] });
      if (path === '/spaces/S1/messages' && request.method === 'GET') {
        return json({
          messages: [
            { name: 'spaces/S1/messages/M2', text: 'Antwort', createTime: '2026-12-17T09:01:00Z', lastUpdateTime: '2026-12-17T09:02:00Z', sender: { name: 'users/2' }, thread: { name: 'spaces/S1/threads/T1' }, threadReply: true },
            { name: 'spaces/S1/messages/M1', text: 'Hallo', createTime: '2026-12-17T09:00:00Z', sender: { name: 'users/2', displayName: 'Ben Kraus' }, attachment: [{ contentName: 'plan.pdf' }], emojiReactionSummaries: [{ emoji: { unicode: '🎉' }, reactionCount: 2 }] },
          ],
        });
      }
      if (/\/reactions$/.test(path) && request.method === 'POST') {
        const name = path.slice(1) + '/r' + (fake.reactions.length + 1);
        fake.reactions.push({ name, emoji: ((await request.json()) as { emoji: { unicode: string } }).emoji.unicode, user: 'users/1' });
        return json({ name });
      }
      if (/\/reactions$/.test(path)) return json({ reactions: fake.reactions.filter((r) => (url.searchParams.get('filter') ?? '').includes(r.user)).map(({ name }) => ({ name })) });
      if (request.method === 'DELETE') {
        fake.reactions = fake.reactions.filter((r) => '/' + r.name !== path);
        return json({});
      }
      return json({ error: { code: 404, message: 'Not found', status: 'NOT_FOUND' } }, 404);
    },
  };
  return fake;
}

/**
 * Rocket.Chat, Zulip and Nextcloud Talk servers for tests, each a
 * Request -> Response handler speaking the routes the providers use with
 * the servers' own answer shapes: Rocket.Chat's {success, ...} bodies and
 * X-Auth-Token / X-User-Id, Zulip's {result, msg, code} with form bodies,
 * basic authentication and its event queue (BAD_EVENT_QUEUE_ID once a queue
 * is gone), Nextcloud's ocs envelope with OCS-APIRequest and its WebDAV
 * PROPFIND 207/404, PUT and shares.
 */

const json = (value: unknown, status = 200, headers: Record<string, string> = {}) => Response.json(value, { status, headers });

export interface FakeServer {
  handle(request: Request): Promise<Response>;
  requests: string[];
  /** Every request answers 500 while set. */
  broken: boolean;
}

function recorder(request: Request, requests: string[]): URL {
  const url = new URL(request.url);
  requests.push(request.method + ' ' + url.pathname + url.search);
  return url;
}

// --- Rocket.Chat --------------------------------------------------------------

export function rocketChatFake(): FakeServer & { messages: { _id: string; rid: string; msg: string; ts: string; u: { _id: string; username: string; name: string } }[] } {
  const token = 'rc-token';
  const fake = {
    requests: [] as string[],
    broken: false,
    messages: [{ _id: 'm1', rid: 'GENERAL', msg: 'Willkommen', ts: '2026-12-17T08:00:00.000Z', u: { _id: 'u-ben', username: 'ben', name: 'Ben Kraus' } }],
    async handle(request: Request): Promise<Response> {
      const url = recorder(request, fake.requests);
      if (fake.broken) return json({ success: false, error: 'Internal server error' }, 500);
      const path = url.pathname.replace(/^.*\/api\/v1/, '');
      if (request.method === 'POST' && path === '/login') {
        const body = (await request.json()) as { user?: string; password?: string };
        if (body.user !== 'anna' || body.password !== 'pw') return json({ status: 'error', error: 'Unauthorized', message: 'Unauthorized' }, 401);
        return json({ status: 'success', data: { userId: 'u-anna', authToken: token, me: { _id: 'u-anna', username: 'anna' } } });
      }
      if (request.headers.get('x-auth-token') !== token || request.headers.get('x-user-id') !== 'u-anna') {
        return json({ status: 'error', message: 'You must be logged in to do this.' }, 401);
      }
      if (path === '/me') return json({ _id: 'u-anna', username: 'anna', name: 'Anna Berg', emails: [{ address: 'anna@example.org', verified: true }], success: true });
      if (path === '/subscriptions.get') {
        return json({ update: [{ rid: 'GENERAL', t: 'c', name: 'general', fname: 'general', ls: '2026-12-17T07:00:00.000Z' }, { rid: 'u-annau-ben', t: 'd', name: 'ben', fname: 'Ben Kraus' }], remove: [], success: true });
      }
      if (path === '/rooms.get') return json({ update: [{ _id: 'GENERAL', t: 'c', name: 'general', lm: '2026-12-17T08:00:00.000Z' }, { _id: 'u-annau-ben', t: 'd', _updatedAt: '2026-12-16T08:00:00.000Z' }], remove: [], success: true });
      if (/^\/(channels|groups|im)\.history$/.test(path)) {
        const rid = url.searchParams.get('roomId');
        return json({ messages: fake.messages.filter((m) => m.rid === rid).reverse(), success: true });
      }
      if (request.method === 'POST' && path === '/chat.sendMessage') {
        const body = (await request.json()) as { message: { rid: string; msg: string } };
        const message = { _id: 'm' + (fake.messages.length + 1), rid: body.message.rid, msg: body.message.msg, ts: new Date().toISOString(), u: { _id: 'u-anna', username: 'anna', name: 'Anna Berg' } };
        fake.messages.push(message);
        return json({ message, success: true });
      }
      if (path.startsWith('/chat.getMessageReadReceipts')) return json({ receipts: [], success: true });
      if (request.method === 'POST' && path === '/subscriptions.read') return json({ success: true });
      return json({ success: false, error: 'not found' }, 404);
    },
  };
  return fake;
}

// --- Zulip ----------------------------------------------------------------------

interface ZulipFakeMessage {
  id: number;
  sender_id: number;
  sender_full_name: string;
  content: string;
  timestamp: number;
  type: 'stream' | 'private';
  stream_id?: number;
  subject?: string;
  display_recipient: string | { id: number; full_name: string; email: string }[];
  reactions: unknown[];
}

export function zulipFake(): FakeServer & { sent: Record<string, string>[]; dropQueues(): void; events: { id: number; type: string; [key: string]: unknown }[] } {
  const people = [
    { id: 10, full_name: 'Anna Berg', email: 'anna@example.org' },
    { id: 21, full_name: 'Ben Kraus', email: 'ben@example.org' },
    { id: 5, full_name: 'Cem Demir', email: 'cem@example.org' },
  ];
  const messages: ZulipFakeMessage[] = [
    { id: 100, sender_id: 21, sender_full_name: 'Ben Kraus', content: '<p>Plan &amp; Termin</p>', timestamp: 1_797_000_000, type: 'stream', stream_id: 7, subject: 'Planung', display_recipient: 'team', reactions: [] },
    { id: 101, sender_id: 5, sender_full_name: 'Cem Demir', content: '<p>Hallo zusammen</p>', timestamp: 1_797_000_100, type: 'private', display_recipient: people, reactions: [] },
  ];
  const queues = new Set<string>();
  let queueCounter = 0;
  const key = btoa('anna@example.org:zulip-key');
  const fake = {
    requests: [] as string[],
    broken: false,
    sent: [] as Record<string, string>[],
    events: [] as { id: number; type: string; [key: string]: unknown }[],
    dropQueues: () => queues.clear(),
    async handle(request: Request): Promise<Response> {
      const url = recorder(request, fake.requests);
      if (fake.broken) return json({ result: 'error', msg: 'Internal server error' }, 500);
      const path = url.pathname.replace(/^.*\/api\/v1/, '');
      if (request.method === 'POST' && path === '/fetch_api_key') {
        const form = new URLSearchParams(await request.text());
        if (form.get('username') !== 'anna@example.org' || form.get('password') !== 'pw') return json({ result: 'error', msg: 'Your username or password is incorrect', code: 'AUTHENTICATION_FAILED' }, 401);
        return json({ result: 'success', msg: '', api_key: 'zulip-key', email: 'anna@example.org', user_id: 10 });
      }
      if (request.headers.get('authorization') !== 'Basic ' + key) return json({ result: 'error', msg: 'Invalid API key', code: 'INVALID_API_KEY' }, 401);
      if (path === '/users/me') return json({ result: 'success', msg: '', user_id: 10, full_name: 'Anna Berg', email: 'anna@example.org' });
      if (path === '/users/me/subscriptions') return json({ result: 'success', msg: '', subscriptions: [{ stream_id: 7, name: 'team' }] });
      if (request.method === 'GET' && path === '/messages') {
        const narrow = JSON.parse(url.searchParams.get('narrow') ?? '[]') as { operator: string; operand: unknown }[];
        let list = messages;
        for (const term of narrow) {
          if (term.operator === 'is' && term.operand === 'dm') list = list.filter((m) => m.type === 'private');
          if (term.operator === 'channel') list = list.filter((m) => m.stream_id === term.operand);
          if (term.operator === 'dm') list = list.filter((m) => m.type === 'private');
        }
        return json({ result: 'success', msg: '', messages: list, found_newest: true, anchor: 10_000_000_000_000_000 });
      }
      if (request.method === 'POST' && path === '/messages') {
        const form = Object.fromEntries(new URLSearchParams(await request.text()));
        fake.sent.push(form);
        return json({ result: 'success', msg: '', id: 200 + fake.sent.length });
      }
      if (path.startsWith('/messages/') && path.endsWith('/read_receipts')) return json({ result: 'success', msg: '', user_ids: [] });
      if (request.method === 'POST' && path === '/register') {
        const id = 'q' + ++queueCounter;
        queues.add(id);
        return json({ result: 'success', msg: '', queue_id: id, last_event_id: -1 });
      }
      if (request.method === 'GET' && path === '/events') {
        const queue = url.searchParams.get('queue_id') ?? '';
        if (!queues.has(queue)) return json({ result: 'error', msg: 'Bad event queue ID: ' + queue, code: 'BAD_EVENT_QUEUE_ID', queue_id: queue }, 400);
        const last = Number(url.searchParams.get('last_event_id'));
        const events = fake.events.filter((e) => e.id > last);
        // A long poll: the server holds a request without events for a while.
        if (events.length === 0) await new Promise((resolve) => setTimeout(resolve, 25));
        if (events.length === 0) return json({ result: 'success', msg: '', events: [{ id: last + 1, type: 'heartbeat' }] });
        return json({ result: 'success', msg: '', events });
      }
      return json({ result: 'error', msg: 'Invalid URL', code: 'BAD_REQUEST' }, 404);
    },
  };
  return fake;
}

// --- Nextcloud Talk --------------------------------------------------------------

const ocs = (data: unknown, status = 200) => json({ ocs: { meta: { status: status < 300 ? 'ok' : 'failure', statuscode: status, message: status < 300 ? 'OK' : '' }, data } }, status);

export function nextcloudFake(existing: string[] = []): FakeServer & { files: Map<string, Uint8Array>; shares: Record<string, unknown>[] } {
  const auth = 'Basic ' + btoa('anna:app-pass');
  const fake = {
    requests: [] as string[],
    broken: false,
    files: new Map<string, Uint8Array>(existing.map((path) => [path, new Uint8Array(1)])),
    shares: [] as Record<string, unknown>[],
    async handle(request: Request): Promise<Response> {
      const url = recorder(request, fake.requests);
      if (fake.broken) return ocs(null, 500);
      if (request.headers.get('authorization') !== auth) return ocs(null, 401);
      const dav = /\/remote\.php\/dav\/files\/anna(\/.*)$/.exec(url.pathname);
      if (dav) {
        const path = decodeURIComponent(dav[1]!);
        if (request.method === 'MKCOL') return new Response('', { status: fake.files.has('/Talk') ? 405 : 201 });
        if (request.method === 'PROPFIND') {
          return fake.files.has(path)
            ? new Response(`<?xml version="1.0"?><d:multistatus xmlns:d="DAV:"><d:response><d:href>${url.pathname}</d:href></d:response></d:multistatus>`, { status: 207, headers: { 'Content-Type': 'application/xml' } })
            : new Response('<?xml version="1.0"?><d:error xmlns:d="DAV:"/>', { status: 404 });
        }
        if (request.method === 'PUT') {
          fake.files.set(path, new Uint8Array(await request.arrayBuffer()));
          return new Response('', { status: 201 });
        }
      }
      if (request.headers.get('ocs-apirequest') !== 'true') return json({ message: 'CSRF check failed' }, 412);
      const path = url.pathname.replace(/^.*\/ocs\/v2\.php/, '');
      if (path === '/cloud/user') return ocs({ id: 'anna', 'display-name': 'Anna Berg', email: 'anna@example.org' });
      if (path === '/apps/spreed/api/v4/room') {
        return ocs([
          { token: 'abc123', type: 2, displayName: 'Projekt', lastActivity: 1_797_000_000, readOnly: 0, lastCommonReadMessage: 5 },
          { token: 'chg', type: 4, displayName: 'Changelog', lastActivity: 1_797_000_500 },
        ]);
      }
      if (request.method === 'GET' && path.startsWith('/apps/spreed/api/v1/chat/')) {
        return ocs([{ id: 5, token: 'abc123', actorId: 'anna', actorDisplayName: 'Anna Berg', message: 'Siehe {file}', messageParameters: { file: { type: 'file', name: 'plan.pdf' } }, timestamp: 1_797_000_000, systemMessage: '', reactions: { '👍': 2 }, reactionsSelf: ['👍'] }]);
      }
      if (request.method === 'POST' && path === '/apps/files_sharing/api/v1/shares') {
        fake.shares.push((await request.json()) as Record<string, unknown>);
        return ocs({ id: String(fake.shares.length) });
      }
      return ocs(null, 404);
    },
  };
  return fake;
}

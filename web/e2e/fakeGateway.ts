/**
 * A fake gateway for the feedback and survey routes and the company policy
 * route, on loopback: it records every body it receives and answers the
 * POST routes with a switchable outcome — 200, 400 (with an error body),
 * 429 (with Retry-After), 500, or no answer at all (the connection is cut).
 * GET /v1/policy?domain=… answers {domain, policy} from `policies`, where a
 * number stands for that status and a text for a raw body (a damaged
 * answer); a domain without an entry has no policy. The open-tracking
 * routes: GET /v1/px?i=<id> answers a 1 × 1 GIF and notes an open now, POST
 * /v1/pxstatus {ids} answers {status: {id: {opens, count}}} for the ids with
 * opens (a test may also put opens with their own times into `opens`).
 * POST /v1/chat is the
 * chat proxy's contract: the envelope {url, method, headers, body |
 * bodyBase64} is checked as the real route checks it (https only, ports 443,
 * 8443 and 8065, the chat interface paths, the allowed headers and methods,
 * bodies up to 30 MiB) and handed to the handler in `chatServers` for the
 * target's origin; the server's status and body come back unchanged, its
 * login token as "X-Chat-Token". POST /v1/crm is the CRM pass-through:
 * the same envelope, admitted only for https without user, password or
 * port, with a vendor's host and API path prefix from `crmServices`, and
 * only the allowed headers; it goes to the handler in `crmServers` for the
 * origin and comes back with the vendor's status, body, content type and
 * Retry-After. POST /v1/odoo takes the Odoo address from X-Odoo-Url (https,
 * ports 443, 8443 or 8069, no loopback or private address) and admits only
 * the standard services (common: version, login, authenticate; object:
 * execute_kw, execute; db: list without arguments); the JSON-RPC body goes
 * unchanged to "<address path>/jsonrpc" of the handler in `odooServers`,
 * and an Odoo 404 becomes 502. POST /v1/webex exchanges a code or a refresh
 * token of `webex` ({grant, code | refreshToken, redirectUri}) for
 * {access_token, expires_in, refresh_token}; POST /v1/slack exchanges a code
 * of `slack` for {token, team, userId}, only for its own redirect addresses.
 * Both answer the real routes' error texts. Refusals are status 400 with
 * {error} and the route's fixed text. Shared by unit and end-to-end tests.
 */
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import { Buffer } from 'node:buffer';

export type GatewayAnswer = 200 | 400 | 429 | 500 | 'none';

export interface FakeGateway {
  url: string;
  received: { route: string; body: unknown }[];
  /** The answer for the next requests (default 200). */
  answer: GatewayAnswer;
  /** Per mail domain: the policy object, a status number, or a raw body text. */
  policies: Record<string, unknown>;
  /** The domains asked for on the policy route, in order. */
  policyRequests: string[];
  /** Opens per pixel id, in order. */
  opens: Record<string, { at: string; via?: string }[]>;
  /** The id lists asked for on the status route. */
  statusRequests: string[][];
  /** Chat servers behind the "chat" route, by origin ("https://chat.example.org"). */
  chatServers: Record<string, (request: Request) => Promise<Response>>;
  /** The vendors the "crm" route serves: origin and API path prefixes (a gateway may serve fewer). */
  crmServices: CrmService[];
  /** Vendor servers behind the "crm" route, by origin. */
  crmServers: Record<string, (request: Request) => Promise<Response>>;
  /** Odoo servers behind the "odoo" route, by origin ("https://odoo.example.com"). */
  odooServers: Record<string, (request: Request) => Promise<Response>>;
  /** The route "webex": the codes it takes (each once), and the access token it hands out; null: not set up. */
  webex: { codes: Set<string>; issue(): string; redirects: string[] } | null;
  /** The route "slack": the user token per code (each once) and the redirect addresses it allows; null: not set up. */
  slack: { codes: Map<string, string>; redirects: string[] } | null;
  close(): Promise<void>;
}

/** The routes "webex" and "slack" as the gateway answers them. */
function signInRoute(gateway: FakeGateway, route: 'webex' | 'slack', raw: Buffer): { status: number; body: unknown } {
  let body: Record<string, unknown>;
  try {
    body = JSON.parse(raw.toString('utf8')) as Record<string, unknown>;
  } catch {
    return { status: 400, body: { error: 'Ungültiger Inhalt' } };
  }
  gateway.received.push({ route, body });
  if (route === 'slack') {
    const slack = gateway.slack;
    if (!slack) return { status: 500, body: { error: 'Slack ist auf dem Server nicht eingerichtet' } };
    if (!slack.redirects.includes(String(body.redirectUri))) return { status: 400, body: { error: 'Rücksprung-Adresse nicht erlaubt' } };
    const token = slack.codes.get(String(body.code));
    if (!token) return { status: 401, body: { error: 'Slack-Anmeldung fehlgeschlagen (invalid_code)' } };
    slack.codes.delete(String(body.code));
    return { status: 200, body: { token, team: 'Firma', userId: 'UANNA' } };
  }
  const webex = gateway.webex;
  if (!webex) return { status: 500, body: { error: 'Webex ist auf dem Server nicht eingerichtet' } };
  if (body.grant === 'code') {
    if (!webex.codes.has(String(body.code)) || !webex.redirects.includes(String(body.redirectUri))) return { status: 401, body: { error: 'Webex-Anmeldung fehlgeschlagen' } };
    webex.codes.delete(String(body.code));
    return { status: 200, body: { access_token: webex.issue(), expires_in: 1_209_600, refresh_token: 'wx-refresh-1', refresh_token_expires_in: 7_776_000 } };
  }
  if (body.grant === 'refresh') {
    if (typeof body.refreshToken !== 'string' || !body.refreshToken.startsWith('wx-refresh-')) return { status: 401, body: { error: 'Webex-Anmeldung fehlgeschlagen' } };
    return { status: 200, body: { access_token: webex.issue(), expires_in: 1_209_600, refresh_token: body.refreshToken } };
  }
  return { status: 400, body: { error: 'Unbekannter Webex-Vorgang' } };
}

export interface CrmService {
  origin: string;
  prefixes: string[];
}

/** The vendors' API hosts and path prefixes the program's connectors and the caller-ID client use. */
export const CRM_SERVICES: readonly CrmService[] = [
  { origin: 'https://api.lexware.io', prefixes: ['/v1/'] },
  { origin: 'https://my.sevdesk.de', prefixes: ['/api/v1/'] },
  { origin: 'https://callerid.telmora-it.de', prefixes: ['/webex-app/', '/api/'] },
  { origin: 'https://identity.xero.com', prefixes: ['/connect/token'] },
  { origin: 'https://api.xero.com', prefixes: ['/connections', '/api.xro/2.0/'] },
];

export async function startFakeGateway(): Promise<FakeGateway> {
  const gateway: FakeGateway = {
    url: '',
    received: [],
    answer: 200,
    policies: {},
    policyRequests: [],
    opens: {},
    statusRequests: [],
    chatServers: {},
    crmServices: CRM_SERVICES.map((service) => ({ ...service })),
    crmServers: {},
    odooServers: {},
    webex: null,
    slack: null,
    close: async () => undefined,
  };
  const server = createServer((request: IncomingMessage, response: ServerResponse) => {
    const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': 'Content-Type, X-Odoo-Url', 'Access-Control-Allow-Methods': 'GET, POST' };
    if (request.method === 'OPTIONS') {
      response.writeHead(204, cors).end();
      return;
    }
    const url = new URL(request.url ?? '/', 'http://127.0.0.1');
    if (request.method === 'GET' && url.pathname === '/v1/policy') {
      const domain = url.searchParams.get('domain') ?? '';
      gateway.policyRequests.push(domain);
      const entry = Object.hasOwn(gateway.policies, domain) ? gateway.policies[domain] : null;
      if (typeof entry === 'number') response.writeHead(entry, cors).end();
      else if (typeof entry === 'string') response.writeHead(200, { ...cors, 'Content-Type': 'application/json' }).end(entry);
      else response.writeHead(200, { ...cors, 'Content-Type': 'application/json' }).end(JSON.stringify({ domain, policy: entry }));
      return;
    }
    if (request.method === 'GET' && url.pathname === '/v1/px') {
      const id = url.searchParams.get('i') ?? '';
      (gateway.opens[id] ??= []).push({ at: new Date().toISOString() });
      response.writeHead(200, { ...cors, 'Content-Type': 'image/gif' }).end(Buffer.from('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7', 'base64'));
      return;
    }
    const route = /^\/v1\/(feedback|sus|pxstatus)$/.exec(request.url ?? '')?.[1];
    const chunks: Buffer[] = [];
    request.on('data', (chunk: Buffer) => chunks.push(chunk));
    request.on('end', () => {
      if (request.method === 'POST' && url.pathname === '/v1/chat') {
        void chatRoute(gateway, Buffer.concat(chunks)).then(({ status, headers, body }) => response.writeHead(status, { ...cors, ...headers }).end(body));
        return;
      }
      if (request.method === 'POST' && (url.pathname === '/v1/webex' || url.pathname === '/v1/slack')) {
        const { status, body } = signInRoute(gateway, url.pathname === '/v1/webex' ? 'webex' : 'slack', Buffer.concat(chunks));
        response.writeHead(status, { ...cors, 'Content-Type': 'application/json' }).end(JSON.stringify(body));
        return;
      }
      if (request.method === 'POST' && (url.pathname === '/v1/crm' || url.pathname === '/v1/odoo')) {
        const odooUrl = request.headers['x-odoo-url'];
        const answer = url.pathname === '/v1/crm' ? crmRoute(gateway, Buffer.concat(chunks)) : odooRoute(gateway, typeof odooUrl === 'string' ? odooUrl : '', Buffer.concat(chunks));
        void answer.then(({ status, headers, body }) => response.writeHead(status, { ...cors, ...headers }).end(body));
        return;
      }
      if (!route || request.method !== 'POST') {
        response.writeHead(404, cors).end();
        return;
      }
      const answer = gateway.answer;
      if (answer === 'none') {
        request.socket.destroy();
        return;
      }
      let body: unknown = null;
      try {
        body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      } catch {
        response.writeHead(400, { ...cors, 'Content-Type': 'application/json' }).end('{"error":"Ungültiges JSON"}');
        return;
      }
      if (route === 'pxstatus') {
        const ids = Array.isArray((body as { ids?: unknown })?.ids) ? ((body as { ids: unknown[] }).ids.filter((id) => typeof id === 'string') as string[]) : [];
        gateway.statusRequests.push(ids);
        const status: Record<string, unknown> = {};
        for (const id of ids) if (gateway.opens[id]?.length) status[id] = { opens: gateway.opens[id], count: gateway.opens[id]!.length };
        response.writeHead(200, { ...cors, 'Content-Type': 'application/json' }).end(JSON.stringify({ status }));
        return;
      }
      if (answer === 200) gateway.received.push({ route, body });
      const headers: Record<string, string> = { ...cors, 'Content-Type': 'application/json' };
      if (answer === 429) headers['Retry-After'] = '30';
      const text = answer === 200 ? '{"ok":true}' : answer === 400 ? '{"error":"Text zu kurz"}' : answer === 429 ? '{"error":"Zu viele Anfragen"}' : '{"error":"Interner Fehler"}';
      response.writeHead(answer, headers).end(text);
    });
  });
  // Node closes an idle kept-alive socket after 5 s, and a POST that a client
  // starts on it just then fails without a retry ("fetch failed"): the
  // callers of this gateway pause longer than that between their requests.
  server.keepAliveTimeout = 120_000;
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  gateway.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  gateway.close = () => new Promise<void>((resolve) => server.close(() => resolve()));
  return gateway;
}

const CHAT_METHODS = ['GET', 'POST', 'PUT', 'DELETE', 'PROPFIND', 'MKCOL', 'MOVE'];
const CHAT_PORTS = ['', '443', '8443', '8065'];
const CHAT_HEADERS = ['authorization', 'x-auth-token', 'x-user-id', 'content-type', 'accept', 'ocs-apirequest', 'depth', 'destination', 'oc-total-length'];
const CHAT_PATHS = /\/api\/v4\/|\/api\/v1\/|\/ocs\/v2\.php\/|\/_matrix\/client\/|\/index\.php\/login\/v2|\/remote\.php\/dav\/(?:files|uploads)\//;
const CHAT_BODY_MAX = 30 * 1024 * 1024;

async function chatRoute(gateway: FakeGateway, raw: Buffer): Promise<{ status: number; headers: Record<string, string>; body: Buffer | string }> {
  const refuse = (status: number, error: string) => ({ status, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ error }) });
  if (raw.length > CHAT_BODY_MAX * 1.4) return refuse(413, 'Nachricht zu groß');
  let envelope: { url?: unknown; method?: unknown; headers?: unknown; body?: unknown; bodyBase64?: unknown };
  try {
    envelope = JSON.parse(raw.toString('utf8')) as typeof envelope;
  } catch {
    return refuse(400, 'Ungültiger Inhalt');
  }
  const method = typeof envelope.method === 'string' ? envelope.method.toUpperCase() : 'GET';
  if (!CHAT_METHODS.includes(method)) return refuse(400, 'Methode nicht erlaubt');
  if (typeof envelope.url !== 'string') return refuse(400, 'Ungültige Adresse');
  if (envelope.url.length > 4096) return refuse(400, 'Adresse zu lang');
  let target: URL;
  try {
    target = new URL(envelope.url);
  } catch {
    return refuse(400, 'Ungültige Adresse');
  }
  if (target.protocol !== 'https:') return refuse(400, 'Chat-Server muss mit https:// erreichbar sein');
  if (!CHAT_PORTS.includes(target.port)) return refuse(400, 'Port nicht erlaubt');
  if (!CHAT_PATHS.test(target.pathname)) return refuse(400, 'Nur Chat-Schnittstellen sind erlaubt');
  const headers = new Headers();
  if (envelope.headers && typeof envelope.headers === 'object') {
    for (const [name, value] of Object.entries(envelope.headers as Record<string, unknown>)) {
      if (CHAT_HEADERS.includes(name.toLowerCase()) && typeof value === 'string') headers.set(name, value);
    }
  }
  const body =
    typeof envelope.bodyBase64 === 'string' ? Buffer.from(envelope.bodyBase64, 'base64') : typeof envelope.body === 'string' ? Buffer.from(envelope.body) : undefined;
  if (body && body.length > CHAT_BODY_MAX) return refuse(413, 'Nachricht zu groß');
  const server = gateway.chatServers[target.origin];
  if (!server) return refuse(502, 'Chat-Server nicht gefunden');
  const answer = await server(new Request(target, { method, headers, ...(body && method !== 'GET' ? { body } : {}) }));
  const out: Record<string, string> = {};
  const type = answer.headers.get('content-type');
  if (type) out['Content-Type'] = type;
  const token = answer.headers.get('token');
  if (token) out['X-Chat-Token'] = token;
  out['Access-Control-Expose-Headers'] = 'X-Chat-Token';
  return { status: answer.status, headers: out, body: Buffer.from(await answer.arrayBuffer()) };
}

type RouteAnswer = { status: number; headers: Record<string, string>; body: Buffer | string };

function refusal(status: number, error: string): RouteAnswer {
  return { status, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ error }) };
}

const CRM_HEADERS = [
  'authorization', 'x-api-token', 'authenticationtoken', 'content-type', 'accept', 'idempotency-key', 'x-brennik-purpose', 'odata-maxversion',
  'odata-version', 'prefer', 'if-match', 'notion-version', 'xero-tenant-id', 'x-csrf-token',
];
const CRM_BODY_MAX = 10 * 1024 * 1024;
const SERVICE_REFUSED = 'Dieser Dienst wird nicht unterstützt';

async function crmRoute(gateway: FakeGateway, raw: Buffer): Promise<RouteAnswer> {
  if (raw.length > CRM_BODY_MAX * 1.4) return refusal(413, 'Anfrage zu groß');
  let envelope: { url?: unknown; method?: unknown; headers?: unknown; body?: unknown; bodyBase64?: unknown };
  try {
    envelope = JSON.parse(raw.toString('utf8')) as typeof envelope;
  } catch {
    return refusal(400, 'Ungültiger Inhalt');
  }
  let target: URL;
  try {
    target = new URL(typeof envelope.url === 'string' ? envelope.url : '');
  } catch {
    return refusal(400, SERVICE_REFUSED);
  }
  const admitted =
    target.protocol === 'https:' &&
    target.username === '' &&
    target.password === '' &&
    target.port === '' &&
    gateway.crmServices.some((service) => service.origin === target.origin && service.prefixes.some((prefix) => target.pathname.startsWith(prefix)));
  if (!admitted) return refusal(400, SERVICE_REFUSED);
  const method = typeof envelope.method === 'string' ? envelope.method.toUpperCase() : 'GET';
  const headers = new Headers();
  if (envelope.headers && typeof envelope.headers === 'object') {
    for (const [name, value] of Object.entries(envelope.headers as Record<string, unknown>)) {
      if (CRM_HEADERS.includes(name.toLowerCase()) && typeof value === 'string') headers.set(name, value);
    }
  }
  const body =
    typeof envelope.bodyBase64 === 'string' ? Buffer.from(envelope.bodyBase64, 'base64') : typeof envelope.body === 'string' ? Buffer.from(envelope.body) : undefined;
  if (body && body.length > CRM_BODY_MAX) return refusal(413, 'Anfrage zu groß');
  const server = gateway.crmServers[target.origin];
  if (!server) return refusal(502, 'Dienst nicht erreichbar');
  const answer = await server(new Request(target, { method, headers, ...(body && method !== 'GET' && method !== 'HEAD' ? { body } : {}) }));
  return { status: answer.status, headers: vendorHeaders(answer), body: Buffer.from(await answer.arrayBuffer()) };
}

function vendorHeaders(answer: Response): Record<string, string> {
  const out: Record<string, string> = {};
  const type = answer.headers.get('content-type');
  if (type) out['Content-Type'] = type;
  const retry = answer.headers.get('retry-after');
  if (retry) out['Retry-After'] = retry;
  out['Access-Control-Expose-Headers'] = 'Retry-After';
  return out;
}

const ODOO_PORTS = ['', '443', '8443', '8069'];
const ODOO_CALLS: Record<string, string[]> = { common: ['version', 'login', 'authenticate'], object: ['execute_kw', 'execute'], db: ['list'] };
const ODOO_REFUSED = 'Nur Odoo-Standardaufrufe sind erlaubt';

/** Loopback, private and link-local names and address literals: not a public server. */
function privateHost(hostname: string): boolean {
  const host = hostname.replace(/^\[|\]$/g, '').toLowerCase();
  if (host === 'localhost' || host.endsWith('.localhost') || host.includes(':')) return true;
  return /^(?:0|10|127)\.|^169\.254\.|^172\.(?:1[6-9]|2\d|3[01])\.|^192\.168\./.test(host);
}

async function odooRoute(gateway: FakeGateway, address: string, raw: Buffer): Promise<RouteAnswer> {
  let target: URL;
  try {
    target = new URL(address);
  } catch {
    return refusal(400, ODOO_REFUSED);
  }
  if (target.protocol !== 'https:' || target.username !== '' || target.password !== '' || !ODOO_PORTS.includes(target.port) || privateHost(target.hostname)) {
    return refusal(400, ODOO_REFUSED);
  }
  let params: { service?: unknown; method?: unknown; args?: unknown } = {};
  try {
    params = ((JSON.parse(raw.toString('utf8')) as { params?: typeof params } | null)?.params ?? {}) as typeof params;
  } catch {
    return refusal(400, ODOO_REFUSED);
  }
  const service = typeof params.service === 'string' ? params.service : '';
  const method = typeof params.method === 'string' ? params.method : '';
  const standard = Object.hasOwn(ODOO_CALLS, service) && ODOO_CALLS[service]!.includes(method);
  // db.list only without arguments: the other db methods create, copy or drop databases.
  const dbArgs = service === 'db' && !(params.args === undefined || (Array.isArray(params.args) && params.args.length === 0));
  if (!standard || dbArgs) return refusal(400, ODOO_REFUSED);
  const server = gateway.odooServers[target.origin];
  if (!server) return refusal(502, 'Odoo nicht erreichbar');
  const endpoint = new URL(target.pathname.replace(/\/+$/, '') + '/jsonrpc', target.origin);
  const answer = await server(new Request(endpoint, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: new Uint8Array(raw) }));
  if (answer.status === 404) return refusal(502, 'Unter dieser Adresse antwortet kein Odoo (/jsonrpc fehlt)');
  return { status: answer.status, headers: vendorHeaders(answer), body: Buffer.from(await answer.arrayBuffer()) };
}

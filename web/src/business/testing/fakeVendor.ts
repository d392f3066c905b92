/**
 * The shared frame of the fake vendor APIs (unit tests, and served over
 * https on loopback for the end-to-end tests): a table of routes, each a
 * method and a path pattern, in front of which sit the vendor's key check
 * and, on demand, throttling with 429 and Retry-After. Every request is
 * recorded with its decoded query values, its body and the headers the
 * tests look at, before anything is answered, so a test can show what
 * reached the vendor even for a refused call. Each fake keeps its vendor's
 * own error bodies; this frame knows none of them.
 */

export type Row = Record<string, unknown>;

export interface FakeCall {
  method: string;
  path: string;
  query: Record<string, string>;
  /** The parsed JSON body, or the text when it is none. */
  body: unknown;
  authorization: string | null;
  origin: string | null;
  headers: Record<string, string>;
}

export interface RouteContext {
  match: RegExpExecArray;
  query: URLSearchParams;
  body: Row & Row[];
  request: Request;
  call: FakeCall;
}

export interface FakeRoute {
  method: string;
  path: RegExp;
  run(context: RouteContext): Response | Promise<Response>;
}

export interface VendorFrame {
  /** Whether the request carries the vendor's key. */
  authorized(request: Request): boolean;
  unauthorized(): Response;
  throttled(retryAfterSeconds: number): Response;
  notFound(): Response;
  routes: readonly FakeRoute[];
}

export interface FakeVendor {
  handle(request: Request): Promise<Response>;
  received: FakeCall[];
  /** The next n requests are answered 429 with a Retry-After of the given seconds. */
  throttle(n: number, seconds: number): void;
  /** The recorded calls of one method and path. */
  calls(method: string, path: string | RegExp): FakeCall[];
}

export function route(method: string, path: RegExp, run: FakeRoute['run']): FakeRoute {
  return { method, path, run };
}

export function createFakeVendor(frame: VendorFrame): FakeVendor {
  let throttled = 0;
  let retry = 1;
  const fake: FakeVendor = {
    received: [],
    throttle(n, seconds) {
      throttled = n;
      retry = seconds;
    },
    calls: (method, path) => fake.received.filter((call) => call.method === method && (typeof path === 'string' ? call.path === path : path.test(call.path))),
    async handle(request) {
      const url = new URL(request.url);
      const text = request.method === 'GET' || request.method === 'HEAD' ? '' : await request.text();
      let body: unknown = text;
      try {
        body = text === '' ? undefined : JSON.parse(text);
      } catch {
        // not JSON: kept as text
      }
      const headers: Record<string, string> = {};
      request.headers.forEach((value, name) => (headers[name] = value));
      const call: FakeCall = {
        method: request.method,
        path: decodeURIComponent(url.pathname),
        query: Object.fromEntries(url.searchParams),
        body,
        authorization: request.headers.get('authorization'),
        origin: request.headers.get('origin'),
        headers,
      };
      fake.received.push(call);
      if (!frame.authorized(request)) return frame.unauthorized();
      if (throttled > 0) {
        throttled -= 1;
        return frame.throttled(retry);
      }
      for (const entry of frame.routes) {
        if (entry.method !== request.method) continue;
        const match = entry.path.exec(call.path);
        if (match) return entry.run({ match, query: url.searchParams, body: (body ?? {}) as Row & Row[], request, call });
      }
      return frame.notFound();
    },
  };
  return fake;
}

/** A Request -> Response fake as a connector's transport (unit tests). */
export function fakeTransport(fake: { handle(request: Request): Promise<Response> }) {
  return (url: string, init: { method?: string; headers?: Record<string, string>; body?: string | Uint8Array } = {}) =>
    fake.handle(new Request(url, { method: init.method ?? 'GET', headers: init.headers ?? {}, body: (init.body as BodyInit | undefined) ?? null }));
}

/** Whether a stored text contains a LIKE value: "%" and "_" are wildcards, "\%" and "\_" stand for themselves; no regard to case. */
export function likeMatches(value: string, filter: string): boolean {
  let pattern = '';
  for (let i = 0; i < filter.length; i++) {
    const c = filter[i]!;
    if (c === '\\' && i + 1 < filter.length) pattern += filter[++i]!.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    else if (c === '%') pattern += '.*';
    else if (c === '_') pattern += '.';
    else pattern += c.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  }
  return new RegExp('^.*' + pattern + '.*$', 'i').test(value);
}

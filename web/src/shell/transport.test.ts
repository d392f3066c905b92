// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import {
  BRIDGE_TOKEN_KEY,
  TEXT_ACCESS_DENIED,
  TEXT_DESKTOP_ONLY,
  createTransport,
  textBadAnswer,
  textCallFailed,
  textNoConnection,
  type EventStream,
  type TransportEnv,
} from './transport.ts';

interface Call {
  url: string;
  method: string;
  headers: Headers;
  body: unknown;
}

class FakeStream implements EventStream {
  listeners = new Map<string, ((event: Event) => void)[]>();
  closed = false;
  constructor(public url: string) {}
  addEventListener(type: string, listener: (event: Event) => void): void {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }
  close(): void {
    this.closed = true;
  }
  fire(type: 'open' | 'error'): void {
    for (const l of this.listeners.get(type) ?? []) l(new Event(type));
  }
  message(data: string): void {
    for (const l of this.listeners.get('message') ?? []) l(new MessageEvent('message', { data }));
  }
}

type Responder = (call: Call) => Response | Promise<Response>;

const answer = (value: unknown) =>
  new Response(JSON.stringify(value), { status: 200, headers: { 'x-quorvel-answer': 'json' } });

function fakeEnv(url: string, options: { stored?: Record<string, string>; respond?: Responder; brokenStorage?: boolean } = {}) {
  const parsed = new URL(url);
  const store = new Map(Object.entries(options.stored ?? {}));
  const calls: Call[] = [];
  const streams: FakeStream[] = [];
  const replaced: string[] = [];
  const global: Record<string, unknown> = {};
  const respond = options.respond ?? (() => answer(null));
  const env: TransportEnv = {
    location: {
      protocol: parsed.protocol,
      hostname: parsed.hostname,
      pathname: parsed.pathname,
      search: parsed.search,
      hash: parsed.hash,
    },
    replaceUrl: (u) => replaced.push(u),
    storage: options.brokenStorage
      ? {
          getItem: () => {
            throw new Error('denied');
          },
          setItem: () => {
            throw new Error('denied');
          },
        }
      : { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => void store.set(k, v) },
    fetch: async (u, init) => {
      const call = { url: u, method: init.method ?? 'GET', headers: new Headers(init.headers), body: init.body };
      calls.push(call);
      return respond(call);
    },
    openEventStream: (u) => {
      const s = new FakeStream(u);
      streams.push(s);
      return s;
    },
    global,
  };
  return { env, store, calls, streams, replaced, global };
}

const isArrayBuffer = (v: unknown) => Object.prototype.toString.call(v) === '[object ArrayBuffer]';
const bodyText = (call: Call | undefined) => new TextDecoder().decode(call?.body as ArrayBuffer);
const bodyBytes = (call: Call | undefined) => [...new Uint8Array(call?.body as ArrayBuffer)];
const flush = () => new Promise((r) => setTimeout(r, 0));

async function rejectionOf(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (value) {
    return value;
  }
  throw new Error('expected a rejection');
}

describe('host detection and the bridge token', () => {
  it.each([
    { url: 'quorvel://app/', kind: 'gtk' },
    { url: 'http://127.0.0.1:17870/#token=abc', kind: 'bridge' },
    { url: 'http://127.0.0.1:17870/', kind: 'web' },
    { url: 'http://localhost:5173/#token=abc', kind: 'web' },
    { url: 'https://127.0.0.1:17870/#token=abc', kind: 'web' },
    { url: 'http://127.0.0.1.example.org/#token=abc', kind: 'web' },
  ])('$url is $kind', ({ url, kind }) => {
    const t = createTransport(fakeEnv(url).env);
    expect(t.hostKind()).toBe(kind);
    expect(t.isDesktop()).toBe(kind !== 'web');
  });

  it('keeps the token in sessionStorage, clears the fragment and sends the token', async () => {
    const f = fakeEnv('http://127.0.0.1:17870/?x=1#token=a%2Bb+c');
    const t = createTransport(f.env);
    expect(f.store.get(BRIDGE_TOKEN_KEY)).toBe('a+b+c');
    expect(f.replaced).toEqual(['/?x=1']);
    await t.invoke('read_policy_file');
    expect(f.calls[0]?.url).toBe('/ipc/read_policy_file');
    expect(f.calls[0]?.headers.get('x-quorvel-token')).toBe('a+b+c');
  });

  it('finds the token again after a reload', async () => {
    const f = fakeEnv('http://127.0.0.1:17870/', { stored: { [BRIDGE_TOKEN_KEY]: 'kept' } });
    const t = createTransport(f.env);
    expect(t.hostKind()).toBe('bridge');
    expect(f.replaced).toEqual([]);
    await t.invoke('read_policy_file');
    expect(f.calls[0]?.headers.get('x-quorvel-token')).toBe('kept');
  });

  it('uses a fragment token even when storage is refused', async () => {
    const f = fakeEnv('http://127.0.0.1:17870/#token=t1', { brokenStorage: true });
    const t = createTransport(f.env);
    expect(t.hostKind()).toBe('bridge');
    await t.invoke('read_policy_file');
    expect(f.calls[0]?.headers.get('x-quorvel-token')).toBe('t1');
  });

  it('leaves a fragment token alone outside the bridge origin', () => {
    const f = fakeEnv('http://localhost:5173/#token=abc');
    createTransport(f.env);
    expect(f.store.size).toBe(0);
    expect(f.replaced).toEqual([]);
  });
});

describe('requests', () => {
  it('sends JSON arguments as an ArrayBuffer of UTF-8 text', async () => {
    const f = fakeEnv('quorvel://app/');
    const t = createTransport(f.env);
    await t.invoke('plugin:event|listen', { event: 'tray-compose', text: 'Grüße' });
    await t.invoke('read_policy_file');
    const [withArgs, without] = f.calls;
    expect(withArgs?.url).toBe('quorvel://app/ipc/plugin%3Aevent%7Clisten');
    expect(withArgs?.method).toBe('POST');
    expect(withArgs?.headers.get('content-type')).toBe('application/json');
    expect(withArgs?.headers.has('x-quorvel-token')).toBe(false);
    expect(isArrayBuffer(withArgs?.body)).toBe(true);
    expect(JSON.parse(bodyText(withArgs))).toEqual({ event: 'tray-compose', text: 'Grüße' });
    expect(bodyText(without)).toBe('{}');
  });

  it.each([
    { name: 'an ArrayBuffer', bytes: () => new Uint8Array([1, 2, 3]).buffer },
    // A view into a larger buffer: only its own bytes may travel.
    { name: 'a Uint8Array view', bytes: () => new Uint8Array([9, 1, 2, 3, 9]).subarray(1, 4) },
    { name: 'a DataView', bytes: () => new DataView(new Uint8Array([9, 1, 2, 3]).buffer, 1, 3) },
    { name: 'a Blob', bytes: () => new Blob([new Uint8Array([1, 2, 3])]) },
  ])('sends $name as a raw ArrayBuffer body with the given headers', async ({ bytes }) => {
    const f = fakeEnv('http://127.0.0.1:1/#token=tok');
    const t = createTransport(f.env);
    await t.invokeRaw('open_attachment', bytes(), { 'x-file-name': 'Rechnung%20M%C3%A4rz.pdf' });
    const call = f.calls[0];
    expect(isArrayBuffer(call?.body)).toBe(true);
    expect(bodyBytes(call)).toEqual([1, 2, 3]);
    expect(call?.headers.get('content-type')).toBe('application/octet-stream');
    expect(call?.headers.get('x-file-name')).toBe('Rechnung%20M%C3%A4rz.pdf');
    expect(call?.headers.get('x-quorvel-token')).toBe('tok');
  });

  it('does not let caller headers replace the token or the content type', async () => {
    const f = fakeEnv('http://127.0.0.1:1/#token=tok');
    const t = createTransport(f.env);
    await t.invokeRaw('open_attachment', new Uint8Array([1]), { 'X-Quorvel-Token': 'other', 'Content-Type': 'text/plain' });
    expect(f.calls[0]?.headers.get('x-quorvel-token')).toBe('tok');
    expect(f.calls[0]?.headers.get('content-type')).toBe('application/octet-stream');
  });

  it('refuses what it cannot send without calling the host', async () => {
    const f = fakeEnv('quorvel://app/');
    const t = createTransport(f.env);
    expect(typeof (await rejectionOf(t.invoke('x', { n: 1n })))).toBe('string');
    expect(typeof (await rejectionOf(t.invokeRaw('x', new Uint8Array([1]), { 'x-file-name': 'Preis in €' })))).toBe('string');
    expect(typeof (await rejectionOf(t.invokeRaw('x', 'text' as unknown as ArrayBuffer)))).toBe('string');
    expect(f.calls).toEqual([]);
  });
});

describe('answers and rejections', () => {
  const mailError = { status: 429, kind: 'rate_limited', message: 'Zu viele Anfragen', retryAfterMs: 3000 };
  const cases: { name: string; response: () => Response; resolves?: unknown; rejects?: unknown }[] = [
    { name: 'a JSON answer', response: () => answer({ a: [1, 'ü'] }), resolves: { a: [1, 'ü'] } },
    { name: 'a null answer', response: () => answer(null), resolves: null },
    {
      name: 'a string rejection',
      response: () =>
        new Response(JSON.stringify('Der Schlüssel title fehlt'), { status: 400, headers: { 'x-quorvel-answer': 'reject' } }),
      rejects: 'Der Schlüssel title fehlt',
    },
    {
      name: 'an object rejection',
      response: () => new Response(JSON.stringify(mailError), { status: 400, headers: { 'x-quorvel-answer': 'reject' } }),
      rejects: mailError,
    },
    { name: 'a refusal by the host', response: () => new Response('nein', { status: 403 }), rejects: TEXT_ACCESS_DENIED },
    {
      name: 'a refusal that claims to be an answer',
      response: () => new Response('null', { status: 403, headers: { 'x-quorvel-answer': 'json' } }),
      rejects: TEXT_ACCESS_DENIED,
    },
    { name: 'an unknown path', response: () => new Response('', { status: 404 }), rejects: textCallFailed('cmd', 404) },
    {
      name: 'a server error with an answer header',
      response: () => new Response('null', { status: 500, headers: { 'x-quorvel-answer': 'json' } }),
      rejects: textCallFailed('cmd', 500),
    },
    { name: 'a 200 without answer header', response: () => new Response('null'), rejects: textCallFailed('cmd', 200) },
    {
      name: 'an answer that is not JSON',
      response: () => new Response('{', { status: 200, headers: { 'x-quorvel-answer': 'json' } }),
      rejects: textBadAnswer('cmd'),
    },
  ];

  it.each(cases)('$name', async ({ response, resolves, rejects }) => {
    const t = createTransport(fakeEnv('quorvel://app/', { respond: response }).env);
    if (rejects === undefined) {
      await expect(t.invoke('cmd')).resolves.toEqual(resolves);
    } else {
      const value = await rejectionOf(t.invoke('cmd'));
      expect(value).not.toBeInstanceOf(Error);
      expect(value).toEqual(rejects);
    }
  });

  it('hands raw answers over as an ArrayBuffer, empty ones too', async () => {
    let next = new Uint8Array([0, 255, 7]);
    const f = fakeEnv('quorvel://app/', {
      respond: () => new Response(next, { status: 200, headers: { 'x-quorvel-answer': 'raw' } }),
    });
    const t = createTransport(f.env);
    const full = await t.invoke('thunderbird_read', { profile: 'p', path: 'x' });
    expect(isArrayBuffer(full)).toBe(true);
    expect([...new Uint8Array(full as ArrayBuffer)]).toEqual([0, 255, 7]);
    next = new Uint8Array(0);
    const empty = await t.invoke('snip_system', { mode: 'region' });
    expect(isArrayBuffer(empty)).toBe(true);
    expect((empty as ArrayBuffer).byteLength).toBe(0);
  });

  it('rejects with a German text when the host cannot be reached', async () => {
    const t = createTransport(
      fakeEnv('quorvel://app/', {
        respond: () => {
          throw new TypeError('Failed to fetch');
        },
      }).env,
    );
    expect(await rejectionOf(t.invoke('read_policy_file'))).toBe(textNoConnection('read_policy_file'));
  });
});

describe('without a host', () => {
  it('refuses every call with the desktop-only text and still lets the page start', async () => {
    const f = fakeEnv('http://localhost:5173/');
    const t = createTransport(f.env);
    expect(await rejectionOf(t.invoke('read_policy_file'))).toBe(TEXT_DESKTOP_ONLY);
    expect(await rejectionOf(t.invokeRaw('open_attachment', new Uint8Array([1])))).toBe(TEXT_DESKTOP_ONLY);
    const unlisten = await t.listen('tray-compose', () => {});
    unlisten();
    await t.pageReady();
    expect(f.calls).toEqual([]);
    expect(f.streams).toEqual([]);
  });

  it('is what the page module picks in a plain browser tab', async () => {
    const transport = await import('./transport.ts');
    expect(transport.hostKind()).toBe('web');
    await expect(transport.invoke('read_policy_file')).rejects.toBe(TEXT_DESKTOP_ONLY);
  });
});

describe('events', () => {
  const commands = (f: ReturnType<typeof fakeEnv>) => f.calls.map((c) => `${decodeURIComponent(c.url.split('/ipc/')[1] ?? '')} ${bodyText(c)}`);

  it('gtk: dispatches __quorvelEvent to the listeners of that event until unlisten', async () => {
    const f = fakeEnv('quorvel://app/');
    const t = createTransport(f.env);
    const push = f.global.__quorvelEvent as (name: string, payload: unknown) => void;
    expect(typeof push).toBe('function');

    const first: unknown[] = [];
    const second: unknown[] = [];
    const stopFirst = await t.listen('tray-compose', (p) => first.push(p));
    const stopSecond = await t.listen('tray-compose', (p) => second.push(p));
    push('tray-compose', { a: 1 });
    push('hidden-to-tray', null);
    stopFirst();
    push('tray-compose', 2);
    stopSecond();
    stopSecond();
    push('tray-compose', 3);
    await flush();

    expect(first).toEqual([{ a: 1 }]);
    expect(second).toEqual([{ a: 1 }, 2]);
    // The host hears of the event once, however many listeners the page has.
    expect(commands(f)).toEqual([
      'plugin:event|listen {"event":"tray-compose"}',
      'plugin:event|unlisten {"event":"tray-compose"}',
    ]);
  });

  it('bridge: reads events from the stream opened with the token', async () => {
    const f = fakeEnv('http://127.0.0.1:17870/#token=t%26k');
    const t = createTransport(f.env);
    expect(f.streams.map((s) => s.url)).toEqual(['/events?token=t%26k']);
    const stream = f.streams[0]!;

    const got: unknown[] = [];
    const unlisten = await t.listen('mail-imap-push', (p) => got.push(p));
    stream.message(JSON.stringify({ event: 'mail-imap-push', payload: { accountId: 'a1' } }));
    stream.message('kein JSON');
    stream.message(JSON.stringify({ event: 'tray-compose', payload: 1 }));
    stream.message(JSON.stringify({ payload: 2 }));
    unlisten();
    stream.message(JSON.stringify({ event: 'mail-imap-push', payload: 'spät' }));

    expect(got).toEqual([{ accountId: 'a1' }]);
  });

  it('one failing handler does not keep the event from the others', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const f = fakeEnv('quorvel://app/');
    const t = createTransport(f.env);
    const got: unknown[] = [];
    await t.listen('notification-clicked', () => {
      throw new Error('kaputt');
    });
    await t.listen('notification-clicked', (p) => got.push(p));
    (f.global.__quorvelEvent as (n: string, p: unknown) => void)('notification-clicked', 'tag-1');
    expect(got).toEqual(['tag-1']);
    expect(errors).toHaveBeenCalledOnce();
  });

  it('listens even when the host refuses the listen call', async () => {
    const f = fakeEnv('quorvel://app/', { respond: () => new Response('', { status: 403 }) });
    const t = createTransport(f.env);
    const got: unknown[] = [];
    await t.listen('tray-compose', (p) => got.push(p));
    (f.global.__quorvelEvent as (n: string, p: unknown) => void)('tray-compose', 'x');
    expect(got).toEqual(['x']);
  });

  it('sends listen and unlisten to the host in the order the page made them', async () => {
    const pending: (() => void)[] = [];
    const f = fakeEnv('quorvel://app/', {
      respond: () => new Promise<Response>((resolve) => pending.push(() => resolve(answer(null)))),
    });
    const t = createTransport(f.env);
    const firstListen = t.listen('tray-compose', () => {});
    await flush();
    pending.shift()?.();
    (await firstListen)();
    const secondListen = t.listen('tray-compose', () => {});
    await flush();
    // The unlisten is still out: the new listen must wait for it.
    expect(commands(f)).toEqual([
      'plugin:event|listen {"event":"tray-compose"}',
      'plugin:event|unlisten {"event":"tray-compose"}',
    ]);
    pending.shift()?.();
    await flush();
    pending.shift()?.();
    await secondListen;
    expect(commands(f)).toEqual([
      'plugin:event|listen {"event":"tray-compose"}',
      'plugin:event|unlisten {"event":"tray-compose"}',
      'plugin:event|listen {"event":"tray-compose"}',
    ]);
  });
});

describe('pageReady', () => {
  it('gtk: tells the host at once', async () => {
    const f = fakeEnv('quorvel://app/');
    await createTransport(f.env).pageReady();
    expect(f.calls.map((c) => c.url)).toEqual(['quorvel://app/ipc/__ready']);
  });

  it.each(['open', 'error'] as const)('bridge: waits for the event stream (%s) before telling the host', async (outcome) => {
    const f = fakeEnv('http://127.0.0.1:17870/#token=tok');
    const ready = createTransport(f.env).pageReady();
    await flush();
    expect(f.calls).toEqual([]);
    f.streams[0]?.fire(outcome);
    await ready;
    expect(f.calls.map((c) => c.url)).toEqual(['/ipc/__ready']);
  });
});

describe('pageShown', () => {
  it.each([
    ['gtk', 'quorvel://app/', ['quorvel://app/ipc/__shown']],
    // Nothing is flushed on it, so it need not wait for the event stream.
    ['bridge', 'http://127.0.0.1:17870/#token=tok', ['/ipc/__shown']],
    ['web', 'http://localhost:5173/', []],
  ])('%s: tells the host at once, if there is one', async (_kind, url, calls) => {
    const f = fakeEnv(url);
    await createTransport(f.env).pageShown();
    expect(f.calls.map((c) => c.url)).toEqual(calls);
  });
});

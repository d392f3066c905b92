// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createDesktopFetch } from './desktopHttp.ts';

interface Served {
  status: number;
  headers?: [string, string][];
  body?: string;
  url?: string;
}

/**
 * The shell's HTTP fetch facility as the page sees it: https only (refused
 * before anything else), request and body ids, the body handed out once.
 */
function fakeFacility(serve: (config: Record<string, unknown>) => Promise<Served>) {
  let next = 1;
  const requests = new Map<number, Record<string, unknown>>();
  const bodies = new Map<number, string>();
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const call = async <T,>(command: string, args?: Record<string, unknown>): Promise<T> => {
    calls.push([command, args]);
    const rid = args?.rid as number;
    switch (command) {
      case 'plugin:http|fetch': {
        const config = args!.clientConfig as Record<string, unknown>;
        if (!/^https:\/\//.test(String(config.url))) throw 'Adresse nicht erlaubt: nur https';
        requests.set(next, config);
        return next++ as T;
      }
      case 'plugin:http|fetch_send': {
        const config = requests.get(rid);
        requests.delete(rid);
        if (!config) throw 'Unbekannte Anfrage';
        const served = await serve(config);
        bodies.set(next, served.body ?? '');
        return { status: served.status, statusText: '', url: served.url ?? config.url, headers: served.headers ?? [], rid: next++ } as T;
      }
      case 'plugin:http|fetch_read_body': {
        const body = bodies.get(rid) ?? '';
        bodies.delete(rid);
        return new TextEncoder().encode(body).buffer as T;
      }
      case 'plugin:http|fetch_cancel':
        requests.delete(rid);
        bodies.delete(rid);
        return null as T;
    }
    throw `unknown ${command}`;
  };
  /** The raw form of "plugin:http|fetch": the body's bytes, the configuration in "x-client-config". */
  const callRaw = async <T,>(command: string, bytes: ArrayBuffer, headers?: Record<string, string>): Promise<T> => {
    const clientConfig = JSON.parse(decodeURIComponent(headers?.['x-client-config'] ?? '')) as Record<string, unknown>;
    raw.push([...new Uint8Array(bytes)]);
    return call<T>(command, { clientConfig });
  };
  const raw: number[][] = [];
  return { call, callRaw, calls, raw, commands: () => calls.map(([command]) => command) };
}

let served: Served;
let facility: ReturnType<typeof fakeFacility>;
let fetchVia: ReturnType<typeof createDesktopFetch>;

beforeEach(() => {
  served = { status: 200, headers: [['content-type', 'application/json']], body: '{"ok":true}' };
  facility = fakeFacility(async () => served);
  fetchVia = createDesktopFetch(facility.call, facility.callRaw);
});

describe('desktopFetch', () => {
  it('runs the request natively and answers a standard response', async () => {
    served = {
      ...served,
      url: 'https://api.example/v2/final',
      headers: [['content-type', 'application/json'], ['x-a', '1'], ['x-a', '2'], ['Set-Cookie', 'B1SESSION=s1; path=/b1s'], ['Set-Cookie', 'ROUTEID=.node1; path=/b1s']],
    };
    const response = await fetchVia('https://api.example/v1', {
      headers: { authorization: 'Bearer abc', 'x-mehr': 'ja' },
      connectTimeout: 5000,
      maxRedirections: 0,
    });
    expect(response.status).toBe(200);
    expect(response.ok).toBe(true);
    expect(response.url).toBe('https://api.example/v2/final');
    expect(response.headers.get('x-a')).toBe('1, 2');
    // The cookie lines survive as X-Set-Cookie, which a page-made response keeps.
    expect(response.headers.get('x-set-cookie')).toBe('B1SESSION=s1; path=/b1s, ROUTEID=.node1; path=/b1s');
    expect(await response.json()).toEqual({ ok: true });
    expect(facility.calls[0]).toEqual([
      'plugin:http|fetch',
      {
        clientConfig: {
          method: 'GET',
          url: 'https://api.example/v1',
          headers: [['authorization', 'Bearer abc'], ['x-mehr', 'ja']],
          connectTimeout: 5000,
          maxRedirections: 0,
        },
      },
    ]);
    // The body was read until its end.
    expect(facility.commands().filter((c) => c === 'plugin:http|fetch_read_body')).toHaveLength(2);
  });

  const everyByte = Uint8Array.from({ length: 256 }, (_, i) => i);
  it.each([
    { what: 'a text', body: 'Grüße', data: 'Grüße', raw: [], type: 'text/plain;charset=UTF-8' },
    { what: 'bytes', body: everyByte, data: undefined, raw: [[...everyByte]], type: null },
    { what: 'a blob', body: new Blob([everyByte], { type: 'image/png' }), data: undefined, raw: [[...everyByte]], type: 'image/png' },
    { what: 'form parameters', body: new URLSearchParams({ a: '1 2' }), data: undefined, raw: [[...new TextEncoder().encode('a=1+2')]], type: 'application/x-www-form-urlencoded;charset=UTF-8' },
  ])('sends $what as the request body, anything but text as raw bytes', async ({ body, data, raw, type }) => {
    await fetchVia('https://api.example/post', { method: 'post', body, headers: { authorization: 'Bearer abc' } });
    const config = facility.calls[0]![1]!.clientConfig as Record<string, unknown>;
    expect(config.method).toBe('POST');
    expect(config.url).toBe('https://api.example/post');
    expect(config.data).toEqual(data);
    expect(facility.raw).toEqual(raw);
    const headers = new Headers(config.headers as [string, string][]);
    expect(headers.get('content-type')).toBe(type);
    expect(headers.get('authorization')).toBe('Bearer abc');
  });

  it('keeps a content type the caller set', async () => {
    await fetchVia('https://api.example/post', { method: 'POST', body: '{}', headers: { 'Content-Type': 'application/json' } });
    const config = facility.calls[0]![1]!.clientConfig as Record<string, unknown>;
    expect(config.headers).toEqual([['content-type', 'application/json']]);
  });

  it('rejects an http address as the facility refuses it, before any connection', async () => {
    await expect(fetchVia('http://api.example/')).rejects.toEqual(new TypeError('Adresse nicht erlaubt: nur https'));
    expect(facility.commands()).toEqual(['plugin:http|fetch']);
  });

  it('rejects on a network failure with the host words', async () => {
    facility = fakeFacility(async () => {
      throw 'HTTP-Abruf fehlgeschlagen: Could not resolve hostname';
    });
    fetchVia = createDesktopFetch(facility.call, facility.callRaw);
    await expect(fetchVia('https://nirgends.example/')).rejects.toEqual(
      new TypeError('HTTP-Abruf fehlgeschlagen: Could not resolve hostname'),
    );
  });

  it('rejects at once when aborted before and cancels a running request on abort', async () => {
    const early = new AbortController();
    early.abort();
    await expect(fetchVia('https://api.example/', { signal: early.signal })).rejects.toMatchObject({ name: 'AbortError' });
    expect(facility.calls).toEqual([]);

    let release!: () => void;
    facility = fakeFacility(() => new Promise<Served>((resolve) => (release = () => resolve(served))));
    fetchVia = createDesktopFetch(facility.call, facility.callRaw);
    const controller = new AbortController();
    const pending = fetchVia('https://api.example/slow', { signal: controller.signal });
    await vi.waitFor(() => expect(facility.commands()).toContain('plugin:http|fetch_send'));
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    expect(facility.calls).toContainEqual(['plugin:http|fetch_cancel', { rid: 1 }]);
    release();
    // The late answer's body is dropped as well.
    await vi.waitFor(() => expect(facility.calls).toContainEqual(['plugin:http|fetch_cancel', { rid: 2 }]));
  });

  it('gives no body for HEAD and 204 and drops the native body', async () => {
    served = { status: 204 };
    const empty = await fetchVia('https://api.example/x', { method: 'DELETE' });
    expect(empty.status).toBe(204);
    expect(empty.body).toBeNull();
    const head = await fetchVia('https://api.example/x', { method: 'HEAD' });
    expect(head.body).toBeNull();
    expect(facility.commands().filter((c) => c === 'plugin:http|fetch_cancel')).toHaveLength(2);
  });

  it('passes error statuses through as responses', async () => {
    served = { status: 503, body: 'später' };
    const response = await fetchVia('https://api.example/x');
    expect(response.ok).toBe(false);
    expect(response.status).toBe(503);
    expect(await response.text()).toBe('später');
  });
});

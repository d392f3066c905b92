import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { errorMessage } from '../../core/i18n.ts';
import type { ChatLiveHandlers } from '../types.ts';
import { fakeRoomKey, installWebexSdkFake, sealFile, type FakeJwk, type WebexSdkFakeControl } from '../testing/webexSdkFake.ts';

const KEY = 'kms://kms.example.org/keys/k1';
const ROOM_KEY = fakeRoomKey(KEY, 3);
const token = () => Promise.resolve('wx-token');
const failure = (promise: Promise<unknown>) => promise.then(() => null, (err: unknown) => errorMessage(err));
const settle = () => vi.advanceTimersByTimeAsync(0);

/** A fresh module (the session is the page's) with the fake SDK installed as the global, as its script would. */
async function withSdk(keys: Record<string, FakeJwk> = { [KEY]: ROOM_KEY }) {
  installWebexSdkFake(keys);
  const control = (globalThis as unknown as { Webex: { fake: WebexSdkFakeControl } }).Webex.fake;
  return { control, sdk: await import('./sdk.ts'), live: await import('./liveEvents.ts') };
}

beforeEach(() => {
  vi.resetModules();
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});

afterEach(() => {
  vi.useRealTimers();
  delete (globalThis as { Webex?: unknown }).Webex;
  document.head.querySelectorAll('script').forEach((script) => script.remove());
});

describe('loading the SDK script', () => {
  const scripts = () => [...document.head.querySelectorAll('script')];

  it('uses a global that is already there without adding a script', async () => {
    const { sdk } = await withSdk();
    expect(await sdk.loadWebexSdk()).toBe((globalThis as { Webex?: unknown }).Webex);
    expect(scripts()).toEqual([]);
  });

  it.each([
    ['the script fails to load', (script: HTMLScriptElement) => script.dispatchEvent(new Event('error'))],
    ['the script loads but defines no SDK', (script: HTMLScriptElement) => script.dispatchEvent(new Event('load'))],
  ])('%s: „Webex-SDK“, and the next call loads again', async (_, outcome) => {
    const { loadWebexSdk } = await import('./sdk.ts');
    const first = loadWebexSdk();
    expect(loadWebexSdk()).toBe(first);
    expect(scripts().map((s) => [s.getAttribute('src'), s.async])).toEqual([['/vendor/webex-encryption-3.12.0.min.js', true]]);
    outcome(scripts()[0]!);
    expect(await failure(first)).toBe('Webex-SDK');
    expect(scripts()).toEqual([]);
    const second = loadWebexSdk();
    installWebexSdkFake({});
    scripts()[0]!.dispatchEvent(new Event('load'));
    expect(await second).toBe((globalThis as { Webex?: unknown }).Webex);
  });

  it('once loaded, hides the SDK\'s own INVALID_STATE_ERROR rejections and no others', async () => {
    const { loadWebexSdk } = await import('./sdk.ts');
    const loaded = loadWebexSdk();
    installWebexSdkFake({});
    scripts()[0]!.dispatchEvent(new Event('load'));
    await loaded;
    const rejection = (reason: unknown) => {
      const event = Object.assign(new Event('unhandledrejection', { cancelable: true }), { reason });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect([rejection(new Error('INVALID_STATE_ERROR')), rejection(new Error('anderes')), rejection('INVALID_STATE_ERROR')]).toEqual([true, false, false]);
  });
});

describe('the shared SDK session', () => {
  it('is created once (init with the token and the error log level, ready, device, socket) and closed 60 s after its last use', async () => {
    const { control, sdk } = await withSdk();
    const [a, b] = await Promise.all([sdk.webexSdkSession(token), sdk.webexSdkSession(token)]);
    expect(a).toBe(b);
    expect(control.log).toEqual(['init wx-token error', 'register', 'connect']);
    await vi.advanceTimersByTimeAsync(59_000);
    await sdk.webexSdkSession(token);
    await vi.advanceTimersByTimeAsync(59_000);
    expect(control.log).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(control.log.slice(3)).toEqual(['disconnect', 'unregister']);
    await sdk.webexSdkSession(token);
    expect(control.log.slice(5)).toEqual(['init wx-token error', 'register', 'connect']);
  });

  it('a start that hangs fails with „Webex-SDK“ after 30 s instead of holding its callers', async () => {
    const { control, sdk } = await withSdk();
    control.neverReady = true;
    const session = failure(sdk.webexSdkSession(token));
    await vi.advanceTimersByTimeAsync(30_000);
    expect(await session).toBe('Webex-SDK');
    expect(control.log).toEqual(['init wx-token error']);
  });

  it('a failed creation says „Webex-SDK“ and is not kept', async () => {
    const { control, sdk } = await withSdk();
    control.failConnects = 1;
    expect(await failure(sdk.webexSdkSession(token))).toBe('Webex-SDK');
    await sdk.webexSdkSession(token);
    expect(control.log).toEqual(['init wx-token error', 'register', 'connect failed', 'init wx-token error', 'register', 'connect']);
  });
});

describe('keys and files through the SDK', () => {
  it('gives the content key of a key URL, asks the key service once per URL and again after a failure', async () => {
    const { control, sdk } = await withSdk({ [KEY]: ROOM_KEY, 'kms://k/no-secret': { kty: 'oct', kid: 'kms://k/no-secret' } });
    const keys = sdk.webexKeyProvider(token);
    expect(await keys(KEY)).toEqual(ROOM_KEY);
    expect(await keys(KEY)).toEqual(ROOM_KEY);
    expect(await failure(keys('kms://k/no-secret'))).toBe('Webex-Schlüssel');
    expect(await failure(keys('kms://k/unknown'))).toBe('Webex-Schlüssel');
    expect(await failure(keys('kms://k/unknown'))).toBe('Webex-Schlüssel');
    expect(control.log.filter((line) => line.startsWith('key '))).toEqual(['key ' + KEY, 'key kms://k/no-secret', 'key kms://k/unknown', 'key kms://k/unknown']);
  });

  it('decrypts a file: reference with the room key, file with the reference; the type given, else image/png', async () => {
    vi.useRealTimers();
    const { sdk } = await withSdk();
    const { scr, sealed } = await sealFile(ROOM_KEY, new TextEncoder().encode('Bild'), 'https://files.example.org/f1');
    const served: string[] = [];
    vi.stubGlobal('fetch', (url: string) => (served.push(url), Promise.resolve(new Response(sealed))));
    const decrypt = sdk.webexFileDecryptor(token);
    const file = await decrypt({ url: 'https://files.example.org/f1', scr, keyUrl: KEY, contentType: 'image/jpeg' });
    expect([new TextDecoder().decode(file.bytes), file.contentType]).toEqual(['Bild', 'image/jpeg']);
    expect((await decrypt({ url: 'https://files.example.org/f1', scr, keyUrl: KEY })).contentType).toBe('image/png');
    expect(await failure(decrypt({ url: 'https://files.example.org/f1', scr, keyUrl: 'kms://k/other' }))).toBe('Webex-Datei');
    expect(await failure(decrypt({ url: 'https://files.example.org/f1', scr: scr.replace(/\.[^.]+$/, '.AAAAAAAAAAAAAAAAAAAAAA'), keyUrl: KEY }))).toBe('Webex-Datei');
    expect(served).toEqual(['https://files.example.org/f1', 'https://files.example.org/f1']);
  });
});

describe('Webex live events', () => {
  function recorder() {
    const seen: unknown[][] = [];
    const handlers: ChatLiveHandlers = {
      typing: (...args) => seen.push(['typing', ...args]),
      activity: (...args) => seen.push(['activity', ...args]),
      status: (connected) => seen.push(['status', connected]),
    };
    return { seen, handlers };
  }

  it('reports typing, activity and the socket state; stopping detaches and leaves the session to close 60 s later', async () => {
    const { control, live } = await withSdk();
    const { seen, handlers } = recorder();
    const stop = live.webexLive(token, handlers);
    await settle();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(control.log).not.toContain('disconnect');
    control.emit('event:status.start_typing', { data: { conversationId: 'r-uuid', actor: { id: 'b-uuid' } } });
    control.emit('event:status.stop_typing', { data: { conversationId: 'r-uuid' } });
    control.emit('event:conversation.activity', { data: { activity: { target: { id: 'r-uuid' }, actor: { id: 'b-uuid' } } } });
    control.emit('event:conversation.activity', { data: { activity: { target: { id: 'r-uuid' } } } });
    control.emit('event:conversation.activity', { data: { activity: { actor: { id: 'b-uuid' } } } });
    control.emit('event:conversation.activity');
    control.emit('offline');
    control.emit('online');
    expect(seen).toEqual([
      ['status', true],
      ['typing', 'r-uuid', 'b-uuid', true],
      ['activity', 'r-uuid', 'b-uuid'],
      ['activity', 'r-uuid', ''],
      ['status', false],
      ['status', true],
    ]);
    stop();
    control.emit('offline');
    expect(seen).toHaveLength(6);
    await vi.advanceTimersByTimeAsync(59_000);
    expect(control.log).not.toContain('disconnect');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(control.log.slice(-2)).toEqual(['disconnect', 'unregister']);
  });

  it('a failed connect reports offline and retries after 5 s, then 10 s; the browser coming online retries at once', async () => {
    const { control, live } = await withSdk();
    control.failConnects = 3;
    const { seen, handlers } = recorder();
    const stop = live.webexLive(token, handlers);
    await settle();
    const connects = () => control.log.filter((line) => line.startsWith('connect')).length;
    expect([connects(), seen]).toEqual([1, [['status', false]]]);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(connects()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(connects()).toBe(2);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(connects()).toBe(2);
    window.dispatchEvent(new Event('online'));
    await settle();
    expect(connects()).toBe(3);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(connects()).toBe(4);
    expect(seen.at(-1)).toEqual(['status', true]);
    stop();
  });
});

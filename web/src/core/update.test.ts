// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls: Array<{ command: string; args?: Record<string, unknown> }> = [];
let handler: ((payload: unknown) => void) | null = null;
let desktop = true;
let latest: { status: number; body: string } = { status: 200, body: '{}' };
let handle: unknown = null;
let events: unknown[] = [];
let installFails = false;

let bodyRead = false;
vi.mock('../shell/transport.ts', () => ({
  isDesktop: () => desktop,
  hostKind: () => (desktop ? 'bridge' : 'web'),
  invoke: vi.fn(async (command: string, args?: Record<string, unknown>) => {
    calls.push({ command, args });
    switch (command) {
      case 'plugin:http|fetch':
        bodyRead = false;
        return 1;
      case 'plugin:http|fetch_send':
        return { status: latest.status, statusText: '', url: 'https://quorvel.example/download/latest.json', headers: [], rid: 2 };
      case 'plugin:http|fetch_read_body':
        // The shell answers the whole body once, then an empty buffer.
        if (bodyRead) return new ArrayBuffer(0);
        bodyRead = true;
        return new TextEncoder().encode(latest.body).buffer;
      case 'plugin:updater|check':
        return handle;
      case 'plugin:updater|download_and_install':
        for (const e of events) handler?.(e);
        if (installFails) throw 'Die Signatur des Updates ist ungültig. Es wurde nichts installiert.';
        return null;
      default:
        return null;
    }
  }),
  // Bodies other than text go raw; the update check sends none.
  invokeRaw: vi.fn(async (command: string) => {
    throw `unexpected raw call ${command}`;
  }),
  listen: vi.fn(async (_event: string, h: (payload: unknown) => void) => {
    handler = h;
    return () => {
      handler = null;
    };
  }),
}));
vi.mock('./prefs.ts', async (importOriginal) => {
  const real = await importOriginal<typeof import('./prefs.ts')>();
  return { ...real, AppConfig: { ...real.AppConfig, downloadUrl: 'https://quorvel.example/download' } };
});

const update = await import('./update.ts');

beforeEach(() => {
  calls.length = 0;
  handler = null;
  desktop = true;
  latest = { status: 200, body: '{}' };
  handle = null;
  events = [];
  installFails = false;
});

describe('compareVersions', () => {
  it.each([
    ['0.22.100', '0.22.65', 1],
    ['1.0', '1.0.0', 0],
    ['0.23.0-beta', '0.22.65', 1],
    ['0.22.65', '0.22.65', 0],
    ['0.22.rc', '0.22.0', 0],
    [' 2.x', '1.9', 1],
    ['0.9', '0.10', -1],
  ])('%s against %s is %d', (a, b, expected) => {
    expect(update.compareVersions(a, b)).toBe(expected);
  });
});

describe('fetchLatest and checkForUpdate', () => {
  it('reads latest.json from the download folder through the shell on the desktop', async () => {
    latest = { status: 200, body: JSON.stringify({ version: '0.23.1', notes: 'Neu', extra: 1 }) };
    expect(await update.fetchLatest()).toEqual({
      version: '0.23.1',
      url: 'https://quorvel.example/download/',
      notes: 'Neu',
    });
    expect(calls[0]!.args).toMatchObject({
      clientConfig: { method: 'GET', url: 'https://quorvel.example/download/latest.json' },
    });
  });

  it.each([
    ['an error status', 404, '{"version":"9.0.0"}'],
    ['no JSON', 200, 'Version 9'],
    ['no version', 200, '{"url":"https://x"}'],
    ['an empty version', 200, '{"version":""}'],
  ])('answers null for %s', async (_name, status, body) => {
    latest = { status, body };
    expect(await update.fetchLatest()).toBeNull();
    expect(await update.checkForUpdate('0.0.1')).toBeNull();
  });

  it('keeps the given url and drops empty notes', async () => {
    latest = { status: 200, body: '{"version":"1.0.0","url":"https://x.example/get","notes":""}' };
    expect(await update.fetchLatest()).toEqual({ version: '1.0.0', url: 'https://x.example/get' });
  });

  it('offers only a newer version than the running one', async () => {
    latest = { status: 200, body: JSON.stringify({ version: update.appVersion }) };
    expect(await update.checkForUpdate()).toBeNull();
    latest = { status: 200, body: '{"version":"0.22.100"}' };
    expect(await update.checkForUpdate('0.22.65')).toMatchObject({ version: '0.22.100' });
  });

  it('reads /download/latest.json of its own origin in the browser', async () => {
    desktop = false;
    const fetchMock = vi.fn(async () => new Response('{"version":"2.0.0"}', { status: 200 }));
    vi.stubGlobal('fetch', fetchMock);
    expect(await update.fetchLatest()).toMatchObject({ version: '2.0.0' });
    expect(fetchMock).toHaveBeenCalledWith('/download/latest.json', { cache: 'no-store' });
  });
});

describe('installUpdate', () => {
  it('reports capped shares of the download, then restarts', async () => {
    handle = { rid: 5, version: '0.23.0', currentVersion: '0.22.65' };
    events = [
      { rid: 5, event: 'Started', data: { contentLength: 1000 } },
      { rid: 5, event: 'Progress', data: { chunkLength: 400 } },
      { rid: 9, event: 'Progress', data: { chunkLength: 999 } }, // another download
      { rid: 5, event: 'Progress', data: { chunkLength: 400 } },
      { rid: 5, event: 'Progress', data: { chunkLength: 400 } },
      { rid: 5, event: 'Finished', data: {} },
    ];
    const shares: Array<number | null> = [];
    expect(await update.installUpdate((s) => shares.push(s))).toBe(true);
    expect(shares).toEqual([0.4, 0.8, 1]);
    expect(calls.map((c) => c.command)).toEqual([
      'plugin:updater|check',
      'plugin:updater|download_and_install',
      'plugin:resources|close',
      'plugin:process|restart',
    ]);
    expect(calls[1]!.args).toEqual({ rid: 5 });
  });

  it('reports null shares when the download has no length', async () => {
    handle = { rid: 1, version: '0.23.0', currentVersion: '0.22.65' };
    events = [
      { rid: 1, event: 'Started', data: {} },
      { rid: 1, event: 'Progress', data: { chunkLength: 10 } },
    ];
    const shares: Array<number | null> = [];
    await update.installUpdate((s) => shares.push(s));
    expect(shares).toEqual([null]);
  });

  it('answers false without an update or outside the desktop program', async () => {
    expect(await update.installUpdate()).toBe(false);
    desktop = false;
    handle = { rid: 1 };
    expect(await update.installUpdate()).toBe(false);
    expect(calls.map((c) => c.command)).toEqual(['plugin:updater|check']);
  });

  it('passes the refusal through and does not restart', async () => {
    handle = { rid: 3, version: '0.23.0', currentVersion: '0.22.65' };
    installFails = true;
    await expect(update.installUpdate()).rejects.toBe(
      'Die Signatur des Updates ist ungültig. Es wurde nichts installiert.',
    );
    expect(calls.map((c) => c.command)).not.toContain('plugin:process|restart');
    expect(handler).toBeNull();
  });
});

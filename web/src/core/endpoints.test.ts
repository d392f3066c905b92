// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';

const host = vi.hoisted(() => ({ desktop: true }));
vi.mock('../shell/transport.ts', () => ({ isDesktop: () => host.desktop }));

const { TEST_ENDPOINTS_KEY, applyTestEndpoints, endpoint, googleDesktopClient, resetEndpoints, testMsClientId, webexClientId } = await import('./endpoints.ts');

function storage(map: unknown): Pick<Storage, 'getItem'> {
  return { getItem: (key: string) => (key === TEST_ENDPOINTS_KEY ? JSON.stringify(map) : null) };
}

afterEach(() => {
  resetEndpoints();
  host.desktop = true;
});

describe('applyTestEndpoints', () => {
  const fakeClient = { id: 'desk-1.apps.googleusercontent.com', secret: 'fake-secret' };
  const wanted = { gmailApi: 'https://127.0.0.1:4431/', googleOauth: 'https://127.0.0.1:4432', gateway: 'http://127.0.0.1:4433', googleDesktopClient: fakeClient, webexClientId: 'wx-client.1' };

  it.each([
    ['the web build', false, () => Promise.resolve([]), false],
    ['a host without test hooks', true, () => Promise.reject(new Error('Unbekannter Befehl')), false],
    ['a test-hooks host', true, () => Promise.resolve([]), true],
  ])('%s', async (_name, desktop, askHost, taken) => {
    host.desktop = desktop;
    expect(await applyTestEndpoints(askHost, storage(wanted))).toBe(taken);
    expect(endpoint('gmailApi')).toBe(taken ? 'https://127.0.0.1:4431' : 'https://gmail.googleapis.com');
    expect(endpoint('googleOauth')).toBe(taken ? 'https://127.0.0.1:4432' : 'https://oauth2.googleapis.com');
    expect(endpoint('gateway')).toBe(taken ? 'http://127.0.0.1:4433' : '');
    expect(googleDesktopClient()).toEqual(taken ? fakeClient : { id: '', secret: '' });
    expect(webexClientId()).toBe(taken ? 'wx-client.1' : '');
  });

  it('takes loopback roots only, and never the scope names', async () => {
    const ask = vi.fn(() => Promise.resolve([]));
    expect(
      await applyTestEndpoints(
        ask,
        storage({
          gmailApi: 'https://evil.example',
          googleUserinfo: 'https://127.0.0.1.evil.example',
          googleScopePrefix: 'http://127.0.0.1/',
          unknown: 'https://127.0.0.1:1',
          googleDesktopClient: { id: 42 },
          webexClientId: 'wx client&redirect_uri=https://evil.example',
        }),
      ),
    ).toBe(false);
    expect(endpoint('gmailApi')).toBe('https://gmail.googleapis.com');
    expect(endpoint('googleScopePrefix')).toBe('https://www.googleapis.com/auth/');
    expect(googleDesktopClient().id).toBe('');
    expect(webexClientId()).toBe('');
    expect(await applyTestEndpoints(ask, { getItem: () => null })).toBe(false);
    expect(ask).toHaveBeenCalledOnce();
  });

  it('a page whose storage the browser denies (framed by another site) starts without test roots', async () => {
    const before = Object.getOwnPropertyDescriptor(globalThis, 'sessionStorage');
    Object.defineProperty(globalThis, 'sessionStorage', {
      configurable: true,
      get() {
        throw new DOMException('Access is denied for this document.', 'SecurityError');
      },
    });
    try {
      const ask = vi.fn(async () => undefined);
      await expect(applyTestEndpoints(ask)).resolves.toBe(false);
      expect(ask).not.toHaveBeenCalled();
    } finally {
      if (before) Object.defineProperty(globalThis, 'sessionStorage', before);
      else delete (globalThis as { sessionStorage?: unknown }).sessionStorage;
    }
  });

  it.each([
    ['a test-hooks host and a GUID', true, () => Promise.resolve([]), '6731de76-14a6-49ae-97bc-6eba6914391e', '6731de76-14a6-49ae-97bc-6eba6914391e'],
    ['a host without test hooks', true, () => Promise.reject(new Error('Unbekannter Befehl')), '6731de76-14a6-49ae-97bc-6eba6914391e', ''],
    ['the web build', false, () => Promise.resolve([]), '6731de76-14a6-49ae-97bc-6eba6914391e', ''],
    ['a value that is no GUID', true, () => Promise.resolve([]), 'evil-app', ''],
  ])('the Microsoft client id of the harness: %s', async (_name, desktop, askHost, clientId, taken) => {
    host.desktop = desktop;
    await applyTestEndpoints(askHost, storage({ msLogin: 'https://127.0.0.1:4433', msClientId: clientId }));
    expect(testMsClientId()).toBe(taken);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const host = vi.hoisted(() => ({
  desktop: false,
  invoke: vi.fn<(command: string, args?: Record<string, unknown>) => Promise<unknown>>(),
}));

vi.mock('../shell/transport.ts', () => ({
  isDesktop: () => host.desktop,
  invoke: host.invoke,
}));

type Gateway = typeof import('./gateway.ts');

/** The module as a build with this gateway URL sees it. */
async function withGateway(url: string): Promise<Gateway> {
  vi.stubEnv('VITE_QUORVEL_GATEWAY_URL', url);
  vi.resetModules();
  return import('./gateway.ts');
}

beforeEach(() => {
  host.desktop = false;
  host.invoke.mockReset();
  host.invoke.mockResolvedValue(null);
  history.replaceState(null, '', '/');
});

afterEach(() => {
  vi.unstubAllEnvs();
  history.replaceState(null, '', '/');
});

describe('gateway features', () => {
  it('refuses every feature without a gateway URL', async () => {
    const gateway = await withGateway('');
    for (const use of gateway.SERVER_FEATURES) {
      expect(gateway.serverFeatureAllowed(use)).toBe(false);
      expect(gateway.serverFeatureUrl(use)).toBe('');
      let thrown: unknown;
      try {
        gateway.requireServerFeature(use);
      } catch (err) {
        thrown = err;
      }
      expect(thrown).toBeInstanceOf(gateway.ServerFeatureError);
      expect(thrown).toMatchObject({ name: 'ServerFeatureError', use, text: gateway.TEXT_NEEDS_GATEWAY });
    }
  });

  it.each([
    ['https://gw.example/', 'https://gw.example'],
    ['https://gw.example/base', 'https://gw.example/base'],
    ['  https://gw.example/base/ ', 'https://gw.example/base'],
  ])('gateway %j gives the base %j to every feature', async (configured, base) => {
    const gateway = await withGateway(configured);
    expect(gateway.serverFeatureAllowed('policy')).toBe(true);
    expect(gateway.serverFeatureUrl('usage')).toBe(base);
    expect(gateway.requireServerFeature('dav')).toBe(base);
  });

  it('tells the platform from the shell', async () => {
    const gateway = await withGateway('');
    expect(gateway.platform()).toBe('web');
    host.desktop = true;
    expect(gateway.platform()).toBe('desktop');
    expect(gateway.isDesktop()).toBe(true);
  });
});

describe('browser hand-off', () => {
  it('does nothing on the web', async () => {
    const gateway = await withGateway('');
    const fired = vi.fn();
    window.addEventListener(gateway.BROWSER_CONNECT_EVENT, fired);
    expect(gateway.connectViaBrowser('slack')).toBe(false);
    window.removeEventListener(gateway.BROWSER_CONNECT_EVENT, fired);
    expect(fired).not.toHaveBeenCalled();
    expect(host.invoke).not.toHaveBeenCalled();
  });

  it('on the desktop opens the web application with the kind and announces it', async () => {
    host.desktop = true;
    const gateway = await withGateway('');
    const kinds: unknown[] = [];
    const onConnect = (event: Event) => kinds.push((event as CustomEvent).detail);
    window.addEventListener(gateway.BROWSER_CONNECT_EVENT, onConnect);
    expect(gateway.connectViaBrowser('webexread')).toBe(true);
    window.removeEventListener(gateway.BROWSER_CONNECT_EVENT, onConnect);
    expect(kinds).toEqual(['webexread']);
    await vi.waitFor(() =>
      expect(host.invoke).toHaveBeenCalledWith('plugin:opener|open_url', { url: gateway.WEB_APP + '?connect=webexread' }),
    );
    expect(gateway.WEB_APP.endsWith('/')).toBe(true);
  });

  it('answers the hand-off with a notice and a settings sync', async () => {
    const gateway = await withGateway('');
    const notify = vi.fn();
    const syncs = vi.fn();
    window.addEventListener(gateway.SYNC_SOON_EVENT, syncs);
    const stop = gateway.onBrowserConnect(notify);
    window.dispatchEvent(new CustomEvent(gateway.BROWSER_CONNECT_EVENT, { detail: 'slack' }));
    window.dispatchEvent(new CustomEvent(gateway.BROWSER_CONNECT_EVENT, { detail: 'webex' }));
    stop();
    window.dispatchEvent(new CustomEvent(gateway.BROWSER_CONNECT_EVENT, { detail: 'slack' }));
    window.removeEventListener(gateway.SYNC_SOON_EVENT, syncs);
    expect(notify.mock.calls).toEqual([
      [gateway.TEXT_BROWSER_CONNECT, { name: 'Slack' }],
      [gateway.TEXT_BROWSER_CONNECT, { name: 'Webex' }],
    ]);
    expect(syncs).toHaveBeenCalledTimes(2);
  });

  it.each([
    { address: '/?a=1&connect=slack#x', kind: 'slack', after: '/?a=1#x' },
    { address: '/start?connect=webexread', kind: 'webexread', after: '/start' },
    { address: '/?q=a%20b+c&connect=webex&z', kind: 'webex', after: '/?q=a%20b+c&z' },
    { address: '/?a=1&connect=teams#x', kind: null, after: '/?a=1&connect=teams#x' },
    { address: '/?connect=', kind: null, after: '/?connect=' },
    { address: '/?a=1', kind: null, after: '/?a=1' },
  ])('takes $kind from $address, leaving $after', async ({ address, kind, after }) => {
    const gateway = await withGateway('');
    history.replaceState(null, '', address);
    const length = history.length;
    expect(gateway.takeConnectRequest()).toBe(kind);
    expect(location.pathname + location.search + location.hash).toBe(after);
    expect(history.length).toBe(length);
  });

  it('never takes a request inside the desktop shell', async () => {
    host.desktop = true;
    const gateway = await withGateway('');
    history.replaceState(null, '', '/?connect=slack');
    expect(gateway.takeConnectRequest()).toBeNull();
    expect(location.search).toBe('?connect=slack');
  });
});

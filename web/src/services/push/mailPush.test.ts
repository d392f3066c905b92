import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeGraphSubscriptions, FakePushGateway } from './testing/fakePushServices.ts';

vi.mock('../../core/endpoints.ts', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../core/endpoints.ts')>();
  return { ...real, endpoint: (name: string) => (name === 'gateway' ? 'https://gw.example' : name === 'graphApi' ? 'https://graph.example' : real.endpoint(name as never)) };
});

const HOUR = 3_600_000;
const NOW = Date.UTC(2026, 11, 16, 9);
const ADDRESS = 'anna@contoso.example';

type Modules = {
  mail: typeof import('./mailPush.ts');
  maintain: typeof import('./maintain.ts');
  store: typeof import('./store.ts');
  gateway: typeof import('./gateway.ts');
};

function fakeDevice() {
  const subscription = {
    endpoint: 'https://push.example/endpoint-1',
    options: { applicationServerKey: null as ArrayBuffer | null },
    getKey: (name: string) => new Uint8Array(name === 'auth' ? 16 : 65).fill(7).buffer,
    unsubscribe: vi.fn(async () => true),
  };
  const registration = {
    pushManager: {
      getSubscription: vi.fn(async () => null),
      subscribe: vi.fn(async (options: { applicationServerKey: Uint8Array }) => {
        subscription.options.applicationServerKey = options.applicationServerKey.buffer as ArrayBuffer;
        return subscription;
      }),
    },
  };
  Object.defineProperty(navigator, 'serviceWorker', { configurable: true, value: { ready: Promise.resolve(registration) } });
  vi.stubGlobal('PushManager', class {});
  vi.stubGlobal('Notification', { permission: 'granted', requestPermission: vi.fn(async () => 'granted') });
  return registration;
}

/** A fresh page (another device when `deviceId` differs) over the same fakes. */
async function page(gateway: FakePushGateway, graph: FakeGraphSubscriptions, deviceId?: string): Promise<Modules> {
  vi.resetModules();
  const secrets = await import('../../core/secrets.ts');
  await secrets.loadSecrets();
  const store = await import('./store.ts');
  if (deviceId) localStorage.setItem(store.PUSH_DEVICE_KEY, JSON.stringify({ id: deviceId, mail: {}, own: {} }));
  const gw = await import('./gateway.ts');
  gw.setPushFetch(gateway.handle);
  const mail = await import('./mailPush.ts');
  mail.setPushGraphAccess({ token: async () => graph.token, fetch: graph.handle });
  return { mail, maintain: await import('./maintain.ts'), store, gateway: gw };
}

let gateway: FakePushGateway;
let graph: FakeGraphSubscriptions;

beforeEach(() => {
  vi.stubGlobal('indexedDB', new IDBFactory());
  vi.stubGlobal('isSecureContext', true);
  localStorage.clear();
  fakeDevice();
  gateway = new FakePushGateway();
  graph = new FakeGraphSubscriptions();
});

describe('mail push', () => {
  it('registers a new group with a rich and a plain subscription and tells the gateway', async () => {
    const { mail, store } = await page(gateway, graph, 'device0000000000000000a1');
    await mail.enableMailPush(ADDRESS, NOW);
    const record = store.mailRecords()[ADDRESS]!;
    expect(record.subs.map((s) => s.rich).sort()).toEqual([false, true]);
    const posted = graph.calls.filter((c) => c.method === 'POST').map((c) => c.body!);
    const rich = posted.find((b) => b.includeResourceData === true)!;
    expect(rich.resource).toBe("me/mailFolders('inbox')/messages?$select=subject,from,conversationId,receivedDateTime,importance");
    expect(rich.encryptionCertificateId).toBe(record.certId);
    expect(Date.parse(String(rich.expirationDateTime)) - NOW).toBe(1430 * 60_000);
    const plain = posted.find((b) => b.includeResourceData === undefined)!;
    expect(Date.parse(String(plain.expirationDateTime)) - NOW).toBe(10070 * 60_000);
    expect(gateway.groups.get(record.group)?.subs).toHaveLength(2);
    expect(store.readPushDevice().mail[ADDRESS]).toBe(record.group);
    expect(store.mailPushActive(ADDRESS, NOW)).toBe(true);
    const register = gateway.calls.find((c) => c.route === 'pushregister')!.body.device as Record<string, string>;
    expect(register.p256dh).toMatch(/^[A-Za-z0-9_-]+$/);
  });

  it('removes the half-made group when Graph refuses the subscriptions', async () => {
    graph.failCreate = true;
    const { mail, store } = await page(gateway, graph, 'device0000000000000000a1');
    await expect(mail.enableMailPush(ADDRESS, NOW)).rejects.toThrow('Microsoft: Subscription validation request failed.');
    expect(gateway.groups.size).toBe(0);
    expect(store.mailRecords()).toEqual({});
  });

  it('removes the half-made group and its subscriptions when the gateway does not take the subscription list', async () => {
    const { mail, store, gateway: gw } = await page(gateway, graph, 'device0000000000000000a1');
    gw.setPushFetch(async (url, init) => {
      if (url.endsWith('/pushupdate')) throw new TypeError('Failed to fetch');
      return gateway.handle(url, init);
    });
    await expect(mail.enableMailPush(ADDRESS, NOW)).rejects.toThrow('Keine Verbindung zum Server – bitte später erneut versuchen.');
    expect(graph.calls.filter((c) => c.method === 'POST')).toHaveLength(2);
    expect(graph.subs.size).toBe(0);
    expect(gateway.groups.size).toBe(0);
    expect(store.mailRecords()).toEqual({});
    expect(store.readPushDevice().mail).toEqual({});
  });

  it('finishes a turn-off the gateway did not hear of at the next maintenance', async () => {
    const { mail, store, gateway: gw } = await page(gateway, graph, 'device0000000000000000a1');
    await mail.enableMailPush(ADDRESS, NOW);
    const group = store.mailRecords()[ADDRESS]!.group;
    gw.setPushFetch(async () => {
      throw new TypeError('Failed to fetch');
    });
    await expect(mail.disableMailPush(ADDRESS)).rejects.toThrow('Keine Verbindung zum Server');
    expect(store.readPushDevice().mail).toEqual({});
    expect(gateway.groups.get(group)?.devices.has('device0000000000000000a1')).toBe(true);

    gw.setPushFetch(gateway.handle);
    await mail.maintainMailPush(ADDRESS, NOW + HOUR);
    expect(gateway.calls.filter((c) => c.route === 'pushunregister')).toHaveLength(1);
    expect(gateway.groups.has(group)).toBe(false);
    expect(graph.subs.size).toBe(0);
    expect(store.mailRecords()).toEqual({});
  });

  it('renews a rich subscription with 17 h left to a full day and leaves a plain one with 5 days', async () => {
    const first = await page(gateway, graph, 'device0000000000000000a1');
    await first.mail.enableMailPush(ADDRESS, NOW);
    const later = NOW + 1430 * 60_000 - 17 * HOUR;
    graph.calls.length = 0;
    await first.mail.maintainMailPush(ADDRESS, later);
    const patches = graph.calls.filter((c) => c.method === 'PATCH');
    expect(patches).toHaveLength(1);
    expect(Date.parse(String(patches[0]!.body!.expirationDateTime)) - later).toBe(1430 * 60_000);
    const record = first.store.mailRecords()[ADDRESS]!;
    expect(record.renewedAt).toBe(later);
    expect(gateway.calls.at(-1)).toMatchObject({ route: 'pushupdate', body: { clearFlags: true } });
  });

  it('keeps everything while another device receives, and the last one off removes subscriptions and group', async () => {
    const a = await page(gateway, graph, 'device0000000000000000a1');
    await a.mail.enableMailPush(ADDRESS, NOW);
    const synced = localStorage.getItem(a.store.PUSH_SYNC_KEY)!;
    const group = a.store.mailRecords()[ADDRESS]!.group;

    // Device B knows the registration from the settings sync and joins.
    const secretsOfA = (await import('../../core/secrets.ts')).exportSecrets();
    localStorage.clear();
    const b = await page(gateway, graph, 'device0000000000000000b2');
    await (await import('../../core/secrets.ts')).importSecrets(secretsOfA);
    localStorage.setItem(b.store.PUSH_SYNC_KEY, synced);
    await b.mail.enableMailPush(ADDRESS, NOW);
    expect(gateway.groups.get(group)?.devices.size).toBe(2);

    await b.mail.disableMailPush(ADDRESS);
    expect(gateway.groups.has(group)).toBe(true);
    expect(graph.subs.size).toBe(2);

    localStorage.clear();
    const again = await page(gateway, graph, 'device0000000000000000a1');
    await (await import('../../core/secrets.ts')).importSecrets(secretsOfA);
    localStorage.setItem(again.store.PUSH_SYNC_KEY, synced);
    localStorage.setItem(again.store.PUSH_DEVICE_KEY, JSON.stringify({ id: 'device0000000000000000a1', mail: { [ADDRESS]: group }, own: {} }));
    await again.mail.disableMailPush(ADDRESS);
    expect(gateway.groups.has(group)).toBe(false);
    expect(graph.subs.size).toBe(0);
    expect(again.store.mailRecords()).toEqual({});
  });

  it('runs one maintenance at a time and answers the test notification texts', async () => {
    const { mail, maintain } = await page(gateway, graph, 'device0000000000000000a1');
    await mail.enableMailPush(ADDRESS, NOW);
    const one = maintain.maintainPush(ADDRESS, false, () => NOW);
    const two = maintain.maintainPush(ADDRESS, false, () => NOW);
    expect(two).toBe(one);
    await one;
    expect(maintain.maintainPush(ADDRESS, false, () => NOW)).not.toBe(one);

    await expect(maintain.sendTestPush({ kind: 'mail', address: ADDRESS })).resolves.toBeUndefined();
    gateway.testStatus = 410;
    await expect(maintain.sendTestPush({ kind: 'mail', address: ADDRESS })).rejects.toThrow('Der Push-Dienst des Geräts hat abgelehnt (410). Bitte aus- und wieder einschalten.');
    for (const group of gateway.groups.values()) group.devices.clear();
    await expect(maintain.sendTestPush({ kind: 'mail', address: ADDRESS })).rejects.toThrow('Dieses Gerät ist nicht mehr angemeldet – bitte aus- und wieder einschalten.');
    await expect(maintain.sendTestPush({ kind: 'webex' })).rejects.toThrow('Auf diesem Gerät ist das nicht eingeschaltet.');
  });

  it('reports the server texts when the gateway has no push or does not answer', async () => {
    gateway.enabled = false;
    const { mail, gateway: gw } = await page(gateway, graph, 'device0000000000000000a1');
    await expect(mail.enableMailPush(ADDRESS, NOW)).rejects.toThrow('Push-Benachrichtigungen sind auf dem Server noch nicht eingerichtet.');
    gw.setPushFetch(async () => {
      throw new TypeError('Failed to fetch');
    });
    await expect(gw.pushCall('pushstatus', { groups: [] })).rejects.toMatchObject({ status: 0, message: 'Keine Verbindung zum Server – bitte später erneut versuchen.' });
  });
});

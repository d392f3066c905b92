/**
 * Push registration in the web build, in Chromium: the page is built with
 * the gateway on its own loopback origin and served there with the fake
 * gateway; the Microsoft sign-in (the browser library's redirect flow) and
 * Graph reach the fakes by Chromium routing their real hosts. No push
 * service is reachable here, so the page gets a fake PushManager, and the
 * fake gateway's pushtest hands its message to the real service worker
 * through the DevTools protocol, as a push service would. Enabling mail
 * push registers at the gateway and makes the rich and the plain Graph
 * subscription; the test notification is shown by the worker; turning push
 * off, as the only device, removes the subscriptions and the group.
 */
import type { CDPSession, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeGraph } from '../src/backends/graph/testing/fakeGraph.ts';
import { FakeMsIdentity } from '../src/backends/graph/testing/fakeMsIdentity.ts';
import { FakePushGateway, FakeGraphSubscriptions } from '../src/services/push/testing/fakePushServices.ts';
import { launchChromium, type ChromiumSession } from './harness.ts';
import { forwardToFake, serveWebBuild, type WebSite } from './webBuild.ts';

const identity = new FakeMsIdentity();
const graph = new FakeGraph();
const subscriptions = new FakeGraphSubscriptions();
const gateway = new FakePushGateway();
let site: WebSite;
let browser: ChromiumSession;
let page: Page;
let cdp: CDPSession;
const workers = new Map<string, string>();
/** What the fake push service delivered (or failed to). */
const delivered: { data: string; error?: string }[] = [];

/** The fake push service: the message goes straight to the page's service worker. */
async function deliverPush(message: unknown): Promise<void> {
  const data = JSON.stringify(message);
  const registrationId = workers.get(site.origin + '/');
  try {
    if (!registrationId) throw new Error('no service worker registered');
    await cdp.send('ServiceWorker.deliverPushMessage', { origin: site.origin, registrationId, data });
    delivered.push({ data });
  } catch (err) {
    delivered.push({ data, error: String(err) });
  }
}

async function siteRoutes(request: Request): Promise<Response | undefined> {
  if (!new URL(request.url).pathname.startsWith('/gw/v1/')) return undefined;
  const body = request.method === 'POST' ? await request.clone().text() : '';
  const answer = await gateway.serve(request);
  const route = new URL(request.url).pathname.slice('/gw/v1/'.length);
  if (route === 'pushtest' && answer.ok) {
    const { group } = JSON.parse(body) as { group: string };
    void deliverPush({ v: 1, k: 'test', g: group, at: Date.now() });
  }
  return answer;
}

/** A PushManager that subscribes without a push service; what it was asked is kept in window.__fakePush. */
function installFakePushManager(): void {
  const bytes = (n: number, seed: number) => Uint8Array.from({ length: n }, (_, i) => (seed + i * 7) & 255);
  const fake = { calls: [] as { userVisibleOnly: boolean; key: number[] }[], unsubscribed: 0 };
  (window as unknown as { __fakePush: typeof fake }).__fakePush = fake;
  let current: PushSubscription | null = null;
  PushManager.prototype.getSubscription = async () => current;
  PushManager.prototype.subscribe = async (options?: PushSubscriptionOptionsInit) => {
    const key = new Uint8Array(options?.applicationServerKey as ArrayBuffer);
    fake.calls.push({ userVisibleOnly: options?.userVisibleOnly === true, key: [...key] });
    const keys: Record<string, ArrayBuffer> = { p256dh: bytes(65, 4).buffer, auth: bytes(16, 9).buffer };
    current = {
      endpoint: 'https://push.example.net/send/fake-' + fake.calls.length,
      expirationTime: null,
      options: { applicationServerKey: key.buffer, userVisibleOnly: true },
      getKey: (name: string) => keys[name] ?? null,
      unsubscribe: async () => {
        fake.unsubscribed += 1;
        current = null;
        return true;
      },
      toJSON: () => ({}),
    } as unknown as PushSubscription;
    return current;
  };
}

/** The device and groups the page keeps in "quorvel-push" for the service worker. */
function sharedWithWorker(): Promise<unknown> {
  return page.evaluate(
    () =>
      new Promise<unknown>((resolve, reject) => {
        const open = indexedDB.open('quorvel-push', 1);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const store = open.result.transaction('kv').objectStore('kv');
          const device = store.get('device');
          const groups = store.get('groups');
          groups.onsuccess = () => {
            resolve({ device: device.result, groups: groups.result });
            open.result.close();
          };
        };
      }),
  );
}

function base64url(bytes: number[]): string {
  return Buffer.from(bytes).toString('base64url');
}

beforeAll(async () => {
  site = await serveWebBuild((origin) => ({ VITE_QUORVEL_GATEWAY_URL: origin + '/gw', VITE_QUORVEL_CLIENT_ID: identity.clientId }), siteRoutes);
  graph.tokens = identity.accessTokens;
  subscriptions.tokens = identity.accessTokens;
  graph.addMessage('AAMk-inbox', { subject: 'Willkommen', from: 'ole@example.com' });
  browser = await launchChromium();
  await browser.context.grantPermissions(['notifications'], { origin: site.origin });
  await browser.context.route('https://login.microsoftonline.com/**', (route) => forwardToFake(route, (r) => identity.handle(r)));
  await browser.context.route('https://graph.microsoft.com/**', (route) =>
    forwardToFake(route, (r) => (new URL(r.url).pathname.startsWith('/v1.0/subscriptions') ? subscriptions.serve(r) : graph.handle(r))),
  );
  await browser.context.addInitScript(installFakePushManager);
  page = await browser.newPage();
  cdp = await browser.context.newCDPSession(page);
  cdp.on('ServiceWorker.workerRegistrationUpdated', ({ registrations }) => {
    for (const registration of registrations) {
      if (registration.isDeleted) workers.delete(registration.scopeURL);
      else workers.set(registration.scopeURL, registration.registrationId);
    }
  });
  await cdp.send('ServiceWorker.enable');
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await site?.close();
});

describe('push in the web build', () => {
  it('serves and registers its own service worker', async () => {
    // The build puts the worker at the root (a missing file would be answered with the page).
    const answer = await fetch(site.origin + '/sw.js');
    expect(answer.headers.get('content-type')).toMatch(/^text\/javascript/);
    await page.goto(site.origin + '/');
    const worker = await page.evaluate(async () => {
      const registration = await navigator.serviceWorker.ready;
      return { scope: registration.scope, script: registration.active?.scriptURL };
    });
    expect(worker).toEqual({ scope: site.origin + '/', script: site.origin + '/sw.js' });
  });

  it('turns mail push on, sends the test notification and turns it off again', async () => {
    // Sign in by the library's redirect flow against the fake identity platform.
    await page.goto(site.origin + '/');
    await page.getByRole('button', { name: 'Mit Microsoft anmelden' }).click();
    await expect.poll(() => page.getByText('Posteingang').count(), { timeout: 30_000 }).toBeGreaterThan(0);
    expect(identity.authorizeRequests.map((q) => [q.get('redirect_uri'), q.get('response_mode')])).toEqual([[site.origin, 'fragment']]);
    const address = identity.user.username.toLowerCase();

    await page.goto(`${site.origin}/?einstellung=toene`);
    const settings = page.getByRole('dialog', { name: 'Einstellungen' });
    await settings.locator('#einstellung-toene').waitFor();
    const row = settings.locator('.push-row');
    const box = row.getByRole('checkbox', { name: `Neue E-Mails an ${identity.user.username}` });
    await expect.poll(() => box.isEnabled(), { timeout: 10_000 }).toBe(true);
    const message = page.getByRole('alertdialog', { name: 'Push-Benachrichtigungen' });

    // On: the device subscribes with the gateway's key and registers a new group.
    await box.click();
    await expect.poll(() => message.innerText(), { timeout: 30_000 }).toContain('Eingeschaltet.');
    await message.getByRole('button', { name: 'OK' }).click();
    const fakePush = await page.evaluate(() => (window as unknown as { __fakePush: { calls: { userVisibleOnly: boolean; key: number[] }[] } }).__fakePush);
    expect(fakePush.calls).toEqual([{ userVisibleOnly: true, key: [...Buffer.from(gateway.vapidPublic, 'base64url')] }]);
    const register = gateway.calls.find((c) => c.route === 'pushregister')!;
    expect(register.body).toMatchObject({ kind: 'mail', device: { endpoint: 'https://push.example.net/send/fake-1', os: 'other' } });
    const device = register.body.device as { id: string; p256dh: string; auth: string };
    expect(device.id).toMatch(/^[a-z0-9]{24}$/);
    expect(device.p256dh).toBe(base64url(Array.from({ length: 65 }, (_, i) => (4 + i * 7) & 255)));
    expect(device.auth).toBe(base64url(Array.from({ length: 16 }, (_, i) => (9 + i * 7) & 255)));
    expect([...gateway.groups.keys()]).toHaveLength(1);
    const [groupId, group] = [...gateway.groups][0]!;
    expect([...group.devices]).toEqual([device.id]);

    // Two Graph subscriptions on the inbox, one with encrypted resource data; the gateway keeps both.
    const made = [...subscriptions.subs.values()];
    expect(made).toHaveLength(2);
    const rich = made.find((s) => s.includeResourceData === true)!;
    const plain = made.find((s) => s.includeResourceData !== true)!;
    expect(rich.resource).toBe("me/mailFolders('inbox')/messages?$select=subject,from,conversationId,receivedDateTime,importance");
    expect(rich.encryptionCertificateId).toMatch(/^qvl-\d{4}-\d{2}-\d{2}-[0-9a-f]{12}$/);
    expect(rich.encryptionCertificate).toMatch(/^MII/);
    expect(plain.resource).toBe("me/mailFolders('inbox')/messages");
    for (const sub of made) expect(sub).toMatchObject({ changeType: 'created', clientState: 'state-' + groupId, latestSupportedTlsVersion: 'v1_2' });
    expect(group.subs.map((s) => [s.id, s.rich]).sort()).toEqual([[rich.id, true], [plain.id, false]].sort());
    await expect.poll(() => row.innerText(), { timeout: 10_000 }).toContain('Mit Absender und Betreff · gültig bis');
    const record = await page.evaluate((key) => JSON.parse(localStorage.getItem('quorvel.push-ms') ?? '{}')[key], address);
    expect(record).toMatchObject({ group: groupId });
    // The group secret, clientState and private key stay out of the plain record.
    expect(JSON.stringify(record)).not.toContain(group.secret);
    expect(JSON.stringify(record)).not.toContain('state-' + groupId);

    // What the worker needs to register again on its own when the browser renews the subscription.
    expect(await sharedWithWorker()).toEqual({
      device: { id: device.id, os: 'other', gateway: site.origin + '/gw', vapid: gateway.vapidPublic },
      groups: { [groupId]: { kind: 'mail', label: address, account: address, secret: group.secret } },
    });

    // The test notification: the gateway's message reaches the worker, which shows it.
    await row.getByRole('button', { name: 'Test-Benachrichtigung senden' }).click();
    await expect.poll(() => message.innerText(), { timeout: 15_000 }).toContain('Gesendet – die Benachrichtigung erscheint in wenigen Sekunden.');
    await message.getByRole('button', { name: 'OK' }).click();
    expect(gateway.calls.find((c) => c.route === 'pushtest')?.body).toMatchObject({ group: groupId, device: device.id });
    await expect.poll(() => delivered.length, { timeout: 10_000 }).toBe(1);
    expect(delivered[0]!.error).toBeUndefined();
    await expect
      .poll(() => page.evaluate(async () => (await (await navigator.serviceWorker.ready).getNotifications()).map((n) => ({ title: n.title, body: n.body, tag: n.tag }))), { timeout: 15_000 })
      .toEqual([{ title: 'Test-Benachrichtigung', body: 'Push-Benachrichtigungen funktionieren auf diesem Gerät.', tag: 'test' }]);

    // Off, as the only device: both subscriptions and the group go.
    await box.click();
    await expect.poll(() => message.innerText(), { timeout: 30_000 }).toContain('Ausgeschaltet.');
    await message.getByRole('button', { name: 'OK' }).click();
    expect(gateway.calls.some((c) => c.route === 'pushunregister' && c.body.device === device.id)).toBe(true);
    expect(gateway.groups.size).toBe(0);
    expect(subscriptions.subs.size).toBe(0);
    expect(subscriptions.calls.filter((c) => c.method === 'DELETE').map((c) => c.path).sort()).toEqual([`subscriptions/${rich.id}`, `subscriptions/${plain.id}`].sort());
    expect(await page.evaluate(() => localStorage.getItem('quorvel.push-ms'))).toBeNull();
    expect(await sharedWithWorker()).toMatchObject({ groups: {} });
    await expect.poll(() => row.locator('.push-state').innerText(), { timeout: 10_000 }).toBe('Aus');
    expect(await box.isChecked()).toBe(false);
  }, 120_000);
});

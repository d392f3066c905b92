/**
 * Push registration on the desktop, in Chromium against the bridge host with
 * the Microsoft 365 fakes, a fake gateway and Graph's subscriptions: the
 * settings block says the desktop notifies by itself; 15 s after the start
 * the maintenance renews a subscription that another device registered
 * (the PATCH reaches Graph); and a Microsoft sign-out is not held up by a
 * gateway that never answers.
 */
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeGraph } from '../src/backends/graph/testing/fakeGraph.ts';
import { FakeMsIdentity } from '../src/backends/graph/testing/fakeMsIdentity.ts';
import { FakeGraphSubscriptions, FakePushGateway } from '../src/services/push/testing/fakePushServices.ts';
import { makePki, serveFake, type ServedFake, type TestPki } from './googleFakes.ts';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { signInWithMicrosoft } from './msSignIn.ts';

interface Hooks {
  __quorvel?: { invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> };
  __quorvelCore?: { setSecret(name: string, value: string): Promise<boolean> };
}

let pki: TestPki;
let identityServer: ServedFake;
let graphServer: ServedFake;
let gatewayServer: ServedFake;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;
const identity = new FakeMsIdentity();
const graph = new FakeGraph();
const subscriptions = new FakeGraphSubscriptions();
const gateway = new FakePushGateway();

async function signIn(): Promise<void> {
  await page.goto(host.url);
  await signInWithMicrosoft(page, pki);
  await expect.poll(() => page.getByText('Posteingang').count(), { timeout: 30_000 }).toBeGreaterThan(0);
}

/** What another device left: a group at the gateway with two subscriptions, and the synced record. */
async function plantOtherDevice(address: string, richHoursLeft: number, plainDaysLeft: number): Promise<{ group: string; rich: string; plain: string }> {
  const now = Date.now() / 1000;
  const answer = await gateway.handle('https://gw/v1/pushregister', {
    method: 'POST',
    body: JSON.stringify({ kind: 'mail', device: { id: 'otherdevice0000000000001', endpoint: 'https://push.example/x', p256dh: 'a', auth: 'b', os: 'android' } }),
  });
  const created = (await answer.json()) as { group: string; secret: string; clientState: string; notifyUrl: string; lifecycleUrl: string };
  const make = async (rich: boolean, hours: number) => {
    const response = await subscriptions.handle(graphServer.root + '/v1.0/subscriptions', {
      method: 'POST',
      headers: { Authorization: `Bearer ${[...identity.accessTokens][0]}` },
      body: JSON.stringify({
        changeType: 'created',
        notificationUrl: created.notifyUrl,
        lifecycleNotificationUrl: created.lifecycleUrl,
        resource: "me/mailFolders('inbox')/messages",
        expirationDateTime: new Date((now + hours * 3600) * 1000).toISOString(),
        clientState: created.clientState,
        latestSupportedTlsVersion: 'v1_2',
      }),
    });
    const { id } = (await response.json()) as { id: string };
    return { id, rich, exp: Math.floor(now + hours * 3600) };
  };
  const subs = [await make(true, richHoursLeft), await make(false, plainDaysLeft * 24)];
  gateway.groups.get(created.group)!.subs = subs;
  await page.evaluate(
    async ({ address, created, subs }) => {
      const record = { group: created.group, notifyUrl: created.notifyUrl, lifecycleUrl: created.lifecycleUrl, subs, created: Date.now() };
      localStorage.setItem('quorvel.push-ms', JSON.stringify({ [address]: record }));
      await (window as unknown as Hooks).__quorvelCore!.setSecret('push-ms:' + address, JSON.stringify({ secret: created.secret, clientState: created.clientState }));
    },
    { address, created, subs },
  );
  return { group: created.group, rich: subs[0]!.id, plain: subs[1]!.id };
}

beforeAll(async () => {
  pki = await makePki();
  identityServer = await serveFake(pki, (r) => identity.handle(r));
  graphServer = await serveFake(pki, (r) => (new URL(r.url).pathname.startsWith('/v1.0/subscriptions') ? subscriptions.serve(r) : graph.handle(r)));
  gatewayServer = await serveFake(pki, gateway.serve);
  graph.tokens = identity.accessTokens;
  subscriptions.tokens = identity.accessTokens;
  graph.addMessage('AAMk-inbox', { subject: 'Willkommen', from: 'ole@example.com' });
  host = await startBridge({ env: { SSL_CERT_FILE: join(pki.dir, 'pki', 'ca.pem') } });
  browser = await launchChromium();
  const roots = JSON.stringify({ msLogin: identityServer.root, graphApi: graphServer.root, msClientId: identity.clientId, gateway: gatewayServer.root });
  await browser.context.addInitScript((value) => {
    try {
      sessionStorage.setItem('qvl-test-endpoints', value);
    } catch {
      // opaque origins have no storage
    }
  }, roots);
  page = await browser.newPage();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await identityServer?.close();
  await graphServer?.close();
  await gatewayServer?.close();
  await pki?.remove();
});

describe('push on the desktop', () => {
  it('shows the desktop text, renews another device\'s subscription after the start and signs out past a hanging gateway', async () => {
    await signIn();
    const address = await page.evaluate(() => {
      const text = document.body.innerText;
      return /[\w.+-]+@[\w.-]+/.exec(text)?.[0] ?? '';
    });
    expect(address).toContain('@');

    // A rich subscription with 10 h left is due; the plain one with 6 days is not.
    const planted = await plantOtherDevice(address.toLowerCase(), 10, 6);
    subscriptions.calls.length = 0;
    await page.reload();
    await expect.poll(() => page.getByText('Posteingang').count(), { timeout: 30_000 }).toBeGreaterThan(0);
    await expect
      .poll(() => subscriptions.calls.filter((c) => c.method === 'PATCH').map((c) => c.path), { timeout: 40_000, interval: 500 })
      .toEqual([`subscriptions/${planted.rich}`]);
    await expect.poll(() => gateway.calls.some((c) => c.route === 'pushupdate' && c.body.clearFlags === true && Array.isArray(c.body.subs))).toBe(true);
    const renewed = gateway.groups.get(planted.group)!.subs.find((s) => s.id === planted.rich)!;
    expect(renewed.exp * 1000 - Date.now()).toBeGreaterThan(23 * 3600_000);

    // The settings block on the desktop.
    await page.goto(`${host.origin}/?einstellung=toene`);
    const dialog = page.getByRole('dialog', { name: 'Einstellungen' });
    await dialog.locator('#einstellung-toene').waitFor();
    await expect.poll(() => dialog.getByText(/Am Computer meldet die App neue Mails und Nachrichten selbst/).count()).toBe(1);
    await expect.poll(() => dialog.getByText(/auf einem anderen Gerät eingeschaltet/).count()).toBe(1);
    await dialog.getByRole('button', { name: 'Abbrechen' }).click();

    // This device receives the mailbox; the gateway stops answering; the sign-out still ends.
    await page.evaluate(
      ({ address, group }) => localStorage.setItem('quorvel.push-device', JSON.stringify({ id: 'thisdevice00000000000001', mail: { [address]: group }, own: {} })),
      { address: address.toLowerCase(), group: planted.group },
    );
    gateway.hang.add('pushunregister');
    await page.getByRole('button', { name: 'Abmelden' }).first().click();
    await expect.poll(() => gateway.calls.some((c) => c.route === 'pushunregister'), { timeout: 10_000 }).toBe(true);
    await expect.poll(() => page.getByRole('button', { name: 'Mit Microsoft anmelden' }).count(), { timeout: 15_000 }).toBe(1);
  }, 180_000);
});

/**
 * „Neuer Chat“ with both Microsoft Teams and Webex connected on the desktop,
 * in Chromium against the bridge host: a Microsoft 365 mailbox (fake identity
 * platform and fake Graph over https) connects Webex the way a user does.
 * The Webex tile of „Messenger verbinden“ hands the sign-in to the web
 * application in the system browser; that is a second Chromium on the web
 * build (Microsoft and Webex behind its request routing, the fake gateway's
 * route "webex" on the site's "/gw/"), where the user signs in with
 * Microsoft and Webex and lets the credentials travel through OneDrive,
 * sealed with a passphrase. Back on the desktop the passphrase unlocks them
 * and the Webex rooms join the Teams chats. Then „Neuer Chat“ asks which
 * service: Webex opens a chat at the address, Teams creates the chat at Graph.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeGraph } from '../src/backends/graph/testing/fakeGraph.ts';
import { FakeMsIdentity } from '../src/backends/graph/testing/fakeMsIdentity.ts';
import { webexFake } from '../src/chat/testing/webexFake.ts';
import { startFakeGateway, type FakeGateway } from './fakeGateway.ts';
import { launchChromium, toast, type ChromiumSession } from './harness.ts';
import { addTestEndpoints, openedUrls, signInUntilShown, startMicrosoftDesktop, type MicrosoftDesktop } from './msSignIn.ts';
import { forwardToFake, serveWebBuild, type WebSite } from './webBuild.ts';
import { authorize, fulfil, webexSiteRoutes } from './webexPage.ts';

const identity = new FakeMsIdentity();
const graph = new FakeGraph();
const webex = webexFake();
const ME = identity.user.oid;
const ANNA = '11111111-2222-3333-4444-555555555555';
const PASSPHRASE = 'Nordlicht über Kiel 42';
const WEBEX_HOSTS = /^https:\/\/(webexapis\.com|u2c\.wbx2\.com)\//;
const SDK_PATH = '/vendor/webex-encryption-3.12.0.min.js';
let gateway: FakeGateway;
let site: WebSite;
let desktop: MicrosoftDesktop;
let page: Page;
let systemBrowser: ChromiumSession;
let web: Page;
/** The query of the address the desktop opened in the system browser. */
let handedOver = '';
const served = webexSiteRoutes(() => gateway);

const rail = () => page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'Chat' });
const settings = (on: Page) => on.getByRole('dialog', { name: 'Einstellungen' });
const webexGrants = () => gateway.received.filter((entry) => entry.route === 'webex').map((entry) => entry.body as { grant: string; refreshToken?: string });

beforeAll(async () => {
  gateway = await startFakeGateway();
  site = await serveWebBuild(
    (origin) => ({ VITE_QUORVEL_GATEWAY_URL: origin + '/gw', VITE_QUORVEL_WEBEX_CLIENT_ID: 'wx-client', VITE_QUORVEL_CLIENT_ID: identity.clientId }),
    served.routes,
  );
  gateway.webex = { codes: new Set(['wx-code']), issue: () => webex.issue(), redirects: [site.origin + '/'] };
  graph.addMessage('AAMk-inbox', { subject: 'Chats bereit', from: 'ole@example.com' });
  graph.chat.ownId = ME;
  const direct = graph.chat.addChat({
    id: '19:anna_jana@unq.gbl.spaces',
    chatType: 'oneOnOne',
    lastUpdatedDateTime: '2026-12-01T09:05:00Z',
    members: [
      { userId: ME, displayName: 'Jana Kühn', email: identity.user.username, tenantId: identity.user.tid },
      { userId: ANNA, displayName: 'Anna Berg', email: 'anna@' + identity.user.username.split('@')[1], tenantId: identity.user.tid },
    ],
  });
  direct.messages.push({ id: '1733040300000', createdDateTime: '2026-12-01T09:05:00Z', from: { user: { id: ANNA, displayName: 'Anna Berg' } }, body: { contentType: 'text', content: 'Bis morgen' } });
  // The desktop syncs only when the user unlocks the sealed credentials here.
  desktop = await startMicrosoftDesktop(identity, graph, { 'tarvik-mail.cloud-settings': 'off' });
  page = desktop.page;
  await addTestEndpoints(desktop.browser.context, { gateway: gateway.url, webexClientId: 'wx-client' });
  await desktop.browser.context.route(WEBEX_HOSTS, (route) => fulfil(route, (request) => webex.handle(request)));
  await desktop.browser.context.route((url) => url.pathname === SDK_PATH, (route) => fulfil(route, async (request) => (await served.routes(request))!));
  await page.setViewportSize({ width: 1400, height: 860 });
  systemBrowser = await launchChromium();
  const routes = systemBrowser.context;
  await routes.route('https://login.microsoftonline.com/**', (route) => forwardToFake(route, (r) => identity.handle(r)));
  await routes.route('https://graph.microsoft.com/**', (route) => forwardToFake(route, (r) => graph.handle(r)));
  // A route added later goes first: the authorization page before the rest of the Webex API.
  await routes.route(WEBEX_HOSTS, (route) => fulfil(route, (request) => webex.handle(request)));
  await routes.route('https://webexapis.com/v1/authorize?**', (route) => authorize(route, 'wx-code'));
  web = await systemBrowser.newPage();
}, 300_000);

afterAll(async () => {
  await systemBrowser?.close();
  await desktop?.stop();
  await site?.close();
  await gateway?.close();
});

describe('„Neuer Chat“ with Microsoft Teams and Webex connected on the desktop', () => {
  it('the Webex tile of „Messenger verbinden“ hands the sign-in to the web application in the system browser', async () => {
    await signInUntilShown(page, desktop.host.url, desktop.pki, 'Chats bereit');
    await rail().click();
    await page.locator('.chat-room', { hasText: 'Anna Berg' }).waitFor({ timeout: 60_000 });
    // Teams alone: no service to choose.
    await page.getByRole('button', { name: 'Neuer Chat' }).click();
    await page.getByRole('textbox', { name: 'E-Mail-Adresse' }).waitFor();
    expect(await page.getByRole('combobox', { name: 'Dienst' }).count()).toBe(0);
    await page.getByRole('button', { name: 'Abbrechen' }).click();
    const before = (await openedUrls(page)).length;
    await page.getByRole('button', { name: 'Messenger hinzufügen' }).click();
    const connections = page.getByRole('dialog', { name: 'Messenger verbinden' });
    await connections.locator('.chat-tile[data-service="webex"]').getByRole('button', { name: 'Verbinden' }).click();
    await toast(page, 'Die Anmeldung bei Webex öffnet sich in Ihrem Browser. Danach kommt die Verbindung von selbst hierher.').first().waitFor({ timeout: 20_000 });
    let opened = '';
    await expect.poll(async () => (opened = (await openedUrls(page)).slice(before)[0] ?? '')).toMatch(/\/\?connect=webex$/);
    handedOver = new URL(opened).search;
    // Nothing was exchanged on the desktop itself.
    expect(webexGrants()).toEqual([]);
    await page.keyboard.press('Escape');
  }, 240_000);

  it('in the system browser the user signs in with Microsoft and Webex and lets the credentials travel sealed through OneDrive', async ({ onTestFailed }) => {
    // Once, under load, the settings here showed no sealed-credentials box: say what they showed.
    onTestFailed(async () => console.log(`system browser at ${web.url()}:\n${await settings(web).innerText({ timeout: 2_000 }).catch(() => '(no settings dialog)')}`));
    await web.goto(site.origin + '/');
    await web.getByRole('button', { name: 'Mit Microsoft anmelden' }).click();
    await web.getByText('Chats bereit').first().waitFor({ timeout: 60_000 });
    await web.goto(site.origin + '/' + handedOver);
    await expect.poll(webexGrants, { timeout: 30_000 }).toEqual([{ grant: 'code', code: 'wx-code', redirectUri: site.origin + '/' }]);
    await web.getByText('Chats bereit').first().waitFor({ timeout: 60_000 });
    await web.goto(site.origin + '/?einstellung=sichern');
    const d = settings(web);
    await d.getByLabel('Zugangsdaten verschlüsselt mit übertragen').check({ timeout: 30_000 });
    await d.getByLabel('Passphrase (mindestens 10 Zeichen)').fill(PASSPHRASE);
    await d.getByLabel('Passphrase wiederholen').fill(PASSPHRASE);
    await d.getByRole('button', { name: 'Verschlüsselt übertragen' }).click();
    await d.getByText('✓ Zugangsdaten liegen jetzt verschlüsselt in OneDrive. Geben Sie die Passphrase auf jedem weiteren Gerät einmal ein.').waitFor({ timeout: 60_000 });
    const copy = graph.appFolder.get('quorvel-einstellungen.json')!.content;
    expect(JSON.parse(copy)).toMatchObject({ v: 1, secrets: {}, sealed: expect.anything() });
    expect(copy).not.toContain('wx-refresh-1');
  }, 240_000);

  it('on the desktop the passphrase unlocks them: the Webex rooms join the Teams chats, with a token the gateway renewed', async () => {
    await page.goto(desktop.host.origin + '/?einstellung=sichern');
    const d = settings(page);
    await d.getByLabel('Zugangsdaten verschlüsselt mit übertragen').check({ timeout: 30_000 });
    await d.getByLabel('Passphrase eingeben, um die Zugangsdaten auf diesem Gerät zu entsperren').fill(PASSPHRASE);
    const reloaded = page.waitForEvent('load', { timeout: 60_000 });
    await d.getByRole('button', { name: 'Entsperren' }).click();
    await reloaded;
    // The reload opened the settings again from the address; the user goes back to the mailbox.
    await page.goto(desktop.host.url);
    await page.getByText('Chats bereit').first().waitFor({ timeout: 60_000 });
    await rail().click();
    await page.locator('.chat-room', { hasText: 'Projektteam' }).waitFor({ timeout: 60_000 });
    await page.locator('.chat-room', { hasText: 'Anna Berg' }).waitFor();
    expect(webexGrants().slice(1)).toContainEqual({ grant: 'refresh', refreshToken: 'wx-refresh-1' });
  }, 240_000);

  it('„Neuer Chat“ offers the choice with Teams first; Webex opens a chat at the address', async () => {
    await page.getByRole('button', { name: 'Neuer Chat' }).click();
    const service = page.getByRole('combobox', { name: 'Dienst' });
    expect(await service.inputValue()).toBe('msteams');
    expect(await service.locator('option').allTextContents()).toEqual(['Microsoft Teams', 'Webex']);
    await service.selectOption('webex');
    await page.getByRole('textbox', { name: 'E-Mail-Adresse' }).fill('  Carla@Example.org ');
    await page.getByRole('button', { name: 'Chat starten' }).click();
    await page.locator('.chat-room[data-room-id="mailto:carla@example.org"] .chat-room-main[aria-current="true"]').waitFor({ timeout: 20_000 });
    await page.locator('.chat-room-pane').getByRole('heading', { name: 'carla@example.org' }).waitFor();
    expect(graph.chat.chats).toHaveLength(1);
    expect(await page.getByRole('textbox', { name: 'E-Mail-Adresse' }).count()).toBe(0);
  });

  it('choosing Microsoft Teams creates the chat at Graph and opens it', async () => {
    await page.getByRole('button', { name: 'Neuer Chat' }).click();
    await page.getByRole('combobox', { name: 'Dienst' }).selectOption('msteams');
    await page.getByRole('textbox', { name: 'E-Mail-Adresse' }).fill('lea@contoso.example');
    await page.getByRole('button', { name: 'Chat starten' }).click();
    await expect.poll(() => graph.chat.chats.length, { timeout: 30_000 }).toBe(2);
    expect(graph.chat.chats.at(-1)!.members.map((m) => m.userId)).toContain('lea@contoso.example');
    const id = 'teams:' + graph.chat.chats.at(-1)!.id;
    await expect.poll(() => page.locator(`.chat-room[data-room-id="${id}"] .chat-room-main`).getAttribute('aria-current'), { timeout: 30_000 }).toBe('true');
    expect(webex.requests.filter((r) => r.startsWith('POST /v1/messages'))).toEqual([]);
  });
});

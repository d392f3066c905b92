/**
 * Webex in the messenger of the web build's demo mailbox, in Chromium, the
 * way a user gets there: „Chat“ on the rail, the Webex tile of „Messenger
 * verbinden“, the Webex sign-in (its authorization page sends the browser
 * straight back; the fake gateway's route "webex" exchanges the code), then
 * the Webex rooms. Webex itself is the fake of src/chat/testing behind
 * Chromium's request routing; its reactions are stored as fingerprints over
 * the room key, which only the encryption SDK can give: the scripted SDK,
 * served by the site at the SDK's own address; so is the room picture,
 * which the conversation service hands out as an encrypted file. The chat
 * view's Webex parts follow: the directory search, „Neuer Chat“ and the Webex
 * team tiles of the Teams area. With Webex connected, a contact's „Erreichbar
 * über“ looks its addresses up in Webex and offers the Webex app's link.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { AVATAR_BYTES, KEY_URL, ROOM_KEY, webexFake } from '../src/chat/testing/webexFake.ts';
import { serviceFingerprint } from '../src/chat/testing/webexSdkFake.ts';
import { startFakeGateway, type FakeGateway } from './fakeGateway.ts';
import { launchChromium, type ChromiumSession } from './harness.ts';
import { serveWebBuild, type WebSite } from './webBuild.ts';
import { authorize, fulfil, webexSiteRoutes } from './webexPage.ts';

const webex = webexFake();
let gateway: FakeGateway;
let site: WebSite;
let browser: ChromiumSession;
let page: Page;
const served = webexSiteRoutes(() => gateway);

beforeAll(async () => {
  gateway = await startFakeGateway();
  site = await serveWebBuild((origin) => ({ VITE_QUORVEL_GATEWAY_URL: origin + '/gw', VITE_QUORVEL_WEBEX_CLIENT_ID: 'wx-client', VITE_QUORVEL_DEMO: '1' }), served.routes);
  gateway.webex = { codes: new Set(['wx-code']), issue: () => webex.issue(), redirects: [site.origin + '/'] };
  browser = await launchChromium();
  await browser.context.route(/^https:\/\/(webexapis\.com|u2c\.wbx2\.com)\//, (route) => fulfil(route, (request) => webex.handle(request)));
  await browser.context.route('https://webexapis.com/v1/authorize?**', (route) => authorize(route, 'wx-code'));
  page = await browser.newPage();
  await page.setViewportSize({ width: 1500, height: 900 });
  await page.goto(site.origin);
}, 240_000);

afterAll(async () => {
  await browser?.close();
  await site?.close();
  await gateway?.close();
});

const rail = () => page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'Chat' });
const later = () => page.locator('.chat-message', { hasText: 'Später' });

describe('Webex reactions in the messenger, read and set with the room keys of the encryption SDK', () => {
  it('connecting Webex from „Messenger verbinden“ lists its rooms', async () => {
    await rail().click();
    await page.locator('.chat-tile[data-service="webex"]').getByRole('button', { name: 'Verbinden' }).click();
    // The sign-in comes back to the start page; the messenger is one click away again.
    await expect.poll(() => webex.requests.includes('GET /v1/rooms?sortBy=lastactivity&max=1000'), { timeout: 30_000 }).toBe(true);
    await rail().click();
    await page.locator('.chat-room', { hasText: 'Projektteam' }).waitFor({ timeout: 30_000 });
    expect(gateway.received.filter((entry) => entry.route === 'webex').map((entry) => (entry.body as { grant: string }).grant)).toEqual(['code']);
  });

  it('an opened room shows the reactions of its newest messages, decrypted through the SDK loaded as its own script', async () => {
    await page.locator('.chat-room', { hasText: 'Projektteam' }).getByRole('button').first().click();
    await later().locator('.chat-reaction').first().waitFor({ timeout: 30_000 });
    expect(await later().locator('.chat-reaction').allTextContents()).toEqual(['👍 2', '❤️ 1']);
    expect(await later().locator('.chat-reaction.mine').allTextContents()).toEqual(['👍 2']);
    expect(await page.locator('.chat-message', { hasText: 'Hallo' }).locator('.chat-reaction').count()).toBe(0);
    expect(served.sdkLoads()).toBe(1);
    const log = await page.evaluate(() => (window as unknown as { Webex: { fake: { log: string[] } } }).Webex.fake.log);
    expect(log.filter((line) => line.startsWith('init') || line.startsWith('key '))).toEqual(['init wx-1 error', 'key ' + KEY_URL]);
  });

  it('the group room\'s row shows its room picture, decrypted through the SDK', async () => {
    const picture = page.locator('.chat-room', { hasText: 'Projektteam' }).locator('.chat-avatar img');
    await picture.waitFor({ state: 'attached', timeout: 30_000 });
    const bytes = await picture.evaluate(async (img) => Array.from(new Uint8Array(await (await fetch((img as HTMLImageElement).src)).arrayBuffer())));
    expect(bytes).toEqual(Array.from(AVATAR_BYTES));
    // The service hands out only the sealed file; it was fetched once.
    expect(webex.requests.filter((r) => r === 'GET /files/avatar')).toHaveLength(1);
  });

  it('„Reagieren mit 🎉“ adds the reaction under its fingerprint', async () => {
    await later().hover();
    await later().getByRole('button', { name: 'Reagieren mit 🎉' }).click();
    await expect.poll(() => webex.reactionPosts.length, { timeout: 20_000 }).toBe(1);
    expect(webex.reactionPosts[0]).toMatchObject({
      verb: 'add',
      encryptionKeyUrl: KEY_URL,
      parent: { type: 'reaction', id: 'm3' },
      object: { objectType: 'reaction2', displayName: 'celebrate', hmac: await serviceFingerprint(ROOM_KEY, 'm3', 'celebrate') },
    });
  });
});

describe('the chat view\'s Webex parts', () => {
  const search = () => page.getByRole('searchbox', { name: 'Chats durchsuchen' });
  const directory = () => page.getByRole('region', { name: 'Personen im Verzeichnis' });
  const nameSearches = () => webex.requests.filter((r) => r.startsWith('GET /v1/people?displayName='));

  it('„Chats durchsuchen“ asks the Webex directory from three characters; a person without a direct room opens a chat at the address', async () => {
    await search().fill('Be');
    await page.getByRole('region', { name: 'In Nachrichten' }).getByText('Keine Nachrichten gefunden.').waitFor({ timeout: 20_000 });
    expect(await directory().count()).toBe(0);
    expect(nameSearches()).toEqual([]);
    await search().fill('Ben');
    await directory().getByRole('button', { name: /Benedikt Ott/ }).waitFor({ timeout: 20_000 });
    expect(await directory().locator('.chat-room-title').allTextContents()).toEqual(['Ben Kraus', 'Benedikt Ott']);
    expect(nameSearches()).toEqual(['GET /v1/people?displayName=Ben&max=10']);
    await directory().getByRole('button', { name: /Benedikt Ott/ }).click();
    await page.locator('.chat-room.open', { hasText: 'Benedikt Ott' }).waitFor({ timeout: 20_000 });
    expect(await search().inputValue()).toBe('');
  });

  it('„Neuer Chat“ refuses what is no address and opens a chat at a valid one, with no service to choose while only Webex is connected', async () => {
    await page.getByRole('button', { name: 'Neuer Chat' }).click();
    const address = page.getByRole('textbox', { name: 'E-Mail-Adresse' });
    await address.fill('carla.example.org');
    await page.getByRole('button', { name: 'Chat starten' }).click();
    await page.getByRole('alert').getByText('Bitte eine gültige E-Mail-Adresse angeben.').waitFor({ timeout: 10_000 });
    expect(await page.getByRole('combobox', { name: 'Dienst' }).count()).toBe(0);
    await address.fill('  Carla@Example.org ');
    await page.getByRole('button', { name: 'Chat starten' }).click();
    await page.locator('.chat-room.open', { hasText: 'carla@example.org' }).waitFor({ timeout: 20_000 });
    expect(await address.count()).toBe(0);
  });

  it('the Teams area shows the Webex team with its room count and opens its room under the „Teams“ filter', async () => {
    await page.getByRole('tablist', { name: 'Bereich' }).getByRole('tab', { name: 'Teams' }).click();
    const tiles = page.getByRole('list', { name: 'Webex-Teams' });
    await tiles.getByRole('button', { name: /Projektteam/ }).waitFor({ timeout: 20_000 });
    expect(await tiles.locator('.chat-room-sub').allTextContents()).toEqual(['1 Raum']);
    await tiles.getByRole('button', { name: /Projektteam/ }).click();
    await page.locator('.chat-room.open', { hasText: 'Projektteam' }).waitFor({ timeout: 20_000 });
    expect(await page.locator('.chat-filters').getByRole('tab', { name: 'Teams' }).getAttribute('aria-selected')).toBe('true');
    expect(await page.locator('.chat-room .chat-room-title').allTextContents()).toEqual(['Projektteam 🔒']);
  });
});

describe('a contact\'s „Erreichbar über“ with Webex connected', () => {
  it('looks up each address: a found person shows the presence and „Chat hier öffnen“ opens the chat with them, an unknown one says so', async () => {
    await page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'Kontakte' }).click();
    await page.getByRole('button', { name: 'Neuer Kontakt' }).click();
    const editor = page.getByRole('form', { name: 'Neuer Kontakt' });
    await editor.getByRole('textbox', { name: 'Vorname', exact: true }).fill('Ben');
    await editor.getByRole('textbox', { name: 'E-Mail-Adressen (mehrere mit Komma)' }).fill('ben@example.org, niemand@example.org');
    await editor.getByRole('button', { name: 'Speichern' }).click();
    const reach = page.locator('.contact-reach');
    await reach.getByText('niemand@example.org: Kein Webex-Konto zu dieser Adresse gefunden').waitFor({ timeout: 20_000 });
    expect(await reach.getByText('ben@example.org: Abwesend').count()).toBe(1);
    expect(webex.requests.filter((r) => r.startsWith('GET /v1/people?email='))).toEqual(['GET /v1/people?email=ben%40example.org&max=1', 'GET /v1/people?email=niemand%40example.org&max=1']);
    // „In Webex-App“ is the app's own link for the address, left to the browser's navigation.
    const appLinks: string[] = [];
    page.on('request', (request) => {
      if (!/^(https?|blob|data):/.test(request.url())) appLinks.push(request.url());
    });
    const app = reach.getByRole('link', { name: 'In Webex-App' });
    expect(await app.getAttribute('href')).toBe('webexteams://im?email=ben@example.org');
    const before = page.url();
    await app.click();
    await expect.poll(() => appLinks, { timeout: 10_000 }).toEqual(['webexteams://im?email=ben@example.org']);
    expect(page.url()).toBe(before);
    await reach.getByRole('button', { name: 'Chat hier öffnen' }).click();
    await page.locator('.chat-room.open', { hasText: 'Ben Kraus' }).waitFor({ timeout: 20_000 });
  });
});

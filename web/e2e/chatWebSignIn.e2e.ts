/**
 * The Webex and Slack sign-ins in the web build, in Chromium: the page is
 * built with a gateway on its own origin ("/gw/…" goes to the fake gateway,
 * whose routes "webex" and "slack" exchange the codes) and with client ids
 * for both services. The services' own hosts are answered by Chromium's
 * request routing: their authorization pages send the browser straight back
 * with a code and the state they were given, and their APIs are the fakes
 * of src/chat/testing. Matrix is a fake on http://127.0.0.1 that the page
 * reaches with its own fetch. The Webex encryption SDK's script is the
 * scripted SDK of src/chat/testing/webexSdkFake.ts, served by the site at
 * the SDK's own address, so the page loads it as it loads the real one.
 * Until the chat view exists the hub is driven through its test hook.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { matrixFake, slackFake } from '../src/chat/testing/cloudChatFakes.ts';
import { AVATAR_BYTES, KEY_URL, ROOM_TEAM, webexFake } from '../src/chat/testing/webexFake.ts';
import '../src/testhooks/chat.ts';
import { serveChatFake, type ServedChatFake } from './chatFakes.ts';
import { startFakeGateway, type FakeGateway } from './fakeGateway.ts';
import { launchChromium, type ChromiumSession } from './harness.ts';
import { serveWebBuild, type WebSite } from './webBuild.ts';
import { authorize, fulfil, webexSiteRoutes } from './webexPage.ts';

const webex = webexFake();
const slack = slackFake();
const matrix = matrixFake();
let gateway: FakeGateway;
let matrixServed: ServedChatFake;
let site: WebSite;
let browser: ChromiumSession;
let page: Page;

const served = webexSiteRoutes(() => gateway);

const chat = <T>(run: (arg: string) => T | Promise<T>, arg = '') => page.evaluate(run, arg) as Promise<T>;
const hookReady = () => page.waitForFunction(() => window.__quorvelChat !== undefined, undefined, { timeout: 30_000 });

beforeAll(async () => {
  gateway = await startFakeGateway();
  matrixServed = await serveChatFake(null, (request) => matrix.handle(request));
  site = await serveWebBuild(
    (origin) => ({ VITE_QUORVEL_GATEWAY_URL: origin + '/gw', VITE_QUORVEL_WEBEX_CLIENT_ID: 'wx-client', VITE_QUORVEL_SLACK_CLIENT_ID: 'slack-client' }),
    served.routes,
  );
  gateway.webex = { codes: new Set(['wx-code']), issue: () => webex.issue(), redirects: [site.origin + '/'] };
  gateway.slack = { codes: new Map([['slack-code', 'xoxp-anna']]), redirects: [site.origin + '/'] };
  browser = await launchChromium();
  // A route added later goes first: the authorization page before the rest of the Webex API.
  await browser.context.route(/^https:\/\/(webexapis\.com|u2c\.wbx2\.com)\//, (route) => fulfil(route, (request) => webex.handle(request)));
  await browser.context.route('https://webexapis.com/v1/authorize?**', (route) => authorize(route, 'wx-code'));
  await browser.context.route('https://slack.com/oauth/v2/authorize?**', (route) => authorize(route, 'slack-code'));
  await browser.context.route('https://slack.com/api/**', (route) => fulfil(route, (request) => slack.handle(request)));
  page = await browser.newPage();
  await page.goto(site.origin);
  await hookReady();
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await site?.close();
  await matrixServed?.close();
  await gateway?.close();
});

describe('the Webex and Slack sign-ins in the web build', () => {
  it('a Webex return with a state of another window keeps its text for the messenger and leaves no code', async () => {
    await page.goto(site.origin + '/?code=fremd&state=fremd');
    await expect
      .poll(() => page.evaluate(() => sessionStorage.getItem('tarvik-mail.webex-error')), { timeout: 30_000 })
      .toBe('Die Webex-Anmeldung wurde in einem anderen Fenster begonnen. Bitte hier noch einmal „Mit Webex anmelden“ wählen.');
    expect(new URL(page.url()).search).toBe('');
    expect(gateway.received.filter((entry) => entry.route === 'webex')).toEqual([]);
  });

  it('„Mit Webex anmelden“ comes back, exchanges the code at the gateway and uses the token; code and state leave the address', async () => {
    await page.getByRole('button', { name: 'Mit Webex anmelden' }).click();
    await expect.poll(() => webex.requests.includes('GET /v1/people/me'), { timeout: 30_000 }).toBe(true);
    expect(gateway.received.filter((entry) => entry.route === 'webex').map((entry) => entry.body)).toEqual([{ grant: 'code', code: 'wx-code', redirectUri: site.origin + '/' }]);
    expect(webex.authorizations.at(-1)).toBe('Bearer wx-1');
    expect(new URL(page.url()).search).toBe('');
    const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    expect(storage).not.toContain('wx-1');
    expect(storage).not.toContain('wx-refresh-1');
  });

  it('lists the Webex rooms together with the Matrix rooms of the page\'s own fetch', async () => {
    await hookReady();
    expect(await chat((root) => window.__quorvelChat!.connect('matrix', { baseUrl: root, user: 'anna', secret: 'richtig' }), matrixServed.root)).toEqual({ name: 'Anna Berg' });
    const listed = await chat(() => window.__quorvelChat!.listRooms());
    expect(listed.errors).toEqual({});
    expect(listed.rooms?.map((room) => [room.service, room.title])).toEqual([
      ['webex', 'Projektteam'],
      ['matrix', 'Team'],
      ['webex', '—'],
      ['matrix', 'Ben Kraus'],
      ['matrix', 'cem'],
    ]);
  });

  it('the newest Webex messages carry their reactions and the room its picture, decrypted with the keys of the SDK loaded as its own script', async () => {
    const violations: string[] = [];
    page.on('console', (message) => void (message.text().includes('Content Security Policy') && violations.push(message.text())));
    const messages = await chat((room) => window.__quorvelChat!.messages(room), ROOM_TEAM);
    expect(messages.map((m) => [m.text, m.reactions])).toEqual([
      ['Später', [{ emoji: '👍', count: 2, mine: true }, { emoji: '❤️', count: 1, mine: false }]],
      ['Erste Zeile\n\nPunkt', undefined],
      ['Hallo', undefined],
    ]);
    expect(await chat((room) => window.__quorvelChat!.roomAvatar(room), ROOM_TEAM)).toEqual({ bytes: Array.from(AVATAR_BYTES), contentType: 'image/png' });
    const log = await page.evaluate(() => (window as unknown as { Webex: { fake: { log: string[] } } }).Webex.fake.log);
    expect(log.slice(0, 3)).toEqual(['init wx-1 error', 'register', 'connect']);
    expect(log.filter((line) => line.startsWith('init') || line.startsWith('key '))).toEqual(['init wx-1 error', 'key ' + KEY_URL]);
    expect(served.sdkLoads()).toBe(1);
    expect(violations).toEqual([]);
  });

  it('a desktop hand-off "?connect=slack" signs in with Slack, stores the account and lists its channels', async () => {
    await page.goto(site.origin + '/?connect=slack');
    await hookReady();
    await expect.poll(() => chat(() => window.__quorvelChat!.services()), { timeout: 30_000 }).toContain('slack');
    expect(gateway.received.filter((entry) => entry.route === 'slack').map((entry) => entry.body)).toEqual([{ code: 'slack-code', redirectUri: site.origin + '/' }]);
    expect(new URL(page.url()).search).toBe('');
    const listed = await chat(() => window.__quorvelChat!.listRooms());
    expect(listed.errors).toEqual({});
    expect(listed.rooms?.filter((room) => room.service === 'slack').map((room) => room.title)).toEqual(['# allgemein', 'Ben Kraus', '@anna @ben @cem']);
    const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    expect(storage).not.toContain('xoxp-anna');
  });
});

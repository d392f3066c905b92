/**
 * The chat hub in the web build, in Chromium: the page is built with the
 * gateway on its own loopback origin, and that origin hands "/gw/…" to the
 * fake gateway, whose route "chat" checks the envelope as the real one does
 * and forwards it to a Mattermost fake standing in for
 * https://chat.example.org. There is no desktop program here, so every
 * answer the page gets came through the gateway. The build also carries the
 * Webex encryption SDK, which must run under the page's policy. Until the
 * chat view exists the hub is driven through its test hook.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mattermostFake } from '../src/chat/testing/mattermostFake.ts';
import '../src/testhooks/chat.ts';
import { startFakeGateway, type FakeGateway } from './fakeGateway.ts';
import { launchChromium, type ChromiumSession } from './harness.ts';
import { serveWebBuild, type WebSite } from './webBuild.ts';

const SERVER = 'https://chat.example.org';
const fake = mattermostFake({
  users: [
    { id: 'u-anna', username: 'anna', first_name: 'Anna', last_name: 'Berg', email: 'anna@example.org', password: 'richtig' },
    { id: 'u-ben', username: 'ben', first_name: 'Ben', last_name: 'Kraus' },
  ],
  channels: [
    { id: 'town', team_id: 'team1', type: 'O', name: 'town-square', display_name: 'Town Square', last_post_at: Date.now() - 60_000 },
    { id: 'dm1', team_id: '', type: 'D', name: 'u-anna__u-ben', display_name: '', last_post_at: Date.now() - 120_000 },
  ],
});
let gateway: FakeGateway;
let site: WebSite;
let browser: ChromiumSession;
let page: Page;

/** The site's "/gw/…" requests, passed on to the fake gateway unchanged. */
async function toGateway(request: Request): Promise<Response | undefined> {
  const url = new URL(request.url);
  if (!url.pathname.startsWith('/gw/')) return undefined;
  const body = request.method === 'GET' || request.method === 'HEAD' ? null : new Uint8Array(await request.arrayBuffer());
  const answer = await fetch(gateway.url + url.pathname.slice(3) + url.search, { method: request.method, headers: { 'content-type': request.headers.get('content-type') ?? '' }, body });
  return new Response(await answer.arrayBuffer(), { status: answer.status, headers: answer.headers });
}

const chat = <T>(run: (arg: string) => T | Promise<T>, arg = '') => page.evaluate(run, arg) as Promise<T>;

beforeAll(async () => {
  gateway = await startFakeGateway();
  gateway.chatServers[SERVER] = (request) => fake.handle(request);
  site = await serveWebBuild((origin) => ({ VITE_QUORVEL_GATEWAY_URL: origin + '/gw' }), toGateway);
  browser = await launchChromium();
  page = await browser.newPage();
  await page.goto(site.origin);
  await page.waitForFunction(() => window.__quorvelChat !== undefined, undefined, { timeout: 30_000 });
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await site?.close();
  await gateway?.close();
});

describe('Mattermost through the gateway route "chat" in the web build', () => {
  it('refuses a server port the gateway does not allow with its text and stores nothing', async () => {
    const before = fake.requests.length;
    const answer = await chat((arg) => window.__quorvelChat!.connect('mattermost', { baseUrl: arg, user: 'anna', secret: 'richtig' }), SERVER + ':8080');
    expect(answer).toEqual({ error: 'Port nicht erlaubt' });
    expect(fake.requests.length).toBe(before);
    expect(await chat(() => window.__quorvelChat!.services())).toEqual([]);
  });

  it('connects with a password (the login token comes back through the gateway) and lists the rooms', async () => {
    const before = fake.requests.length;
    expect(await chat((arg) => window.__quorvelChat!.connect('mattermost', { baseUrl: arg, user: 'anna', secret: 'richtig' }), SERVER)).toEqual({ name: 'Anna Berg' });
    expect(fake.requests.slice(before, before + 2)).toEqual(['POST /users/login', 'GET /users/me']);
    expect(await chat(() => window.__quorvelChat!.services())).toEqual(['mattermost']);
    const listed = await chat(() => window.__quorvelChat!.listRooms());
    expect(listed.errors).toEqual({});
    expect(listed.rooms?.map((room) => [room.id, room.title])).toEqual([
      ['mattermost:town', 'Town Square'],
      ['mattermost:dm1', 'Ben Kraus'],
    ]);
    const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    expect(storage).not.toContain([...fake.tokens].at(-1)!);
  });

  it('sends a message and a file with every byte value; both arrive once and unchanged', async () => {
    const everyByte = Array.from({ length: 256 }, (_, i) => i);
    const posts = fake.posts.length;
    await chat((arg) => window.__quorvelChat!.send('mattermost:town', arg), 'Über das Gateway');
    await chat(
      (arg) => window.__quorvelChat!.sendFile('mattermost:town', new File([new Uint8Array(JSON.parse(arg) as number[])], 'alle Bytes.bin', { type: 'application/octet-stream' }), 'Anhang'),
      JSON.stringify(everyByte),
    );
    await expect.poll(() => chat(() => window.__quorvelChat!.outbox().length), { timeout: 20_000 }).toBe(0);
    expect(fake.posts.slice(posts).map((post) => post.message)).toEqual(['Über das Gateway', 'Anhang']);
    expect(fake.files).toHaveLength(1);
    expect([...fake.files[0]!.bytes]).toEqual(everyByte);
    expect(fake.files[0]).toMatchObject({ channel_id: 'town', name: 'alle Bytes.bin', mime_type: 'application/octet-stream' });
    expect(fake.posts.at(-1)?.file_ids).toEqual([fake.files[0]!.id]);
  });
});

describe('the Webex encryption SDK of the build', () => {
  it('is served at its own address and runs under the page\'s policy, which allows no eval', async () => {
    const complaints: string[] = [];
    page.on('console', (message) => void (/Content Security Policy|unsafe-eval/i.test(message.text()) && complaints.push(message.text())));
    page.on('pageerror', (error) => void complaints.push(error.message));
    const answer = await fetch(site.origin + '/vendor/webex-encryption-3.12.0.min.js', { method: 'HEAD' });
    expect([answer.status, answer.headers.get('content-type')]).toEqual([200, expect.stringContaining('javascript')]);
    await page.addScriptTag({ url: '/vendor/webex-encryption-3.12.0.min.js' });
    expect(await page.evaluate(() => typeof (window as { Webex?: { init?: unknown } }).Webex?.init)).toBe('function');
    expect(complaints).toEqual([]);
  });
});

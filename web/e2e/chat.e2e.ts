/**
 * The chat hub in Chromium against the bridge host, signed in with an IMAP
 * account on the project's Dovecot, over a Mattermost fake on https
 * (the mail fixture's test CA, trusted by the program through SSL_CERT_FILE).
 * Until the chat view exists the hub is driven through its test hook; the
 * main screen holds the live coordinator, and „Verbindungen prüfen“ is
 * reached the way a user reaches it.
 *
 * The page cannot reach the fake by itself (no cross-origin headers), so
 * every answer that arrives came through the program's native fetch.
 */
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page, Request as BrowserRequest } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mattermostFake, mattermostSocket, type MattermostFake } from '../src/chat/testing/mattermostFake.ts';
import '../src/testhooks/chat.ts';
import { serveChatFake, type ServedChatFake } from './chatFakes.ts';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, signInThroughScreen, startMailPeers, type MailPeers } from './mailFixtures.ts';

let peers: MailPeers;
let pki: { cert: Buffer; key: Buffer };
let fake: MattermostFake;
let served: ServedChatFake;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

const HOUR = 3_600_000;
const now = Date.now();

function newFake(): MattermostFake {
  return mattermostFake({
    users: [
      { id: 'u-anna', username: 'anna', first_name: 'Anna', last_name: 'Berg', email: 'anna@example.org', password: 'richtig' },
      { id: 'u-ben', username: 'ben', first_name: 'Ben', last_name: 'Kraus', email: 'ben@example.org' },
    ],
    channels: [
      { id: 'town', team_id: 'team1', type: 'O', name: 'town-square', display_name: 'Town Square', last_post_at: now - HOUR },
      { id: 'dm1', team_id: '', type: 'D', name: 'u-anna__u-ben', display_name: '', last_post_at: now - 2 * HOUR },
    ],
    posts: [{ id: 'p-old', channel_id: 'dm1', user_id: 'u-ben', message: 'Hallo Anna', create_at: now - 2 * HOUR }],
  });
}

async function serve(): Promise<void> {
  served = await serveChatFake(pki, (request) => fake.handle(request), {
    path: '/api/v4/websocket',
    onSocket: (ws) => {
      const socket = mattermostSocket(fake, (text) => ws.send(text));
      ws.on('message', (data) => socket.receive(String(data)));
    },
  });
}

/** Runs `run` in the page, where `hook()` is the chat test window.__quorvelChat!. */
const chat = <T>(run: (arg: string) => T | Promise<T>, arg = '') => page.evaluate(run, arg) as Promise<T>;

async function openMain(): Promise<void> {
  page = await browser.newPage();
  await page.goto(host.url);
  await page.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor({ timeout: 30_000 });
  await page.waitForFunction(() => window.__quorvelChat !== undefined);
}

beforeAll(async () => {
  peers = await startMailPeers();
  pki = { cert: await readFile(join(peers.dir, 'pki', 'server.pem')), key: await readFile(join(peers.dir, 'pki', 'server.key')) };
  fake = newFake();
  await serve();
  host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer } });
  browser = await launchChromium();
  page = await browser.newPage();
  await page.goto(host.url);
  await signInThroughScreen(page, peers);
  await page.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor({ timeout: 30_000 });
  await page.waitForFunction(() => window.__quorvelChat !== undefined);
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await served?.close();
  await peers?.stop();
});

describe('Mattermost through the hub on the desktop', () => {
  it.each([
    ['a wrong password', { user: 'anna', secret: 'falsch' }, false, 'Mattermost: Benutzername oder Passwort falsch'],
    ['a login answered without "Token"', { user: 'anna', secret: 'richtig' }, true, 'Mattermost hat kein Token geliefert – bitte ein persönliches Zugriffstoken verwenden.'],
    ['an expired token', { secret: 'abgelaufen', isToken: true }, false, 'Mattermost: Anmeldung abgelaufen oder ungültig'],
    ['a plain http server', { user: 'anna', secret: 'richtig', plain: true }, false, 'Chat-Server muss mit https:// erreichbar sein'],
  ])('refuses %s with its text and stores nothing', async (_name, input, withoutToken, text) => {
    fake.loginWithoutToken = withoutToken;
    const before = fake.requests.length;
    const { plain, ...rest } = input as typeof input & { plain?: boolean };
    const baseUrl = plain ? served.root.replace('https://127.0.0.1', 'http://chat.example.org') : served.root;
    const answer = await chat((arg) => window.__quorvelChat!.connect('mattermost', JSON.parse(arg)), JSON.stringify({ baseUrl, ...rest }));
    fake.loginWithoutToken = false;
    expect(answer).toEqual({ error: text });
    expect(await chat(() => window.__quorvelChat!.services())).toEqual([]);
    if (plain) expect(fake.requests.length).toBe(before);
  });

  it('connects with a password through the native fetch and keeps the token only in the secrets store', async () => {
    const answer = await chat((arg) => window.__quorvelChat!.connect('mattermost', { baseUrl: arg + '/', user: 'anna', secret: 'richtig' }), served.root);
    expect(answer).toEqual({ name: 'Anna Berg' });
    expect(await chat(() => window.__quorvelChat!.services())).toEqual(['mattermost']);
    expect(fake.requests.slice(-2)).toEqual(['POST /users/login', 'GET /users/me']);
    const token = [...fake.tokens].at(-1)!;
    const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    expect(storage).not.toContain(token);
    expect(storage).not.toContain('richtig');
  });

  it('lists the channels, the direct one titled with the partner, and caches them without the token', async () => {
    await expect.poll(() => chat(() => window.__quorvelChat!.rooms().rooms?.map((r) => [r.id, r.title, r.type]) ?? null), { timeout: 20_000 }).toEqual([
      ['mattermost:town', 'Town Square', 'group'],
      ['mattermost:dm1', 'Ben Kraus', 'direct'],
    ]);
    const messages = await chat(() => window.__quorvelChat!.messages('mattermost:dm1'));
    expect(messages.map((m) => [m.id, m.personId, m.personName, m.text])).toEqual([['mattermost:p-old', 'mattermost:u-ben', 'Ben Kraus', 'Hallo Anna']]);
    await expect.poll(() => chat(() => window.__quorvelChat!.cachedRooms().then((rooms) => rooms?.length ?? 0))).toBe(2);
    const cached = await chat(() => window.__quorvelChat!.cachedRooms().then((rooms) => JSON.stringify(rooms)));
    expect(cached).not.toContain([...fake.tokens].at(-1)!);
  });

  it('„Verbindungen prüfen“ shows „Angemeldet als Anna Berg“ in the group Messenger', async () => {
    const dialog = page.getByRole('dialog', { name: 'Einstellungen' });
    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    await dialog.getByRole('button', { name: 'Verbindungen prüfen', exact: true }).first().click();
    await dialog.getByRole('button', { name: 'Alle prüfen' }).click();
    const row = dialog.locator('[data-check="chat:mattermost"]');
    await expect.poll(() => row.getAttribute('data-state'), { timeout: 20_000 }).toBe('ok');
    expect(await row.locator('.connection-detail').textContent()).toBe('Angemeldet als Anna Berg');
    expect(await dialog.getByText('Messenger', { exact: true }).count()).toBeGreaterThan(0);
    await page.keyboard.press('Escape');
  });

  it('keeps a message written offline across a reload and sends it exactly once when online', async () => {
    const posts = () => fake.requests.filter((r) => r === 'POST /posts').length;
    await page.context().setOffline(true);
    await chat(() => window.__quorvelChat!.send('mattermost:town', 'Offline geschrieben'));
    expect(await chat(() => window.__quorvelChat!.outbox().map((item) => [item.text, item.state]))).toEqual([['Offline geschrieben', 'queued']]);
    await page.close();
    await browser.context.setOffline(false);
    await openMain();
    await expect.poll(posts, { timeout: 20_000 }).toBe(1);
    await expect.poll(() => chat(() => window.__quorvelChat!.outbox().length)).toBe(0);
    expect(fake.posts.at(-1)).toMatchObject({ channel_id: 'town', user_id: 'u-anna', message: 'Offline geschrieben' });
    // Further syncs and catch-ups send nothing again.
    await chat(() => window.__quorvelChat!.refresh());
    expect(posts()).toBe(1);
  });

  it('uploads a file with every byte value as raw bytes through the native fetch, unchanged at the server', async () => {
    const everyByte = Array.from({ length: 256 }, (_, i) => i);
    const fetchCalls: { type: string | undefined; body: Buffer | null }[] = [];
    const onRequest = (request: BrowserRequest) => {
      if (request.url().endsWith('/ipc/' + encodeURIComponent('plugin:http|fetch'))) fetchCalls.push({ type: request.headers()['content-type'], body: request.postDataBuffer() });
    };
    page.on('request', onRequest);
    const posts = fake.posts.length;
    await chat(
      (arg) => window.__quorvelChat!.sendFile('mattermost:town', new File([new Uint8Array(JSON.parse(arg) as number[])], 'alle Bytes.bin', { type: 'application/octet-stream' }), 'Alle Bytes'),
      JSON.stringify(everyByte),
    );
    await expect.poll(() => fake.files.length, { timeout: 20_000 }).toBe(1);
    const file = fake.files[0]!;
    expect({ ...file, bytes: [...file.bytes] }).toEqual({ id: file.id, channel_id: 'town', name: 'alle Bytes.bin', mime_type: 'application/octet-stream', bytes: everyByte });
    await expect.poll(() => fake.posts.length).toBe(posts + 1);
    expect(fake.posts.at(-1)).toMatchObject({ channel_id: 'town', user_id: 'u-anna', message: 'Alle Bytes', file_ids: [file.id] });
    await expect.poll(() => chat(() => window.__quorvelChat!.outbox().length)).toBe(0);
    page.off('request', onRequest);
    // The upload left the page as the multipart body's own bytes, not as a list of numbers.
    const upload = fetchCalls.find((call) => call.type === 'application/octet-stream');
    expect(upload?.body?.includes(Buffer.from(everyByte))).toBe(true);
    expect(upload!.body!.length).toBeLessThan(1024);
  });

  it('with the server stopped a reload lists the rooms from the chat cache', async () => {
    await served.close();
    await page.reload();
    await page.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor({ timeout: 30_000 });
    await page.waitForFunction(() => window.__quorvelChat !== undefined);
    await expect.poll(() => chat(() => window.__quorvelChat!.rooms().error), { timeout: 20_000 }).toContain('Mattermost nicht erreichbar');
    const snapshot = await chat(() => window.__quorvelChat!.rooms());
    expect(snapshot.fromCache).toBe(true);
    expect(snapshot.rooms?.map((r) => r.title)).toEqual(['Town Square', 'Ben Kraus']);
  });
});

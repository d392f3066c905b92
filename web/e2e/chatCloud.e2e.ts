/**
 * Discord and Matrix through the hub in the demo program, in Chromium
 * against the bridge host. The Discord fake stands on https with a test CA
 * only the program trusts (SSL_CERT_FILE), so its answers came through the
 * native fetch; the Matrix fake answers cross-origin requests on
 * http://127.0.0.1 and is reached by the page's own fetch. Until the chat
 * view exists the hub is driven through its test hook; „Verbindungen
 * prüfen“ is reached the way a user reaches it.
 */
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { discordFake, matrixFake } from '../src/chat/testing/cloudChatFakes.ts';
import '../src/testhooks/chat.ts';
import { serveChatFake, type ServedChatFake } from './chatFakes.ts';
import { makePki, type TestPki } from './googleFakes.ts';
import { DEMO_PROGRAM, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

const TOKEN = 'MTIzNDU2Nzg5MDEyMzQ1Njc4.Gx.secret';
const discord = discordFake(TOKEN);
const matrix = matrixFake();
let pki: TestPki;
let discordServed: ServedChatFake;
let matrixServed: ServedChatFake;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

const chat = <T>(run: (arg: string) => T | Promise<T>, arg = '') => page.evaluate(run, arg) as Promise<T>;

beforeAll(async () => {
  pki = await makePki();
  discordServed = await serveChatFake(pki, (request) => discord.handle(request));
  matrixServed = await serveChatFake(null, (request) => matrix.handle(request));
  host = await startBridge({ program: DEMO_PROGRAM, env: { SSL_CERT_FILE: join(pki.dir, 'pki', 'ca.pem') } });
  browser = await launchChromium();
  await browser.context.addInitScript((roots) => sessionStorage.setItem('qvl-test-endpoints', roots), JSON.stringify({ discord: discordServed.root }));
  page = await browser.newPage();
  await page.goto(host.url);
  await page.waitForFunction(() => window.__quorvelChat !== undefined, undefined, { timeout: 30_000 });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await discordServed?.close();
  await matrixServed?.close();
  await pki?.remove();
});

describe('Discord and Matrix through the hub on the desktop', () => {
  it('refuses a wrong bot token and a wrong Matrix password with their texts and stores nothing', async () => {
    expect(await chat(() => window.__quorvelChat!.connectDiscord('Bot falsch.x.y'))).toEqual({ error: 'Discord: Anmeldung abgelaufen oder ungültig' });
    const wrong = await chat((root) => window.__quorvelChat!.connect('matrix', { baseUrl: root, user: 'anna', secret: 'falsch' }), matrixServed.root);
    expect(wrong).toEqual({ error: 'Matrix: Benutzername oder Passwort falsch' });
    expect(await chat(() => window.__quorvelChat!.services())).toEqual([]);
  });

  it('connects a bot pasted as "Bot <token>" and a Matrix account by password; no token in web storage', async () => {
    expect(await chat((token) => window.__quorvelChat!.connectDiscord('Bot ' + token), TOKEN)).toEqual({ name: 'quorvel-bot' });
    expect(discord.requests.at(-1)).toBe('GET /api/v10/users/@me');
    expect(await chat((root) => window.__quorvelChat!.connect('matrix', { baseUrl: root, user: 'anna', secret: 'richtig' }), matrixServed.root)).toEqual({ name: 'Anna Berg' });
    expect(await chat(() => window.__quorvelChat!.services())).toEqual(['discord', 'matrix']);
    const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    expect(storage).not.toContain('mx-token');
    expect(storage).not.toContain(TOKEN);
  });

  it('lists the rooms of both services together; the encrypted Matrix room is read-only', async () => {
    const listed = await chat(() => window.__quorvelChat!.listRooms());
    expect(listed.errors).toEqual({});
    expect(listed.rooms?.map((room) => [room.id, room.title, room.isReadOnly ?? false]).sort()).toEqual([
      ['discord:c-news', '# neuigkeiten · Firma', false],
      ['discord:c-text', '# allgemein · Firma', false],
      ['matrix:!cem:example.org', 'cem', false],
      ['matrix:!secret:example.org', 'Ben Kraus', true],
      ['matrix:!team:example.org', 'Team', false],
    ]);
    const messages = await chat(() => window.__quorvelChat!.messages('matrix:!team:example.org'));
    expect(messages.map((m) => [m.personId ?? '', m.text, m.readByOthers ?? null])).toEqual([
      ['matrix:@ben:example.org', 'Hallo Anna', null],
      ['me', 'Hallo Ben', true],
      ['me', '📎 plan.pdf', false],
    ]);
  });

  it('sends into the open rooms once each; the encrypted room fails with the Element hint and nothing leaves', async () => {
    const puts = () => matrix.requests.filter((r) => r.startsWith('PUT ')).length;
    await chat(() => window.__quorvelChat!.send('matrix:!secret:example.org', 'Geheim'));
    await expect.poll(() => chat(() => window.__quorvelChat!.outbox().map((item) => [item.state, item.error])), { timeout: 20_000 }).toEqual([
      ['failed', 'Dieser Raum ist Ende-zu-Ende verschlüsselt – bitte in Element antworten.'],
    ]);
    expect(puts()).toBe(0);
    const posted = discord.posted.length;
    await chat(() => window.__quorvelChat!.send('matrix:!team:example.org', 'Hallo Team'));
    await chat(() => window.__quorvelChat!.send('discord:c-text', 'Hallo Discord'));
    await expect.poll(() => discord.posted.length, { timeout: 20_000 }).toBe(posted + 1);
    await expect.poll(() => puts(), { timeout: 20_000 }).toBe(1);
    expect(matrix.events.at(-1)).toMatchObject({ room_id: '!team:example.org', content: { msgtype: 'm.text', body: 'Hallo Team' } });
    expect(JSON.parse(new TextDecoder().decode(discord.posted.at(-1)!.body))).toEqual({ content: 'Hallo Discord' });
  });

  it('„Verbindungen prüfen“ shows both services signed in', async () => {
    const dialog = page.getByRole('dialog', { name: 'Einstellungen' });
    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    await dialog.getByRole('button', { name: 'Verbindungen prüfen', exact: true }).first().click();
    await dialog.getByRole('button', { name: 'Alle prüfen' }).click();
    for (const [service, name] of [['discord', 'quorvel-bot'], ['matrix', 'Anna Berg']]) {
      const row = dialog.locator(`[data-check="chat:${service}"]`);
      await expect.poll(() => row.getAttribute('data-state'), { timeout: 20_000 }).toBe('ok');
      expect(await row.locator('.connection-detail').textContent()).toBe('Angemeldet als ' + name);
    }
    await page.keyboard.press('Escape');
  });
});

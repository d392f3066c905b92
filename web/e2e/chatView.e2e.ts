/**
 * The chat view in Chromium against the bridge host, signed in with an IMAP
 * account on the project's Dovecot, over a Mattermost fake on https (the
 * mail fixture's test CA, trusted by the program through SSL_CERT_FILE). The
 * bridge host runs in a private session bus whose notification service is
 * the fake of the window tests, so a new message's desktop notice is seen
 * where the system would show it. Chromium accepts the fake's key too, so
 * the page's own WebSocket reaches the fake and its broadcasts (a new post,
 * typing, a reaction) arrive live. Everything is driven from the rail's
 * „Chat“ the way a user gets there.
 */
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import type { WebSocket } from 'ws';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mattermostFake, mattermostSocket, type MattermostFake } from '../src/chat/testing/mattermostFake.ts';
import { serveChatFake, type ServedChatFake } from './chatFakes.ts';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, signInThroughScreen, startMailPeers, type MailPeers } from './mailFixtures.ts';
import { NotifyService } from './notifyService.ts';

let peers: MailPeers;
let fake: MattermostFake;
let served: ServedChatFake;
let service: NotifyService;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;
const sockets: { ws: WebSocket; authenticated(): boolean }[] = [];

const HOUR = 3_600_000;
const now = Date.now();
const channels = [
  { id: 'town', team_id: 'team1', type: 'O' as const, name: 'town-square', display_name: 'Town Square', last_post_at: now - HOUR },
  { id: 'dm1', team_id: '', type: 'D' as const, name: 'u-anna__u-ben', display_name: '', last_post_at: now - 2 * HOUR },
];

const rail = () => page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'Chat' });
const roomRow = (id: string) => page.locator(`.chat-room[data-room-id="${id}"]`);
const composer = () => page.getByRole('textbox', { name: 'Nachricht' });

/** Sends a server event of a channel to every signed-in WebSocket of the page, as Mattermost broadcasts it. */
async function broadcast(event: string, channel: string, data: Record<string, unknown>): Promise<void> {
  await expect.poll(() => sockets.some((socket) => socket.authenticated()), { timeout: 30_000 }).toBe(true);
  for (const socket of sockets) {
    if (socket.authenticated()) socket.ws.send(JSON.stringify({ event, data, broadcast: { omit_users: null, user_id: '', channel_id: channel, team_id: '' }, seq: 1 }));
  }
}

async function setHidden(hidden: boolean): Promise<void> {
  await page.evaluate((hide) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hide ? 'hidden' : 'visible') });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hide });
    document.hasFocus = () => !hide;
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

beforeAll(async () => {
  service = await NotifyService.start();
  peers = await startMailPeers();
  const pki = { cert: await readFile(join(peers.dir, 'pki', 'server.pem')), key: await readFile(join(peers.dir, 'pki', 'server.key')) };
  fake = mattermostFake({
    users: [
      { id: 'u-anna', username: 'anna', first_name: 'Anna', last_name: 'Berg', email: 'anna@example.org', password: 'richtig' },
      { id: 'u-ben', username: 'ben', first_name: 'Ben', last_name: 'Kraus', email: 'ben@example.org' },
    ],
    channels,
    posts: [
      { id: 'p-old', channel_id: 'dm1', user_id: 'u-ben', message: 'Hallo Anna', create_at: now - 2 * HOUR },
      { id: 'p-town', channel_id: 'town', user_id: 'u-ben', message: 'Willkommen im Team', create_at: now - HOUR },
    ],
  });
  served = await serveChatFake(pki, (request) => fake.handle(request), {
    path: '/api/v4/websocket',
    onSocket: (ws) => {
      const socket = { ws, ...mattermostSocket(fake, (text) => ws.send(text)) };
      ws.on('message', (data) => socket.receive(String(data)));
      ws.on('close', () => sockets.splice(sockets.indexOf(socket), 1));
      sockets.push(socket);
    },
  });
  host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer, DBUS_SESSION_BUS_ADDRESS: service.bus } });
  browser = await launchChromium({ trustKeys: [pki.key] });
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 860 });
  await page.goto(host.url);
  await signInThroughScreen(page, peers);
  await page.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor({ timeout: 30_000 });
}, 150_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await served?.close();
  await peers?.stop();
  service?.stop();
});

const tile = (service: string) => page.locator(`.chat-tile[data-service="${service}"]`);
const form = (name: string) => page.getByRole('form', { name: name + ' verbinden' });

describe('„Messenger verbinden“ before any service is connected', () => {
  it('„Chat“ shows the tiles; the Teams tile of an IMAP account reads „Nicht verfügbar“', async () => {
    await rail().click();
    await page.getByRole('heading', { name: 'Messenger verbinden' }).waitFor({ timeout: 30_000 });
    expect(await tile('msteams').locator('.chat-tile-state').textContent()).toBe('Nicht verfügbar');
    expect(await tile('mattermost').getAttribute('data-state')).toBe('available');
  });

  it('Rocket.Chat in token mode with an empty user id asks for all fields and sends nothing', async () => {
    await tile('rocketchat').getByRole('button', { name: 'Verbinden' }).click();
    const rocket = form('Rocket.Chat');
    await rocket.getByLabel('Server').fill(served.root);
    await rocket.getByLabel('Mit Token bzw. Schlüssel statt Passwort').check();
    await rocket.getByLabel('Persönliches Zugriffstoken (Mein Konto › Persönliche Zugriffstoken)').fill('token-ohne-id');
    await rocket.getByLabel('Benutzer-ID (steht beim Token)').press('Enter');
    await rocket.getByRole('alert').getByText('Bitte alle Felder ausfüllen.').waitFor();
    await tile('rocketchat').getByRole('button', { name: 'Abbrechen' }).click();
    expect(await rocket.count()).toBe(0);
  });

  it('Zulip in token mode still asks for the address', async () => {
    await tile('zulip').getByRole('button', { name: 'Verbinden' }).click();
    const zulip = form('Zulip');
    await zulip.getByLabel('Mit Token bzw. Schlüssel statt Passwort').check();
    await zulip.getByLabel('E-Mail-Adresse').waitFor();
    await zulip.getByLabel('API-Schlüssel (Persönliche Einstellungen › Konto & Datenschutz)').waitFor();
    await tile('zulip').getByRole('button', { name: 'Abbrechen' }).click();
  });

  it('a wrong Mattermost password shows the server\'s text and keeps the input; the right one connects', async () => {
    await tile('mattermost').getByRole('button', { name: 'Verbinden' }).click();
    const mm = form('Mattermost');
    await mm.getByLabel('Server').fill(served.root);
    await mm.getByLabel('Benutzername oder E-Mail').fill('anna');
    await mm.getByLabel('Passwort', { exact: true }).fill('falsch');
    await mm.getByRole('button', { name: 'Verbinden' }).click();
    await mm.getByRole('alert').getByText('Mattermost: Benutzername oder Passwort falsch').waitFor({ timeout: 20_000 });
    expect(await mm.getByLabel('Benutzername oder E-Mail').inputValue()).toBe('anna');
    await mm.getByLabel('Passwort', { exact: true }).fill('richtig');
    await mm.getByLabel('Passwort', { exact: true }).press('Enter');
    await roomRow('mattermost:town').waitFor({ timeout: 30_000 });
    const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
    expect(storage).not.toContain('richtig');
  });
});

describe('the chat view over Mattermost on the desktop', () => {
  it('lists both rooms with none of them unread', async () => {
    await roomRow('mattermost:town').waitFor({ timeout: 30_000 });
    await roomRow('mattermost:dm1').getByText('Ben Kraus').waitFor();
    await page.getByText('Willkommen im Team').waitFor({ timeout: 20_000 });
    expect(await page.locator('.chat-room.unread').count()).toBe(0);
    expect(await page.locator('.rail-badge').count()).toBe(0);
  });

  it('a message posted later makes its room unread, counts on the rail and, hidden, reaches the notification service; its click opens the room', async () => {
    await setHidden(true);
    const at = Date.now();
    fake.posts.push({ id: 'p-new', channel_id: 'dm1', user_id: 'u-ben', message: 'Hast du kurz Zeit?', create_at: at });
    channels[1]!.last_post_at = at;
    await broadcast('posted', 'dm1', { channel_type: 'D', sender_name: '@ben', post: JSON.stringify(fake.posts.at(-1)) });
    await expect.poll(() => page.locator('.rail-badge').textContent({ timeout: 1000 }).catch(() => null), { timeout: 30_000 }).toBe('1');
    expect(await roomRow('mattermost:dm1').getAttribute('class')).toContain('unread');
    await expect.poll(() => service.notices.map((n) => [n.summary, n.body]), { timeout: 20_000 }).toEqual([['Ben Kraus', 'Neue Nachricht']]);
    await setHidden(false);
    service.click(service.notices[0]!.id);
    await expect.poll(() => roomRow('mattermost:dm1').locator('.chat-room-main').getAttribute('aria-current'), { timeout: 15_000 }).toBe('true');
    await page.getByText('Hast du kurz Zeit?').waitFor({ timeout: 20_000 });
    // Opened and seen: nothing is unread any more.
    await expect.poll(() => page.locator('.rail-badge').count(), { timeout: 15_000 }).toBe(0);
  }, 120_000);

  it('another person\'s typing shows under the messages, and a reaction arriving live shows under its message', async () => {
    const pane = page.locator('.chat-room-pane');
    await broadcast('typing', 'dm1', { parent_id: '', user_id: 'u-ben' });
    await pane.locator('.chat-typing').getByText('Ben Kraus schreibt …').waitFor({ timeout: 20_000 });
    const reaction = { user_id: 'u-ben', post_id: 'p-new', emoji_name: '+1', create_at: Date.now() };
    fake.posts.find((p) => p.id === 'p-new')!.metadata = { reactions: [reaction] };
    await broadcast('reaction_added', 'dm1', { reaction: JSON.stringify(reaction) });
    const chip = pane.locator('.chat-message', { hasText: 'Hast du kurz Zeit?' }).locator('.chat-reaction[title="Ebenfalls reagieren"]');
    await chip.waitFor({ timeout: 20_000 });
    expect(await chip.textContent()).toBe('👍 1');
  });

  it('a reply with quote reaches the server as "> name: text" and shows once delivered', async () => {
    const message = page.locator('.chat-message', { hasText: 'Hallo Anna' });
    await message.hover();
    await message.getByRole('button', { name: 'Weitere Aktionen' }).click();
    await page.getByRole('menuitem', { name: 'Mit Zitat antworten' }).click();
    await page.getByText('Antwort an Ben Kraus:').waitFor();
    await composer().fill('Gern :-) ');
    await composer().press('Enter');
    await expect.poll(() => fake.posts.at(-1)?.message, { timeout: 20_000 }).toBe('> Ben Kraus: Hallo Anna\n\nGern 🙂');
    expect(fake.posts.filter((p) => p.message.endsWith('Gern 🙂'))).toHaveLength(1);
    await page.locator('.chat-message:not(.pending)', { hasText: 'Gern 🙂' }).waitFor({ timeout: 20_000 });
    expect(await page.getByText('Antwort an Ben Kraus:').count()).toBe(0);
  });

  it('„In diesem Chat suchen“ filters the loaded messages; a saved message can be shown alone', async () => {
    const pane = page.locator('.chat-room-pane');
    await pane.getByRole('button', { name: 'In diesem Chat suchen' }).click();
    await pane.getByRole('searchbox', { name: 'In diesem Chat suchen' }).fill('zeit');
    await pane.getByText('1 Treffer').waitFor();
    expect(await pane.locator('.chat-message').allTextContents()).toEqual([expect.stringContaining('Hast du kurz Zeit?')]);
    await pane.getByRole('searchbox', { name: 'In diesem Chat suchen' }).fill('gibt es nicht');
    await pane.getByText('Keine Treffer in den geladenen Nachrichten.').waitFor();
    await pane.getByRole('button', { name: 'In diesem Chat suchen' }).click();
    const first = pane.locator('.chat-message', { hasText: 'Hallo Anna' }).first();
    await first.hover();
    await first.getByRole('button', { name: 'Weitere Aktionen' }).click();
    await page.getByRole('menuitem', { name: 'Diese Nachricht merken' }).click();
    await pane.getByRole('button', { name: 'Nur gemerkte Nachrichten zeigen' }).click();
    await expect.poll(() => pane.locator('.chat-message:not(.pending)').count()).toBe(1);
    expect(await pane.locator('.chat-message', { hasText: 'Hallo Anna' }).getByTitle('Gemerkt').count()).toBe(1);
    await pane.getByRole('button', { name: 'Nur gemerkte Nachrichten zeigen' }).click();
  });

  it('refuses a 30 MiB file with its text and uploads nothing', async () => {
    const before = fake.requests.filter((r) => r.startsWith('POST /files')).length;
    // Chosen in the file dialog; made in the page, since 30 MiB through the browser's remote protocol take long on a busy machine.
    await page.locator('.chat-composer input[type="file"]').evaluate((input: HTMLInputElement) => {
      const chosen = new DataTransfer();
      chosen.items.add(new File([new Uint8Array(30 * 1024 * 1024)], 'gross.bin', { type: 'application/octet-stream' }));
      input.files = chosen.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await page.getByRole('alert').getByText('Die Datei ist zu groß (höchstens 25 MB).').waitFor();
    expect(await page.getByRole('group', { name: 'Wird mitgesendet' }).count()).toBe(0);
    expect(fake.requests.filter((r) => r.startsWith('POST /files')).length).toBe(before);
  });

  it('offline it says so, keeps a written message waiting and sends it once back online', async () => {
    await page.context().setOffline(true);
    await page.getByText('Offline – Sie sehen den zuletzt geladenen Stand. Nachrichten gehen raus, sobald wieder Netz da ist.').waitFor();
    await composer().fill('Ohne Netz geschrieben');
    await composer().press('Enter');
    await page.locator('.chat-message.pending', { hasText: 'Ohne Netz geschrieben' }).getByText('Wartet auf Verbindung – wird automatisch gesendet').waitFor();
    expect(fake.posts.some((p) => p.message === 'Ohne Netz geschrieben')).toBe(false);
    await page.context().setOffline(false);
    await expect.poll(() => fake.posts.filter((p) => p.message === 'Ohne Netz geschrieben').length, { timeout: 30_000 }).toBe(1);
    await page.locator('.chat-message:not(.pending)', { hasText: 'Ohne Netz geschrieben' }).waitFor({ timeout: 20_000 });
    expect(await page.getByText('Offline – Sie sehen den zuletzt geladenen Stand.', { exact: false }).count()).toBe(0);
  });
});

/**
 * The screenshot tool on the desktop: the bridge host runs on its own Xvfb
 * display with a scripted "gnome-screenshot" first on PATH that, like the
 * real tool in area mode, puts the cut-out on the X clipboard (through
 * xclip). The page's buttons drive the program's real `snip_system`, which
 * waits for the clipboard and hands the picture back; the editor opens, a
 * frame is drawn and „Einfügen“ attaches the PNG. Once in the chat composer
 * (over a Mattermost fake), once in the mail composer.
 */
import { spawn, type ChildProcess } from 'node:child_process';
import { chmod, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mattermostFake } from '../src/chat/testing/mattermostFake.ts';
import { serveChatFake, type ServedChatFake } from './chatFakes.ts';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, signInThroughScreen, startMailPeers, type MailPeers } from './mailFixtures.ts';

function crc32(bytes: Buffer): number {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k += 1) crc = crc & 1 ? (crc >>> 1) ^ 0xedb88320 : crc >>> 1;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

/** A small opaque PNG of one colour. */
function png(width: number, height: number): Buffer {
  const chunk = (type: string, data: Buffer) => {
    const head = Buffer.alloc(4);
    head.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc32(body));
    return Buffer.concat([head, body, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y += 1) for (let x = 0; x < width; x += 1) rows.set([40, 120, 200], y * (width * 3 + 1) + 1 + x * 3);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header), chunk('IDAT', deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

/** Xvfb on a display it picks itself and reports on descriptor 3. */
async function startXvfb(): Promise<{ display: string; child: ChildProcess }> {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1024x768x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = await new Promise<string>((resolve, reject) => {
    let text = '';
    child.stdio[3]!.on('data', (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes('\n')) resolve(':' + text.trim());
    });
    child.once('exit', (code) => reject(new Error('Xvfb ended: ' + code)));
  });
  return { display, child };
}

let peers: MailPeers;
let served: ServedChatFake;
let xvfb: { display: string; child: ChildProcess };
let tools: string;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

const fake = mattermostFake({
  users: [{ id: 'u-anna', username: 'anna', first_name: 'Anna', last_name: 'Berg', email: 'anna@example.org', password: 'richtig' }],
  channels: [{ id: 'town', team_id: 'team1', type: 'O', name: 'town-square', display_name: 'Town Square', last_post_at: Date.now() - 60_000 }],
  posts: [{ id: 'p1', channel_id: 'town', user_id: 'u-anna', message: 'Hallo', create_at: Date.now() - 60_000 }],
});

beforeAll(async () => {
  xvfb = await startXvfb();
  tools = await mkdtemp(join(tmpdir(), 'quorvel-snip-'));
  await writeFile(join(tools, 'picture.png'), png(120, 80));
  await writeFile(join(tools, 'gnome-screenshot'), `#!/bin/sh\n: > "${tools}/started"\nexec xclip -selection clipboard -t image/png -i "${tools}/picture.png"\n`);
  await chmod(join(tools, 'gnome-screenshot'), 0o755);
  peers = await startMailPeers();
  const pki = { cert: await readFile(join(peers.dir, 'pki', 'server.pem')), key: await readFile(join(peers.dir, 'pki', 'server.key')) };
  served = await serveChatFake(pki, (request) => fake.handle(request));
  host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer, DISPLAY: xvfb.display, PATH: tools + ':' + (process.env.PATH ?? '') } });
  browser = await launchChromium();
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(host.url);
  await signInThroughScreen(page, peers);
  await page.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor({ timeout: 30_000 });
}, 150_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await served?.close();
  await peers?.stop();
  xvfb?.child.kill('SIGTERM');
  if (tools) await rm(tools, { recursive: true, force: true });
});

/** In the open editor: a frame dragged across the picture, then „Einfügen“. */
async function frameAndInsert(): Promise<void> {
  const editor = page.getByRole('dialog', { name: 'Bildschirmausschnitt' });
  await editor.getByRole('heading', { name: 'Ausschnitt markieren' }).waitFor({ timeout: 30_000 });
  expect(await editor.getByRole('button', { name: 'Rahmen' }).getAttribute('aria-pressed')).toBe('true');
  const box = (await editor.locator('canvas').boundingBox())!;
  await page.mouse.move(box.x + box.width * 0.2, box.y + box.height * 0.2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.7, box.y + box.height * 0.7, { steps: 5 });
  await page.mouse.up();
  expect(await editor.getByRole('button', { name: 'Rückgängig' }).isEnabled()).toBe(true);
  await editor.getByRole('button', { name: 'Einfügen' }).click();
  await editor.waitFor({ state: 'detached' });
}

describe('the screenshot tool on the desktop', () => {
  it('the chat composer\'s screenshot button cuts out through the system tool and attaches "Ausschnitt ….png"', async () => {
    await page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'Chat' }).click();
    const mm = page.getByRole('form', { name: 'Mattermost verbinden' });
    await page.locator('.chat-tile[data-service="mattermost"]').getByRole('button', { name: 'Verbinden' }).click();
    await mm.getByLabel('Server').fill(served.root);
    await mm.getByLabel('Benutzername oder E-Mail').fill('anna');
    await mm.getByLabel('Passwort', { exact: true }).fill('richtig');
    await mm.getByRole('button', { name: 'Verbinden' }).click();
    await page.getByText('Hallo', { exact: true }).waitFor({ timeout: 30_000 });
    await page.getByRole('button', { name: 'Bildschirmausschnitt aufnehmen und anhängen' }).click();
    await frameAndInsert();
    const pending = page.getByRole('group', { name: 'Wird mitgesendet' });
    await expect.poll(() => pending.textContent()).toMatch(/Ausschnitt \d{4}-\d{2}-\d{2} \d{2}\.\d{2}\.\d{2}\.png/);
    await page.getByRole('textbox', { name: 'Nachricht' }).press('Enter');
    await expect.poll(() => fake.files.length, { timeout: 20_000 }).toBe(1);
    expect(fake.files[0]!.name).toMatch(/^Ausschnitt .*\.png$/);
    expect([...fake.files[0]!.bytes.subarray(0, 4)]).toEqual([0x89, 0x50, 0x4e, 0x47]);
  });

  it('the mail composer\'s „Ausschnitt“ attaches the cut-out too', async () => {
    await page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'E-Mail', exact: true }).click();
    await page.locator('button.primary', { hasText: 'Neue E-Mail' }).click();
    await page.getByRole('button', { name: '✂ Ausschnitt' }).click();
    await frameAndInsert();
    await page.getByRole('button', { name: /^Ausschnitt \d{4}-\d{2}-\d{2} \d{2}\.\d{2}\.\d{2}\.png entfernen$/ }).waitFor({ timeout: 15_000 });
  });
});

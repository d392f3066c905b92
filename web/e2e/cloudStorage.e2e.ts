/**
 * Cloud storage end to end in Chromium against the bridge host, with an
 * IMAP account on the project's Dovecot: the Nextcloud tile signs in by
 * Login Flow at a loopback fake (https with the test CA) whose poll hands back the files server of
 * Apache mod_dav (the real WebDAV peer, https with the mail fixture's CA),
 * the settings sync then names the connection, and a received attachment
 * saved from the reader's attachment menu lands in Apache's folder under
 * "/Mail-Anhänge/<YYYY-MM>/" with its cleaned name (the second save meets
 * the folders with 405), and the composer's cloud button attaches it from
 * there to a sent mail. Connected again to a fake that also speaks
 * Nextcloud's chunked uploads and shares, a 30 MiB file too large for the
 * mail goes up in six pieces and the sent mail carries its share link.
 * Notion (a fake over https with the test CA) takes the integration key
 * after a refused one, and „In Notion ablegen“ on a mail of 250 paragraphs
 * makes one page with 100 blocks and appends the rest in two calls.
 * Every request goes through the desktop's own HTTP facility.
 */
import { readFileSync } from 'node:fs';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { nextcloudFake, type NextcloudFake } from '../src/business/cloud/testing/nextcloudFake.ts';
import { NOTION_TOKEN, notionFake, type NotionFake } from '../src/business/notion/testing/notionFake.ts';
import { serveChatFake, type ServedChatFake } from './chatFakes.ts';
import { doveadm } from './dovecotMail.ts';
import { caFetch, serveFake, type ServedFake, type TestPki } from './googleFakes.ts';
import { toast } from './harness.ts';
import { E2E_ADDRESS, mailWithFiles, openSignedInPage, startMailPeers, type MailPeers, type SignedInPage } from './mailFixtures.ts';
import { allParts, decodedBody, mediaType, parsePart } from './mailMime.ts';
import { openedUrls } from './msSignIn.ts';
import { DAV_PASSWORD, DAV_USER, startWebDav, type WebDavPeer } from './webdavPeer.ts';

let peers: MailPeers;
let dav: WebDavPeer;
let dir = '';
let program: SignedInPage;
let page: Page;
let toApache: NextcloudFake;
let ownFake: NextcloudFake;
const served: ServedChatFake[] = [];
let pki: TestPki;
let notion: NotionFake;
let notionServer: ServedFake;

const dialog = () => page.getByRole('dialog', { name: 'Einstellungen' });
const tile = () => dialog().getByRole('region', { name: 'Nextcloud' });
const month = () => new Date().toISOString().slice(0, 7);

/** Signs in at the fake's address as the user does: the tile opens the login address, the user grants access there. */
async function connect(root: string): Promise<void> {
  await page.goto(`${program.host.origin}/?einstellung=cloud`);
  const before = (await openedUrls(page)).length;
  await tile().getByLabel('Adresse Ihrer Nextcloud').fill(root);
  await tile().getByRole('button', { name: 'Verbinden' }).click();
  await tile().getByText('Bitte im geöffneten Fenster bei Ihrer Nextcloud anmelden und „Zugriff gewähren“ klicken …').waitFor();
  await expect.poll(async () => (await openedUrls(page)).slice(before)).toEqual([root + '/login/v2/flow/abc']);
  expect((await caFetch(pki)(root + '/login/v2/flow/abc')).status).toBe(200);
}

/** A plain mail of 250 paragraphs. */
function longMail(): string {
  const body = Array.from({ length: 250 }, (_, i) => `Absatz ${i + 1} des Protokolls.`).join('\r\n\r\n');
  return ['From: Bea Berger <bea@example.org>', `To: ${E2E_ADDRESS}`, 'Subject: Protokoll lang', 'Message-ID: <protokoll-lang@example.org>', 'Date: Tue, 15 Dec 2026 10:00:00 +0000', 'MIME-Version: 1.0', 'Content-Type: text/plain; charset=utf-8', '', body, ''].join('\r\n');
}

beforeAll(async () => {
  dir = await mkdtemp(join(tmpdir(), 'qvl-cloud-e2e-'));
  peers = await startMailPeers();
  dav = await startWebDav(dir, join(peers.dir, 'pki'));
  pki = { dir: peers.dir, ca: readFileSync(peers.caFile), cert: readFileSync(join(peers.dir, 'pki', 'server.pem')), key: readFileSync(join(peers.dir, 'pki', 'server.key')), remove: async () => undefined };
  toApache = nextcloudFake({ server: dav.origin, user: DAV_USER, appPassword: DAV_PASSWORD });
  ownFake = nextcloudFake();
  for (const fake of [toApache, ownFake]) served.push(await serveChatFake(pki, (request) => fake.handle(request)));
  notion = notionFake();
  notionServer = await serveFake(pki, (request) => notion.handle(request));
  doveadm(peers, ['save', '-u', E2E_ADDRESS, '-m', 'INBOX'], mailWithFiles('Angebot Dach', [{ name: 'Angebot:März.pdf', type: 'application/pdf', data: '%PDF-1.4 Angebot Dach' }]));
  doveadm(peers, ['save', '-u', E2E_ADDRESS, '-m', 'INBOX'], longMail());
  program = await openSignedInPage(peers, {
    viewport: { width: 1500, height: 900 },
    session: { 'qvl-test-endpoints': JSON.stringify({ notionApi: notionServer.root + '/v1' }) },
  });
  page = program.page;
  // The first sync has stored the account and its mails before any test moves on.
  await page.getByRole('option', { name: /Protokoll lang/ }).first().waitFor({ timeout: 30_000 });
}, 180_000);

afterAll(async () => {
  await program?.stop();
  for (const server of served) await server.close();
  await notionServer?.close();
  await dav?.stop();
  await peers?.stop();
  if (dir) await rm(dir, { recursive: true, force: true });
});

describe('Nextcloud against Apache mod_dav and a loopback Login Flow', () => {
  it('refuses plain http to another machine, then connects by Login Flow; the settings sync names the connection', async () => {
    await page.goto(`${program.host.origin}/?einstellung=cloud`);
    await tile().getByLabel('Adresse Ihrer Nextcloud').fill('http://cloud.example.de');
    await tile().getByRole('button', { name: 'Verbinden' }).click();
    await tile().getByRole('alert').filter({ hasText: 'ohne Verschlüsselung ginge das App-Passwort offen über das Netz' }).waitFor();

    await connect(served[0]!.root);
    await tile().getByText(`Verbunden als ${DAV_USER} (${dav.origin.replace('https://', '')})`).waitFor({ timeout: 20_000 });
    await tile().getByText('✓ Verbunden').waitFor();
    await dialog().getByText('Ist eine Datei zu groß für eine Mail, legt Quorvel.app sie im Ordner „Mail-Anhänge“ ab und fügt einen Link ein (30 Tage gültig).').waitFor();
    const secrets = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    expect(secrets).not.toContain(DAV_PASSWORD);

    await page.goto(`${program.host.origin}/?einstellung=sichern`);
    await dialog().getByRole('radio', { name: 'Nextcloud oder WebDAV' }).check();
    await dialog().getByRole('radio', { name: 'Nextcloud-Verbindung' }).check();
    await dialog().getByText(`Verbunden als ${DAV_USER} (${dav.origin.replace('https://', '')})`).waitFor();
  });

  it('saves a received attachment into the month folder under its cleaned name', async () => {
    await dialog().getByRole('button', { name: 'Abbrechen' }).click();
    await page.getByRole('option', { name: /Angebot Dach/ }).first().click();
    for (let round = 0; round < 2; round++) {
      await page.getByRole('button', { name: 'Aktionen für den Anhang' }).click();
      await page.getByRole('menuitem', { name: 'In Nextcloud speichern' }).click();
      await toast(page, `„Angebot:März.pdf“ in Nextcloud gespeichert (/Mail-Anhänge/${month()})`).first().waitFor({ timeout: 20_000 });
    }
    const saved = join(dir, 'webdav', 'www', 'nc', DAV_USER, 'Mail-Anhänge', month(), 'Angebot_März.pdf');
    expect(await readFile(saved, 'utf8')).toBe('%PDF-1.4 Angebot Dach');
    const folderCalls = async () => (await dav.requests()).filter((line) => line.startsWith('MKCOL')).map((line) => line.split(' ').at(-1));
    await expect.poll(folderCalls).toEqual(['201', '201', '405', '405']);

    // The composer's cloud button lists Apache's folders and attaches the saved file.
    await page.getByRole('button', { name: 'Neue E-Mail' }).click();
    const compose = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
    await compose.getByLabel('An', { exact: true }).fill('bob@example.org');
    await compose.getByLabel('Betreff', { exact: true }).fill('Angebot aus der Cloud');
    await compose.getByRole('button', { name: /Aus Nextcloud/ }).click();
    const picker = page.getByRole('dialog', { name: 'Aus Nextcloud anhängen' });
    await picker.getByRole('button', { name: '📁 Mail-Anhänge' }).click();
    await picker.getByRole('button', { name: '📁 ' + month() }).click();
    await picker.getByLabel(/Angebot_März\.pdf/).check();
    await picker.getByText('1 Dateien, zusammen').waitFor();
    await picker.getByRole('button', { name: 'Anhängen', exact: true }).click();
    await compose.getByText('Angebot_März.pdf').waitFor();
    const before = peers.received.length;
    await compose.getByRole('button', { name: 'Senden', exact: true }).click();
    await expect.poll(() => peers.received.length, { timeout: 30_000 }).toBe(before + 1);
    const file = allParts(parsePart(peers.received.at(-1)!.data)).find((part) => /Angebot_M/.test(part.headers.get('content-disposition') ?? ''));
    expect(decodedBody(file!).toString('utf8')).toBe('%PDF-1.4 Angebot Dach');
  }, 120_000);

  it('shares a 30 MiB file as a link: chunked upload, OCS share, and the link in the sent mail', async () => {
    await page.goto(`${program.host.origin}/?einstellung=cloud`);
    await tile().getByRole('button', { name: 'Trennen' }).click();
    await connect(served[1]!.root);
    await tile().getByText(`Verbunden als anna (${served[1]!.root.replace('https://', '')})`).waitFor({ timeout: 20_000 });

    await dialog().getByRole('button', { name: 'Abbrechen' }).click();
    await page.getByRole('button', { name: 'Neue E-Mail' }).click();
    const compose = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
    await compose.getByLabel('An', { exact: true }).fill('bob@example.org');
    await compose.getByLabel('Betreff', { exact: true }).fill('Pläne groß');
    const big = Buffer.alloc(30 * 1024 * 1024, 7);
    await compose.getByTestId('compose-files').setInputFiles({ name: 'Pläne<1>.zip', mimeType: 'application/zip', buffer: big });
    await compose.getByText('Zu groß für eine Mail (', { exact: false }).waitFor();
    await compose.getByRole('button', { name: 'Als Link teilen' }).click();
    const link = compose.locator('.rte-area a', { hasText: 'Pläne1.zip' });
    await link.waitFor({ timeout: 60_000 });
    const href = await link.getAttribute('href');
    expect(href).toMatch(/\/s\/share1$/);
    await expect.poll(() => compose.locator('.rte-area').textContent()).toContain('Link 30 Tage gültig');
    const calls = ownFake.requests.filter((line) => /uploads|shares/.test(line)).map((line) => line.replace(/qvl-[0-9a-z]+/, 'qvl-'));
    expect(calls).toEqual([
      'MKCOL /remote.php/dav/uploads/anna/qvl-',
      ...[1, 2, 3, 4, 5, 6].map((n) => `PUT /remote.php/dav/uploads/anna/qvl-/0000${n}`),
      'MOVE /remote.php/dav/uploads/anna/qvl-/.file',
      'POST /ocs/v2.php/apps/files_sharing/api/v1/shares',
    ]);
    const stored = [...ownFake.files.entries()].find(([path]) => path.endsWith('-Pläne_1_.zip'));
    expect(stored?.[0]).toMatch(new RegExp(`^/Mail-Anhänge/${month()}/[0-9a-z]+-Pläne_1_\\.zip$`));
    expect(stored?.[1]?.byteLength).toBe(big.length);

    const before = peers.received.length;
    await compose.getByRole('button', { name: 'Senden', exact: true }).click();
    await expect.poll(() => peers.received.length, { timeout: 30_000 }).toBe(before + 1);
    const mail = parsePart(peers.received.at(-1)!.data);
    const html = allParts(mail).find((part) => mediaType(part) === 'text/html');
    expect(decodedBody(html!).toString('utf8')).toContain(href!);
    expect(allParts(mail).some((part) => /attachment/i.test(part.headers.get('content-disposition') ?? ''))).toBe(false);
  }, 180_000);
});

describe('Notion against a loopback fake', () => {
  it('takes the integration key after a refused one, and files a mail of 250 paragraphs in one page and two appends', async () => {
    await page.goto(`${program.host.origin}/?einstellung=cloud`);
    const notionTile = dialog().getByRole('region', { name: 'Notion' });
    await notionTile.getByLabel('Integrations-Schlüssel').fill('ntn_falsch');
    await notionTile.getByRole('button', { name: 'Prüfen und verbinden' }).click();
    await notionTile.getByRole('alert').filter({ hasText: 'Notion lehnt den Integrations-Schlüssel ab' }).waitFor({ timeout: 20_000 });
    await notionTile.getByLabel('Integrations-Schlüssel').fill(NOTION_TOKEN);
    await notionTile.getByRole('button', { name: 'Prüfen und verbinden' }).click();
    await notionTile.getByText('Bitte ein Ablageziel wählen.').waitFor({ timeout: 20_000 });
    await notionTile.getByLabel('Ablegen in').selectOption({ label: '📄 Projekt Dach' });
    await notionTile.getByText('Mails werden abgelegt in: Projekt Dach').waitFor();

    await dialog().getByRole('button', { name: 'Abbrechen' }).click();
    await page.getByRole('option', { name: /Protokoll lang/ }).first().click();
    const before = notion.requests.length;
    await page.getByRole('button', { name: 'Mehr', exact: true }).click();
    await page.getByRole('button', { name: 'Ablegen', exact: true }).click();
    await page.getByRole('menuitem', { name: 'In Notion ablegen' }).click();
    await toast(page, 'In Notion abgelegt').first().waitFor({ timeout: 30_000 });
    expect(notion.requests.slice(before)).toEqual(['POST /pages', 'PATCH /blocks/new-1/children', 'PATCH /blocks/new-1/children']);
    const made = notion.pages[0]!;
    expect(made.parent).toEqual({ page_id: 'pg-dach' });
    expect(made.children).toHaveLength(252);
    expect(JSON.stringify(made.children[0])).toContain('Von: Bea Berger <bea@example.org>');
    expect(JSON.stringify(made.children.at(-1))).toContain('Absatz 250 des Protokolls.');

    // The connection check reads Nextcloud's top folder and Notion's workspace.
    await page.goto(`${program.host.origin}/?einstellung=cloud`);
    await dialog().getByRole('button', { name: 'Verbindungen prüfen', exact: true }).first().click();
    await dialog().getByRole('button', { name: 'Alle prüfen' }).click();
    const detail = (id: string) => dialog().locator(`[data-check="${id}"] .connection-detail`);
    await expect.poll(() => detail('cloud:nextcloud').textContent(), { timeout: 30_000 }).toBe('1 Einträge im obersten Ordner');
    await expect.poll(() => detail('notion').textContent()).toBe('Arbeitsbereich: Dachdeckerei Berg');
  });
});

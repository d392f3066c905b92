/**
 * The settings sync between two devices and the backup file, in Chromium
 * against the real bridge host: three empty Chromium profiles (devices A, B
 * and C) signed in with the IMAP account on Dovecot, the WebDAV folder on
 * Apache mod_dav over https (test CA), requests through the program's HTTP
 * facility. A seals the settings to WebDAV, B unlocks them with the
 * passphrase, B starts over with a new passphrase and A notices; a backup
 * file sealed on A holds its credentials only encrypted and restores on C.
 */
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, E2E_PASSWORD, startMailPeers, submitImapForm, type MailPeers } from './mailFixtures.ts';
import { DAV_PASSWORD, DAV_USER, startWebDav, type WebDavPeer } from './webdavPeer.ts';

const PASSPHRASE = 'Sieben Zwerge hinter den Bergen';
const MARKER = 'Markierung-aus-Geraet-A-4711';

let peers: MailPeers;
let dav: WebDavPeer;
let host: BridgeHost;
let dir: string;
const browsers: ChromiumSession[] = [];

async function device(): Promise<Page> {
  const browser = await launchChromium();
  browsers.push(browser);
  await browser.context.addInitScript(() => {
    if (location.hash.includes('token=')) localStorage.setItem('quorvel.language', 'de');
  });
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1300, height: 900 });
  await page.goto(host.url);
  await page.waitForFunction(() => (window as { __quorvelImap?: unknown }).__quorvelImap !== undefined);
  await page.evaluate(() => (window as unknown as { __quorvelImap: { useNativeDnsOnly(): void } }).__quorvelImap.useNativeDnsOnly());
  await page.getByLabel('Ihre E-Mail-Adresse').fill(E2E_ADDRESS);
  await page.getByRole('button', { name: 'Weiter' }).click();
  await page.getByText('127.0.0.1:993 · 127.0.0.1:465').waitFor();
  await submitImapForm(page, page.locator('main'), peers, E2E_PASSWORD);
  await page.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor();
  return page;
}

const dialog = (page: Page) => page.getByRole('dialog', { name: 'Einstellungen' });

async function openSync(page: Page): Promise<void> {
  await page.goto(`${host.origin}/?einstellung=sichern`);
  await dialog(page).getByText('Abgleich zwischen meinen Geräten').first().waitFor();
}

async function connectCustom(page: Page): Promise<void> {
  const d = dialog(page);
  await d.getByRole('radio', { name: 'Nextcloud oder WebDAV' }).check();
  await d.getByRole('radio', { name: 'Andere WebDAV-Adresse' }).check();
  await d.getByLabel('Ordner-Adresse (https)').fill(dav.origin + '/dav/custom/');
  await d.getByLabel('Benutzername').fill(DAV_USER);
  await d.getByLabel('App-Passwort').fill(DAV_PASSWORD);
  await d.getByRole('button', { name: 'Speichern', exact: true }).click();
  await d.getByText('✓ WebDAV-Adresse gespeichert.').waitFor();
}

async function typeNewPassphrase(page: Page, passphrase: string): Promise<void> {
  await dialog(page).getByLabel('Passphrase (mindestens 10 Zeichen)').fill(passphrase);
  await dialog(page).getByLabel('Passphrase wiederholen').fill(passphrase);
}

beforeAll(async () => {
  dir = await mkdtemp(join(tmpdir(), 'quorvel-sync-e2e-'));
  peers = await startMailPeers();
  dav = await startWebDav(dir, join(peers.dir, 'pki'));
  host = await startBridge({
    env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer, QUORVEL_TEST_SAVE_PATH: join(dir, 'quorvel-einstellungen.json') },
  });
}, 120_000);

afterAll(async () => {
  for (const browser of browsers) await browser.close();
  await host?.stop();
  await dav?.stop();
  await peers?.stop();
  if (dir) await rm(dir, { recursive: true, force: true });
});

let a: Page;
let b: Page;

describe('settings sync over WebDAV between two devices', () => {

  it('A refuses bad input, then seals its settings into one file on the server', async () => {
    a = await device();
    await a.evaluate((marker) => {
      localStorage.setItem('quorvel.pref.externalImages', 'always');
      localStorage.setItem('quorvel.pref.e2eMarker', marker);
    }, MARKER);
    await openSync(a);
    const d = dialog(a);
    await d.getByRole('radio', { name: 'Nextcloud oder WebDAV' }).check();
    await d.getByRole('radio', { name: 'Andere WebDAV-Adresse' }).check();
    for (const url of ['http://127.0.0.1/dav/custom/', dav.origin + '/dav/custom/?x=1', 'https://anna:pw@127.0.0.1/dav/']) {
      await d.getByLabel('Ordner-Adresse (https)').fill(url);
      await d.getByLabel('Benutzername').fill(DAV_USER);
      await d.getByLabel('App-Passwort').fill(DAV_PASSWORD);
      await d.getByRole('button', { name: 'Speichern', exact: true }).click();
      await expect.poll(() => d.getByRole('alert').allTextContents()).toContain('Bitte eine vollständige Adresse mit https:// eingeben.');
    }
    await connectCustom(a);

    // Too short: the hint, the button stays off and nothing reaches the server.
    await typeNewPassphrase(a, 'kurz');
    await d.getByText('Noch zu kurz – ein kurzer Satz aus mehreren Wörtern ist sicher und gut zu merken.').waitFor();
    expect(await d.getByRole('button', { name: 'Verschlüsselt einrichten' }).isDisabled()).toBe(true);
    expect((await dav.requests()).filter((line) => line.startsWith('PUT'))).toEqual([]);

    await typeNewPassphrase(a, PASSPHRASE);
    await d.getByRole('button', { name: 'Verschlüsselt einrichten' }).click();
    await d.getByText('✓ Eingerichtet – geben Sie die Passphrase auf jedem weiteren Gerät einmal ein.').waitFor({ timeout: 20_000 });
    const file = await readFile(join(dav.customDir, 'einstellungen-verschluesselt.json'), 'utf8');
    expect(JSON.parse(file)).toMatchObject({ format: 'quorvel-e2e-settings', v: 1, box: { alg: 'PBKDF2-SHA256/AES-GCM-256', iter: 600000 } });
    expect(file).not.toContain(MARKER);
    expect(file).not.toContain('externalImages');
    expect(await readdir(dav.customDir)).toEqual(['einstellungen-verschluesselt.json']);
  });

  it('B refuses a wrong passphrase, then unlocks and shows the setting of A', async () => {
    b = await device();
    await openSync(b);
    await connectCustom(b);
    const d = dialog(b);
    const unlock = d.getByLabel('Passphrase eingeben, um den Abgleich auf diesem Gerät zu entsperren');
    await unlock.fill('Das ist nicht die Passphrase');
    await d.getByRole('button', { name: 'Entsperren' }).click();
    await d.getByText('Die Passphrase stimmt nicht.').waitFor({ timeout: 20_000 });
    expect(await b.evaluate(() => localStorage.getItem('quorvel.pref.e2eMarker'))).toBeNull();
    await d.getByText('Nextcloud/WebDAV: Passphrase nötig').waitFor();

    await unlock.fill(PASSPHRASE);
    await Promise.all([b.waitForEvent('load', { timeout: 30_000 }), d.getByRole('button', { name: 'Entsperren' }).click()]);
    await b.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor();
    expect(await b.evaluate(() => localStorage.getItem('quorvel.pref.e2eMarker'))).toBe(MARKER);
    await b.goto(`${host.origin}/?einstellung=externe-bilder`);
    await expect.poll(() => dialog(b).getByLabel('Externe Bilder').evaluate((el) => (el as HTMLSelectElement).selectedOptions[0]?.textContent)).toBe('Immer laden');
  });

  it('"Alte Sicherung überschreiben" on B makes A ask for the new passphrase', async () => {
    await openSync(b);
    const d = dialog(b);
    await d.getByText(/Nextcloud\/WebDAV: an – Ende-zu-Ende verschlüsselt/).waitFor();
    await d.getByRole('button', { name: 'Auf diesem Gerät sperren' }).click();
    await d.getByText('Auf diesem Gerät gesperrt. Die Sicherung bleibt erhalten.').waitFor();
    await d.getByRole('button', { name: 'Passphrase vergessen?' }).click();
    await b.getByRole('button', { name: 'Neue Sicherung anlegen' }).click();
    const before = await readFile(join(dav.customDir, 'einstellungen-verschluesselt.json'), 'utf8');
    await typeNewPassphrase(b, 'Eine ganz neue Passphrase 2');
    await d.getByRole('button', { name: 'Alte Sicherung überschreiben' }).click();
    await d.getByText('✓ Neue Sicherung angelegt. Geben Sie die neue Passphrase auf den anderen Geräten ein.').waitFor({ timeout: 20_000 });
    const after = JSON.parse(await readFile(join(dav.customDir, 'einstellungen-verschluesselt.json'), 'utf8'));
    expect(after.box.salt).not.toBe(JSON.parse(before).box.salt);

    await openSync(a);
    await dialog(a).getByText('Ein anderes Gerät hat eine neue Passphrase festgelegt.').waitFor({ timeout: 20_000 });
    await dialog(a).getByText('Nextcloud/WebDAV: Passphrase nötig').waitFor();
  });
});

describe('backup file', () => {
  it('a file sealed on A holds the mail password only encrypted and restores the settings on a fresh device', async () => {
    a ??= await device();
    await a.evaluate((marker) => {
      localStorage.setItem('quorvel.pref.externalImages', 'always');
      localStorage.setItem('quorvel.pref.e2eMarker', marker);
    }, MARKER);
    await a.goto(`${host.origin}/?einstellung=sichern`);
    const d = dialog(a);
    await d.getByLabel('Zugangsdaten mit Passphrase verschlüsselt einschließen').check();
    await d.getByText('Die Datei enthält dann auch CRM/ERP-Schlüssel, Passwörter und Anmeldungen – verschlüsselt. Beim Übernehmen fragt die App nach der Passphrase.').waitFor();
    expect(await d.getByRole('button', { name: 'Sichern (Datei)' }).isDisabled()).toBe(true);
    await typeNewPassphrase(a, PASSPHRASE);
    await d.getByRole('button', { name: 'Sichern (Datei)' }).click();
    const path = join(dir, 'quorvel-einstellungen.json');
    await expect.poll(() => readFile(path, 'utf8').catch(() => ''), { timeout: 20_000 }).toContain('"sealed"');
    const text = await readFile(path, 'utf8');
    expect(text).not.toContain(E2E_PASSWORD);
    expect(JSON.parse(text)).toMatchObject({ v: 1, secrets: {}, local: { 'quorvel.pref.e2eMarker': MARKER } });

    const c = await device();
    await c.goto(`${host.origin}/?einstellung=sichern`);
    const dc = dialog(c);
    await dc.locator('input[type=file][aria-label="Aus Sicherung übernehmen"]').setInputFiles({ name: 'fremd.json', mimeType: 'application/json', buffer: Buffer.from('{"v":3}') });
    await dc.getByText('Keine gültige Sicherung von quorvel.app.').waitFor();
    await dc.locator('input[type=file][aria-label="Aus Sicherung übernehmen"]').setInputFiles(path);
    await dc.getByLabel('Passphrase der Sicherung').fill('falsche Passphrase hier');
    await dc.getByRole('button', { name: 'Übernehmen', exact: true }).click();
    await dc.getByText('Die Passphrase stimmt nicht.').waitFor({ timeout: 20_000 });
    expect(await c.evaluate(() => localStorage.getItem('quorvel.pref.e2eMarker'))).toBeNull();
    await dc.getByLabel('Passphrase der Sicherung').fill(PASSPHRASE);
    await Promise.all([c.waitForEvent('load', { timeout: 30_000 }), dc.getByRole('button', { name: 'Übernehmen', exact: true }).click()]);
    await c.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor();
    expect(await c.evaluate(() => [localStorage.getItem('quorvel.pref.e2eMarker'), localStorage.getItem('quorvel.pref.externalImages')])).toEqual([MARKER, 'always']);
  });
});

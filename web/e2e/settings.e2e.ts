/**
 * The settings dialog in Chromium against the real bridge host, signed in
 * with an IMAP account on the project's Dovecot: opening at a block through
 * the start parameter "einstellung", the note for a block this mailbox does
 * not have, the search (also by everyday words), the way from the mail
 * section to the signatures, saving a design with "OK", starting with the system
 * through the native XDG autostart entry, and deleting all local data.
 *
 * Screenshots go to QUORVEL_SCREENSHOTS when that names a folder.
 */
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, E2E_PASSWORD, startMailPeers, submitImapForm, type MailPeers } from './mailFixtures.ts';

const SHOTS = process.env.QUORVEL_SCREENSHOTS ?? '';

let peers: MailPeers;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;
let configHome: string;

const dialog = () => page.getByRole('dialog', { name: 'Einstellungen' });
const sectionHead = () => dialog().locator('.settings-head h2');
const search = () => dialog().getByRole('combobox', { name: 'Einstellungen durchsuchen' });

async function openAt(query: string): Promise<void> {
  await page.goto(`${host.origin}/${query}`);
  await dialog().waitFor();
}

async function closeDialog(): Promise<void> {
  await dialog().getByRole('button', { name: 'Abbrechen' }).click();
  await dialog().waitFor({ state: 'detached' });
}

beforeAll(async () => {
  peers = await startMailPeers();
  configHome = await mkdtemp(join(tmpdir(), 'quorvel-settings-config-'));
  host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer, XDG_CONFIG_HOME: configHome } });
  // The last test finds no storage left behind, so the harness writes none of its own.
  browser = await launchChromium({ reminderWindow: true });
  // German texts on the first load; after that the stored choice holds.
  await browser.context.addInitScript(() => {
    if (location.hash.includes('token=')) localStorage.setItem('quorvel.language', 'de');
  });
  page = await browser.newPage();
  await page.setViewportSize({ width: 1300, height: 860 });
  await page.goto(host.url);
  await page.waitForFunction(() => (window as { __quorvelImap?: { useNativeDnsOnly(): void } }).__quorvelImap !== undefined);
  await page.evaluate(() => (window as unknown as { __quorvelImap: { useNativeDnsOnly(): void } }).__quorvelImap.useNativeDnsOnly());
  await page.getByLabel('Ihre E-Mail-Adresse').fill(E2E_ADDRESS);
  await page.getByRole('button', { name: 'Weiter' }).click();
  await page.getByText('127.0.0.1:993 · 127.0.0.1:465').waitFor();
  await submitImapForm(page, page.locator('main'), peers, E2E_PASSWORD);
  await page.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await peers?.stop();
  if (configHome) await rm(configHome, { recursive: true, force: true });
});

describe('settings dialog of an IMAP account', () => {
  it('"?einstellung=toene" opens the mail section at its block, focused and flashed, and the parameter goes', async () => {
    await openAt('?einstellung=toene&ansicht=1');
    const block = dialog().locator('#einstellung-toene');
    await block.waitFor();
    expect(await block.locator('legend').textContent()).toBe('Töne und Meldungen');
    expect(await sectionHead().textContent()).toBe('E-Mail');
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest('fieldset')?.id ?? null)).toBe('einstellung-toene');
    expect(await block.evaluate((el) => el.classList.contains('setting-flash'))).toBe(true);
    await expect
      .poll(() =>
        block.evaluate((el) => {
          const box = el.getBoundingClientRect();
          const pane = el.closest('.settings-content')!.getBoundingClientRect();
          return Math.abs(box.top - pane.top) < 14;
        }),
      )
      .toBe(true);
    expect(await page.evaluate(() => location.search)).toBe('?ansicht=1');
    if (SHOTS !== '') {
      await mkdir(SHOTS, { recursive: true });
      await page.screenshot({ path: join(SHOTS, 'settings-mail.png') });
    }
    await closeDialog();
  });

  it('"abwesenheit" opens the mail section with the note that this mailbox has no automatic replies', async () => {
    await openAt('?einstellung=abwesenheit');
    expect(await sectionHead().textContent()).toBe('E-Mail');
    const note = dialog().getByRole('note');
    await note.waitFor();
    expect(await note.textContent()).toContain('„Abwesenheitsnotiz“ ist für dieses Postfach nicht verfügbar.');
    expect(await dialog().locator('legend', { hasText: 'Abwesenheitsnotiz' }).count()).toBe(0);
    expect(await page.evaluate(() => location.search)).toBe('');
    await closeDialog();
  });

  it('the search leads "dunkel" to Darstellung and "unterschrit" to Signaturen', async () => {
    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    await dialog().waitFor();
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute('role'))).toBe('combobox');
    await page.keyboard.type('dunkel');
    expect(await dialog().getByRole('option').first().textContent()).toContain('Darstellung');
    await page.keyboard.press('Enter');
    await dialog().locator('#einstellung-darstellung').waitFor();
    expect(await sectionHead().textContent()).toBe('Allgemein');
    expect(await search().inputValue()).toBe('');

    await search().fill('unterschrit');
    expect(await dialog().getByRole('option').first().textContent()).toContain('Signaturen');
    await search().press('Enter');
    await expect.poll(() => sectionHead().textContent()).toBe('Signaturen');
    await closeDialog();
  });

  it('"Visitenkarte" finds Signaturen and "neuer Rechner" the backup block; the mail section leads to the signatures', async () => {
    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    await dialog().waitFor();
    await search().fill('Visitenkarte');
    expect(await dialog().getByRole('option').first().textContent()).toContain('Signaturen');
    await search().fill('neuer Rechner');
    expect(await dialog().getByRole('option').first().textContent()).toContain('Einstellungen sichern und übernehmen');
    await search().press('Enter');
    await expect.poll(() => sectionHead().textContent()).toBe('Datenschutz');
    await dialog().locator('#einstellung-sichern').waitFor();

    await dialog().getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: 'E-Mail' }).click();
    const block = dialog().locator('fieldset', { has: page.locator('legend', { hasText: /^Signaturen$/ }) });
    expect(await block.textContent()).toContain('0 Signaturen – eine Standard-Signatur je Absender');
    await block.getByRole('button', { name: 'Signaturen verwalten …' }).click();
    await expect.poll(() => sectionHead().textContent()).toBe('Signaturen');

    // The calendar choices of an IMAP account; the receipt and drop addresses sit with the CRM.
    const sections = dialog().getByRole('navigation', { name: 'Bereiche der Einstellungen' });
    await sections.getByRole('button', { name: 'Kalender' }).click();
    const calendar = dialog().locator('fieldset', { has: page.locator('legend', { hasText: 'Diesen Kalender verwenden' }) });
    expect(await calendar.getByRole('combobox').locator('option').allTextContents()).toEqual([expect.stringMatching(/^Automatisch \(/), 'Nur auf diesem Gerät']);
    await sections.getByRole('button', { name: 'CRM & ERP' }).click();
    expect(await dialog().locator('legend').allTextContents()).toEqual(expect.arrayContaining(['Automatisch ablegen', 'DATEV Upload Mail', 'Ablage per E-Mail-Adresse']));
    await closeDialog();
  });

  it('"Mit dem System starten" writes and removes the XDG autostart entry and shows the state read back', async () => {
    const entry = join(configHome, 'autostart', 'quorvel.desktop');
    await openAt('?einstellung=hintergrund');
    const box = dialog().getByRole('checkbox', { name: 'Mit dem System starten (im Hintergrund)' });
    await expect.poll(() => box.isEnabled()).toBe(true);
    expect(await box.isChecked()).toBe(false);
    // The box follows what the system reports afterwards, so it changes only once that answer is in.
    await box.click();
    await expect.poll(() => existsSync(entry)).toBe(true);
    expect(await readFile(entry, 'utf8')).toContain('--minimized');
    await expect.poll(() => box.isEnabled()).toBe(true);
    expect(await box.isChecked()).toBe(true);
    await box.click();
    await expect.poll(() => existsSync(entry)).toBe(false);
    await expect.poll(() => box.isEnabled()).toBe(true);
    expect(await box.isChecked()).toBe(false);
    await closeDialog();
  });

  it('"Dunkel" and "OK" store the design, and the page comes back dark', async () => {
    await openAt('?einstellung=darstellung');
    await dialog().getByLabel('Design').selectOption('dark');
    await Promise.all([page.waitForEvent('load'), dialog().getByRole('button', { name: 'OK' }).click()]);
    await page.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor();
    expect(await page.evaluate(() => localStorage.getItem('quorvel.pref.theme'))).toBe('dark');
    expect(await page.evaluate(() => [document.documentElement.dataset.theme, getComputedStyle(document.documentElement).colorScheme])).toEqual(['dark', 'dark']);
  });

  // Last: it signs the page out for good.
  it('"Alle Daten auf diesem Gerät löschen" leaves no database and no storage and lands on "/"', async () => {
    await openAt('?einstellung=geraetedaten');
    await dialog().getByRole('button', { name: 'Alle Daten auf diesem Gerät löschen' }).click();
    const question = page.getByRole('alertdialog').or(page.getByRole('dialog', { name: 'Alle Daten auf diesem Gerät löschen' }));
    await question.getByText('Alle Daten von Quorvel.app auf diesem Gerät löschen?', { exact: false }).waitFor();
    // The page it lands on is an empty one of the same origin, so that no boot writes anything anew.
    await page.route((url) => url.pathname === '/' && url.search === '', (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>leer</title>' }));
    await Promise.all([page.waitForURL((url) => url.pathname === '/' && url.search === ''), question.getByRole('button', { name: 'Alles löschen' }).click()]);
    await page.waitForFunction(() => document.title === 'leer');
    const left = await page.evaluate(async () => ({
      databases: (await indexedDB.databases()).map((db) => db.name),
      local: Object.keys(localStorage),
      // The harness sets its own test switch on every page.
      session: Object.keys(sessionStorage).filter((key) => key !== 'qvl-test-hooks'),
    }));
    expect(JSON.stringify(left)).toBe(JSON.stringify({ databases: [], local: [], session: [] }));
  });
});

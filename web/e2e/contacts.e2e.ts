/**
 * The contacts view of the demo program as a person uses it: a
 * Windows-1252 CSV and a vCard imported through the file picker, a contact
 * edited, the list exported as a vCard file, a contact deleted from its
 * context menu and brought back within the undo time; the reader's
 * "Kontakt" on a stored sender proposes only what the mail's signature
 * adds; and the composer suggests an imported contact.
 */
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_PROGRAM, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';

let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;
let dir: string;

const savePath = () => join(dir, 'export.vcf');
const toast = (text: string | RegExp) => page.locator('.toast-stack > *').filter({ hasText: text });
const view = () => page.locator('.contacts-view');
const row = (name: string): Locator => view().locator('.contacts-list .contact-row').filter({ hasText: name });

/** Bytes of a text in Windows-1252 (the umlauts and ß of these fixtures are all in Latin-1). */
const latin1 = (text: string) => Buffer.from(text, 'latin1');

async function dismissReminders(): Promise<void> {
  const reminders = page.locator('.reminder-window');
  if (await reminders.count()) await reminders.getByRole('button', { name: 'Alle schließen' }).click();
}

async function openContacts(): Promise<void> {
  await dismissReminders();
  await page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'Kontakte' }).click();
  await view().waitFor();
}

async function importFile(name: string, mimeType: string, buffer: Buffer): Promise<void> {
  const chooser = page.waitForEvent('filechooser');
  await view().getByRole('button', { name: 'Importieren' }).click();
  await (await chooser).setFiles({ name, mimeType, buffer });
}

beforeAll(async () => {
  dir = await mkdtemp(join(tmpdir(), 'qvl-contacts-'));
  // The native test hooks answer the save dialog with the path given here.
  host = await startBridge({ program: DEMO_PROGRAM, env: { QUORVEL_TEST_SAVE_PATH: savePath() } });
  browser = await launchChromium();
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(host.url);
  await page.locator('.msg-row').first().waitFor();
});

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  if (dir) await rm(dir, { recursive: true, force: true });
});

describe('the contacts view', () => {
  it('imports a Windows-1252 CSV and a vCard through the file picker, skipping doubles and incomplete rows', async () => {
    await openContacts();
    await view().getByText('Noch keine Kontakte.', { exact: false }).waitFor();
    const csv = 'Vorname;Nachname;E-Mail-Adresse;Firma;Ort\r\nJürgen;Groß;j.gross@beispiel-bau.de;Beispiel Bau GmbH;Köln\r\n;;;;\r\nDoppelt;Eintrag;J.Gross@beispiel-bau.de;;\r\nKaputt;;kaputt@;;\r\n';
    await importFile('adressen.csv', 'text/csv', latin1(csv));
    await toast('Kontakte importiert: 1, übersprungen (doppelt oder unvollständig): 2').waitFor();
    await row('Jürgen Groß').waitFor();
    expect(await row('Jürgen Groß').textContent()).toContain('Beispiel Bau GmbH');

    const vcf = [
      'BEGIN:VCARD', 'VERSION:3.0', 'N:Hartmann;Lena;;;', 'FN:Lena Hartmann', 'ORG:Kranich Logistik GmbH', 'TITLE:Einkauf',
      'item1.EMAIL;TYPE=INTERNET:L.Hartmann@Kranich-Logistik.de', 'TEL;TYPE=WORK,VOICE:+49 421 555 0183',
      'ADR;TYPE=WORK:;;Hafenstraße 12;Bremen;;28217;Deutschland', 'URL:www.kranich-logistik.de', 'END:VCARD',
      'BEGIN:VCARD', 'VERSION:3.0', 'FN:Piet van Dijk', 'EMAIL:piet@tulp-handel.example', 'END:VCARD', '',
    ].join('\r\n');
    await importFile('kontakte.vcf', 'text/vcard', Buffer.from('\uFEFF' + vcf, 'utf8'));
    await toast('Kontakte importiert: 2').waitFor();
    await row('Lena Hartmann').waitFor();
    await row('Piet van Dijk').waitFor();
    expect(await view().locator('.contacts-footer').textContent()).toBe('Kontakte: 3 · auf diesem Gerät gespeichert');
  });

  it('edits a contact, refusing a bad address first, and exports the list as a vCard file', async () => {
    await row('Piet van Dijk').click();
    await view().getByRole('button', { name: 'Bearbeiten' }).click();
    const editor = view().getByRole('form', { name: 'Kontakt bearbeiten' });
    await editor.getByLabel('E-Mail-Adressen (mehrere mit Komma)').fill('piet@tulp-handel.example, kein-at.example');
    await editor.getByRole('button', { name: 'Speichern' }).click();
    expect(await editor.getByRole('alert').textContent()).toBe('Ungültige E-Mail-Adresse: kein-at.example');
    await editor.getByLabel('E-Mail-Adressen (mehrere mit Komma)').fill('piet@tulp-handel.example');
    await editor.getByLabel('Firma').fill('Tulp Handel B.V.');
    await editor.getByLabel('Mobil').fill('+31 6 1234 5678');
    await editor.getByRole('button', { name: 'Speichern' }).click();
    await toast('Kontakt gespeichert').waitFor();
    const detail = view().locator('.contact-detail');
    expect(await detail.textContent()).toContain('Tulp Handel B.V.');
    expect(await detail.getByRole('button', { name: 'In WhatsApp schreiben ↗' }).count()).toBe(1);

    await view().getByRole('button', { name: 'Exportieren' }).click();
    await toast(/^Gespeichert unter .+: export\.vcf/).waitFor();
    await expect.poll(async () => (await readFile(savePath(), 'utf8').catch(() => '')).match(/BEGIN:VCARD/g)?.length ?? 0).toBe(3);
    const text = await readFile(savePath(), 'utf8');
    expect(text).toContain('N:Groß;Jürgen;;;\r\n');
    expect(text).toContain('ORG:Tulp Handel B.V.\r\nEMAIL;TYPE=INTERNET,PREF:piet@tulp-handel.example\r\nTEL;TYPE=CELL:+31 6 1234 5678\r\n');
    expect(text).toContain('EMAIL;TYPE=INTERNET,PREF:l.hartmann@kranich-logistik.de');
  });

  it('deletes from the context menu and brings the contact back with the undo', async () => {
    await row('Jürgen Groß').click({ button: 'right' });
    await page.getByRole('menuitem', { name: /Löschen/ }).click();
    const notice = toast('Jürgen Groß gelöscht');
    await notice.waitFor();
    await row('Jürgen Groß').waitFor({ state: 'detached' });
    await notice.getByRole('button', { name: /Rückgängig/ }).click();
    await row('Jürgen Groß').waitFor();
    expect(await view().locator('.contacts-footer').textContent()).toBe('Kontakte: 3 · auf diesem Gerät gespeichert');
  });

  it('finds people in the connected CRM beside the list and saves one as a contact', async () => {
    const search = view().getByRole('searchbox', { name: 'Kontakte durchsuchen' });
    expect(await view().getByText('Tipp: Die Suche findet auch Kontakte aus Odoo (Demo).').count()).toBe(1);
    await search.fill('kanzlei');
    const block = view().getByRole('region', { name: 'In Odoo (Demo) gefunden' });
    await block.getByText('Tom Richter').waitFor();
    expect(await block.getByText('Mira Sommer').count()).toBe(1);
    await block.locator('li', { hasText: 'Tom Richter' }).getByRole('button', { name: 'Als Kontakt speichern' }).click();
    const editor = view().getByRole('form', { name: 'Neuer Kontakt' });
    expect(await editor.getByRole('textbox', { name: 'Vorname', exact: true }).inputValue()).toBe('Tom');
    expect(await editor.getByRole('textbox', { name: 'Firma', exact: true }).inputValue()).toBe('Kanzlei Richter & Partner');
    expect(await editor.getByRole('checkbox', { name: 'Auch in Odoo (Demo) anlegen' }).isChecked()).toBe(false);
    await editor.getByRole('button', { name: 'Speichern' }).click();
    await toast('Tom Richter angelegt').waitFor();
    // Now a contact, the hit is no longer offered beside it.
    await block.getByText('Tom Richter').waitFor({ state: 'detached' });
    await search.fill('');
  });

  it('"Kontakt" in the reader proposes only the signature\'s mobile number, ticked, for a stored sender without one', async () => {
    await page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'E-Mail', exact: true }).click();
    await page.locator('.msg-row', { hasText: 'Frage zu Ihrem Angebot' }).click();
    await page.locator('.reader-recipients').first().click();
    await page.getByRole('button', { name: 'Kontakt', exact: true }).click();
    const editor = view().getByRole('form', { name: 'Kontakt bearbeiten' });
    await editor.waitFor();
    const rows = editor.locator('.contact-signature-row');
    expect(await rows.count()).toBe(1);
    expect(await rows.first().textContent()).toContain('Mobil+49 170 555 0183');
    expect(await rows.first().getByRole('checkbox').isChecked()).toBe(true);
    expect(await editor.getByRole('textbox', { name: 'Mobil', exact: true }).inputValue()).toBe('+49 170 555 0183');
    await editor.getByRole('button', { name: 'Speichern' }).click();
    await toast('Kontakt gespeichert').waitFor();
  });

  it('the composer suggests an imported contact', async () => {
    await dismissReminders();
    await page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'E-Mail', exact: true }).click();
    await page.keyboard.press('Escape');
    await page.locator('.commandbar').getByRole('button', { name: 'Neue E-Mail' }).click();
    const dialog = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
    await dialog.getByLabel('An', { exact: true }).pressSequentially('gross', { delay: 30 });
    const option = dialog.getByRole('option').filter({ hasText: 'j.gross@beispiel-bau.de' });
    await option.waitFor();
    expect(await option.textContent()).toContain('Jürgen Groß');
  });
});

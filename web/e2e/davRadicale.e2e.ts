/**
 * Calendar and contacts over CalDAV/CardDAV in the regular program (bridge
 * host) in Chromium, signed in to an IMAP account on the project's Dovecot,
 * with Radicale over https (a certificate of the mail fixture's test CA,
 * which the program trusts through SSL_CERT_FILE): the company groupware
 * guides are offered with their origin and refuse a server address that is
 * no host name, the Zoho form guesses the data centre, the provider tile
 * "IONOS & andere (CalDAV/CardDAV)" connects with the bare server address
 * and finds one calendar and one address book; after "OK" a weekly series
 * another program put on the server shows in this and the next week (the
 * server sends it unexpanded), an event made in the editor lands on the
 * server, a change there after another program changed the event is refused
 * with the conflict text, "Was Ihr Server kann" checks what the calendar
 * server offers, and "Jetzt abgleichen" brings a card of the server's address
 * book into the contacts view.
 */
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { freePort } from './harness.ts';
import { openSignedInPage, startMailPeers, type MailPeers, type SignedInPage } from './mailFixtures.ts';

const REPO = fileURLToPath(new URL('../..', import.meta.url));
const USER = 'anna';
const PASSWORD = 'kalender-passwort-7';

let peers: MailPeers;
let signedIn: SignedInPage;
let page: Page;
let radicale: ChildProcess | undefined;
let radicaleDir = '';
let origin = '';

const dialog = () => page.getByRole('dialog', { name: 'Einstellungen' });
const group = () => dialog().locator('fieldset', { has: page.locator('legend', { hasText: 'Kalender und Kontakte verbinden' }) });
const calendarDir = () => join(radicaleDir, 'collections', 'collection-root', USER, 'kalender');

/** Opens the settings at the calendar section, as a user does. */
async function openConnectGroup(): Promise<void> {
  await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
  await dialog().getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: 'Kalender' }).click();
  await group().waitFor({ timeout: 30_000 });
}

/** Puts a resource on the server as another program would. */
function putResource(path: string, type: string, text: string): void {
  const done = spawnSync(
    'curl',
    ['-sS', '--fail', '--cacert', peers.caFile, '-u', `${USER}:${PASSWORD}`, '-X', 'PUT', '-H', `Content-Type: ${type}`, '--data-binary', '@-', `${origin}/${USER}/${path}`],
    { input: text, encoding: 'utf8' },
  );
  if (done.status !== 0) throw new Error('curl: ' + done.stderr);
}

async function serverTexts(): Promise<string[]> {
  const names = (await readdir(calendarDir())).filter((name) => name.endsWith('.ics'));
  return Promise.all(names.map((name) => readFile(join(calendarDir(), name), 'utf8')));
}

const utc = (ms: number) => new Date(ms).toISOString().replace(/\.\d{3}/, '').replace(/[-:]/g, '');

beforeAll(async () => {
  peers = await startMailPeers();
  radicaleDir = join(peers.dir, 'radicale');
  const port = await freePort();
  const pki = join(peers.dir, 'pki');
  const made = spawnSync('sh', [join(REPO, 'tests/fixtures/dav/radicale.sh'), radicaleDir, String(port), USER, PASSWORD, join(pki, 'server.pem'), join(pki, 'server.key')], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error('radicale.sh: ' + made.stderr);
  radicale = spawn('radicale', ['--config', join(radicaleDir, 'config')], { stdio: 'ignore' });
  origin = `https://127.0.0.1:${port}`;
  for (let i = 0; i < 300; i++) {
    const probe = spawnSync('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code}', '--cacert', peers.caFile, origin + '/'], { encoding: 'utf8' });
    if (probe.stdout !== '000') break;
    await new Promise((r) => setTimeout(r, 100));
  }
  signedIn = await openSignedInPage(peers);
  page = signedIn.page;
  // The account is kept once its first sync has run; only then do reloads find it.
  await page.getByText('Posteingang').first().waitFor({ timeout: 60_000 });
}, 180_000);

afterAll(async () => {
  await signedIn?.stop();
  if (radicale && radicale.exitCode === null) {
    const gone = new Promise<void>((resolve) => radicale!.once('exit', () => resolve()));
    radicale.kill('SIGTERM');
    await Promise.race([gone, new Promise((r) => setTimeout(r, 5000))]);
  }
  await peers?.stop();
});

describe('CalDAV and CardDAV on Radicale', () => {
  it('offers the groupware guides and refuses a server address that is no host name', async () => {
    await openConnectGroup();
    const guides = group().getByRole('group', { name: 'Firmen-Groupware (EU)' });
    await guides.getByRole('button', { name: /Open-Xchange \/ openDesk.*Deutschland · OX App Suite/ }).waitFor();
    // Zoho's data centre follows the address until the user picks one.
    await group().getByRole('button', { name: /^Zoho/ }).click();
    const zoho = group().getByRole('group', { name: 'Zoho' });
    await zoho.getByLabel('Zoho-Adresse (vollständige E-Mail-Adresse)').fill('anna@zohomail.eu');
    await expect.poll(() => zoho.getByLabel('Rechenzentrum').inputValue()).toBe('eu');
    await zoho.getByRole('button', { name: 'Anderen Anbieter wählen' }).click();
    await guides.getByRole('button', { name: /Stalwart/ }).click();
    const form = group().getByRole('group', { name: 'Stalwart' });
    await form.getByText('zuerst unter /.well-known, dann unter den üblichen Pfaden von Stalwart').waitFor();
    await form.getByLabel('Adresse Ihres Servers').fill('intranet');
    await form.getByLabel('Benutzername oder E-Mail-Adresse').fill(USER);
    await form.getByLabel('Passwort (bei Zwei-Faktor-Anmeldung ein App-Passwort)').fill(PASSWORD);
    await form.getByRole('button', { name: 'Verbinden' }).click();
    await form.getByRole('alert').getByText('Bitte die Adresse Ihres Servers angeben, z. B. groupware.firma.de.').waitFor({ timeout: 30_000 });
    await form.getByRole('button', { name: 'Anderes System wählen' }).click();
    await group().getByRole('button', { name: /IONOS & andere \(CalDAV\/CardDAV\)/ }).waitFor();
    await dialog().getByRole('button', { name: 'Abbrechen', exact: true }).click();
    await dialog().waitFor({ state: 'detached' });
  });

  it('connects "IONOS & andere" with the bare server address and finds a calendar and an address book', async () => {
    await openConnectGroup();
    await group().getByRole('button', { name: /IONOS & andere \(CalDAV\/CardDAV\)/ }).click();
    const form = group().getByRole('group', { name: 'IONOS & andere (CalDAV/CardDAV)' });
    await form.getByLabel('Server-Adresse').fill(origin.replace('https://', ''));
    await form.getByLabel('Benutzername oder E-Mail-Adresse').fill(USER);
    await form.getByLabel('Passwort').fill('falsch');
    await form.getByRole('button', { name: 'Verbinden' }).click();
    await form.getByRole('alert').getByText('Benutzername oder Passwort stimmen nicht. Bei iCloud und Nextcloud bitte ein App-Passwort verwenden.').waitFor({ timeout: 30_000 });
    await form.getByLabel('Passwort').fill(PASSWORD);
    await form.getByLabel('Passwort').press('Enter');
    await group()
      .getByText('✓ Gefunden – Kalender: 1, Adressbücher: 1. Nach dem Speichern erscheinen Termine und Kontakte.')
      .waitFor({ timeout: 30_000 });
    await group().getByText('✓ Verbunden (anna)').waitFor();
    await dialog().getByRole('button', { name: 'OK', exact: true }).click();
    await expect.poll(() => page.getByText('Posteingang').count(), { timeout: 60_000 }).toBeGreaterThan(0);
  });

  it('shows a weekly series put by another program, expanded here, and writes a new event to the server', async () => {
    const now = Date.now();
    const start = Math.floor(now / 3_600_000) * 3_600_000;
    putResource(
      'kalender/serie.ics',
      'text/calendar',
      [
        'BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Andere//DE', 'BEGIN:VEVENT', 'UID:serie-e2e@andere', `DTSTAMP:${utc(now)}`,
        `DTSTART:${utc(start)}`, `DTEND:${utc(start + 1_800_000)}`, 'RRULE:FREQ=WEEKLY;COUNT=3', 'SUMMARY:Wochenrunde Radicale', 'END:VEVENT', 'END:VCALENDAR', '',
      ].join('\r\n'),
    );
    await page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'Kalender' }).click();
    await page.locator('.cal-view').waitFor();
    await page.getByRole('button', { name: 'Woche', exact: true }).click();
    const chip = page.locator('.cal-chip', { hasText: 'Wochenrunde Radicale' });
    await chip.first().waitFor({ timeout: 30_000 });
    await page.getByRole('button', { name: 'Weiter' }).click();
    await chip.first().waitFor({ timeout: 30_000 });
    await page.getByRole('button', { name: 'Zurück' }).click();

    const column = page.locator('.cal-column').first();
    const box = (await column.boundingBox())!;
    await column.click({ button: 'right', position: { x: box.width / 2, y: 40 } });
    await page.getByRole('menuitem', { name: 'Neuer Termin hier' }).click();
    const editor = page.getByRole('dialog', { name: 'Neuer Termin' });
    await editor.getByRole('textbox', { name: 'Titel' }).fill('Im Editor angelegt');
    await editor.getByRole('button', { name: 'Speichern & schließen' }).click();
    await editor.waitFor({ state: 'detached', timeout: 30_000 });
    const deadline = Date.now() + 30_000;
    let texts = await serverTexts();
    while (!texts.some((text) => text.includes('SUMMARY:Im Editor angelegt')) && Date.now() < deadline) {
      await page.waitForTimeout(200);
      texts = await serverTexts();
    }
    expect(texts.some((text) => text.includes('SUMMARY:Im Editor angelegt'))).toBe(true);
    await page.locator('.cal-chip', { hasText: 'Im Editor angelegt' }).first().waitFor({ timeout: 30_000 });

    // Another program changes the event; the next change here is refused with the conflict text.
    const names = (await readdir(calendarDir())).filter((name) => name.endsWith('.ics'));
    const name = names.find((entry) => entry !== 'serie.ics')!;
    const text = await readFile(join(calendarDir(), name), 'utf8');
    putResource('kalender/' + encodeURIComponent(name), 'text/calendar', text.replace('SUMMARY:Im Editor angelegt', 'SUMMARY:Woanders geändert'));
    await page.locator('.cal-chip', { hasText: 'Im Editor angelegt' }).first().click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Bearbeiten' }).click();
    const edit = page.getByRole('dialog', { name: 'Termin bearbeiten' });
    await edit.getByRole('textbox', { name: 'Titel' }).fill('Hier geändert');
    await edit.getByRole('button', { name: 'Speichern & schließen' }).click();
    await edit.getByRole('alert').getByText('Der Termin wurde inzwischen woanders geändert – bitte neu laden.').waitFor({ timeout: 30_000 });
    expect(await readFile(join(calendarDir(), name), 'utf8')).toContain('SUMMARY:Woanders geändert');
    await edit.getByRole('button', { name: 'Schließen' }).first().click();
    const discard = page.getByRole('dialog').getByRole('button', { name: /Verwerfen/ });
    if (await discard.count()) await discard.first().click();
    await edit.waitFor({ state: 'detached', timeout: 30_000 });
  });

  it('"Was Ihr Server kann" checks the calendar server on "Erneut prüfen" and keeps the time of the check', async () => {
    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    await dialog().getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: 'E-Mail' }).click();
    const block = dialog().locator('#was-ihr-server-kann');
    await block.waitFor({ timeout: 30_000 });
    await block.getByText(/ · Kalender: IONOS & andere/).waitFor();
    expect(await block.locator('[data-capability="rooms"]').getAttribute('data-state')).toBe('unknown');
    await block.getByRole('button', { name: 'Erneut prüfen' }).click();
    await block.getByText(/^Kalender zuletzt geprüft: /).waitFor({ timeout: 30_000 });
    // Radicale has no scheduling outbox, no room principals and no sharing.
    for (const id of ['freeBusy', 'invites', 'rooms', 'calendarSharing']) {
      expect(await block.locator(`[data-capability="${id}"]`).getAttribute('data-state')).toBe('no');
    }
    expect(await block.locator('[data-capability="freeBusy"]').textContent()).toContain('Frei/Gebucht anderer (Terminplanung): nein – CalDAV Scheduling (RFC 6638)');
    await dialog().getByRole('button', { name: 'Abbrechen' }).click();
  });

  it('the Google card takes a secret iCal address once as a read-only calendar', async () => {
    await openConnectGroup();
    const google = group().getByRole('group', { name: 'Google' });
    await google.getByText('Google Kalender lesend einbinden', { exact: true }).waitFor();
    await google.getByRole('button', { name: 'Google Kalender lesend einbinden …' }).click();
    const form = google.getByRole('form', { name: 'Google Kalender lesend einbinden' });
    const address = 'webcal://calendar.google.com/calendar/ical/anna%40gmail.com/private-0123abcd/basic.ics';
    await form.getByRole('textbox').fill(address.replace('calendar/ical', 'kalender'));
    await form.getByRole('button', { name: 'Einbinden' }).click();
    await form.getByRole('alert').getByText(/^Das ist keine Adresse eines Google-Kalenders\./).waitFor();
    await form.getByRole('textbox').fill(address);
    await form.getByRole('button', { name: 'Einbinden' }).click();
    await group().getByText(/^✓ Google Kalender eingebunden – die Termine erscheinen im Kalender/).waitFor();
    await google.getByText('✓ 1 Google-Kalender lesend eingebunden').waitFor();
    await dialog().getByRole('button', { name: 'Abbrechen' }).click();
  });

  it('"Jetzt abgleichen" brings the cards of the server into the contacts view', async () => {
    putResource('kontakte/karte.vcf', 'text/vcard', ['BEGIN:VCARD', 'VERSION:3.0', 'UID:karte-e2e', 'FN:Rita Radicale', 'N:Radicale;Rita;;;', 'EMAIL:rita@example.org', 'END:VCARD', ''].join('\r\n'));
    await openConnectGroup();
    // through the card's context menu, which holds the card's own actions
    const card = group().locator('.connect-card').filter({ has: page.getByRole('button', { name: 'Jetzt abgleichen' }) });
    await card.locator('strong').click({ button: 'right' });
    const menu = page.getByRole('menu');
    expect(await menu.getByRole('menuitem').allTextContents()).toEqual(['Jetzt abgleichen', 'Trennen']);
    await menu.getByRole('menuitem', { name: 'Jetzt abgleichen' }).click();
    await group().getByText('✓ Abgeglichen – Termine und Kontakte sind aktuell.').waitFor({ timeout: 30_000 });
    await dialog().getByRole('button', { name: 'Abbrechen' }).click();
    await page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'Kontakte' }).click();
    await page.locator('.contacts-view .contacts-list .contact-row').filter({ hasText: 'Rita Radicale' }).waitFor({ timeout: 30_000 });
  });
});

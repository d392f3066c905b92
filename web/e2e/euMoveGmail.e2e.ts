/**
 * The mailbox move from Gmail, in Chromium against the bridge host: the
 * user signs in with Google through the system browser (the fake Google
 * OAuth and Gmail API over https on loopback), opens „Umzug zu einem
 * EU-Anbieter“ and moves the mailbox into a Dovecot on 127.0.0.4. Gmail's
 * labels become folders, the raw messages come from the Gmail API, and the
 * calendar comes from an exported .ics file chosen in the wizard; with no
 * calendar server at the target it is handed back as a file to import
 * there. Gmail offers neither rules nor the out-of-office reply.
 */
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeGmail } from '../src/backends/gmail/testing/fakeGmail.ts';
import { FakeGoogleOauth } from '../src/backends/gmail/testing/fakeGoogleOauth.ts';
import { caFetch, makePki, serveFake, type ServedFake, type TestPki } from './googleFakes.ts';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, E2E_PASSWORD, imapFolderCounts, startMailPeers, type MailPeers } from './mailFixtures.ts';
import { useTestEndpoints } from './msSignIn.ts';

let pki: TestPki;
let peers: MailPeers;
let servers: ServedFake[] = [];
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;
const oauth = new FakeGoogleOauth();
const gmail = new FakeGmail();

const wizard = () => page.getByRole('dialog', { name: 'Umzug zu einem EU-Anbieter' });
const targetCounts = () => imapFolderCounts(peers.caFile, E2E_ADDRESS, E2E_PASSWORD, '127.0.0.4');
const total = (counts: Map<string, number>) => [...counts.values()].reduce((n, c) => n + c, 0);
const savedIcs = () => join(peers.dir, 'kalender.ics');

beforeAll(async () => {
  pki = await makePki();
  peers = await startMailPeers({ address: '127.0.0.4' });
  const oauthServer = await serveFake(pki, (request) => oauth.handle(request));
  const gmailServer = await serveFake(pki, (request) => gmail.handle(request));
  servers = [oauthServer, gmailServer];
  (gmail as unknown as { tokens: Set<string> }).tokens = oauth.accessTokens;
  const kunden = gmail.addLabel('Kunden');
  for (let i = 1; i <= 3; i++) gmail.addMessage({ id: 'in' + i, labelIds: ['INBOX'], headers: { Subject: 'Eingang ' + i, From: 'ole@example.org', 'Message-ID': `<in${i}@example.org>` } });
  gmail.addMessage({ id: 'k1', labelIds: [kunden], headers: { Subject: 'Vertrag Kunde', From: 'kunde@example.org', 'Message-ID': '<k1@example.org>' } });
  const trust = join(pki.dir, 'pki', 'trusted.pem');
  await writeFile(trust, (await readFile(join(pki.dir, 'pki', 'ca.pem'), 'utf8')) + '\n' + (await readFile(peers.caFile, 'utf8')));
  host = await startBridge({ env: { SSL_CERT_FILE: trust, QUORVEL_TEST_SAVE_PATH: savedIcs() } });
  browser = await launchChromium();
  await useTestEndpoints(browser.context, {
    googleAccounts: oauthServer.root,
    googleOauth: oauthServer.root,
    googleUserinfo: oauthServer.root,
    gmailApi: gmailServer.root,
    googleDesktopClient: { id: oauth.clientId, secret: oauth.clientSecret },
  }, { 'tarvik-mail.cloud-settings': 'off' });
  page = await browser.newPage();
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  for (const server of servers) await server.close();
  await pki?.remove();
  await peers?.stop();
});

describe('the mailbox move from Gmail', { timeout: 180_000 }, () => {
  it('copies the labels as folders and hands the chosen calendar file back for the new provider', async () => {
    await page.goto(host.url);
    await page.getByRole('button', { name: 'Mit Google anmelden' }).click();
    const opened = () => page.evaluate(() => (window as unknown as { __quorvel: { invoke<T>(c: string): Promise<T> } }).__quorvel.invoke<string[]>('__opened'));
    await expect.poll(async () => (await opened()).filter((url) => url.includes('/o/oauth2/v2/auth')).length, { timeout: 15_000 }).toBe(1);
    const consent = await caFetch(pki)((await opened()).find((url) => url.includes('/o/oauth2/v2/auth'))!);
    await fetch(consent.headers.get('location')!);
    await page.getByText('Eingang 1').first().waitFor({ timeout: 30_000 });

    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    const settings = page.getByRole('dialog', { name: 'Einstellungen' });
    await settings.getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: 'E-Mail' }).click();
    await settings.getByRole('button', { name: 'Umzug zu einem EU-Anbieter', exact: true }).click();
    await wizard().getByText(/^Google/).first().waitFor();
    await wizard().getByRole('button', { name: 'Weiter' }).click();

    await wizard().getByLabel('Anbieter').selectOption({ label: 'Anderer Anbieter / eigener Server' });
    await wizard().getByLabel('Neue Adresse').fill(E2E_ADDRESS);
    await wizard().getByLabel('Neue Adresse').blur();
    await wizard().getByLabel('Server', { exact: true }).fill('127.0.0.4');
    await wizard().getByLabel('Passwort', { exact: true }).fill(E2E_PASSWORD);
    await wizard().getByText('Erweitert: Server, Kalender und Kontakte bei einem anderen Dienst').click();
    await wizard().getByLabel('SMTP-Server').fill('127.0.0.4');
    await wizard().getByRole('button', { name: 'Verbinden und prüfen' }).click();
    const result = wizard().getByRole('list', { name: 'Ergebnis der Prüfung' });
    await result.getByText(/^Postfach erreichbar, \d+ Ordner\.$/).waitFor({ timeout: 60_000 });
    await result.getByText('Kein Kalender-Zugang gefunden – Termine entstehen als .ics-Datei zum Import.').waitFor();
    await wizard().getByRole('button', { name: 'Weiter' }).click();

    // Gmail: no rules, no out-of-office reply; the calendar from Google's export file
    await wizard().getByText(/Filter und Abwesenheitsnotiz von Google lassen sich nicht auslesen/).waitFor();
    expect(await wizard().getByLabel('Regeln', { exact: true }).count()).toBe(0);
    await wizard().getByLabel('Kontakte', { exact: true }).uncheck();
    const ics = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Export//DE', 'BEGIN:VEVENT', 'UID:export-1@example.org', 'DTSTAMP:20261201T090000Z',
      'DTSTART:20270105T090000Z', 'DTEND:20270105T100000Z', 'SUMMARY:Jahresplanung', 'END:VEVENT', 'END:VCALENDAR', ''].join('\r\n');
    await wizard().getByLabel(/Exportierte Kalenderdateien \(\.ics\) wählen/).setInputFiles({ name: 'jana@example.com.ics', mimeType: 'text/calendar', buffer: Buffer.from(ics) });
    await wizard().getByText('1 Dateien gewählt').waitFor();
    await wizard().getByRole('button', { name: 'Weiter' }).click();

    await wizard().getByRole('button', { name: 'Ordner lesen und planen' }).click();
    await wizard().getByRole('button', { name: 'Probelauf (nur zählen)' }).click();
    await wizard().getByText(/^Probelauf: 4 Mails würden kopiert, 0 sind schon da/).waitFor({ timeout: 60_000 }).catch(async (err) => {
      throw new Error(String(err) + '\n' + (await wizard().innerText()));
    });
    await wizard().getByRole('button', { name: 'Umzug starten' }).click();
    await wizard().getByText('Gegenprobe bestanden: Alle Mails mit Message-ID der Quelle liegen im neuen Postfach.').waitFor({ timeout: 60_000 });
    const counts = await targetCounts();
    expect(total(counts)).toBe(4);
    expect(counts.get('INBOX')).toBe(3);
    expect(counts.get('Kunden')).toBe(1);
    const toDone = wizard().getByRole('button', { name: 'Zum Abschluss' });
    if (await toDone.isVisible()) await toDone.click();
    const extras = wizard().getByRole('list', { name: 'Weitere Daten' });
    await extras.getByText(/Kalender/).first().waitFor();
    // the calendar file for the new provider holds the exported event
    const save = extras.getByRole('button', { name: /speichern/ }).first();
    if (await save.count()) {
      await save.click();
      await expect.poll(async () => (await readFile(savedIcs(), 'utf8').catch(() => '')).includes('SUMMARY:Jahresplanung'), { timeout: 30_000 }).toBe(true);
    } else {
      throw new Error(await extras.innerText());
    }
  });
});

/**
 * The mail-program move in Chromium against the regular program, started
 * with APPDATA on a Thunderbird profile the test writes itself (prefs.js,
 * an address book with its write-ahead log, the local calendar, a filter
 * file), with the IMAP account on the project's Dovecot and the SMTP sink:
 * the settings box opens the dialog, the desktop profile is read, the
 * imported account is added after the server check and is there after a
 * reload, address book, filter and calendar are taken over and the calendar
 * undone, and the resume record shows the account as taken over. Then
 * eM Client export files through the file picker.
 */
import { execFileSync } from 'node:child_process';
import { mkdir, mkdtemp, realpath, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_DOMAIN, E2E_PASSWORD, signInThroughScreen, startMailPeers, type MailPeers } from './mailFixtures.ts';

const BOB = 'bob@' + E2E_DOMAIN;
let peers: MailPeers;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;
let root: string;

function writeDatabases(profile: string): void {
  const script = `
import shutil, sqlite3, sys, time
d, tmp = sys.argv[1], sys.argv[2]
c = sqlite3.connect(tmp + '/abook.sqlite', isolation_level=None)
c.execute('PRAGMA journal_mode=WAL')
c.execute('PRAGMA wal_autocheckpoint=0')
c.execute('CREATE TABLE properties (card TEXT, name TEXT, value TEXT)')
c.execute("INSERT INTO properties VALUES ('1','DisplayName','Carla Cohn'),('1','PrimaryEmail','carla@example.org')")
c.execute('PRAGMA wal_checkpoint(TRUNCATE)')
c.execute("INSERT INTO properties VALUES ('2','FirstName','Dora'),('2','LastName','Dürr'),('2','PrimaryEmail','dora@example.org')")
shutil.copy(tmp + '/abook.sqlite', d + '/abook.sqlite')
shutil.copy(tmp + '/abook.sqlite-wal', d + '/abook.sqlite-wal')
c.close()
k = sqlite3.connect(d + '/calendar-data/local.sqlite')
k.execute('CREATE TABLE cal_events (cal_id TEXT, id TEXT, title TEXT, flags INTEGER, event_start INTEGER, event_end INTEGER, event_start_tz TEXT, event_end_tz TEXT, ical_status TEXT, recurrence_id INTEGER)')
k.execute('CREATE TABLE cal_properties (cal_id TEXT, item_id TEXT, key TEXT, value TEXT, recurrence_id INTEGER)')
k.execute('CREATE TABLE cal_recurrence (cal_id TEXT, item_id TEXT, icalString TEXT)')
k.execute('CREATE TABLE cal_alarms (cal_id TEXT, item_id TEXT, icalString TEXT, recurrence_id INTEGER)')
s = (int(time.time()) // 86400 + 2) * 86400 * 1000000 + 9 * 3600 * 1000000
k.execute("INSERT INTO cal_events VALUES ('cal1','tb-e1','Jour fixe aus Thunderbird',0,?,?,'Europe/Berlin','Europe/Berlin',NULL,NULL)", (s, s + 3600000000))
k.commit()
`;
  execFileSync('python3', ['-c', script, profile, root]);
}

function prefs(): string {
  return [
    'user_pref("mail.accountmanager.accounts", "account1");',
    'user_pref("mail.account.account1.server", "server1");',
    'user_pref("mail.account.account1.identities", "id1");',
    'user_pref("mail.server.server1.type", "imap");',
    'user_pref("mail.server.server1.hostname", "127.0.0.1");',
    `user_pref("mail.server.server1.port", ${peers.imapTlsPort});`,
    'user_pref("mail.server.server1.socketType", 3);',
    `user_pref("mail.server.server1.userName", "${BOB}");`,
    'user_pref("mail.server.server1.name", "Bobs Postfach");',
    'user_pref("mail.server.server1.directory-rel", "[ProfD]ImapMail/127.0.0.1");',
    'user_pref("mail.identity.id1.fullName", "Bob B\\u00e4r");',
    `user_pref("mail.identity.id1.useremail", "${BOB}");`,
    'user_pref("mail.identity.id1.htmlSigText", "<p>Viele Gr\\u00fc\\u00dfe<br>Bob</p><script>alert(1)</script>");',
    'user_pref("mail.identity.id1.smtpServer", "smtp1");',
    'user_pref("mail.smtpservers", "smtp1");',
    'user_pref("mail.smtpserver.smtp1.hostname", "127.0.0.1");',
    `user_pref("mail.smtpserver.smtp1.port", ${peers.smtpPort});`,
    'user_pref("mail.smtpserver.smtp1.try_ssl", 3);',
    `user_pref("mail.smtpserver.smtp1.username", "${BOB}");`,
    'user_pref("calendar.registry.cal1.type", "storage");',
    'user_pref("calendar.registry.cal1.name", "Privat");',
    'user_pref("ldap_2.servers.pab.filename", "abook.sqlite");',
  ].join('\n') + '\n';
}

beforeAll(async () => {
  peers = await startMailPeers({ extraUsers: [BOB] });
  root = await realpath(await mkdtemp(join(tmpdir(), 'quorvel-move-')));
  const appdata = join(root, 'AppData');
  const profile = join(appdata, 'Thunderbird', 'Profiles', 'abcd.default-release');
  await mkdir(join(profile, 'calendar-data'), { recursive: true });
  await mkdir(join(profile, 'ImapMail', '127.0.0.1'), { recursive: true });
  await writeFile(join(appdata, 'Thunderbird', 'profiles.ini'), '[Profile0]\r\nName=default-release\r\nIsRelative=1\r\nPath=Profiles/abcd.default-release\r\n');
  await writeFile(join(profile, 'prefs.js'), prefs());
  await writeFile(join(profile, 'ImapMail', '127.0.0.1', 'msgFilterRules.dat'),
    'version="9"\nlogging="no"\nname="Rechnungen gelesen"\nenabled="yes"\ntype="17"\naction="Mark read"\ncondition="AND (subject,contains,Rechnung)"\n');
  writeDatabases(profile);
  host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer, APPDATA: appdata, USERPROFILE: join(root, 'Benutzer') } });
  browser = await launchChromium();
  await browser.context.addInitScript(() => {
    localStorage.setItem('quorvel.language', 'de');
    localStorage.setItem('tarvik-mail.setting.sender-screening', 'off');
  });
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(host.url);
  await signInThroughScreen(page, peers);
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await peers?.stop();
  if (root) await rm(root, { recursive: true, force: true });
});

const dialog = () => page.getByRole('dialog', { name: 'Umzug Mailprogramme' });

async function openMoveBox(): Promise<ReturnType<Page['locator']>> {
  await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
  const settings = page.getByRole('dialog', { name: 'Einstellungen' });
  await settings.getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: 'E-Mail' }).click();
  const box = settings.locator('fieldset', { has: page.locator('legend', { hasText: 'Umzug Mailprogramme' }) });
  await box.waitFor();
  return box;
}

type Hook = { __quorvelMail: { services(): { db: { contacts: { toArray(): Promise<{ emails: string[] }[]> } }; account: { id: string }; engine: { rules: { listRules(id: string): Promise<{ name: string }[]> } }; calendar: { listEvents(a: string, b: string): Promise<{ subject: string }[]> } } } };
const contacts = () => page.evaluate(async () => (await (window as unknown as Hook).__quorvelMail.services().db.contacts.toArray()).flatMap((c) => c.emails).sort());
const ruleNames = () => page.evaluate(async () => {
  const s = (window as unknown as Hook).__quorvelMail.services();
  return (await s.engine.rules.listRules(s.account.id)).map((r) => r.name);
});
const eventSubjects = () => page.evaluate(async () => {
  const s = (window as unknown as Hook).__quorvelMail.services();
  const from = new Date(Date.now() - 86_400_000).toISOString();
  const to = new Date(Date.now() + 10 * 86_400_000).toISOString();
  return (await s.calendar.listEvents(from, to)).map((e) => e.subject);
});

describe('taking Thunderbird over', () => {
  it('reads the desktop profile, adds the account after the check and takes book, filter and calendar over', async () => {
    const box = await openMoveBox();
    await box.getByRole('button', { name: 'Aus Thunderbird (auch Betterbird) übernehmen …' }).click();
    await dialog().getByRole('button', { name: 'Thunderbird – default-release' }).click();
    await dialog().getByText('Gelesen: 1 Konten, 1 Adressbücher, 1 Kalender.').waitFor({ timeout: 30_000 });
    const account = dialog().getByRole('listitem', { name: BOB });
    await account.getByText('Passwort nötig').waitFor();
    await account.getByText('Server und Benutzername sind vorausgefüllt – nur das Passwort fehlt.').waitFor();

    await account.getByRole('button', { name: 'Übernehmen', exact: true }).click();
    await account.getByText('Bitte das Passwort eingeben.').waitFor();
    await account.getByLabel(`Passwort für ${BOB}`).fill('falsch');
    await account.getByRole('button', { name: 'Übernehmen', exact: true }).click();
    await account.getByRole('alert').waitFor({ timeout: 60_000 });
    expect(await page.evaluate(() => localStorage.getItem('tarvik-mail.imap-shared'))).toBeNull();

    await account.getByLabel(`Passwort für ${BOB}`).fill(E2E_PASSWORD);
    await account.getByRole('button', { name: 'Übernehmen', exact: true }).click();
    await account.getByText('✓ Übernommen').waitFor({ timeout: 60_000 });
    await dialog().getByText(`Konto ${BOB} übernommen`).waitFor();
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem('tarvik-mail.imap-shared'))) ?? '[]')).toMatchObject([
      { email: BOB, user: BOB, name: 'Bob Bär', imap: { host: '127.0.0.1', port: peers.imapTlsPort, secure: true }, smtp: { host: '127.0.0.1', port: peers.smtpPort, secure: true } },
    ]);

    const data = dialog().getByRole('region', { name: 'Das wird außerdem übernommen' });
    for (const label of ['Signaturen (1)', 'Adressbuch „Persönliches Adressbuch“ (2 Kontakte)', 'Kalender „Privat“ (1 Termine)', 'Filter von „Bobs Postfach“ als Regeln'])
      expect(await data.getByLabel(label).isChecked()).toBe(true);
    await data.getByRole('button', { name: 'Ausgewähltes übernehmen' }).click();
    const log = dialog().getByRole('region', { name: 'Das wurde übernommen' });
    await log.getByText('„Privat“: 1 Termine angelegt').waitFor({ timeout: 30_000 });
    await log.getByText('1 Signaturen übernommen').waitFor();
    await log.getByText('„Persönliches Adressbuch“: 2 Kontakte übernommen, 0 übersprungen (doppelt oder unvollständig)').waitFor();
    await log.getByText('„Bobs Postfach“: 1 Filter als Regeln übernommen').waitFor();
    expect(await contacts()).toEqual(['carla@example.org', 'dora@example.org']);
    expect(await ruleNames()).toContain('Rechnungen gelesen');
    expect(await eventSubjects()).toContain('Jour fixe aus Thunderbird');
    // The signature went in cleaned: the script is gone.
    const library = await page.evaluate(() => localStorage.getItem('quorvel.signatureLibrary') ?? '');
    expect(library).toContain('Viele Grüße');
    expect(library).not.toContain('script');

    await log.locator('li', { hasText: '„Privat“: 1 Termine angelegt' }).getByRole('button', { name: 'Rückgängig' }).click();
    await dialog().getByText('Rückgängig gemacht: „Privat“: 1 Termine angelegt').waitFor();
    await expect.poll(eventSubjects).not.toContain('Jour fixe aus Thunderbird');
  }, 180_000);

  it('after a reload the account is a mailbox and the resume record shows it taken over', async () => {
    await dialog().getByRole('button', { name: 'Jetzt neu laden' }).click();
    await page.waitForFunction((bob) => {
      const hook = (window as unknown as { __quorvelMail?: { services(): { sharedAccounts?: { address: string }[] } | undefined } }).__quorvelMail;
      return hook?.services()?.sharedAccounts?.some((a) => a.address === bob) === true;
    }, BOB, { timeout: 60_000 });
    await page.getByRole('navigation', { name: 'Ordner' }).getByText(/Bob Bär|bob@/).first().waitFor({ timeout: 60_000 });
    const box = await openMoveBox();
    await box.getByText('Begonnen: Thunderbird – default-release – 1 von 1 Konten übernommen.').waitFor();
    await box.getByRole('button', { name: 'Fortsetzen' }).click();
    await dialog().getByText('Fortsetzen: Thunderbird – default-release', { exact: false }).waitFor();
    await dialog().getByRole('button', { name: 'Thunderbird – default-release' }).click();
    const account = dialog().getByRole('listitem', { name: BOB });
    // Now a mailbox here: it is recognised as present.
    await account.getByText('✓ Übernommen').or(account.getByText('✓ Schon vorhanden')).waitFor({ timeout: 30_000 });
    await dialog().locator('.modal-actions').getByRole('button', { name: 'Schließen' }).click();
    await dialog().waitFor({ state: 'hidden' });
  }, 120_000);
});

describe('eM Client export files', () => {
  it('reads the chosen settings and contact files into accounts and notes', async () => {
    const settingsDialog = page.getByRole('dialog', { name: 'Einstellungen' });
    if (await settingsDialog.isVisible()) await settingsDialog.getByLabel('Schließen').first().click();
    await settingsDialog.waitFor({ state: 'hidden' });
    const box = await openMoveBox();
    await box.getByRole('button', { name: 'Aus eM Client übernehmen …' }).click();
    const settings = [
      '<?xml version="1.0"?><settings><accounts>',
      '<account id="a1"><name>Firma</name><personName>Eva Ernst</personName><addresses><address>eva@firma.example</address></addresses>',
      '<protocol type="imap"><host>imap.firma.example</host><port>993</port><password>geheim</password></protocol>',
      '<protocol type="smtp" refreshToken="xyz"><host>smtp.firma.example</host></protocol></account>',
      '</accounts><rules><rule/></rules></settings>',
    ].join('');
    const files = [
      { name: 'einstellungen.xml', mimeType: 'text/xml', buffer: Buffer.from(settings) },
      { name: 'kontakte.vcf', mimeType: 'text/vcard', buffer: Buffer.from('BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ute Uhl\r\nN:Uhl;Ute;;;\r\nEMAIL:ute@example.org\r\nEND:VCARD\r\n') },
    ];
    await dialog().getByLabel('Exportdateien wählen …', { exact: true }).setInputFiles(files);
    await dialog().getByText('Gelesen: 1 Konten, 1 Adressbücher, 0 Kalender.').waitFor({ timeout: 30_000 });
    const account = dialog().getByRole('listitem', { name: 'eva@firma.example' });
    await account.getByText('Passwort nötig').waitFor();
    const notes = dialog().getByRole('region', { name: 'Was nicht übernommen wird' });
    await notes.getByText('Regeln aus eM Client werden nicht übernommen', { exact: false }).waitFor();
    await notes.getByText('Passwörter werden nicht übernommen – Sie melden sich je Konto einmal neu an.').waitFor();
    expect(await dialog().textContent()).not.toContain('geheim');
  }, 60_000);
});

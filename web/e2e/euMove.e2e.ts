/**
 * The mailbox move in Chromium against the demo program: the wizard,
 * opened from the row of the archive-file box, moves the demo mailbox into
 * a Dovecot that listens as a provider would, on 127.0.0.2 with IMAP on 993
 * and the SMTP sink on 465 (the user types only the server name), and the
 * demo calendar and contacts into Radicale given under "Erweitert". A
 * reload in the middle of the run (the fourth append is held back until
 * then) goes on by itself at the stored position with the wizard closed; the counts on Dovecot and in Radicale match the
 * saved report, and "Noch einmal (nur Neues)" copies nothing.
 */
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page, Route } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_PROGRAM, freePort, launchChromium, startBridge, toast, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, E2E_PASSWORD, imapFolderCounts, startMailPeers, type MailPeers } from './mailFixtures.ts';

const REPO = fileURLToPath(new URL('../..', import.meta.url));

let peers: MailPeers;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;
let radicale: ChildProcess | undefined;
let davOrigin = '';
const DAV_USER = 'anna';
const DAV_PASSWORD = 'dav-geheim';

const reportPath = () => join(peers.dir, 'umzugsbericht.txt');
const wizard = () => page.getByRole('dialog', { name: 'Umzug zu einem EU-Anbieter' });

const targetCounts = () => imapFolderCounts(peers.caFile, E2E_ADDRESS, E2E_PASSWORD, '127.0.0.2');

const total = (counts: Map<string, number>) => [...counts.values()].reduce((n, c) => n + c, 0);

const curl = (args: string[]) => spawnSync('curl', ['-sS', '--cacert', peers.caFile, '-u', `${DAV_USER}:${DAV_PASSWORD}`, ...args], { encoding: 'utf8' }).stdout;

/** The objects of one kind in all of the user's collections in Radicale, through REPORT as any client asks. */
function davCount(component: 'VEVENT' | 'VCARD'): number {
  const body = component === 'VCARD'
    ? '<?xml version="1.0"?><c:addressbook-query xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav"><d:prop><d:getetag/></d:prop></c:addressbook-query>'
    : '<?xml version="1.0"?><c:calendar-query xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop><d:getetag/></d:prop><c:filter><c:comp-filter name="VCALENDAR"><c:comp-filter name="VEVENT"/></c:comp-filter></c:filter></c:calendar-query>';
  const listing = curl(['-X', 'PROPFIND', '-H', 'Depth: 1', '-H', 'Content-Type: application/xml', '--data-binary',
    '<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:prop><d:resourcetype/></d:prop></d:propfind>', davOrigin + '/' + DAV_USER + '/']);
  // the collections of the kind: calendars for events, address books for cards
  const kind = component === 'VCARD' ? /addressbook/i : /<[a-z]*:?calendar\s*\/>/i;
  const homes = listing.split(/<[a-z]*:?response>/i).filter((block) => kind.test(block))
    .map((block) => /<[a-z]*:?href>([^<]+)</i.exec(block)?.[1]).filter((href): href is string => !!href);
  let n = 0;
  for (const href of homes) {
    const answer = curl(['-X', 'REPORT', '-H', 'Depth: 1', '-H', 'Content-Type: application/xml', '--data-binary', body, davOrigin + href]);
    if (/multistatus/i.test(answer)) n += (answer.match(/<[a-z]*:?getetag>[^<]+</gi) ?? []).length;
  }
  return n;
}

beforeAll(async () => {
  peers = await startMailPeers({ address: '127.0.0.2' });
  const dir = join(peers.dir, 'radicale');
  const port = await freePort();
  const pki = join(peers.dir, 'pki');
  const made = spawnSync('sh', [join(REPO, 'tests/fixtures/dav/radicale.sh'), dir, String(port), DAV_USER, DAV_PASSWORD, join(pki, 'server.pem'), join(pki, 'server.key')], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error('radicale.sh: ' + made.stderr);
  radicale = spawn('radicale', ['--config', join(dir, 'config')], { stdio: 'ignore' });
  davOrigin = `https://127.0.0.1:${port}`;
  for (let i = 0; i < 300; i++) {
    const probe = spawnSync('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code}', '--cacert', peers.caFile, davOrigin + '/'], { encoding: 'utf8' });
    if (probe.stdout !== '000') break;
    await new Promise((r) => setTimeout(r, 100));
  }
  host = await startBridge({ program: DEMO_PROGRAM, env: { SSL_CERT_FILE: peers.caFile, QUORVEL_TEST_SAVE_PATH: reportPath() } });
  browser = await launchChromium();
  page = await browser.newPage();
  await page.goto(host.url);
  await page.locator('.msg-row').first().waitFor({ timeout: 60_000 });
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  if (radicale && radicale.exitCode === null) {
    const gone = new Promise<void>((resolve) => radicale!.once('exit', () => resolve()));
    radicale.kill('SIGTERM');
    await gone;
  }
  await peers?.stop();
});

describe('the mailbox move to a provider in Europe', () => {
  it('moves the demo mailbox to Dovecot and Radicale, goes on after a reload and copies nothing the second time', async () => {
    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    const settings = page.getByRole('dialog', { name: 'Einstellungen' });
    await settings.getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: 'E-Mail' }).click();
    await settings.getByRole('button', { name: 'Umzug zu einem EU-Anbieter', exact: true }).click();
    await wizard().getByText('Demo-Postfach').waitFor();
    await wizard().getByRole('button', { name: 'Weiter' }).click();

    await wizard().getByLabel('Anbieter').selectOption({ label: 'Anderer Anbieter / eigener Server' });
    await wizard().getByLabel('Neue Adresse').fill(E2E_ADDRESS.toUpperCase());
    await wizard().getByLabel('Neue Adresse').blur();
    await wizard().getByLabel('Server', { exact: true }).fill('127.0.0.2');
    await wizard().getByLabel('Passwort', { exact: true }).fill(E2E_PASSWORD);
    await wizard().getByText('Erweitert: Server, Kalender und Kontakte bei einem anderen Dienst').click();
    // the servers found for the address's domain are a guess that the user corrects here
    await wizard().getByLabel('SMTP-Server').fill('127.0.0.2');
    await wizard().getByLabel('CalDAV/CardDAV-Adresse').fill(davOrigin + '/');
    await wizard().getByLabel('Benutzername für Kalender und Kontakte').fill(DAV_USER);
    await wizard().getByLabel('Passwort für Kalender und Kontakte').fill(DAV_PASSWORD);
    await wizard().getByRole('button', { name: 'Verbinden und prüfen' }).click();
    const result = wizard().getByRole('list', { name: 'Ergebnis der Prüfung' });
    await wizard().locator('[role="alert"], [aria-label="Ergebnis der Prüfung"]').first().waitFor({ timeout: 60_000 });
    expect(await wizard().getByRole('alert').allTextContents()).toEqual([]);
    await result.getByText(/^Postfach erreichbar, \d+ Ordner\.$/).waitFor({ timeout: 30_000 });
    await result.getByText('Kalender gefunden – Termine und Aufgaben gehen direkt hinein.').waitFor();
    await result.getByText('Adressbuch gefunden – Kontakte gehen direkt hinein.').waitFor();
    expect(await wizard().getByLabel('Benutzername', { exact: true }).inputValue()).toBe(E2E_ADDRESS);
    expect(await wizard().getByLabel('Passwort', { exact: true }).inputValue()).toBe('');
    await wizard().getByRole('button', { name: 'Weiter' }).click();
    await wizard().getByRole('button', { name: 'Weiter' }).click();

    await wizard().getByRole('button', { name: 'Ordner lesen und planen' }).click();
    await wizard().getByRole('button', { name: 'Probelauf (nur zählen)' }).click();
    const dry = await wizard().getByText(/^Probelauf: \d+ Mails würden kopiert, 0 sind schon da/).textContent({ timeout: 60_000 });
    const planned = Number(/(\d+) Mails würden/.exec(dry!)![1]);
    expect(planned).toBeGreaterThan(3);
    expect(total(await targetCounts())).toBe(0);

    // The first three mails go through, the next appends wait: the reload
    // lands in the middle of the run.
    const held: Route[] = [];
    let appends = 0;
    let holding = true;
    await page.route('**/ipc/mail_call', async (route) => {
      const append = /"route"\s*:\s*"append"/.test(route.request().postData() ?? '');
      if (holding && append && ++appends > 3) held.push(route);
      else await route.continue();
    });
    await wizard().getByRole('button', { name: 'Umzug starten' }).click();
    await expect.poll(() => held.length, { timeout: 60_000 }).toBeGreaterThan(0);
    expect(total(await targetCounts())).toBe(3);
    const stored = await page.evaluate(() => new Promise<string>((resolve) => {
      const open = indexedDB.open('quorvel-eu-move', 1);
      open.onsuccess = () => {
        const get = open.result.transaction('jobs').objectStore('jobs').get('current');
        get.onsuccess = () => resolve(JSON.stringify(get.result));
      };
    }));
    expect(stored).not.toContain(E2E_PASSWORD);
    expect(stored).not.toContain(DAV_PASSWORD);
    holding = false;
    await page.reload();
    for (const route of held) await route.abort().catch(() => undefined);
    await page.locator('.msg-row').first().waitFor({ timeout: 60_000 });
    expect(await wizard().count()).toBe(0);
    await expect.poll(async () => total(await targetCounts()), { timeout: 120_000, interval: 500 }).toBe(planned);

    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    await settings.getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: 'E-Mail' }).click();
    await settings.getByRole('button', { name: 'Umzug zu einem EU-Anbieter …' }).click();
    // at the run step while the resumed run still verifies, else at the done step
    const passed = wizard().getByText('Gegenprobe bestanden: Alle Mails mit Message-ID der Quelle liegen im neuen Postfach.');
    const toDone = wizard().getByRole('button', { name: 'Zum Abschluss' });
    await passed.or(toDone).first().waitFor({ timeout: 60_000 }).catch(async (err) => {
      throw new Error(String(err) + '\n' + (await wizard().innerText().catch(() => 'no wizard')));
    });
    if (await toDone.isVisible()) await toDone.click();
    await passed.waitFor();
    const extras = wizard().getByRole('list', { name: 'Weitere Daten' });
    // "✓ Kalender „Kalender“: 12 neu", or "nichts vorhanden" when the demo holds none
    const created = async (what: string) => Number(/(\d+) neu/.exec((await extras.getByText(new RegExp('^✓ ' + what + '[ :]')).textContent())!)?.[1] ?? 0);
    const events = await created('Kalender');
    const cards = await created('Kontakte');
    expect(events).toBeGreaterThan(0);

    await wizard().getByRole('button', { name: 'Bericht speichern' }).click();
    await toast(page, /^Gespeichert unter .+: umzugsbericht\.txt/).waitFor();
    const report = await readFile(reportPath(), 'utf8');
    expect(report).toContain('Von: Demo-Postfach\n');
    expect(report).toContain('Nach: ' + E2E_ADDRESS + '\n');
    // What reached the server before the reload counts as there already,
    // unless its progress was stored; none is there twice. The resumed run at
    // times counts a mail it copied itself as there already too (up to two
    // beyond the appends that left before the reload), so only the sum is
    // checked.
    const copied = Number(/^Kopiert: (\d+)$/m.exec(report)![1]);
    const present = Number(/^Schon vorhanden \(nicht doppelt kopiert\): (\d+)$/m.exec(report)![1]);
    expect(copied + present).toBe(planned);
    expect(total(await targetCounts())).toBe(planned);
    expect(davCount('VEVENT')).toBe(events);
    expect(davCount('VCARD')).toBe(cards);

    await wizard().getByRole('button', { name: 'Noch einmal (nur Neues)' }).click();
    await wizard().getByText('Kopiert: 0 · schon vorhanden: ' + planned, { exact: false }).waitFor({ timeout: 60_000 });
    expect(total(await targetCounts())).toBe(planned);
  }, 300_000);
});

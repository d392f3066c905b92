/**
 * The folder pane and the list's pull to refresh in Chromium against the
 * bridge host, signed in as Anna on the project's Dovecot (folder rights and
 * the shared namespace on, the sharing routes at the loopback test gateway):
 * a folder bob shares read-only shows under "Freigegeben von bob" with its
 * mails; dragging one folder onto another moves it on the server; "v"
 * creates a typed folder for the mail and keeps it as the last target; with a
 * further IMAP mailbox, Alt+↓ on Anna's head puts her second, also after a
 * reload; at 400 px with touch, a pull of the list brings a mail that was
 * saved on the server meanwhile; with the server gone, a folder drag is
 * refused with its German text. Everything goes through pointer, keys and
 * touch; the server's state is read back with doveadm.
 */
import { readFile } from 'node:fs/promises';
import type { CDPSession, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { deliverTestMail, doveadm, fetchOnServer } from './dovecotMail.ts';
import { freePort, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, E2E_DOMAIN, E2E_PASSWORD, ImapProbe, signInThroughScreen, startMailPeers, submitImapForm, type MailPeers } from './mailFixtures.ts';
import { startMailGateway, type MailGateway } from './mailGateway.ts';

/** The further mailbox, an address login on the same server. */
const SECOND = 'bob@' + E2E_DOMAIN;
const SHARED_SUBJECT = 'Plan für die Messe';
const MOVED = ['Zum Verschieben', 'Auch verschieben'];

let peers: MailPeers;
let gateway: MailGateway;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;

const pane = () => page.getByRole('navigation', { name: 'Ordner' });
const folderRow = (name: string) => page.locator('.folder-row', { has: page.locator('.folder-name', { hasText: new RegExp(`^${name}$`) }) });
const paneRow = (name: string) => pane().locator(folderRow(name));
const row = (subject: string) => page.locator('.msg-row', { hasText: subject });
const heads = () => pane().locator('.folder-account-head .folder-section-head').allTextContents();
const serverFolders = () => doveadm(peers, ['mailbox', 'list', '-u', E2E_ADDRESS]).split('\n').map((line) => line.trim()).filter(Boolean);

beforeAll(async () => {
  peers = await startMailPeers({ managesieve: true, extraUsers: [SECOND] });
  gateway = await startMailGateway({ ca: await readFile(peers.caFile), sievePort: peers.sievePort });
  // Bob shares one folder with Anna, read-only, with a mail in it.
  const bob = await ImapProbe.open(peers.imapTlsPort, await readFile(peers.caFile), 'bob', 'bobsecret');
  await bob.command('CREATE "Messe"');
  await bob.deliver('Messe', SHARED_SUBJECT);
  await bob.command(`SETACL "Messe" "${E2E_ADDRESS}" "lrs"`);
  await bob.close();
  doveadm(peers, ['mailbox', 'create', '-u', E2E_ADDRESS, 'Projekte']);
  deliverTestMail(peers, { from: `Anna <${E2E_ADDRESS}>`, subject: 'Erste Mail' });
  for (const subject of MOVED) deliverTestMail(peers, { from: `Anna <${E2E_ADDRESS}>`, subject });

  // The Exchange probe of the second sign-in goes to a closed loopback port.
  const closed = await freePort();
  const connectTo = [`${E2E_DOMAIN}:443=127.0.0.1:${closed}`, `autodiscover.${E2E_DOMAIN}:443=127.0.0.1:${closed}`].join(',');
  host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer, QUORVEL_EWS_CONNECT_TO: connectTo } });
  browser = await launchChromium();
  await browser.context.addInitScript(() => {
    localStorage.setItem('quorvel.language', 'de');
    localStorage.setItem('tarvik-mail.setting.sender-screening', 'off');
  });
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(host.url);
  await page.waitForFunction(() => (window as { __quorvelImap?: unknown }).__quorvelImap !== undefined);
  await page.evaluate((url) => (window as unknown as { __quorvelImap: { useGateway(u: string): void } }).__quorvelImap.useGateway(url), gateway.url);
  await signInThroughScreen(page, peers);
  await row('Erste Mail').waitFor({ timeout: 30_000 });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await gateway?.close();
  await peers?.stop();
});

describe('the folder pane on the server', () => {
  it('shows the folder bob shares read-only under "Freigegeben von bob", with its mails and its rights', async () => {
    const head = pane().locator('.folder-group-head', { hasText: 'Freigegeben von bob' });
    await head.waitFor({ timeout: 30_000 });
    const shared = paneRow('Messe');
    await expect.poll(() => shared.locator('.folder-note').textContent()).toBe('(nur lesen)');
    expect(await shared.getAttribute('title')).toContain('Ihre Rechte: nur lesen');
    await shared.click();
    await row(SHARED_SUBJECT).waitFor({ timeout: 30_000 });

    await shared.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Berechtigungen …' }).click();
    const dialog = page.getByRole('dialog').filter({ hasText: 'Ihre Rechte' });
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  it('"+" on a folder makes a sub-folder on the server, a name with "/" is refused, and a double click renames', async () => {
    const line = pane().locator('.folder-line', { has: folderRow('Projekte') });
    await line.hover();
    await line.getByRole('button', { name: 'Unterordner anlegen' }).click();
    const name = pane().getByLabel('Name des Ordners');
    await name.fill('a/b');
    await name.press('Enter');
    await pane().getByRole('alert').filter({ hasText: 'Der Ordnername darf keinen Schrägstrich enthalten.' }).waitFor();
    await name.fill('Angebote');
    await name.press('Enter');
    await expect.poll(serverFolders, { timeout: 20_000 }).toContain('Projekte/Angebote');
    expect(serverFolders()).not.toContain('a/b');

    await paneRow('Angebote').dblclick();
    const rename = pane().getByLabel('Name des Ordners');
    await rename.fill('Angebote 2027');
    await rename.press('Enter');
    await expect.poll(serverFolders, { timeout: 20_000 }).toContain('Projekte/Angebote 2027');
  });

  it('moves "Projekte" into "Archiv" on the server when it is dragged there, but not into its own sub-folder', async () => {
    // A system folder does not move, nor a folder into its own sub-folder: no call reaches the server.
    await paneRow('Archiv').dragTo(paneRow('Projekte'));
    await paneRow('Projekte').dragTo(paneRow('Angebote 2027'));
    await paneRow('Projekte').dragTo(paneRow('Archiv'));
    await expect.poll(serverFolders, { timeout: 20_000 }).toContain('Archive/Projekte/Angebote 2027');
    expect(serverFolders()).not.toContain('Projekte');
    // The server saw two renames: the double click's and this move.
    // Rawlog lines: time stamp, tag, command.
    const renames = (await peers.imapInput()).split('\n').filter((line) => /^\S+ \S+ RENAME /i.test(line));
    expect(renames).toHaveLength(2);
  });

  it('"v" creates "Neu 1" on the server for the mail, and then offers it under "Zuletzt verwendet"', async () => {
    const picker = page.getByRole('menu', { name: 'Verschieben nach …' });
    const mailboxOf = (subject: string) => fetchOnServer(peers, 'mailbox', ['header', 'subject', subject]);
    await row(MOVED[0]!).click();
    await page.keyboard.press('v');
    await picker.getByPlaceholder('Ordner suchen oder neuen Namen tippen …').fill('Neu 1');
    await picker.getByRole('menuitem', { name: '+ Ordner „Neu 1“ anlegen und verschieben' }).click();
    await expect.poll(() => mailboxOf(MOVED[0]!), { timeout: 20_000 }).toEqual(['Neu 1']);

    await row(MOVED[1]!).click();
    await page.keyboard.press('v');
    await picker.waitFor();
    expect((await picker.locator('.pick-head, .pick-item').allTextContents()).slice(0, 2)).toEqual(['Zuletzt verwendet', 'Neu 1']);
    await picker.getByRole('menuitem', { name: 'Neu 1', exact: true }).first().click();
    await expect.poll(() => mailboxOf(MOVED[1]!), { timeout: 20_000 }).toEqual(['Neu 1']);
  });

  it('Alt+↓ on Anna\'s head puts her mailbox second, also after a reload', async () => {
    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    const settings = page.getByRole('dialog', { name: 'Einstellungen' });
    await settings.getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: 'E-Mail' }).click();
    await settings.getByRole('button', { name: 'IMAP-Postfach hinzufügen' }).click();
    const form = page.getByRole('dialog', { name: 'IMAP-Postfach hinzufügen' });
    await form.getByLabel('E-Mail-Adresse').fill(SECOND);
    await form.getByRole('button', { name: 'Weiter' }).click();
    await form.getByText('127.0.0.1:993 · 127.0.0.1:465').waitFor({ timeout: 20_000 });
    await Promise.all([page.waitForEvent('load', { timeout: 60_000 }), submitImapForm(page, form, peers, E2E_PASSWORD)]);

    await expect.poll(heads, { timeout: 30_000 }).toHaveLength(2);
    const before = await heads();
    const anna = before.findIndex((text) => !text.includes(SECOND));
    expect(anna).toBe(0);
    await pane().locator('.folder-account-head .folder-section-head').first().focus();
    await page.keyboard.press('Alt+ArrowDown');
    await expect.poll(heads).toEqual([before[1], before[0]]);

    await page.reload();
    await expect.poll(heads, { timeout: 30_000 }).toEqual([before[1], before[0]]);
  });
});

describe('pull to refresh', () => {
  let cdp: CDPSession;
  const touch = (type: 'touchStart' | 'touchMove' | 'touchEnd', y?: number, x = 200) =>
    cdp.send('Input.dispatchTouchEvent', { type, touchPoints: y === undefined ? [] : [{ x, y }] });

  it('at 400 px a pull of 80 px brings a mail saved on the server meanwhile', async () => {
    // Anna's "Neu 1", now below the further mailbox: the server's push watches only the inbox, so only the pull brings its mail.
    const annaSection = pane().locator('.folder-section', { has: page.locator('.folder-account-head', { hasNotText: SECOND }) });
    await annaSection.locator(folderRow('Neu 1')).click();
    await row(MOVED[0]!).waitFor({ timeout: 30_000 });
    cdp = await browser.context.newCDPSession(page);
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
    await page.setViewportSize({ width: 400, height: 800 });
    await page.reload();
    const list = page.locator('.list-viewport');
    await list.waitFor({ timeout: 30_000 });
    await row(MOVED[0]!).waitFor({ timeout: 30_000 });
    // The start's sync is over: only the pull's brings the new mail.
    await page.locator('.topbar-status.online').waitFor({ state: 'attached', timeout: 30_000 });

    deliverTestMail(peers, { from: `Anna <${E2E_ADDRESS}>`, subject: 'Frisch gezogen', mailbox: 'Neu 1' });
    const box = (await list.boundingBox())!;
    const top = box.y + 20;
    await touch('touchStart', top);
    for (let dy = 10; dy <= 80; dy += 10) await touch('touchMove', top + dy);
    await page.getByRole('status').filter({ hasText: 'Loslassen zum Aktualisieren' }).waitFor();
    await touch('touchEnd');
    await page.getByRole('status').filter({ hasText: 'Wird aktualisiert …' }).waitFor();
    await row('Frisch gezogen').waitFor({ timeout: 30_000 });
  });
});

describe('without the server', () => {
  it('a folder drag says that folders move only with a connection', async () => {
    await page.setViewportSize({ width: 1400, height: 900 });
    peers.stopImap();
    await page.locator('.topbar').getByRole('button', { name: 'Synchronisieren' }).click();
    await page.locator('.topbar-status.offline').waitFor({ timeout: 40_000 });
    const annaSection = pane().locator('.folder-section', { has: page.locator('.folder-account-head', { hasNotText: SECOND }) });
    await annaSection.locator(folderRow('Neu 1')).dragTo(annaSection.locator(folderRow('Posteingang')));
    await page.locator('.toast-text').getByText('Ordner lassen sich nur mit Internetverbindung verschieben.').waitFor();
  });
});


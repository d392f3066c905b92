/**
 * The main screen in Chromium against the bridge host: the demo program with
 * its "Demo-Postfach" (German folder names, unread counts, a message opened
 * and marked read, conversations grouped), and an IMAP account on the
 * project's Dovecot (folders with German names and unread counts, a message
 * opened and its \Seen flag on the server).
 *
 * Screenshots of the main screen go to QUORVEL_SCREENSHOTS when that names a
 * folder, for a person to look at.
 */
import { spawnSync } from 'node:child_process';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DEMO_PROGRAM, launchChromium, startBridge, toast, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, E2E_PASSWORD, ImapProbe, signInThroughScreen, startMailPeers, type MailPeers } from './mailFixtures.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

declare global {
  interface Window {
    __quorvelMail?: Any;
  }
}

const SHOTS = process.env.QUORVEL_SCREENSHOTS ?? '';

async function screenshot(page: Page, name: string): Promise<void> {
  if (SHOTS === '') return;
  await mkdir(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, name) });
}

/** The folder pane's tree of the account (the favourites repeat some folders above it). */
function accountTree(page: Page, label: string) {
  return page.getByRole('navigation', { name: 'Ordner' }).locator('.folder-section', { has: page.getByRole('button', { name: label, exact: true }) });
}

async function folderRows(page: Page, label: string): Promise<string[]> {
  return accountTree(page, label).locator('.folder-row').evaluateAll((rows) =>
    rows.map((row) => [row.querySelector('.folder-name')?.textContent ?? '', row.querySelector('.folder-count')?.textContent ?? ''].join(' ').trim()),
  );
}

describe('main screen of the demo program', () => {
  let host: BridgeHost;
  let browser: ChromiumSession;
  let page: Page;

  beforeAll(async () => {
    host = await startBridge({ program: DEMO_PROGRAM });
    browser = await launchChromium();
    page = await browser.newPage();
    await page.setViewportSize({ width: 1400, height: 860 });
    await page.goto(host.url);
  });

  afterAll(async () => {
    await browser?.close();
    await host?.stop();
  });

  it('lists the German folders with unread counts, opens a mail and marks it read', async () => {
    await page.getByRole('option', { name: /Frage zu Ihrem Angebot 2024-117/ }).waitFor();
    expect(await folderRows(page, 'Demo-Postfach')).toEqual([
      'Posteingang 4',
      'Entwürfe',
      'Gesendete Elemente',
      'Archiv',
      'Junk-E-Mail',
      'Gelöschte Elemente',
    ]);
    expect(await page.locator('.statusbar').textContent()).toContain('Ungelesen: 4');
    await screenshot(page, 'main-demo-inbox.png');

    const unread = page.locator('.msg-row.unread').first();
    const subject = (await unread.locator('.msg-subject-text').textContent())!;
    await unread.click();
    await page.getByRole('region', { name: 'Lesebereich' }).getByRole('heading', { name: subject }).waitFor();
    await expect.poll(() => folderRows(page, 'Demo-Postfach').then((rows) => rows[0])).toBe('Posteingang 3');
    expect(await page.locator('.msg-row.selected').evaluate((row) => row.classList.contains('unread'))).toBe(false);
    // The body came from the back-end through the engine.
    await expect
      .poll(() => page.locator('.reader-body').evaluate((el) => el.querySelector('.reader-state') === null && (el.querySelector('iframe') !== null || (el.textContent ?? '').trim() !== '')))
      .toBe(true);
    await screenshot(page, 'main-demo-reading.png');

    // The selection survives a reload (session storage).
    await page.reload();
    await page.getByRole('region', { name: 'Lesebereich' }).getByRole('heading', { name: subject }).waitFor();
  });

  it('groups a conversation into one row and opens it marking its other mails read', async () => {
    await page.waitForFunction(() => window.__quorvelMail?.services() !== undefined);
    // A reply to a seeded mail arrives in the demo mailbox.
    await page.evaluate(async () => {
      const services = window.__quorvelMail!.services()!;
      const connector = services.mailConnector!(services.account.id) as Any;
      const first = connector.mails.find((m: Any) => m.subject === 'Kurz 15 Minuten morgen früh?');
      connector.mails.push({ ...first, remoteId: 'reply-1', subject: 'AW: Kurz 15 Minuten morgen früh?', at: Date.now(), isRead: false, body: 'Passt, 9 Uhr.' });
      connector.version++;
      await services.engine.syncAll();
    });
    await page.getByRole('option', { name: /AW: Kurz 15 Minuten/ }).waitFor();
    const before = await page.locator('.msg-row').count();

    await page.getByRole('checkbox', { name: 'Unterhaltungen' }).check();
    const group = page.locator('.msg-row', { has: page.locator('.msg-count', { hasText: '2' }) });
    await group.waitFor();
    expect(await page.locator('.msg-row').count()).toBe(before - 1);
    await screenshot(page, 'main-demo-conversations.png');
    await group.click();
    await page.getByRole('region', { name: 'Lesebereich' }).getByRole('heading', { name: 'AW: Kurz 15 Minuten morgen früh?' }).waitFor();
    const read = await page.evaluate(async () => {
      const services = window.__quorvelMail!.services()!;
      await services.engine.flushOutbox();
      const rows = await services.db.messages.where('conversationId').equals('Kurz 15 Minuten morgen früh?').toArray();
      return rows.map((row: Any) => row.isRead);
    });
    await expect.poll(() => page.evaluate(async () => {
      const services = window.__quorvelMail!.services()!;
      const rows = await services.db.messages.where('conversationId').equals('Kurz 15 Minuten morgen früh?').toArray();
      return rows.every((row: Any) => row.isRead);
    })).toBe(true);
    expect(read).toHaveLength(2);
  });

  it('answers from the reading pane in the composer, and the rail opens the calendar', async () => {
    await page.getByRole('option', { name: /Frage zu Ihrem Angebot 2024-117/ }).click();
    const pane = page.getByRole('region', { name: 'Lesebereich' });
    await pane.getByRole('heading', { name: 'Frage zu Ihrem Angebot 2024-117' }).waitFor();
    await pane.getByRole('button', { name: 'Antworten', exact: true }).click();
    const dialog = page.getByRole('dialog');
    await dialog.waitFor();
    expect(await dialog.getByLabel('Betreff').inputValue()).toBe('AW: Frage zu Ihrem Angebot 2024-117');
    await dialog.getByRole('button', { name: 'Verwerfen' }).click();
    await dialog.waitFor({ state: 'detached' });

    await page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'Kalender' }).click();
    await page.locator('.cal-view').waitFor();
    await page.getByRole('button', { name: 'Woche', exact: true }).click();
    await page.getByText('Projektbesprechung Relaunch Website').first().waitFor();
    await screenshot(page, 'main-demo-calendar.png');
    await page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'E-Mail', exact: true }).click();
    await page.getByRole('option', { name: /Frage zu Ihrem Angebot 2024-117/ }).waitFor();
  });

  it('gathers every file on the rail\'s "Alle Anhänge", filters and searches them, and opens a file and its mail', async () => {
    await page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'Alle Anhänge' }).click();
    const view = page.locator('.attachments-view');
    // The signature logo is shown in its mail's text and is no attachment of its own.
    await view.getByRole('heading', { name: 'Anhänge (6)' }).waitFor();
    expect(await page.getByText('Dieser Bereich folgt').count()).toBe(0);
    expect(await view.getByRole('group').getByRole('button').allTextContents()).toEqual(['Alle (6)', 'PDF (3)', 'Sonstige (3)']);
    const names = () => view.locator('.attachments-view-card .attachment-name').allTextContents();
    await view.getByRole('button', { name: 'PDF (3)' }).click();
    expect((await names()).sort()).toEqual(['AGB_Buerobedarf_Lindner.pdf', 'Angebot_2024-117.pdf', 'Rechnung_RE-2024-0815.pdf']);
    await view.getByRole('button', { name: 'Alle (6)' }).click();
    await view.getByRole('searchbox').fill('lindner RECHNUNG');
    await expect.poll(async () => (await names()).sort()).toEqual(['AGB_Buerobedarf_Lindner.pdf', 'RE-2024-0815.xml', 'Rechnung_RE-2024-0815.pdf']);

    await view.locator('.attachments-view-card', { hasText: 'RE-2024-0815.xml' }).getByRole('button', { name: 'Öffnen' }).click();
    const viewer = page.getByRole('dialog', { name: 'Ansicht: RE-2024-0815.xml' });
    await viewer.getByText('XRechnung (UBL)').waitFor();
    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });

    // Forwarded as an attachment: the composer opens with the file.
    await view.locator('.attachments-view-card', { hasText: 'Rechnung_RE-2024-0815.pdf' }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Als Anlage weiterleiten' }).click();
    const composer = page.getByRole('dialog');
    await composer.getByText('Rechnung_RE-2024-0815.pdf').first().waitFor();
    expect(await composer.getByLabel('Betreff').inputValue()).toBe('WG: Rechnung_RE-2024-0815.pdf');
    await composer.getByRole('button', { name: 'Verwerfen' }).click();
    await composer.waitFor({ state: 'detached' });

    await view.locator('.attachments-view-card', { hasText: 'RE-2024-0815.xml' }).getByRole('button', { name: 'aus: Ihre Rechnung RE-2024-0815' }).click();
    await page.getByRole('region', { name: 'Lesebereich' }).getByRole('heading', { name: 'Ihre Rechnung RE-2024-0815' }).waitFor();
  });

  it('sorts by sender and switches back; an empty folder says so', async () => {
    await page.getByRole('checkbox', { name: 'Unterhaltungen' }).uncheck();
    await page.getByLabel('Sortieren nach').selectOption('from');
    await page.getByRole('button', { name: 'Aufsteigend' }).or(page.getByRole('button', { name: 'Absteigend' })).first().click();
    const senders = await page.locator('.msg-from').allTextContents();
    const sorted = [...senders].sort((a, b) => a.localeCompare(b, 'de'));
    expect(senders).toEqual(sorted);
    await page.getByLabel('Sortieren nach').selectOption('date');

    await accountTree(page, 'Demo-Postfach').getByRole('button', { name: /^Junk-E-Mail/ }).click();
    await page.getByText('Keine Junk-Mails').waitFor();
  });
});

describe('main screen with an IMAP account on Dovecot', () => {
  let peers: MailPeers;
  let host: BridgeHost;
  let browser: ChromiumSession;
  let page: Page;
  let probe: ImapProbe;

  beforeAll(async () => {
    peers = await startMailPeers();
    host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer } });
    browser = await launchChromium();
    await browser.context.addInitScript(() => localStorage.setItem('quorvel.language', 'de'));
    page = await browser.newPage();
    await page.setViewportSize({ width: 1400, height: 860 });
    probe = await ImapProbe.open(peers.imapTlsPort, await readFile(peers.caFile), E2E_ADDRESS, E2E_PASSWORD);
    await probe.deliver('INBOX', 'Angebot für Mai');
    await probe.deliver('INBOX', 'Rückfrage zum Termin');
    await page.goto(host.url);
    await signInThroughScreen(page, peers);
  });

  afterAll(async () => {
    await probe?.close();
    await browser?.close();
    await host?.stop();
    await peers?.stop();
  });

  it('lists the folders with German names and unread counts, and marks an opened mail \\Seen on the server', async () => {
    await page.locator('.mailapp-address', { hasText: E2E_ADDRESS }).waitFor();
    await page.getByRole('option', { name: /Rückfrage zum Termin/ }).waitFor();
    const rows = await folderRows(page, E2E_ADDRESS);
    expect(rows).toEqual(['Posteingang 2', 'Entwürfe', 'Gesendete Elemente', 'Archiv', 'Junk-E-Mail', 'Papierkorb']);
    await screenshot(page, 'main-imap.png');

    await page.getByRole('option', { name: /Angebot für Mai/ }).click();
    await page.getByRole('region', { name: 'Lesebereich' }).getByRole('heading', { name: 'Angebot für Mai' }).waitFor();
    await expect.poll(() => folderRows(page, E2E_ADDRESS).then((list) => list[0])).toBe('Posteingang 1');
    const uid = await page.evaluate(async () => {
      const services = window.__quorvelMail!.services()!;
      await services.engine.flushOutbox();
      const row = (await services.db.messages.toArray()).find((m: Any) => m.subject === 'Angebot für Mai');
      return Number(row.remoteId.split(':')[0]);
    });
    await expect.poll(() => probe.flags('INBOX', uid), { timeout: 20_000 }).toContain('\\Seen');
  });

  const composer = () => page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
  const mailRow = (subject: string) => page.getByRole('option', { name: new RegExp(subject) });

  it('opens an empty composer with N; the sent mail shows in "Gesendete Elemente" without a sync by hand', async () => {
    await page.evaluate(() => localStorage.setItem('quorvel.pref.undoSeconds', '1'));
    await accountTree(page, E2E_ADDRESS).getByRole('button', { name: /^Gesendete Elemente/ }).click();
    await page.locator('.list-title', { hasText: 'Gesendete Elemente' }).waitFor();
    await page.locator('.message-list').click({ position: { x: 5, y: 5 } });
    // The default scheme's key; Ctrl+N belongs to the Microsoft-like scheme.
    await page.keyboard.press('n');
    const dialog = composer();
    await dialog.waitFor();
    expect(await dialog.getByLabel('An', { exact: true }).inputValue()).toBe('');
    expect(await dialog.getByLabel('Betreff', { exact: true }).inputValue()).toBe('');
    await dialog.getByLabel('An', { exact: true }).fill('bob@example.org');
    await dialog.getByLabel('Betreff', { exact: true }).fill('Ohne Klick gesendet');
    await dialog.getByRole('textbox', { name: 'Nachricht' }).click();
    await page.keyboard.type('Hallo Bob.');
    const sentBefore = peers.received.length;
    await dialog.getByRole('button', { name: 'Senden', exact: true }).click();
    await expect.poll(() => peers.received.length, { timeout: 20_000 }).toBe(sentBefore + 1);
    // The send itself refreshes the folder: no click on "Synchronisieren".
    await mailRow('Ohne Klick gesendet').waitFor({ timeout: 5_000 });
  });

  it('sends a reply whose quoted original says "attached" without the attachment question; R opens it', async () => {
    await probe.deliver('INBOX', 'Unterlagen', 'Please find the contract attached.');
    await page.locator('.topbar').getByRole('button', { name: 'Synchronisieren' }).click();
    await accountTree(page, E2E_ADDRESS).getByRole('button', { name: /^Posteingang/ }).click();
    await mailRow('Unterlagen').click();
    await page.getByRole('region', { name: 'Lesebereich' }).getByRole('heading', { name: 'Unterlagen' }).waitFor();
    await page.locator('.message-list').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('r');
    const dialog = composer();
    await expect.poll(() => dialog.getByLabel('Betreff', { exact: true }).inputValue()).toBe('AW: Unterlagen');
    await expect.poll(() => dialog.locator('.rte-area blockquote').textContent()).toContain('attached');
    await dialog.getByRole('textbox', { name: 'Nachricht' }).press('Control+Home');
    await page.keyboard.type('Danke, erhalten.');
    const sentBefore = peers.received.length;
    await dialog.getByRole('button', { name: 'Senden', exact: true }).click();
    await expect.poll(() => peers.received.length, { timeout: 20_000 }).toBe(sentBefore + 1);
    expect(await page.getByText('Im Text steht „Anhang“ oder „anbei“', { exact: false }).count()).toBe(0);
  });

  it('takes back clearing a folder into the trash with Ctrl+Z, as the toast promises', async () => {
    await probe.command('CREATE "Ablage"');
    await probe.deliver('Ablage', 'Bleibt liegen');
    await page.locator('.topbar').getByRole('button', { name: 'Synchronisieren' }).click();
    const row = accountTree(page, E2E_ADDRESS).locator('.folder-row', { hasText: 'Ablage' });
    await row.waitFor();
    await row.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Ordner leeren' }).click();
    await toast(page, '„Ablage“ wird geleert – die Mails kommen nach').waitFor();
    await page.locator('.message-list').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Control+Z');
    await page.locator('.toast-text').getByText('Leeren abgebrochen – nichts verändert').waitFor();
    expect(await probe.subjects('Ablage')).toEqual(['Bleibt liegen']);
  });

  it('"Alles als gelesen markieren" leaves no unseen mail on the server; the properties list path, counts and the offline copy', async () => {
    await probe.command('CREATE "Rechnungen"');
    await probe.command('CREATE "Rechnungen/2026"');
    for (const subject of ['Rechnung 1', 'Rechnung 2', 'Rechnung 3']) await probe.deliver('Rechnungen/2026', subject);
    await page.evaluate(() => window.__quorvelMail!.services()!.engine.syncAll());
    const tree = accountTree(page, E2E_ADDRESS);
    const row = tree.locator('.folder-row', { hasText: '2026' });
    await row.click();
    await page.getByRole('option', { name: /Rechnung 3/ }).waitFor();

    await row.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Eigenschaften' }).click();
    const dialog = page.getByRole('dialog', { name: 'Eigenschaften von „2026“' });
    await dialog.waitFor();
    const value = (term: string) => dialog.locator('div', { has: page.locator('dt', { hasText: new RegExp(`^${term}$`) }) }).locator('dd').textContent();
    expect(await value('Ort')).toBe('Rechnungen › 2026');
    expect(await value('Mails')).toBe('3');
    expect(await value('Ungelesen')).toBe('3');
    await expect.poll(() => value('Auf diesem Gerät')).toBe('3 Mails (offline lesbar)');
    await dialog.locator('.form-actions').getByRole('button', { name: 'Schließen' }).click();

    await row.click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Alles als gelesen markieren' }).click();
    const unseen = () =>
      spawnSync('doveadm', ['-c', join(peers.dir, 'dovecot.conf'), 'search', '-u', E2E_ADDRESS, 'mailbox', 'Rechnungen/2026', 'UNSEEN'], { encoding: 'utf8' });
    await expect.poll(() => unseen().stdout, { timeout: 20_000 }).toBe('');
    expect(unseen().status).toBe(0);
    expect(spawnSync('doveadm', ['-c', join(peers.dir, 'dovecot.conf'), 'search', '-u', E2E_ADDRESS, 'mailbox', 'Rechnungen/2026', 'ALL'], { encoding: 'utf8' }).stdout.trim().split('\n')).toHaveLength(3);
  });

  it('renames a folder through the folder menu and deletes it, both on the server', async () => {
    const mailboxes = async () => [...(await probe.command('LIST "" "*"')).matchAll(/^\* LIST \([^)]*\) \S+ "?([^"\r]*)"?\r$/gm)].map((m) => m[1]!);
    await probe.command('CREATE "Projekte"');
    await page.evaluate(() => window.__quorvelMail!.services()!.engine.syncAll());
    const tree = accountTree(page, E2E_ADDRESS);
    const row = tree.locator('.folder-row', { hasText: 'Projekte' });
    await row.waitFor();

    await row.click({ button: 'right' });
    await page.getByRole('menuitem', { name: /Umbenennen/ }).click();
    const input = tree.getByLabel('Name des Ordners');
    await input.fill('Kunden 2026');
    await input.press('Enter');
    await tree.locator('.folder-row', { hasText: 'Kunden 2026' }).waitFor();
    await expect.poll(mailboxes).toContain('Kunden 2026');
    expect(await mailboxes()).not.toContain('Projekte');

    await tree.locator('.folder-row', { hasText: 'Kunden 2026' }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: /Ordner löschen/ }).click();
    const dialog = page.getByRole('alertdialog').or(page.getByRole('dialog'));
    await dialog.getByText('Ordner „Kunden 2026“ und alle Unterordner löschen?', { exact: false }).waitFor();
    await dialog.getByRole('button', { name: 'Ordner löschen' }).click();
    await tree.locator('.folder-row', { hasText: 'Kunden 2026' }).waitFor({ state: 'detached' });
    await expect.poll(mailboxes).not.toContain('Kunden 2026');
  });
});

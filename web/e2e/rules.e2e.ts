/**
 * Mail rules, sweep rules and unsubscribing end to end: the main screen in
 * Chromium against the bridge host with an IMAP account on the project's
 * Dovecot. Mail is delivered with `doveadm save` and the server's state is
 * read back with `doveadm fetch`, independent of the program. One-click
 * unsubscribing goes to HTTPS probes on loopback with the run's test CA.
 */
import { readFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:https';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { deliverTestMail, fetchOnServer, syncPage } from './dovecotMail.ts';
import { freePort, launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { signInThroughScreen, startMailPeers, type MailPeers } from './mailFixtures.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

let peers: MailPeers;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;
let probe: Server;
let probePort: number;
const probeHits: { path: string; body: string; cookie: string | undefined; method: string }[] = [];
let savePath: string;

let minutes = 0;
function deliver(from: string, subject: string, extra: string[] = []): void {
  // Distinct dates an hour apart, so "the newest" is well defined.
  const date = new Date(Date.UTC(2026, 11, 1, 8) + ++minutes * 3_600_000).toUTCString();
  deliverTestMail(peers, { from, subject, date, extra });
}

function mailboxesOf(query: string[]): string[] {
  return fetchOnServer(peers, 'mailbox', query)
    .map((line) => line.trim())
    .sort();
}

const sync = () => syncPage(page);

/** Syncs until the check holds: local moves reach the server after their undo window. */
async function untilServer(check: () => string[], expected: string[]): Promise<void> {
  await expect
    .poll(
      async () => {
        await sync();
        return check();
      },
      { timeout: 30_000, interval: 1000 },
    )
    .toEqual(expected);
}

async function select(subject: string): Promise<void> {
  await page.getByRole('option', { name: new RegExp(subject) }).first().click();
  await page.locator('h2').filter({ hasText: subject }).first().waitFor();
}

const unsubscribeHeaders = (path: string) => [`List-Unsubscribe: <https://127.0.0.1:${probePort}${path}>`, 'List-Unsubscribe-Post: List-Unsubscribe=One-Click', 'Precedence: bulk'];

beforeAll(async () => {
  peers = await startMailPeers();
  const pki = join(peers.dir, 'pki');
  probe = createServer({ cert: await readFile(join(pki, 'server.pem')), key: await readFile(join(pki, 'server.key')) }, (request, response) => {
    let body = '';
    request.on('data', (chunk: Buffer) => (body += chunk.toString('utf8')));
    request.on('end', () => {
      probeHits.push({ path: request.url ?? '', body, cookie: request.headers.cookie, method: request.method ?? '' });
      response.statusCode = request.url === '/ok' ? 200 : 500;
      response.end(request.url === '/ok' ? 'abgemeldet' : 'Fehler');
    });
  });
  probePort = await freePort();
  await new Promise<void>((resolve) => probe.listen(probePort, '127.0.0.1', resolve));
  savePath = join(peers.dir, 'regeln-export.json');
  host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer, QUORVEL_TEST_SAVE_PATH: savePath } });
  browser = await launchChromium();
  await browser.context.addInitScript(() => localStorage.setItem('quorvel.language', 'de'));
  page = await browser.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  deliver('Regel-Shop <news@regel.example>', 'Regel Eins');
  for (const s of ['Sweep A', 'Sweep B', 'Sweep C']) deliver('Aufräumdienst <info@sweep.example>', s);
  for (const s of ['Liste eins', 'Liste zwei']) deliver('Angebote Newsletter <newsletter@abo.example>', s, unsubscribeHeaders('/ok'));
  for (const s of ['Kaputt eins', 'Kaputt zwei']) deliver('Aktion Newsletter <newsletter@kaputt.example>', s, unsubscribeHeaders('/kaputt'));
  await page.goto(host.url);
  await signInThroughScreen(page, peers);
  await page.getByRole('option', { name: /Regel Eins/ }).waitFor({ timeout: 30_000 });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  await new Promise<void>((resolve) => (probe ? probe.close(() => resolve()) : resolve()));
  await peers?.stop();
});

describe('mail rules, sweep rules and unsubscribing against Dovecot', () => {
  it('a rule made from a mail moves it into a new folder on the server at once, and later mail after the next sync', async () => {
    await select('Regel Eins');
    await page.locator('.commandbar').getByRole('button', { name: 'Regel erstellen' }).click();
    const dialog = page.getByRole('dialog', { name: 'Regel erstellen' });
    await dialog.getByRole('button', { name: 'Nur dieser Absender' }).waitFor();
    await expect.poll(() => dialog.getByRole('button', { name: 'Nur dieser Absender' }).getAttribute('aria-pressed')).toBe('true');
    await dialog.getByText('Trifft auf 1 Mail(s) im Posteingang zu').waitFor();
    await dialog.getByLabel('Name des neuen Ordners').fill('Regel/ordner');
    await dialog.getByRole('button', { name: 'Regel anlegen' }).click();
    await dialog.getByRole('alert').filter({ hasText: 'Der Ordnername darf keinen Schrägstrich enthalten.' }).waitFor();
    await dialog.getByLabel('Name des neuen Ordners').fill('Regelordner');
    await dialog.getByLabel('Anlegen in').selectOption({ label: '(oberste Ebene)' });
    await dialog.getByRole('button', { name: 'Regel anlegen' }).click();
    await page.locator('.toast-text').getByText('Regel „Mails von news@regel.example“ angelegt – passende Mails im Posteingang werden gleich bearbeitet').waitFor();
    await untilServer(() => mailboxesOf(['header', 'subject', 'Regel Eins']), ['Regelordner']);

    deliver('Regel-Shop <news@regel.example>', 'Regel Zwei');
    await untilServer(() => mailboxesOf(['header', 'subject', 'Regel Zwei']), ['Regelordner']);
  });

  it('exporting the rules and importing the same file again shows only the report', async () => {
    await select('Sweep A');
    await page.locator('.commandbar').getByRole('button', { name: 'Regel erstellen' }).click();
    await page.getByRole('button', { name: 'Vorhandene Regeln verwalten (1)' }).click();
    const manager = page.getByRole('dialog', { name: 'Regeln verwalten' });
    await manager.getByText('Absender „news@regel.example“ → Regelordner').waitFor();
    await manager.getByRole('button', { name: 'Exportieren ↓' }).click();
    await page.locator('.toast-text').getByText('1 Regeln exportiert').waitFor();
    const file = JSON.parse(await readFile(savePath, 'utf8'));
    expect(file).toMatchObject({ format: 'quorvel-rules', version: 2, rules: [{ name: 'Mails von news@regel.example', fromContains: ['news@regel.example'], folder: 'Regelordner' }] });

    await page.locator('[data-testid="rules-import-file"]').setInputFiles(savePath);
    await manager.getByText('1 gibt es schon (gleicher Name) – übersprungen.').waitFor();
    await expect(manager.locator('.rules-report p').allTextContents()).resolves.toEqual(['0 Regeln werden übernommen.', '1 gibt es schon (gleicher Name) – übersprungen.']);
    expect(await page.getByRole('button', { name: 'Übernehmen' }).count()).toBe(0);
    await manager.locator('.dialog-buttons').getByRole('button', { name: 'Schließen' }).click();
  });

  it('a keep-latest sweep rule leaves one mail of the sender in INBOX on the server', async () => {
    await select('Sweep A');
    if (!(await page.locator('.reader-more').isVisible())) await page.locator('.reader-actions').getByRole('button', { name: 'Mehr', exact: true }).click();
    await page.getByRole('button', { name: 'Aufräumen …' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'Aufräumen' });
    await dialog.getByText('3 Mails von diesem Absender in „Posteingang“').waitFor();
    await dialog.getByLabel('Nur die neueste behalten').check();
    await dialog.getByLabel('Immer nur die neueste behalten').check();
    await dialog.getByRole('button', { name: '2 Mails archivieren + Regel' }).click();
    await page.locator('.toast-text').getByText('2 Mails von info@sweep.example archiviert · Regel angelegt – läuft bei jedem Abgleich in der App').waitFor();
    await untilServer(() => mailboxesOf(['from', 'info@sweep.example']), ['Archive', 'Archive', 'INBOX']);

    // The rule keeps only the newest: a new mail sends the former newest away.
    deliver('Aufräumdienst <info@sweep.example>', 'Sweep D');
    await sync();
    const moved = await page.evaluate(async () => {
      const { engine } = (window as Any).__quorvelMail.services();
      const rules = await engine.sweeps.listSweepRules();
      return engine.sweeps.applySweepRules({ ids: rules.map((r: { id: string }) => r.id) });
    });
    expect(moved).toBe(1);
    await untilServer(() => mailboxesOf(['mailbox', 'INBOX', 'from', 'info@sweep.example']), ['INBOX']);
    expect(mailboxesOf(['mailbox', 'INBOX', 'header', 'subject', 'Sweep D'])).toEqual(['INBOX']);
  });

  it('"Abmelden" posts One-Click without cookies and says "Abgemeldet" only for a 2xx answer', async () => {
    await page.context().addCookies([{ name: 'sitzung', value: 'geheim', domain: '127.0.0.1', path: '/' }]);
    await page.locator('.commandbar').getByRole('button', { name: 'Aufräumen', exact: true }).click();
    await page.getByText('Abos und Newsletter …').click();
    const dialog = page.getByRole('dialog', { name: 'Abos und Newsletter' });
    await dialog.getByRole('tab', { name: /Alle automatischen Absender/ }).click();
    const good = dialog.locator('li[data-sender="newsletter@abo.example"]');
    await good.getByRole('button', { name: 'Abmelden' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Abmelden' }).click();
    await good.getByText('✓ Abgemeldet').waitFor();
    expect(probeHits.filter((h) => h.path === '/ok')).toEqual([{ path: '/ok', body: 'List-Unsubscribe=One-Click', cookie: undefined, method: 'POST' }]);

    const bad = dialog.locator('li[data-sender="newsletter@kaputt.example"]');
    await bad.getByRole('button', { name: 'Abmelden' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Abmelden' }).click();
    await expect.poll(() => probeHits.filter((h) => h.path === '/kaputt').length).toBe(1);
    await bad.getByText(/^✓ Abmeldung geöffnet$/).waitFor();
    expect(await bad.getByText('✓ Abgemeldet').count()).toBe(0);
  });
});

/**
 * Accounting systems end to end: the main screen in Chromium against the
 * bridge host with an IMAP account on the project's Dovecot, and the APIs of
 * Lexware Office and sevDesk as fakes over https on loopback (trusted through
 * the mail fixture's CA), their keys stored as the connection form stores
 * them. The side panel shows the sender as Lexware knows her, with her open
 * invoices; a PDF attachment goes to sevDesk from the reader's attachment
 * menu as one voucher. Every call goes through the desktop's own HTTP
 * facility (no browser origin reaches the fakes).
 */
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createFakeLexware, type FakeLexware } from '../src/business/testing/fakeLexware.ts';
import { createFakeSevdesk, type FakeSevdesk } from '../src/business/testing/fakeSevdesk.ts';
import { doveadm } from './dovecotMail.ts';
import { serveFake, type ServedFake, type TestPki } from './googleFakes.ts';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, mailWithFiles, signInThroughScreen, startMailPeers, type MailPeers } from './mailFixtures.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

const TOKEN = '0123456789abcdef0123456789abcdef';
const LEXWARE_KEY = 'lexware-key-e2e';

let peers: MailPeers;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;
let sevdesk: FakeSevdesk;
let lexware: FakeLexware;
let servers: ServedFake[] = [];

const toast = (text: string | RegExp) => page.locator('.toast-stack > *').filter({ hasText: text });
const row = (subject: string) => page.getByRole('option', { name: new RegExp(subject) }).first();

beforeAll(async () => {
  peers = await startMailPeers();
  const pki: TestPki = {
    dir: peers.dir,
    ca: readFileSync(peers.caFile),
    cert: readFileSync(join(peers.dir, 'pki', 'server.pem')),
    key: readFileSync(join(peers.dir, 'pki', 'server.key')),
    remove: async () => undefined,
  };
  sevdesk = createFakeSevdesk(TOKEN);
  // The service's limit measured at arrival, less what a first request's TLS setup may delay it on a busy machine.
  lexware = createFakeLexware(LEXWARE_KEY, Date.now, 300);
  lexware.contacts.push({ id: 'c-bea', archived: false, person: { firstName: 'Bea', lastName: 'Berger' }, emailAddresses: { business: ['bea@example.org'] } });
  lexware.vouchers.push({ id: 'v-1', voucherType: 'invoice', voucherStatus: 'overdue', contactId: 'c-bea', voucherNumber: 'RE-2026-0099', openAmount: 238, currency: 'EUR', dueDate: '2026-11-30T00:00:00.000+01:00' });
  servers = [await serveFake(pki, (request) => sevdesk.handle(request)), await serveFake(pki, (request) => lexware.handle(request))];

  host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer } });
  browser = await launchChromium();
  await browser.context.addInitScript(
    ({ sevdeskRoot, lexwareRoot }) => {
      sessionStorage.setItem('qvl-test-endpoints', JSON.stringify({ sevdesk: sevdeskRoot, lexwareApi: lexwareRoot, lexwareApp: lexwareRoot }));
      localStorage.setItem('quorvel.language', 'de');
      localStorage.setItem('tarvik-mail.setting.sender-screening', 'off');
    },
    { sevdeskRoot: servers[0]!.root, lexwareRoot: servers[1]!.root },
  );
  page = await browser.newPage();
  await page.setViewportSize({ width: 1500, height: 900 });
  doveadm(peers, ['save', '-u', E2E_ADDRESS, '-m', 'INBOX'], mailWithFiles('Rechnung März', [{ name: 'Rechnung-0412.pdf', type: 'application/pdf', data: '%PDF-1.4 Rechnung 0412' }]));
  await page.goto(host.url);
  await signInThroughScreen(page, peers);
  await row('Rechnung März').waitFor({ timeout: 30_000 });
  // The keys are secrets, stored as the connection form stores them; the CRM is built at the next start.
  await page.evaluate(
    async ({ token, key }) => {
      const core = (window as Any).__quorvelCore;
      await core.loadSecrets();
      await core.setSecret('crm-sevdesk', token);
      await core.setSecret('crm-lexware', key);
    },
    { token: TOKEN, key: LEXWARE_KEY },
  );
  await page.reload();
  await row('Rechnung März').waitFor({ timeout: 30_000 });
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  for (const server of servers) await server.close();
  await peers?.stop();
});

describe('accounting systems against Dovecot and loopback fakes', () => {
  it('the side panel shows the sender from Lexware Office with her open invoice and the source chip', async () => {
    await row('Rechnung März').click();
    const panel = page.getByRole('complementary', { name: 'Kundenleiste Lexware Office + sevDesk' });
    await panel.getByText('Bea Berger').first().waitFor({ timeout: 20_000 });
    await panel.getByText('Offene Rechnungen (1)').waitFor();
    expect(await panel.getByText('RE-2026-0099').isVisible()).toBe(true);
    expect(await panel.locator('.crm-chip').textContent()).toBe('Lexware Office');
    expect(new Set(lexware.received.map((r) => `${r.authorization}|${r.origin}`))).toEqual(new Set([`Bearer ${LEXWARE_KEY}|null`]));
  });

  it('„Als Beleg in sevDesk hochladen“ on a PDF attachment creates one voucher there', async () => {
    await row('Rechnung März').click();
    await page.getByRole('button', { name: 'Aktionen für den Anhang' }).click();
    await page.getByRole('menuitem', { name: 'Als Beleg in sevDesk hochladen' }).click();
    await toast('„Rechnung-0412.pdf“ als Beleg in sevDesk angelegt – dort prüfen und buchen').waitFor({ timeout: 20_000 });

    expect(sevdesk.vouchers).toHaveLength(1);
    expect(sevdesk.vouchers[0]).toMatchObject({ supplierName: 'Bea', description: 'Rechnung März', voucherDate: '15.12.2026', voucherType: 'VOU', status: 50 });
    const [file] = [...sevdesk.files.values()];
    expect(Buffer.from(file!.body).toString('utf8')).toContain('filename="Rechnung-0412.pdf"\r\nContent-Type: application/pdf\r\n\r\n%PDF-1.4 Rechnung 0412\r\n');
    // Only the desktop's own HTTP facility spoke to sevDesk, always with the raw token.
    expect(sevdesk.received.length).toBeGreaterThan(0);
    expect(new Set(sevdesk.received.map((r) => `${r.authorization}|${r.origin}`))).toEqual(new Set([`${TOKEN}|null`]));
  });
});

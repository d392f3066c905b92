/**
 * Accounting systems and SAP Sales Cloud end to end: the main screen in
 * Chromium against the bridge host with an IMAP account on the project's
 * Dovecot, and the APIs of Lexware Office, sevDesk, SAP Sales Cloud, WISO
 * MeinBüro and orgaMAX as fakes over https on loopback (trusted through the
 * mail fixture's CA), their keys stored as the connection form stores them.
 * The side panel shows the sender as Lexware knows her, with her open
 * invoices, and a sender known to SAP Sales Cloud and MeinBüro as the CRM
 * knows her, with MeinBüro's invoices appended; filing her mail in SAP
 * Sales Cloud carries the CSRF token; a PDF attachment goes to sevDesk from
 * the reader's attachment menu as one voucher; the connection check names
 * each system, and orgaMAX without an ownership id asks for it before
 * anything is sent. Every call goes through the desktop's own HTTP facility
 * (no browser origin reaches the fakes).
 */
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createFakeLexware, type FakeLexware } from '../src/business/testing/fakeLexware.ts';
import { createFakeOpenApiAccounting, type FakeOpenApiAccounting } from '../src/business/testing/fakeOpenApiAccounting.ts';
import { createFakeSapSalesCloud, type FakeSapSalesCloud } from '../src/business/testing/fakeSapSalesCloud.ts';
import { createFakeSevdesk, type FakeSevdesk } from '../src/business/testing/fakeSevdesk.ts';
import { doveadm } from './dovecotMail.ts';
import { serveFake, type ServedFake, type TestPki } from './googleFakes.ts';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, mailFrom, mailWithFiles, signInThroughScreen, startMailPeers, type MailPeers } from './mailFixtures.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

const TOKEN = '0123456789abcdef0123456789abcdef';
const LEXWARE_KEY = 'lexware-key-e2e';
const C4C = { tenant: 'https://my123456.crm.ondemand.com/', user: 'c4c-e2e', password: 'c4c-Pass-e2e' };
const MEINBUERO = { apiKey: 'mb-key-e2e', secret: 'mb-secret-e2e', ownershipId: 'own-e2e' };
const ORGAMAX = { apiKey: 'om-key-e2e', secret: 'om-secret-e2e', ownershipId: ' ' };
const SIOBHAN = "siobhan.o'neill@brandt.example";
const LABEL = 'Lexware Office + sevDesk + SAP Sales Cloud + WISO MeinBüro + orgaMAX';

let peers: MailPeers;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;
let sevdesk: FakeSevdesk;
let lexware: FakeLexware;
let c4c: FakeSapSalesCloud;
let meinbuero: FakeOpenApiAccounting;
let orgamax: FakeOpenApiAccounting;
let servers: ServedFake[] = [];

const toast = (text: string | RegExp) => page.locator('.toast-stack > *').filter({ hasText: text });
const row = (subject: string) => page.getByRole('option', { name: new RegExp(subject) }).first();
const panel = () => page.getByRole('complementary', { name: 'Kundenleiste ' + LABEL });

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
  c4c = createFakeSapSalesCloud(C4C.user, C4C.password);
  c4c.contacts.push({ ObjectID: 'OC1', ContactID: '1001', FirstName: 'Siobhan', LastName: "O'Neill", Email: SIOBHAN, Mobile: '+49 170 5', AccountID: '2001', AccountFormattedName: 'Brandt GmbH' });
  c4c.opportunities.push({ ObjectID: 'OP1', Name: 'Rahmenvertrag Brandt', ProspectPartyID: '2001', LifeCycleStatusCode: '1' });
  meinbuero = createFakeOpenApiAccounting(MEINBUERO.apiKey, MEINBUERO.secret, MEINBUERO.ownershipId);
  meinbuero.customers.push({ id: 11, number: 'K-1011', name: 'Brandt GmbH', email: 'info@brandt.example', contactPersons: [{ firstName: 'Siobhan', lastNAme: "O'Neill", email: SIOBHAN }] });
  meinbuero.invoices.push({ id: 901, number: 'MB-2026-0042', customerId: 11, outstandingAmount: 321, state: 'dunned', dueToDate: '2026-11-30T00:00:00' });
  orgamax = createFakeOpenApiAccounting(ORGAMAX.apiKey, ORGAMAX.secret, 'own-unused');
  const fakes = [sevdesk, lexware, c4c, meinbuero, orgamax];
  servers = await Promise.all(fakes.map((fake) => serveFake(pki, (request) => fake.handle(request))));

  host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer } });
  browser = await launchChromium();
  await browser.context.addInitScript(
    (roots) => {
      sessionStorage.setItem('qvl-test-endpoints', JSON.stringify(roots));
      localStorage.setItem('quorvel.language', 'de');
      localStorage.setItem('tarvik-mail.setting.sender-screening', 'off');
    },
    (([sd, lx, sc, mb, om]) => ({ sevdesk: sd, lexwareApi: lx, lexwareApp: lx, c4c: sc, meinbueroApi: mb, meinbueroApp: mb, orgamaxApi: om, orgamaxApp: om }))(servers.map((server) => server.root)),
  );
  page = await browser.newPage();
  await page.setViewportSize({ width: 1500, height: 900 });
  doveadm(peers, ['save', '-u', E2E_ADDRESS, '-m', 'INBOX'], mailWithFiles('Rechnung März', [{ name: 'Rechnung-0412.pdf', type: 'application/pdf', data: '%PDF-1.4 Rechnung 0412' }]));
  doveadm(peers, ['save', '-u', E2E_ADDRESS, '-m', 'INBOX'], mailFrom(`"Siobhan O'Neill" <${SIOBHAN}>`, 'Angebot Brandt', 'brandt-c4c-1'));
  await page.goto(host.url);
  await signInThroughScreen(page, peers);
  await row('Rechnung März').waitFor({ timeout: 30_000 });
  // The keys are secrets, stored as the connection form stores them; the CRM is built at the next start.
  await page.evaluate(
    async ({ token, key, c4cData, meinbueroData, orgamaxData }) => {
      const core = (window as Any).__quorvelCore;
      await core.loadSecrets();
      await core.setSecret('crm-sevdesk', token);
      await core.setSecret('crm-lexware', key);
      await core.setSecret('crm-c4c', JSON.stringify(c4cData));
      await core.setSecret('crm-meinbuero', JSON.stringify(meinbueroData));
      await core.setSecret('crm-orgamax', JSON.stringify(orgamaxData));
    },
    { token: TOKEN, key: LEXWARE_KEY, c4cData: C4C, meinbueroData: MEINBUERO, orgamaxData: ORGAMAX },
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
    await panel().getByText('Bea Berger').first().waitFor({ timeout: 20_000 });
    await panel().getByText('Offene Rechnungen (1)').waitFor({ timeout: 60_000 });
    expect(await panel().getByText('RE-2026-0099').isVisible()).toBe(true);
    expect(await panel().locator('.crm-chip').textContent()).toBe('Lexware Office');
    expect(new Set(lexware.received.map((r) => `${r.authorization}|${r.origin}`))).toEqual(new Set([`Bearer ${LEXWARE_KEY}|null`]));
  }, 120_000);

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

  it("a sender known to SAP Sales Cloud and MeinBüro shows the CRM contact with MeinBüro's invoice; filing her mail carries the CSRF token", async () => {
    await row('Angebot Brandt').click();
    await panel().getByText("Siobhan O'Neill").first().waitFor({ timeout: 30_000 });
    await panel().getByText('Offene Rechnungen (1)').waitFor();
    expect(await panel().getByText('MB-2026-0042').isVisible()).toBe(true);
    expect(await panel().getByText('Rahmenvertrag Brandt').isVisible()).toBe(true);
    expect(await panel().locator('.crm-chip').textContent()).toBe('SAP Sales Cloud');
    // The address with its quote reached both services as it is.
    expect(c4c.calls('GET', /ContactCollection$/).map((call) => call.query.$filter)).toContain(`Email eq 'siobhan.o''neill@brandt.example'`);
    expect(meinbuero.calls('GET', '/openapi/customer').map((call) => call.query.search)).toContain(SIOBHAN);

    await panel().getByRole('button', { name: /Mail in SAP Sales Cloud ablegen/ }).click();
    await toast('Mail in SAP Sales Cloud abgelegt').waitFor({ timeout: 20_000 });
    expect(c4c.emails).toHaveLength(1);
    expect(c4c.emails[0]).toMatchObject({ SubjectName: 'Angebot Brandt', AccountID: '2001', MessageFromEmailURI: SIOBHAN });
    expect((c4c.emails[0]!.EmailNotes as { Text: string }[])[0]!.Text).toContain('Message-ID: <brandt-c4c-1@example.org>');
    const [post] = c4c.calls('POST', /EMailCollection$/);
    expect(post!.headers['x-csrf-token']).toBe(c4c.tokens.at(-1));
    expect(new Set(c4c.received.map((r) => `${r.authorization}|${r.origin}`))).toEqual(new Set([`Basic ${Buffer.from(`${C4C.user}:${C4C.password}`).toString('base64')}|null`]));
    expect(new Set(meinbuero.received.map((r) => r.origin))).toEqual(new Set([null]));
  });

  it("„Verbindungen prüfen“ names SAP Sales Cloud and MeinBüro, and asks for orgaMAX's ownership id without calling it", async () => {
    const dialog = page.getByRole('dialog', { name: 'Einstellungen' });
    await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
    await dialog.getByRole('button', { name: 'Verbindungen prüfen', exact: true }).first().click();
    await dialog.getByRole('button', { name: 'Alle prüfen' }).click();
    const expected = [
      ['crm:2', 'ok', 'Angemeldet als c4c-e2e · my123456'],
      ['crm:3', 'ok', 'Angemeldet als WISO MeinBüro · 1'],
      ['crm:4', 'fail', 'Bitte die Ownership-ID eintragen.'],
    ];
    for (const [id, state, detail] of expected) {
      const check = dialog.locator(`[data-check="${id}"]`);
      await expect.poll(() => check.getAttribute('data-state'), { timeout: 30_000 }).toBe(state);
      expect(await check.locator('.connection-detail').textContent()).toBe(detail);
    }
    expect(orgamax.received).toEqual([]);
    // One token served every MeinBüro call so far.
    expect(meinbuero.tokens).toHaveLength(1);
    await page.keyboard.press('Escape');
  });
});

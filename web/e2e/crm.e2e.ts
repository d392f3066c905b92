/**
 * The CRM and the telephony end to end: the main screen in Chromium against
 * the bridge host with an IMAP account on the project's Dovecot and the
 * SMTP sink, Odoo's standard API and the Telmora iT Caller ID service as
 * fakes over https on loopback (trusted through the mail fixture's CA), set
 * up the way a user's stored settings are and reached only through the
 * desktop's own HTTP facility. The customer side panel beside the open mail,
 * filing from it, the auto-log after a send, CRM suggestions in „An“, the
 * pairing and a refused dial, and the connection checks.
 */
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createFakeOdoo, type FakeOdoo } from '../src/business/testing/fakeOdoo.ts';
import { createFakeTelmora, type FakeTelmora } from '../src/chat/testing/fakeTelmora.ts';
import { deliverTestMail } from './dovecotMail.ts';
import { serveFake, type ServedFake, type TestPki } from './googleFakes.ts';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, E2E_DOMAIN, signInThroughScreen, startMailPeers, type MailPeers } from './mailFixtures.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

const PARTNER = 'h.brandt@brandt.example';
const COLLEAGUE = 'kollege@' + E2E_DOMAIN;
// A contact person Odoo knows and the mailbox does not: Helena's own address is
// already a local suggestion (her mail is in the inbox), and a local hit wins.
const CRM_ONLY = 'j.brandt@brandt.example';

let peers: MailPeers;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;
let odoo: FakeOdoo;
let telmora: FakeTelmora;
let servers: ServedFake[] = [];

const toast = (text: string | RegExp) => page.locator('.toast-stack > *').filter({ hasText: text });
const row = (subject: string) => page.getByRole('option', { name: new RegExp(subject) }).first();
const panel = () => page.getByRole('complementary', { name: 'Kundenleiste Odoo' });
const settings = () => page.getByRole('dialog', { name: 'Einstellungen' });

async function openSettingsAt(section: string): Promise<void> {
  await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
  await settings().getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: section }).click();
}

function seedOdoo(fake: FakeOdoo): void {
  fake.tables['res.partner']!.push(
    { id: 10, name: 'Brandt GmbH', email: 'info@brandt.example', is_company: true },
    { id: 11, name: 'Helena Brandt', email: PARTNER, phone: '+49 30 1234567', function: 'Partnerin', parent_id: [10, 'Brandt GmbH'], parent_name: 'Brandt GmbH', commercial_partner_id: [10, 'Brandt GmbH'] },
    // A colleague the CRM knows too: the auto-log must still leave them out.
    { id: 12, name: 'Kollege', email: COLLEAGUE },
    { id: 13, name: 'Jonas Brandt', email: CRM_ONLY, parent_id: [10, 'Brandt GmbH'], parent_name: 'Brandt GmbH', commercial_partner_id: [10, 'Brandt GmbH'] },
  );
  fake.tables['crm.lead']!.push({ id: 20, name: 'Rahmenvertrag 2027', partner_id: [10, 'Brandt GmbH'], active: true, probability: 30, expected_revenue: 12000 });
  const due = (days: number) => new Date(Date.now() + days * 86_400_000).toISOString().slice(0, 10);
  fake.tables['account.move']!.push(
    { id: 30, name: 'RE/2026/0412', partner_id: [10, 'Brandt GmbH'], move_type: 'out_invoice', state: 'posted', payment_state: 'not_paid', amount_residual: 1190, currency_id: [1, 'EUR'], invoice_date_due: due(-23) },
    { id: 31, name: 'RE/2026/0467', partner_id: [11, 'Helena Brandt'], move_type: 'out_invoice', state: 'posted', payment_state: 'partial', amount_residual: 500, currency_id: [1, 'EUR'], invoice_date_due: due(9) },
  );
}

beforeAll(async () => {
  peers = await startMailPeers();
  const pki: TestPki = {
    dir: peers.dir,
    ca: readFileSync(peers.caFile),
    cert: readFileSync(join(peers.dir, 'pki', 'server.pem')),
    key: readFileSync(join(peers.dir, 'pki', 'server.key')),
    remove: async () => undefined,
  };
  odoo = createFakeOdoo({ db: 'firma', login: E2E_ADDRESS, apiKey: 'odoo-key-e2e' });
  seedOdoo(odoo);
  telmora = createFakeTelmora();
  telmora.dialAnswers.set('+49301234567', { status: 422, body: { ok: false, grund: 'gesperrt' } });
  const odooServer = await serveFake(pki, (request) => odoo.handle(request));
  const telmoraServer = await serveFake(pki, (request) => telmora.handle(request));
  servers = [odooServer, telmoraServer];

  host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer } });
  browser = await launchChromium();
  await browser.context.addInitScript(
    ({ odooRoot, telmoraRoot, login }) => {
      sessionStorage.setItem('qvl-test-endpoints', JSON.stringify({ telmora: telmoraRoot }));
      localStorage.setItem('quorvel.language', 'de');
      localStorage.setItem('quorvel.pref.undoSeconds', '1');
      localStorage.setItem('tarvik-mail.setting.sender-screening', 'off');
      localStorage.setItem('tarvik-mail.setting.odoo-url', odooRoot);
      localStorage.setItem('tarvik-mail.setting.odoo-mode', 'standard');
      localStorage.setItem('tarvik-mail.setting.odoo-db', 'firma');
      localStorage.setItem('tarvik-mail.setting.odoo-login', login);
    },
    { odooRoot: odooServer.root, telmoraRoot: telmoraServer.root, login: E2E_ADDRESS },
  );
  page = await browser.newPage();
  await page.setViewportSize({ width: 1500, height: 900 });
  deliverTestMail(peers, { from: 'Helena Brandt <' + PARTNER + '>', subject: 'Angebot Brandt' });
  await page.goto(host.url);
  await signInThroughScreen(page, peers);
  await row('Angebot Brandt').waitFor({ timeout: 30_000 });
  // The Odoo key is a secret, stored as the connection form stores it; the CRM is built at the next start.
  await page.evaluate(async () => {
    const core = (window as Any).__quorvelCore;
    await core.loadSecrets();
    await core.setSecret('odoo-api-key', 'odoo-key-e2e');
  });
  await page.reload();
  await row('Angebot Brandt').waitFor({ timeout: 30_000 });
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  for (const server of servers) await server.close();
  await peers?.stop();
});

describe('CRM and telephony against Dovecot, the SMTP sink and loopback fakes', () => {
  it('a mail from a known partner shows the panel, and filing it twice posts once', async () => {
    await row('Angebot Brandt').click();
    await panel().getByText('Helena Brandt').first().waitFor({ timeout: 20_000 });
    expect(await panel().getByText('Partnerin · Brandt GmbH').isVisible()).toBe(true);
    await panel().getByText('Offene Rechnungen (2)').waitFor();
    await panel().getByText('Offene Leads (1)').waitFor();
    expect(await panel().getByText('Rahmenvertrag 2027').isVisible()).toBe(true);

    await panel().getByRole('button', { name: /Mail in Odoo ablegen/ }).click();
    await toast('Mail in Odoo abgelegt').waitFor();
    await panel().getByRole('button', { name: /Mail in Odoo ablegen/ }).click();
    await toast('Mail lag bereits in Odoo').waitFor();
    expect(odoo.tables['mail.message']!.filter((m) => m.res_id === 11 && m.message_type === 'email')).toHaveLength(1);
  });

  it('a snippet in a mail to the partner takes her first name and company from Odoo', async () => {
    await page.getByRole('button', { name: 'Neue E-Mail', exact: true }).click();
    const compose = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
    const before = odoo.calls.length;
    // The address alone: the name for „Hallo {vorname}“ can only come from the CRM.
    await compose.getByLabel('An', { exact: true }).fill(PARTNER);
    await compose.getByLabel('Betreff', { exact: true }).fill('Nachfrage Brandt');
    const text = compose.getByRole('textbox', { name: 'Nachricht' });
    // The contact is asked once the address stands still; until its answer is in, the placeholders stay.
    await expect.poll(() => odoo.calls.slice(before).some((call) => call.model === 'res.partner' && JSON.stringify(call.args).includes(PARTNER)), { timeout: 10_000 }).toBe(true);
    await expect
      .poll(async () => {
        await text.click();
        await page.keyboard.press('Control+A');
        await page.keyboard.press('Delete');
        await page.keyboard.type(';nachfassen');
        await page.keyboard.press('Enter');
        return text.innerText();
      }, { timeout: 10_000 })
      .toContain('Vorschlag für Brandt GmbH');
    expect(await text.innerText()).toContain('Hallo Helena,');
    // Not sent: a mail to the partner would be filed by the next test's auto-log.
    await compose.getByRole('button', { name: 'Verwerfen', exact: true }).click();
    await compose.waitFor({ state: 'detached' });
  });

  it('with the auto-log on, a mail to the partner and a colleague is filed once after the undo time, for the partner only', async () => {
    await page.evaluate(() => localStorage.setItem('quorvel.pref.crmAutoLog', 'on'));
    await page.getByRole('button', { name: 'Neue E-Mail', exact: true }).click();
    const compose = page.getByRole('dialog').filter({ has: page.getByRole('button', { name: 'Senden', exact: true }) });
    const to = compose.getByLabel('An', { exact: true });
    // A partner's name typed in „An“ is offered with the company from Odoo.
    await to.pressSequentially('Jonas');
    const offer = compose.getByRole('option').filter({ hasText: CRM_ONLY });
    await offer.waitFor({ timeout: 15_000 });
    expect(await offer.textContent()).toContain('Jonas Brandt (Brandt GmbH)');
    await to.fill(`${PARTNER}, ${COLLEAGUE}`);
    await compose.getByLabel('Betreff', { exact: true }).fill('Vertrag Brandt');
    await compose.getByRole('textbox', { name: 'Nachricht' }).click();
    // No word that asks for an attachment („anbei“ would stop the send with a question).
    await page.keyboard.type('Hier der Vertragsentwurf zur Durchsicht.');
    await compose.getByRole('button', { name: 'Senden', exact: true }).click();
    await expect.poll(() => peers.received.filter((m) => m.data.includes('Vertrag Brandt')).length, { timeout: 30_000 }).toBe(1);
    await toast('In Odoo abgelegt: 1 Kontakt').waitFor({ timeout: 20_000 });
    const filed = odoo.tables['mail.message']!.filter((m) => String(m.subject) === 'Vertrag Brandt');
    expect(filed.map((m) => m.res_id)).toEqual([11]);
    expect(String(filed[0]!.message_id)).toMatch(/^<sent-.+@mail\.quorvel\.app>$/);
  });

  it('pairs in „Telefonie“, and a dial refused "gesperrt" says so and opens the tel: link', async () => {
    await openSettingsAt('Telefonie');
    const code = settings().getByLabel('Kopplungscode');
    await code.fill('k7q2');
    expect(await settings().getByRole('button', { name: 'Verbinden' }).isDisabled()).toBe(true);
    await code.fill('k7q2m9');
    expect(await code.inputValue()).toBe('K7Q2M9');
    await settings().getByRole('button', { name: 'Verbinden' }).click();
    await settings().getByText('Verbunden: Anna Admin · Firma GmbH').waitFor();
    await settings().getByRole('button', { name: 'Abbrechen' }).click();

    const before = (await page.evaluate(() => (window as Any).__quorvel.invoke('__opened') as Promise<string[]>)).length;
    await row('Angebot Brandt').click();
    await panel().getByRole('link', { name: /\+49 30 1234567/ }).click();
    await toast('Diese Rufnummer ist gesperrt. Es wird über die Webex-App gewählt.').waitFor();
    await expect
      .poll(async () => (await page.evaluate(() => (window as Any).__quorvel.invoke('__opened') as Promise<string[]>)).slice(before))
      .toEqual(['tel:+49301234567']);
    expect(telmora.received.filter((r) => r.path === '/api/waehlen').map((r) => r.body)).toEqual([{ nummer: '+49301234567', name: 'Helena Brandt' }]);
  });

  it('„Verbindungen prüfen“ lists Odoo and Telmora iT Caller ID', async () => {
    await openSettingsAt('Verbindungen prüfen');
    await settings().getByRole('button', { name: 'Alle prüfen' }).click();
    await settings().getByText('Angemeldet als Anna Admin').waitFor({ timeout: 20_000 });
    await settings().getByText('Firma GmbH: 0 Anrufe gelesen').waitFor({ timeout: 20_000 });
    await settings().getByRole('button', { name: 'Abbrechen' }).click();
  });
});

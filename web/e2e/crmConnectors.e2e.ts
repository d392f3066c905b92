/**
 * CRM and ERP connectors end to end: the main screen in Chromium against
 * the bridge host with an IMAP account on the project's Dovecot, and the
 * APIs of corvida, Pipedrive, HubSpot, weclapp, bexio and Lexware Office as
 * fakes over https on loopback (trusted through the mail fixture's CA),
 * their keys and the weclapp tenant stored as the connection form stores
 * them. Each sender is known to one or two of them: the side panel shows
 * the CRM's contact (with an accounting system's invoices appended) and
 * names its source; filing a mail twice in Pipedrive or corvida finds the
 * first one; a contact saved in the contacts view reaches the systems
 * ticked there. Every call goes through the desktop's own HTTP facility
 * (no browser origin reaches the fakes).
 */
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createFakeBexio, type FakeBexio } from '../src/business/testing/fakeBexio.ts';
import { createFakeCorvida, type FakeCorvida } from '../src/business/testing/fakeCorvida.ts';
import { createFakeHubspot, type FakeHubspot } from '../src/business/testing/fakeHubspot.ts';
import { createFakeLexware, type FakeLexware } from '../src/business/testing/fakeLexware.ts';
import { createFakePipedrive, type FakePipedrive } from '../src/business/testing/fakePipedrive.ts';
import type { FakeCall } from '../src/business/testing/fakeVendor.ts';
import { createFakeWeclapp, type FakeWeclapp } from '../src/business/testing/fakeWeclapp.ts';
import { doveadm } from './dovecotMail.ts';
import { serveFake, type ServedFake, type TestPki } from './googleFakes.ts';
import { launchChromium, startBridge, type BridgeHost, type ChromiumSession } from './harness.ts';
import { E2E_ADDRESS, mailFrom, signInThroughScreen, startMailPeers, type MailPeers } from './mailFixtures.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

const KEYS = { corvida: 'cvk_e2e', pipedrive: 'pd-e2e-token', hubspot: 'pat-eu1-e2e', weclapp: 'wc-e2e-token', bexio: 'bexio-e2e-token', lexware: 'lexware-e2e-key' };
const LABEL = 'corvida + Pipedrive + HubSpot + weclapp + bexio + Lexware Office';

let peers: MailPeers;
let host: BridgeHost;
let browser: ChromiumSession;
let page: Page;
let corvida: FakeCorvida;
let pipedrive: FakePipedrive;
let hubspot: FakeHubspot;
let weclapp: FakeWeclapp;
let bexio: FakeBexio;
let lexware: FakeLexware;
let servers: ServedFake[] = [];

const toast = (text: string | RegExp) => page.locator('.toast-stack > *').filter({ hasText: text });
const row = (subject: string) => page.getByRole('option', { name: new RegExp(subject) }).first();
const panel = () => page.getByRole('complementary', { name: 'Kundenleiste ' + LABEL });

/** The side panel of the mail with this subject, once it shows this name. */
async function openPanel(subject: string, name: string): Promise<void> {
  await row(subject).click();
  await panel().getByText(name).first().waitFor({ timeout: 30_000 });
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
  corvida = createFakeCorvida(KEYS.corvida);
  corvida.contacts.push({ id: 'k_7', version: 1, name: 'Dora Dietz', email: 'dora@dietz.example', timeline: { upcoming: [{ title: 'Umbau Dietz', ref: { type: 'deal', id: 'd_7' } }], past: [] } });
  pipedrive = createFakePipedrive(KEYS.pipedrive);
  pipedrive.persons.push({ id: 11, name: 'Helena Brandt', org_id: 5, emails: [{ value: 'helena@brandt.example', primary: true }], phones: [] });
  pipedrive.organizations.push({ id: 5, name: 'Brandt GmbH' });
  pipedrive.deals.push({ id: 70, title: 'Rahmenvertrag 2027', person_id: 11, status: 'open' });
  hubspot = createFakeHubspot(KEYS.hubspot);
  hubspot.contacts.push({ id: '301', properties: { firstname: 'Carla', lastname: 'Conrad', email: 'carla@conrad.example', company: 'Conrad KG' } });
  hubspot.deals.push({ id: '401', properties: { dealname: 'Wartung Conrad', hs_is_closed: 'false' } });
  hubspot.associations.set('contacts:301', ['401']);
  weclapp = createFakeWeclapp(KEYS.weclapp);
  weclapp.customers.push({ id: 'w1', partyType: 'PERSON', firstName: 'Wim', lastName: 'Weber', company: 'Weber & Söhne', email: "wim.o'weber@weber.example" });
  weclapp.opportunities.push({ id: 'o1', customerId: 'w1', name: 'Ausbau Lager' });
  bexio = createFakeBexio(KEYS.bexio);
  bexio.contacts.push({ id: 8, contact_type_id: 2, name_1: 'Huber', name_2: 'Beat', mail: 'beat@huber.example' });
  bexio.invoices.push({ id: 80, contact_id: 8, document_nr: 'RE-00080', title: 'Beratung', kb_item_status_id: 8, total: '450.00', is_valid_to: '2026-12-01' });
  // The spacing of Lexware's requests is the unit test's matter: measured at arrival over six
  // servers' TLS set-ups on a busy machine, it would only make this test flaky.
  lexware = createFakeLexware(KEYS.lexware, Date.now, 0);
  lexware.contacts.push({ id: 'c-hb', archived: false, person: { firstName: 'Helena', lastName: 'Brandt' }, emailAddresses: { business: ['helena@brandt.example'] } });
  lexware.vouchers.push({ id: 'v-9', voucherType: 'invoice', voucherStatus: 'overdue', contactId: 'c-hb', voucherNumber: 'RE-2026-0123', openAmount: 990, currency: 'EUR', dueDate: '2026-11-30T00:00:00.000+01:00' });
  const fakes = [corvida, pipedrive, hubspot, weclapp, bexio, lexware];
  servers = await Promise.all(fakes.map((fake) => serveFake(pki, (request) => fake.handle(request))));

  host = await startBridge({ env: { SSL_CERT_FILE: peers.caFile, QUORVEL_DNS_SERVER: peers.dnsServer } });
  browser = await launchChromium();
  const [cv, pd, hs, wc, bx, lx] = servers.map((server) => server.root);
  await browser.context.addInitScript(
    (roots) => {
      sessionStorage.setItem('qvl-test-endpoints', JSON.stringify(roots));
      localStorage.setItem('quorvel.language', 'de');
      localStorage.setItem('tarvik-mail.setting.sender-screening', 'off');
    },
    { corvida: cv, pipedriveApi: pd, hubspotApi: hs, hubspotApp: hs, weclapp: wc, bexioApi: bx, bexioOffice: bx, lexwareApi: lx, lexwareApp: lx },
  );
  page = await browser.newPage();
  await page.setViewportSize({ width: 1500, height: 900 });
  const mails = [
    mailFrom('Helena Brandt <helena@brandt.example>', 'Angebot Brandt', 'brandt-1'),
    mailFrom('Carla Conrad <carla@conrad.example>', 'Wartung Conrad', 'conrad-1'),
    mailFrom(`"Wim O'Weber" <wim.o'weber@weber.example>`, 'Lager Weber', 'weber-1'),
    mailFrom('Beat Huber <beat@huber.example>', 'Rechnung Huber', 'huber-1'),
    mailFrom('Dora Dietz <dora@dietz.example>', 'Umbau Dietz', 'dietz-1'),
  ];
  for (const mail of mails) doveadm(peers, ['save', '-u', E2E_ADDRESS, '-m', 'INBOX'], mail);
  await page.goto(host.url);
  await signInThroughScreen(page, peers);
  await row('Angebot Brandt').waitFor({ timeout: 30_000 });
  // Keys are secrets and the weclapp tenant a setting, stored as the connection form stores them; the CRM is built at the next start.
  await page.evaluate(async (keys) => {
    const core = (window as Any).__quorvelCore;
    await core.loadSecrets();
    for (const [kind, key] of Object.entries(keys)) await core.setSecret('crm-' + kind, key);
    localStorage.setItem('tarvik-mail.setting.crm-weclapp-tenant', 'firma');
  }, KEYS);
  await page.reload();
  await row('Angebot Brandt').waitFor({ timeout: 30_000 });
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await host?.stop();
  for (const server of servers) await server.close();
  await peers?.stop();
});

describe('CRM and ERP connectors against Dovecot and loopback fakes', () => {
  it("the panel shows Pipedrive's contact with Lexware's open invoice appended, and filing the mail twice finds the first note", async () => {
    await openPanel('Angebot Brandt', 'Helena Brandt');
    await panel().getByText('Offene Deals (1)').waitFor({ timeout: 20_000 });
    await panel().getByText('Offene Rechnungen (1)').waitFor({ timeout: 20_000 });
    expect(await panel().getByText('Rahmenvertrag 2027').isVisible()).toBe(true);
    expect(await panel().getByText('RE-2026-0123').isVisible()).toBe(true);
    expect(await panel().locator('.crm-chip').textContent()).toBe('Pipedrive');

    await panel().getByRole('button', { name: /Mail in Pipedrive ablegen/ }).click();
    await toast('Mail in Pipedrive abgelegt').waitFor({ timeout: 20_000 });
    await panel().getByRole('button', { name: /Mail in Pipedrive ablegen/ }).click();
    await toast('Mail lag bereits in Pipedrive').waitFor({ timeout: 20_000 });
    expect(pipedrive.notes.filter((note) => note.person_id === 11)).toHaveLength(1);
    expect(String(pipedrive.notes[0]!.content)).toContain('brandt-1@example.org');
  });

  it('a sender only HubSpot knows shows with her open deal and the HubSpot chip', async () => {
    await openPanel('Wartung Conrad', 'Carla Conrad');
    await panel().getByText('Offene Deals (1)').waitFor({ timeout: 20_000 });
    expect(await panel().getByText('Wartung Conrad', { exact: true }).isVisible()).toBe(true);
    expect(await panel().locator('.crm-chip').textContent()).toBe('HubSpot');
    expect(hubspot.calls('POST', '/crm/v3/objects/contacts/search').map((call) => call.body)).toContainEqual(
      expect.objectContaining({ filterGroups: [{ filters: [{ propertyName: 'email', operator: 'EQ', value: 'carla@conrad.example' }] }] }),
    );
  });

  it("a weclapp customer whose address holds a quote is looked up with the address unchanged, and shows with the customer's opportunity", async () => {
    await openPanel('Lager Weber', 'Wim Weber');
    await panel().getByText('Verkaufschancen (1)').waitFor({ timeout: 20_000 });
    expect(await panel().getByText('Ausbau Lager').isVisible()).toBe(true);
    expect(await panel().locator('.crm-chip').textContent()).toBe('weclapp');
    expect(weclapp.calls('GET', '/webapp/api/v1/customer').map((call) => call.query['email-eq'])).toContain("wim.o'weber@weber.example");
  });

  it('a sender only bexio knows shows with her open invoice in francs', async () => {
    await openPanel('Rechnung Huber', 'Beat Huber');
    await panel().getByText('Offene Rechnungen (1)').waitFor({ timeout: 20_000 });
    expect(await panel().getByText('RE-00080 · Beratung').isVisible()).toBe(true);
    expect(await panel().locator('.crm-chip').textContent()).toBe('bexio');
  });

  it('a sender only corvida knows shows with her deal; filing the mail twice is refused as a repeat by its idempotency key', async () => {
    await openPanel('Umbau Dietz', 'Dora Dietz');
    await panel().getByText('Verkaufschancen (1)').waitFor({ timeout: 20_000 });
    expect(await panel().locator('.crm-chip').textContent()).toBe('corvida');
    await panel().getByRole('button', { name: /Mail in corvida ablegen/ }).click();
    await toast('Mail in corvida abgelegt').waitFor({ timeout: 20_000 });
    await panel().getByRole('button', { name: /Mail in corvida ablegen/ }).click();
    await toast('Mail lag bereits in corvida').waitFor({ timeout: 20_000 });
    expect(corvida.activities).toHaveLength(1);
    const keys = corvida.calls('POST', '/v1/activities').map((call) => call.headers['idempotency-key']);
    expect(keys).toHaveLength(2);
    expect(keys[0]).toMatch(/^qvl-mail-[0-9a-f]{16}-\d+$/);
    expect(keys[1]).toBe(keys[0]);
  });

  it('a new contact saved „Auch in HubSpot“ and „Auch in weclapp“ reaches both', async () => {
    await page.getByRole('navigation', { name: 'Bereiche' }).getByRole('button', { name: 'Kontakte' }).click();
    const view = page.locator('.contacts-view');
    await view.getByRole('button', { name: 'Neuer Kontakt' }).click();
    const editor = view.getByRole('form', { name: 'Neuer Kontakt' });
    await editor.getByRole('textbox', { name: 'Vorname', exact: true }).fill('Jan');
    await editor.getByRole('textbox', { name: 'Nachname', exact: true }).fill('Neumann');
    await editor.getByRole('textbox', { name: 'Firma', exact: true }).fill('Neu & Co');
    await editor.getByLabel('E-Mail-Adressen (mehrere mit Komma)').fill('jan@neu.example');
    await editor.getByRole('checkbox', { name: 'Auch in HubSpot anlegen' }).check();
    await editor.getByRole('checkbox', { name: 'Auch in weclapp anlegen' }).check();
    await editor.getByRole('button', { name: 'Speichern' }).click();
    await toast('In HubSpot angelegt').waitFor({ timeout: 20_000 });
    await toast('In weclapp angelegt').waitFor({ timeout: 20_000 });
    expect(hubspot.contacts.at(-1)!.properties).toEqual({ firstname: 'Jan', lastname: 'Neumann', email: 'jan@neu.example', company: 'Neu & Co' });
    expect(weclapp.contacts.at(-1)).toMatchObject({ partyType: 'PERSON', firstName: 'Jan', lastName: 'Neumann', email: 'jan@neu.example', company: 'Neu & Co' });
  });

  it('every system was asked with its own key and without a browser origin', () => {
    const seen = (calls: FakeCall[], header: (call: FakeCall) => string | undefined) => new Set(calls.map((call) => `${header(call)}|${call.origin}`));
    expect(seen(corvida.received, (c) => c.headers.authorization)).toEqual(new Set([`Bearer ${KEYS.corvida}|null`]));
    expect(seen(pipedrive.received, (c) => c.headers['x-api-token'])).toEqual(new Set([`${KEYS.pipedrive}|null`]));
    expect(seen(hubspot.received, (c) => c.headers.authorization)).toEqual(new Set([`Bearer ${KEYS.hubspot}|null`]));
    expect(seen(weclapp.received, (c) => c.headers.authenticationtoken)).toEqual(new Set([`${KEYS.weclapp}|null`]));
    expect(seen(bexio.received, (c) => c.headers.authorization)).toEqual(new Set([`Bearer ${KEYS.bexio}|null`]));
    expect(new Set(lexware.received.map((r) => `${r.authorization}|${r.origin}`))).toEqual(new Set([`Bearer ${KEYS.lexware}|null`]));
  });
});

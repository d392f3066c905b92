/**
 * The CRM connection forms end to end: a Microsoft 365 account in Chromium
 * against the bridge host (fake identity platform and Graph), with fakes of
 * Pipedrive, weclapp, an Odoo, Zoho's accounts and Books, SAP Sales Cloud
 * and Business Central over https on loopback, and a SAP Service Layer
 * whose certificate the program does not trust. In the settings
 * section „CRM & ERP“ a user adds systems through their forms: a key is
 * checked against the vendor before anything is stored and is stored
 * trimmed, an Odoo address pasted from the browser is reduced to the base
 * address and its database, and removing a system clears all it stored;
 * the try-out search then finds a contact in what was just connected, and
 * a Zoho CRM connected through its form gives the reader's side panel the
 * sender found there.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeGraph } from '../src/backends/graph/testing/fakeGraph.ts';
import { FakeMsIdentity } from '../src/backends/graph/testing/fakeMsIdentity.ts';
import { createFakeBusinessCentral } from '../src/business/testing/fakeBusinessCentral.ts';
import { createFakeOdoo } from '../src/business/testing/fakeOdoo.ts';
import { createFakePipedrive } from '../src/business/testing/fakePipedrive.ts';
import { createFakeSapB1 } from '../src/business/testing/fakeSapB1.ts';
import { createFakeSapSalesCloud } from '../src/business/testing/fakeSapSalesCloud.ts';
import { createFakeWeclapp } from '../src/business/testing/fakeWeclapp.ts';
import { createFakeZohoAccounts, createFakeZohoBooks } from '../src/business/testing/fakeZoho.ts';
import { createFakeZohoCrm } from '../src/business/testing/fakeZohoCrm.ts';
import { makePki, serveFake, type ServedFake, type TestPki } from './googleFakes.ts';
import { signInWithMicrosoft, startMicrosoftDesktop, type MicrosoftDesktop } from './msSignIn.ts';

type Any = any; // eslint-disable-line @typescript-eslint/no-explicit-any

const PIPEDRIVE_KEY = 'pd-form-token';
const WECLAPP_KEY = 'wc-form-token';

let desktop: MicrosoftDesktop;
let page: Page;
let odooServer: ServedFake;
const identity = new FakeMsIdentity();
const graph = new FakeGraph();
const pipedrive = createFakePipedrive(PIPEDRIVE_KEY);
pipedrive.persons.push({ id: 11, name: 'Helena Brandt', org_id: 5, emails: [{ value: 'helena@brandt.example', primary: true }], phones: [] });
pipedrive.organizations.push({ id: 5, name: 'Brandt GmbH' });
const weclapp = createFakeWeclapp(WECLAPP_KEY);
const c4c = createFakeSapSalesCloud('c4c-user', 'c4c-pass');
const bc = createFakeBusinessCentral('produktion');
const odoo = createFakeOdoo({ db: 'x', login: 'anna@firma.example', apiKey: 'odoo-key' });
// A Zoho account in the US data centre; the accounts service and Books share one server, the data centre is the path's first segment.
const zohoAccounts = createFakeZohoAccounts({ dc: 'com', clientId: '1000.E2ECLIENT', clientSecret: 'zoho-geheim' });
const zohoBooks = createFakeZohoBooks(zohoAccounts);
const zohoCrm = createFakeZohoCrm(zohoAccounts);
zohoCrm.org.push({ id: '4711', company_name: 'Lindner Vertrieb', domain_name: 'org4711' });
zohoCrm.records.Contacts!.push({ id: '880', Full_Name: 'Lars Lindner', First_Name: 'Lars', Last_Name: 'Lindner', Email: 'lars@lindner.example', Title: 'Vertrieb', Account_Name: { id: '881', name: 'Lindner AG' } });
zohoCrm.records.Deals!.push({ id: '882', Deal_Name: 'Messestand 2027', Stage: 'Needs Analysis', Contact_Name: { id: '880' } });
let zohoServer: ServedFake;
// A Service Layer whose certificate comes from a CA the program does not trust (as a self-signed one).
const sap = createFakeSapB1({ companyDb: 'SBODEMODE', user: 'manager', password: 'geheim' });
let untrusted: TestPki;
let sapServer: ServedFake;
// The same Service Layer once more with a certificate of the test CA the program trusts.
const trustedSap = createFakeSapB1({ companyDb: 'SBODEMODE', user: 'manager', password: 'geheim' });
trustedSap.partners.push({ CardCode: 'C4711', CardName: 'Kranz Maschinenbau', CardType: 'cCustomer', EmailAddress: 'info@kranz.example' });
trustedSap.contacts.push({ CardCode: 'C4711', InternalCode: 3, Name: 'Kranz', FirstName: 'Karla', LastName: 'Kranz', E_Mail: 'karla@kranz.example', Position: 'Einkauf' });
trustedSap.invoices.push({ DocEntry: 90, DocNum: 20417, CardCode: 'C4711', DocumentStatus: 'bost_Open', DocDueDate: '2026-01-15T00:00:00Z', DocTotal: 1190, PaidToDate: 190, DocCurrency: 'EUR' });
let trustedSapServer: ServedFake;

const dialog = () => page.getByRole('dialog', { name: 'Einstellungen' });
const form = (name: string) => dialog().getByRole('group', { name: `${name} verbinden` });
const secret = (name: string) => page.evaluate((key) => (window as Any).__quorvelCore.getSecret(key) as string, name);
const setting = (name: string) => page.evaluate((key) => localStorage.getItem('tarvik-mail.setting.' + key), name);

async function openCrmSection(): Promise<void> {
  await page.goto(`${desktop.host.origin}/?einstellung=crm`);
  await dialog().getByRole('button', { name: /Dienst hinzufügen/ }).waitFor({ timeout: 30_000 });
}

async function openForm(name: string): Promise<void> {
  await dialog().getByRole('button', { name: /Dienst hinzufügen/ }).click();
  await dialog().getByRole('list', { name: 'Verfügbare Dienste' }).getByRole('listitem', { name }).getByRole('button').click();
  await form(name).waitFor();
}

beforeAll(async () => {
  graph.addMessage('AAMk-inbox', { subject: 'Angebot Brandt', from: 'helena@brandt.example' });
  graph.addMessage('AAMk-inbox', { subject: 'Messe Lindner', from: 'lars@lindner.example' });
  graph.addMessage('AAMk-inbox', { subject: 'Ersatzteile Kranz', from: 'karla@kranz.example' });
  desktop = await startMicrosoftDesktop(
    identity,
    graph,
    { 'tarvik-mail.setting.sender-screening': 'off', 'quorvel.language': 'de' },
    { pipedriveApi: (request) => pipedrive.handle(request), weclapp: (request) => weclapp.handle(request), c4c: (request) => c4c.handle(request), businessCentralApi: (request) => bc.handle(request) },
  );
  bc.tokens = identity.accessTokens;
  bc.companies.push({ id: '00000000-0000-4000-9000-0000000000c1', name: 'CRONUS AG', displayName: 'Cronus' });
  odooServer = await serveFake(desktop.pki, (request) => odoo.handle(request));
  zohoServer = await serveFake(desktop.pki, (request) => (new URL(request.url).pathname.includes('/crm/') ? zohoCrm.handle(request) : zohoBooks.handle(request)));
  untrusted = await makePki();
  sapServer = await serveFake(untrusted, (request) => sap.handle(request));
  trustedSapServer = await serveFake(desktop.pki, (request) => trustedSap.handle(request));
  await desktop.browser.context.addInitScript((root) => {
    const roots = JSON.parse(sessionStorage.getItem('qvl-test-endpoints') ?? '{}') as Record<string, string>;
    sessionStorage.setItem('qvl-test-endpoints', JSON.stringify({ ...roots, zohoAccounts: root + '/{dc}', zohoApi: root + '/{dc}' }));
  }, zohoServer.root);
  page = desktop.page;
  await page.setViewportSize({ width: 1400, height: 900 });
}, 120_000);

afterAll(async () => {
  await odooServer?.close();
  await zohoServer?.close();
  await sapServer?.close();
  await trustedSapServer?.close();
  await untrusted?.remove();
  await desktop?.stop();
});

describe('CRM connection forms in the settings', () => {
  it('a Pipedrive key is stored only after the check, trimmed; a wrong or blank key stores nothing', async () => {
    await page.goto(desktop.host.url);
    await signInWithMicrosoft(page, desktop.pki);
    await page.getByText('Angebot Brandt').first().waitFor({ timeout: 60_000 });
    await openCrmSection();
    expect(await dialog().getByText('Noch kein CRM- oder ERP-System verbunden.').isVisible()).toBe(true);
    await openForm('Pipedrive');
    const key = form('Pipedrive').getByLabel('Persönlicher API-Token');
    const check = form('Pipedrive').getByRole('button', { name: 'Prüfen und verbinden' });

    await key.fill('   ');
    await check.click();
    await form('Pipedrive').getByRole('alert').getByText('✕ Bitte den Schlüssel eintragen.').waitFor();
    expect(pipedrive.received).toHaveLength(0);

    await key.fill('pd-falsch');
    await check.click();
    await form('Pipedrive').getByRole('alert').getByText('✕ Der Schlüssel ist falsch, abgelaufen oder wurde widerrufen.').waitFor();
    expect(await secret('crm-pipedrive')).toBe('');

    await key.fill(PIPEDRIVE_KEY + ' ');
    await key.press('Enter');
    await form('Pipedrive').getByText('✓ Verbunden: Anna Admin · Firma GmbH').waitFor();
    expect(await secret('crm-pipedrive')).toBe(PIPEDRIVE_KEY);
    expect(pipedrive.calls('GET', '/v1/users/me').at(-1)?.headers['x-api-token']).toBe(PIPEDRIVE_KEY);

    await form('Pipedrive').getByRole('button', { name: '‹ Dienste' }).click();
    const tile = dialog().getByRole('list', { name: 'Verbundene Dienste' }).getByRole('listitem', { name: 'Pipedrive' });
    expect(await tile.textContent()).toContain('✓ Verbunden');
    // The try-out search asks the system just connected; one character is not sent.
    const tryOut = dialog().locator('fieldset', { has: page.locator('legend', { hasText: 'Ausprobieren' }) });
    const field = tryOut.getByLabel('Kontakt suchen');
    await field.fill('b');
    expect(await tryOut.getByRole('button', { name: 'Suchen' }).isDisabled()).toBe(true);
    const searches = pipedrive.calls('GET', '/api/v2/persons/search').length;
    await field.press('Enter');
    expect(pipedrive.calls('GET', '/api/v2/persons/search')).toHaveLength(searches);
    await field.fill('helena@brandt.example');
    await tryOut.getByRole('button', { name: 'Suchen' }).click();
    await tryOut.getByRole('list', { name: 'Treffer' }).getByText('Helena Brandt').waitFor({ timeout: 20_000 });
    expect(await tryOut.locator('.crm-found').textContent()).toContain('Helena Brandt');
    expect(await tryOut.locator('.crm-found .crm-chip').textContent()).toBe('Pipedrive');
  }, 120_000);

  it('an Odoo address pasted from the browser gives the base address and its database, and the check stores the settings', async () => {
    await openCrmSection();
    await openForm('Odoo');
    const address = form('Odoo').getByLabel('Adresse Ihres Odoo');
    await address.fill(`${odooServer.root}/web?db=x#action=1`);
    await address.press('Tab');
    await form('Odoo').getByText('✓ Odoo 17.0 gefunden · Datenbank „x“ erkannt').waitFor({ timeout: 20_000 });
    expect(await address.inputValue()).toBe(odooServer.root);
    expect(await form('Odoo').getByLabel('Datenbank').inputValue()).toBe('x');
    // The login defaults to the account's address.
    await form('Odoo').getByLabel('Login').fill('anna@firma.example');
    await form('Odoo').getByLabel('API-Schlüssel').fill('odoo-key');
    await form('Odoo').getByRole('button', { name: 'Prüfen und verbinden' }).click();
    await form('Odoo').getByText('✓ Verbunden als Anna Admin · CRM vorhanden').waitFor({ timeout: 20_000 });
    expect(await setting('odoo-url')).toBe(odooServer.root);
    expect(await setting('odoo-db')).toBe('x');
    expect(await setting('odoo-mode')).toBe('standard');
    expect(await secret('odoo-api-key')).toBe('odoo-key');
  });

  it('removing weclapp clears both its token and its tenant', async () => {
    await openCrmSection();
    await openForm('weclapp');
    const tenant = form('weclapp').getByLabel('weclapp-Adresse oder Mandant');
    await tenant.fill('https://Firma.weclapp.com/webapp/');
    await tenant.press('Tab');
    expect(await tenant.inputValue()).toBe('firma.weclapp.com');
    await form('weclapp').getByLabel('API-Token').fill(WECLAPP_KEY);
    await form('weclapp').getByRole('button', { name: 'Prüfen und verbinden' }).click();
    await form('weclapp').getByText(/^✓ Verbunden: /).waitFor({ timeout: 20_000 });
    expect(await secret('crm-weclapp')).toBe(WECLAPP_KEY);
    expect(await setting('crm-weclapp-tenant')).toBe('firma.weclapp.com');

    await form('weclapp').getByRole('button', { name: '‹ Dienste' }).click();
    const tile = dialog().getByRole('list', { name: 'Verbundene Dienste' }).getByRole('listitem', { name: 'weclapp' });
    expect(await tile.textContent()).toContain('firma.weclapp.com');
    await tile.getByRole('button', { name: 'Entfernen' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Verbindung entfernen' }).click();
    await tile.waitFor({ state: 'detached' });
    expect(await secret('crm-weclapp')).toBe('');
    expect((await setting('crm-weclapp-tenant')) ?? '').toBe('');
  });

  it('a Zoho code made in the US data centre connects while "eu" is chosen, and the choice follows it', async () => {
    zohoBooks.organizations.push({ organization_id: '700', name: 'Brandt Inc.', is_default_org: true });
    zohoAccounts.issueCode('1000.e2e-code');
    await openCrmSection();
    await openForm('Zoho Books');
    const zoho = form('Zoho Books');
    const region = zoho.getByLabel('Rechenzentrum Ihres Zoho-Kontos (wird beim Verbinden auch selbst gefunden)');
    expect(await region.inputValue()).toBe('eu');
    await zoho.getByLabel('Client-ID').fill('1000.E2ECLIENT');
    await zoho.getByLabel('Client-Secret').fill('zoho-geheim');
    await zoho.getByLabel('Code aus „Generate Code“').fill('1000.e2e-code ');
    await zoho.getByRole('button', { name: 'Prüfen und verbinden' }).click();
    await zoho.getByText('✓ Verbunden: Brandt Inc.').waitFor({ timeout: 20_000 });
    expect(await region.inputValue()).toBe('com');
    expect(zohoAccounts.tokenRequests.map((entry) => entry.dc)).toEqual(['eu', 'com']);
    const stored = JSON.parse(await secret('crm-zohobooks')) as Record<string, string>;
    expect(stored).toMatchObject({ dc: 'com', clientId: '1000.E2ECLIENT', organizationId: '700', organizationName: 'Brandt Inc.' });
    expect(stored.refreshToken).toMatch(/^1000\.refresh\./);
    // Once connected, the code is only needed for a new connection.
    await zoho.getByLabel('Code (nur für eine neue Verbindung nötig)').waitFor();
  });

  it('Zoho CRM stores its organisation after the check, and the side panel finds the sender there', async () => {
    zohoAccounts.issueCode('1000.e2e-crm-code');
    await openCrmSection();
    await openForm('Zoho CRM');
    const zoho = form('Zoho CRM');
    await zoho.getByLabel('Client-ID').fill('1000.E2ECLIENT');
    await zoho.getByLabel('Client-Secret').fill('zoho-geheim');
    await zoho.getByLabel('Code aus „Generate Code“').fill('1000.e2e-crm-code');
    await zoho.getByRole('button', { name: 'Prüfen und verbinden' }).click();
    await zoho.getByText('✓ Verbunden: Lindner Vertrieb').waitFor({ timeout: 20_000 });
    const stored = JSON.parse(await secret('crm-zohocrm')) as Record<string, string>;
    expect(stored).toMatchObject({ dc: 'com', clientId: '1000.E2ECLIENT', orgName: 'Lindner Vertrieb', orgDomain: 'org4711' });
    // The CRM scopes are the ones shown to copy.
    expect(await zoho.locator('code').textContent()).toContain('ZohoCRM.modules.ALL');

    // The CRM of the account wiring is built at start: the next start has Zoho CRM in it.
    await dialog().getByRole('button', { name: 'Abbrechen' }).click();
    await page.reload();
    await page.getByRole('option', { name: /Messe Lindner/ }).first().click({ timeout: 30_000 });
    const panel = page.getByRole('complementary', { name: /^Kundenleiste / });
    await panel.getByText('Lars Lindner').first().waitFor({ timeout: 30_000 });
    await panel.getByText('Messestand 2027 · Needs Analysis').waitFor({ timeout: 20_000 });
    expect(await panel.locator('.crm-chip').first().textContent()).toBe('Zoho CRM');
    expect(zohoCrm.calls('GET', '/com/crm/v8/Contacts/search').some((call) => call.query.email === 'lars@lindner.example')).toBe(true);
  });

  it('a build without a Xero client id offers Xero as coming soon and starts no sign-in', async () => {
    await openCrmSection();
    await dialog().getByRole('button', { name: /Dienst hinzufügen/ }).click();
    const tile = dialog().getByRole('list', { name: 'Verfügbare Dienste' }).getByRole('listitem', { name: 'Xero' });
    await tile.getByRole('button', { name: 'Bald' }).click();
    await form('Xero').getByText('Xero wird gerade für Quorvel.app freigeschaltet – bald verfügbar.').waitFor();
    expect(await form('Xero').getByRole('button', { name: 'Mit Xero anmelden' }).count()).toBe(0);
  });

  it('SAP Business One refuses http:// and an untrusted certificate with their texts and stores nothing', async () => {
    await openCrmSection();
    await openForm('SAP Business One');
    const sapForm = form('SAP Business One');
    const address = sapForm.getByLabel('Adresse des Service Layer');
    await address.fill(sapServer.root.replace('https://', 'http://'));
    await sapForm.getByLabel('Firmendatenbank').fill('SBODEMODE');
    await sapForm.getByLabel('B1-Benutzer').fill('manager');
    await sapForm.getByLabel('Passwort').fill('geheim');
    await sapForm.getByRole('button', { name: 'Prüfen und verbinden' }).click();
    await sapForm.getByRole('alert').getByText('✕ Der Service Layer muss über https:// erreichbar sein.').waitFor();

    await address.fill(sapServer.root);
    await address.press('Enter');
    await sapForm.getByRole('alert').getByText(/^✕ Das Zertifikat des Service Layer ist nicht vertrauenswürdig \(meist selbstsigniert\)\./).waitFor({ timeout: 20_000 });
    expect(sap.received).toHaveLength(0);
    expect(await secret('crm-sapb1')).toBe('');
  });

  it('SAP Business One with a trusted certificate connects, signs out after the check, and the side panel finds a contact employee', async () => {
    await openCrmSection();
    await openForm('SAP Business One');
    const sapForm = form('SAP Business One');
    await sapForm.getByLabel('Adresse des Service Layer').fill(trustedSapServer.root.replace('https://', '') + '/b1s/v2/');
    await sapForm.getByLabel('Firmendatenbank').fill('SBODEMODE');
    await sapForm.getByLabel('B1-Benutzer').fill('manager');
    await sapForm.getByLabel('Passwort').fill('geheim');
    await sapForm.getByRole('button', { name: 'Prüfen und verbinden' }).click();
    await sapForm.getByText('✓ Verbunden: manager · Firma AG').waitFor({ timeout: 20_000 });
    expect(await sapForm.getByLabel('Adresse des Service Layer').inputValue()).toBe(trustedSapServer.root);
    expect(JSON.parse(await secret('crm-sapb1'))).toEqual({ serverUrl: trustedSapServer.root, companyDb: 'SBODEMODE', user: 'manager', password: 'geheim' });
    // One login for the check, the route sent back with the session, and the session closed after it.
    expect(trustedSap.logins).toBe(1);
    expect(trustedSap.received.find((call) => call.path === '/CompanyService_GetCompanyInfo')?.cookie).toBe('B1SESSION=sess-1; ROUTEID=.node1');
    expect(trustedSap.received.at(-1)).toMatchObject({ method: 'POST', path: '/Logout' });

    await dialog().getByRole('button', { name: 'Abbrechen' }).click();
    await page.reload();
    await page.getByRole('option', { name: /Ersatzteile Kranz/ }).first().click({ timeout: 30_000 });
    const panel = page.getByRole('complementary', { name: /^Kundenleiste / });
    await panel.getByText('Karla Kranz').first().waitFor({ timeout: 30_000 });
    await panel.getByText('Rechnung 20417').waitFor({ timeout: 20_000 });
    expect(await panel.getByText('Einkauf · Kranz Maschinenbau').isVisible()).toBe(true);
    expect(trustedSap.received.some((call) => call.path.startsWith('/$crossjoin'))).toBe(true);
  });

  it('SAP Sales Cloud keeps the normalised tenant after the check and lists its first label', async () => {
    await openCrmSection();
    await openForm('SAP Sales Cloud');
    const c4cForm = form('SAP Sales Cloud');
    await c4cForm.getByLabel('Adresse des Mandanten').fill('https://My123456.crm.ondemand.com/sap/ap/ui/clogin');
    await c4cForm.getByLabel('Benutzer').fill('c4c-user');
    await c4cForm.getByLabel('Passwort').fill('c4c-pass');
    await c4cForm.getByRole('button', { name: 'Prüfen und verbinden' }).click();
    await c4cForm.getByText('✓ Verbunden: c4c-user · my123456').waitFor({ timeout: 20_000 });
    expect(JSON.parse(await secret('crm-c4c'))).toEqual({ tenant: 'my123456.crm.ondemand.com', user: 'c4c-user', password: 'c4c-pass' });
    await c4cForm.getByRole('button', { name: '‹ Dienste' }).click();
    const tile = dialog().getByRole('list', { name: 'Verbundene Dienste' }).getByRole('listitem', { name: 'SAP Sales Cloud' });
    expect(await tile.textContent()).toContain('my123456');
  });

  it('Business Central finds the environment and its only company through the Microsoft sign-in', async () => {
    await openCrmSection();
    await openForm('Business Central');
    const bcForm = form('Business Central');
    expect(await bcForm.getByLabel('Umgebung').inputValue()).toBe('production');
    await bcForm.getByRole('button', { name: 'Mit Microsoft anmelden und Umgebungen suchen' }).click();
    await bcForm.getByText('✓ Firma „Cronus“ gefunden').waitFor({ timeout: 20_000 });
    expect(await bcForm.getByLabel('Umgebung').inputValue()).toBe('produktion');
    await bcForm.getByRole('button', { name: 'Prüfen und verbinden' }).click();
    await bcForm.getByText('✓ Verbunden: CRONUS AG · produktion').waitFor({ timeout: 20_000 });
    expect(await setting('crm-bc-env')).toBe('produktion');
  });
});

/**
 * The CRM in the web build, in Chromium: the demo mailbox built with the
 * gateway on its own loopback origin, which hands "/gw/…" to the fake
 * gateway. Its route "odoo" checks the Odoo address and the JSON-RPC call
 * as the real one does and forwards admitted calls to the Odoo fake; its
 * route "crm" admits only the vendors it serves (here the caller-ID
 * service, whose pairing the settings start). There is no desktop
 * program here, so everything the page learns from Odoo came through the
 * gateway, and what the gateway refuses must reach no server. Odoo is set
 * up as a user's stored settings are (its key in the plain form earlier
 * versions kept, which the page moves into the encrypted store at start).
 * The build carries a Xero client id, so Xero is connected as a user does:
 * the form sends the page to Xero's sign-in (here a page that sends it
 * straight back with a code), and the return is finished at start through
 * the route "crm" against the fake of Xero's identity service and API.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createFakeOdoo } from '../src/business/testing/fakeOdoo.ts';
import { createFakeXero } from '../src/business/testing/fakeXero.ts';
import { createFakeTelmora } from '../src/chat/testing/fakeTelmora.ts';
import { startFakeGateway, type FakeGateway } from './fakeGateway.ts';
import { launchChromium, type ChromiumSession } from './harness.ts';
import { serveWebBuild, type WebSite } from './webBuild.ts';

const ODOO = 'https://odoo.example.com';
const TELMORA = 'https://callerid.telmora-it.de';
// The sender of the demo mailbox's first mail.
const PARTNER = 'l.hartmann@kranich-logistik.de';

const odoo = createFakeOdoo({ db: 'firma', login: 'demo@firma.example', apiKey: 'odoo-key-web' });
odoo.tables['res.partner']!.push(
  { id: 40, name: 'Kranich Logistik GmbH', email: 'info@kranich-logistik.de', is_company: true },
  { id: 41, name: 'Lena Hartmann', email: PARTNER, function: 'Einkauf', parent_id: [40, 'Kranich Logistik GmbH'], parent_name: 'Kranich Logistik GmbH', commercial_partner_id: [40, 'Kranich Logistik GmbH'] },
);
odoo.tables['account.move']!.push({
  id: 50, name: 'RE/2026/0815', partner_id: [40, 'Kranich Logistik GmbH'], move_type: 'out_invoice', state: 'posted', payment_state: 'not_paid', amount_residual: 240, currency_id: [1, 'EUR'],
  invoice_date_due: new Date(Date.now() + 5 * 86_400_000).toISOString().slice(0, 10),
});
const XERO_CLIENT = 'XERO-E2E-CLIENT';
const xero = createFakeXero(XERO_CLIENT);
xero.tenants.push({ tenantId: 'xt-1', tenantName: 'Brandt Ltd' }, { tenantId: 'xt-2', tenantName: 'Brandt Inc' });
const telmora = createFakeTelmora();
const telmoraRequests: string[] = [];

let gateway: FakeGateway;
let site: WebSite;
let browser: ChromiumSession;
let page: Page;

const settings = () => page.getByRole('dialog', { name: 'Einstellungen' });
const panel = () => page.getByRole('complementary', { name: 'Kundenleiste Odoo' });

/** The site's "/gw/…" requests, passed on to the fake gateway unchanged. */
async function toGateway(request: Request): Promise<Response | undefined> {
  const url = new URL(request.url);
  if (!url.pathname.startsWith('/gw/')) return undefined;
  const headers: Record<string, string> = { 'content-type': request.headers.get('content-type') ?? '' };
  const odooUrl = request.headers.get('x-odoo-url');
  if (odooUrl !== null) headers['x-odoo-url'] = odooUrl;
  const body = request.method === 'GET' || request.method === 'HEAD' ? null : new Uint8Array(await request.arrayBuffer());
  const answer = await fetch(gateway.url + url.pathname.slice(3) + url.search, { method: request.method, headers, body });
  return new Response(await answer.arrayBuffer(), { status: answer.status, headers: answer.headers });
}

/** Starts the page with Odoo at this address (standard API). */
async function startWithOdooAt(address: string): Promise<void> {
  await page.evaluate((url) => localStorage.setItem('tarvik-mail.setting.odoo-url', url), address);
  await page.reload();
  await page.getByText('Frage zu Ihrem Angebot 2024-117').first().waitFor({ timeout: 30_000 });
}

async function openSettingsAt(section: string): Promise<void> {
  await page.getByRole('button', { name: 'Einstellungen', exact: true }).click();
  await settings().getByRole('navigation', { name: 'Bereiche der Einstellungen' }).getByRole('button', { name: section }).click();
}

beforeAll(async () => {
  gateway = await startFakeGateway();
  gateway.odooServers[ODOO] = (request) => odoo.handle(request);
  gateway.odooServers[ODOO + ':9000'] = (request) => odoo.handle(request);
  gateway.crmServers[TELMORA] = async (request) => {
    telmoraRequests.push(new URL(request.url).pathname);
    return telmora.handle(request);
  };
  gateway.crmServers['https://identity.xero.com'] = (request) => xero.handle(request);
  gateway.crmServers['https://api.xero.com'] = (request) => xero.handle(request);
  site = await serveWebBuild((origin) => ({ VITE_QUORVEL_GATEWAY_URL: origin + '/gw', VITE_QUORVEL_DEMO: '1', VITE_QUORVEL_XERO_CLIENT_ID: XERO_CLIENT }), toGateway);
  browser = await launchChromium();
  // Xero's sign-in page: the user agrees at once, and Xero sends the browser back with a code for the PKCE challenge.
  await browser.context.route('https://login.xero.com/identity/connect/authorize?**', async (route) => {
    const asked = new URL(route.request().url());
    const back = new URL(asked.searchParams.get('redirect_uri')!);
    xero.issueCode('xero-code-1', asked.searchParams.get('code_challenge')!, back.toString());
    back.searchParams.set('code', 'xero-code-1');
    back.searchParams.set('state', asked.searchParams.get('state')!);
    back.searchParams.set('scope', asked.searchParams.get('scope')!);
    await route.fulfill({ status: 302, headers: { Location: back.toString() } });
  });
  await browser.context.addInitScript(() => sessionStorage.setItem('qvl-test-hooks', '1'));
  await browser.context.addInitScript(() => {
    if (localStorage.getItem('tarvik-mail.setting.odoo-mode') !== null) return;
    localStorage.setItem('quorvel.language', 'de');
    localStorage.setItem('tarvik-mail.setting.sender-screening', 'off');
    localStorage.setItem('tarvik-mail.setting.odoo-mode', 'standard');
    localStorage.setItem('tarvik-mail.setting.odoo-db', 'firma');
    localStorage.setItem('tarvik-mail.setting.odoo-login', 'demo@firma.example');
    localStorage.setItem('tarvik-mail.odoo-api-key', 'odoo-key-web');
  });
  page = await browser.newPage();
  await page.setViewportSize({ width: 1500, height: 900 });
  await page.goto(site.origin);
  await page.getByText('Frage zu Ihrem Angebot 2024-117').first().waitFor({ timeout: 30_000 });
}, 240_000);

afterAll(async () => {
  await browser?.close();
  await site?.close();
  await gateway?.close();
});

describe('Odoo and the CRM pass-through through the gateway in the web build', () => {
  it('an Odoo contact reaches the side panel beside the open mail through the route "odoo"', async () => {
    await startWithOdooAt(ODOO);
    await page.getByRole('option', { name: /Frage zu Ihrem Angebot 2024-117/ }).first().click();
    await panel().getByText('Lena Hartmann').first().waitFor({ timeout: 20_000 });
    expect(await panel().getByText('Einkauf · Kranich Logistik GmbH').isVisible()).toBe(true);
    await panel().getByText('Offene Rechnungen (1)').waitFor();
    expect(odoo.calls.some((call) => call.model === 'res.partner' && JSON.stringify(call.args).includes(PARTNER))).toBe(true);
    // The key only ever travels inside the JSON-RPC body, never in the page's storage in the clear.
    expect(await page.evaluate(() => localStorage.getItem('tarvik-mail.odoo-api-key'))).toBeNull();
  });

  it('an Odoo address the gateway does not admit is refused with its text, and nothing reaches Odoo', async () => {
    await startWithOdooAt(ODOO + ':9000');
    const before = odoo.calls.length;
    await openSettingsAt('Verbindungen prüfen');
    await settings().getByRole('button', { name: 'Alle prüfen' }).click();
    // The CRM row and the Odoo calendar's row both ask Odoo; both get the gateway's text.
    await settings().getByText('Nur Odoo-Standardaufrufe sind erlaubt', { exact: true }).first().waitFor({ timeout: 20_000 });
    expect(await settings().getByText(/Odoo antwortet mit 400/).count()).toBe(0);
    expect(odoo.calls.length).toBe(before);
    await settings().getByRole('button', { name: 'Abbrechen' }).click();
  });

  it('a service the gateway does not serve is refused with its text, and nothing reaches the service', async () => {
    gateway.crmServices = gateway.crmServices.filter((service) => service.origin !== TELMORA);
    await openSettingsAt('Telefonie');
    await settings().getByLabel('Kopplungscode').fill('K7Q2M9');
    await settings().getByRole('button', { name: 'Verbinden' }).click();
    await settings().getByText(/Dieser Dienst wird nicht unterstützt/).waitFor({ timeout: 20_000 });
    expect(await settings().getByText(/Der Code ist unbekannt/).count()).toBe(0);
    expect(telmoraRequests).toEqual([]);
    await settings().getByRole('button', { name: 'Abbrechen' }).click();
  });

  it('the caller-ID service pairs through the route "crm" once the gateway serves it', async () => {
    gateway.crmServices.push({ origin: TELMORA, prefixes: ['/webex-app/', '/api/'] });
    await openSettingsAt('Telefonie');
    await settings().getByLabel('Kopplungscode').fill('k7q2m9');
    await settings().getByRole('button', { name: 'Verbinden' }).click();
    await settings().getByText('Verbunden: Anna Admin · Firma GmbH').waitFor({ timeout: 20_000 });
    expect(telmoraRequests).toEqual(['/webex-app/koppeln']);
    await settings().getByRole('button', { name: 'Abbrechen' }).click();
  });
});

describe('Xero in the web build', () => {
  const secret = (name: string) => page.evaluate((key) => (window as unknown as { __quorvelCore: { getSecret(k: string): string } }).__quorvelCore.getSecret(key), name);
  const xeroForm = () => settings().getByRole('group', { name: 'Xero verbinden' });

  it('an address whose state is not a Xero one is left alone', async () => {
    await page.goto(site.origin + '/?state=andere-1&code=c');
    await page.getByText('Frage zu Ihrem Angebot 2024-117').first().waitFor({ timeout: 30_000 });
    expect(xero.tokenRequests).toEqual([]);
    expect(await page.evaluate(() => sessionStorage.getItem('tarvik-mail.xero-result'))).toBeNull();
  });

  it('signing in at Xero stores the connection with its organisation; another organisation can be chosen and the connection removed', async () => {
    await page.goto(site.origin + '/?einstellung=crm');
    await settings().getByRole('button', { name: /Dienst hinzufügen/ }).click();
    await settings().getByRole('list', { name: 'Verfügbare Dienste' }).getByRole('listitem', { name: 'Xero' }).getByRole('button', { name: 'Verbinden' }).click();
    expect(await xeroForm().getByText(/^Rücksprung-Adresse dieser App: /).textContent()).toBe(`Rücksprung-Adresse dieser App: ${site.origin}/`);
    await xeroForm().getByRole('button', { name: 'Mit Xero anmelden' }).click();

    // Back from Xero the settings open at the CRM section with the new connection.
    const tile = settings().getByRole('list', { name: 'Verbundene Dienste' }).getByRole('listitem', { name: 'Xero' });
    await tile.getByText('Brandt Ltd').waitFor({ timeout: 30_000 });
    // The return's parameters are gone from the address, so a reload cannot use the code again.
    expect(new URL(page.url()).search).toBe('');
    expect(xero.tokenRequests[0]).toMatchObject({ grant_type: 'authorization_code', client_id: XERO_CLIENT, redirect_uri: site.origin + '/' });
    // The connection holds the refresh token Xero gave last (the new wiring's first call may already have rotated it).
    await expect.poll(async () => JSON.parse(await secret('crm-xero')) as Record<string, string>).toEqual({
      clientId: XERO_CLIENT, refreshToken: xero.currentRefreshToken(), tenantId: 'xt-1', tenantName: 'Brandt Ltd',
    });
    expect(await page.evaluate(() => sessionStorage.getItem('tarvik-mail.xero-oauth'))).toBeNull();

    await tile.getByRole('button', { name: 'Bearbeiten' }).click();
    await xeroForm().getByText('✓ Verbunden: Brandt Ltd').waitFor();
    await xeroForm().getByLabel('Organisation').selectOption('xt-2');
    await xeroForm().getByText('✓ Verbunden: Brandt Inc').waitFor();
    expect(JSON.parse(await secret('crm-xero'))).toMatchObject({ tenantId: 'xt-2', tenantName: 'Brandt Inc' });

    // The check asks Xero for the organisations with the stored connection.
    const listed = xero.calls('GET', '/connections').length;
    await xeroForm().getByRole('button', { name: 'Verbindung prüfen' }).click();
    await expect.poll(() => xero.calls('GET', '/connections').length, { timeout: 20_000 }).toBeGreaterThan(listed);
    await xeroForm().getByText('✓ Verbunden: Brandt Inc').waitFor({ timeout: 20_000 });
    expect((JSON.parse(await secret('crm-xero')) as Record<string, string>).refreshToken).toBe(xero.currentRefreshToken());

    await xeroForm().getByRole('button', { name: '‹ Dienste' }).click();
    await tile.getByRole('button', { name: 'Entfernen' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Verbindung entfernen' }).click();
    await tile.waitFor({ state: 'detached' });
    expect(await secret('crm-xero')).toBe('');
    await settings().getByRole('button', { name: 'Abbrechen' }).click();
  });
});

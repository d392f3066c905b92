/**
 * Dynamics 365 and Business Central end to end: a Microsoft account in
 * Chromium against the bridge host, with the fake identity platform, the
 * fake Graph and fakes of both Microsoft APIs over https, the Dynamics host
 * and the Business Central environment stored as the connection form
 * stores them. The side panel of a mail shows the sender as Dynamics knows
 * her, asked with a token of the Microsoft sign-in for the environment's
 * own scope, and filing the mail makes a note bound to her; a customer only
 * Business Central knows shows with her open invoice.
 */
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FakeGraph } from '../src/backends/graph/testing/fakeGraph.ts';
import { FakeMsIdentity } from '../src/backends/graph/testing/fakeMsIdentity.ts';
import { createFakeBusinessCentral } from '../src/business/testing/fakeBusinessCentral.ts';
import { createFakeDynamics } from '../src/business/testing/fakeDynamics.ts';
import { signInWithMicrosoft, startMicrosoftDesktop, type MicrosoftDesktop } from './msSignIn.ts';

const HOST = 'firma.crm4.dynamics.com';
const CONTACT = '00000000-0000-4000-8000-00000000c001';

let desktop: MicrosoftDesktop;
let page: Page;
const identity = new FakeMsIdentity();
const graph = new FakeGraph();
const dynamics = createFakeDynamics();
const bc = createFakeBusinessCentral('production');
const COMPANY = '00000000-0000-4000-9000-0000000000c1';

const panel = () => page.getByRole('complementary', { name: 'Kundenleiste Dynamics 365 + Business Central' });
const toast = (text: string) => page.locator('.toast-stack > *').filter({ hasText: text });

beforeAll(async () => {
  graph.addMessage('AAMk-inbox', { subject: 'Anfrage Rahmenvertrag', from: "h.o'brandt@brandt.example" });
  graph.addMessage('AAMk-inbox', { subject: 'Zahlung Conrad', from: 'buchhaltung@conrad.example' });
  dynamics.tokens = identity.accessTokens;
  bc.tokens = identity.accessTokens;
  bc.companies.push({ id: COMPANY, name: 'CRONUS AG', displayName: 'Cronus' });
  bc.customers.set(COMPANY, [{ id: '00000000-0000-4000-9000-00000000a001', number: '20000', displayName: 'Conrad KG', email: 'buchhaltung@conrad.example' }]);
  bc.invoices.set(COMPANY, [{ id: 'i1', number: 'RE-104711', customerId: '00000000-0000-4000-9000-00000000a001', status: 'Open', dueDate: '2026-11-30', remainingAmount: 595, currencyCode: 'EUR' }]);
  dynamics.contacts.push({
    contactid: CONTACT,
    fullname: "Helena O'Brandt",
    emailaddress1: "h.o'brandt@brandt.example",
    _parentcustomerid_value: '00000000-0000-4000-8000-00000000a001',
    '_parentcustomerid_value@OData.Community.Display.V1.FormattedValue': 'Brandt GmbH',
  });
  dynamics.opportunities.push({ opportunityid: '00000000-0000-4000-8000-00000000e001', name: 'Rahmenvertrag 2027', statecode: 0, _parentcontactid_value: CONTACT });
  desktop = await startMicrosoftDesktop(
    identity,
    graph,
    { 'tarvik-mail.setting.crm-dynamics-host': HOST, 'tarvik-mail.setting.crm-bc-env': 'production', 'tarvik-mail.setting.sender-screening': 'off', 'quorvel.language': 'de' },
    { dynamics: (request) => dynamics.handle(request), businessCentralApi: (request) => bc.handle(request) },
  );
  page = desktop.page;
  await page.setViewportSize({ width: 1500, height: 900 });
}, 120_000);

afterAll(async () => {
  await desktop?.stop();
});

describe('Dynamics 365 and Business Central against the fake Microsoft sign-in', () => {
  it('the side panel shows the sender with her company and open opportunity, asked with the environment’s token', async () => {
    await page.goto(desktop.host.url);
    await signInWithMicrosoft(page, desktop.pki);
    await page.getByText('Anfrage Rahmenvertrag').first().waitFor({ timeout: 60_000 });
    await page.getByRole('option', { name: /Anfrage Rahmenvertrag/ }).first().click();
    await panel().getByText("Helena O'Brandt").first().waitFor({ timeout: 30_000 });
    await panel().getByText('Verkaufschancen (1)').waitFor({ timeout: 20_000 });
    expect(await panel().getByText('Rahmenvertrag 2027').isVisible()).toBe(true);
    const lookups = dynamics.calls('GET', '/api/data/v9.2/contacts');
    expect(lookups[0]!.query.$filter).toBe("emailaddress1 eq 'h.o''brandt@brandt.example'");
    expect(dynamics.received.every((call) => call.origin === null && identity.accessTokens.has((call.authorization ?? '').replace(/^Bearer /, '')))).toBe(true);
  });

  it('„Mail in Dynamics 365 ablegen“ makes one note bound to the contact', async () => {
    await panel().getByRole('button', { name: /Mail in Dynamics 365 ablegen/ }).click();
    await toast('Mail in Dynamics 365 abgelegt').waitFor({ timeout: 20_000 });
    expect(dynamics.annotations).toHaveLength(1);
    expect(dynamics.annotations[0]).toMatchObject({ subject: 'Anfrage Rahmenvertrag', _objectid_value: CONTACT });
  });

  it('a customer only Business Central knows shows with her open invoice and the source chip', async () => {
    await page.getByRole('option', { name: /Zahlung Conrad/ }).first().click();
    await panel().getByText('Conrad KG').first().waitFor({ timeout: 30_000 });
    await panel().getByText('Offene Rechnungen (1)').waitFor({ timeout: 20_000 });
    expect(await panel().getByText('RE-104711').isVisible()).toBe(true);
    expect(await panel().locator('.crm-chip').textContent()).toBe('Business Central');
    expect(bc.received.every((call) => call.origin === null && identity.accessTokens.has((call.authorization ?? '').replace(/^Bearer /, '')))).toBe(true);
  });
});

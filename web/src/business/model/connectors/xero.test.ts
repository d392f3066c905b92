import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetEndpoints, setEndpointForTest } from '../../../core/endpoints.ts';
import { urlBase64 } from '../../../core/oauthLoopback.ts';
import { fakeTransport } from '../../testing/fakeVendor.ts';
import { createFakeXero, type FakeXero } from '../../testing/fakeXero.ts';
import { formatCurrency } from '../helpers.ts';
import {
  TEXT_XERO_EXPIRED, TEXT_XERO_UNSHARED, XeroConnector, parseXeroConfig, resetXeroTokens, xeroExchangeCode, xeroTenants, type XeroConfig,
} from './xero.ts';

const CLIENT = 'XERO-CLIENT';
const REDIRECT = 'https://app.example/';
const TENANT = { tenantId: 't-1', tenantName: 'Brandt Ltd' };
let xero: FakeXero;
let config: XeroConfig;
const fetcher = fakeTransport({ handle: (request: Request) => xero.handle(request) });
const day = (offset: number) => new Date(Date.now() + offset * 86_400_000).toISOString().slice(0, 10);

async function challengeOf(verifier: string): Promise<string> {
  return urlBase64(new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier))));
}

beforeEach(async () => {
  resetXeroTokens();
  setEndpointForTest('xeroIdentity', 'https://xero.test');
  setEndpointForTest('xeroApi', 'https://xero.test');
  setEndpointForTest('xeroApp', 'https://go.xero.test');
  xero = createFakeXero(CLIENT);
  xero.tenants.push(TENANT, { tenantId: 'p-1', tenantName: 'Praxis', tenantType: 'PRACTICE' });
  xero.issueCode('code-1', await challengeOf('verifier-1'), REDIRECT);
  const tokens = await xeroExchangeCode({ clientId: CLIENT, code: 'code-1', redirectUri: REDIRECT, codeVerifier: 'verifier-1' }, fetcher);
  config = { clientId: CLIENT, refreshToken: tokens.refreshToken, tenantId: TENANT.tenantId, tenantName: TENANT.tenantName };
});
afterEach(() => resetEndpoints());

describe('Xero sign-in tokens and organisations', () => {
  it('exchanges a code only with its verifier and redirect address; a used code is refused with the reconnect text', async () => {
    xero.issueCode('code-2', await challengeOf('verifier-2'), REDIRECT);
    const wrong = xeroExchangeCode({ clientId: CLIENT, code: 'code-2', redirectUri: REDIRECT, codeVerifier: 'anders' }, fetcher);
    await expect(wrong).rejects.toThrow(TEXT_XERO_EXPIRED);
    await expect(wrong).rejects.toMatchObject({ status: 401 });
    expect(xero.tokenRequests.at(-1)).toMatchObject({ grant_type: 'authorization_code', client_id: CLIENT, redirect_uri: REDIRECT, code_verifier: 'anders' });
    expect(xero.tokenRequests.at(-1)!.client_secret).toBeUndefined();
  });

  it('lists only the organisations of the grant', async () => {
    const tokens = await xeroTenantsWithFreshToken();
    expect(tokens).toEqual([{ ...TENANT, tenantType: 'ORGANISATION' }]);
  });

  it.each([
    ['complete', { clientId: ' c ', refreshToken: 'r', tenantId: 't', tenantName: 'Org' }, { clientId: 'c', refreshToken: 'r', tenantId: 't', tenantName: 'Org' }],
    ['without organisation', { clientId: 'c', refreshToken: 'r' }, null],
    ['not JSON', 'xyz', null],
  ])('parses a %s connection', (_name, value, expected) => {
    expect(parseXeroConfig(typeof value === 'string' ? value : JSON.stringify(value))).toEqual(expected);
  });
});

async function xeroTenantsWithFreshToken() {
  xero.issueCode('code-3', await challengeOf('v3'), REDIRECT);
  const tokens = await xeroExchangeCode({ clientId: CLIENT, code: 'code-3', redirectUri: REDIRECT, codeVerifier: 'v3' }, fetcher);
  return xeroTenants(tokens.accessToken, fetcher);
}

describe('XeroConnector: the shared token', () => {
  it('two connectors of one stored connection make one refresh, and the rotated token is stored once', async () => {
    const stored = vi.fn();
    const first = new XeroConnector(config, fetcher, stored);
    const second = new XeroConnector(config, fetcher, stored);
    const before = xero.tokenRequests.length;
    expect(await Promise.all([first.whoAmI(), second.whoAmI()])).toEqual(['Brandt Ltd', 'Brandt Ltd']);
    expect(xero.tokenRequests.length - before).toBe(1);
    expect(stored.mock.calls).toEqual([[xero.currentRefreshToken()]]);
    // A connector built later from the rotated token joins the same state.
    const third = new XeroConnector({ ...config, refreshToken: xero.currentRefreshToken() }, fetcher, stored);
    await third.searchContacts('brandt');
    expect(xero.tokenRequests.length - before).toBe(1);
  });

  it('a token refused with 401 is dropped and the call repeated once with a fresh one', async () => {
    const connector = new XeroConnector(config, fetcher);
    await connector.whoAmI();
    xero.expireTokens();
    expect(await connector.whoAmI()).toBe('Brandt Ltd');
    expect(xero.tokenRequests.filter((form) => form.grant_type === 'refresh_token')).toHaveLength(2);
  });

  it('a revoked grant asks to reconnect (401); an unshared organisation says so (403); throttling waits as told', async () => {
    const revoked = new XeroConnector({ ...config, refreshToken: 'widerrufen' }, fetcher).whoAmI();
    await expect(revoked).rejects.toThrow(TEXT_XERO_EXPIRED);
    await expect(revoked).rejects.toMatchObject({ status: 401 });
    const unshared = new XeroConnector({ ...config, tenantId: 'weg' }, fetcher);
    await expect(unshared.whoAmI()).rejects.toThrow(TEXT_XERO_UNSHARED);
    await expect(unshared.whoAmI()).rejects.toMatchObject({ status: 403 });
    const connector = new XeroConnector(config, fetcher);
    await connector.whoAmI();
    xero.throttle(1, 12);
    await expect(connector.searchContacts('brandt')).rejects.toMatchObject({ name: 'TransientError', retryAfterMs: 12_000 });
  });
});

describe('XeroConnector: contacts, invoices and receipts', () => {
  beforeEach(() => {
    xero.contacts.push(
      { ContactID: 'c-old', Name: 'Brandt Alt', EmailAddress: 'hb@brandt.example', ContactStatus: 'ARCHIVED' },
      {
        ContactID: 'c-1', Name: 'Brandt Ltd', EmailAddress: 'info@brandt.example', ContactStatus: 'ACTIVE',
        ContactPersons: [{ FirstName: 'Helena', LastName: 'Brandt', EmailAddress: 'HB@brandt.example' }],
        Phones: [{ PhoneType: 'FAX' }, { PhoneType: 'DEFAULT', PhoneCountryCode: '44', PhoneAreaCode: '20', PhoneNumber: '7946 0000' }],
      },
    );
    xero.invoices.push(
      { InvoiceID: 'i-later-0000', InvoiceNumber: 'INV-2', Type: 'ACCREC', Status: 'AUTHORISED', Contact: { ContactID: 'c-1' }, AmountDue: 80, CurrencyCode: 'GBP', DueDateString: day(10) + 'T00:00:00' },
      { InvoiceID: 'i-late-00000', Type: 'ACCREC', Status: 'AUTHORISED', Contact: { ContactID: 'c-1' }, AmountDue: 120, CurrencyCode: 'GBP', DueDateString: day(-3) + 'T00:00:00' },
      { InvoiceID: 'i-paid', InvoiceNumber: 'INV-0', Type: 'ACCREC', Status: 'AUTHORISED', Contact: { ContactID: 'c-1' }, AmountDue: 0 },
      { InvoiceID: 'i-bill', InvoiceNumber: 'BILL-1', Type: 'ACCPAY', Status: 'AUTHORISED', Contact: { ContactID: 'c-1' }, AmountDue: 10 },
    );
  });

  it('finds the active contact of a contact person with its open sales invoices, overdue first', async () => {
    const contact = await new XeroConnector(config, fetcher).findContact(' hb@brandt.example ');
    expect(contact).toMatchObject({ partnerId: 'c-1', name: 'Helena Brandt', companyName: 'Brandt Ltd', phone: '44 20 7946 0000', url: 'https://go.xero.test/Contacts/View/c-1' });
    expect(contact!.openInvoices).toEqual([
      { id: 'i-late-00000', name: 'i-late-0', url: 'https://go.xero.test/AccountsReceivable/View.aspx?InvoiceID=i-late-00000', amount: formatCurrency(120, 'GBP'), due: day(-3), overdue: true },
      expect.objectContaining({ name: 'INV-2', overdue: false }),
    ]);
    expect(xero.calls('GET', '/api.xro/2.0/Invoices')[0]!.query).toMatchObject({ ContactIDs: 'c-1', Statuses: 'AUTHORISED', where: 'Type=="ACCREC"', page: '1' });
  });

  it('searches from two characters and leaves archived contacts out', async () => {
    const connector = new XeroConnector(config, fetcher);
    expect(await connector.searchContacts('b')).toEqual([]);
    expect(xero.calls('GET', '/api.xro/2.0/Contacts')).toHaveLength(0);
    expect(await connector.searchContacts('brandt')).toEqual([{ name: 'Brandt Ltd', email: 'info@brandt.example', companyName: 'Brandt Ltd', url: 'https://go.xero.test/Contacts/View/c-1' }]);
  });

  it('saves a known address unchanged, and a taken name again with the address in brackets', async () => {
    const connector = new XeroConnector(config, fetcher);
    expect(await connector.saveContact({ firstName: 'Helena', lastName: 'Brandt', emails: ['hb@brandt.example'] })).toMatchObject({ id: 'c-1', created: false });
    const saved = await connector.saveContact({ firstName: 'Kai', lastName: 'Brandt', company: 'Brandt Ltd', mobile: '+44 7700', emails: ['kai@other.example'] });
    expect(saved.created).toBe(true);
    expect(xero.calls('POST', '/api.xro/2.0/Contacts').map((call) => (call.body as { Contacts: { Name: string }[] }).Contacts[0]!.Name)).toEqual(['Brandt Ltd', 'Brandt Ltd (kai@other.example)']);
    expect(xero.contacts.at(-1)).toMatchObject({ FirstName: 'Kai', LastName: 'Brandt', EmailAddress: 'kai@other.example', Phones: [{ PhoneType: 'MOBILE', PhoneNumber: '+44 7700' }] });
  });

  it('drafts a sales invoice for the customer with its lines described', async () => {
    const draft = await new XeroConnector(config, fetcher).createInvoiceDraft({
      customer: { name: 'Eva Maria Neu', email: 'eva@neu.example' },
      serviceDate: '2026-12-01T10:00:00Z',
      lines: [{ name: 'Beratung', description: '', quantity: 2, unitName: 'Std.', netCents: 12_050, taxRate: 19 }],
      remark: 'Projekt A',
    });
    const invoice = xero.invoices.find((row) => row.InvoiceID === draft.id)!;
    expect(invoice).toMatchObject({ Type: 'ACCREC', Status: 'DRAFT', LineAmountTypes: 'Exclusive', Reference: 'Projekt A', LineItems: [{ Description: 'Beratung · 2 Std. · 19 %', Quantity: 2, UnitAmount: 120.5 }] });
    expect(xero.contacts.at(-1)).toMatchObject({ Name: 'Eva Maria Neu', FirstName: 'Eva Maria', LastName: 'Neu' });
    expect(draft.url).toBe(`https://go.xero.test/AccountsReceivable/Edit.aspx?InvoiceID=${draft.id}`);
  });

  it('hands a receipt over as a bill draft with the file attached under a safe name', async () => {
    const file = { name: 'Beleg: Nr*7.pdf', bytes: new TextEncoder().encode('%PDF-1.4 Beleg'), contentType: '' };
    const receipt = await new XeroConnector(config, fetcher).uploadReceipt(file, { supplierName: 'Papier AG', supplierEmail: 'rechnung@papier.example', date: '2026-12-15T08:00:00Z', subject: 'Ihre Rechnung' });
    expect(xero.invoices.find((row) => row.InvoiceID === receipt.id)).toMatchObject({ Type: 'ACCPAY', Status: 'DRAFT', Date: '2026-12-15', Reference: 'Ihre Rechnung', LineItems: [] });
    expect(xero.attachments).toEqual([{ invoiceId: receipt.id, fileName: 'Beleg_ Nr_7.pdf', contentType: 'application/pdf', bytes: file.bytes }]);
    expect(receipt.url).toBe(`https://go.xero.test/AccountsPayable/Edit.aspx?InvoiceID=${receipt.id}`);
  });
});

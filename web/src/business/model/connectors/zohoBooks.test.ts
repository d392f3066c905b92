import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetEndpoints, setEndpointForTest } from '../../../core/endpoints.ts';
import { createFakeZohoAccounts, createFakeZohoBooks, type FakeZohoBooks } from '../../testing/fakeZoho.ts';
import type { MailMessage } from '../../../store/types.ts';
import type { ConnectorFetch } from '../types.ts';
import { resetZohoTokens, zohoExchangeCode, type ZohoConfig } from './zohoAuth.ts';
import { TEXT_BOOKS_NO_ORGANIZATION, ZohoBooksConnector } from './zohoBooks.ts';

const CLIENT = { dc: 'eu', clientId: '1000.C', clientSecret: 's' };
let books: FakeZohoBooks;
let config: ZohoConfig;
const fetcher: ConnectorFetch = async (url, init = {}) =>
  books.handle(new Request(url, { method: init.method ?? 'GET', headers: init.headers ?? {}, ...(init.body !== undefined ? { body: init.body as string } : {}) }));

beforeEach(async () => {
  resetZohoTokens();
  setEndpointForTest('zohoAccounts', 'https://zoho.test/{dc}');
  setEndpointForTest('zohoApi', 'https://zoho.test/{dc}');
  const accounts = createFakeZohoAccounts(CLIENT);
  books = createFakeZohoBooks(accounts);
  accounts.issueCode('c');
  const { refreshToken } = await zohoExchangeCode({ ...CLIENT, code: 'c' }, fetcher);
  config = { dc: 'eu', clientId: CLIENT.clientId, clientSecret: CLIENT.clientSecret, refreshToken };
  books.organizations.push({ organization_id: '100', name: 'Erste GmbH', is_default_org: false }, { organization_id: '200', name: 'Haupt GmbH', is_default_org: true });
});
afterEach(() => resetEndpoints());

describe('ZohoBooksConnector', () => {
  it.each([
    { name: 'the configured organisation', organizationId: '100', who: 'Erste GmbH' },
    { name: 'else the default', organizationId: undefined, who: 'Haupt GmbH' },
    { name: 'a vanished configured one falls back to the default', organizationId: '999', who: 'Haupt GmbH' },
  ])('whoAmI names $name', async ({ organizationId, who }) => {
    const connector = new ZohoBooksConnector({ ...config, ...(organizationId ? { organizationId } : {}) }, fetcher);
    expect(await connector.whoAmI()).toBe(who);
  });

  it('an account without organisations says so, and asks again on the next call', async () => {
    books.organizations.length = 0;
    const connector = new ZohoBooksConnector(config, fetcher);
    await expect(connector.whoAmI()).rejects.toThrow(TEXT_BOOKS_NO_ORGANIZATION);
    books.organizations.push({ organization_id: '300', name: 'Neu AG', is_default_org: true });
    expect(await connector.whoAmI()).toBe('Neu AG');
  });

  it('finds the active contact of an address with its overdue invoices first, each listed once', async () => {
    books.contacts.push(
      { contact_id: '1', contact_name: 'Alt', email: 'hb@brandt.example', status: 'inactive' },
      { contact_id: '2', contact_name: 'Brandt GmbH', first_name: 'Helena', last_name: 'Brandt', company_name: 'Brandt GmbH', email: 'HB@brandt.example', status: 'active', mobile: '+49 170 1' },
    );
    books.invoices.push(
      { invoice_id: 'i1', invoice_number: 'INV-1', customer_id: '2', status: 'unpaid', balance: 100, currency_code: 'EUR', due_date: '2027-01-10' },
      { invoice_id: 'i2', invoice_number: 'INV-2', customer_id: '2', status: 'overdue', overdue: true, balance: 50, currency_code: 'EUR', due_date: '2026-11-01' },
    );
    const contact = await new ZohoBooksConnector(config, fetcher).findContact(' hb@brandt.example ');
    expect(contact).toMatchObject({ partnerId: '2', name: 'Helena Brandt', companyName: 'Brandt GmbH', phone: '+49 170 1', url: 'https://books.zoho.eu/app/200#/contacts/2' });
    expect(contact!.openInvoices!.map((invoice) => [invoice.name, invoice.overdue])).toEqual([['INV-2', true], ['INV-1', false]]);
    expect(books.received.find((call) => call.path === '/contacts')!.query).toMatchObject({ organization_id: '200', email: 'hb@brandt.example', per_page: '25' });
  });

  it.each([
    { query: 'brandt.example', field: 'email_contains' },
    { query: 'a@b', field: 'email_contains' },
    { query: 'Brandt GmbH', field: 'search_text' },
  ])('searching "$query" uses $field', async ({ query, field }) => {
    books.contacts.push({ contact_id: '2', contact_name: 'Brandt GmbH', email: 'a@brandt.example', status: 'active' });
    await new ZohoBooksConnector(config, fetcher).searchContacts(query);
    expect(Object.keys(books.received.at(-1)!.query)).toContain(field);
  });

  it('a one-character search is not sent, and throttling is transient with its wait', async () => {
    const connector = new ZohoBooksConnector(config, fetcher);
    expect(await connector.searchContacts('b')).toEqual([]);
    expect(books.received).toHaveLength(0);
    await connector.whoAmI();
    books.throttle(1, 7);
    await expect(connector.searchContacts('brandt')).rejects.toMatchObject({ name: 'TransientError', retryAfterMs: 7000 });
  });
});

describe('ZohoBooksConnector: filing mails and saving contacts', () => {
  const message = {
    id: 'm1', accountId: 'a', remoteId: 'r', folderId: 'a:inbox', conversationId: 'c', subject: 'Rechnung 12', from: { name: '', address: 'hb@brandt.example' },
    to: [], cc: [], receivedAt: '2026-12-17T09:30:00Z', preview: 'Kurz', isRead: true, isFlagged: false, hasAttachments: false, internetMessageId: '<r12@brandt.example>',
  } as MailMessage;

  beforeEach(() => {
    books.contacts.push(
      { contact_id: '2', contact_name: 'Helena Brandt', email: 'hb@brandt.example', status: 'active', contact_type: 'customer', customer_sub_type: 'individual', contact_persons: [{ contact_person_id: '5', first_name: 'Helena', last_name: 'Brandt', email: 'hb@brandt.example', is_primary_contact: true }] },
      { contact_id: '3', contact_name: 'Krause KG', company_name: 'Krause KG', email: 'info@krause.example', status: 'active', contact_type: 'customer', customer_sub_type: 'business', billing_address: { address: 'Altweg 1', city: 'Köln', zip: '50667', country: 'Deutschland' } },
    );
  });

  it('files a mail as a comment cut to 4000 characters, once per Message-ID', async () => {
    const connector = new ZohoBooksConnector(config, fetcher);
    expect(await connector.logEmail('2', message, { messageId: 'm1', contentType: 'text', content: 'z'.repeat(9000) })).toEqual({ duplicate: false });
    const description = String(books.comments['2']![0]!.description);
    expect(description).toHaveLength(4000);
    expect(description.split('\n').slice(0, 2)).toEqual(['Empfangene E-Mail: Rechnung 12', 'Von: hb@brandt.example']);
    expect(description).toContain('\nMessage-ID: <r12@brandt.example>\n\nzzz');
    expect(description.endsWith('…')).toBe(true);
    expect(await connector.logEmail('2', message)).toEqual({ duplicate: true });
    expect(books.comments['2']).toHaveLength(1);
  });

  it.each([
    {
      name: 'a new company as a business customer with its primary person',
      draft: { firstName: 'Jan', lastName: 'Neu', company: 'Neu AG', emails: [' Jan@Neu.example '], city: 'Kiel' },
      expected: { contact_name: 'Neu AG', company_name: 'Neu AG', customer_sub_type: 'business', billing_address: { city: 'Kiel' }, contact_persons: [expect.objectContaining({ first_name: 'Jan', email: 'jan@neu.example', is_primary_contact: true })] },
    },
    {
      name: 'a new person as an individual named by the person',
      draft: { firstName: 'Eva', lastName: 'Solo', emails: ['eva@solo.example'] },
      expected: { contact_name: 'Eva Solo', customer_sub_type: 'individual', contact_type: 'customer' },
    },
  ])('creates $name', async ({ draft, expected }) => {
    const saved = await new ZohoBooksConnector(config, fetcher).saveContact(draft);
    expect(saved.created).toBe(true);
    expect(books.received.find((call) => call.method === 'POST' && call.path === '/contacts')!.body).toMatchObject(expected);
  });

  it('an individual gets company and address where it has none, and its person only the changed fields', async () => {
    const saved = await new ZohoBooksConnector(config, fetcher).saveContact({ firstName: 'Helena', lastName: 'Brandt', company: 'Brandt GmbH', street: 'Hauptstr. 5', emails: ['hb@brandt.example'], phone: '+49 30 9' });
    expect(saved).toEqual({ id: '2', created: false, url: 'https://books.zoho.eu/app/200#/contacts/2' });
    const update = books.received.find((call) => call.method === 'PUT' && call.path === '/contacts/2')!.body;
    expect(update).toEqual({ contact_name: 'Helena Brandt', contact_type: 'customer', company_name: 'Brandt GmbH', billing_address: { address: 'Hauptstr. 5' } });
    expect(books.received.find((call) => call.path === '/contacts/contactpersons/5')!.body).toEqual({ contact_id: '2', first_name: 'Helena', phone: '+49 30 9', is_primary_contact: true });
  });

  it("a company's own data stays; a new person with a name is added to it", async () => {
    await new ZohoBooksConnector(config, fetcher).saveContact({ firstName: 'Kai', lastName: 'Krause', company: 'Anders KG', street: 'Neuweg 2', emails: ['info@krause.example'] });
    expect(books.received.some((call) => call.method === 'PUT')).toBe(false);
    expect(books.received.find((call) => call.path === '/contacts/contactpersons')!.body).toMatchObject({ contact_id: '3', first_name: 'Kai', last_name: 'Krause', email: 'info@krause.example' });
  });
});

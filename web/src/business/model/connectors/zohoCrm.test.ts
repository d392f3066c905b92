import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetEndpoints, setEndpointForTest } from '../../../core/endpoints.ts';
import type { MailMessage } from '../../../store/types.ts';
import { createFakeZohoAccounts, type FakeZohoAccounts } from '../../testing/fakeZoho.ts';
import { createFakeZohoCrm, type FakeZohoCrm } from '../../testing/fakeZohoCrm.ts';
import { fakeTransport } from '../../testing/fakeVendor.ts';
import { crmDay, formatCurrency } from '../helpers.ts';
import { resetZohoTokens, zohoExchangeCode, type ZohoConfig } from './zohoAuth.ts';
import { TEXT_CRM_LEAD, TEXT_CRM_NO_ORGANIZATION, ZohoCrmConnector } from './zohoCrm.ts';

const CLIENT = { dc: 'eu', clientId: '1000.CRM', clientSecret: 's' };
let accounts: FakeZohoAccounts;
let crm: FakeZohoCrm;
let config: ZohoConfig;
const fetcher = fakeTransport({ handle: (request: Request) => (new URL(request.url).pathname.includes('/crm/') ? crm.handle(request) : accounts.handle(request)) });
const connector = (extra: Partial<ZohoConfig> = {}) => new ZohoCrmConnector({ ...config, ...extra }, fetcher);

const mail = (extra: Partial<MailMessage> = {}): MailMessage =>
  ({
    id: 'm1', accountId: 'a', remoteId: 'r', folderId: 'a:inbox', conversationId: 'c', subject: 'Angebot Brandt', from: { name: 'Helena Brandt', address: 'hb@brandt.example' },
    to: [{ name: 'Anna', address: 'anna@firma.example' }], cc: [], receivedAt: '2026-12-17T09:30:00Z', preview: 'Guten Tag', isRead: true, isFlagged: false, hasAttachments: false,
    ...extra,
  }) as MailMessage;

beforeEach(async () => {
  resetZohoTokens();
  setEndpointForTest('zohoAccounts', 'https://zoho.test/{dc}');
  setEndpointForTest('zohoApi', 'https://zoho.test/{dc}');
  accounts = createFakeZohoAccounts(CLIENT);
  crm = createFakeZohoCrm(accounts);
  accounts.issueCode('c');
  const { refreshToken } = await zohoExchangeCode({ ...CLIENT, code: 'c' }, fetcher);
  config = { dc: 'eu', clientId: CLIENT.clientId, clientSecret: CLIENT.clientSecret, refreshToken };
  crm.org.push({ id: '9001', company_name: 'Firma GmbH', domain_name: 'org9001' });
  crm.users.push({ id: '77', full_name: 'Anna Admin' });
  crm.records.Contacts!.push({ id: '11', Full_Name: 'Helena Brandt', First_Name: 'Helena', Last_Name: 'Brandt', Email: 'hb@brandt.example', Secondary_Email: 'helena@privat.example', Phone: '+49 30 1', Title: 'Einkauf', Account_Name: { id: '21', name: 'Brandt GmbH' } });
  crm.records.Leads!.push({ id: '31', Full_Name: 'Lars Lead', Last_Name: 'Lead', Email: 'lars@lead.example', Company: 'Lead AG', Designation: 'CEO' });
});
afterEach(() => resetEndpoints());

describe('ZohoCrmConnector: organisation and lookups', () => {
  it('names the organisation; an account without one says so and is asked again on the next call', async () => {
    const org = crm.org.splice(0);
    const zoho = connector();
    await expect(zoho.whoAmI()).rejects.toThrow(TEXT_CRM_NO_ORGANIZATION);
    crm.org.push(...org);
    expect(await zoho.whoAmI()).toBe('Firma GmbH');
  });

  it.each([
    { name: 'a contact by its address', address: ' HB@brandt.example ', partnerId: 'Contacts:11', companyName: 'Brandt GmbH', jobTitle: 'Einkauf', lead: undefined },
    { name: 'a contact by its second address', address: 'helena@privat.example', partnerId: 'Contacts:11', companyName: 'Brandt GmbH', jobTitle: 'Einkauf', lead: undefined },
    { name: 'a lead, which allows no deal', address: 'lars@lead.example', partnerId: 'Leads:31', companyName: 'Lead AG', jobTitle: 'CEO', lead: false },
  ])('finds $name', async ({ address, partnerId, companyName, jobTitle, lead }) => {
    const contact = await connector().findContact(address);
    expect(contact).toMatchObject({ partnerId, companyName, jobTitle });
    expect(contact!.actions?.lead).toBe(lead);
    expect(contact!.url).toBe(`https://crm.zoho.eu/crm/org9001/tab/${partnerId.replace(':', '/')}`);
  });

  it('lists the open deals of a contact and drops closed ones; an unknown address is null', async () => {
    crm.records.Deals!.push(
      { id: 'd1', Deal_Name: 'Rahmenvertrag', Stage: 'Needs Analysis', Amount: 1200, Currency: 'EUR', Contact_Name: { id: '11' } },
      { id: 'd2', Deal_Name: 'Alt', Stage: 'Closed Won', Amount: 5, Contact_Name: { id: '11' } },
      { id: 'd3', Deal_Name: 'Ohne Stufe', Contact_Name: { id: '11' } },
    );
    const contact = await connector({ orgDomain: 'eigen' }).findContact('hb@brandt.example');
    expect(contact!.openLeads.map((deal) => deal.name)).toEqual(['Rahmenvertrag · Needs Analysis', 'Ohne Stufe']);
    expect(contact!.openLeads[0]).toMatchObject({ url: 'https://crm.zoho.eu/crm/eigen/tab/Deals/d1', amount: formatCurrency(1200, 'EUR') });
    expect(contact!.openLeads[1]!.amount).toBeUndefined();
    expect(await connector().findContact('niemand@nirgends.example')).toBeNull();
  });

  it.each([
    { query: 'brandt.example', param: 'email' },
    { query: 'Helena', param: 'word' },
  ])('searching "$query" asks by $param', async ({ query, param }) => {
    await connector().searchContacts(query, 80);
    const call = crm.calls('GET', '/eu/crm/v8/Contacts/search').at(-1)!;
    expect(call.query).toMatchObject({ [param]: query, per_page: '50' });
  });

  it('a one-character search is not sent; hits carry company and job title; throttling is transient with its wait', async () => {
    const zoho = connector();
    expect(await zoho.searchContacts('h')).toEqual([]);
    expect(crm.received).toHaveLength(0);
    expect(await zoho.searchContacts('Helena')).toEqual([
      { name: 'Helena Brandt', email: 'hb@brandt.example', companyName: 'Brandt GmbH', phone: '+49 30 1', jobTitle: 'Einkauf', url: 'https://crm.zoho.eu/crm/org9001/tab/Contacts/11' },
    ]);
    crm.throttle(1, 9);
    await expect(zoho.searchContacts('Brandt')).rejects.toMatchObject({ name: 'TransientError', retryAfterMs: 9000 });
  });

  it('a token Zoho no longer takes is refreshed once and the call repeated', async () => {
    const zoho = connector();
    await zoho.whoAmI();
    accounts.expireTokens();
    expect(await zoho.findContact('hb@brandt.example')).toMatchObject({ partnerId: 'Contacts:11' });
    expect(accounts.tokenRequests.filter((entry) => entry.form.grant_type === 'refresh_token')).toHaveLength(1);
  });
});

describe('ZohoCrmConnector: filing, deals and tasks', () => {
  it('files a mail as a note at the contact once; the same Message-ID again is a duplicate', async () => {
    const zoho = connector();
    const message = mail({ internetMessageId: '<abc@brandt.example>', folderId: 'a:sent', subject: '' });
    expect(await zoho.logEmail('Contacts:11', message, { messageId: 'm1', contentType: 'text', content: 'x'.repeat(20_000) })).toEqual({ duplicate: false });
    const note = crm.records.Notes![0]!;
    expect(note).toMatchObject({ Note_Title: 'Gesendete E-Mail', Parent_Id: { module: { api_name: 'Contacts' }, id: '11' } });
    const content = String(note.Note_Content);
    expect(content.length).toBe(10_000);
    expect(content.endsWith('…')).toBe(true);
    expect(content.split('\n').slice(0, 4)).toEqual(['Gesendete E-Mail: ', 'Von: Helena Brandt <hb@brandt.example>', 'An: anna@firma.example', expect.stringMatching(/^Datum: 17\.12\.2026/)]);
    expect(await zoho.logEmail('Contacts:11', message)).toEqual({ duplicate: true });
    expect(crm.records.Notes).toHaveLength(1);
  });

  it('a deal from a mail takes the first open stage, the contact and its account, and a cut description', async () => {
    crm.stages.splice(0, crm.stages.length, 'Closed Lost', 'Erstkontakt', 'Angebot');
    const created = await connector().createLead('Contacts:11', mail(), { messageId: 'm1', contentType: 'text', content: 'y'.repeat(2500) });
    const deal = crm.records.Deals!.find((row) => row.id === created.id)!;
    expect(deal).toMatchObject({ Deal_Name: 'Angebot Brandt', Stage: 'Erstkontakt', Closing_Date: crmDay(30), Contact_Name: { id: '11' }, Account_Name: { id: '21' } });
    expect(String(deal.Description)).toHaveLength(2000);
    expect(created.url).toBe(`https://crm.zoho.eu/crm/org9001/tab/Deals/${created.id}`);
  });

  it('refuses a deal for a lead, and reports a write Zoho refuses with its message', async () => {
    const zoho = connector();
    await expect(zoho.createLead('Leads:31', mail())).rejects.toThrow(TEXT_CRM_LEAD);
    expect(crm.records.Deals).toHaveLength(0);
    await expect(zoho.completeTask('404')).rejects.toThrow('Zoho CRM: the related id given seems to be invalid');
  });

  it('lists the own open tasks due in the window and completes one with feedback', async () => {
    const today = crmDay(0);
    crm.records.Tasks!.push(
      { id: 't1', Subject: 'Angebot nachfassen', Due_Date: today, Status: 'Not Started', Priority: 'High', Owner: { id: '77' }, Who_Id: { id: '11', name: 'Helena Brandt' }, What_Id: { id: 'd1', name: 'Rahmenvertrag' } },
      { id: 't2', Subject: '', Due_Date: crmDay(-2), Status: 'In Progress', Description: '<p>Rückruf</p>', Owner: { id: '77' } },
      { id: 't3', Subject: 'Fremd', Due_Date: today, Status: 'Not Started', Owner: { id: '78' } },
      { id: 't4', Subject: 'Erledigt', Due_Date: today, Status: 'Completed', Owner: { id: '77' } },
      { id: 't5', Subject: 'Später', Due_Date: crmDay(30), Status: 'Not Started', Owner: { id: '77' } },
    );
    const zoho = connector();
    const list = await zoho.dueTasks(7);
    expect(list.data.map((task) => [task.id, task.subject, task.overdue])).toEqual([['t2', 'Aufgabe', true], ['t1', 'Angebot nachfassen', false]]);
    expect(list.data[1]).toMatchObject({ kind: 'High', related: 'Helena Brandt · Rahmenvertrag', url: 'https://crm.zoho.eu/crm/org9001/tab/Tasks/t1' });
    expect(list.data[0]!.note).toBe('Rückruf');
    expect(crm.calls('GET', '/eu/crm/v8/Tasks/search')[0]!.query.criteria).toBe(`((Owner:equals:77)and(Status:not_equal:Completed)and(Due_Date:less_equal:${crmDay(7)}))`);

    await zoho.completeTask('t1', ' Angebot angenommen ');
    expect(crm.records.Tasks![0]!.Status).toBe('Completed');
    expect(crm.records.Notes!.at(-1)).toMatchObject({ Note_Title: 'Erledigt', Note_Content: 'Angebot angenommen', Parent_Id: { module: { api_name: 'Tasks' }, id: 't1' } });
  });

  it('keeps a task the search returns without an owner', async () => {
    const zoho = connector();
    // A search that answers a task without owner (Zoho does so for tasks of a deleted user).
    const handle = crm.handle;
    crm.handle = async (request) =>
      new URL(request.url).pathname.endsWith('/Tasks/search')
        ? Response.json({ data: [{ id: 't9', Subject: 'Waise', Due_Date: crmDay(0), Status: 'Not Started', Owner: null }], info: { more_records: false } })
        : handle(request);
    expect((await zoho.dueTasks()).data.map((task) => task.id)).toEqual(['t9']);
  });
});

describe('ZohoCrmConnector: saving contacts', () => {
  it('a new contact gets its salutation, an account found by an escaped name, and the last name as stand-in', async () => {
    crm.records.Accounts!.push({ id: '41', Account_Name: 'Müller (Nord), GmbH' });
    const saved = await connector().saveContact({ salutation: 'Herr', firstName: 'Jan', lastName: '', company: 'Müller (Nord), GmbH', emails: ['jan@mueller.example'], city: 'Kiel' });
    expect(saved).toMatchObject({ created: true });
    expect(crm.records.Contacts!.at(-1)).toMatchObject({ Last_Name: 'Jan', Salutation: 'Mr.', Email: 'jan@mueller.example', Account_Name: { id: '41' }, Mailing_City: 'Kiel' });
    expect(crm.records.Contacts!.at(-1)!.First_Name).toBeUndefined();
    expect(crm.calls('GET', '/eu/crm/v8/Accounts/search')[0]!.query.criteria).toBe('(Account_Name:equals:Müller \\(Nord\\)\\, GmbH)');
    expect(crm.records.Accounts).toHaveLength(1);
  });

  it('a new company becomes an account', async () => {
    await connector().saveContact({ firstName: 'Eva', lastName: 'Neu', company: 'Neu AG', website: 'neu.example', emails: ['eva@neu.example'] });
    expect(crm.records.Accounts!.at(-1)).toMatchObject({ Account_Name: 'Neu AG', Website: 'neu.example' });
    expect(crm.records.Contacts!.at(-1)).toMatchObject({ First_Name: 'Eva', Last_Name: 'Neu', Account_Name: { id: crm.records.Accounts!.at(-1)!.id } });
  });

  it.each([
    { name: 'changed person fields only', draft: { firstName: 'Helena', lastName: 'Brandt', phone: '+49 30 2' }, expected: { Phone: '+49 30 2', Title: 'Einkauf' }, writes: 1 },
    { name: 'nothing when nothing differs', draft: { firstName: 'Helena', lastName: 'Brandt' }, expected: { Phone: '+49 30 1' }, writes: 0 },
    { name: 'a mailing address where none is stored', draft: { firstName: 'Helena', lastName: 'Brandt', postalCode: '10115' }, expected: { Mailing_Zip: '10115' }, writes: 1 },
  ])('an existing contact gets $name', async ({ draft, expected, writes }) => {
    const saved = await connector().saveContact({ ...draft, emails: ['hb@brandt.example'] });
    expect(saved).toEqual({ id: '11', created: false, url: 'https://crm.zoho.eu/crm/org9001/tab/Contacts/11' });
    expect(crm.records.Contacts![0]).toMatchObject(expected);
    expect(crm.calls('PUT', '/eu/crm/v8/Contacts/11')).toHaveLength(writes);
  });

  it('a stored mailing address is replaced as a whole only by a street, or a postal code with a city', async () => {
    Object.assign(crm.records.Contacts![0]!, { Mailing_Street: 'Altweg 1', Mailing_Zip: '10115', Mailing_City: 'Berlin', Mailing_Country: 'Deutschland' });
    const zoho = connector();
    await zoho.saveContact({ firstName: 'Helena', lastName: 'Brandt', city: 'Hamburg', emails: ['hb@brandt.example'] });
    expect(crm.records.Contacts![0]).toMatchObject({ Mailing_City: 'Berlin' });
    await zoho.saveContact({ firstName: 'Helena', lastName: 'Brandt', postalCode: '20095', city: 'Hamburg', emails: ['hb@brandt.example'] });
    expect(crm.records.Contacts![0]).toMatchObject({ Mailing_Street: null, Mailing_Zip: '20095', Mailing_City: 'Hamburg', Mailing_Country: 'Deutschland' });
  });
});

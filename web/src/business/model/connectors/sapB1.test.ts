import { describe, expect, it } from 'vitest';
import type { MailMessage } from '../../../store/types.ts';
import { createFakeSapB1, type FakeSapB1 } from '../../testing/fakeSapB1.ts';
import { formatCurrency } from '../helpers.ts';
import type { ConnectorFetch } from '../types.ts';
import { SapB1Connector, TEXT_SAPB1_CERTIFICATE, TEXT_SAPB1_HTTPS, TEXT_SAPB1_LOGIN, TEXT_SAPB1_NO_SESSION, sapB1Address } from './sapB1.ts';

const LOGIN = { companyDb: 'SBODEMODE', user: 'manager', password: 'geheim' };
const config = { serverUrl: 'https://sap.firma.example:50000', ...LOGIN };
const through = (fake: FakeSapB1): ConnectorFetch => async (url, init = {}) =>
  fake.handle(new Request(url, { method: init.method ?? 'GET', headers: init.headers ?? {}, ...(init.body !== undefined ? { body: init.body as string } : {}) }));

describe('sapB1Address', () => {
  it.each([
    ['sap.firma.example:50000', 'https://sap.firma.example:50000', 'https://sap.firma.example:50000/b1s/v2'],
    [' https://SAP.Firma.example:50000/b1s/v1/Login ', 'https://sap.firma.example:50000', 'https://sap.firma.example:50000/b1s/v1'],
    ['https://sap.firma.example', 'https://sap.firma.example', 'https://sap.firma.example/b1s/v2'],
  ])('%s', (input, origin, base) => {
    expect(sapB1Address(input)).toEqual({ origin, base });
  });

  it.each([
    ['http://sap.firma.example:50000', TEXT_SAPB1_HTTPS],
    ['https://sap_firma:50000', /Adresse des Service Layer/],
    ['', /Adresse des Service Layer/],
  ])('refuses %j', (input, text) => {
    expect(() => sapB1Address(input)).toThrow(text);
  });
});

describe('SapB1Connector', () => {
  it('signs in once for concurrent calls, sends the session and route, and names user and company', async () => {
    const fake = createFakeSapB1(LOGIN);
    const connector = new SapB1Connector(config, through(fake));
    const [who] = await Promise.all([connector.whoAmI(), connector.searchContacts('firma')]);
    expect(who).toBe('manager · Firma AG');
    expect(fake.logins).toBe(1);
    expect(fake.received.filter((call) => call.path !== '/Login').every((call) => call.cookie === 'B1SESSION=sess-1; ROUTEID=.node1')).toBe(true);
  });

  it.each([
    { name: 'the cookie lines', header: 'set-cookie', value: (cookies: string) => cookies },
    { name: "the desktop's copy of the cookie lines", header: 'x-set-cookie', value: (cookies: string) => cookies },
    { name: "the gateway's route header", header: 'x-b1-route', value: () => '.node1' },
  ])('takes the load-balancer route from $name', async ({ header, value }) => {
    const fake = createFakeSapB1(LOGIN);
    // The login answer as that transport hands it over: the route only under this header.
    const transport: ConnectorFetch = async (url, init) => {
      const answer = await through(fake)(url, init);
      if (!url.endsWith('/Login')) return answer;
      const cookies = (answer as Response).headers.getSetCookie().join(', ');
      return new Response(await answer.text(), { status: answer.status, headers: { [header]: value(cookies) } });
    };
    const connector = new SapB1Connector(config, transport);
    expect(await connector.whoAmI()).toBe('manager · Firma AG');
    expect(fake.logins).toBe(1);
  });

  it('names the database when the company service is refused, but reports a session the server refuses after a new login', async () => {
    const fake = createFakeSapB1(LOGIN);
    const refusing = (status: number): ConnectorFetch => async (url, init) =>
      url.endsWith('/CompanyService_GetCompanyInfo') ? Response.json({ error: { code: 301, message: 'Invalid session or session already timeout.' } }, { status }) : through(fake)(url, init);
    expect(await new SapB1Connector(config, refusing(403)).whoAmI()).toBe('manager · SBODEMODE');
    await expect(new SapB1Connector(config, refusing(401)).whoAmI()).rejects.toMatchObject({ status: 401 });
    expect(fake.logins).toBe(3);
  });

  it('a session older than its timeout minus one minute logs in anew before the call', async () => {
    const fake = createFakeSapB1(LOGIN, 10);
    let now = 0;
    const connector = new SapB1Connector(config, through(fake), () => now);
    await connector.whoAmI();
    now = 9 * 60_000 - 1;
    await connector.searchContacts('xy');
    expect(fake.logins).toBe(1);
    now = 9 * 60_000;
    await connector.searchContacts('xy');
    expect(fake.logins).toBe(2);
  });

  it('a 401 on a held session logs in again and repeats the call once', async () => {
    const fake = createFakeSapB1(LOGIN);
    fake.partners.push({ CardCode: 'C1', CardName: 'Brandt GmbH', CardType: 'cCustomer', EmailAddress: 'info@brandt.example; hb@brandt.example' });
    const connector = new SapB1Connector(config, through(fake));
    await connector.whoAmI();
    fake.expireSessions();
    // A partner whose address field lists two addresses is found by the second.
    expect(await connector.findContact('HB@brandt.example')).toMatchObject({ partnerId: 'C1', name: 'Brandt GmbH' });
    expect(fake.logins).toBe(2);
  });

  it.each([
    { name: 'a wrong password', change: { password: 'falsch' }, noSession: false, text: TEXT_SAPB1_LOGIN, status: 401 },
    { name: 'a login without a session', change: {}, noSession: true, text: TEXT_SAPB1_NO_SESSION, status: undefined },
  ])('$name fails with its text', async ({ change, noSession, text, status }) => {
    const fake = createFakeSapB1(LOGIN);
    fake.noSession = noSession;
    const failure = new SapB1Connector({ ...config, ...change }, through(fake)).whoAmI();
    await expect(failure).rejects.toThrow(text);
    await expect(failure).rejects.toMatchObject(status === undefined ? {} : { status });
  });

  it.each([
    ['self signed certificate in certificate chain', TEXT_SAPB1_CERTIFICATE, undefined],
    ['invalid peer certificate: UnknownIssuer', TEXT_SAPB1_CERTIFICATE, undefined],
    ['connection refused', /SAP Business One ist nicht erreichbar – Adresse, VPN bzw. Firmennetz prüfen \(connection refused\)/, 'TransientError'],
  ])('a transport failure "%s" gives its text', async (message, text, name) => {
    const failing: ConnectorFetch = async () => {
      throw new Error(message);
    };
    const failure = new SapB1Connector(config, failing).whoAmI();
    await expect(failure).rejects.toThrow(text);
    if (name) await expect(failure).rejects.toMatchObject({ name });
  });
});

describe('SapB1Connector: partners, documents and activities', () => {
  const setup = () => {
    const fake = createFakeSapB1(LOGIN);
    fake.partners.push(
      { CardCode: 'L1', CardName: 'Brandt Interessent', CardType: 'cLid', EmailAddress: 'hb@brandt.example', Phone1: '030 9' },
      { CardCode: 'C1', CardName: 'Brandt GmbH', CardType: 'cCustomer', EmailAddress: 'HB@brandt.example', Phone1: '030 1', Cellular: '0170 1' },
      { CardCode: 'C2', CardName: 'Krause KG', CardType: 'cCustomer', EmailAddress: 'info@krause.example', Phone1: '0221 1' },
    );
    fake.contacts.push({ CardCode: 'C2', InternalCode: 7, Name: 'Kai', FirstName: 'Kai', LastName: 'Krause', E_Mail: 'kai@krause.example; k@krause.example', MobilePhone: '0171 7', Position: 'Einkauf' });
    return { fake, connector: new SapB1Connector(config, through(fake)) };
  };
  const today = new Date().toISOString().slice(0, 10);

  it.each([
    { name: 'a customer before a lead of the same address', address: 'hb@brandt.example', expected: { partnerId: 'C1', name: 'Brandt GmbH', phone: '030 1' } },
    { name: 'a contact employee through the cross join, by its second address', address: 'k@krause.example', expected: { partnerId: 'C2', name: 'Kai Krause', companyName: 'Krause KG', phone: '0171 7', jobTitle: 'Einkauf' } },
  ])('finds $name', async ({ address, expected }) => {
    const contact = await setup().connector.findContact(address);
    expect(contact).toMatchObject(expected);
  });

  it('an address nowhere, or a server without cross joins, finds nobody', async () => {
    const { fake, connector } = setup();
    expect(await connector.findContact('niemand@nirgends.example')).toBeNull();
    fake.noCrossJoin = true;
    expect(await connector.findContact('kai@krause.example')).toBeNull();
  });

  it('lists open opportunities, invoices with the amount still open, and orders', async () => {
    const { fake, connector } = setup();
    fake.opportunities.push({ SequentialNo: 3, OpportunityName: 'Rahmenvertrag', CardCode: 'C1', Status: 'sos_Open' }, { SequentialNo: 4, CardCode: 'C1', Status: 'sos_Open' }, { SequentialNo: 5, CardCode: 'C1', Status: 'sos_Sold' });
    fake.invoices.push(
      { DocEntry: 11, DocNum: 1001, CardCode: 'C1', DocumentStatus: 'bost_Open', DocDueDate: '2020-01-31T00:00:00Z', DocTotal: 500, PaidToDate: 200, DocCurrency: '€' },
      { DocEntry: 12, DocNum: 1002, CardCode: 'C1', DocumentStatus: 'bost_Close', DocTotal: 50, PaidToDate: 50 },
    );
    fake.orders.push({ DocEntry: 21, CardCode: 'C1', DocumentStatus: 'bost_Open', DocDueDate: today, DocTotal: 80, PaidToDate: 0, DocCurrency: 'CHF' });
    const contact = await connector.findContact('hb@brandt.example');
    expect(contact!.openLeads).toEqual([{ id: '3', name: 'Rahmenvertrag', url: '' }, { id: '4', name: '#4', url: '' }]);
    expect(contact!.openInvoices).toEqual([{ id: '11', name: 'Rechnung 1001', url: '', amount: formatCurrency(300, 'EUR'), due: '2020-01-31', overdue: true }]);
    expect(contact!.extraLists).toEqual([{ kind: 'orders', items: [{ id: '21', name: 'Auftrag 21', url: '', amount: formatCurrency(80, 'CHF'), due: today, overdue: false }] }]);
  });

  it('files a mail and an appointment as activities and makes an opportunity from a mail', async () => {
    const { fake, connector } = setup();
    const message = { subject: '', from: { name: 'Helena Brandt', address: 'hb@brandt.example' }, to: [{ address: 'anna@firma.example' }], receivedAt: '2026-12-17T09:30:00Z', preview: 'Bitte Angebot', internetMessageId: '<m1@brandt.example>', folderId: 'a:inbox' } as MailMessage;
    expect(await connector.logEmail('C1', message)).toEqual({ duplicate: false });
    expect(fake.activities[0]).toMatchObject({ CardCode: 'C1', Activity: 'cn_Note', Details: 'E-Mail: Helena Brandt' });
    expect(String(fake.activities[0]!.Notes)).toMatch(/^Von: Helena Brandt <hb@brandt\.example>\nAn: anna@firma\.example\nDatum: .+\nMessage-ID: <m1@brandt\.example>\n\nBitte Angebot$/);
    expect(fake.activities[0]!.ActivityDate).toMatch(/^\d{4}-\d{2}-\d{2}$/);
    await connector.logNote('C1', { subject: 'Termin', text: 'vor Ort', at: '2026-12-18T10:00:00Z', event: { start: '2026-12-18T10:00:00Z', end: '2026-12-18T11:30:00Z' } });
    expect(fake.activities[1]).toMatchObject({ Activity: 'cn_Meeting', Details: 'Termin', StartDate: expect.any(String), EndTime: expect.stringMatching(/^\d{2}:30:00$/) });
    const lead = await connector.createLead('C1', { ...message, subject: 'Anfrage' });
    expect(fake.opportunities.at(-1)).toMatchObject({ CardCode: 'C1', OpportunityName: 'Anfrage', Remarks: 'Bitte Angebot', SalesOpportunitiesLines: [{ StageKey: 1, MaxLocalTotal: 0 }] });
    expect(lead).toEqual({ id: String(fake.opportunities.at(-1)!.SequentialNo), url: '' });
  });

  it('saves a known address unchanged, and a new one as a lead partner, with a CardCode of its own where the server has no numbering', async () => {
    const { fake, connector } = setup();
    expect(await connector.saveContact({ firstName: 'H', lastName: 'B', emails: ['hb@brandt.example'] })).toEqual({ id: 'C1', created: false });
    fake.autoNumbering = false;
    const saved = await connector.saveContact({ firstName: 'Eva', lastName: 'Neu', company: 'Neu AG', phone: '040 1', emails: ['eva@neu.example'] });
    expect(saved.created).toBe(true);
    expect(String(saved.id)).toMatch(/^L[0-9A-Z]{1,14}$/);
    expect(fake.partners.at(-1)).toMatchObject({ CardCode: saved.id, CardName: 'Neu AG', CardType: 'cLid', EmailAddress: 'eva@neu.example', Phone1: '040 1' });
    expect(fake.received.filter((call) => call.method === 'POST' && call.path === '/BusinessPartners')).toHaveLength(2);
  });
});

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { TransientError, errorText } from '../../../core/errors.ts';
import type { MailMessage } from '../../../store/types.ts';
import { createFakeSapSalesCloud, type FakeSapSalesCloud } from '../../testing/fakeSapSalesCloud.ts';
import { fakeTransport } from '../../testing/fakeVendor.ts';
import { buildCrmConnectors } from '../createCrm.ts';
import { TEXT_C4C_LOGIN, TEXT_C4C_NEEDS_ACCOUNT, TEXT_C4C_NO_TOKEN, TEXT_C4C_TENANT, SapSalesCloudConnector, c4cTenant } from './sapSalesCloud.ts';

const TENANT = 'my123456.crm.ondemand.com';
const HOME = `https://${TENANT}/`;
const PASSWORD = 'geheim-Ä1';

function seeded(): FakeSapSalesCloud {
  const fake = createFakeSapSalesCloud('anna', PASSWORD);
  fake.contacts.push({
    ObjectID: 'OC1',
    ContactID: '1001',
    FirstName: 'Siobhan',
    LastName: "O'Neill",
    Email: "siobhan.o'neill@brandt.example",
    Phone: '',
    Mobile: '+49 170 5',
    AccountID: '2001',
    AccountFormattedName: 'Brandt GmbH',
    JobTitle: 'Einkauf',
  });
  fake.individualCustomers.push({ CustomerID: '3001', FirstName: 'Paul', LastName: 'Privat', Email: 'paul@privat.example', Phone: '030 9' });
  fake.corporateAccounts.push({ AccountID: '2001', Name: 'Brandt GmbH', Email: 'info@brandt.example', Phone: '030 1' });
  fake.opportunities.push(
    { ObjectID: 'OP1', OpportunityID: '77', Name: 'Rahmenvertrag', ProspectPartyID: '2001', LifeCycleStatusCode: '1' },
    { ObjectID: 'OP2', OpportunityID: '78', Name: 'Gewonnen', ProspectPartyID: '2001', LifeCycleStatusCode: '4' },
  );
  fake.serviceRequests.push(
    { ObjectID: 'SR1', ID: '501', Name: 'Lieferung fehlt', ReporterEmail: 'x@y.example', BuyerPartyID: '2001', ServiceRequestLifeCycleStatusCode: '1' },
    { ObjectID: 'SR2', ID: '502', Name: 'Erledigt', ReporterEmail: "siobhan.o'neill@brandt.example", BuyerPartyID: '', ServiceRequestLifeCycleStatusCode: '5' },
  );
  return fake;
}

const connector = (fake: FakeSapSalesCloud, fetcher = fakeTransport(fake)) => new SapSalesCloudConnector({ tenant: TENANT, user: 'anna', password: PASSWORD }, fetcher);
const mail = {
  id: 'm1',
  folderId: 'inbox',
  subject: 'Angebot',
  from: { name: 'Siobhan', address: "siobhan.o'neill@brandt.example" },
  receivedAt: '2026-03-04T09:30:00Z',
  internetMessageId: '<a1@brandt.example>',
  preview: 'Bitte um Angebot',
} as MailMessage;

describe('SAP Sales Cloud', () => {
  it.each([
    ['my123456.crm.ondemand.com', TENANT],
    ['https://MY123456-SSO.crm.ondemand.com/sap/ap/ui', TENANT],
    ['my123.crm.ondemand.com', 'my123.crm.ondemand.com'],
    ['my12.crm.ondemand.com', null],
    ['my123456789.crm.ondemand.com', null],
    ['firma.crm.ondemand.com', null],
    ['my123456.crm.ondemand.com.evil.example', null],
    ['', null],
  ])('reads the tenant "%s"', (input, tenant) => {
    expect(c4cTenant(input)).toBe(tenant);
  });

  it('refuses an unusable tenant with the example text; incomplete data and such a tenant leave the system out, in its place among the others', () => {
    const refused = (() => {
      try {
        new SapSalesCloudConnector({ tenant: 'firma.example', user: 'anna', password: PASSWORD }, fakeTransport(seeded()));
      } catch (err) {
        return err;
      }
    })();
    expect(errorText(refused).text).toBe(TEXT_C4C_TENANT);
    const json = (data: object) => JSON.stringify(data);
    const labels = (c4c: string) =>
      buildCrmConnectors({
        keys: { lexware: 'lx', sevdesk: 's'.repeat(32), c4c, meinbuero: json({ apiKey: 'k', secret: 's', ownershipId: 'o' }), orgamax: json({ apiKey: 'k', secret: 's', ownershipId: '' }), corvida: 'cvk_1' },
        settings: {},
      }).map((c) => c.label);
    expect(labels(json({ tenant: TENANT, user: 'anna', password: PASSWORD }))).toEqual(['corvida', 'Lexware Office', 'sevDesk', 'SAP Sales Cloud', 'WISO MeinBüro', 'orgaMAX']);
    for (const broken of [json({ tenant: 'firma.example', user: 'anna', password: 'x' }), json({ tenant: TENANT, user: 'anna' }), 'kein JSON']) {
      expect(labels(broken)).toEqual(['corvida', 'Lexware Office', 'sevDesk', 'WISO MeinBüro', 'orgaMAX']);
    }
  });

  it('finds a contact with its account, open opportunities and tickets; the address with its quote reaches the service unchanged', async () => {
    const fake = seeded();
    const c4c = connector(fake);
    expect(await c4c.findContact("Siobhan.O'Neill@brandt.example")).toEqual({
      partnerId: 'A:2001|C:1001',
      name: "Siobhan O'Neill",
      email: "siobhan.o'neill@brandt.example",
      companyName: 'Brandt GmbH',
      phone: '+49 170 5',
      jobTitle: 'Einkauf',
      url: HOME,
      openLeads: [{ id: 'OP1', name: 'Rahmenvertrag', url: HOME }],
      extraLists: [{ kind: 'tickets', items: [{ id: 'SR1', name: '501 · Lieferung fehlt', url: HOME }] }],
    });
    const [lookup] = fake.calls('GET', /ContactCollection$/);
    expect(lookup!.query).toMatchObject({ $filter: "Email eq 'siobhan.o''neill@brandt.example'", $top: '5', $format: 'json' });
    expect(lookup!.authorization).toBe('Basic ' + Buffer.from(`anna:${PASSWORD}`, 'utf8').toString('base64'));
  });

  it.each([
    { name: 'a private customer', address: 'paul@privat.example', partnerId: 'A:3001|C:', shown: 'Paul Privat', phone: '030 9' },
    { name: 'a corporate account', address: 'info@brandt.example', partnerId: 'A:2001|C:', shown: 'Brandt GmbH', phone: '030 1' },
  ])('falls back to $name', async ({ address, partnerId, shown, phone }) => {
    const found = await connector(seeded()).findContact(address);
    expect(found).toMatchObject({ partnerId, name: shown, phone, email: address });
  });

  it('keeps the contact when its opportunities and tickets fail, and answers null for an unknown or too short address', async () => {
    const fake = seeded();
    const transport = fakeTransport(fake);
    const failing = connector(fake, (url, init) => (/Opportunity|ServiceRequest/.test(url) ? Promise.resolve(new Response('boom', { status: 500 })) : transport(url, init)));
    expect(await failing.findContact("siobhan.o'neill@brandt.example")).toMatchObject({ name: "Siobhan O'Neill", openLeads: [] });
    expect(await failing.findContact('niemand@nirgends.example')).toBeNull();
    expect(await failing.findContact('ab')).toBeNull();
  });

  it('searches last names and addresses with the text as one OData string', async () => {
    const fake = seeded();
    const text = "O'N&#%)";
    expect(await connector(fake).searchContacts(text)).toEqual([]);
    expect(fake.calls('GET', /ContactCollection$/)[0]!.query.$filter).toBe("substringof('O''N&#%)',LastName) or substringof('O''N&#%)',Email)");
    expect((await connector(fake).searchContacts("o'ne", 3)).map((hit) => [hit.name, hit.email, hit.companyName])).toEqual([["Siobhan O'Neill", "siobhan.o'neill@brandt.example", 'Brandt GmbH']]);
    expect(await connector(fake).searchContacts('o')).toEqual([]);
  });

  it('files a mail with the CSRF token, fetching a new one once when the session ended', async () => {
    const fake = seeded();
    const c4c = connector(fake);
    expect(await c4c.logEmail('A:2001|C:1001', mail)).toEqual({ duplicate: false });
    expect(fake.emails[0]).toMatchObject({
      SubjectName: 'Angebot',
      AccountID: '2001',
      MessageFromEmailURI: "siobhan.o'neill@brandt.example",
      MessageFromName: 'Siobhan',
      EmailNotes: [{ Text: 'Message-ID: <a1@brandt.example>\n\nBitte um Angebot' }],
    });
    fake.expireToken();
    await c4c.logNote('A:2001|C:1001', { subject: 'Telefonat', text: 'Rückruf', at: '2026-03-04T10:00:00.000Z' });
    expect(fake.appointments[0]).toMatchObject({
      Subject: 'Telefonat',
      StartDateTime: { content: '2026-03-04T10:00:00.000Z', timeZoneCode: 'UTC' },
      EndDateTime: { content: '2026-03-04T10:15:00.000Z', timeZoneCode: 'UTC' },
      AccountID: '2001',
      PrimaryContactID: '1001',
      AppointmentNotes: [{ Text: 'Rückruf' }],
    });
    expect(fake.tokens).toEqual(['tok-1', 'tok-2']);
    // First token: one filing; the refused write; the second token: the note.
    expect(fake.received.filter((r) => r.method === 'POST').map((r) => `${r.path.split('/').pop()} ${r.headers['x-csrf-token']}`)).toEqual([
      'EMailCollection tok-1',
      'AppointmentCollection tok-1',
      'AppointmentCollection tok-2',
    ]);
  });

  it('stores nothing when the service hands out no CSRF token, and says so', async () => {
    const fake = seeded();
    fake.withholdToken = true;
    const c4c = connector(fake);
    for (const attempt of [() => c4c.logEmail('A:2001|C:1001', mail), () => c4c.whoAmI()]) {
      expect(errorText(await attempt().catch((err: unknown) => err)).text).toBe(TEXT_C4C_NO_TOKEN);
    }
    expect(fake.emails).toEqual([]);
    expect(fake.calls('POST', /EMailCollection$/)).toEqual([]);
    fake.withholdToken = false;
    expect(await c4c.whoAmI()).toBe('anna · my123456');
  });

  it('makes an opportunity only for a contact with an account', async () => {
    const fake = seeded();
    const c4c = connector(fake);
    const before = fake.received.length;
    expect(errorText(await c4c.createLead('A:|C:1009', mail).catch((err: unknown) => err)).text).toBe(TEXT_C4C_NEEDS_ACCOUNT);
    expect(fake.received).toHaveLength(before);
    expect(await c4c.createLead('A:2001|C:1001', mail)).toEqual({ id: fake.opportunities.at(-1)!.ObjectID, url: HOME });
    expect(fake.opportunities.at(-1)).toMatchObject({ Name: 'Angebot', ProspectPartyID: '2001', PrimaryContactPartyID: '1001' });
  });

  it('keeps a known contact as it is and brings a new one in as a lead', async () => {
    const fake = seeded();
    const c4c = connector(fake);
    expect(await c4c.saveContact({ firstName: 'Paul', lastName: 'Neu', emails: ['paul@privat.example'] } as never)).toEqual({ id: 'A:3001|C:', created: false, url: HOME });
    const saved = await c4c.saveContact({ firstName: 'Nina', lastName: 'Neu', company: 'Neu & Partner Gesellschaft für Beratung mbH und Co KG', emails: ['nina@neu.example'] } as never);
    expect(saved).toEqual({ id: 'L:' + String(fake.leads[0]!.ObjectID), created: true, url: HOME });
    expect(fake.leads[0]).toMatchObject({
      Name: 'Nina Neu (Neu & Partner Gesellschaft für Beratung mbH und Co KG)',
      ContactFirstName: 'Nina',
      ContactLastName: 'Neu',
      Company: 'Neu & Partner Gesellschaft für Beratung ',
      ContactEmail: 'nina@neu.example',
    });
  });

  it.each([
    { name: 'a refused login', setup: (f: FakeSapSalesCloud) => (f.password = 'anders'), text: TEXT_C4C_LOGIN, status: 401, wait: undefined },
    { name: 'throttling with Retry-After', setup: (f: FakeSapSalesCloud) => f.throttle(1, 7), text: '{provider} drosselt gerade die Abrufe – bitte gleich noch einmal versuchen', status: undefined, wait: 7000 },
  ])('reports $name without the password', async ({ setup, text, status, wait }) => {
    const fake = seeded();
    setup(fake);
    const err = (await connector(fake).findContact('info@brandt.example').catch((e: unknown) => e)) as Error & { status?: number; retryAfterMs?: number };
    expect(errorText(err).text).toBe(text);
    expect(err.status).toBe(status);
    expect(err.retryAfterMs).toBe(wait);
    if (wait) expect(err).toBeInstanceOf(TransientError);
    expect(err.message).not.toContain(PASSWORD);
  });

  it('reads the service detail of a failure, and waits 3 s on a 503 without Retry-After', async () => {
    const answers = [
      new Response(JSON.stringify({ error: { code: 'SY/530', message: { lang: 'en', value: 'Property Emial not found' } } }), { status: 400 }),
      new Response('', { status: 503 }),
    ];
    const c4c = connector(seeded(), async () => answers.shift()!);
    const bad = await c4c.findContact('info@brandt.example').catch((e: unknown) => e);
    expect(errorText(bad)).toEqual({ text: '{provider} antwortet mit {status}: {details}', vars: { provider: 'SAP Sales Cloud', status: 400, details: 'Property Emial not found' } });
    const busy = (await c4c.findContact('info@brandt.example').catch((e: unknown) => e)) as TransientError;
    expect(busy.retryAfterMs).toBe(3000);
  });
});

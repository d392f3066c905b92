// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { errorText } from '../../../core/errors.ts';
import { createFakeBusinessCentral, type FakeBusinessCentral } from '../../testing/fakeBusinessCentral.ts';
import { fakeTransport } from '../../testing/fakeVendor.ts';
import { buildCrmConnectors } from '../createCrm.ts';
import { crmDay, formatCurrency } from '../helpers.ts';
import { businessCentralAdapter, TEXT_BC_ENVIRONMENT, TEXT_BC_NO_COMPANY } from './businessCentral.ts';
import { RestCrmConnector } from './rest.ts';

const C1 = '00000000-0000-4000-9000-0000000000c1';
const C2 = '00000000-0000-4000-9000-0000000000c2';
const CUSTOMER = '00000000-0000-4000-9000-00000000a001';
const CONTACT = '00000000-0000-4000-9000-00000000b001';
const WEB = 'https://businesscentral.dynamics.com/sandbox';

function seeded(company = 'cronus ag'): { fake: FakeBusinessCentral; bc: RestCrmConnector } {
  const fake = createFakeBusinessCentral('sandbox');
  fake.tokens.add('bc-token');
  fake.companies.push({ id: C1, name: 'Test GmbH', displayName: 'Test' }, { id: C2, name: 'CRONUS AG', displayName: 'Cronus' });
  fake.customers.set(C2, [{ id: CUSTOMER, number: '10000', displayName: "O'Brandt & Co", email: "buero@o'brandt.example", phoneNumber: '030 1' }]);
  fake.contacts.set(C2, [{ id: CONTACT, number: 'KT100', type: 'Person', displayName: 'Helena Brandt', companyName: "O'Brandt & Co", email: 'helena@brandt.example', mobilePhoneNumber: '+49 170 1', version: 3 }]);
  fake.invoices.set(C2, [
    { id: 'i1', number: 'RE-1', customerId: CUSTOMER, status: 'Open', dueDate: crmDay(-3), remainingAmount: 119, currencyCode: '' },
    { id: 'i2', number: 'RE-2', customerId: CUSTOMER, status: 'Paid', dueDate: crmDay(-3), remainingAmount: 0 },
  ]);
  const bc = new RestCrmConnector(businessCentralAdapter('sandbox', company, async () => 'bc-token'), fakeTransport(fake));
  return { fake, bc };
}

describe('Business Central', () => {
  it('finds a customer of the configured company by a quoted address, with its open invoices, and asks for the company once', async () => {
    const { fake, bc } = seeded();
    expect(await bc.findContact("buero@o'brandt.example")).toEqual({
      partnerId: `customer:${C2}:${CUSTOMER}`,
      name: "O'Brandt & Co",
      email: "buero@o'brandt.example",
      phone: '030 1',
      url: `${WEB}?company=CRONUS%20AG&page=21&filter=${encodeURIComponent("'No.' IS '10000'")}`,
      openLeads: [],
      openInvoices: [{ id: 'i1', name: 'RE-1', url: `${WEB}?company=CRONUS%20AG&page=143&filter=${encodeURIComponent("'No.' IS 'RE-1'")}`, amount: formatCurrency(119), due: crmDay(-3), overdue: true }],
    });
    expect(fake.calls('GET', `/v2.0/sandbox/api/v2.0/companies(${C2})/customers`)[0]!.query.$filter).toBe("email eq 'buero@o''brandt.example'");
    expect(await bc.findContact('helena@brandt.example')).toMatchObject({ partnerId: `contact:${C2}:${CONTACT}`, companyName: "O'Brandt & Co", phone: '+49 170 1', openInvoices: [] });
    expect(fake.calls('GET', '/v2.0/sandbox/api/v2.0/companies')).toHaveLength(1);
    expect(await bc.whoAmI()).toBe('CRONUS AG · sandbox');
  });

  it('takes the first company when none is configured, and says so when there is none', async () => {
    const { fake, bc } = seeded('');
    expect(await bc.whoAmI()).toBe('Test GmbH · sandbox');
    fake.companies.length = 0;
    const empty = new RestCrmConnector(businessCentralAdapter('sandbox', '', async () => 'bc-token'), fakeTransport(fake));
    expect(errorText(await empty.whoAmI().catch((err: unknown) => err)).text).toBe(TEXT_BC_NO_COMPANY);
    fake.companies.push({ id: C1, name: 'Später GmbH' });
    expect(await empty.whoAmI()).toBe('Später GmbH · sandbox');
  });

  it('searches with the text as one quoted value', async () => {
    const { fake, bc } = seeded();
    expect((await bc.searchContacts!("O'Brandt & Co")).map((hit) => hit.email)).toEqual(["buero@o'brandt.example"]);
    expect(fake.calls('GET', `/v2.0/sandbox/api/v2.0/companies(${C2})/contacts`).at(-1)!.query.$filter).toBe("contains(displayName,'O''Brandt & Co') or contains(email,'O''Brandt & Co')");
  });

  it('changes a contact with its own etag, a customer with "*", and makes new contacts as persons', async () => {
    const { fake, bc } = seeded();
    await bc.saveContact!({ firstName: 'Helena', lastName: 'Brandt-Meier', jobTitle: 'Leitung', city: 'Köln', country: 'Deutschland', emails: ['helena@brandt.example'] });
    const contactPatch = fake.calls('PATCH', `/v2.0/sandbox/api/v2.0/companies(${C2})/contacts(${CONTACT})`)[0]!;
    expect(contactPatch.headers['if-match']).toBe('W/"JzQ0O3Oyc="');
    expect(fake.contacts.get(C2)![0]).toMatchObject({ displayName: 'Helena Brandt-Meier', jobTitle: 'Leitung', city: 'Köln', country: 'DE' });
    await bc.saveContact!({ firstName: '', lastName: '', phone: '030 2', emails: ["buero@o'brandt.example"] });
    expect(fake.calls('PATCH', `/v2.0/sandbox/api/v2.0/companies(${C2})/customers(${CUSTOMER})`)[0]!.headers['if-match']).toBe('*');
    const created = await bc.saveContact!({ firstName: 'Jan', lastName: 'Neu', emails: ['jan@neu.example'] });
    expect(created.created).toBe(true);
    expect(fake.contacts.get(C2)!.at(-1)).toMatchObject({ type: 'Person', displayName: 'Jan Neu', email: 'jan@neu.example' });
    expect(created.id).toBe(`contact:${C2}:${String(fake.contacts.get(C2)!.at(-1)!.id)}`);
  });

  it('refuses an unusable environment with its text, and the system is left out', () => {
    try {
      businessCentralAdapter('prod/../x', '', async () => '');
      expect.unreachable();
    } catch (err) {
      expect(errorText(err).text).toBe(TEXT_BC_ENVIRONMENT);
    }
    expect(buildCrmConnectors({ keys: {}, settings: { 'crm-bc-env': 'a b' } }, async () => '')).toEqual([]);
    expect(buildCrmConnectors({ keys: {}, settings: { 'crm-bc-env': 'production' } }, async () => '').map((c) => c.label)).toEqual(['Business Central']);
  });
});

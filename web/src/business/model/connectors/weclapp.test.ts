// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { errorText } from '../../../core/errors.ts';
import type { MailMessage } from '../../../store/types.ts';
import { createFakeWeclapp, type FakeWeclapp } from '../../testing/fakeWeclapp.ts';
import { fakeTransport } from '../../testing/fakeVendor.ts';
import { buildCrmConnectors } from '../createCrm.ts';
import { crmDay } from '../helpers.ts';
import { TEXT_CUSTOMERS_ONLY, TEXT_WECLAPP_TENANT, WeclappConnector, weclappTenant } from './weclapp.ts';

const TOKEN = 'wc-token';
const APP = 'https://firma.weclapp.com/webapp/';

function seeded(): FakeWeclapp {
  const fake = createFakeWeclapp(TOKEN);
  fake.customers.push(
    { id: 'c1', partyType: 'ORGANIZATION', company: 'Brandt GmbH', firstName: 'Helena', lastName: 'Brandt', email: 'info@brandt.example', mobilePhone1: '+49 170 1', addresses: [] },
    { id: 'c2', partyType: 'PERSON', firstName: 'Axel', lastName: 'Xb', email: 'axxb@andere.example', addresses: [{ street1: 'Alte Str. 1', zipcode: '10115', city: 'Berlin', countryCode: 'DE', primeAddress: true }] },
  );
  fake.contacts.push({ id: 'k1', partyType: 'PERSON', firstName: 'Jana', lastName: 'Kontakt', company: 'Brandt GmbH', email: 'jana@brandt.example', phone: '030 1' });
  fake.opportunities.push({ id: 'o1', customerId: 'c1', name: '', opportunityNumber: 'VC-1' });
  return fake;
}

const mail = { id: 'm', folderId: 'inbox', subject: 'Anfrage', from: { name: 'Jana', address: 'jana@brandt.example' }, receivedAt: '2026-03-04T09:30:00Z', preview: 'Hallo' } as MailMessage;
const connector = (fake: FakeWeclapp) => new WeclappConnector('firma', TOKEN, fakeTransport(fake));

describe('weclapp', () => {
  it.each([
    ['Firma', 'firma'],
    ['https://Firma-2.weclapp.com/webapp/view', 'firma-2'],
    ['firma.weclapp.com', 'firma'],
    ['firma.example.com', null],
    ['fir ma', null],
    ['', null],
  ])('reads the tenant "%s"', (input, tenant) => {
    expect(weclappTenant(input)).toBe(tenant);
  });

  it('refuses an unusable tenant with the example text, and the system is left out', () => {
    let refused: unknown;
    try {
      new WeclappConnector('firma.example.com', TOKEN, fakeTransport(seeded()));
    } catch (err) {
      refused = err;
    }
    expect(errorText(refused).text).toBe(TEXT_WECLAPP_TENANT);
    expect(buildCrmConnectors({ keys: { weclapp: TOKEN }, settings: { 'crm-weclapp-tenant': 'fir ma' } })).toEqual([]);
    expect(buildCrmConnectors({ keys: { weclapp: TOKEN }, settings: { 'crm-weclapp-tenant': 'firma' } }).map((c) => c.label)).toEqual(['weclapp']);
  });

  it('finds a customer with its opportunities, and a contact without any, for whom no opportunity can be made', async () => {
    const fake = seeded();
    const weclapp = connector(fake);
    expect(await weclapp.findContact('INFO@brandt.example')).toEqual({
      partnerId: 'customer:c1',
      name: 'Brandt GmbH',
      email: 'info@brandt.example',
      phone: '+49 170 1',
      url: APP,
      openLeads: [{ id: 'o1', name: 'VC-1', url: APP }],
    });
    expect(await weclapp.findContact('jana@brandt.example')).toEqual({
      partnerId: 'contact:k1',
      name: 'Jana Kontakt',
      email: 'jana@brandt.example',
      companyName: 'Brandt GmbH',
      phone: '030 1',
      url: APP,
      openLeads: [],
    });
    expect(fake.calls('GET', '/webapp/api/v1/opportunity')).toHaveLength(1);
    const before = fake.received.length;
    const refused = await weclapp.createLead('contact:k1', mail).catch((err: unknown) => err);
    expect(errorText(refused).text).toBe(TEXT_CUSTOMERS_ONLY);
    expect(fake.received).toHaveLength(before);
    expect(await weclapp.createLead('customer:c1', mail)).toEqual({ id: fake.opportunities.at(-1)!.id, url: APP });
    expect(fake.opportunities.at(-1)).toMatchObject({ name: 'Anfrage', customerId: 'c1', description: 'Hallo' });
  });

  it.each([
    { query: 'a_e%b', sent: '%a\\_e\\%b%', found: [] },
    { query: "O'Neil & #1)", sent: "%O'Neil & #1)%", found: [] },
    { query: 'brandt', sent: '%brandt%', found: ['info@brandt.example'] },
  ])('searches "$query" with its wildcards escaped', async ({ query, sent, found }) => {
    const fake = seeded();
    fake.customers.push({ id: 'c3', firstName: 'Axe', lastName: 'Xb', email: 'axe@andere.example' });
    expect((await connector(fake).searchContacts(query)).map((hit) => hit.email)).toEqual(found);
    expect(fake.calls('GET', '/webapp/api/v1/customer').map((c) => Object.entries(c.query).find(([name]) => name.endsWith('-ilike')))).toEqual([
      ['company-ilike', sent],
      ['lastName-ilike', sent],
      ['email-ilike', sent],
    ]);
  });

  it('files a mail as a comment on the contact', async () => {
    const fake = seeded();
    expect(await connector(fake).logEmail('contact:k1', mail)).toEqual({ duplicate: false });
    expect(fake.comments[0]).toMatchObject({ entityName: 'contact', entityId: 'k1', comment: 'Hallo' });
    expect(String(fake.comments[0]!.htmlComment)).toContain('<b>Anfrage</b>');
  });

  it("lists the user's open tasks through API v2 and completes one", async () => {
    const fake = seeded();
    const at = (offset: number) => new Date(`${crmDay(offset)}T10:00:00`).getTime();
    fake.tasks.push(
      { id: 't1', subject: 'Rückruf', taskStatus: 'IN_PROGRESS', dateTo: at(-1), assignees: [{ userId: 'u-1' }], description: '<p>Bitte</p>' },
      { id: 't2', subject: '', identifier: 'A-2', taskStatus: 'NOT_STARTED', dateTo: at(2), assignees: [{ userId: 'u-1' }] },
      { id: 't3', subject: 'Fremd', taskStatus: 'NOT_STARTED', dateTo: at(0), assignees: [{ userId: 'u-2' }] },
      { id: 't4', subject: 'Erledigt', taskStatus: 'COMPLETED', dateTo: at(0), assignees: [{ userId: 'u-1' }] },
      { id: 't5', subject: 'Später', taskStatus: 'NOT_STARTED', dateTo: at(30), assignees: [{ userId: 'u-1' }] },
    );
    const weclapp = connector(fake);
    const list = await weclapp.dueTasks(7);
    expect(list.data.map((task) => [task.id, task.subject, task.due_on, task.note])).toEqual([
      ['t1', 'Rückruf', crmDay(-1), 'Bitte'],
      ['t2', 'A-2', crmDay(2), null],
    ]);
    expect(fake.calls('GET', '/webapp/api/v2/task')[0]!.query['taskStatus-in']).toBe('["NOT_STARTED","IN_PROGRESS","WAITING_ON_OTHERS"]');
    await weclapp.completeTask('t1');
    expect(fake.tasks[0]!.taskStatus).toBe('COMPLETED');
  });

  it('saves a new person as a contact, and replaces a customer’s prime address only by a full one', async () => {
    const fake = seeded();
    const weclapp = connector(fake);
    const created = await weclapp.saveContact({ firstName: 'Jan', lastName: 'Neu', city: 'Köln', country: 'Deutschland', emails: ['jan@neu.example'] });
    expect(created).toEqual({ id: `contact:${String(fake.contacts.at(-1)!.id)}`, created: true, url: APP });
    expect(fake.contacts.at(-1)).toMatchObject({ partyType: 'PERSON', firstName: 'Jan', lastName: 'Neu', email: 'jan@neu.example', addresses: [{ city: 'Köln', countryCode: 'DE', primeAddress: true }] });

    await weclapp.saveContact({ firstName: '', lastName: '', city: 'Hamburg', phone: '040 1', emails: ['axxb@andere.example'] });
    expect(fake.customers[1]).toMatchObject({ phone: '040 1', addresses: [{ street1: 'Alte Str. 1', city: 'Berlin' }] });
    await weclapp.saveContact({ firstName: '', lastName: '', street: 'Neuer Weg 2', city: 'Hamburg', country: 'AT', emails: ['axxb@andere.example'] });
    expect(fake.customers[1]!.addresses).toEqual([{ street1: 'Neuer Weg 2', zipcode: null, city: 'Hamburg', street2: null, state: null, countryCode: 'AT', primeAddress: true }]);
  });
});

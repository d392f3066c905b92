// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { createFakeLexware, type FakeLexware } from '../../testing/fakeLexware.ts';
import { formatCurrency } from '../helpers.ts';
import type { ConnectorFetch } from '../types.ts';
import { LEXWARE_SPACING_MS, LexwareConnector } from './lexware.ts';

const KEY = 'lexware-key';

function viaFake(fake: FakeLexware): ConnectorFetch {
  return (url, init = {}) => fake.handle(new Request(url, { method: init.method ?? 'GET', headers: init.headers ?? {}, body: (init.body as BodyInit | undefined) ?? null }));
}

/** A fake clock the connector's waits move on, shared with the fake service. */
function clock() {
  let now = 1_000_000;
  const waits: number[] = [];
  return {
    now: () => now,
    advance: (ms: number) => (now += ms),
    waits,
    wait: async (ms: number) => {
      waits.push(ms);
      now += ms;
    },
  };
}

function seeded(now: () => number): FakeLexware {
  const fake = createFakeLexware(KEY, now);
  fake.contacts.push(
    { id: 'c-archived', archived: true, company: { name: 'Brandt GmbH', contactPersons: [{ firstName: 'Helena', lastName: 'Brandt', emailAddress: 'h.brandt@brandt.example' }] } },
    {
      id: 'c-brandt',
      archived: false,
      company: { name: 'Brandt GmbH', contactPersons: [{ firstName: 'Helena', lastName: 'Brandt', emailAddress: 'H.Brandt@brandt.example', phoneNumber: '+49 30 1234567' }] },
      emailAddresses: { business: ['info@brandt.example'] },
      phoneNumbers: { business: ['+49 30 100'] },
    },
    { id: 'c-wild', person: { firstName: 'Axel', lastName: 'Xb' }, emailAddresses: { private: ['axxb@brandt.example'] } },
  );
  fake.vouchers.push(
    { id: 'v-open-0001', voucherType: 'invoice', voucherStatus: 'open', contactId: 'c-brandt', voucherNumber: 'RE0467', openAmount: 500, currency: 'EUR', dueDate: '2026-04-01T00:00:00.000+02:00' },
    { id: 'v-late-0002', voucherType: 'salesinvoice', voucherStatus: 'overdue', contactId: 'c-brandt', totalAmount: 1190, currency: 'EUR', dueDate: '2026-02-01T00:00:00.000+01:00' },
  );
  return fake;
}

describe('Lexware Office', () => {
  it('two calls at once start 550 ms apart; a third 2 s later starts at once', async () => {
    const time = clock();
    const fake = seeded(time.now);
    const lexware = new LexwareConnector(KEY, viaFake(fake), time.wait, time.now);
    await Promise.all([lexware.whoAmI(), lexware.whoAmI()]);
    time.advance(2000);
    expect(await lexware.whoAmI()).toBe('Anna Admin · Firma GmbH');
    const starts = fake.received.map((r) => r.at - fake.received[0]!.at);
    expect(starts).toEqual([0, LEXWARE_SPACING_MS, LEXWARE_SPACING_MS + 2000]);
    expect(time.waits).toEqual([LEXWARE_SPACING_MS]);
  });

  it.each([
    { name: 'a known address names its contact', customer: { name: 'Helena Brandt', email: 'H.Brandt@brandt.example' }, address: { contactId: 'c-brandt' } },
    { name: 'an unknown one the customer by name', customer: { name: 'Nina Neu', email: 'nina@neu.example' }, address: { name: 'Nina Neu', countryCode: 'DE' } },
    { name: 'a nameless one by address', customer: { name: ' ', email: 'nina@neu.example' }, address: { name: 'nina@neu.example', countryCode: 'DE' } },
  ])('drafts an invoice: $name', async ({ customer, address }) => {
    const time = clock();
    const fake = seeded(time.now);
    const lexware = new LexwareConnector(KEY, viaFake(fake), time.wait, time.now);
    const made = await lexware.createInvoiceDraft({
      customer,
      serviceDate: '2026-03-20T14:00:00.000Z',
      lines: [{ name: 'Beratung', description: '', quantity: 2, unitName: 'Stunde', netCents: 9950, taxRate: 19 }],
      remark: 'Buchungsnummer: B-7',
    });
    expect(made).toEqual({ id: 'inv-1', url: 'https://app.lexware.de/permalink/invoices/edit/inv-1' });
    expect(fake.invoices[0]).toMatchObject({
      address,
      lineItems: [{ type: 'custom', name: 'Beratung', quantity: 2, unitName: 'Stunde', unitPrice: { currency: 'EUR', netAmount: 99.5, taxRatePercentage: 19 } }],
      totalPrice: { currency: 'EUR' },
      taxConditions: { taxType: 'net' },
      shippingConditions: { shippingType: 'service', shippingDate: '2026-03-20T14:00:00.000Z' },
      remark: 'Buchungsnummer: B-7',
    });
    expect((fake.invoices[0]!.lineItems as object[])[0]).not.toHaveProperty('description');
    expect(fake.contacts).toHaveLength(3);
  });

  it('a refused call does not stop the queue behind it', async () => {
    const time = clock();
    const fake = seeded(time.now);
    const wrong = new LexwareConnector('falsch', viaFake(fake), time.wait, time.now);
    const [first, second] = await Promise.allSettled([wrong.whoAmI(), wrong.findContact('h.brandt@brandt.example')]);
    expect(first.status).toBe('rejected');
    expect(second.status).toBe('rejected');
    expect(fake.received).toHaveLength(2);
  });

  it('finds the contact person by address, not the archived copy, with the overdue invoices first', async () => {
    const time = clock();
    const fake = seeded(time.now);
    const lexware = new LexwareConnector(KEY, viaFake(fake), time.wait, time.now);
    expect(await lexware.findContact(' h.brandt@brandt.example ')).toEqual({
      partnerId: 'c-brandt',
      name: 'Helena Brandt',
      email: 'h.brandt@brandt.example',
      companyName: 'Brandt GmbH',
      phone: '+49 30 1234567',
      url: 'https://app.lexware.de/permalink/contacts/view/c-brandt',
      openLeads: [],
      openInvoices: [
        { id: 'v-late-0002', name: 'v-late-0', url: 'https://app.lexware.de/vouchers', amount: formatCurrency(1190), due: '2026-02-01', overdue: true },
        { id: 'v-open-0001', name: 'RE0467', url: 'https://app.lexware.de/permalink/invoices/view/v-open-0001', amount: formatCurrency(500), due: '2026-04-01', overdue: false },
      ],
    });
    expect(fake.received.map((r) => r.query.voucherStatus ?? r.query.email)).toEqual(['h.brandt@brandt.example', 'overdue', 'open']);
  });

  it.each([
    // Unescaped, "a_e%b" would match „Axel Xb“.
    { query: 'a_e%b', sent: { email: undefined, name: 'a\\_e\\%b' }, found: [] },
    { query: 'axxb@brandt.example', sent: { email: 'axxb@brandt.example', name: undefined }, found: ['axxb@brandt.example'] },
    { query: 'brandt', sent: { email: undefined, name: 'brandt' }, found: ['h.brandt@brandt.example', 'info@brandt.example', 'H.Brandt@brandt.example'] },
  ])('searches "$query" with wildcards escaped', async ({ query, sent, found }) => {
    const time = clock();
    const fake = seeded(time.now);
    const lexware = new LexwareConnector(KEY, viaFake(fake), time.wait, time.now);
    const hits = await lexware.searchContacts(query, 5);
    expect(hits.map((hit) => hit.email)).toEqual(found);
    expect(fake.received[0]!.query).toMatchObject({ size: '5', ...Object.fromEntries(Object.entries(sent).filter(([, v]) => v !== undefined)) });
    for (const [name, value] of Object.entries(sent)) if (value === undefined) expect(fake.received[0]!.query[name]).toBeUndefined();
  });

  it('asks nothing for an address or a search under 3 characters', async () => {
    const time = clock();
    const fake = seeded(time.now);
    const lexware = new LexwareConnector(KEY, viaFake(fake), time.wait, time.now);
    expect(await lexware.findContact('a@')).toBeNull();
    expect(await lexware.searchContacts('ab')).toEqual([]);
    expect(fake.received).toEqual([]);
  });

  it.each([
    { case: 'without country: billing address in DE', country: undefined, billing: [{ street: 'Neuer Weg 2', city: 'Köln', countryCode: 'DE' }] },
    { case: 'a known country name: its code', country: 'Österreich', billing: [{ street: 'Neuer Weg 2', city: 'Köln', countryCode: 'AT' }] },
    { case: 'an unknown country name: no address', country: 'Atlantis', billing: undefined },
  ])('saves a new person as a customer, $case', async ({ country, billing }) => {
    const time = clock();
    const fake = seeded(time.now);
    const lexware = new LexwareConnector(KEY, viaFake(fake), time.wait, time.now);
    const saved = await lexware.saveContact({ firstName: 'Jan', lastName: 'Neu', street: 'Neuer Weg 2', city: 'Köln', country, phone: '030 1', emails: ['jan@neu.example'] });
    expect(saved).toEqual({ id: 'c-new-3', created: true, url: 'https://app.lexware.de/permalink/contacts/view/c-new-3' });
    const stored = fake.contacts.at(-1)!;
    expect(stored).toMatchObject({ roles: { customer: {} }, person: { firstName: 'Jan', lastName: 'Neu' }, emailAddresses: { business: ['jan@neu.example'] }, phoneNumbers: { business: ['030 1'] } });
    expect((stored.addresses as { billing?: unknown } | undefined)?.billing).toEqual(billing);
  });

  it('saves a known address in place: its contact person is updated, the company keeps its billing address', async () => {
    const time = clock();
    const fake = seeded(time.now);
    const brandt = fake.contacts.find((c) => c.id === 'c-brandt')!;
    Object.assign(brandt, { version: 4, addresses: { billing: [{ street: 'Alte Str. 1', zip: '10115', city: 'Berlin', countryCode: 'DE' }] } });
    const lexware = new LexwareConnector(KEY, viaFake(fake), time.wait, time.now);
    const saved = await lexware.saveContact({ firstName: 'Helena', lastName: 'Brandt-Meier', mobile: '0170 9', street: 'Neuer Weg 2', postalCode: '50667', city: 'Köln', emails: ['h.brandt@brandt.example'] });
    expect(saved).toEqual({ id: 'c-brandt', created: false, url: 'https://app.lexware.de/permalink/contacts/view/c-brandt' });
    const stored = fake.contacts.find((c) => c.id === 'c-brandt')!;
    expect(stored.version).toBe(5);
    expect((stored.company as { contactPersons: unknown[] }).contactPersons).toEqual([
      { firstName: 'Helena', lastName: 'Brandt-Meier', emailAddress: 'H.Brandt@brandt.example', phoneNumber: '0170 9' },
    ]);
    expect(stored.addresses).toEqual({ billing: [{ street: 'Alte Str. 1', zip: '10115', city: 'Berlin', countryCode: 'DE' }] });
  });

  it('adds a contact person to a company known by its own address', async () => {
    const time = clock();
    const fake = seeded(time.now);
    const lexware = new LexwareConnector(KEY, viaFake(fake), time.wait, time.now);
    await lexware.saveContact({ firstName: 'Ida', lastName: 'Iks', emails: ['info@brandt.example'] });
    const persons = ((fake.contacts.find((c) => c.id === 'c-brandt')!.company as { contactPersons: unknown[] }).contactPersons);
    expect(persons).toHaveLength(2);
    expect(persons[1]).toEqual({ firstName: 'Ida', lastName: 'Iks', emailAddress: 'info@brandt.example' });
  });
});

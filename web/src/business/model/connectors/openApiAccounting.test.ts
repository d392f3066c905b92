// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { errorText } from '../../../core/errors.ts';
import { createFakeOpenApiAccounting, type FakeOpenApiAccounting } from '../../testing/fakeOpenApiAccounting.ts';
import { fakeTransport } from '../../testing/fakeVendor.ts';
import { crmDay, formatCurrency } from '../helpers.ts';
import { OpenApiAccountingConnector, TEXT_OWNERSHIP_ID, openApiConfig, type OpenApiProduct } from './openApiAccounting.ts';

const SECRET = 'sehr-geheim';
const APP = 'https://app.meinbuero.de';

function seeded(clock: { now: number }): FakeOpenApiAccounting {
  const fake = createFakeOpenApiAccounting('key-1', SECRET, 'own-7', () => clock.now);
  fake.customers.push(
    {
      id: 11,
      number: 'K-1011',
      name: 'Brandt GmbH',
      email: 'info@brandt.example',
      phone1: '030 1',
      mainContact: { firstName: 'Helena', lastName: 'Brandt', email: 'helena@brandt.example' },
      contactPersons: [{ firstName: 'Jana', lastNAme: 'Kurz', email: "jana.o'kurz+#1@brandt.example", mobile: '+49 170 2', job: 'Einkauf' }],
    },
    { id: 12, number: 'K-1012', firstName: 'Paul', lastName: 'Privat', email: 'paul@privat.example', mobile: '+49 171 3' },
    { id: 13, number: 'K-1013', name: 'Brandtschutz AG', email: 'kontakt@brandtschutz.example' },
  );
  const today = crmDay(0, new Date(clock.now));
  fake.invoices.push(
    { id: 901, number: 'RE-901', customerId: 11, outstandingAmount: 100, state: 'open', dueToDate: '2999-01-01T00:00:00' },
    { id: 902, number: 'RE-902', customerId: 11, outstandingAmount: 50.5, state: 'open', dueToDate: '2000-01-01T00:00:00' },
    { id: 903, number: 'RE-903', customerId: 11, outstandingAmount: 70, state: 'dunned', dueToDate: `${today}T00:00:00` },
    { id: 904, number: 'RE-904', customerId: 11, outstandingAmount: 10, state: 'draft' },
    { id: 905, number: 'RE-905', customerId: 11, outstandingAmount: 0.004, state: 'open' },
    { id: 906, number: 'RE-906', customerId: 11, outstandingAmount: 30, state: 'paid' },
    { id: 907, number: 'RE-907', customerId: 13, outstandingAmount: 99, state: 'open' },
  );
  return fake;
}

const build = (fake: FakeOpenApiAccounting, clock: { now: number }, ownershipId = 'own-7', product: OpenApiProduct = 'meinbuero') =>
  new OpenApiAccountingConnector(product, { apiKey: ' key-1 ', secret: SECRET, ownershipId }, fakeTransport(fake), () => clock.now);

describe('WISO MeinBüro and orgaMAX', () => {
  it('reads its stored data and needs key and secret', () => {
    expect(openApiConfig(JSON.stringify({ apiKey: ' k ', secret: 's', ownershipId: ' o ' }))).toEqual({ apiKey: 'k', secret: 's', ownershipId: 'o' });
    expect(openApiConfig(JSON.stringify({ apiKey: 'k', ownershipId: 'o' }))).toBeNull();
    expect(openApiConfig('{')).toBeNull();
  });

  it('asks for the ownership id before anything is sent', async () => {
    const clock = { now: Date.UTC(2026, 11, 15, 9) };
    const fake = seeded(clock);
    const connector = build(fake, clock, ' ', 'orgamax');
    expect(connector.label).toBe('orgaMAX');
    for (const call of [() => connector.whoAmI(), () => connector.findContact('info@brandt.example')]) {
      expect(errorText(await call().catch((err: unknown) => err)).text).toBe(TEXT_OWNERSHIP_ID);
    }
    expect(fake.received).toEqual([]);
  });

  it('keeps one token until five minutes before the end its JWT names, fetched once for calls made together', async () => {
    const clock = { now: Date.UTC(2026, 11, 15, 9) };
    const fake = seeded(clock);
    const connector = build(fake, clock);
    expect(await Promise.all([connector.whoAmI(), connector.searchContacts('brandt')])).toEqual([
      'WISO MeinBüro · 3',
      expect.arrayContaining([expect.objectContaining({ email: 'info@brandt.example' })]),
    ]);
    const [tokenCall] = fake.calls('POST', '/openapi/auth/token');
    expect(tokenCall!.authorization).toBe('Basic ' + Buffer.from(`key-1:${SECRET}`).toString('base64'));
    expect(tokenCall!.body).toEqual({ ownershipId: 'own-7' });
    clock.now += 54 * 60_000;
    await connector.whoAmI();
    expect(fake.tokens).toHaveLength(1);
    clock.now += 60_000;
    await connector.whoAmI();
    expect(fake.tokens).toHaveLength(2);
    expect(fake.calls('GET', '/openapi/customer').at(-1)!.authorization).toBe('Bearer ' + fake.tokens[1]);
  });

  it('drops a refused token, so the next call fetches a new one; the secret stays out of the text', async () => {
    const clock = { now: Date.UTC(2026, 11, 15, 9) };
    const fake = seeded(clock);
    const connector = build(fake, clock);
    await connector.whoAmI();
    fake.revokeTokens();
    const refused = await connector.whoAmI().catch((err: unknown) => err);
    expect(refused).toMatchObject({ status: 401 });
    expect(String((refused as Error).message)).not.toContain(SECRET);
    expect(await connector.whoAmI()).toBe('WISO MeinBüro · 3');
    expect(fake.tokens).toHaveLength(2);
  });

  it('finds the contact person of a company with the company as companyName, and her invoices, dunned and past due first', async () => {
    const clock = { now: Date.UTC(2026, 11, 15, 9) };
    const fake = seeded(clock);
    const found = await build(fake, clock).findContact("Jana.O'Kurz+#1@brandt.example");
    expect(found).toEqual({
      partnerId: '11',
      name: 'Jana Kurz',
      email: "jana.o'kurz+#1@brandt.example",
      companyName: 'Brandt GmbH',
      phone: '+49 170 2',
      jobTitle: 'Einkauf',
      url: APP,
      openLeads: [],
      openInvoices: [
        { id: '902', name: 'RE-902', url: APP, amount: formatCurrency(50.5), due: '2000-01-01', overdue: true },
        { id: '903', name: 'RE-903', url: APP, amount: formatCurrency(70), due: crmDay(0, new Date(clock.now)), overdue: true },
        { id: '901', name: 'RE-901', url: APP, amount: formatCurrency(100), due: '2999-01-01', overdue: false },
      ],
    });
    expect(fake.calls('GET', '/openapi/customer')[0]!.query).toEqual({ search: "jana.o'kurz+#1@brandt.example", limit: '10' });
    expect(fake.calls('GET', '/openapi/invoice')[0]!.query).toEqual({ search: 'K-1011', limit: '50', orderBy: 'date', desc: 'true' });
  });

  it.each([
    { name: "the customer's own address", address: 'PAUL@privat.example', expected: { partnerId: '12', name: 'Paul Privat', phone: '+49 171 3' } },
    { name: 'a company address', address: 'info@brandt.example', expected: { partnerId: '11', name: 'Brandt GmbH', phone: '030 1' } },
  ])('finds $name', async ({ address, expected }) => {
    const clock = { now: Date.UTC(2026, 11, 15, 9) };
    const found = await build(seeded(clock), clock).findContact(address);
    expect(found).toMatchObject(expected);
    expect(found).not.toHaveProperty('companyName');
  });

  it('accepts no search hit that does not hold the address, and keeps the contact when the invoices fail', async () => {
    const clock = { now: Date.UTC(2026, 11, 15, 9) };
    const fake = seeded(clock);
    // The search matches the company name "Brandt…", but no record holds this address.
    expect(await build(fake, clock).findContact('brandt')).toBeNull();
    expect(fake.calls('GET', /^\/openapi\/customer\/\d+$/).map((c) => c.path)).toEqual(['/openapi/customer/11', '/openapi/customer/13']);
    const transport = fakeTransport(fake);
    const failing = new OpenApiAccountingConnector('meinbuero', { apiKey: 'key-1', secret: SECRET, ownershipId: 'own-7' }, (url, init) =>
      url.includes('/invoice') ? Promise.resolve(new Response('{"message":"kaputt"}', { status: 500 })) : transport(url, init),
    () => clock.now);
    expect(await failing.findContact('paul@privat.example')).toMatchObject({ name: 'Paul Privat', openInvoices: [] });
  });

  it('names search hits by their person, with the company beside it', async () => {
    const clock = { now: Date.UTC(2026, 11, 15, 9) };
    const connector = build(seeded(clock), clock);
    expect(await connector.searchContacts('b')).toEqual([]);
    expect((await connector.searchContacts('k-101')).map((hit) => [hit.name, hit.email, hit.companyName])).toEqual([
      ['Helena Brandt', 'info@brandt.example', 'Brandt GmbH'],
      ['Paul Privat', 'paul@privat.example', null],
      ['Brandtschutz AG', 'kontakt@brandtschutz.example', null],
    ]);
  });
});

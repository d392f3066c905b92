// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { errorText, TransientError } from '../../../core/errors.ts';
import { createFakeSevdesk, type FakeSevdesk } from '../../testing/fakeSevdesk.ts';
import { formatCurrency } from '../helpers.ts';
import type { ConnectorFetch } from '../types.ts';
import { SevdeskConnector, TEXT_SEVDESK_REFUSED } from './sevdesk.ts';
import type { InvoiceDraft } from '../types.ts';

const TOKEN = '0123456789abcdef0123456789abcdef';
const NOW = new Date(2026, 2, 10, 12, 0);

function viaFake(fake: FakeSevdesk): ConnectorFetch {
  return (url, init = {}) => fake.handle(new Request(url, { method: init.method ?? 'GET', headers: init.headers ?? {}, body: (init.body as BodyInit | undefined) ?? null }));
}

/** A company with a contact person whose address sits on the index's second page, and her open invoices. */
function seeded(): FakeSevdesk {
  const fake = createFakeSevdesk(TOKEN);
  fake.contacts.push(
    { id: '10', objectName: 'Contact', name: 'Brandt GmbH' },
    { id: '11', objectName: 'Contact', surename: 'Helena', familyname: 'Brandt', parent: { id: '10', objectName: 'Contact' } },
    { id: '12', objectName: 'Contact', name: 'Andere AG' },
  );
  for (let i = 0; i < 1000; i++) fake.ways.push({ value: `kunde${i}@andere.example`, contact: '12' });
  fake.ways.push({ value: ' H.Brandt@Brandt.example ', contact: '11' });
  fake.invoices.push(
    { id: '30', invoiceNumber: 'RE-1001', status: '200', contact: { id: '11' }, invoiceDate: '2026-03-05T00:00:00+01:00', timeToPay: 14, sumGross: '119.00', paidAmount: 0, currency: 'EUR' },
    { id: '31', invoiceNumber: 'RE-0990', status: '750', contact: { id: '11' }, invoiceDate: '2026-02-01T00:00:00+01:00', timeToPay: 10, sumGross: '500.00', paidAmount: '200.00', currency: 'EUR' },
    { id: '32', invoiceNumber: 'RE-0001', status: '1000', contact: { id: '11' }, invoiceDate: '2026-01-01T00:00:00+01:00', timeToPay: 10, sumGross: '50.00', paidAmount: 50 },
  );
  return fake;
}

describe('sevDesk', () => {
  it('finds a contact through the paged address index, with its company and open invoices, overdue first', async () => {
    const fake = seeded();
    const sevdesk = new SevdeskConnector(` ${TOKEN} `, viaFake(fake), () => NOW);
    const contact = await sevdesk.findContact('h.brandt@brandt.example');
    expect(contact).toMatchObject({
      partnerId: '11',
      name: 'Helena Brandt',
      companyName: 'Brandt GmbH',
      url: 'https://my.sevdesk.de/crm/detail/id/11',
      openLeads: [],
      openInvoices: [
        { id: '31', name: 'RE-0990', due: '2026-02-11', overdue: true, url: 'https://my.sevdesk.de/fi/detail/type/RE/id/31' },
        { id: '30', name: 'RE-1001', due: '2026-03-19', overdue: false },
      ],
    });
    expect(contact!.openInvoices!.map((invoice) => invoice.amount)).toEqual([formatCurrency(300), formatCurrency(119)]);
    const pages = fake.received.filter((r) => r.path === '/CommunicationWay');
    expect(pages.map((r) => r.query)).toEqual([0, 1000].map((offset) => ({ type: 'EMAIL', embed: 'contact', limit: '1000', offset: String(offset) })));
    // The token goes as it is, without a scheme.
    expect(new Set(fake.received.map((r) => r.authorization))).toEqual(new Set([TOKEN]));
  });

  it('keeps the index for 10 minutes', async () => {
    const fake = seeded();
    let now = NOW.getTime();
    const sevdesk = new SevdeskConnector(TOKEN, viaFake(fake), () => new Date(now));
    const reads = () => fake.received.filter((r) => r.path === '/CommunicationWay' && r.query.offset === '0').length;
    expect(await sevdesk.findContact('fremd@andere.example')).toBeNull();
    now += 9 * 60_000;
    expect((await sevdesk.searchContacts('brandt')).map((hit) => hit.email)).toEqual(['h.brandt@brandt.example']);
    expect(reads()).toBe(1);
    now += 2 * 60_000;
    await sevdesk.findContact('h.brandt@brandt.example');
    expect(reads()).toBe(2);
  });

  it.each([
    { case: 'too short an address', run: (s: SevdeskConnector) => s.findContact('a@'), out: null },
    { case: 'too short a search', run: (s: SevdeskConnector) => s.searchContacts('b'), out: [] },
  ])('asks nothing for $case', async ({ run, out }) => {
    const fake = seeded();
    expect(await run(new SevdeskConnector(TOKEN, viaFake(fake), () => NOW))).toEqual(out);
    expect(fake.received).toEqual([]);
  });

  it.each([
    { version: '2.0', tax: { taxRule: { id: '9', objectName: 'TaxRule' } } },
    { version: '1.0', tax: { taxType: 'default' } },
  ])('hands a receipt over as a voucher (bookkeeping version $version)', async ({ version, tax }) => {
    const fake = seeded();
    fake.version = version;
    const sevdesk = new SevdeskConnector(TOKEN, viaFake(fake), () => NOW);
    const bytes = new TextEncoder().encode('%PDF-1.4 Beleg');
    const created = await sevdesk.uploadReceipt(
      { name: 'Rechnung "März".pdf', contentType: '', bytes },
      { supplierName: '', supplierEmail: 'buchhaltung@brandt.example', date: new Date(2026, 2, 4, 9, 30).toISOString(), subject: 'Rechnung RE-1001' },
    );
    expect(created).toEqual({ id: '7000', url: 'https://my.sevdesk.de/ex/detail/id/7000' });
    const [file] = [...fake.files.values()];
    const body = new TextDecoder().decode(file!.body);
    expect(body).toContain('Content-Disposition: form-data; name="file"; filename="Rechnung _März_.pdf"\r\nContent-Type: application/pdf\r\n\r\n%PDF-1.4 Beleg\r\n');
    expect(body.endsWith(`--${file!.contentType.split('boundary=')[1]}--\r\n`)).toBe(true);
    expect(fake.vouchers).toEqual([
      {
        objectName: 'Voucher',
        mapAll: true,
        voucherDate: '04.03.2026',
        supplierName: 'buchhaltung@brandt.example',
        description: 'Rechnung RE-1001',
        status: 50,
        creditDebit: 'C',
        voucherType: 'VOU',
        currency: 'EUR',
        ...tax,
        id: '7000',
        filename: 'upload-1.pdf',
      },
    ]);
  });

  it('names the tariff for a refused token and never shows the token; a 429 waits as asked', async () => {
    const wrong = new SevdeskConnector('f'.repeat(32), viaFake(seeded()), () => NOW);
    const refused = (await wrong.whoAmI().then(() => null, (err: unknown) => err)) as Error & { status?: number };
    expect(errorText(refused).text).toBe(TEXT_SEVDESK_REFUSED);
    expect(refused).toMatchObject({ status: 401 });
    expect(JSON.stringify(refused) + refused.message + JSON.stringify(errorText(refused))).not.toContain('f'.repeat(32));

    const fake = seeded();
    const sevdesk = new SevdeskConnector(TOKEN, viaFake(fake), () => NOW);
    fake.throttle(1, 7);
    const throttled = await sevdesk.whoAmI().catch((err: unknown) => err);
    expect(throttled).toBeInstanceOf(TransientError);
    expect((throttled as TransientError).retryAfterMs).toBe(7000);
    // The version is asked again after the failure, then the user's name.
    expect(await sevdesk.whoAmI()).toBe('Anna Admin');
  });

  it('saves a new person with her ways, and the loaded index finds her at once', async () => {
    const fake = seeded();
    const sevdesk = new SevdeskConnector(TOKEN, viaFake(fake), () => NOW);
    expect(await sevdesk.findContact('jan@neu.example')).toBeNull();
    const saved = await sevdesk.saveContact({ firstName: 'Jan', lastName: 'Neu', company: 'Neu & Co', phone: '030 1', emails: [' Jan@Neu.example '] });
    expect(saved).toEqual({ id: expect.any(String), created: true, url: `https://my.sevdesk.de/crm/detail/id/${saved.id}` });
    expect(fake.contacts.at(-1)).toMatchObject({ surename: 'Jan', familyname: 'Neu', description: 'Neu & Co', category: { id: 3, objectName: 'Category' }, status: 1000 });
    expect(fake.ways.at(-1)).toMatchObject({ value: 'Jan@Neu.example', contact: saved.id });
    expect(fake.phoneWays).toEqual([{ value: '030 1', contact: saved.id, type: 'PHONE', main: false }]);
    expect(await sevdesk.findContact('jan@neu.example')).toMatchObject({ partnerId: saved.id, name: 'Jan Neu' });
    expect(fake.received.filter((r) => r.path === '/CommunicationWay' && r.method === 'GET' && r.query.offset === '0')).toHaveLength(1);
  });

  it.each([
    { draft: { firstName: '', lastName: '', company: 'Nur Firma GmbH', emails: ['info@nurfirma.example'] }, stored: { name: 'Nur Firma GmbH' } },
    { draft: { firstName: 'Ida', lastName: '', emails: ['ida@andere.example'] }, stored: { familyname: 'Ida' } },
  ])('names a new contact from $stored', async ({ draft, stored }) => {
    const fake = seeded();
    await new SevdeskConnector(TOKEN, viaFake(fake), () => NOW).saveContact(draft);
    expect(fake.contacts.at(-1)).toMatchObject(stored);
    expect(fake.contacts.at(-1)).not.toHaveProperty('surename');
  });

  it('adds only a number to a known address', async () => {
    const fake = seeded();
    const saved = await new SevdeskConnector(TOKEN, viaFake(fake), () => NOW).saveContact({ firstName: 'Helena', lastName: 'Brandt', mobile: '0170 2', emails: ['h.brandt@brandt.example'] });
    expect(saved).toEqual({ id: '11', created: false, url: 'https://my.sevdesk.de/crm/detail/id/11' });
    expect(fake.phoneWays).toEqual([{ value: '0170 2', contact: '11', type: 'MOBILE', main: false }]);
    expect(fake.contacts).toHaveLength(3);
  });

  const draft: InvoiceDraft = {
    customer: { name: 'Maria Anna Neumann', email: 'maria@neu.example' },
    serviceDate: new Date(2026, 2, 20, 15, 0).toISOString(),
    lines: [{ name: 'Beratung', description: '60 Minuten', quantity: 1, unitName: 'Termin', netCents: 12990, taxRate: 19 }],
    remark: 'Buchungsnummer: B-7',
  };

  it.each([
    { version: '2.0', tax: { taxRule: { id: '1', objectName: 'TaxRule' }, taxText: 'Umsatzsteuer' }, without: 'taxType' },
    { version: '1.0', tax: { taxType: 'default', taxText: 'Umsatzsteuer' }, without: 'taxRule' },
  ])('drafts an invoice for a new customer under bookkeeping version $version', async ({ version, tax, without }) => {
    const fake = seeded();
    fake.version = version;
    const sevdesk = new SevdeskConnector(TOKEN, viaFake(fake), () => NOW);
    const made = await sevdesk.createInvoiceDraft(draft);
    const [saved] = fake.savedInvoices;
    expect(made).toEqual({ id: saved!.invoice.id, url: `https://my.sevdesk.de/fi/detail/type/RE/id/${String(saved!.invoice.id)}` });
    const customer = fake.contacts.at(-1)!;
    expect(customer).toMatchObject({ surename: 'Maria Anna', familyname: 'Neumann' });
    expect(fake.ways.at(-1)).toEqual({ value: 'maria@neu.example', contact: customer.id, type: 'EMAIL', main: true });
    expect(saved!.invoice).toMatchObject({
      invoiceDate: '10.03.2026',
      deliveryDate: '20.03.2026',
      status: 100,
      invoiceType: 'RE',
      contact: { id: customer.id, objectName: 'Contact' },
      contactPerson: { id: '900', objectName: 'SevUser' },
      headText: 'Buchungsnummer: B-7',
      ...tax,
    });
    expect(saved!.invoice).not.toHaveProperty(without);
    expect(saved!.positions).toEqual([
      { objectName: 'InvoicePos', mapAll: true, positionNumber: 0, name: 'Beratung', text: '60 Minuten · Termin', quantity: 1, price: 129.9, priceNet: 129.9, taxRate: 19, unity: { id: 1, objectName: 'Unity' } },
    ]);
  });

  it('drafts for a known address without a second contact', async () => {
    const fake = seeded();
    const sevdesk = new SevdeskConnector(TOKEN, viaFake(fake), () => NOW);
    const before = fake.contacts.length;
    await sevdesk.createInvoiceDraft({ ...draft, customer: { name: '', email: 'h.brandt@brandt.example' } });
    expect(fake.contacts).toHaveLength(before);
    expect(fake.savedInvoices[0]!.invoice.contact).toEqual({ id: '11', objectName: 'Contact' });
  });

  it('is not built without a token', () => {
    expect(() => new SevdeskConnector('  ', viaFake(seeded()))).toThrow();
  });
});

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { errorText } from '../../../core/errors.ts';
import type { MailMessage } from '../../../store/types.ts';
import { createFakeBexio, type FakeBexio } from '../../testing/fakeBexio.ts';
import { fakeTransport } from '../../testing/fakeVendor.ts';
import { TEXT_KEY_REFUSED } from '../crmFetch.ts';
import { formatCurrency, splitStreet } from '../helpers.ts';
import { bexioAdapter } from './bexio.ts';
import { RestCrmConnector } from './rest.ts';

const TOKEN = 'bexio-token';
const NOW = new Date(Date.UTC(2026, 2, 10, 11, 5, 9));
const OFFICE = 'https://office.bexio.com/index.php';

function seeded(): FakeBexio {
  const fake = createFakeBexio(TOKEN);
  fake.contacts.push(
    { id: 1, nr: '1', contact_type_id: 1, name_1: 'Brandt AG', mail: 'info@brandt.example', phone_fixed: '+41 44 100', user_id: 4, owner_id: 4 },
    { id: 2, nr: '2', contact_type_id: 2, name_1: 'Brandt', name_2: 'Helena', mail: 'privat@andere.example', mail_second: 'h.brandt@brandt.example', phone_mobile: '+41 79 1', salutation_id: 2, street_name: 'Alte Gasse', house_number: '1', country_id: 1, remarks: null, user_id: 4, owner_id: 4 },
  );
  fake.invoices.push(
    { id: 50, contact_id: 2, document_nr: 'RE-00050', title: 'Beratung', kb_item_status_id: 8, total: '1200.50', is_valid_to: '2026-03-01' },
    { id: 51, contact_id: 2, document_nr: 'RE-00051', title: '', kb_item_status_id: 9, total: '10.00', is_valid_to: '2026-03-01' },
    { id: 52, contact_id: 2, document_nr: '', title: '', kb_item_status_id: 16, total: '80', is_valid_to: '2026-04-01' },
  );
  return fake;
}

const connector = (fake: FakeBexio, token = TOKEN) => new RestCrmConnector(bexioAdapter(token, () => NOW), fakeTransport(fake));

describe('bexio', () => {
  it('finds a person by the second address, with her open invoices in francs', async () => {
    const fake = seeded();
    expect(await connector(fake).findContact('h.brandt@brandt.example')).toEqual({
      partnerId: '2',
      name: 'Helena Brandt',
      email: 'privat@andere.example',
      phone: '+41 79 1',
      url: `${OFFICE}/kontakt/show/id/2`,
      openLeads: [],
      openInvoices: [
        { id: '50', name: 'RE-00050 · Beratung', url: `${OFFICE}/kb_invoice/show/id/50`, amount: formatCurrency(1200.5, 'CHF'), due: '2026-03-01', overdue: true },
        { id: '52', name: '52', url: `${OFFICE}/kb_invoice/show/id/52`, amount: formatCurrency(80, 'CHF'), due: '2026-04-01', overdue: false },
      ],
    });
    expect(fake.calls('POST', '/2.0/contact/search').map((c) => [c.query.limit, c.body])).toEqual([
      ['1', [{ field: 'mail', value: 'h.brandt@brandt.example', criteria: '=' }]],
      ['1', [{ field: 'mail_second', value: 'h.brandt@brandt.example', criteria: '=' }]],
    ]);
    expect(await connector(fake).findContact('fremd@andere.example')).toBeNull();
  });

  it('searches names and addresses, each address once, and offers no deals', async () => {
    const fake = seeded();
    const bexio = connector(fake);
    expect((await bexio.searchContacts!('brandt')).map((hit) => [hit.name, hit.email])).toEqual([
      ['Brandt AG', 'info@brandt.example'],
      ['Helena Brandt', 'privat@andere.example'],
    ]);
    await bexio.searchContacts!("O'Neil & #1 (100%)");
    expect(fake.received.at(-1)!.body).toEqual([{ field: 'mail', value: "O'Neil & #1 (100%)", criteria: 'like' }]);
    expect('createLead' in bexio).toBe(false);
    expect('logEmail' in bexio).toBe(true);
  });

  it('files a mail as a note of the own user', async () => {
    const fake = seeded();
    const bexio = connector(fake);
    const mail = { id: 'm', folderId: 'inbox', subject: '', from: { name: 'Helena Brandt', address: 'h.brandt@brandt.example' }, receivedAt: NOW.toISOString(), preview: 'Hallo' } as MailMessage;
    expect(await bexio.logEmail!('2', mail)).toEqual({ duplicate: false });
    await bexio.logEmail!('2', mail);
    expect(fake.notes[0]).toMatchObject({ user_id: 4, event_start: '2026-03-10 11:05:09', subject: 'Helena Brandt', info: 'Hallo', contact_id: 2 });
    expect(fake.calls('GET', '/3.0/users/me')).toHaveLength(1);
  });

  it('saves an address of a company as a new person linked to the company', async () => {
    const fake = seeded();
    const saved = await connector(fake).saveContact!({ firstName: 'Jan', lastName: 'Neu', street: 'Bahnhofstrasse 12 b', emails: ['info@brandt.example'] });
    expect(saved.created).toBe(true);
    const person = fake.contacts.find((c) => String(c.id) === String(saved.id))!;
    expect(person).toMatchObject({ contact_type_id: 2, name_1: 'Neu', name_2: 'Jan', mail: 'info@brandt.example', street_name: 'Bahnhofstrasse', house_number: '12b', user_id: 4, owner_id: 4 });
    expect(fake.relations).toEqual([expect.objectContaining({ contact_id: 1, contact_sub_id: Number(saved.id) })]);
  });

  it('updates a stored person with her own fields kept; a street without number clears the number', async () => {
    const fake = seeded();
    const saved = await connector(fake).saveContact!({ firstName: '', lastName: 'Brandt-Meier', street: 'Neue Gasse', city: 'Zürich', emails: ['h.brandt@brandt.example'] });
    expect(saved).toEqual({ id: '2', created: false, url: `${OFFICE}/kontakt/show/id/2` });
    const body = fake.calls('POST', '/2.0/contact/2')[0]!.body as Record<string, unknown>;
    expect(body).toMatchObject({ name_1: 'Brandt-Meier', name_2: 'Helena', salutation_id: 2, street_name: 'Neue Gasse', house_number: null, city: 'Zürich', mail: 'privat@andere.example' });
    expect(body).not.toHaveProperty('remarks');
  });

  it('refuses a wrong token with the key text', async () => {
    const refused = await connector(seeded(), 'falsch').whoAmI().catch((err: unknown) => err);
    expect(errorText(refused).text).toBe(TEXT_KEY_REFUSED);
    expect(await connector(seeded()).whoAmI()).toBe('Anna Admin · bexio');
  });

  it.each([
    ['Hauptstraße 12', { street: 'Hauptstraße', houseNumber: '12' }],
    ['Am Hang 5 a', { street: 'Am Hang', houseNumber: '5a' }],
    ['Ringweg 10 - 12', { street: 'Ringweg', houseNumber: '10-12' }],
    ['Postfach', { street: 'Postfach' }],
    ['12345', { street: '12345' }],
  ])('splits "%s" into street and number', (street, parts) => {
    expect(splitStreet(street)).toEqual(parts);
  });
});

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { errorText, TransientError } from '../../../core/errors.ts';
import type { MailMessage } from '../../../store/types.ts';
import { createFakeHubspot, type FakeHubspot } from '../../testing/fakeHubspot.ts';
import { fakeTransport } from '../../testing/fakeVendor.ts';
import { crmDay } from '../helpers.ts';
import { HubSpotConnector, TEXT_NO_OWNER } from './hubspot.ts';

const TOKEN = 'pat-eu1-0000';

function seeded(): FakeHubspot {
  const fake = createFakeHubspot(TOKEN);
  fake.contacts.push(
    { id: '101', properties: { firstname: 'Helena', lastname: 'Brandt', email: 'h.brandt@brandt.example', company: 'Brandt GmbH', mobilephone: '+49 170 1', jobtitle: 'Einkauf', hs_linkedin_url: 'https://www.linkedin.com/in/hbrandt' } },
    { id: '102', properties: { email: 'info@brandt.example', company: null } },
  );
  fake.deals.push(
    { id: '201', properties: { dealname: 'Rahmenvertrag', hs_is_closed: 'false' } },
    { id: '202', properties: { dealname: 'Alt', hs_is_closed: 'true' } },
    { id: '203', properties: { dealname: '', hs_is_closed: 'false' } },
  );
  fake.associations.set('contacts:101', ['201', '202', '203']);
  return fake;
}

const mail: MailMessage = {
  id: 'm1',
  folderId: 'acc:sent',
  subject: 'Angebot',
  from: { name: 'Anna Maria Admin', address: 'anna@firma.example' },
  to: [{ name: 'Helena', address: 'h.brandt@brandt.example' }],
  receivedAt: '2026-03-04T09:30:00Z',
  preview: 'Guten Tag',
} as MailMessage;

describe('HubSpot', () => {
  it('finds a contact with its open deals and record links on the account’s UI domain', async () => {
    const fake = seeded();
    const hubspot = new HubSpotConnector(TOKEN, fakeTransport(fake));
    const link = (type: string, id: string) => `https://app-eu1.hubspot.com/contacts/4711/record/${type}/${id}`;
    expect(await hubspot.findContact('h.brandt@brandt.example')).toEqual({
      partnerId: '101',
      name: 'Helena Brandt',
      email: 'h.brandt@brandt.example',
      companyName: 'Brandt GmbH',
      phone: '+49 170 1',
      jobTitle: 'Einkauf',
      linkedinUrl: 'https://www.linkedin.com/in/hbrandt',
      url: link('0-1', '101'),
      openLeads: [
        { id: '201', name: 'Rahmenvertrag', url: link('0-3', '201') },
        { id: '203', name: '203', url: link('0-3', '203') },
      ],
    });
    expect(fake.calls('GET', '/crm/v4/objects/contacts/101/associations/deals')[0]!.query).toEqual({ limit: '20' });
    // The account details are read once.
    await hubspot.findContact('info@brandt.example');
    expect(fake.calls('GET', '/account-info/v3/details')).toHaveLength(1);
    expect(await hubspot.findContact('fremd@andere.example')).toBeNull();
  });

  it('a failing deal lookup leaves the contact found', async () => {
    const fake = seeded();
    fake.associations.set('contacts:101', ['x']);
    const hubspot = new HubSpotConnector(TOKEN, fakeTransport(fake));
    const original = fake.handle;
    fake.handle = (request) => (request.url.includes('/batch/read') ? Promise.resolve(Response.json({ status: 'error' }, { status: 500 })) : original(request));
    expect(await hubspot.findContact('h.brandt@brandt.example')).toMatchObject({ partnerId: '101', openLeads: [] });
  });

  it('files a sent mail as an outgoing e-mail associated with the contact', async () => {
    const fake = seeded();
    const hubspot = new HubSpotConnector(TOKEN, fakeTransport(fake));
    expect(await hubspot.logEmail('101', mail)).toEqual({ duplicate: false });
    const [email] = fake.emails;
    expect(email!.properties).toMatchObject({ hs_timestamp: '2026-03-04T09:30:00.000Z', hs_email_direction: 'EMAIL', hs_email_status: 'SENT', hs_email_subject: 'Angebot', hs_email_text: 'Guten Tag' });
    expect(JSON.parse(email!.properties.hs_email_headers!)).toEqual({
      from: { email: 'anna@firma.example', firstName: 'Anna Maria', lastName: 'Admin' },
      to: [{ email: 'h.brandt@brandt.example', firstName: 'Helena' }],
      cc: [],
      bcc: [],
    });
    expect(fake.associations.get('emails:' + email!.id)).toEqual(['101']);
  });

  it('creates a deal in the first stage of the first pipeline by display order when there is no "default"', async () => {
    const fake = seeded();
    fake.pipelines.push(
      { id: 'p-b', label: 'B', displayOrder: 2, stages: [{ id: 's-b', displayOrder: 0 }] },
      { id: 'p-a', label: 'A', displayOrder: 1, stages: [{ id: 's-a2', displayOrder: 1 }, { id: 's-a1', displayOrder: 0 }] },
    );
    const hubspot = new HubSpotConnector(TOKEN, fakeTransport(fake));
    const created = await hubspot.createLead('101', { ...mail, subject: '', body: undefined } as MailMessage);
    expect(fake.deals.at(-1)!.properties).toEqual({ dealname: 'Anna Maria Admin', description: 'Guten Tag', pipeline: 'p-a', dealstage: 's-a1' });
    expect(created.url).toBe(`https://app-eu1.hubspot.com/contacts/4711/record/0-3/${created.id}`);
    expect(fake.associations.get('deals:' + String(created.id))).toEqual(['101']);
  });

  it("lists the owner's open tasks; the owner is looked up once, and none found is kept", async () => {
    const fake = seeded();
    const ms = (offset: number) => String(new Date(`${crmDay(offset)}T12:00:00`).getTime());
    fake.owners.push({ id: '77', email: 'anna+crm@firma.example', firstName: 'Anna' });
    fake.tasks.push(
      { id: 't1', properties: { hubspot_owner_id: '77', hs_task_subject: 'Anrufen', hs_task_body: '<p>Bitte&nbsp;zurückrufen</p>', hs_timestamp: ms(-2), hs_task_type: 'CALL', hs_task_status: 'NOT_STARTED' } },
      { id: 't2', properties: { hubspot_owner_id: '77', hs_task_subject: null, hs_timestamp: new Date(`${crmDay(1)}T08:00:00`).toISOString(), hs_task_status: 'WAITING' } },
      { id: 't3', properties: { hubspot_owner_id: '77', hs_task_subject: 'Erledigt', hs_timestamp: ms(0), hs_task_status: 'COMPLETED' } },
      { id: 't4', properties: { hubspot_owner_id: '77', hs_task_subject: 'Später', hs_timestamp: ms(20), hs_task_status: 'NOT_STARTED' } },
      { id: 't5', properties: { hubspot_owner_id: '78', hs_task_subject: 'Fremd', hs_timestamp: ms(0), hs_task_status: 'NOT_STARTED' } },
    );
    const hubspot = new HubSpotConnector(TOKEN, fakeTransport(fake));
    const list = await hubspot.dueTasks(7, ['anna@firma.example', 'anna+crm@firma.example']);
    expect(list.data.map((task) => [task.id, task.subject, task.due_on, task.kind, task.note])).toEqual([
      ['t1', 'Anrufen', crmDay(-2), 'CALL', 'Bitte zurückrufen'],
      ['t2', 'Task', crmDay(1), undefined, null],
    ]);
    expect(fake.calls('GET', '/crm/v3/owners').map((c) => c.query.email)).toEqual(['anna@firma.example', 'anna+crm@firma.example']);
    await hubspot.dueTasks(7, ['anna@firma.example']);
    expect(fake.calls('GET', '/crm/v3/owners')).toHaveLength(2);
    await hubspot.completeTask('t1');
    expect(fake.tasks[0]!.properties.hs_task_status).toBe('COMPLETED');

    const stranger = new HubSpotConnector(TOKEN, fakeTransport(fake));
    for (let i = 0; i < 2; i++) {
      const failed = await stranger.dueTasks(7, ['fremd@andere.example']).catch((err: unknown) => err);
      expect(errorText(failed)).toEqual({ text: TEXT_NO_OWNER, vars: { provider: 'HubSpot' } });
    }
    expect(fake.calls('GET', '/crm/v3/owners')).toHaveLength(3);
  });

  it('saves a contact: an existing company is kept, a refused LinkedIn property is left off once', async () => {
    const fake = seeded();
    fake.unknownProperties.add('hs_linkedin_url');
    const hubspot = new HubSpotConnector(TOKEN, fakeTransport(fake));
    const saved = await hubspot.saveContact({ firstName: ' Helena ', lastName: 'Brandt', company: 'Andere AG', city: 'Köln', linkedinUrl: 'https://www.linkedin.com/in/hb', emails: ['h.brandt@brandt.example'] });
    expect(saved).toEqual({ id: '101', created: false, url: 'https://app-eu1.hubspot.com/contacts/4711/record/0-1/101' });
    const patches = fake.calls('PATCH', '/crm/v3/objects/contacts/101').map((c) => (c.body as { properties: Record<string, string> }).properties);
    expect(patches).toHaveLength(2);
    expect(patches[1]).toEqual({ firstname: 'Helena', lastname: 'Brandt', email: 'h.brandt@brandt.example', city: 'Köln' });
    expect(fake.contacts[0]!.properties.company).toBe('Brandt GmbH');

    const created = await hubspot.saveContact({ firstName: 'Jan', lastName: '', company: 'Neu & Co', emails: ['jan@neu.example'] });
    expect(created.created).toBe(true);
    expect(fake.contacts.at(-1)!.properties).toEqual({ firstname: 'Jan', email: 'jan@neu.example', company: 'Neu & Co' });
  });

  it('reports a throttled call with the asked wait', async () => {
    const fake = seeded();
    fake.throttle(1, 4);
    const failed = await new HubSpotConnector(TOKEN, fakeTransport(fake)).searchContacts("O'Neil & #1").catch((err: unknown) => err);
    expect(failed).toBeInstanceOf(TransientError);
    expect((failed as TransientError).retryAfterMs).toBe(4000);
    expect(fake.received[0]!.body).toMatchObject({ query: "O'Neil & #1" });
  });
});

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { errorText, TransientError } from '../../../core/errors.ts';
import type { MailMessage } from '../../../store/types.ts';
import { createFakePipedrive, type FakePipedrive } from '../../testing/fakePipedrive.ts';
import { fakeTransport } from '../../testing/fakeVendor.ts';
import { TEXT_KEY_REFUSED } from '../crmFetch.ts';
import { crmDay } from '../helpers.ts';
import { PipedriveConnector } from './pipedrive.ts';

const TOKEN = 'pd-token';

function seeded(): FakePipedrive {
  const fake = createFakePipedrive(TOKEN);
  fake.organizations.push({ id: 5, name: 'Brandt GmbH' });
  fake.persons.push({
    id: 11,
    name: 'Helena Brandt',
    org_id: 5,
    job_title: 'Einkauf',
    email_messages_count: 4,
    emails: [{ value: 'H.Brandt@Brandt.example', primary: true, label: 'work' }],
    phones: [
      { value: '030 100', primary: false, label: 'home' },
      { value: '+49 30 123-45 67', primary: true, label: 'work' },
    ],
  });
  fake.deals.push(
    { id: 70, title: 'Rahmenvertrag', person_id: 11, status: 'open' },
    { id: 71, title: 'Alt', person_id: 11, status: 'won' },
  );
  return fake;
}

const mail = (id: string): MailMessage =>
  ({
    id: 'm1',
    folderId: 'inbox',
    subject: 'Angebot',
    from: { name: 'Helena Brandt', address: 'h.brandt@brandt.example' },
    to: [{ name: '', address: 'anna@firma.example' }],
    receivedAt: '2026-03-04T09:30:00Z',
    internetMessageId: id,
    preview: 'Guten Tag',
  }) as MailMessage;

describe('Pipedrive', () => {
  it('finds a person by an address in another case, with the stored spelling, company, open deals and the company link', async () => {
    const fake = seeded();
    const pipedrive = new PipedriveConnector(` ${TOKEN} `, fakeTransport(fake));
    expect(await pipedrive.findContact('h.brandt@brandt.example')).toEqual({
      partnerId: 11,
      name: 'Helena Brandt',
      email: 'H.Brandt@Brandt.example',
      companyName: 'Brandt GmbH',
      phone: '+49 30 123-45 67',
      jobTitle: 'Einkauf',
      emailCount: 4,
      url: 'https://firma.pipedrive.com/person/11',
      openLeads: [{ id: 70, name: 'Rahmenvertrag', url: 'https://firma.pipedrive.com/deal/70' }],
    });
    expect(fake.calls('GET', '/api/v2/persons/search')[0]!.query).toEqual({ term: 'h.brandt@brandt.example', fields: 'email', exact_match: 'true', limit: '1' });
    expect(await pipedrive.findContact('fremd@andere.example')).toBeNull();
  });

  it('a failing company or deal lookup leaves the contact found', async () => {
    const fake = seeded();
    fake.organizations.length = 0;
    const pipedrive = new PipedriveConnector(TOKEN, fakeTransport(fake));
    const contact = await pipedrive.findContact('h.brandt@brandt.example');
    expect(contact).toMatchObject({ partnerId: 11, name: 'Helena Brandt' });
    expect(contact!.companyName).toBeUndefined();
  });

  it("sends search texts with ' & # % ) as one value each", async () => {
    const fake = seeded();
    fake.persons.push({ id: 12, name: "O'Neil & #1 (100%)", emails: [{ value: 'oneil@andere.example', primary: true }], phones: [] });
    const pipedrive = new PipedriveConnector(TOKEN, fakeTransport(fake));
    const query = "O'Neil & #1 (100%)";
    expect(await pipedrive.searchContacts(query)).toEqual([{ name: query, email: 'oneil@andere.example', companyName: null }]);
    expect(fake.received.at(-1)!.query).toEqual({ term: query, fields: 'name,email', limit: '8' });
    expect(await pipedrive.searchContacts(' x ')).toEqual([]);
  });

  it('files a mail as a note once; the same Message-ID again is a duplicate, also when stored HTML-escaped', async () => {
    const fake = seeded();
    const pipedrive = new PipedriveConnector(TOKEN, fakeTransport(fake));
    expect(await pipedrive.logEmail(11, mail('<a&b@brandt.example>'))).toEqual({ duplicate: false });
    expect(fake.notes).toHaveLength(1);
    expect(fake.notes[0]).toMatchObject({ person_id: 11 });
    expect(String(fake.notes[0]!.content)).toContain('<b>Angebot</b>');
    expect(String(fake.notes[0]!.content)).toContain('Message-ID: &lt;a&amp;b@brandt.example&gt;');
    expect(await pipedrive.logEmail(11, mail('<a&b@brandt.example>'))).toEqual({ duplicate: true });
    expect(fake.calls('GET', '/v1/notes').at(-1)!.query).toEqual({ person_id: '11', limit: '100', sort: 'add_time DESC' });
    expect(fake.notes).toHaveLength(1);
    // A failing check files the mail.
    fake.throttle(1, 3);
    expect(await pipedrive.logEmail(11, mail('<c@brandt.example>'))).toEqual({ duplicate: false });
    expect(fake.notes).toHaveLength(2);
  });

  it('creates a deal with the person and the mail as its note', async () => {
    const fake = seeded();
    const pipedrive = new PipedriveConnector(TOKEN, fakeTransport(fake));
    const created = await pipedrive.createLead(11, { ...mail('<d@x>'), subject: '' });
    expect(fake.deals.at(-1)).toMatchObject({ title: 'Helena Brandt', person_id: 11 });
    expect(created).toEqual({ id: fake.deals.at(-1)!.id, url: `https://firma.pipedrive.com/deal/${String(fake.deals.at(-1)!.id)}` });
    expect(fake.notes.at(-1)).toMatchObject({ deal_id: created.id });
  });

  it("lists the user's open activities due up to the given day and marks one done", async () => {
    const fake = seeded();
    fake.activities.push(
      { id: 1, owner_id: 17, subject: 'Anrufen', type: 'call', due_date: crmDay(-1), done: false, person_id: 11, note: '<p>Rückruf&nbsp;wegen <b>Angebot</b></p>' },
      { id: 2, owner_id: 17, subject: '', type: 'meeting', due_date: crmDay(3), done: false, deal_id: 70 },
      { id: 3, owner_id: 17, subject: 'Später', due_date: crmDay(30), done: false },
      { id: 4, owner_id: 99, subject: 'Fremd', due_date: crmDay(0), done: false },
      { id: 5, owner_id: 17, subject: 'Ohne Datum', due_date: null, done: false },
    );
    const pipedrive = new PipedriveConnector(TOKEN, fakeTransport(fake));
    const list = await pipedrive.dueTasks(7);
    expect(list.data.map((task) => [task.id, task.subject, task.kind, task.note, task.url, task.overdue])).toEqual([
      ['1', 'Anrufen', 'call', 'Rückruf wegen Angebot', 'https://firma.pipedrive.com/person/11', true],
      ['2', 'meeting', 'meeting', null, 'https://firma.pipedrive.com/deal/70', false],
    ]);
    await pipedrive.completeTask('2');
    expect(fake.activities[1]!.done).toBe(true);
  });

  it('saves a contact: a number differing only in blanks and dashes adds nothing, a new address is added', async () => {
    const fake = seeded();
    const pipedrive = new PipedriveConnector(TOKEN, fakeTransport(fake));
    const saved = await pipedrive.saveContact({ firstName: '', lastName: '', phone: '+4930 1234567', emails: ['h.brandt@brandt.example', ' zweit@brandt.example '] });
    expect(saved).toEqual({ id: 11, created: false, url: 'https://firma.pipedrive.com/person/11' });
    const patch = fake.calls('PATCH', '/api/v2/persons/11')[0]!.body as Record<string, unknown>;
    expect(patch).toEqual({ emails: [{ value: 'H.Brandt@Brandt.example', primary: true, label: 'work' }, { value: 'zweit@brandt.example', primary: false, label: 'work' }] });
  });

  it('saves a new person with a new organisation and tries once more without the job title the account refuses', async () => {
    const fake = seeded();
    fake.rejectField.add('job_title');
    const pipedrive = new PipedriveConnector(TOKEN, fakeTransport(fake));
    const saved = await pipedrive.saveContact({ firstName: 'Jan', lastName: 'Neu', company: 'Neu & Co', jobTitle: 'Chef', city: 'Berlin', emails: ['jan@neu.example'], mobile: '0170 1' });
    expect(saved.created).toBe(true);
    const person = fake.persons.find((p) => p.id === saved.id)!;
    expect(person).toMatchObject({ name: 'Jan Neu', emails: [{ value: 'jan@neu.example', primary: true, label: 'work' }], phones: [{ value: '0170 1', primary: true, label: 'mobile' }] });
    expect(person.job_title).toBeUndefined();
    expect(fake.organizations.at(-1)).toMatchObject({ name: 'Neu & Co', address: { value: 'Berlin', locality: 'Berlin' } });
    expect(person.org_id).toBe(fake.organizations.at(-1)!.id);
    expect(fake.calls('GET', '/api/v2/organizations/search')[0]!.query.term).toBe('Neu & Co');
  });

  it('reports a refused token with its status and a throttled call with the asked wait', async () => {
    const refused = await new PipedriveConnector('falsch', fakeTransport(seeded())).whoAmI().catch((err: unknown) => err as Error & { status?: number });
    expect(errorText(refused).text).toBe(TEXT_KEY_REFUSED);
    expect(refused).toMatchObject({ status: 401 });
    const fake = seeded();
    const pipedrive = new PipedriveConnector(TOKEN, fakeTransport(fake));
    fake.throttle(1, 9);
    const throttled = await pipedrive.findContact('h.brandt@brandt.example').catch((err: unknown) => err);
    expect(throttled).toBeInstanceOf(TransientError);
    expect((throttled as TransientError).retryAfterMs).toBe(9000);
    expect(await pipedrive.whoAmI()).toBe('Anna Admin · Firma GmbH');
  });
});

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { errorText, TransientError } from '../../../core/errors.ts';
import type { MailMessage } from '../../../store/types.ts';
import { createFakeCorvida, type FakeCorvida } from '../../testing/fakeCorvida.ts';
import { fakeTransport } from '../../testing/fakeVendor.ts';
import { CorvidaConnector, idempotencyKey, phoneKey, TEXT_DEAL_CHANGED, TEXT_DEAL_EXISTS } from './corvida.ts';

const KEY = 'cvk_live_0000';
const BASE = 'https://app.corvida.de/app/buero#';

function seeded(): FakeCorvida {
  const fake = createFakeCorvida(KEY);
  fake.contacts.push({
    id: 'k_1',
    version: 3,
    name: 'Helena Brandt',
    email: 'H.Brandt@brandt.example',
    position: 'Einkauf',
    organization: { id: 'o_1', name: 'Brandt GmbH' },
    organization_id: 'o_1',
    phones: [{ number: '030 1234567', type: 'work' }],
    timeline: {
      upcoming: [{ title: 'Rahmenvertrag', ref: { type: 'deal', id: 'd_1' } }, { title: 'Anruf', ref: { type: 'task', id: 't_1' } }],
      past: [{ title: 'Rahmenvertrag (alt)', ref: { type: 'deal', id: 'd_1' } }, { title: 'Wartung', ref: { type: 'deal', id: 'd_2' } }],
    },
  });
  return fake;
}

const mail = (messageId: string): MailMessage =>
  ({ id: 'm1', folderId: 'inbox', subject: 'Angebot', from: { name: 'Helena', address: 'h.brandt@brandt.example' }, receivedAt: '2026-03-04T09:30:00Z', internetMessageId: messageId, preview: 'Hallo' }) as MailMessage;

describe('corvida', () => {
  it('finds a contact by exact address with its deals from the timeline', async () => {
    const fake = seeded();
    const corvida = new CorvidaConnector(KEY, fakeTransport(fake));
    expect(await corvida.findContact('h.brandt@brandt.example')).toEqual({
      partnerId: 'k_1',
      name: 'Helena Brandt',
      email: 'H.Brandt@brandt.example',
      companyName: 'Brandt GmbH',
      phone: '030 1234567',
      jobTitle: 'Einkauf',
      url: `${BASE}k=k_1`,
      openLeads: [
        { id: 'd_1', name: 'Rahmenvertrag', url: `${BASE}d=d_1` },
        { id: 'd_2', name: 'Wartung', url: `${BASE}d=d_2` },
      ],
    });
    expect(fake.calls('GET', '/v1/caller-id/search')[0]!.query).toEqual({ q: 'h.brandt@brandt.example', limit: '10' });
    expect(new Set(fake.received.map((c) => `${c.authorization}|${c.headers['x-brennik-purpose']}`))).toEqual(new Set([`Bearer ${KEY}|mail-client`]));
    expect(await corvida.findContact('brandt@brandt.example')).toBeNull();
  });

  it('files a mail once; the same mail again is a duplicate, a different mail is filed', async () => {
    const fake = seeded();
    const corvida = new CorvidaConnector(KEY, fakeTransport(fake));
    expect(await corvida.logEmail('k_1', mail('<a@x>'))).toEqual({ duplicate: false });
    expect(await corvida.logEmail('k_1', mail('<a@x>'))).toEqual({ duplicate: true });
    expect(await corvida.logEmail('k_1', mail('<b@x>'))).toEqual({ duplicate: false });
    expect(fake.activities.map((a) => [a.type, a.contact_id, a.direction, a.summary])).toEqual([
      ['email', 'k_1', 'inbound', 'Angebot\n\nHallo'],
      ['email', 'k_1', 'inbound', 'Angebot\n\nHallo'],
    ]);
    const keys = fake.calls('POST', '/v1/activities').map((c) => c.headers['idempotency-key']);
    expect(keys[0]).toBe(keys[1]);
    expect(keys[0]).not.toBe(keys[2]);
    expect(keys[0]).toMatch(/^qvl-mail-[0-9a-f]{16}-\d+$/);
  });

  it('keys a create by the SHA-256 of its source text and its length', async () => {
    expect(await idempotencyKey('mail', 'abc')).toBe('qvl-mail-ba7816bf8f01cfea-3');
    // Two texts the 32-bit string hash gives the same value for ("Aa" and "BB").
    expect(await idempotencyKey('note', 'Aa')).not.toBe(await idempotencyKey('note', 'BB'));
  });

  it('a repeated note succeeds silently; a repeated deal says it exists', async () => {
    const fake = seeded();
    const corvida = new CorvidaConnector(KEY, fakeTransport(fake));
    const note = { subject: 'Termin', text: 'Besprochen', at: '2026-03-04T10:00:00Z' };
    await corvida.logNote('k_1', note);
    await corvida.logNote('k_1', note);
    expect(fake.activities).toHaveLength(1);
    const created = await corvida.createLead('k_1', mail('<c@x>'));
    expect(created).toEqual({ id: fake.deals[0]!.id, url: `${BASE}d=${String(fake.deals[0]!.id)}` });
    expect(fake.deals[0]).toMatchObject({ title: 'Angebot', status: 'open', contacts: [{ contact_id: 'k_1', role: 'entscheidet' }] });
    expect(errorText(await corvida.createLead('k_1', mail('<c@x>')).catch((err: unknown) => err)).text).toBe(TEXT_DEAL_EXISTS);
  });

  it('asks the due list again without mine=true when the service refuses it', async () => {
    const fake = seeded();
    fake.refuseMine = true;
    fake.tasks.push({ id: 't_1', subject: 'Anrufen', due_on: '2026-03-05', deal_id: 'd_1', contact_name: 'Helena Brandt', overdue: false });
    const corvida = new CorvidaConnector(KEY, fakeTransport(fake));
    const list = await corvida.dueTasks(7);
    expect(list.summary).toBe('1 fällig');
    expect(list.data).toEqual([{ id: 't_1', subject: 'Anrufen', due_on: '2026-03-05', deal_id: 'd_1', contact_name: 'Helena Brandt', overdue: false, note: null, related: 'Helena Brandt', url: `${BASE}d=d_1` }]);
    expect(fake.calls('GET', '/v1/tasks/due').map((c) => c.query)).toEqual([{ days: '7', mine: 'true' }, { days: '7' }]);
    await corvida.completeTask('t_1', 'erledigt');
    expect(fake.tasks[0]).toMatchObject({ done: true, completion_note: 'erledigt' });
  });

  it('saves a known contact with its version, and adds only new numbers up to 10', async () => {
    const fake = seeded();
    const stored = fake.contacts[0]!;
    stored.phones = Array.from({ length: 9 }, (_, i) => ({ number: `030 10${i}`, type: 'work' }));
    const corvida = new CorvidaConnector(KEY, fakeTransport(fake));
    const saved = await corvida.saveContact({ firstName: 'Helena', lastName: 'Brandt', phone: '+49 30 100', mobile: '0170 1', emails: ['h.brandt@brandt.example'] });
    expect(saved).toEqual({ id: 'k_1', created: false, url: `${BASE}k=k_1` });
    expect(fake.calls('PATCH', '/v1/contacts/k_1')[0]!.headers['if-match']).toBe('W/"v3"');
    expect(stored.version).toBe(4);
    expect((stored.phones as { number: string }[]).map((p) => p.number)).toEqual([...Array.from({ length: 9 }, (_, i) => `030 10${i}`), '0170 1']);
  });

  it('saves a new contact with its organisation, made once', async () => {
    const fake = seeded();
    const corvida = new CorvidaConnector(KEY, fakeTransport(fake));
    const saved = await corvida.saveContact({ firstName: 'Jan', lastName: '', company: 'Neu & Co', emails: ['jan@neu.example'] });
    expect(saved.created).toBe(true);
    expect(fake.organizations).toEqual([expect.objectContaining({ name: 'Neu & Co' })]);
    expect(fake.contacts.at(-1)).toMatchObject({ family_name: 'Jan', email: 'jan@neu.example', organization_id: fake.organizations[0]!.id });
    expect(fake.contacts.at(-1)).not.toHaveProperty('given_name');
  });

  it.each([
    ['+49 30 123-45', '493012345'],
    ['0049 30 12345', '493012345'],
    ['030 12345', '493012345'],
  ])('compares the number %s as %s', (number, key) => {
    expect(phoneKey(number)).toBe(key);
  });

  it('passes throttling on with the asked wait', async () => {
    const fake = seeded();
    fake.throttle(1, 5);
    const failed = await new CorvidaConnector(KEY, fakeTransport(fake)).searchContacts("O'Neil & #1").catch((err: unknown) => err);
    expect(failed).toBeInstanceOf(TransientError);
    expect((failed as TransientError).retryAfterMs).toBe(5000);
    expect(fake.received[0]!.query.q).toBe("O'Neil & #1");
  });
});

describe('corvida pane operations', () => {
  const board = (): FakeCorvida => {
    const fake = seeded();
    fake.stages.push('Erstkontakt', 'Angebot', 'Verhandlung');
    fake.dealPageSize = 2;
    for (let i = 1; i <= 7; i++) fake.deals.push({ id: `d_${i}`, title: `Deal ${i}`, stage: 'Erstkontakt', status: i === 3 ? 'won' : 'open', value_amount: i * 100_00, value_currency: 'EUR', version: 1 });
    return fake;
  };

  it('reads the stages in order and the open deals of at most three pages by cursor', async () => {
    const fake = board();
    const corvida = new CorvidaConnector(KEY, fakeTransport(fake));
    expect(await corvida.dealStages()).toEqual(['Erstkontakt', 'Angebot', 'Verhandlung']);
    const deals = await corvida.openDeals();
    // Pages of two: d_1..d_6 in three pages, d_3 is won, d_7 is on a fourth page that is not read.
    expect(deals.map((d) => [d.id, d.url])).toEqual(['d_1', 'd_2', 'd_4', 'd_5', 'd_6'].map((id) => [id, `${BASE}d=${id}`]));
    expect(deals[0]).toMatchObject({ title: 'Deal 1', stage: 'Erstkontakt', value_amount: 10000, value_currency: 'EUR' });
    expect(fake.calls('GET', '/v1/deals').map((c) => c.query)).toEqual([{ limit: '100' }, { limit: '100', cursor: '2' }, { limit: '100', cursor: '4' }]);
  });

  it.each([
    ['the next stage', undefined, undefined, {}, { stage: 'Angebot', status: 'open' }],
    ['a named stage', 'Verhandlung', undefined, { to: 'Verhandlung' }, { stage: 'Verhandlung' }],
    ['won', 'won', undefined, { to: 'won' }, { status: 'won' }],
    ['lost with its reason', 'lost', 'zu teuer', { to: 'lost', reason: 'zu teuer' }, { status: 'lost', lost_reason: 'zu teuer' }],
  ])('moves a deal to %s with its version as If-Match', async (_name, to, reason, sent, after) => {
    const fake = board();
    await new CorvidaConnector(KEY, fakeTransport(fake)).advanceDeal('d_1', to, reason, 1);
    const call = fake.calls('POST', '/v1/deals/d_1/advance')[0]!;
    expect([call.body, call.headers['if-match']]).toEqual([sent, 'W/"v1"']);
    expect(fake.deals[0]).toMatchObject({ ...after, version: 2 });
  });

  it('refuses to move a deal changed meanwhile, and passes an unknown stage on as the service says it', async () => {
    const fake = board();
    const corvida = new CorvidaConnector(KEY, fakeTransport(fake));
    fake.deals[0]!.version = 2;
    const stale = await corvida.advanceDeal('d_1', undefined, undefined, 1).catch((err: unknown) => err);
    expect([errorText(stale).text, (stale as { status?: number }).status]).toEqual([TEXT_DEAL_CHANGED, 412]);
    expect(fake.deals[0]!.stage).toBe('Erstkontakt');
    const unknown = await corvida.advanceDeal('d_1', 'Gibt es nicht', undefined, 2).catch((err: unknown) => err);
    expect((unknown as { status?: number }).status).toBe(422);
    // A deal read without a version moves without If-Match.
    await corvida.advanceDeal('d_2');
    expect(fake.calls('POST', '/v1/deals/d_2/advance')[0]!.headers).not.toHaveProperty('if-match');
  });

  it('lists the tickets not closed, newest opening first, each linked to the office', async () => {
    const fake = seeded();
    fake.tickets.push(
      { id: 'v_1', subject: 'Drucker', number: 'T-1', impact: 'kosmetisch', opened_at: '2026-03-01T08:00:00Z', closed_at: null },
      { id: 'v_2', subject: 'Server steht', number: 'T-2', impact: 'ausfall', opened_at: '2026-03-03T08:00:00Z' },
      { id: 'v_3', subject: 'Erledigt', number: 'T-3', opened_at: '2026-03-04T08:00:00Z', closed_at: '2026-03-04T09:00:00Z' },
    );
    const tickets = await new CorvidaConnector(KEY, fakeTransport(fake)).openTickets();
    expect(tickets.map((t) => [t.id, t.impact, t.url])).toEqual([
      ['v_2', 'ausfall', `${BASE}v=v_2`],
      ['v_1', 'kosmetisch', `${BASE}v=v_1`],
    ]);
    expect(fake.calls('GET', '/v1/tickets')[0]!.query).toEqual({ limit: '200' });
  });

  it('finds people with their phone numbers and office links; one character is not sent', async () => {
    const fake = seeded();
    const corvida = new CorvidaConnector(KEY, fakeTransport(fake));
    expect(await corvida.findPeople('  brandt ')).toEqual([
      expect.objectContaining({ id: 'k_1', name: 'Helena Brandt', email: 'H.Brandt@brandt.example', phones: ['030 1234567'], position: 'Einkauf', organization: { id: 'o_1', name: 'Brandt GmbH' }, url: `${BASE}k=k_1` }),
    ]);
    expect(fake.calls('GET', '/v1/caller-id/search')[0]!.query).toEqual({ q: 'brandt', limit: '25' });
    expect(await corvida.findPeople('b')).toEqual([]);
    expect(fake.calls('GET', '/v1/caller-id/search')).toHaveLength(1);
  });
});

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { errorText, TransientError } from '../../../core/errors.ts';
import type { MailMessage } from '../../../store/types.ts';
import { createFakeCorvida, type FakeCorvida } from '../../testing/fakeCorvida.ts';
import { fakeTransport } from '../../testing/fakeVendor.ts';
import { CorvidaConnector, idempotencyKey, phoneKey, TEXT_DEAL_EXISTS } from './corvida.ts';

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

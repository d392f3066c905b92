import { describe, expect, it } from 'vitest';
import { errorText } from '../../core/errors.ts';
import { createFakeOdoo, type FakeOdoo } from '../testing/fakeOdoo.ts';
import { crmDay } from './helpers.ts';
import { OdooConnector } from './odoo.ts';
import { OdooModuleConnector, TEXT_MODULE_MISSING, TEXT_MODULE_TASKS_OLD } from './odooModule.ts';
import type { ConnectorFetch } from './types.ts';
import type { MailMessage } from '../../store/types.ts';

const BASE = 'https://odoo.firma.example';

function viaFake(fake: FakeOdoo): ConnectorFetch {
  return (url, init = {}) => fake.handle(new Request(url, { method: init.method ?? 'GET', headers: init.headers ?? {}, body: (init.body as BodyInit | undefined) ?? null }));
}

function standard(fake: FakeOdoo, overrides: Partial<{ login: string; apiKey: string }> = {}): OdooConnector {
  return new OdooConnector({ baseUrl: BASE + '/', db: fake.options.db, login: overrides.login ?? fake.options.login, apiKey: overrides.apiKey ?? fake.options.apiKey }, viaFake(fake));
}

/** A customer company with a contact person, one open lead and two open invoices. */
function seed(fake: FakeOdoo): void {
  fake.tables['res.partner']!.push(
    { id: 10, name: 'Brandt GmbH', email: 'info@brandt.example', is_company: true },
    { id: 11, name: 'Helena Brandt', email: 'h.brandt@brandt.example', phone: '+49 30 1234567', function: 'Partnerin', parent_id: [10, 'Brandt GmbH'], parent_name: 'Brandt GmbH', commercial_partner_id: [10, 'Brandt GmbH'], is_company: false },
    { id: 12, name: 'Wild Card', email: 'axxb@brandt.example', is_company: false },
  );
  fake.tables['crm.lead']!.push({ id: 20, name: 'Rahmenvertrag', partner_id: [10, 'Brandt GmbH'], active: true, probability: 30, expected_revenue: 12000 });
  fake.tables['account.move']!.push(
    { id: 30, name: 'RE/2026/0412', partner_id: [10, 'Brandt GmbH'], move_type: 'out_invoice', state: 'posted', payment_state: 'not_paid', amount_residual: 1190, currency_id: [1, 'EUR'], invoice_date_due: crmDay(-23) },
    { id: 31, name: 'RE/2026/0467', partner_id: [11, 'Helena Brandt'], move_type: 'out_invoice', state: 'posted', payment_state: 'partial', amount_residual: 500, currency_id: [1, 'EUR'], invoice_date_due: crmDay(9) },
    { id: 32, name: 'RE/2026/0100', partner_id: [10, 'Brandt GmbH'], move_type: 'out_invoice', state: 'posted', payment_state: 'paid', amount_residual: 0, currency_id: [1, 'EUR'], invoice_date_due: crmDay(-60) },
  );
}

const mail = (id: string, messageId?: string): MailMessage =>
  ({
    id,
    accountId: 'a',
    remoteId: id,
    folderId: 'a:INBOX',
    conversationId: id,
    subject: 'Angebot',
    from: { name: 'Helena Brandt', address: 'h.brandt@brandt.example' },
    to: [{ name: '', address: 'anna@firma.example' }],
    cc: [],
    receivedAt: '2026-12-15T10:00:00Z',
    preview: 'Guten Tag <Frau> Admin',
    isRead: true,
    isFlagged: false,
    hasAttachments: false,
    ...(messageId ? { internetMessageId: messageId } : {}),
  }) as MailMessage;

describe('Odoo standard API', () => {
  it('finds a contact with company, mail count, leads of the company and its open invoices', async () => {
    const fake = createFakeOdoo();
    seed(fake);
    fake.tables['mail.message']!.push({ id: 40, model: 'res.partner', res_id: 11, message_type: 'email' });
    const found = await standard(fake).findContact(' H.Brandt@brandt.example ');
    expect(found).toMatchObject({
      partnerId: 11,
      name: 'Helena Brandt',
      companyName: 'Brandt GmbH',
      jobTitle: 'Partnerin',
      emailCount: 1,
      url: `${BASE}/web#id=11&model=res.partner&view_type=form`,
      openLeads: [{ id: 20, name: 'Rahmenvertrag' }],
    });
    expect(found!.openInvoices!.map((i) => [i.name, i.overdue])).toEqual([['RE/2026/0412', true], ['RE/2026/0467', false]]);
  });

  it('escapes "%", "_" and "\\" in =ilike lookups so they match only themselves', async () => {
    const fake = createFakeOdoo();
    seed(fake);
    expect(await standard(fake).findContact('a%b@brandt.example')).toBeNull();
    expect(await standard(fake).findContact('a__b@brandt.example')).toBeNull();
    const leaf = fake.calls.find((c) => c.model === 'res.partner')!.args[0] as unknown[][];
    expect(leaf[0]).toEqual(['email', '=ilike', 'a\\%b@brandt.example']);
  });

  it('without the CRM app: no leads, the lookup still succeeds, and info says so', async () => {
    const fake = createFakeOdoo({ crmInstalled: false });
    seed(fake);
    const connector = standard(fake);
    expect((await connector.findContact('h.brandt@brandt.example'))!.openLeads).toEqual([]);
    expect(await connector.info()).toEqual({ module_version: 'Standard-API (ohne Modul)', crm_installed: false, user: 'Anna Admin' });
  });

  it('files a mail once: the second time the written Message-ID marks it as a duplicate', async () => {
    const fake = createFakeOdoo();
    seed(fake);
    const connector = standard(fake);
    expect(await connector.logEmail(11, mail('m1', '<abc@brandt.example>'))).toEqual({ duplicate: false });
    expect(await connector.logEmail(11, mail('m1', '<abc@brandt.example>'))).toEqual({ duplicate: true });
    const posted = fake.tables['mail.message']!.filter((m) => m.res_id === 11);
    expect(posted).toHaveLength(1);
    expect(posted[0]!.body).toContain('<blockquote><p>Guten Tag &lt;Frau&gt; Admin</p></blockquote>');
  });

  it('a wrong login gives the refusal text; an expired session logs in again once', async () => {
    const fake = createFakeOdoo();
    seed(fake);
    const wrong = await standard(fake, { apiKey: 'falsch' }).whoAmI().catch((e: unknown) => e);
    expect(errorText(wrong).text).toBe('Odoo lehnt die Anmeldung ab – Datenbank, Login und API-Schlüssel prüfen');
    const connector = standard(fake);
    await connector.whoAmI();
    fake.expireSession();
    expect((await connector.findContact('h.brandt@brandt.example'))!.partnerId).toBe(11);
  });

  it('an Odoo error member becomes its data.message; a 429 is transient with its wait', async () => {
    const fake = createFakeOdoo();
    const connector = standard(fake);
    await expect(connector.call('no.such.model', 'search_read', [[]])).rejects.toThrow("Object no.such.model doesn't exist");
    fake.throttle(1, 7);
    await expect(connector.call('res.partner', 'search_count', [[]])).rejects.toMatchObject({ name: 'TransientError', retryAfterMs: 7000 });
  });

  it('saving the address of a company makes a new person under it', async () => {
    const fake = createFakeOdoo();
    seed(fake);
    const saved = await standard(fake).saveContact({ firstName: 'Neu', lastName: 'Person', emails: ['info@brandt.example'], company: 'Brandt GmbH' });
    expect(saved.created).toBe(true);
    const row = fake.tables['res.partner']!.find((p) => p.id === saved.id)!;
    expect(row).toMatchObject({ name: 'Neu Person', parent_id: [10, 'Brandt GmbH'], type: 'contact', email: 'info@brandt.example' });
  });

  it('an older Odoo without email_normalized, mobile and linkedin_url still saves, the mobile number as phone', async () => {
    const fake = createFakeOdoo({ missingFields: ['email_normalized', 'mobile', 'linkedin_url'] });
    const saved = await standard(fake).saveContact({ firstName: 'Ole', lastName: 'Alt', emails: ['ole@alt.example'], mobile: '0170 1', linkedinUrl: 'https://www.linkedin.com/in/ole' });
    const row = fake.tables['res.partner']!.find((p) => p.id === saved.id)!;
    expect(row).toMatchObject({ name: 'Ole Alt', phone: '0170 1' });
    expect(row.mobile).toBeUndefined();
    expect(row.linkedin_url).toBeUndefined();
  });

  it('a new event lists an attendee unknown to Odoo in the description, not among the partners', async () => {
    const fake = createFakeOdoo({ missingFields: ['videocall_location'] });
    seed(fake);
    const event = await standard(fake).calendarCreate({
      name: 'Termin',
      start: '2026-12-18T09:00:00.000Z',
      stop: '2026-12-18T10:00:00.000Z',
      description: 'Agenda',
      attendee_emails: ['h.brandt@brandt.example', 'fremd@else.example'],
      location: '',
      videocall_location: 'https://meet.example/x',
    });
    const row = fake.tables['calendar.event']![0]!;
    expect(row.partner_ids).toEqual([3, 11]);
    expect(row.description).toBe('<p>Agenda<br/><br/>Weitere Teilnehmende (nicht in Odoo): fremd@else.example</p>');
    expect(row.location).toBe('https://meet.example/x');
    expect(event).toMatchObject({ name: 'Termin', start: '2026-12-18T09:00:00Z', attendees: [{ name: 'Anna Admin' }, { name: 'Helena Brandt' }] });
  });
});

describe('Odoo module', () => {
  const moduleConnector = (fake: FakeOdoo) => new OdooModuleConnector({ baseUrl: BASE, apiKey: fake.options.apiKey }, viaFake(fake));

  it.each([
    { missing: ['activity/due'] as string[] | 'all', run: (c: OdooModuleConnector) => c.dueTasks(), text: TEXT_MODULE_TASKS_OLD },
    { missing: 'all' as const, run: (c: OdooModuleConnector) => c.info(), text: TEXT_MODULE_MISSING },
  ])('a 404 names what the server lacks: $text', async ({ missing, run, text }) => {
    const failure = await run(moduleConnector(createFakeOdoo({ missingRoutes: missing }))).catch((e: unknown) => e);
    expect(errorText(failure).text).toBe(text);
  });

  it('files a sent mail as outgoing with its Message-ID, a second time as duplicate', async () => {
    const fake = createFakeOdoo();
    const connector = moduleConnector(fake);
    const sent = { ...mail('s1', '<s1@x>'), folderId: 'a:sent' };
    expect(await connector.logEmail(11, sent)).toEqual({ duplicate: false });
    expect(await connector.logEmail(11, sent)).toEqual({ duplicate: true });
    expect(fake.calls[0]!.args[0]).toMatchObject({ direction: 'outgoing', internet_message_id: '<s1@x>', partner_id: 11 });
  });
});

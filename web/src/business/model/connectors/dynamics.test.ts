// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { errorText, TransientError } from '../../../core/errors.ts';
import type { MailMessage } from '../../../store/types.ts';
import { createFakeDynamics, type FakeDynamics } from '../../testing/fakeDynamics.ts';
import { fakeTransport } from '../../testing/fakeVendor.ts';
import { buildCrmConnectors } from '../createCrm.ts';
import { formatCurrency } from '../helpers.ts';
import { dynamicsAdapter, dynamicsHost, TEXT_DYNAMICS_HOST } from './dynamics.ts';
import { RestCrmConnector } from './rest.ts';

const HOST = 'firma.crm4.dynamics.com';
const ACCOUNT = '00000000-0000-4000-8000-00000000a001';
const CONTACT = '00000000-0000-4000-8000-00000000c001';
const link = (entity: string, guid: string) => `https://${HOST}/main.aspx?pagetype=entityrecord&etn=${entity}&id=${guid}`;

function seeded(): { fake: FakeDynamics; scopes: string[][]; dynamics: RestCrmConnector } {
  const fake = createFakeDynamics();
  fake.tokens.add('ms-token');
  fake.accounts.push({ accountid: ACCOUNT, name: 'Brandt GmbH', emailaddress1: 'info@brandt.example', telephone1: '030 100', accountnumber: 'K-1' });
  fake.contacts.push({
    contactid: CONTACT,
    fullname: "Helena O'Brandt",
    firstname: 'Helena',
    lastname: "O'Brandt",
    emailaddress1: "h.o'brandt@brandt.example",
    mobilephone: '+49 170 1',
    jobtitle: 'Einkauf',
    _parentcustomerid_value: ACCOUNT,
    '_parentcustomerid_value@OData.Community.Display.V1.FormattedValue': 'Brandt GmbH',
  });
  fake.opportunities.push(
    { opportunityid: '00000000-0000-4000-8000-00000000e001', name: 'Rahmenvertrag', estimatedvalue: 12000, statecode: 0, _parentcontactid_value: CONTACT },
    { opportunityid: '00000000-0000-4000-8000-00000000e002', name: 'Verloren', statecode: 2, _parentcontactid_value: CONTACT },
  );
  const scopes: string[][] = [];
  const dynamics = new RestCrmConnector(
    dynamicsAdapter(` https://Firma.crm4.dynamics.com/main.aspx `, async (asked) => {
      scopes.push([...asked]);
      return 'ms-token';
    }),
    fakeTransport(fake),
  );
  return { fake, scopes, dynamics };
}

const mail = { id: 'm', folderId: 'inbox', subject: 'Anfrage', from: { name: 'Helena', address: "h.o'brandt@brandt.example" }, receivedAt: '2026-03-04T09:30:00Z', preview: 'Hallo' } as MailMessage;

describe('Dynamics 365', () => {
  it.each([
    ['firma.crm4.dynamics.com', HOST],
    ['https://Firma.CRM.dynamics.com/main.aspx?x=1', 'firma.crm.dynamics.com'],
    ['firma.dynamics.com', null],
    ['firma.crm4.dynamics.com.evil.example', null],
    ['a.b.crm4.dynamics.com', null],
  ])('reads the environment "%s"', (input, host) => {
    expect(dynamicsHost(input)).toBe(host);
  });

  it('refuses an unusable host with the example text, and the system is left out', () => {
    expect(() => dynamicsAdapter('firma.example', async () => '')).toThrow();
    try {
      dynamicsAdapter('firma.example', async () => '');
    } catch (err) {
      expect(errorText(err).text).toBe(TEXT_DYNAMICS_HOST);
    }
    const data = (host: string) => ({ keys: {}, settings: { 'crm-dynamics-host': host } });
    expect(buildCrmConnectors(data('firma.example'), async () => '')).toEqual([]);
    expect(buildCrmConnectors(data(HOST))).toEqual([]);
    expect(buildCrmConnectors(data(HOST), async () => '').map((c) => c.label)).toEqual(['Dynamics 365']);
  });

  it('finds a contact by a quoted address with her company, phone and open opportunities, with the environment’s token', async () => {
    const { fake, scopes, dynamics } = seeded();
    expect(await dynamics.findContact("h.o'brandt@brandt.example")).toEqual({
      partnerId: `contact:${CONTACT}`,
      name: "Helena O'Brandt",
      email: "h.o'brandt@brandt.example",
      companyName: 'Brandt GmbH',
      phone: '+49 170 1',
      jobTitle: 'Einkauf',
      url: link('contact', CONTACT),
      openLeads: [{ id: '00000000-0000-4000-8000-00000000e001', name: 'Rahmenvertrag', url: link('opportunity', '00000000-0000-4000-8000-00000000e001'), amount: formatCurrency(12000) }],
    });
    expect(fake.calls('GET', '/api/data/v9.2/contacts')[0]!.query.$filter).toBe("emailaddress1 eq 'h.o''brandt@brandt.example'");
    expect(new Set(fake.received.map((c) => `${c.headers.authorization}|${c.headers['odata-version']}`))).toEqual(new Set(['Bearer ms-token|4.0']));
    expect(scopes[0]).toEqual([`https://${HOST}/user_impersonation`]);
  });

  it('finds an account when no contact has the address', async () => {
    const { dynamics } = seeded();
    expect(await dynamics.findContact('info@brandt.example')).toMatchObject({ partnerId: `account:${ACCOUNT}`, name: 'Brandt GmbH', phone: '030 100', url: link('account', ACCOUNT), openLeads: [] });
    expect(await dynamics.findContact('fremd@andere.example')).toBeNull();
  });

  it('searches contacts and accounts with the text as one quoted value', async () => {
    const { fake, dynamics } = seeded();
    expect((await dynamics.searchContacts!("O'Brandt")).map((hit) => hit.email)).toEqual(["h.o'brandt@brandt.example"]);
    expect(fake.calls('GET', '/api/data/v9.2/accounts').at(-1)!.query.$filter).toBe("contains(name,'O''Brandt') or contains(emailaddress1,'O''Brandt')");
    await dynamics.searchContacts!("a & b #1 (100%)");
    expect(fake.calls('GET', '/api/data/v9.2/contacts').at(-1)!.query.$filter).toBe("contains(fullname,'a & b #1 (100%)') or contains(emailaddress1,'a & b #1 (100%)')");
  });

  it('files a mail as a note and makes an opportunity, both bound to the record', async () => {
    const { fake, dynamics } = seeded();
    expect(await dynamics.logEmail!(`contact:${CONTACT}`, mail)).toEqual({ duplicate: false });
    expect(fake.annotations[0]).toMatchObject({ subject: 'Anfrage', _objectid_value: CONTACT });
    expect(String(fake.annotations[0]!.notetext)).toContain('<b>Anfrage</b>');
    const created = await dynamics.createLead!(`account:${ACCOUNT}`, mail);
    expect(fake.opportunities.at(-1)).toMatchObject({ name: 'Anfrage', description: 'Hallo', _customerid_value: ACCOUNT, _parentaccountid_value: ACCOUNT });
    expect(created).toEqual({ id: fake.opportunities.at(-1)!.opportunityid, url: link('opportunity', String(fake.opportunities.at(-1)!.opportunityid)) });
  });

  it('saves an address of an account as a new contact under that account', async () => {
    const { fake, dynamics } = seeded();
    const saved = await dynamics.saveContact!({ firstName: 'Jan', lastName: 'Neu', city: 'Köln', emails: ['info@brandt.example'] });
    expect(saved).toMatchObject({ created: true });
    expect(fake.contacts.at(-1)).toMatchObject({ firstname: 'Jan', lastname: 'Neu', emailaddress1: 'info@brandt.example', address1_city: 'Köln', _parentcustomerid_value: ACCOUNT });
    expect(saved.id).toBe(`contact:${String(fake.contacts.at(-1)!.contactid)}`);
  });

  it('updates a known contact and gives a new one its company’s account, made when missing', async () => {
    const { fake, dynamics } = seeded();
    expect(await dynamics.saveContact!({ firstName: '', lastName: '', jobTitle: 'Leitung', company: 'Andere AG', emails: ["h.o'brandt@brandt.example"] })).toEqual({ id: `contact:${CONTACT}`, created: false, url: link('contact', CONTACT) });
    expect(fake.contacts[0]).toMatchObject({ jobtitle: 'Leitung', _parentcustomerid_value: ACCOUNT });
    expect(fake.accounts).toHaveLength(1);
    await dynamics.saveContact!({ firstName: 'Ida', lastName: 'Iks', company: 'Brandt GmbH', emails: ['ida@brandt.example'] });
    await dynamics.saveContact!({ firstName: 'Ole', lastName: 'Oh', company: 'Neu & Co', emails: ['ole@neu.example'] });
    expect(fake.accounts.map((a) => a.name)).toEqual(['Brandt GmbH', 'Neu & Co']);
    expect(fake.contacts.map((c) => c._parentcustomerid_value)).toEqual([ACCOUNT, ACCOUNT, fake.accounts[1]!.accountid]);
  });

  it('passes throttling on with the asked wait', async () => {
    const { fake, dynamics } = seeded();
    fake.throttle(1, 12);
    const failed = await dynamics.findContact('info@brandt.example').catch((err: unknown) => err);
    expect(failed).toBeInstanceOf(TransientError);
    expect((failed as TransientError).retryAfterMs).toBe(12000);
  });
});

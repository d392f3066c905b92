/**
 * Dynamics 365 Sales, described as a `CrmAdapter` over its OData Web API:
 * contacts, then accounts, by their first address (the company name read
 * from the formatted value the Prefer header asks for), open opportunities,
 * filed mails as notes (annotations), opportunities from a mail, and saved
 * contacts, linked to their records through "@odata.bind". Every filter
 * value is an OData string (`odataQuote`) and then URI-encoded. The token
 * comes from the Microsoft sign-in for the environment's own scope. The
 * environment's host is checked when the adapter is built.
 */
import { endpoint } from '../../../core/endpoints.ts';
import { markText, withText } from '../../../core/errors.ts';
import { contactNameParts, dropEmpty, formatCurrency, odataQuote } from '../helpers.ts';
import type { ContactDraft, CrmRecordLink } from '../types.ts';
import type { CrmAdapter, CrmCall, RestCrmConnector, RestRecord } from './rest.ts';

export const TEXT_DYNAMICS_HOST = markText('Bitte die Adresse der Dynamics-Umgebung angeben, z. B. „firma.crm4.dynamics.com“.');

/** A token of the Microsoft sign-in for the given scopes. */
export type MsToken = (scopes: readonly string[]) => Promise<string>;

type Row = Record<string, unknown>;
type Entity = 'contact' | 'account';

const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '');
const rows = (value: unknown): Row[] => (Array.isArray((value as Row | null)?.value) ? ((value as Row).value as Row[]) : []);
const enc = encodeURIComponent;
const FORMATTED = 'odata.include-annotations="OData.Community.Display.V1.FormattedValue"';
const CONTACT_SELECT = 'contactid,fullname,emailaddress1,telephone1,mobilephone,jobtitle,_parentcustomerid_value';
const ACCOUNT_SELECT = 'accountid,name,emailaddress1,telephone1,accountnumber';
const GUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/** The environment's host of what the user typed ("https://Firma.crm4.dynamics.com/main.aspx" → "firma.crm4.dynamics.com"), or null. */
export function dynamicsHost(input: string): string | null {
  const host = input
    .trim()
    .toLowerCase()
    .replace(/^[a-z]+:\/\//, '')
    .replace(/[/?#].*$/, '');
  return /^[a-z0-9-]+\.crm\d*\.dynamics\.com$/.test(host) ? host : null;
}

/** The entity and GUID of a record id "contact:<guid>" or "account:<guid>". */
function parts(id: string): { entity: Entity; guid: string } {
  const [entity, guid = ''] = id.split(':');
  if ((entity !== 'contact' && entity !== 'account') || !GUID.test(guid)) throw new Error('Dynamics: unbekannte Datensatz-ID');
  return { entity, guid };
}

const list = (entity: Entity, filter: string, top: number, select = entity === 'contact' ? CONTACT_SELECT : ACCOUNT_SELECT): CrmCall => ({
  path: `/${entity}s?$select=${select}&$filter=${enc(filter)}&$top=${top}`,
  headers: { Prefer: FORMATTED },
});

export function dynamicsAdapter(hostInput: string, token: MsToken): CrmAdapter {
  const host = dynamicsHost(hostInput);
  if (!host) throw withText(new Error(), TEXT_DYNAMICS_HOST);
  const scope = `https://${host}/user_impersonation`;
  const link = (entity: string, guid: string) => `https://${host}/main.aspx?pagetype=entityrecord&etn=${entity}&id=${enc(guid)}`;
  const bind = (entity: Entity, guid: string) => `/${entity}s(${guid})`;

  /** The GUID of the account with this exact name, made when there is none. */
  const account = async (name: string, conn: RestCrmConnector): Promise<string> => {
    const [found] = rows(await conn.request(list('account', `name eq ${odataQuote(name)}`, 1, 'accountid,name')));
    if (found && text(found.accountid)) return text(found.accountid);
    const created = (await conn.request({ path: '/accounts?$select=accountid', method: 'POST', headers: { Prefer: 'return=representation' }, body: { name } })) as Row | null;
    return text(created?.accountid);
  };

  const shared = (draft: ContactDraft) =>
    dropEmpty({ address1_line1: draft.street, address1_postalcode: draft.postalCode, address1_city: draft.city, address1_country: draft.country, websiteurl: draft.website, telephone1: draft.phone });

  const createContact = async (draft: ContactDraft, conn: RestCrmConnector, parent: string | null) => {
    const names = contactNameParts(draft);
    const body: Row = {
      ...dropEmpty({ firstname: names.firstName, lastname: names.lastName, emailaddress1: draft.emails[0], mobilephone: draft.mobile, jobtitle: draft.jobTitle }),
      ...shared(draft),
    };
    if (parent) body['parentcustomerid_account@odata.bind'] = bind('account', parent);
    const created = (await conn.request({ path: '/contacts?$select=contactid', method: 'POST', headers: { Prefer: 'return=representation' }, body })) as Row | null;
    const guid = text(created?.contactid);
    return { id: `contact:${guid}`, url: link('contact', guid), created: true };
  };

  return {
    kind: 'dynamics',
    label: 'Dynamics 365',
    get baseUrl() {
      return endpoint('dynamics').replace('{host}', host) + '/api/data/v9.2';
    },
    headers: async () => ({ Authorization: 'Bearer ' + (await token([scope])), 'OData-MaxVersion': '4.0', 'OData-Version': '4.0' }),
    findByEmail: (email) => [list('contact', `emailaddress1 eq ${odataQuote(email)}`, 1), list('account', `emailaddress1 eq ${odataQuote(email)}`, 1)],
    search: (query, limit) => [
      list('contact', `contains(fullname,${odataQuote(query)}) or contains(emailaddress1,${odataQuote(query)})`, limit),
      list('account', `contains(name,${odataQuote(query)}) or contains(emailaddress1,${odataQuote(query)})`, limit),
    ],
    records: (json, call) =>
      rows(json).map((row): RestRecord => {
        if (call.path.startsWith('/contacts')) {
          const guid = text(row.contactid);
          const record: RestRecord = { id: `contact:${guid}`, name: text(row.fullname), url: link('contact', guid) };
          const company = text(row['_parentcustomerid_value@OData.Community.Display.V1.FormattedValue']);
          if (company) record.companyName = company;
          const phone = text(row.telephone1) || text(row.mobilephone);
          if (phone) record.phone = phone;
          if (text(row.jobtitle)) record.jobTitle = text(row.jobtitle);
          if (text(row.emailaddress1)) record.email = text(row.emailaddress1);
          return record;
        }
        const guid = text(row.accountid);
        const record: RestRecord = { id: `account:${guid}`, name: text(row.name), url: link('account', guid) };
        if (text(row.emailaddress1)) record.email = text(row.emailaddress1);
        if (text(row.telephone1)) record.phone = text(row.telephone1);
        if (text(row.accountnumber)) record.number = text(row.accountnumber);
        return record;
      }),
    openLeads: (record) => {
      const { entity, guid } = parts(record.id);
      return {
        call: { path: `/opportunities?$select=opportunityid,name,estimatedvalue&$filter=${enc(`_parent${entity}id_value eq ${guid} and statecode eq 0`)}&$top=5` },
        items: (json) =>
          rows(json).map((row): CrmRecordLink => {
            const lead: CrmRecordLink = { id: text(row.opportunityid), name: text(row.name) || '—', url: link('opportunity', text(row.opportunityid)) };
            if (typeof row.estimatedvalue === 'number') lead.amount = formatCurrency(row.estimatedvalue);
            return lead;
          }),
      };
    },
    logEmail: (id, mail) => {
      const { entity, guid } = parts(id);
      return { path: '/annotations', method: 'POST', body: { subject: mail.subject.slice(0, 500), notetext: mail.html, [`objectid_${entity}@odata.bind`]: bind(entity, guid) } };
    },
    createLead: (id, lead) => {
      const { entity, guid } = parts(id);
      return {
        call: {
          path: '/opportunities',
          method: 'POST',
          headers: { Prefer: 'return=representation' },
          body: { name: lead.subject.slice(0, 300), description: lead.text, [`customerid_${entity}@odata.bind`]: bind(entity, guid), [`parent${entity}id@odata.bind`]: bind(entity, guid) },
        },
        result: (json) => {
          const created = text((json as Row | null)?.opportunityid);
          return { id: created, url: link('opportunity', created) };
        },
      };
    },
    saveContact: async (draft, existing, conn) => {
      const found = existing ? parts(existing.id) : null;
      // An address of an account: a contact of its own under that account.
      if (found?.entity === 'account') return createContact(draft, conn, found.guid);
      const parent = draft.company && !existing?.companyName ? await account(draft.company, conn) : null;
      if (!found) return createContact(draft, conn, parent);
      const body: Row = { ...dropEmpty({ firstname: draft.firstName, lastname: draft.lastName, mobilephone: draft.mobile, jobtitle: draft.jobTitle }), ...shared(draft) };
      if (parent) body['parentcustomerid_account@odata.bind'] = bind('account', parent);
      await conn.request({ path: `/contacts(${found.guid})`, method: 'PATCH', body });
      return { id: existing!.id, url: link('contact', found.guid) };
    },
    whoAmI: async (conn) => {
      await conn.request({ path: '/WhoAmI' });
      return host;
    },
  };
}

/**
 * Business Central, an accounting system, described as a `CrmAdapter` over
 * its API v2.0: customers, then contacts, of one company by address, the
 * customers' open sales invoices, and saved contacts. The company is asked
 * once (the configured one by name, else the first) and asked again after
 * a failure; the lookups wait for it, and every record id carries it
 * ("customer:<company>:<id>"). A contact is changed with its own etag as
 * If-Match, so a change made meanwhile in Business Central is not
 * overwritten. Filter values are OData strings, URI-encoded. The token
 * comes from the Microsoft sign-in.
 */
import { endpoint } from '../../../core/endpoints.ts';
import { markText, withText } from '../../../core/errors.ts';
import { serviceError } from '../crmFetch.ts';
import { countryCode, crmDay, dropEmpty, formatCurrency, odataQuote } from '../helpers.ts';
import type { ContactDraft, CrmInvoice } from '../types.ts';
import type { MsToken } from './dynamics.ts';
import type { CrmAdapter, CrmCall, RestCrmConnector, RestRecord } from './rest.ts';

export const TEXT_BC_ENVIRONMENT = markText('Bitte den Namen der Business-Central-Umgebung angeben (meist „production“).');
export const TEXT_BC_NO_COMPANY = markText('In Business Central ist keine Firma freigegeben.');

type Row = Record<string, unknown>;

const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '');
const rows = (value: unknown): Row[] => (Array.isArray((value as Row | null)?.value) ? ((value as Row).value as Row[]) : []);
const enc = encodeURIComponent;
const SCOPE = 'https://api.businesscentral.dynamics.com/.default';
const PAGES = { customer: 21, contact: 5050, invoice: 143 } as const;

interface Company {
  id: string;
  name: string;
}

export function businessCentralAdapter(environmentInput: string, companyInput: string, token: MsToken): CrmAdapter {
  const environment = environmentInput.trim() || 'production';
  if (!/^[A-Za-z0-9_-]+$/.test(environment)) throw withText(new Error(), TEXT_BC_ENVIRONMENT);
  const wanted = companyInput.trim().toLowerCase();
  let company: Promise<Company> | null = null;
  const names = new Map<string, string>();

  const chosen = (conn: RestCrmConnector): Promise<Company> => {
    company ??= conn.request({ path: '/companies?$select=id,name,displayName' }).then((answer) => {
      const list = rows(answer);
      const found = (wanted && list.find((c) => text(c.name).toLowerCase() === wanted || text(c.displayName).toLowerCase() === wanted)) || list[0];
      if (!found) throw serviceError(TEXT_BC_NO_COMPANY, {});
      const result = { id: text(found.id), name: text(found.name) };
      names.set(result.id, result.name);
      return result;
    });
    // A failure, or no company, is asked again next time.
    return company.catch((err: unknown) => {
      company = null;
      throw err;
    });
  };

  const link = (companyId: string, page: number, number?: string) =>
    `${endpoint('businessCentralWeb')}/${enc(environment)}?company=${enc(names.get(companyId) ?? '')}&page=${page}${number ? '&filter=' + enc(`'No.' IS '${number}'`) : ''}`;
  const collection = (companyId: string, entity: string) => `/companies(${companyId})/${entity}`;
  /** The kind, company and own id of a record id. */
  const parts = (id: string) => {
    const [kind = '', companyId = '', own = ''] = id.split(':');
    return { kind, companyId, own };
  };
  const fields = (draft: ContactDraft) =>
    dropEmpty({ phoneNumber: draft.phone, addressLine1: draft.street, postalCode: draft.postalCode, city: draft.city, country: countryCode(draft.country), website: draft.website });

  return {
    kind: 'businesscentral',
    label: 'Business Central',
    get baseUrl() {
      return `${endpoint('businessCentralApi')}/v2.0/${enc(environment)}/api/v2.0`;
    },
    headers: async () => ({ Authorization: 'Bearer ' + (await token([SCOPE])) }),
    findByEmail: async (email, conn) => {
      const { id } = await chosen(conn);
      const filter = enc(`email eq ${odataQuote(email)}`);
      return ['customers', 'contacts'].map((entity): CrmCall => ({ path: `${collection(id, entity)}?$filter=${filter}&$top=1` }));
    },
    search: async (query, limit, conn) => {
      const { id } = await chosen(conn);
      const filter = enc(`contains(displayName,${odataQuote(query)}) or contains(email,${odataQuote(query)})`);
      return ['customers', 'contacts'].map((entity): CrmCall => ({ path: `${collection(id, entity)}?$filter=${filter}&$top=${limit}` }));
    },
    records: (json, call) => {
      const [, companyId = '', entity = ''] = /^\/companies\(([^)]*)\)\/(customers|contacts)/.exec(call.path) ?? [];
      const kind = entity === 'customers' ? 'customer' : 'contact';
      return rows(json).map((row): RestRecord => {
        const record: RestRecord = { id: `${kind}:${companyId}:${text(row.id)}`, name: text(row.displayName), url: link(companyId, PAGES[kind], text(row.number) || undefined) };
        if (text(row.email)) record.email = text(row.email);
        const phone = text(row.phoneNumber) || (kind === 'contact' ? text(row.mobilePhoneNumber) : '');
        if (phone) record.phone = phone;
        if (text(row.number)) record.number = text(row.number);
        if (kind === 'contact' && text(row.companyName)) record.companyName = text(row.companyName);
        return record;
      });
    },
    openInvoices: (record) => {
      const { kind, companyId, own } = parts(record.id);
      if (kind !== 'customer') return undefined;
      const filter = enc(`customerId eq ${own} and status eq 'Open'`);
      return {
        call: { path: `${collection(companyId, 'salesInvoices')}?$filter=${filter}&$select=id,number,dueDate,remainingAmount,currencyCode&$top=5` },
        items: (json) => {
          const today = crmDay(0);
          return rows(json).map((row): CrmInvoice => {
            const due = text(row.dueDate).slice(0, 10);
            const invoice: CrmInvoice = {
              id: text(row.id),
              name: text(row.number) || text(row.id),
              url: link(companyId, PAGES.invoice, text(row.number) || undefined),
              amount: typeof row.remainingAmount === 'number' ? formatCurrency(row.remainingAmount, text(row.currencyCode) || 'EUR') : '',
            };
            if (due) Object.assign(invoice, { due, overdue: due < today });
            return invoice;
          });
        },
      };
    },
    saveContact: async (draft, existing, conn) => {
      const { id: companyId } = await chosen(conn);
      if (existing) {
        const { kind, companyId: recordCompany, own } = parts(existing.id);
        const path = `${collection(recordCompany, kind === 'customer' ? 'customers' : 'contacts')}(${own})`;
        if (kind === 'customer') {
          await conn.request({ path, method: 'PATCH', headers: { 'If-Match': '*' }, body: fields(draft) });
          return { id: existing.id, url: existing.url };
        }
        const stored = ((await conn.request({ path })) ?? {}) as Row;
        const body: Row = { ...fields(draft), ...dropEmpty({ mobilePhoneNumber: draft.mobile, jobTitle: draft.jobTitle }) };
        if (text(stored.type) !== 'Company' && draft.lastName) body.displayName = [draft.firstName, draft.lastName].filter(Boolean).join(' ');
        await conn.request({ path, method: 'PATCH', headers: { 'If-Match': text(stored['@odata.etag']) || '*' }, body });
        return { id: existing.id, url: existing.url };
      }
      const name = [draft.firstName, draft.lastName].filter(Boolean).join(' ') || draft.company || draft.emails[0] || '';
      const created = ((await conn.request({
        path: collection(companyId, 'contacts'),
        method: 'POST',
        body: { type: 'Person', displayName: name, ...dropEmpty({ email: draft.emails[0], mobilePhoneNumber: draft.mobile, jobTitle: draft.jobTitle }), ...fields(draft) },
      })) ?? {}) as Row;
      return { id: `contact:${companyId}:${text(created.id)}`, url: link(companyId, PAGES.contact, text(created.number) || undefined) };
    },
    whoAmI: async (conn) => `${(await chosen(conn)).name} · ${environment}`,
  };
}

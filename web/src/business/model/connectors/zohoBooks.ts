/**
 * Zoho Books, an accounting system: the organisations of the account, the
 * contact of an address with its overdue and unpaid invoices, the contact
 * search, mails filed as contact comments (a second filing of one mail is
 * recognised by its Message-ID) and contacts saved with their contact
 * person; an existing company's own data is left as Books has it. Every call carries the organisation (the configured one,
 * else the account's default, else the first), which is looked up once and
 * shared while the lookup runs; a failed lookup is forgotten so the next
 * call asks again.
 */
import { markText } from '../../../core/errors.ts';
import { serviceError } from '../crmFetch.ts';
import { contactDisplayName } from '../../../contacts/model/contact.ts';
import type { MailBody, MailMessage } from '../../../store/types.ts';
import { dropEmpty, formatCurrency, normalizeContactDraft } from '../helpers.ts';
import type { ConnectorFetch, ContactDraft, CrmConnector, CrmContact, CrmContactHit, CrmId, CrmInvoice, SavedContact } from '../types.ts';
import { zohoApiRoot, zohoAppRoot, zohoFetch, type ZohoConfig } from './zohoAuth.ts';
import { isAddressLike, sharedLookup, zohoMailNote } from './zohoShared.ts';

export const TEXT_BOOKS_NO_ORGANIZATION = markText('In diesem Zoho-Konto gibt es keine Organisation in Zoho Books');

type Row = Record<string, unknown>;
const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '');
const rows = (value: unknown): Row[] => (Array.isArray(value) ? (value as Row[]).filter((row) => typeof row === 'object' && row !== null) : []);

export interface ZohoOrganization {
  id: string;
  name: string;
  isDefault: boolean;
}

export class ZohoBooksConnector implements CrmConnector {
  readonly label = 'Zoho Books';
  readonly kind = 'zohobooks';
  /** The organisation every call carries: the configured one, else the default, else the first. */
  private readonly chosen = sharedLookup(async () => {
    const list = await this.organizations();
    const found = list.find((entry) => entry.id === this.config.organizationId) ?? list.find((entry) => entry.isDefault) ?? list[0];
    if (!found) throw serviceError(TEXT_BOOKS_NO_ORGANIZATION, {});
    return found;
  });

  constructor(
    private readonly config: ZohoConfig,
    private readonly fetcher: ConnectorFetch,
  ) {}

  private async get(path: string, params: Record<string, string>, withOrganization = true, method = 'GET', body?: Row): Promise<Row> {
    const query = new URLSearchParams();
    if (withOrganization) query.set('organization_id', (await this.chosen()).id);
    for (const [name, value] of Object.entries(params)) query.set(name, value);
    const qs = query.toString();
    const url = `${zohoApiRoot(this.config.dc)}/books/v3${path}${qs ? '?' + qs : ''}`;
    const answer = await zohoFetch(this.fetcher, this.config, 'Zoho Books', url, { method, ...(body ? { body } : {}) });
    return (answer ?? {}) as Row;
  }

  private send(method: 'POST' | 'PUT', path: string, body: Row): Promise<Row> {
    return this.get(path, {}, true, method, body);
  }

  async organizations(): Promise<ZohoOrganization[]> {
    const answer = await this.get('/organizations', {}, false);
    return rows(answer.organizations).map((row) => ({ id: text(row.organization_id), name: text(row.name), isDefault: row.is_default_org === true }));
  }

  private async link(kind: 'contacts' | 'invoices', id: string): Promise<string> {
    return `${zohoAppRoot(this.config.dc, 'books')}/app/${(await this.chosen()).id}#/${kind}/${id}`;
  }

  async whoAmI(): Promise<string> {
    return (await this.chosen()).name;
  }

  private async contactRow(address: string): Promise<Row | null> {
    const wanted = address.trim().toLowerCase();
    const answer = await this.get('/contacts', { email: wanted, per_page: '25' });
    const matching = rows(answer.contacts).filter((row) => text(row.email).toLowerCase() === wanted);
    return matching.find((row) => text(row.status) !== 'inactive') ?? matching[0] ?? null;
  }

  async findContact(email: string): Promise<CrmContact | null> {
    if (email.trim().length < 3) return null;
    const row = await this.contactRow(email);
    if (!row) return null;
    const id = text(row.contact_id);
    const person = [text(row.first_name), text(row.last_name)].filter(Boolean).join(' ');
    const name = person || text(row.contact_name) || email.trim();
    const company = text(row.company_name) || (person ? text(row.contact_name) : '');
    const phone = text(row.phone) || text(row.mobile);
    const openInvoices = await this.openInvoices(id).catch(() => []);
    return {
      partnerId: id,
      name,
      email: email.trim(),
      ...(company && company !== name ? { companyName: company } : {}),
      ...(phone ? { phone } : {}),
      url: await this.link('contacts', id),
      openLeads: [],
      openInvoices,
    };
  }

  async openInvoices(customer: CrmId): Promise<CrmInvoice[]> {
    const list = async (status: string) => rows((await this.get('/invoices', { customer_id: String(customer), status, per_page: '10' })).invoices);
    const [overdue, unpaid] = await Promise.all([list('overdue'), list('unpaid')]);
    const seen = new Set(overdue.map((row) => text(row.invoice_id)));
    const picked = [...overdue.map((row) => ({ row, overdue: true })), ...unpaid.filter((row) => !seen.has(text(row.invoice_id))).map((row) => ({ row, overdue: text(row.status) === 'overdue' }))];
    return Promise.all(
      picked.slice(0, 8).map(async ({ row, overdue: late }) => {
        const id = text(row.invoice_id);
        const amount = typeof row.balance === 'number' ? row.balance : typeof row.total === 'number' ? row.total : 0;
        const due = text(row.due_date);
        return {
          id,
          name: text(row.invoice_number) || id,
          url: await this.link('invoices', id),
          amount: formatCurrency(amount, text(row.currency_code) || 'EUR'),
          ...(due ? { due } : {}),
          overdue: late,
        };
      }),
    );
  }

  async searchContacts(query: string, limit = 8): Promise<CrmContactHit[]> {
    const q = query.trim();
    if (q.length < 2) return [];
    const field = isAddressLike(q) ? 'email_contains' : 'search_text';
    const answer = await this.get('/contacts', { [field]: q, per_page: String(Math.min(limit, 50)) });
    const hits = rows(answer.contacts).filter((row) => text(row.email) !== '' && text(row.status) !== 'inactive');
    return Promise.all(
      hits.map(async (row) => {
        const name = text(row.contact_name) || text(row.email);
        const company = text(row.company_name);
        const phone = text(row.phone) || text(row.mobile);
        return { name, email: text(row.email), companyName: company && company !== name ? company : null, phone: phone || null, url: await this.link('contacts', text(row.contact_id)) };
      }),
    );
  }

  async logEmail(partnerId: CrmId, message: MailMessage, body?: MailBody): Promise<{ duplicate: boolean }> {
    const id = String(partnerId);
    if (message.internetMessageId) {
      const answer = await this.get(`/contacts/${id}/comments`, { per_page: '100' });
      if (rows(answer.comments).some((comment) => text(comment.description).includes(message.internetMessageId!))) return { duplicate: true };
    }
    await this.send('POST', `/contacts/${id}/comments`, { description: zohoMailNote(message, body, 4000) });
    return { duplicate: false };
  }

  async saveContact(input: ContactDraft): Promise<SavedContact> {
    const draft = normalizeContactDraft(input);
    const address = draft.emails[0]?.toLowerCase();
    const person = dropEmpty({ first_name: draft.firstName, last_name: draft.lastName, email: address, phone: draft.phone, mobile: draft.mobile, designation: draft.jobTitle }) as Record<string, string>;
    const parts = dropEmpty({ address: draft.street, zip: draft.postalCode, city: draft.city, country: draft.country });
    const row = address ? await this.contactRow(address) : null;

    if (!row) {
      const personName = [draft.firstName, draft.lastName].filter(Boolean).join(' ');
      const answer = await this.send('POST', '/contacts', {
        contact_name: draft.company || personName || address || contactDisplayName(draft),
        ...(draft.company ? { company_name: draft.company } : {}),
        contact_type: 'customer',
        customer_sub_type: draft.company ? 'business' : 'individual',
        ...(draft.website ? { website: draft.website } : {}),
        ...(Object.keys(parts).length > 0 ? { billing_address: parts } : {}),
        ...(Object.keys(person).length > 0 ? { contact_persons: [{ ...person, is_primary_contact: true }] } : {}),
      });
      const id = text((answer.contact as Row | undefined)?.contact_id);
      return { id, created: true, url: await this.link('contacts', id) };
    }

    const id = text(row.contact_id);
    const record = ((await this.get(`/contacts/${id}`, {})).contact ?? {}) as Row;
    const business = text(record.customer_sub_type) === 'business';
    const changes: Row = {};
    if (!business) {
      if (draft.company && !text(record.company_name)) changes.company_name = draft.company;
      if (draft.website && draft.website !== text(record.website)) changes.website = draft.website;
      const billing = (typeof record.billing_address === 'object' && record.billing_address !== null ? record.billing_address : {}) as Row;
      const stored = ['address', 'street2', 'city', 'state', 'zip', 'country'].some((part) => text(billing[part]) !== '');
      if (!stored) {
        if (Object.keys(parts).length > 0) changes.billing_address = parts;
      } else if (draft.street || (draft.postalCode && draft.city)) {
        const next = { address: draft.street ?? '', street2: '', city: draft.city ?? '', state: '', zip: draft.postalCode ?? '', country: draft.country ?? text(billing.country) };
        if ((['address', 'city', 'zip', 'country'] as const).some((part) => next[part] !== text(billing[part]))) changes.billing_address = next;
      }
    }
    if (Object.keys(changes).length > 0) await this.send('PUT', `/contacts/${id}`, { contact_name: text(record.contact_name), contact_type: text(record.contact_type) || 'customer', ...changes });

    const same = rows(record.contact_persons).find((entry) => address !== undefined && text(entry.email).toLowerCase() === address);
    if (!same) {
      if (business && (draft.firstName || draft.lastName)) await this.send('POST', '/contacts/contactpersons', { contact_id: id, ...person });
    } else {
      const differing = Object.fromEntries(Object.entries(person).filter(([field, value]) => field !== 'email' && value !== text(same[field])));
      if (Object.keys(differing).length > 0) {
        await this.send('PUT', `/contacts/contactpersons/${text(same.contact_person_id)}`, {
          contact_id: id,
          first_name: differing.first_name ?? text(same.first_name),
          ...differing,
          is_primary_contact: same.is_primary_contact === true,
        });
      }
    }
    return { id, created: false, url: await this.link('contacts', id) };
  }
}

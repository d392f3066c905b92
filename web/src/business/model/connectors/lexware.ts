/**
 * Lexware Office, an accounting system: contacts by address or name (search
 * values escaped, since the API treats backslash, "_" and "%" as
 * wildcards), their overdue and open invoices, and the profile for the
 * connection check. The API allows about two requests a second, so every
 * request of a connector joins one queue: it starts after the one before it
 * has finished and at least 550 ms after that one started. The wait is
 * injected, so tests run the queue on a fake clock. Saved contacts go in as
 * customers; invoice drafts name the customer's contact when the address is
 * known, else the customer's name as a one-off address (no contact is made).
 */
import { endpoint } from '../../../core/endpoints.ts';
import { crmFetch, type CrmFetchOptions } from '../crmFetch.ts';
import { contactNameParts, countryCode, dropEmpty, escapeLike, formatCurrency, normalizeContactDraft } from '../helpers.ts';
import type { ConnectorFetch, ContactDraft, CreatedRecord, CrmConnector, CrmContact, CrmContactHit, CrmId, CrmInvoice, InvoiceDraft, SavedContact } from '../types.ts';

export const LEXWARE_SPACING_MS = 550;

type Row = Record<string, unknown>;

const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '');
const rows = (value: unknown): Row[] => (Array.isArray(value) ? (value as Row[]).filter((row) => typeof row === 'object' && row !== null) : []);
const personName = (person: unknown): string => {
  const p = (person ?? {}) as Row;
  return [text(p.firstName), text(p.lastName)].filter(Boolean).join(' ');
};

/** Every address of a contact: all its lists of addresses and those of the company's contact persons. */
function addressesOf(contact: Row): string[] {
  const lists = (contact.emailAddresses ?? {}) as Record<string, unknown>;
  const own = Object.values(lists).flatMap((list) => (Array.isArray(list) ? list.map(text) : []));
  const persons = rows(((contact.company ?? {}) as Row).contactPersons).map((person) => text(person.emailAddress));
  return [...own, ...persons].filter(Boolean);
}

function firstPhone(contact: Row): string {
  const lists = (contact.phoneNumbers ?? {}) as Record<string, unknown>;
  for (const list of Object.values(lists)) if (Array.isArray(list) && text(list[0])) return text(list[0]);
  return '';
}

export class LexwareConnector implements CrmConnector {
  readonly label = 'Lexware Office';
  readonly kind = 'lexware';
  private readonly key: string;
  private tail: Promise<unknown> = Promise.resolve();
  private lastStart = Number.NEGATIVE_INFINITY;

  constructor(
    key: string,
    private readonly fetcher: ConnectorFetch,
    private readonly wait: (ms: number) => Promise<void> = (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    private readonly now: () => number = () => Date.now(),
  ) {
    this.key = key.trim();
    if (this.key === '') throw new Error('Lexware Office: kein API-Schlüssel');
  }

  private app(path: string): string {
    return endpoint('lexwareApp').replace(/\/+$/, '') + path;
  }

  /** One request through the queue; a failure does not stop the ones behind it. */
  private call(path: string, options: CrmFetchOptions = {}): Promise<unknown> {
    const run = this.tail.then(async () => {
      const gap = this.lastStart + LEXWARE_SPACING_MS - this.now();
      if (gap > 0) await this.wait(gap);
      this.lastStart = this.now();
      return crmFetch(this.fetcher, this.label, endpoint('lexwareApi').replace(/\/+$/, '') + path, {
        ...options,
        headers: { ...(options.headers ?? {}), Authorization: 'Bearer ' + this.key },
      });
    });
    this.tail = run.catch(() => undefined);
    return run;
  }

  async whoAmI(): Promise<string> {
    const profile = ((await this.call('/v1/profile')) ?? {}) as Row;
    return [text(((profile.created ?? {}) as Row).userName), text(profile.companyName)].filter(Boolean).join(' · ');
  }

  private async contactByAddress(address: string): Promise<Row | null> {
    const answer = ((await this.call(`/v1/contacts?email=${encodeURIComponent(escapeLike(address))}&size=25`)) ?? {}) as Row;
    const holding = rows(answer.content).filter((contact) => addressesOf(contact).some((a) => a.toLowerCase() === address));
    return holding.find((contact) => contact.archived !== true) ?? holding[0] ?? null;
  }

  async findContact(email: string): Promise<CrmContact | null> {
    const address = email.trim().toLowerCase();
    if (address.length < 3) return null;
    const contact = await this.contactByAddress(address);
    if (!contact) return null;
    const id = text(contact.id);
    const company = (contact.company ?? {}) as Row;
    const companyName = text(company.name);
    const person = rows(company.contactPersons).find((p) => text(p.emailAddress).toLowerCase() === address);
    const name = personName(person) || personName(contact.person) || companyName || address;
    const phone = text(person?.phoneNumber) || firstPhone(contact);
    const invoices = await this.openInvoices(id).catch(() => []);
    return {
      partnerId: id,
      name,
      email: address,
      ...(companyName && companyName !== name ? { companyName } : {}),
      ...(phone ? { phone } : {}),
      url: this.app('/permalink/contacts/view/' + encodeURIComponent(id)),
      openLeads: [],
      openInvoices: invoices,
    };
  }

  async openInvoices(partnerId: CrmId): Promise<CrmInvoice[]> {
    const id = encodeURIComponent(text(partnerId));
    const list = async (status: string) =>
      rows((((await this.call(`/v1/voucherlist?voucherType=invoice,salesinvoice&voucherStatus=${status}&contactId=${id}&size=10`)) ?? {}) as Row).content);
    const overdue = await list('overdue');
    const open = await list('open');
    const seen = new Set(overdue.map((row) => text(row.id)));
    const entries = [...overdue.map((row) => ({ row, late: true })), ...open.filter((row) => !seen.has(text(row.id))).map((row) => ({ row, late: false }))];
    return entries.slice(0, 8).map(({ row, late }) => {
      const voucherId = text(row.id);
      const amount = typeof row.openAmount === 'number' ? row.openAmount : typeof row.totalAmount === 'number' ? row.totalAmount : 0;
      const due = text(row.dueDate).slice(0, 10);
      return {
        id: voucherId,
        name: text(row.voucherNumber) || voucherId.slice(0, 8),
        url: text(row.voucherType) === 'invoice' ? this.app('/permalink/invoices/view/' + encodeURIComponent(voucherId)) : this.app('/vouchers'),
        amount: formatCurrency(amount, text(row.currency) || 'EUR'),
        ...(due ? { due } : {}),
        overdue: late,
      };
    });
  }

  async searchContacts(query: string, limit = 8): Promise<CrmContactHit[]> {
    const q = query.trim();
    if (q.length < 3) return [];
    const field = q.includes('@') ? 'email' : 'name';
    const answer = ((await this.call(`/v1/contacts?${field}=${encodeURIComponent(escapeLike(q))}&size=${limit}`)) ?? {}) as Row;
    const hits: CrmContactHit[] = [];
    for (const contact of rows(answer.content)) {
      const company = (contact.company ?? {}) as Row;
      const companyName = text(company.name);
      const first = addressesOf(contact)[0];
      if (first) hits.push({ name: personName(contact.person) || companyName || first, email: first, companyName: contact.person ? null : companyName || null });
      for (const person of rows(company.contactPersons)) {
        const address = text(person.emailAddress);
        if (address && address !== first) hits.push({ name: personName(person) || address, email: address, companyName: companyName || null });
      }
    }
    return hits.slice(0, limit);
  }

  /**
   * Saves a contact: a stored one by its address is changed in place (its
   * contact person, a new contact person of a company, or the person), a
   * new one made as a customer. A stored billing address is replaced only
   * by a street, or by a postal code with its city, and never for a
   * company; without a country code no address is written.
   */
  async saveContact(input: ContactDraft): Promise<SavedContact> {
    const draft = normalizeContactDraft(input);
    const salutation = draft.salutation?.slice(0, 25);
    const address = dropEmpty({ street: draft.street, zip: draft.postalCode, city: draft.city });
    const named = countryCode(draft.country);
    const email = (draft.emails[0] ?? '').toLowerCase();
    const found = email.length >= 3 ? await this.contactByAddress(email) : null;
    if (!found) {
      const names = contactNameParts(draft);
      const code = draft.country ? named : 'DE';
      const body: Row = { version: 0, roles: { customer: {} }, person: dropEmpty({ salutation, firstName: names.firstName, lastName: names.lastName }) };
      if (Object.keys(address).length > 0 && code) body.addresses = { billing: [{ ...address, countryCode: code }] };
      if (draft.emails[0]) body.emailAddresses = { business: [draft.emails[0]] };
      const phones = dropEmpty({ business: draft.phone ? [draft.phone] : undefined, mobile: draft.mobile ? [draft.mobile] : undefined });
      if (Object.keys(phones).length > 0) body.phoneNumbers = phones;
      const created = ((await this.call('/v1/contacts', { method: 'POST', body })) ?? {}) as Row;
      const id = text(created.id);
      return { id, created: true, url: this.app('/permalink/contacts/view/' + encodeURIComponent(id)) };
    }
    const id = text(found.id);
    const contact = ((await this.call('/v1/contacts/' + encodeURIComponent(id))) ?? {}) as Row;
    const company = contact.company as Row | undefined;
    const persons = rows(company?.contactPersons);
    const person = persons.find((p) => text(p.emailAddress).toLowerCase() === email);
    const phone = draft.phone ?? draft.mobile;
    if (person) {
      Object.assign(person, dropEmpty({ salutation, firstName: draft.firstName, lastName: draft.lastName, phoneNumber: phone }));
    } else if (company && !contact.person) {
      const names = contactNameParts(draft);
      company.contactPersons = [...persons, dropEmpty({ salutation, firstName: names.firstName, lastName: names.lastName, emailAddress: draft.emails[0], phoneNumber: phone })];
    } else {
      contact.person = { ...((contact.person ?? {}) as Row), ...dropEmpty({ salutation, firstName: draft.firstName, lastName: draft.lastName }) };
      const numbers = { ...((contact.phoneNumbers ?? {}) as Row) };
      if (draft.phone) numbers.business = [draft.phone];
      if (draft.mobile) numbers.mobile = [draft.mobile];
      contact.phoneNumbers = numbers;
    }
    const addresses = { ...((contact.addresses ?? {}) as Row) };
    const stored = (rows(addresses.billing)[0] ?? {}) as Row;
    const hasStored = ['street', 'zip', 'city'].some((field) => text(stored[field]) !== '');
    const replaces = hasStored ? (!!draft.street || (!!draft.postalCode && !!draft.city)) && !company : Object.keys(address).length > 0;
    const code = named ?? (text(stored.countryCode) || (draft.country ? undefined : 'DE'));
    if (replaces && code) addresses.billing = [{ ...address, countryCode: code }];
    contact.addresses = addresses;
    await this.call('/v1/contacts/' + encodeURIComponent(id), { method: 'PUT', body: contact });
    return { id, created: false, url: this.app('/permalink/contacts/view/' + encodeURIComponent(id)) };
  }

  /** A sales invoice draft in euros, net prices, a service date; opened for editing at Lexware. */
  async createInvoiceDraft(draft: InvoiceDraft): Promise<CreatedRecord> {
    const email = draft.customer.email.trim().toLowerCase();
    const contact = email.length >= 3 ? await this.contactByAddress(email).catch(() => null) : null;
    const contactId = contact ? text(contact.id) : '';
    const service = new Date(draft.serviceDate);
    const body: Row = {
      voucherDate: new Date(this.now()).toISOString(),
      address: contactId ? { contactId } : { name: draft.customer.name.trim() || draft.customer.email.trim(), countryCode: 'DE' },
      lineItems: draft.lines.map((line) => ({
        type: 'custom',
        name: line.name.slice(0, 255),
        ...(line.description.trim() ? { description: line.description.slice(0, 2000) } : {}),
        quantity: line.quantity,
        unitName: line.unitName,
        unitPrice: { currency: 'EUR', netAmount: line.netCents / 100, taxRatePercentage: line.taxRate },
      })),
      totalPrice: { currency: 'EUR' },
      taxConditions: { taxType: 'net' },
      shippingConditions: { shippingType: 'service', shippingDate: Number.isNaN(service.getTime()) ? draft.serviceDate : service.toISOString() },
      ...(draft.remark ? { remark: draft.remark.slice(0, 1000) } : {}),
    };
    const created = ((await this.call('/v1/invoices', { method: 'POST', body })) ?? {}) as Row;
    const id = text(created.id);
    return { id, url: this.app('/permalink/invoices/edit/' + encodeURIComponent(id)) };
  }
}

/**
 * The generic connector of the systems that are described rather than
 * written out: a `CrmAdapter` names the calls (paths with their values
 * already encoded by the adapter, OData texts quoted) and reads the records
 * out of the answers; `RestCrmConnector` runs them with the shared request
 * step and the common rules: lookups try the calls in order and take the
 * first record, decorations (open deals, invoices) never fail a lookup,
 * searches merge their calls' lists without duplicate addresses. Abilities
 * the adapter lacks are taken off the object, so callers' presence tests
 * see them missing.
 */
import type { MailBody, MailMessage } from '../../../store/types.ts';
import { crmFetch } from '../crmFetch.ts';
import { mailAsCrmText, mailHeaderHtml, mailSubject, normalizeContactDraft } from '../helpers.ts';
import type { ConnectorFetch, ContactDraft, CreatedRecord, CrmConnector, CrmContact, CrmContactHit, CrmId, CrmInvoice, CrmRecordLink, SavedContact } from '../types.ts';

export interface CrmCall {
  /** Relative to the adapter's baseUrl, or an absolute https address. */
  path: string;
  method?: string;
  headers?: Record<string, string>;
  /** Sent as JSON. */
  body?: unknown;
}

export interface RestRecord {
  id: string;
  name: string;
  email?: string;
  companyName?: string;
  phone?: string;
  jobTitle?: string;
  number?: string;
  url?: string;
}

export interface RestLookup<T> {
  call: CrmCall;
  items(json: unknown): T[];
}

export interface CrmAdapter {
  kind: string;
  label: string;
  baseUrl: string;
  headers(): Promise<Record<string, string>>;
  /** The calls may wait for something the adapter asks first (a company id). */
  findByEmail(email: string, conn: RestCrmConnector): CrmCall[] | Promise<CrmCall[]>;
  search?(query: string, limit: number, conn: RestCrmConnector): CrmCall[] | Promise<CrmCall[]>;
  records(json: unknown, call: CrmCall): RestRecord[];
  openLeads?(record: RestRecord): RestLookup<CrmRecordLink> | undefined;
  openInvoices?(record: RestRecord): RestLookup<CrmInvoice> | undefined;
  logEmail?(id: string, mail: { subject: string; html: string; text: string; message: MailMessage }, conn: RestCrmConnector): CrmCall | Promise<CrmCall>;
  createLead?(id: string, lead: { subject: string; text: string }): { call: CrmCall; result(json: unknown): CreatedRecord };
  saveContact?(draft: ContactDraft, existing: RestRecord | null, conn: RestCrmConnector): Promise<{ id: CrmId; url?: string; created?: boolean }>;
  whoAmI(conn: RestCrmConnector): Promise<string>;
}

export class RestCrmConnector implements CrmConnector {
  readonly label: string;
  readonly kind: string;
  declare searchContacts?: (query: string, limit?: number) => Promise<CrmContactHit[]>;
  declare logEmail?: (partnerId: CrmId, message: MailMessage, body?: MailBody) => Promise<{ duplicate: boolean }>;
  declare createLead?: (partnerId: CrmId, message: MailMessage, body?: MailBody) => Promise<CreatedRecord>;
  declare saveContact?: (draft: ContactDraft) => Promise<SavedContact>;

  constructor(
    private readonly adapter: CrmAdapter,
    private readonly fetcher: ConnectorFetch,
  ) {
    this.label = adapter.label;
    this.kind = adapter.kind;
    if (adapter.search) this.searchContacts = (query, limit) => this.runSearch(query, limit);
    if (adapter.logEmail) this.logEmail = (id, message, body) => this.runLogEmail(id, message, body);
    if (adapter.createLead) this.createLead = (id, message, body) => this.runCreateLead(id, message, body);
    if (adapter.saveContact) this.saveContact = (draft) => this.runSaveContact(draft);
  }

  /** One call with the adapter's headers; the parsed answer. */
  async request(call: CrmCall): Promise<unknown> {
    const address = /^https?:\/\//.test(call.path) ? call.path : this.adapter.baseUrl + call.path;
    const headers = { ...(await this.adapter.headers()), ...(call.headers ?? {}) };
    return crmFetch(this.fetcher, this.adapter.label, address.replace(/ /g, '%20'), { method: call.method ?? 'GET', headers, ...(call.body !== undefined ? { body: call.body } : {}) });
  }

  /** The first record with an id, trying the calls one after the other. */
  async first(calls: readonly CrmCall[] | Promise<readonly CrmCall[]>): Promise<RestRecord | null> {
    for (const call of await calls) {
      const found = this.adapter.records(await this.request(call), call).find((record) => record.id !== '');
      if (found) return found;
    }
    return null;
  }

  /** A decoration's items; nothing for no lookup or a failing one. */
  async items<T>(spec: RestLookup<T> | undefined): Promise<T[]> {
    if (!spec) return [];
    try {
      return spec.items(await this.request(spec.call));
    } catch {
      return [];
    }
  }

  whoAmI(): Promise<string> {
    return this.adapter.whoAmI(this);
  }

  async findContact(email: string): Promise<CrmContact | null> {
    const address = email.trim();
    if (address === '') return null;
    const record = await this.first(this.adapter.findByEmail(address, this));
    if (!record) return null;
    const [openLeads, openInvoices] = await Promise.all([this.items(this.adapter.openLeads?.(record)), this.items(this.adapter.openInvoices?.(record))]);
    const name = record.name || record.email || address;
    const contact: CrmContact = { partnerId: record.id, name, email: record.email || address, url: record.url ?? '', openLeads };
    if (record.companyName && record.companyName !== name) contact.companyName = record.companyName;
    if (record.phone) contact.phone = record.phone;
    if (record.jobTitle) contact.jobTitle = record.jobTitle;
    if (this.adapter.openInvoices) contact.openInvoices = openInvoices;
    return contact;
  }

  private async runSearch(query: string, limit = 8): Promise<CrmContactHit[]> {
    const q = query.trim();
    if (q.length < 2) return [];
    const lists = await Promise.all(
      (await this.adapter.search!(q, limit, this)).map(async (call) => {
        try {
          return this.adapter.records(await this.request(call), call);
        } catch {
          return [];
        }
      }),
    );
    const seen = new Set<string>();
    const hits: CrmContactHit[] = [];
    for (const record of lists.flat()) {
      const key = (record.email ?? '').trim().toLowerCase();
      if (key === '' || seen.has(key)) continue;
      seen.add(key);
      hits.push({ name: record.name || record.email!, email: record.email!, companyName: record.companyName ?? null, phone: record.phone ?? null, jobTitle: record.jobTitle ?? null, ...(record.url ? { url: record.url } : {}) });
      if (hits.length >= limit) break;
    }
    return hits;
  }

  private async runLogEmail(id: CrmId, message: MailMessage, body?: MailBody): Promise<{ duplicate: boolean }> {
    const content = mailAsCrmText(message, body);
    await this.request(await this.adapter.logEmail!(String(id), { subject: mailSubject(message), html: mailHeaderHtml(message) + content.html, text: content.text, message }, this));
    return { duplicate: false };
  }

  private async runCreateLead(id: CrmId, message: MailMessage, body?: MailBody): Promise<CreatedRecord> {
    const lead = this.adapter.createLead!(String(id), { subject: mailSubject(message), text: mailAsCrmText(message, body).text.slice(0, 5000) });
    return lead.result(await this.request(lead.call));
  }

  private async runSaveContact(input: ContactDraft): Promise<SavedContact> {
    const draft = normalizeContactDraft(input);
    const existing = draft.emails[0] ? await this.first(this.adapter.findByEmail(draft.emails[0], this)) : null;
    const saved = await this.adapter.saveContact!(draft, existing, this);
    return { id: saved.id, created: saved.created ?? !existing, ...(saved.url ? { url: saved.url } : {}) };
  }
}

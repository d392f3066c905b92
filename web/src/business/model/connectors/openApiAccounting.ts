/**
 * WISO MeinBüro and orgaMAX, two accounting systems of one maker that share
 * one public API ("/openapi"), so one connector serves both, chosen by
 * product. The API wants a short-lived token: it is fetched with the API
 * key and secret (Basic) for the ownership id and kept until shortly before
 * its end, which a JWT names in its payload; a refused token is dropped, so
 * the next call fetches a fresh one instead of using it until its end. One
 * token fetch runs at a time. Customers are found by a search that matches
 * more than the address, so each candidate is read whole and accepted only
 * when the customer or one of its contact persons holds the address.
 */
import { base64ToBytes, bytesToBase64 } from '../../../core/base64.ts';
import { endpoint, type EndpointName } from '../../../core/endpoints.ts';
import { markText, withText } from '../../../core/errors.ts';
import { crmFetch } from '../crmFetch.ts';
import { crmDay, formatCurrency } from '../helpers.ts';
import type { ConnectorFetch, CrmConnector, CrmContact, CrmContactHit, CrmId, CrmInvoice } from '../types.ts';

export const TEXT_OWNERSHIP_ID = markText('Bitte die Ownership-ID eintragen.');

export type OpenApiProduct = 'meinbuero' | 'orgamax';

const PRODUCTS: Record<OpenApiProduct, { label: string; api: EndpointName; app: EndpointName }> = {
  meinbuero: { label: 'WISO MeinBüro', api: 'meinbueroApi', app: 'meinbueroApp' },
  orgamax: { label: 'orgaMAX', api: 'orgamaxApi', app: 'orgamaxApp' },
};

/** A token is given up this long before the end its JWT names. */
const TOKEN_MARGIN_MS = 5 * 60_000;
/** The life of a token that names no end. */
const TOKEN_DEFAULT_MS = 50 * 60_000;
const CLOSED_STATES = new Set(['draft', 'cancelled', 'paid']);

type Row = Record<string, unknown>;

const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '');
const rows = (value: unknown): Row[] => (Array.isArray(value) ? (value as Row[]).filter((row) => typeof row === 'object' && row !== null) : []);
const joined = (...parts: string[]) => parts.filter(Boolean).join(' ');

export interface OpenApiConfig {
  apiKey: string;
  secret: string;
  ownershipId: string;
}

/** The stored connection data: JSON {apiKey, secret, ownershipId}; null without key and secret. */
export function openApiConfig(json: string): OpenApiConfig | null {
  try {
    const data = JSON.parse(json) as Row;
    const config = { apiKey: text(data.apiKey), secret: text(data.secret), ownershipId: text(data.ownershipId) };
    return config.apiKey && config.secret ? config : null;
  } catch {
    return null;
  }
}

/** The end a JWT names (exp, in seconds) in milliseconds, or null for a token that is none. */
function jwtExpiry(token: string): number | null {
  const payload = token.split('.')[1];
  if (!payload) return null;
  try {
    const base64 = payload.replace(/-/g, '+').replace(/_/g, '/').padEnd(Math.ceil(payload.length / 4) * 4, '=');
    const exp = (JSON.parse(new TextDecoder().decode(base64ToBytes(base64))) as Row).exp;
    return typeof exp === 'number' && Number.isFinite(exp) ? exp * 1000 : null;
  } catch {
    return null;
  }
}

/** The person's last name: the API spells the field "lastNAme" in places. */
function lastName(person: Row): string {
  return text(person.lastNAme) || text(person.lastName);
}

const personName = (person: Row | undefined): string => (person ? joined(text(person.firstName), lastName(person)) : '');
const customerName = (customer: Row): string => text(customer.name) || personName(customer);
const mainContact = (customer: Row): Row => (typeof customer.mainContact === 'object' && customer.mainContact !== null ? (customer.mainContact as Row) : {});

export class OpenApiAccountingConnector implements CrmConnector {
  readonly label: string;
  readonly kind: OpenApiProduct;
  private readonly config: OpenApiConfig;
  private token: { value: string; until: number } | null = null;
  private pending: Promise<string> | null = null;

  constructor(
    product: OpenApiProduct,
    config: OpenApiConfig,
    private readonly fetcher: ConnectorFetch,
    private readonly now: () => number = () => Date.now(),
  ) {
    this.kind = product;
    this.label = PRODUCTS[product].label;
    this.config = { apiKey: config.apiKey.trim(), secret: config.secret.trim(), ownershipId: config.ownershipId.trim() };
    if (this.config.apiKey === '' || this.config.secret === '') throw new Error(this.label + ': API-Schlüssel oder Secret fehlt');
  }

  private api(): string {
    return endpoint(PRODUCTS[this.kind].api).replace(/\/+$/, '') + '/openapi';
  }

  private app(): string {
    return endpoint(PRODUCTS[this.kind].app);
  }

  private async bearer(): Promise<string> {
    if (this.token && this.now() < this.token.until) return this.token.value;
    if (this.config.ownershipId === '') throw withText(new Error(), TEXT_OWNERSHIP_ID);
    this.pending ??= (async () => {
      try {
        const basic = bytesToBase64(new TextEncoder().encode(`${this.config.apiKey}:${this.config.secret}`));
        const answer = ((await crmFetch(this.fetcher, this.label, this.api() + '/auth/token', {
          method: 'POST',
          headers: { Authorization: 'Basic ' + basic },
          body: { ownershipId: this.config.ownershipId },
        })) ?? {}) as Row;
        const value = text(answer.token) || text(answer.access_token) || text(answer.accessToken);
        if (value === '') throw new Error(this.label + ': kein Token erhalten');
        const exp = jwtExpiry(value);
        this.token = { value, until: exp !== null ? exp - TOKEN_MARGIN_MS : this.now() + TOKEN_DEFAULT_MS };
        return value;
      } finally {
        this.pending = null;
      }
    })();
    return this.pending;
  }

  private async get(path: string): Promise<Row> {
    const token = await this.bearer();
    try {
      return ((await crmFetch(this.fetcher, this.label, this.api() + path, { headers: { Authorization: 'Bearer ' + token } })) ?? {}) as Row;
    } catch (err) {
      const status = (err as { status?: number }).status;
      if ((status === 401 || status === 403) && this.token?.value === token) this.token = null;
      throw err;
    }
  }

  /** The data member as a list (a single record counts as a list of one). */
  private async list(path: string): Promise<Row[]> {
    const data = (await this.get(path)).data;
    return Array.isArray(data) ? rows(data) : rows(data ? [data] : []);
  }

  async whoAmI(): Promise<string> {
    const answer = await this.get('/customer?limit=1');
    const total = ((answer.meta ?? {}) as Row).totalCount;
    return typeof total === 'number' ? `${this.label} · ${total}` : this.label;
  }

  async findContact(email: string): Promise<CrmContact | null> {
    const address = email.trim().toLowerCase();
    if (address === '') return null;
    const holds = (row: Row) => text(row.email).toLowerCase() === address;
    const found = await this.list(`/customer?search=${encodeURIComponent(address)}&limit=10`);
    const exact = found.find((row) => holds(row) || holds(mainContact(row)));
    for (const candidate of exact ? [exact] : found.slice(0, 3)) {
      const full = (await this.list('/customer/' + encodeURIComponent(text(candidate.id))))[0] ?? {};
      const customer = { ...candidate, ...full };
      const person = rows(customer.contactPersons).find(holds);
      if (!person && !holds(customer) && candidate !== exact) continue;
      return this.contactOf(customer, person, address);
    }
    return null;
  }

  private async contactOf(customer: Row, person: Row | undefined, address: string): Promise<CrmContact> {
    const company = customerName(customer);
    const name = personName(person) || company || address;
    const phone = text(person?.phone1) || text(person?.mobile) || text(customer.phone1) || text(customer.mobile);
    const jobTitle = text(person?.job);
    const openInvoices = await this.invoicesOf(customer).catch(() => []);
    return {
      partnerId: text(customer.id),
      name,
      email: address,
      ...(person && company && company !== name ? { companyName: company } : {}),
      ...(phone ? { phone } : {}),
      ...(jobTitle ? { jobTitle } : {}),
      url: this.app(),
      openLeads: [],
      openInvoices,
    };
  }

  async openInvoices(partnerId: CrmId): Promise<CrmInvoice[]> {
    const customer = (await this.list('/customer/' + encodeURIComponent(text(partnerId))))[0];
    return customer ? this.invoicesOf(customer) : [];
  }

  /** Outstanding invoices of one customer: dunned or past due first, at most 8. */
  private async invoicesOf(customer: Row): Promise<CrmInvoice[]> {
    const search = text(customer.customerNumber) || text(customer.number) || customerName(customer);
    const today = crmDay(0, new Date(this.now()));
    const found = await this.list(`/invoice?search=${encodeURIComponent(search)}&limit=50&orderBy=date&desc=true`);
    const open = found
      .filter((row) => text(row.customerId) === text(customer.id))
      .filter((row) => typeof row.outstandingAmount === 'number' && row.outstandingAmount > 0.004 && !CLOSED_STATES.has(text(row.state).toLowerCase()))
      .map((row) => {
        const due = text(row.dueToDate).slice(0, 10);
        return { row, due, late: text(row.state).toLowerCase() === 'dunned' || (due !== '' && due < today) };
      });
    const ordered = [...open.filter((entry) => entry.late), ...open.filter((entry) => !entry.late)];
    return ordered.slice(0, 8).map(({ row, due, late }) => {
      const amount = typeof row.outstandingAmount === 'number' ? row.outstandingAmount : typeof row.totalGross === 'number' ? row.totalGross : 0;
      return {
        id: text(row.id),
        name: text(row.number) || text(row.id),
        url: this.app(),
        amount: formatCurrency(amount),
        ...(due ? { due } : {}),
        overdue: late,
      };
    });
  }

  async searchContacts(query: string, limit = 8): Promise<CrmContactHit[]> {
    const q = query.trim();
    if (q.length < 2) return [];
    const found = await this.list(`/customer?search=${encodeURIComponent(q)}&limit=${limit}`);
    const hits: CrmContactHit[] = [];
    for (const customer of found) {
      const email = text(customer.email) || text(mainContact(customer).email);
      if (!email) continue;
      const person = personName(mainContact(customer)) || personName(customer);
      const company = text(customer.name);
      hits.push({ name: person || company || email, email, companyName: person && company ? company : null, url: this.app() });
    }
    return hits.slice(0, limit);
  }
}

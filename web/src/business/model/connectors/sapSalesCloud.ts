/**
 * SAP Sales Cloud over its OData v2 API (c4codataapi): contacts, private
 * customers and corporate accounts by address, their open opportunities and
 * service tickets, filed mails as e-mail activities, notes as appointments,
 * opportunities and leads. Reads use Basic authentication; every write
 * needs the CSRF token the service hands out on a GET with
 * "x-csrf-token: fetch" (on the web the gateway returns the session cookie
 * with it as X-C4C-Cookie, which travels back as Cookie). A token the
 * service no longer accepts (403 with "required") is fetched again once.
 * The service's errors differ enough from the common ones (a refused
 * password often means an SSO-only user; 503 is throttling too) that this
 * connector reads its answers itself instead of through `crmFetch`. Filter
 * values are OData strings (`odataQuote`), URI-encoded. The tenant is
 * checked when the connector is built, so an unusable one leaves the
 * system out.
 */
import { bytesToBase64 } from '../../../core/base64.ts';
import { endpoint } from '../../../core/endpoints.ts';
import { markText, withText } from '../../../core/errors.ts';
import type { MailBody, MailMessage } from '../../../store/types.ts';
import { TEXT_STATUS, TEXT_STATUS_DETAILS, TEXT_THROTTLED, TEXT_UNREACHABLE, serviceError, transientError } from '../crmFetch.ts';
import { contactNameParts, mailAsCrmText, mailSubject, normalizeContactDraft, odataQuote } from '../helpers.ts';
import type {
  ConnectorFetch,
  ConnectorResponse,
  ContactDraft,
  CreatedRecord,
  CrmConnector,
  CrmContact,
  CrmContactHit,
  CrmId,
  CrmNote,
  CrmRecordLink,
  SavedContact,
} from '../types.ts';

export const TEXT_C4C_TENANT = markText('Bitte die Adresse des SAP-Sales-Cloud-Mandanten angeben, z. B. „my123456.crm.ondemand.com“.');
export const TEXT_C4C_LOGIN = markText(
  'SAP Sales Cloud lehnt die Anmeldung ab – Benutzer und Passwort prüfen. Bei Anmeldung nur über SSO braucht Ihr Benutzer zusätzlich ein Passwort (C4C-Verwaltung).',
);
export const TEXT_C4C_NO_TOKEN = markText('SAP Sales Cloud hat kein CSRF-Token geliefert.');
export const TEXT_C4C_NEEDS_ACCOUNT = markText('Für eine Verkaufschance braucht SAP Sales Cloud ein Konto zum Kontakt.');

const PROVIDER = 'SAP Sales Cloud';
const API_PATH = '/sap/c4c/odata/v1/c4codataapi';
const NOTES_MAX = 60000;

type Row = Record<string, unknown>;

const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '');
const rows = (value: unknown): Row[] => (Array.isArray(value) ? (value as Row[]).filter((row) => typeof row === 'object' && row !== null) : []);
const joined = (...parts: string[]) => parts.filter(Boolean).join(' ');

/** The tenant host of what the user typed ("https://my123456-sso.crm.ondemand.com/…" → "my123456.crm.ondemand.com"), or null. */
export function c4cTenant(input: string): string | null {
  const host = input
    .trim()
    .toLowerCase()
    .replace(/^[a-z]+:\/\//, '')
    .replace(/[/?#].*$/, '');
  return /^my\d{3,8}(-sso)?\.crm\.ondemand\.com$/.test(host) ? host.replace('-sso.', '.') : null;
}

/** The stored connection data: JSON {tenant, user, password}; null when a part is missing. */
export function c4cConfig(json: string): { tenant: string; user: string; password: string } | null {
  try {
    const data = JSON.parse(json) as Row;
    const config = { tenant: text(data.tenant), user: text(data.user), password: typeof data.password === 'string' ? data.password : '' };
    return config.tenant && config.user && config.password ? config : null;
  } catch {
    return null;
  }
}

/** Partner ids carry both halves: "A:<account id>|C:<contact id>", either may be empty. */
function partnerId(account: string, contact: string): string {
  return `A:${account}|C:${contact}`;
}

function partner(id: CrmId): { account: string; contact: string } {
  const match = /^A:([^|]*)\|C:(.*)$/.exec(String(id));
  return match ? { account: match[1]!, contact: match[2]! } : { account: '', contact: '' };
}

/** The service's own detail of a failure: error.message, a text or {value}. */
async function failureDetails(response: ConnectorResponse): Promise<string> {
  try {
    const message = ((JSON.parse(await response.text()) as Row).error as Row | undefined)?.message;
    return typeof message === 'string' ? message.trim() : text((message as Row | undefined)?.value);
  } catch {
    return '';
  }
}

interface Session {
  token: string;
  cookie: string;
}

export class SapSalesCloudConnector implements CrmConnector {
  readonly label = PROVIDER;
  readonly kind = 'c4c';
  private readonly tenant: string;
  private readonly user: string;
  private readonly authorization: string;
  private session: Promise<Session> | null = null;

  constructor(
    config: { tenant: string; user: string; password: string },
    private readonly fetcher: ConnectorFetch,
  ) {
    const tenant = c4cTenant(config.tenant);
    if (!tenant) throw withText(new Error(), TEXT_C4C_TENANT);
    if (config.user.trim() === '' || config.password === '') throw new Error('SAP Sales Cloud: Benutzer oder Passwort fehlt');
    this.tenant = tenant;
    this.user = config.user.trim();
    this.authorization = 'Basic ' + bytesToBase64(new TextEncoder().encode(`${this.user}:${config.password}`));
  }

  private home(): string {
    return endpoint('c4c').replace('{tenant}', this.tenant).replace(/\/+$/, '') + '/';
  }

  private base(): string {
    return this.home().slice(0, -1) + API_PATH;
  }

  /** One request; the answer when it succeeded, else the service's failure as an error (403 left to the caller). */
  private async send(path: string, method: string, headers: Record<string, string>, body?: unknown): Promise<ConnectorResponse> {
    const all: Record<string, string> = { Accept: 'application/json', Authorization: this.authorization, ...headers };
    if (body !== undefined) all['Content-Type'] = 'application/json';
    let response: ConnectorResponse;
    try {
      response = await this.fetcher(this.base() + path, { method, headers: all, ...(body !== undefined ? { body: JSON.stringify(body) } : {}) });
    } catch (err) {
      throw transientError(TEXT_UNREACHABLE, { provider: PROVIDER, details: err instanceof Error ? err.message : String(err) });
    }
    const status = response.status;
    if (response.ok || status === 403) return response;
    if (status === 401) throw serviceError(TEXT_C4C_LOGIN, {}, 401);
    if (status === 429 || status === 503) {
      const seconds = Number((response.headers.get('Retry-After') ?? '').trim());
      throw transientError(TEXT_THROTTLED, { provider: PROVIDER }, Number.isFinite(seconds) && seconds > 0 ? seconds * 1000 : 3000);
    }
    return this.fail(response);
  }

  private async fail(response: ConnectorResponse): Promise<never> {
    const details = await failureDetails(response);
    const status = response.status;
    throw details ? serviceError(TEXT_STATUS_DETAILS, { provider: PROVIDER, status, details }, status) : serviceError(TEXT_STATUS, { provider: PROVIDER, status }, status);
  }

  private static async json(response: ConnectorResponse): Promise<Row> {
    const body = await response.text();
    if (body.trim() === '') return {};
    const parsed = JSON.parse(body) as Row;
    return (typeof parsed.d === 'object' && parsed.d !== null ? parsed.d : parsed) as Row;
  }

  /** A single record: d.results when it is one, else d. */
  private static record(d: Row): Row {
    return typeof d.results === 'object' && d.results !== null && !Array.isArray(d.results) ? (d.results as Row) : d;
  }

  /** A read: "$format=json" added; the list of d.results. */
  private async list(collection: string, params: Record<string, string>): Promise<Row[]> {
    const query = Object.entries({ ...params, $format: 'json' })
      .map(([name, value]) => `${name}=${encodeURIComponent(value)}`)
      .join('&');
    const response = await this.send(`/${collection}?${query}`, 'GET', {});
    if (response.status === 403) return this.fail(response);
    return rows((await SapSalesCloudConnector.json(response)).results);
  }

  /** The CSRF token (and, through the gateway, the session cookie); asked once while it is accepted. */
  private fetchSession(): Promise<Session> {
    this.session ??= (async () => {
      const response = await this.send('/?$format=json', 'GET', { 'x-csrf-token': 'fetch' });
      if (response.status === 403) return this.fail(response);
      const token = (response.headers.get('x-csrf-token') ?? '').trim();
      if (token === '' || token.toLowerCase() === 'required') throw withText(new Error(), TEXT_C4C_NO_TOKEN);
      return { token, cookie: (response.headers.get('X-C4C-Cookie') ?? '').trim() };
    })();
    const pending = this.session;
    pending.catch(() => {
      if (this.session === pending) this.session = null;
    });
    return pending;
  }

  /** A write with the CSRF token; a token the service refuses is fetched once more. */
  private async write(collection: string, body: Row): Promise<Row> {
    for (let attempt = 0; attempt < 2; attempt++) {
      const session = await this.fetchSession();
      const headers: Record<string, string> = { 'x-csrf-token': session.token };
      if (session.cookie) headers.Cookie = session.cookie;
      const response = await this.send('/' + collection, 'POST', headers, body);
      if (response.status !== 403) return SapSalesCloudConnector.record(await SapSalesCloudConnector.json(response));
      if (!(response.headers.get('x-csrf-token') ?? '').toLowerCase().includes('required')) return this.fail(response);
      this.session = null;
    }
    throw withText(new Error(), TEXT_C4C_NO_TOKEN);
  }

  async whoAmI(): Promise<string> {
    await this.fetchSession();
    return `${this.user} · ${this.tenant.split('.')[0]}`;
  }

  private async byAddress(address: string): Promise<{ account: string; contact: string; row: Row } | null> {
    const filter = `Email eq ${odataQuote(address)}`;
    const exact = (found: Row[]) => found.find((row) => text(row.Email).toLowerCase() === address);
    const contact = exact(
      await this.list('ContactCollection', {
        $filter: filter,
        $select: 'ObjectID,ContactID,FirstName,LastName,Email,Phone,Mobile,AccountID,AccountFormattedName,JobTitle',
        $top: '5',
      }),
    );
    if (contact) return { account: text(contact.AccountID), contact: text(contact.ContactID), row: contact };
    const customer = exact(await this.list('IndividualCustomerCollection', { $filter: filter, $select: 'CustomerID,FirstName,LastName,Email,Phone', $top: '5' }));
    if (customer) return { account: text(customer.CustomerID), contact: '', row: customer };
    const account = exact(await this.list('CorporateAccountCollection', { $filter: filter, $select: 'AccountID,Name,Email,Phone', $top: '5' }));
    if (account) return { account: text(account.AccountID), contact: '', row: account };
    return null;
  }

  private async opportunities(account: string): Promise<CrmRecordLink[]> {
    if (!account) return [];
    const found = await this.list('OpportunityCollection', {
      $filter: `ProspectPartyID eq ${odataQuote(account)} and (LifeCycleStatusCode eq '1' or LifeCycleStatusCode eq '2')`,
      $top: '8',
    });
    return found.map((row) => ({ id: text(row.ObjectID), name: text(row.Name) || text(row.OpportunityID) || text(row.ObjectID), url: this.home() }));
  }

  private async tickets(address: string, account: string): Promise<CrmRecordLink[]> {
    const whose = `ReporterEmail eq ${odataQuote(address)}` + (account ? ` or BuyerPartyID eq ${odataQuote(account)}` : '');
    const found = await this.list('ServiceRequestCollection', {
      $filter: `(${whose}) and (ServiceRequestLifeCycleStatusCode eq '1' or ServiceRequestLifeCycleStatusCode eq '2')`,
      $top: '8',
    });
    return found.map((row) => ({ id: text(row.ObjectID), name: [text(row.ID), text(row.Name)].filter(Boolean).join(' · '), url: this.home() }));
  }

  async findContact(email: string): Promise<CrmContact | null> {
    const address = email.trim().toLowerCase();
    if (address.length < 3) return null;
    const found = await this.byAddress(address);
    if (!found) return null;
    const { row } = found;
    const [openLeads, tickets] = await Promise.all([this.opportunities(found.account).catch(() => []), this.tickets(address, found.account).catch(() => [])]);
    const name = joined(text(row.FirstName), text(row.LastName)) || text(row.Name) || address;
    const companyName = text(row.AccountFormattedName);
    const phone = text(row.Phone) || text(row.Mobile);
    const jobTitle = text(row.JobTitle);
    return {
      partnerId: partnerId(found.account, found.contact),
      name,
      email: text(row.Email) || address,
      ...(companyName && companyName !== name ? { companyName } : {}),
      ...(phone ? { phone } : {}),
      ...(jobTitle ? { jobTitle } : {}),
      url: this.home(),
      openLeads,
      ...(tickets.length > 0 ? { extraLists: [{ kind: 'tickets' as const, items: tickets }] } : {}),
    };
  }

  async searchContacts(query: string, limit = 8): Promise<CrmContactHit[]> {
    const q = query.trim();
    if (q.length < 2) return [];
    const found = await this.list('ContactCollection', {
      $filter: `substringof(${odataQuote(q)},LastName) or substringof(${odataQuote(q)},Email)`,
      $select: 'ContactID,FirstName,LastName,Email,Phone,AccountFormattedName,JobTitle',
      $top: String(limit),
    });
    return found
      .filter((row) => text(row.Email) !== '')
      .map((row) => ({
        name: joined(text(row.FirstName), text(row.LastName)) || text(row.Email),
        email: text(row.Email),
        companyName: text(row.AccountFormattedName) || null,
        phone: text(row.Phone) || null,
        jobTitle: text(row.JobTitle) || null,
        url: this.home(),
      }));
  }

  async logEmail(id: CrmId, message: MailMessage, body?: MailBody): Promise<{ duplicate: boolean }> {
    const { account } = partner(id);
    const plain = mailAsCrmText(message, body).text;
    const notes = (message.internetMessageId ? `Message-ID: ${message.internetMessageId}\n\n` : '') + plain;
    await this.write('EMailCollection', {
      SubjectName: mailSubject(message).slice(0, 765),
      ...(account ? { AccountID: account } : {}),
      MessageFromEmailURI: (message.from?.address ?? '').slice(0, 254),
      MessageFromName: (message.from?.name ?? '').slice(0, 255),
      EmailNotes: [{ Text: notes.slice(0, NOTES_MAX) }],
    });
    return { duplicate: false };
  }

  async logNote(id: CrmId, note: CrmNote): Promise<void> {
    const { account, contact } = partner(id);
    const start = note.event?.start ?? note.at;
    const end = note.event?.end ?? new Date(new Date(note.at).getTime() + 15 * 60_000).toISOString();
    await this.write('AppointmentCollection', {
      Subject: note.subject.slice(0, 255),
      StartDateTime: { content: start, timeZoneCode: 'UTC' },
      EndDateTime: { content: end, timeZoneCode: 'UTC' },
      ...(account ? { AccountID: account } : {}),
      ...(contact ? { PrimaryContactID: contact } : {}),
      AppointmentNotes: [{ Text: note.text.slice(0, NOTES_MAX) }],
    });
  }

  async createLead(id: CrmId, message: MailMessage): Promise<CreatedRecord> {
    const { account, contact } = partner(id);
    if (!account) throw withText(new Error(), TEXT_C4C_NEEDS_ACCOUNT);
    const created = await this.write('OpportunityCollection', {
      Name: mailSubject(message).slice(0, 255),
      ProspectPartyID: account,
      ...(contact ? { PrimaryContactPartyID: contact } : {}),
    });
    return { id: text(created.ObjectID) || text(created.OpportunityID), url: this.home() };
  }

  /** A known address keeps its record; a new one comes in as a lead. */
  async saveContact(input: ContactDraft): Promise<SavedContact> {
    const draft = normalizeContactDraft(input);
    const email = (draft.emails[0] ?? '').toLowerCase();
    const existing = email.length >= 3 ? await this.byAddress(email) : null;
    if (existing) return { id: partnerId(existing.account, existing.contact), created: false, url: this.home() };
    const names = contactNameParts(draft);
    const company = draft.company ?? '';
    const name = (joined(draft.firstName ?? '', draft.lastName ?? '') || draft.emails[0] || 'Lead') + (company ? ` (${company})` : '');
    const created = await this.write('LeadCollection', {
      Name: name.slice(0, 255),
      ...(names.firstName ? { ContactFirstName: names.firstName } : {}),
      ContactLastName: names.lastName,
      ...(company ? { Company: company.slice(0, 40) } : {}),
      ...(draft.emails[0] ? { ContactEmail: draft.emails[0] } : {}),
    });
    return { id: 'L:' + (text(created.ObjectID) || text(created.ID)), created: true, url: this.home() };
  }
}

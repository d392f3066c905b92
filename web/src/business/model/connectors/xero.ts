/**
 * Xero, an accounting system reached with the refresh token of a public
 * client (PKCE, no client secret) and a chosen organisation (tenant). Xero
 * hands out a new refresh token with every refresh and takes the old one
 * only briefly after, so the token state lives once per client id for the
 * whole front end: every connector of that client joins the one refresh in
 * flight, and the connector that made it stores the new refresh token once
 * (`onRefreshToken`). A call refused with 401 on a held access token drops
 * the token and is repeated once; a refused refresh means the grant was
 * revoked or expired and asks the user to connect again.
 */
import { endpoint } from '../../../core/endpoints.ts';
import { markText } from '../../../core/errors.ts';
import { crmFetch, serviceError, type CrmFetchOptions } from '../crmFetch.ts';
import { contactNameParts, formatCurrency, normalizeContactDraft } from '../helpers.ts';
import type {
  ConnectorFetch, ContactDraft, CreatedRecord, CrmConnector, CrmContact, CrmContactHit, CrmId, CrmInvoice, InvoiceDraft, ReceiptFile, ReceiptInfo, SavedContact,
} from '../types.ts';

export const XERO_SCOPES = 'openid profile email offline_access accounting.contacts accounting.invoices accounting.attachments';
export const TEXT_XERO_EXPIRED = markText('Xero hat die Anmeldung abgelaufen oder widerrufen – bitte neu mit Xero verbinden.');
export const TEXT_XERO_NO_ACCESS = markText('Xero hat keinen Zugang geliefert – bitte erneut verbinden.');
export const TEXT_XERO_UNSHARED = markText('Die gewählte Xero-Organisation ist nicht mehr freigegeben – bitte neu mit Xero verbinden.');

const PROVIDER = 'Xero';
type Row = Record<string, unknown>;
const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '');
const rows = (value: unknown): Row[] => (Array.isArray(value) ? (value as Row[]).filter((row) => typeof row === 'object' && row !== null) : []);
const utcDay = (time = Date.now()) => new Date(time).toISOString().slice(0, 10);

export interface XeroConfig {
  clientId: string;
  refreshToken: string;
  tenantId: string;
  tenantName?: string;
}

/** The stored connection, or null when client id, refresh token or organisation is missing. */
export function parseXeroConfig(json: string): XeroConfig | null {
  try {
    const data = JSON.parse(json) as Row;
    const config = { clientId: text(data.clientId), refreshToken: text(data.refreshToken), tenantId: text(data.tenantId) };
    if (!config.clientId || !config.refreshToken || !config.tenantId) return null;
    const tenantName = text(data.tenantName);
    return tenantName ? { ...config, tenantName } : config;
  } catch {
    return null;
  }
}

export interface XeroTokens {
  accessToken: string;
  refreshToken: string;
  expiresAt: number;
}

/** One request to the token endpoint; a refused grant is the reconnect text with status 401. */
async function tokenRequest(form: Record<string, string>, fetcher: ConnectorFetch, clock: () => number): Promise<XeroTokens> {
  let answer: Row;
  try {
    answer = ((await crmFetch(fetcher, PROVIDER, endpoint('xeroIdentity') + '/connect/token', {
      method: 'POST',
      raw: { bytes: new URLSearchParams(form).toString(), contentType: 'application/x-www-form-urlencoded' },
    })) ?? {}) as Row;
  } catch (err) {
    const status = (err as { status?: unknown }).status;
    if (status === 400 || status === 401) throw serviceError(TEXT_XERO_EXPIRED, {}, 401);
    throw err;
  }
  const accessToken = text(answer.access_token);
  if (!accessToken) throw serviceError(TEXT_XERO_NO_ACCESS, {});
  const seconds = typeof answer.expires_in === 'number' && answer.expires_in > 0 ? answer.expires_in : 1800;
  return { accessToken, refreshToken: text(answer.refresh_token) || form.refresh_token || '', expiresAt: clock() + seconds * 1000 };
}

export interface XeroCodeInput {
  clientId: string;
  code: string;
  redirectUri: string;
  codeVerifier: string;
}

export function xeroExchangeCode(input: XeroCodeInput, fetcher: ConnectorFetch, clock: () => number = Date.now): Promise<XeroTokens> {
  return tokenRequest(
    { grant_type: 'authorization_code', client_id: input.clientId, code: input.code, redirect_uri: input.redirectUri, code_verifier: input.codeVerifier },
    fetcher,
    clock,
  );
}

export interface XeroTenant {
  tenantId: string;
  tenantName: string;
  tenantType?: string;
}

/** The organisations the grant shares (practice and other connection kinds left out). */
export async function xeroTenants(accessToken: string, fetcher: ConnectorFetch): Promise<XeroTenant[]> {
  const answer = await crmFetch(fetcher, PROVIDER, endpoint('xeroApi') + '/connections', { headers: { Authorization: 'Bearer ' + accessToken } });
  return rows(answer)
    .filter((row) => text(row.tenantId) !== '' && (row.tenantType === undefined || row.tenantType === null || row.tenantType === 'ORGANISATION'))
    .map((row) => ({ tenantId: text(row.tenantId), tenantName: text(row.tenantName) || text(row.tenantId), ...(text(row.tenantType) ? { tenantType: text(row.tenantType) } : {}) }));
}

interface TokenState {
  refreshToken: string;
  access?: { token: string; expiresAt: number };
  refreshing?: Promise<string>;
}

const states = new Map<string, TokenState>();

/** Forgets every shared token state (a new sign-in, a disconnect). */
export function resetXeroTokens(): void {
  states.clear();
}

/** A file name Xero takes: no path or reserved characters, at most 100 characters. */
function xeroFileName(name: string): string {
  return name.replace(/[\\/:*?"<>|]/g, '_').slice(0, 100) || 'Beleg.pdf';
}

export class XeroConnector implements CrmConnector {
  readonly label = PROVIDER;
  readonly kind = 'xero';
  private readonly state: TokenState;

  constructor(
    private readonly config: XeroConfig,
    private readonly fetcher: ConnectorFetch,
    private readonly onRefreshToken?: (token: string) => Promise<void> | void,
    private readonly clock: () => number = Date.now,
  ) {
    const existing = states.get(config.clientId);
    const live = existing?.access !== undefined && this.clock() < existing.access.expiresAt - 60_000;
    if (existing && (existing.refreshToken === config.refreshToken || live)) {
      this.state = existing;
    } else {
      this.state = { refreshToken: config.refreshToken };
      states.set(config.clientId, this.state);
    }
  }

  private token(): Promise<string> {
    const state = this.state;
    if (state.access && this.clock() < state.access.expiresAt - 60_000) return Promise.resolve(state.access.token);
    state.refreshing ??= (async () => {
      const sent = state.refreshToken;
      const tokens = await tokenRequest({ grant_type: 'refresh_token', client_id: this.config.clientId, refresh_token: sent }, this.fetcher, this.clock);
      state.access = { token: tokens.accessToken, expiresAt: tokens.expiresAt };
      if (tokens.refreshToken !== '' && tokens.refreshToken !== sent) {
        state.refreshToken = tokens.refreshToken;
        try {
          await this.onRefreshToken?.(tokens.refreshToken);
        } catch (err) {
          console.warn('Xero: neuer Zugang nicht gespeichert', err);
        }
      }
      return tokens.accessToken;
    })().finally(() => {
      state.refreshing = undefined;
    });
    return state.refreshing;
  }

  /** `run` with the access token; a 401 on a held token drops it and runs once more with a fresh one. */
  private async withToken<T>(run: (token: string) => Promise<T>): Promise<T> {
    const token = await this.token();
    try {
      return await run(token);
    } catch (err) {
      if ((err as { status?: unknown }).status !== 401) throw err;
      if (this.state.access?.token === token) this.state.access = undefined;
      return run(await this.token());
    }
  }

  private api(path: string, options: Omit<CrmFetchOptions, 'headers'> = {}): Promise<Row> {
    return this.withToken(async (token) => {
      const answer = await crmFetch(this.fetcher, PROVIDER, `${endpoint('xeroApi')}/api.xro/2.0${path}`, {
        ...options,
        headers: { Authorization: 'Bearer ' + token, 'Xero-tenant-id': this.config.tenantId },
      });
      return (answer ?? {}) as Row;
    });
  }

  tenants(): Promise<XeroTenant[]> {
    return this.withToken((token) => xeroTenants(token, this.fetcher));
  }

  async whoAmI(): Promise<string> {
    const tenant = (await this.tenants()).find((entry) => entry.tenantId === this.config.tenantId);
    if (!tenant) throw serviceError(TEXT_XERO_UNSHARED, {}, 403);
    return tenant.tenantName;
  }

  private page(path: string): string {
    return endpoint('xeroApp') + path;
  }

  /** The contact of an address (its own or a contact person's), the active one first, with the matching person. */
  private async contactOf(address: string): Promise<{ row: Row; person?: Row } | null> {
    const wanted = address.trim().toLowerCase();
    const answer = await this.api(`/Contacts?searchTerm=${encodeURIComponent(wanted)}&page=1`);
    const matching = rows(answer.Contacts).flatMap((row) => {
      if (text(row.EmailAddress).toLowerCase() === wanted) return [{ row }];
      const person = rows(row.ContactPersons).find((entry) => text(entry.EmailAddress).toLowerCase() === wanted);
      return person ? [{ row, person }] : [];
    });
    return matching.find((entry) => entry.row.ContactStatus !== 'ARCHIVED') ?? matching[0] ?? null;
  }

  async findContact(email: string): Promise<CrmContact | null> {
    const address = email.trim();
    if (address.length < 3) return null;
    const found = await this.contactOf(address);
    if (!found) return null;
    const { row, person } = found;
    const id = text(row.ContactID);
    const name =
      [text(person?.FirstName), text(person?.LastName)].filter(Boolean).join(' ') || [text(row.FirstName), text(row.LastName)].filter(Boolean).join(' ') || text(row.Name) || address;
    const company = text(row.Name);
    const phoneRow = rows(row.Phones).find((entry) => text(entry.PhoneNumber) !== '');
    const phone = phoneRow ? [text(phoneRow.PhoneCountryCode), text(phoneRow.PhoneAreaCode), text(phoneRow.PhoneNumber)].filter(Boolean).join(' ') : '';
    return {
      partnerId: id,
      name,
      email: address,
      ...(company && company !== name ? { companyName: company } : {}),
      ...(phone ? { phone } : {}),
      url: this.page(`/Contacts/View/${id}`),
      openLeads: [],
      openInvoices: await this.openInvoices(id).catch(() => []),
    };
  }

  async openInvoices(contactId: CrmId): Promise<CrmInvoice[]> {
    const where = encodeURIComponent('Type=="ACCREC"');
    const answer = await this.api(`/Invoices?ContactIDs=${encodeURIComponent(String(contactId))}&Statuses=AUTHORISED&where=${where}&page=1`);
    const today = utcDay(this.clock());
    return rows(answer.Invoices)
      .filter((row) => typeof row.AmountDue === 'number' && row.AmountDue > 0)
      .map((row) => {
        const id = text(row.InvoiceID);
        const due = text(row.DueDateString).slice(0, 10);
        return {
          id,
          name: text(row.InvoiceNumber) || id.slice(0, 8),
          url: this.page(`/AccountsReceivable/View.aspx?InvoiceID=${id}`),
          amount: formatCurrency(row.AmountDue as number, text(row.CurrencyCode) || 'EUR'),
          ...(due ? { due } : {}),
          overdue: due !== '' && due < today,
        };
      })
      .sort((a, b) => (a.overdue !== b.overdue ? (a.overdue ? -1 : 1) : (a.due ?? '') < (b.due ?? '') ? -1 : (a.due ?? '') > (b.due ?? '') ? 1 : 0))
      .slice(0, 8);
  }

  async searchContacts(query: string, limit = 8): Promise<CrmContactHit[]> {
    const q = query.trim();
    if (q.length < 2) return [];
    const answer = await this.api(`/Contacts?searchTerm=${encodeURIComponent(q)}&page=1`);
    return rows(answer.Contacts)
      .filter((row) => text(row.EmailAddress) !== '' && row.ContactStatus !== 'ARCHIVED')
      .slice(0, limit)
      .map((row) => {
        const email = text(row.EmailAddress);
        return {
          name: [text(row.FirstName), text(row.LastName)].filter(Boolean).join(' ') || text(row.Name) || email,
          email,
          companyName: text(row.Name) || null,
          url: this.page(`/Contacts/View/${text(row.ContactID)}`),
        };
      });
  }

  async saveContact(input: ContactDraft): Promise<SavedContact> {
    const draft = normalizeContactDraft(input);
    const address = draft.emails[0];
    const existing = address ? await this.contactOf(address) : null;
    if (existing) {
      const id = text(existing.row.ContactID);
      return { id, created: false, url: this.page(`/Contacts/View/${id}`) };
    }
    const names = contactNameParts(draft);
    const name = (draft.company || [draft.firstName, draft.lastName].filter(Boolean).join(' ') || address || '—').slice(0, 255);
    const phones = [
      ...(draft.phone ? [{ PhoneType: 'DEFAULT', PhoneNumber: draft.phone }] : []),
      ...(draft.mobile ? [{ PhoneType: 'MOBILE', PhoneNumber: draft.mobile }] : []),
    ];
    const post = (contactName: string) =>
      this.api('/Contacts', {
        method: 'POST',
        body: {
          Contacts: [
            { Name: contactName, ...(names.firstName ? { FirstName: names.firstName } : {}), LastName: names.lastName, ...(address ? { EmailAddress: address } : {}), ...(phones.length > 0 ? { Phones: phones } : {}) },
          ],
        },
      });
    let answer: Row;
    try {
      answer = await post(name);
    } catch (err) {
      // Xero keeps contact names unique: the same name again is told apart by its address.
      if ((err as { status?: unknown }).status !== 400 || !address) throw err;
      answer = await post(`${name} (${address})`.slice(0, 255));
    }
    const id = text(rows(answer.Contacts)[0]?.ContactID);
    return { id, created: true, url: this.page(`/Contacts/View/${id}`) };
  }

  async createInvoiceDraft(draft: InvoiceDraft): Promise<CreatedRecord> {
    const words = draft.customer.name.trim().split(/\s+/).filter(Boolean);
    const customer = await this.saveContact({
      firstName: words.slice(0, -1).join(' '),
      lastName: words.at(-1) ?? draft.customer.email,
      emails: [draft.customer.email],
    });
    const answer = await this.api('/Invoices', {
      method: 'POST',
      body: {
        Invoices: [
          {
            Type: 'ACCREC',
            Status: 'DRAFT',
            Contact: { ContactID: String(customer.id) },
            Date: utcDay(this.clock()),
            LineAmountTypes: 'Exclusive',
            ...(draft.remark?.trim() ? { Reference: draft.remark.trim().slice(0, 255) } : {}),
            LineItems: draft.lines.map((line) => ({
              Description: [line.name, line.description, `${line.quantity} ${line.unitName}`.trim(), `${line.taxRate} %`]
                .map((part) => part.trim())
                .filter(Boolean)
                .join(' · ')
                .slice(0, 4000),
              Quantity: line.quantity,
              UnitAmount: line.netCents / 100,
            })),
          },
        ],
      },
    });
    const id = text(rows(answer.Invoices)[0]?.InvoiceID);
    return { id, url: this.page(`/AccountsReceivable/Edit.aspx?InvoiceID=${id}`) };
  }

  async uploadReceipt(file: ReceiptFile, info: ReceiptInfo): Promise<CreatedRecord> {
    const supplier = info.supplierName.trim() || info.supplierEmail.trim();
    const saved = await this.saveContact({ firstName: '', lastName: supplier, company: supplier, emails: [info.supplierEmail] });
    const answer = await this.api('/Invoices', {
      method: 'POST',
      body: {
        Invoices: [
          { Type: 'ACCPAY', Status: 'DRAFT', Contact: { ContactID: String(saved.id) }, Date: info.date.slice(0, 10), Reference: info.subject.slice(0, 255), LineItems: [] },
        ],
      },
    });
    const id = text(rows(answer.Invoices)[0]?.InvoiceID);
    await this.api(`/Invoices/${id}/Attachments/${encodeURIComponent(xeroFileName(file.name))}`, {
      method: 'PUT',
      raw: { bytes: file.bytes, contentType: file.contentType || 'application/pdf' },
    });
    return { id, url: this.page(`/AccountsPayable/Edit.aspx?InvoiceID=${id}`) };
  }
}

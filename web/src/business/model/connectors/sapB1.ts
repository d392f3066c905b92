/**
 * SAP Business One through the company's own Service Layer, signed in with
 * the user's B1 login: a session cookie (B1SESSION, and ROUTEID behind a
 * load balancer) that lives until its timeout or a 401, after which the
 * call is repeated once with a new login. One login runs at a time; a
 * second caller joins it. The Service Layer's certificate is always
 * verified: a self-signed one is reported with the text that asks the IT
 * to replace it, never accepted. Requests go through the injected fetch
 * directly, since the Service Layer's errors and cookies are its own.
 * A sender is found as a business partner or, failing that, as a partner's
 * contact employee; filed mails and notes become activities, deals sales
 * opportunities, and saved contacts lead partners.
 */
import { TransientError, markText, withText } from '../../../core/errors.ts';
import { serviceError, transientError, TEXT_THROTTLED } from '../crmFetch.ts';
import type { MailBody, MailMessage } from '../../../store/types.ts';
import { crmDay, dropEmpty, formatCurrency, germanTime, mailAsCrmText, mailSubject, normalizeContactDraft } from '../helpers.ts';
import type {
  ConnectorFetch, ConnectorResponse, ContactDraft, CreatedRecord, CrmConnector, CrmContact, CrmContactHit, CrmId, CrmInvoice, CrmNote, CrmRecordLink, SavedContact,
} from '../types.ts';

export const TEXT_SAPB1_ADDRESS = markText('Bitte die Adresse des Service Layer angeben, z. B. „https://sap.firma.de:50000“.');
export const TEXT_SAPB1_HTTPS = markText('Der Service Layer muss über https:// erreichbar sein.');
export const TEXT_SAPB1_NO_SESSION = markText('SAP Business One hat keine Sitzung geliefert.');
export const TEXT_SAPB1_LOGIN = markText('SAP Business One lehnt die Anmeldung ab – Firmendatenbank, Benutzer und Passwort prüfen.');
export const TEXT_SAPB1_CERTIFICATE = markText(
  'Das Zertifikat des Service Layer ist nicht vertrauenswürdig (meist selbstsigniert). Bitte die IT bitten, ein Zertifikat einer anerkannten Stelle einzuspielen bzw. die firmeneigene Zertifizierungsstelle auf diesem Gerät zu hinterlegen – die Prüfung wird aus Sicherheitsgründen nicht abgeschaltet.',
);
export const TEXT_SAPB1_CERTIFICATE_GATEWAY = markText(
  'Das Zertifikat des Service Layer ist nicht vertrauenswürdig (meist selbstsigniert). Bitte die IT bitten, ein Zertifikat einer anerkannten Stelle einzuspielen – die Prüfung wird aus Sicherheitsgründen nicht abgeschaltet.',
);
export const TEXT_SAPB1_PRIVATE = markText(
  'Der SAP-Server ist nur im Firmennetz erreichbar. Bitte die Desktop-App verwenden (verbindet sich direkt im Firmennetz bzw. per VPN) – im Browser geht das aus Sicherheitsgründen nicht.',
);
const TEXT_SAPB1_UNREACHABLE = markText('{provider} ist nicht erreichbar – Adresse, VPN bzw. Firmennetz prüfen ({details})');
const TEXT_SAPB1_STATUS_DETAILS = markText('{provider} antwortet mit {status}: {details}');
const TEXT_SAPB1_STATUS = markText('{provider} antwortet mit {status}');

const PROVIDER = 'SAP Business One';
const CERTIFICATE = /certificate|zertifikat|unknownissuer|self[ -]signed|ssl|tls|cert_/i;

export interface SapB1Config {
  serverUrl: string;
  companyDb: string;
  user: string;
  password: string;
}

/** The Service Layer's origin and API base from what the user typed. */
export function sapB1Address(input: string): { origin: string; base: string } {
  let text = input.trim();
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(text)) text = 'https://' + text;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    throw withText(new Error(), TEXT_SAPB1_ADDRESS);
  }
  const host = url.hostname.toLowerCase();
  if (host === '' || !/^[a-z0-9.-]+$/.test(host)) throw withText(new Error(), TEXT_SAPB1_ADDRESS);
  if (url.protocol !== 'https:') throw withText(new Error(), TEXT_SAPB1_HTTPS);
  const version = url.pathname.includes('/b1s/v1') ? 'v1' : 'v2';
  const origin = `https://${host}${url.port ? ':' + url.port : ''}`;
  return { origin, base: `${origin}/b1s/${version}` };
}

/** The stored connection, or null when a part is missing. */
export function parseSapB1Config(json: string): SapB1Config | null {
  try {
    const data = JSON.parse(json) as Record<string, unknown>;
    const str = (value: unknown) => (typeof value === 'string' ? value : '');
    const config = { serverUrl: str(data.serverUrl).trim(), companyDb: str(data.companyDb).trim(), user: str(data.user).trim(), password: str(data.password) };
    return config.serverUrl && config.companyDb && config.user && config.password ? config : null;
  } catch {
    return null;
  }
}

interface Session {
  id: string;
  route?: string;
  expiresAt: number;
}

type Row = Record<string, unknown>;
const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '');
const rows = (value: unknown): Row[] => (Array.isArray(value) ? (value as Row[]).filter((row) => typeof row === 'object' && row !== null) : []);
const quoted = (value: string) => `'${value.replace(/'/g, "''")}'`;
const addresses = (value: unknown) => text(value).toLowerCase().split(/[;,\s]+/).filter(Boolean);

/** The load-balancer route: from the cookie lines (desktop: their copy, since a page's response drops Set-Cookie), else the gateway's header. */
function routeFrom(headers: ConnectorResponse['headers']): string | undefined {
  const cookie = headers.get('set-cookie') ?? headers.get('x-set-cookie') ?? '';
  const match = /(?:^|[;,]\s*)ROUTEID=([^;,\s]+)/.exec(cookie);
  return match?.[1] ?? (headers.get('x-b1-route') || undefined);
}

export class SapB1Connector implements CrmConnector {
  readonly label = PROVIDER;
  readonly kind = 'sapb1';
  private readonly base: string;
  private session: Session | null = null;
  private login: Promise<Session> | null = null;

  constructor(
    private readonly config: SapB1Config,
    private readonly fetcher: ConnectorFetch,
    private readonly clock: () => number = Date.now,
  ) {
    this.base = sapB1Address(config.serverUrl).base;
  }

  private async send(path: string, method: string, body: unknown, headers: Record<string, string>): Promise<ConnectorResponse> {
    const all: Record<string, string> = { Accept: 'application/json', ...(body !== undefined ? { 'Content-Type': 'application/json' } : {}), ...headers };
    try {
      return (await this.fetcher(this.base + path.replace(/ /g, '%20'), { method, headers: all, ...(body !== undefined ? { body: JSON.stringify(body) } : {}) }));
    } catch (err) {
      const message = err instanceof Error ? err.message : String(err);
      if (CERTIFICATE.test(message)) throw serviceError(TEXT_SAPB1_CERTIFICATE, {});
      throw transientError(TEXT_SAPB1_UNREACHABLE, { provider: PROVIDER, details: message });
    }
  }

  private async failure(response: ConnectorResponse): Promise<Error> {
    const status = response.status;
    if (status === 429 || status === 503) {
      const seconds = Number(response.headers.get('Retry-After'));
      return transientError(TEXT_THROTTLED, { provider: PROVIDER }, seconds > 0 ? seconds * 1000 : 3000);
    }
    let error: Row = {};
    try {
      const json = JSON.parse(await response.text()) as Row;
      error = (typeof json.error === 'object' && json.error !== null ? json.error : json) as Row;
    } catch {
      error = {};
    }
    const raw = error.message;
    const details = typeof raw === 'string' ? raw : text((raw as Row | undefined)?.value);
    if (CERTIFICATE.test(details)) return serviceError(TEXT_SAPB1_CERTIFICATE_GATEWAY, {}, 502);
    if (/firmennetz|nicht öffentlich/i.test(details)) return serviceError(TEXT_SAPB1_PRIVATE, {}, status);
    const out = details ? serviceError(TEXT_SAPB1_STATUS_DETAILS, { provider: PROVIDER, status, details }, status) : serviceError(TEXT_SAPB1_STATUS, { provider: PROVIDER, status }, status);
    if (error.code !== undefined) (out as Error & { code?: unknown }).code = error.code;
    return out;
  }

  private signIn(): Promise<Session> {
    this.login ??= (async () => {
      const response = await this.send('/Login', 'POST', { CompanyDB: this.config.companyDb.trim(), UserName: this.config.user.trim(), Password: this.config.password }, {});
      if (response.status === 400 || response.status === 401) throw serviceError(TEXT_SAPB1_LOGIN, {}, 401);
      if (!response.ok) throw await this.failure(response);
      let answer: Row = {};
      try {
        answer = JSON.parse(await response.text()) as Row;
      } catch {
        answer = {};
      }
      const id = text(answer.SessionId);
      if (!id) throw serviceError(TEXT_SAPB1_NO_SESSION, {});
      const timeout = typeof answer.SessionTimeout === 'number' ? answer.SessionTimeout : 30;
      const route = routeFrom(response.headers);
      const session: Session = { id, ...(route ? { route } : {}), expiresAt: this.clock() + Math.max(1, timeout - 1) * 60_000 };
      this.session = session;
      return session;
    })().finally(() => (this.login = null));
    return this.login;
  }

  private async current(): Promise<Session> {
    if (this.session && this.clock() < this.session.expiresAt) return this.session;
    this.session = null;
    return this.signIn();
  }

  async call(path: string, method = 'GET', body?: unknown, retried = false): Promise<unknown> {
    const session = await this.current();
    const cookie = `B1SESSION=${session.id}` + (session.route ? `; ROUTEID=${session.route}` : '');
    const response = await this.send(path, method, body, { Cookie: cookie, Prefer: 'odata.maxpagesize=50' });
    if (response.status === 401 && !retried) {
      this.session = null;
      return this.call(path, method, body, true);
    }
    if (!response.ok) throw await this.failure(response);
    if (response.status === 204) return null;
    const content = await response.text();
    return content.trim() === '' ? null : (JSON.parse(content) as unknown);
  }

  async whoAmI(): Promise<string> {
    await this.current();
    try {
      const info = (await this.call('/CompanyService_GetCompanyInfo', 'POST', {})) as Row | null;
      const name = text(info?.CompanyName);
      return `${this.config.user.trim()} · ${name || this.config.companyDb.trim()}`;
    } catch (err) {
      // A user without the company service still names the database; a session the server refuses even after a new login is no connection.
      if (err instanceof TransientError || (err as { status?: unknown }).status === 401) throw err;
      return `${this.config.user.trim()} · ${this.config.companyDb.trim()}`;
    }
  }

  async logout(): Promise<void> {
    if (this.session) await this.call('/Logout', 'POST', {}).catch(() => undefined);
    this.session = null;
  }

  /** The partner of an address, customers before leads; else the partner of a contact employee with it. */
  private async partner(address: string): Promise<{ partner: Row; contact?: Row } | null> {
    const wanted = address.trim().toLowerCase();
    const answer = (await this.call(`/BusinessPartners?$select=CardCode,CardName,CardType,EmailAddress,Phone1,Cellular&$filter=contains(EmailAddress,${quoted(wanted)})`)) as Row | null;
    const matching = rows(answer?.value).filter((row) => addresses(row.EmailAddress).includes(wanted));
    const partner = matching.find((row) => row.CardType === 'cCustomer') ?? matching.find((row) => row.CardType === 'cLid') ?? matching[0];
    if (partner) return { partner };
    try {
      const joined = (await this.call(
        '/$crossjoin(BusinessPartners,BusinessPartners/ContactEmployees)' +
          '?$expand=BusinessPartners($select=CardCode,CardName,CardType,Phone1),' +
          'BusinessPartners/ContactEmployees($select=InternalCode,Name,FirstName,LastName,E_Mail,Phone1,MobilePhone,Position)' +
          `&$filter=BusinessPartners/CardCode eq BusinessPartners/ContactEmployees/CardCode and contains(BusinessPartners/ContactEmployees/E_Mail,${quoted(wanted)})`,
      )) as Row | null;
      for (const row of rows(joined?.value)) {
        const contact = row['BusinessPartners/ContactEmployees'] as Row | undefined;
        const owner = row.BusinessPartners as Row | undefined;
        if (contact && owner && addresses(contact.E_Mail).includes(wanted)) return { partner: owner, contact };
      }
    } catch {
      // a Service Layer without cross joins: no match
    }
    return null;
  }

  /** Open invoices or orders of a partner as lines with the amount still open. */
  private async documents(kind: 'Invoices' | 'Orders', code: string): Promise<CrmInvoice[]> {
    const answer = (await this.call(
      `/${kind}?$select=DocEntry,DocNum,DocDueDate,DocTotal,PaidToDate,DocCurrency&$orderby=DocDueDate&$top=8&$filter=CardCode eq ${quoted(code)} and DocumentStatus eq 'bost_Open'`,
    )) as Row | null;
    const today = crmDay(0, new Date(this.clock()));
    return rows(answer?.value).map((row) => {
      const currency = text(row.DocCurrency);
      const due = text(row.DocDueDate).slice(0, 10);
      const open = (typeof row.DocTotal === 'number' ? row.DocTotal : 0) - (typeof row.PaidToDate === 'number' ? row.PaidToDate : 0);
      return {
        id: text(row.DocEntry),
        name: `${kind === 'Invoices' ? 'Rechnung' : 'Auftrag'} ${text(row.DocNum) || text(row.DocEntry)}`,
        url: '',
        amount: formatCurrency(open, /^[A-Z]{3}$/.test(currency) ? currency : 'EUR'),
        ...(due ? { due } : {}),
        overdue: due !== '' && due < today,
      };
    });
  }

  private async opportunities(code: string): Promise<CrmRecordLink[]> {
    const answer = (await this.call(
      `/SalesOpportunities?$select=SequentialNo,OpportunityName,PredictedClosingDate&$filter=CardCode eq ${quoted(code)} and Status eq 'sos_Open'&$top=8`,
    )) as Row | null;
    return rows(answer?.value).map((row) => ({ id: text(row.SequentialNo), name: text(row.OpportunityName) || `#${text(row.SequentialNo)}`, url: '' }));
  }

  async findContact(email: string): Promise<CrmContact | null> {
    if (email.trim().length < 3) return null;
    const found = await this.partner(email);
    if (!found) return null;
    const { partner, contact } = found;
    const code = text(partner.CardCode);
    const [openLeads, openInvoices, orders] = await Promise.all([
      this.opportunities(code).catch(() => []),
      this.documents('Invoices', code).catch(() => []),
      this.documents('Orders', code).catch(() => []),
    ]);
    const person = contact ? [text(contact.FirstName), text(contact.LastName)].filter(Boolean).join(' ') || text(contact.Name) : '';
    const name = person || text(partner.CardName) || code;
    const phone = (contact ? text(contact.Phone1) || text(contact.MobilePhone) : '') || text(partner.Phone1) || text(partner.Cellular);
    const jobTitle = contact ? text(contact.Position) : '';
    return {
      partnerId: code,
      name,
      email: email.trim(),
      ...(person && text(partner.CardName) ? { companyName: text(partner.CardName) } : {}),
      ...(phone ? { phone } : {}),
      ...(jobTitle ? { jobTitle } : {}),
      url: '',
      openLeads,
      openInvoices,
      extraLists: [{ kind: 'orders', items: orders }],
    };
  }

  async searchContacts(query: string, limit = 8): Promise<CrmContactHit[]> {
    const q = query.trim();
    if (q.length < 2) return [];
    const answer = (await this.call(
      `/BusinessPartners?$select=CardCode,CardName,EmailAddress,Phone1&$filter=(contains(CardName,${quoted(q)}) or contains(EmailAddress,${quoted(q)})) and EmailAddress ne null&$top=${limit}`,
    )) as Row | null;
    return rows(answer?.value).flatMap((row) => {
      const first = addresses(row.EmailAddress)[0];
      return first ? [{ name: text(row.CardName) || first, email: first, companyName: null, phone: text(row.Phone1) || null }] : [];
    });
  }

  private async activity(code: CrmId, type: string, details: string, notes: string, at: string, event?: { start: string; end: string }): Promise<void> {
    const start = localParts(at);
    await this.call('/Activities', 'POST', {
      CardCode: String(code),
      Activity: type,
      Details: details.slice(0, 100),
      Notes: notes.slice(0, 60_000),
      ActivityDate: start.date,
      ActivityTime: start.time,
      ...(event
        ? { StartDate: localParts(event.start).date, StartTime: localParts(event.start).time, EndDueDate: localParts(event.end).date, EndTime: localParts(event.end).time }
        : {}),
    });
  }

  async logEmail(partnerId: CrmId, message: MailMessage, body?: MailBody): Promise<{ duplicate: boolean }> {
    const sender = message.from?.name?.trim() ? `${message.from.name.trim()} <${message.from.address}>` : (message.from?.address ?? '');
    const lines = [`Von: ${sender}`, `An: ${(message.to ?? []).map((entry) => entry.address).filter(Boolean).join(', ')}`, `Datum: ${germanTime(message.receivedAt)}`];
    if (message.internetMessageId) lines.push(`Message-ID: ${message.internetMessageId}`);
    const notes = `${lines.join('\n')}\n\n${mailAsCrmText(message, body).text}`;
    await this.activity(partnerId, 'cn_Note', `E-Mail: ${message.subject?.trim() || message.from?.name?.trim() || message.from?.address || ''}`, notes, message.receivedAt);
    return { duplicate: false };
  }

  async logNote(partnerId: CrmId, note: CrmNote): Promise<void> {
    if (note.event) await this.activity(partnerId, 'cn_Meeting', note.subject, note.text, note.event.start, note.event);
    else await this.activity(partnerId, 'cn_Note', note.subject, note.text, note.at);
  }

  async createLead(partnerId: CrmId, message: MailMessage, body?: MailBody): Promise<CreatedRecord> {
    const today = crmDay(0, new Date(this.clock()));
    const answer = (await this.call('/SalesOpportunities', 'POST', {
      CardCode: String(partnerId),
      OpportunityName: mailSubject(message).slice(0, 100),
      StartDate: today,
      Remarks: mailAsCrmText(message, body).text.trim().slice(0, 250),
      SalesOpportunitiesLines: [{ StartDate: today, StageKey: 1, MaxLocalTotal: 0 }],
    })) as Row | null;
    return { id: text(answer?.SequentialNo), url: '' };
  }

  async saveContact(input: ContactDraft): Promise<SavedContact> {
    const draft = normalizeContactDraft(input);
    const address = draft.emails[0];
    const existing = address ? await this.partner(address) : null;
    if (existing) return { id: text(existing.partner.CardCode), created: false };
    const fields = {
      CardName: (draft.company || [draft.firstName, draft.lastName].filter(Boolean).join(' ') || address || '—').slice(0, 100),
      CardType: 'cLid',
      ...dropEmpty({ EmailAddress: address, Phone1: draft.phone, Cellular: draft.mobile }),
    };
    let answer: Row | null;
    try {
      answer = (await this.call('/BusinessPartners', 'POST', fields)) as Row | null;
    } catch (err) {
      // A Service Layer without automatic numbering wants a CardCode of the caller.
      if ((err as { status?: unknown }).status !== 400) throw err;
      const code = ('L' + this.clock().toString(36).toUpperCase()).slice(0, 15);
      answer = (await this.call('/BusinessPartners', 'POST', { CardCode: code, ...fields })) as Row | null;
    }
    return { id: text(answer?.CardCode), created: true };
  }
}

/** A time's local date (year-month-day) and time (hours:minutes:seconds), as the Service Layer takes them. */
function localParts(iso: string): { date: string; time: string } {
  const at = new Date(iso);
  const two = (n: number) => String(n).padStart(2, '0');
  return { date: `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`, time: `${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}` };
}

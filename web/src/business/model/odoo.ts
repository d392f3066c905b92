/**
 * Odoo through its standard external API: JSON-RPC on /jsonrpc with the
 * database, the login and the user's API key, so nothing has to be
 * installed in Odoo. The user id from the login and the user's own partner
 * are asked once and shared while in flight; a failure forgets them, and an
 * expired session is answered by one new login. Older Odoo versions lack
 * some fields (videocall_location, email_normalized, mobile, linkedin_url):
 * the server's error message names the field, and the call is repeated
 * without it. Lookups beside the main one (mail count, leads, invoices,
 * the Message-ID written for the duplicate check) never fail the main call.
 */
import { TransientError, withText } from '../../core/errors.ts';
import { desktopFetch, platform, requireServerFeature } from '../../core/gateway.ts';
import type { MailBody, MailMessage } from '../../store/types.ts';
import type { OdooCalendarCreate, OdooCalendarRow } from '../../calendar/model/odooCalendar.ts';
import { gatewayAnswer, isGatewayError, serviceError, transientError } from './crmFetch.ts';
import { crmDay, dueTaskSummary, escapeHtml, escapeLike, formatCurrency } from './helpers.ts';
import { TEXT_ODOO_ERROR, TEXT_ODOO_LOGIN_REFUSED, TEXT_ODOO_STATUS, TEXT_ODOO_UNREACHABLE, many2oneName, odooModulePayload, odooTask, text } from './odooShared.ts';
import type {
  ConnectorFetch,
  ContactDraft,
  CreatedRecord,
  CrmConnector,
  CrmContact,
  CrmContactHit,
  CrmId,
  CrmInvoice,
  CrmNote,
  CrmRecordLink,
  CrmTaskList,
  OdooInfo,
  SavedContact,
} from './types.ts';

export interface OdooConfig {
  baseUrl: string;
  db: string;
  login: string;
  apiKey: string;
}

type Row = Record<string, unknown>;
type Domain = unknown[];

/** The Odoo error of a JSON-RPC error member, with the server's own message. */
class OdooRpcError extends Error {
  constructor(
    message: string,
    readonly kind: string,
  ) {
    super(message);
    this.name = 'OdooRpcError';
  }
}

/** The message of a JSON-RPC error member: its data.message, else its message, else "Odoo-Fehler". */
function rpcFailure(error: unknown): OdooRpcError {
  const record = (typeof error === 'object' && error !== null ? error : {}) as Row;
  const data = (typeof record.data === 'object' && record.data !== null ? record.data : {}) as Row;
  const text = typeof data.message === 'string' && data.message !== '' ? data.message : typeof record.message === 'string' && record.message !== '' ? record.message : '';
  const failure = new OdooRpcError(text || TEXT_ODOO_ERROR, typeof data.name === 'string' ? data.name : '');
  if (!text) withText(failure, TEXT_ODOO_ERROR);
  return failure;
}

function expiredSession(err: unknown): boolean {
  return err instanceof OdooRpcError && /SessionExpired/i.test(err.kind);
}

function mentions(err: unknown, field: string): boolean {
  return err instanceof Error && err.message.includes(field);
}

/** Posts one JSON-RPC envelope to "<address>/jsonrpc" and reads its result or error member. */
export async function odooRpc(fetcher: ConnectorFetch, baseUrl: string, service: string, method: string, args: unknown[]): Promise<unknown> {
  const url = baseUrl.replace(/\/+$/, '') + '/jsonrpc';
  const body = JSON.stringify({ jsonrpc: '2.0', method: 'call', params: { service, method, args }, id: Date.now() });
  let response;
  try {
    response = await fetcher(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
  } catch (err) {
    if (isGatewayError(err)) throw err;
    throw transientError(TEXT_ODOO_UNREACHABLE, { details: err instanceof Error ? err.message : String(err) });
  }
  if (response.status === 401 || response.status === 403) throw serviceError(TEXT_ODOO_LOGIN_REFUSED, {}, response.status);
  if (response.status === 429) {
    const seconds = Number(response.headers.get('Retry-After'));
    throw withText(new TransientError('', seconds > 0 ? seconds * 1000 : 2000), TEXT_ODOO_STATUS, { provider: 'Odoo', status: 429 });
  }
  if (!response.ok) {
    if (response.status >= 500) throw withText(new TransientError(''), TEXT_ODOO_STATUS, { provider: 'Odoo', status: response.status });
    throw serviceError(TEXT_ODOO_STATUS, { provider: 'Odoo', status: response.status }, response.status);
  }
  let json: Row;
  try {
    json = JSON.parse(await response.text()) as Row;
  } catch {
    throw withText(new Error(), TEXT_ODOO_ERROR);
  }
  if (json.error !== undefined && json.error !== null) throw rpcFailure(json.error);
  return json.result;
}

/** Odoo's wire time: UTC date, a blank, time to the second. */
export function odooTime(iso: string): string {
  return new Date(iso).toISOString().slice(0, 19).replace('T', ' ');
}

function isoFromOdoo(value: unknown): string {
  return typeof value === 'string' && value !== '' ? value.replace(' ', 'T') + 'Z' : '';
}

function many2oneId(value: unknown): number | undefined {
  return Array.isArray(value) && typeof value[0] === 'number' ? value[0] : typeof value === 'number' ? value : undefined;
}

export class OdooConnector implements CrmConnector {
  readonly label = 'Odoo';
  readonly host: string;
  private uid: Promise<number> | undefined;
  private partner: Promise<number> | undefined;

  constructor(
    readonly config: OdooConfig,
    private readonly fetcher: ConnectorFetch,
  ) {
    this.host = hostOf(config.baseUrl);
  }

  private get base(): string {
    return this.config.baseUrl.replace(/\/+$/, '');
  }

  rpc(service: string, method: string, args: unknown[]): Promise<unknown> {
    return odooRpc(this.fetcher, this.base, service, method, args);
  }

  authenticate(): Promise<number> {
    this.uid ??= (async () => {
      const { db, login, apiKey } = this.config;
      const uid = await this.rpc('common', 'authenticate', [db, login, apiKey, {}]);
      if (typeof uid !== 'number' || uid <= 0) throw serviceError(TEXT_ODOO_LOGIN_REFUSED, {});
      return uid;
    })();
    const pending = this.uid;
    pending.catch(() => {
      if (this.uid === pending) this.uid = undefined;
    });
    return pending;
  }

  async call(model: string, method: string, args: unknown[], kwargs: Row = {}): Promise<unknown> {
    const run = async () => this.rpc('object', 'execute_kw', [this.config.db, await this.authenticate(), this.config.apiKey, model, method, args, kwargs]);
    try {
      return await run();
    } catch (err) {
      if (!expiredSession(err)) throw err;
      this.uid = undefined;
      this.partner = undefined;
      return run();
    }
  }

  private link(model: string, id: CrmId): string {
    return `${this.base}/web#id=${id}&model=${model}&view_type=form`;
  }

  private async rows(model: string, domain: Domain, kwargs: Row): Promise<Row[]> {
    const rows = await this.call(model, 'search_read', [domain], kwargs);
    return Array.isArray(rows) ? (rows as Row[]) : [];
  }

  async info(): Promise<OdooInfo> {
    const uid = await this.authenticate();
    const crm = await this.call('ir.module.module', 'search_count', [[['name', '=', 'crm'], ['state', '=', 'installed']]]).then(
      (count) => typeof count === 'number' && count > 0,
      () => false,
    );
    const user = await this.call('res.users', 'read', [[uid]], { fields: ['name'] }).then(
      (rows) => (Array.isArray(rows) && text((rows[0] as Row | undefined)?.name)) || this.config.login,
      () => this.config.login,
    );
    return { module_version: 'Standard-API (ohne Modul)', crm_installed: crm, user };
  }

  async whoAmI(): Promise<string> {
    return (await this.info()).user;
  }

  async findContact(email: string): Promise<CrmContact | null> {
    const address = email.trim();
    const [row] = await this.rows('res.partner', [['email', '=ilike', escapeLike(address)]], {
      fields: ['name', 'email', 'phone', 'function', 'parent_name', 'company_name', 'commercial_partner_id'],
      order: 'is_company asc, id desc',
      limit: 1,
    });
    if (!row) return null;
    const id = row.id as number;
    const commercial = many2oneId(row.commercial_partner_id) ?? id;
    const [count, leads, invoices] = await Promise.all([
      this.call('mail.message', 'search_count', [[['model', '=', 'res.partner'], ['res_id', '=', id], ['message_type', '=', 'email']]]).then(
        (n) => (typeof n === 'number' ? n : undefined),
        () => undefined,
      ),
      this.openLeadsOf(commercial).catch(() => [] as CrmRecordLink[]),
      this.invoicesOf(commercial),
    ]);
    const name = text(row.name) || address;
    const company = text(row.parent_name) || text(row.company_name);
    const contact: CrmContact = {
      partnerId: id,
      name,
      email: text(row.email) || address,
      url: this.link('res.partner', id),
      openLeads: leads,
    };
    if (company && company !== name) contact.companyName = company;
    if (text(row.phone)) contact.phone = text(row.phone);
    if (text(row.function)) contact.jobTitle = text(row.function);
    if (count !== undefined) contact.emailCount = count;
    if (invoices) contact.openInvoices = invoices;
    return contact;
  }

  private async openLeadsOf(partner: number): Promise<CrmRecordLink[]> {
    const rows = await this.rows('crm.lead', [['partner_id', 'child_of', partner], ['active', '=', true], ['probability', '<', 100]], {
      fields: ['name', 'expected_revenue'],
      order: 'create_date desc',
      limit: 5,
    });
    return rows.map((row) => {
      const lead: CrmRecordLink = { id: row.id as number, name: text(row.name), url: this.link('crm.lead', row.id as number) };
      if (typeof row.expected_revenue === 'number' && row.expected_revenue !== 0) lead.amount = formatCurrency(row.expected_revenue);
      return lead;
    });
  }

  /** The open invoices, or nothing when they cannot be known. */
  private async invoicesOf(partner: CrmId): Promise<CrmInvoice[] | undefined> {
    let rows: unknown;
    try {
      rows = await this.call(
        'account.move',
        'search_read',
        [[['partner_id', 'child_of', partner], ['move_type', '=', 'out_invoice'], ['state', '=', 'posted'], ['payment_state', 'in', ['not_paid', 'partial']]]],
        { fields: ['name', 'amount_residual', 'currency_id', 'invoice_date_due'], order: 'invoice_date_due asc', limit: 10 },
      );
    } catch {
      return undefined;
    }
    if (!Array.isArray(rows)) return undefined;
    const today = crmDay(0);
    return (rows as Row[]).map((row) => {
      const invoice: CrmInvoice = {
        id: row.id as number,
        name: text(row.name),
        url: this.link('account.move', row.id as number),
        amount: formatCurrency(typeof row.amount_residual === 'number' ? row.amount_residual : 0, many2oneName(row.currency_id) || 'EUR'),
      };
      const due = text(row.invoice_date_due);
      if (due) {
        invoice.due = due;
        invoice.overdue = due < today;
      }
      return invoice;
    });
  }

  async openInvoices(partnerId: CrmId): Promise<CrmInvoice[]> {
    return (await this.invoicesOf(partnerId)) ?? [];
  }

  private userPartner(): Promise<number> {
    this.partner ??= (async () => {
      const uid = await this.authenticate();
      const rows = await this.call('res.users', 'read', [[uid]], { fields: ['partner_id'] });
      const id = Array.isArray(rows) ? many2oneId((rows[0] as Row | undefined)?.partner_id) : undefined;
      if (id === undefined) throw withText(new Error(), TEXT_ODOO_ERROR);
      return id;
    })();
    const pending = this.partner;
    pending.catch(() => {
      if (this.partner === pending) this.partner = undefined;
    });
    return pending;
  }

  private async eventRows(domain: Domain): Promise<Row[]> {
    const fields = ['name', 'start', 'stop', 'allday', 'start_date', 'stop_date', 'show_as', 'recurrency', 'location', 'videocall_location', 'partner_ids'];
    const kwargs = { order: 'start asc', limit: 500 };
    try {
      return await this.rows('calendar.event', domain, { ...kwargs, fields });
    } catch (err) {
      if (!mentions(err, 'videocall_location')) throw err;
      return this.rows('calendar.event', domain, { ...kwargs, fields: fields.filter((f) => f !== 'videocall_location') });
    }
  }

  private async toEvents(rows: Row[]): Promise<OdooCalendarRow[]> {
    const partnerIds = [...new Set(rows.flatMap((row) => (Array.isArray(row.partner_ids) ? (row.partner_ids as number[]) : [])))];
    const people = new Map<number, { name: string; email: string }>();
    if (partnerIds.length > 0) {
      const found = await this.call('res.partner', 'read', [partnerIds], { fields: ['name', 'email'] });
      for (const p of Array.isArray(found) ? (found as Row[]) : []) people.set(p.id as number, { name: text(p.name), email: text(p.email) });
    }
    return rows.map((row) => {
      const allday = row.allday === true;
      const start = allday && text(row.start_date) ? `${text(row.start_date)}T00:00:00Z` : isoFromOdoo(row.start);
      const stopDay = text(row.stop_date);
      const stop = allday && stopDay ? `${crmDayAfter(stopDay)}T00:00:00Z` : isoFromOdoo(row.stop);
      const event: OdooCalendarRow = {
        id: row.id as number,
        name: text(row.name),
        start,
        stop,
        allday,
        recurring: row.recurrency === true,
        location: text(row.location) || false,
        videocall_location: text(row.videocall_location) || false,
        attendees: (Array.isArray(row.partner_ids) ? (row.partner_ids as number[]) : []).map((id) => people.get(id)).filter((p): p is { name: string; email: string } => !!p),
        url: this.link('calendar.event', row.id as number),
      };
      if (text(row.show_as)) event.show_as = text(row.show_as);
      return event;
    });
  }

  async calendarList(fromIso: string, toIso: string): Promise<OdooCalendarRow[]> {
    const partner = await this.userPartner();
    return this.toEvents(await this.eventRows([['partner_ids', 'in', [partner]], ['stop', '>=', odooTime(fromIso)], ['start', '<=', odooTime(toIso)]]));
  }

  async calendarCreate(input: OdooCalendarCreate): Promise<OdooCalendarRow> {
    const partners = [await this.userPartner()];
    const outside: string[] = [];
    for (const address of input.attendee_emails) {
      const [found] = await this.rows('res.partner', [['email', '=ilike', escapeLike(address.trim())]], { fields: ['id'], limit: 1 });
      if (found) partners.push(found.id as number);
      else outside.push(address);
    }
    let description = input.description;
    if (outside.length > 0) description += `\n\nWeitere Teilnehmende (nicht in Odoo): ${outside.join(', ')}`;
    const record: Row = {
      name: input.name,
      start: odooTime(input.start),
      stop: odooTime(input.stop),
      description: `<p>${description.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/\r?\n/g, '<br/>')}</p>`,
      partner_ids: [[6, 0, [...new Set(partners)]]],
      location: input.location || false,
    };
    if (input.videocall_location) record.videocall_location = input.videocall_location;
    let id: unknown;
    try {
      id = await this.call('calendar.event', 'create', [record]);
    } catch (err) {
      if (!mentions(err, 'videocall_location') || !('videocall_location' in record)) throw err;
      const { videocall_location: link, ...rest } = record;
      id = await this.call('calendar.event', 'create', [{ ...rest, location: link }]);
    }
    const [row] = await this.eventRows([['id', '=', id]]);
    if (!row) throw withText(new Error(), TEXT_ODOO_ERROR);
    return (await this.toEvents([row]))[0]!;
  }

  async searchContacts(query: string, limit = 8): Promise<CrmContactHit[]> {
    const q = query.trim();
    if (q.length < 2) return [];
    const rows = await this.rows('res.partner', ['|', '|', '|', ['name', 'ilike', q], ['email', 'ilike', q], ['parent_name', 'ilike', q], ['phone', 'ilike', q]], {
      fields: ['name', 'email', 'parent_name', 'company_name', 'phone', 'function'],
      limit,
    });
    return rows.map((row) => ({
      name: text(row.name),
      email: text(row.email),
      companyName: text(row.parent_name) || text(row.company_name) || null,
      phone: text(row.phone) || null,
      jobTitle: text(row.function) || null,
      url: this.link('res.partner', row.id as number),
    }));
  }

  async logEmail(partnerId: CrmId, message: MailMessage, body?: MailBody): Promise<{ duplicate: boolean }> {
    const messageId = message.internetMessageId ?? '';
    if (messageId) {
      const count = await this.call('mail.message', 'search_count', [[['message_id', '=', messageId]]]).catch(() => 0);
      if (typeof count === 'number' && count > 0) return { duplicate: true };
    }
    const from = message.from ?? { name: '', address: '' };
    const lines = [`<b>${escapeHtml(from.name || from.address)}</b> &lt;${escapeHtml(from.address)}&gt;`];
    lines.push(`An: ${escapeHtml((message.to ?? []).map((a) => a.address).join(', '))}`);
    if ((message.cc ?? []).length > 0) lines.push(`Cc: ${escapeHtml(message.cc.map((a) => a.address).join(', '))}`);
    lines.push(escapeHtml(new Date(message.receivedAt).toLocaleString()));
    const content =
      body?.contentType === 'html'
        ? body.content
        : `<p>${escapeHtml(body?.content ?? message.preview ?? '').replace(/\r?\n/g, '<br/>')}</p>`;
    const posted = await this.call('res.partner', 'message_post', [[Number(partnerId)]], {
      body: `<p>${lines.join('<br/>')}</p><blockquote>${content}</blockquote>`,
      subject: message.subject,
      message_type: 'email',
      subtype_xmlid: 'mail.mt_note',
    });
    const postedId = Array.isArray(posted) ? posted[0] : posted;
    if (messageId && typeof postedId === 'number') {
      await this.call('mail.message', 'write', [[postedId], { message_id: messageId }]).catch(() => undefined);
    }
    return { duplicate: false };
  }

  async logNote(partnerId: CrmId, note: CrmNote): Promise<void> {
    await this.call('res.partner', 'message_post', [[Number(partnerId)]], {
      body: `<p>${escapeHtml(note.text).replace(/\r?\n/g, '<br/>')}</p>`,
      subject: note.subject,
      message_type: 'comment',
      subtype_xmlid: 'mail.mt_note',
    });
  }

  private async partnerByAddress(address: string): Promise<Row | undefined> {
    const kwargs = { fields: ['phone', 'is_company', 'parent_id'], order: 'is_company asc, id desc', limit: 1 };
    try {
      return (await this.rows('res.partner', [['email_normalized', '=', address.toLowerCase()]], kwargs))[0];
    } catch (err) {
      if (!mentions(err, 'email_normalized')) throw err;
      return (await this.rows('res.partner', [['email', '=ilike', escapeLike(address)]], kwargs))[0];
    }
  }

  private async countryId(name: string): Promise<number | undefined> {
    for (const lang of ['de_DE', 'en_US']) {
      const found = await this.call('res.country', 'search', [['|', ['name', '=ilike', escapeLike(name)], ['code', '=ilike', escapeLike(name)]]], {
        limit: 1,
        context: { lang },
      });
      if (Array.isArray(found) && typeof found[0] === 'number') return found[0];
    }
    return undefined;
  }

  async saveContact(draft: ContactDraft): Promise<SavedContact> {
    const payload = odooModulePayload(draft);
    const address = payload.email ?? '';
    const found = address ? await this.partnerByAddress(address) : undefined;
    const company = found?.is_company === true ? found : undefined;
    const person = found && !company ? found : undefined;
    const fields: Row = {};
    for (const key of ['name', 'function', 'phone', 'mobile', 'street', 'zip', 'city', 'website', 'linkedin_url']) {
      if (payload[key] !== undefined) fields[key] = payload[key];
    }
    if (payload.country) {
      const country = await this.countryId(payload.country);
      if (country !== undefined) fields.country_id = country;
    }
    if (company) {
      fields.parent_id = company.id;
      fields.type = 'contact';
    } else if (payload.company && !(person && many2oneId(person.parent_id) !== undefined)) {
      const [existing] = (await this.call('res.partner', 'search', [[['is_company', '=', true], ['name', '=ilike', escapeLike(payload.company)]]], { limit: 1 })) as number[];
      fields.parent_id = existing ?? ((await this.call('res.partner', 'create', [{ name: payload.company, is_company: true }])) as number);
    }
    const write = async (values: Row): Promise<number> => {
      if (person) {
        if (Object.keys(values).length > 0) await this.call('res.partner', 'write', [[person.id], values]);
        return person.id as number;
      }
      const created = { ...values, email: address, name: payload.name || address || payload.company || '' };
      return (await this.call('res.partner', 'create', [created])) as number;
    };
    let values = fields;
    for (;;) {
      try {
        const id = await write(values);
        return { id, created: !person, url: this.link('res.partner', id) };
      } catch (err) {
        const dropped = ['mobile', 'linkedin_url'].find((field) => field in values && mentions(err, field));
        if (!dropped) throw err;
        const { [dropped]: value, ...rest } = values;
        values = rest;
        if (dropped === 'mobile' && !payload.phone && !text(person?.phone)) values.phone = value;
      }
    }
  }

  async createLead(partnerId: CrmId, message: MailMessage, body?: MailBody): Promise<CreatedRecord> {
    const id = (await this.call('crm.lead', 'create', [
      {
        name: message.subject,
        partner_id: Number(partnerId),
        type: 'opportunity',
        description: body?.contentType === 'text' ? body.content : message.preview,
      },
    ])) as number;
    return { id, url: this.link('crm.lead', id) };
  }

  async dueTasks(days = 7): Promise<CrmTaskList> {
    const uid = await this.authenticate();
    const rows = await this.rows('mail.activity', [['user_id', '=', uid], ['date_deadline', '<=', crmDay(days)]], {
      fields: ['summary', 'activity_type_id', 'date_deadline', 'note', 'res_model', 'res_id', 'res_name'],
      order: 'date_deadline asc, id asc',
      limit: 200,
    });
    return dueTaskSummary(rows.map((row) => odooTask(row, (model, id) => this.link(model, id))));
  }

  async completeTask(taskId: CrmId, feedback?: string): Promise<void> {
    await this.call('mail.activity', 'action_feedback', [[Number(taskId)]], feedback ? { feedback } : {});
  }
}

function crmDayAfter(day: string): string {
  const [y, m, d] = day.split('-').map(Number);
  const next = new Date(Date.UTC(y!, m! - 1, d! + 1));
  return next.toISOString().slice(0, 10);
}

function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return '';
  }
}

/** The transport of the standard API: the desktop's own HTTP facility, on the web the gateway's "odoo" route. */
export function odooFetch(baseUrl: string): ConnectorFetch {
  return async (url, init = {}) => {
    if (platform() === 'desktop') {
      return desktopFetch(url, { method: init.method ?? 'POST', headers: init.headers ?? {}, body: init.body as string });
    }
    const base = requireServerFeature('odoo');
    return gatewayAnswer(
      await fetch(base + '/v1/odoo', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Odoo-Url': baseUrl },
        body: typeof init.body === 'string' ? init.body : '',
      }),
    );
  };
}


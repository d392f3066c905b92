/**
 * Odoo through the vendor's add-on module: compact routes under
 * /tarvik_mail/v1/ with a bearer key, JSON-RPC envelopes like the standard
 * API. A 404 names what the server lacks: the module itself, or a version
 * of it too old for tasks or for saving contacts.
 */
import { markText, withText } from '../../core/errors.ts';
import type { MailBody, MailMessage } from '../../store/types.ts';
import type { OdooCalendarCreate, OdooCalendarRow } from '../../calendar/model/odooCalendar.ts';
import { serviceError, transientError } from './crmFetch.ts';
import { crmDay, dueTaskSummary } from './helpers.ts';
import { odooModulePayload, odooTask, TEXT_ODOO_ERROR, TEXT_ODOO_STATUS, TEXT_ODOO_UNREACHABLE } from './odooShared.ts';
import type { ConnectorFetch, ContactDraft, CreatedRecord, CrmConnector, CrmContact, CrmContactHit, CrmId, CrmTaskList, OdooInfo, SavedContact } from './types.ts';

export const TEXT_MODULE_KEY_REFUSED = markText('Odoo lehnt den API-Schlüssel ab – Schlüssel prüfen oder neu anlegen');
export const TEXT_MODULE_TASKS_OLD = markText('Odoo-Modul „quorvel.app Connector“ bitte aktualisieren (Aufgaben ab Fassung 19.0.0.5.0)');
export const TEXT_MODULE_CONTACTS_OLD = markText('Odoo-Modul „quorvel.app Connector“ bitte aktualisieren (Kontakte anlegen ab Fassung 19.0.0.6.0)');
export const TEXT_MODULE_MISSING = markText('Odoo-Modul „quorvel.app Connector“ ist auf diesem Server nicht installiert');

export interface OdooModuleConfig {
  baseUrl: string;
  apiKey: string;
}

type Row = Record<string, unknown>;

export class OdooModuleConnector implements CrmConnector {
  readonly label = 'Odoo';
  readonly host: string;

  constructor(
    readonly config: OdooModuleConfig,
    private readonly fetcher: ConnectorFetch,
  ) {
    let host = '';
    try {
      host = new URL(config.baseUrl).host;
    } catch {
      host = '';
    }
    this.host = host;
  }

  async call(route: string, params: Row): Promise<unknown> {
    const url = `${this.config.baseUrl.replace(/\/+$/, '')}/tarvik_mail/v1/${route}`;
    let response;
    try {
      response = await this.fetcher(url, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${this.config.apiKey}` },
        body: JSON.stringify({ jsonrpc: '2.0', method: 'call', params }),
      });
    } catch (err) {
      throw transientError(TEXT_ODOO_UNREACHABLE, { details: err instanceof Error ? err.message : String(err) });
    }
    const status = response.status;
    if (status === 400 || status === 401 || status === 403) throw serviceError(TEXT_MODULE_KEY_REFUSED, {}, status);
    if (status === 404) {
      const text = route.startsWith('activity/') ? TEXT_MODULE_TASKS_OLD : route === 'contact/save' ? TEXT_MODULE_CONTACTS_OLD : TEXT_MODULE_MISSING;
      throw serviceError(text, {}, 404);
    }
    if (!response.ok) throw serviceError(TEXT_ODOO_STATUS, { provider: 'Odoo', status }, status);
    let json: Row;
    try {
      json = JSON.parse(await response.text()) as Row;
    } catch {
      throw withText(new Error(), TEXT_ODOO_ERROR);
    }
    if (json.error) {
      const error = json.error as Row;
      const data = (error.data ?? {}) as Row;
      const message = typeof data.message === 'string' && data.message ? data.message : typeof error.message === 'string' ? error.message : '';
      throw message ? new Error(message) : withText(new Error(), TEXT_ODOO_ERROR);
    }
    return json.result;
  }

  async info(): Promise<OdooInfo> {
    return (await this.call('info', {})) as OdooInfo;
  }

  async findContact(email: string): Promise<CrmContact | null> {
    const found = (await this.call('contact', { email: email.trim() })) as CrmContact | null;
    if (!found) return null;
    return { ...found, openLeads: found.openLeads ?? [], url: found.url ?? '' };
  }

  async searchContacts(query: string, limit = 8): Promise<CrmContactHit[]> {
    if (query.trim().length < 2) return [];
    const hits = await this.call('contact/search', { query: query.trim(), limit });
    return Array.isArray(hits) ? (hits as CrmContactHit[]) : [];
  }

  async logEmail(partnerId: CrmId, message: MailMessage, body?: MailBody): Promise<{ duplicate: boolean }> {
    const params: Row = {
      partner_id: partnerId,
      subject: message.subject,
      author: `${message.from?.name ?? ''} <${message.from?.address ?? ''}>`.trim(),
      date: message.receivedAt,
      body: body?.content ?? message.preview,
      body_is_html: body?.contentType === 'html',
      to: (message.to ?? []).map((a) => a.address),
      cc: (message.cc ?? []).map((a) => a.address),
      internet_message_id: message.internetMessageId ?? null,
    };
    if (message.folderId.endsWith(':sent')) params.direction = 'outgoing';
    const answer = (await this.call('log_email', params)) as { duplicate?: boolean } | null;
    return { duplicate: answer?.duplicate === true };
  }

  async setLinkedInUrl(partnerId: CrmId, url: string): Promise<string | null> {
    const answer = (await this.call('contact/linkedin', { partner_id: partnerId, url })) as { linkedinUrl?: string | null } | null;
    return answer?.linkedinUrl ?? null;
  }

  async saveContact(draft: ContactDraft): Promise<SavedContact> {
    return (await this.call('contact/save', odooModulePayload(draft))) as SavedContact;
  }

  async createLead(partnerId: CrmId, message: MailMessage, body?: MailBody): Promise<CreatedRecord> {
    return (await this.call('create_lead', {
      partner_id: partnerId,
      name: message.subject,
      description: body?.contentType === 'text' ? body.content : message.preview,
    })) as CreatedRecord;
  }

  async dueTasks(days = 7): Promise<CrmTaskList> {
    const rows = await this.call('activity/due', { until: crmDay(days) });
    return dueTaskSummary((Array.isArray(rows) ? (rows as Row[]) : []).map((row) => odooTask(row)));
  }

  async completeTask(taskId: CrmId, feedback?: string): Promise<void> {
    await this.call('activity/done', { activity_id: Number(taskId), ...(feedback ? { feedback } : {}) });
  }

  async calendarList(fromIso: string, toIso: string): Promise<OdooCalendarRow[]> {
    const rows = await this.call('calendar/list', { start: fromIso, stop: toIso });
    return Array.isArray(rows) ? (rows as OdooCalendarRow[]) : [];
  }

  async calendarCreate(input: OdooCalendarCreate): Promise<OdooCalendarRow> {
    return (await this.call('calendar/create', { ...input })) as OdooCalendarRow;
  }
}

/**
 * HubSpot, a CRM: contacts by address with their open deals (the first 20
 * associations read in one batch), filed mails as e-mail engagements
 * associated with the contact, deals in the first stage of the default
 * pipeline (or of the first one by display order when the account has no
 * "default"), the owner's open tasks, and saved contacts. The account
 * details (portal id and UI domain, for record links) and the owner of the
 * user's own addresses are looked up once per connector; "no owner" is kept
 * as well, so the task list does not ask again on every refresh.
 */
import { endpoint } from '../../../core/endpoints.ts';
import { markText } from '../../../core/errors.ts';
import type { MailBody, MailMessage } from '../../../store/types.ts';
import { crmFetch, serviceError, type CrmFetchOptions } from '../crmFetch.ts';
import { crmDay, crmDayEnd, crmNoteText, dropEmpty, dueTaskSummary, mailAsCrmText, mailSubject, normalizeContactDraft } from '../helpers.ts';
import type { ConnectorFetch, ContactDraft, CreatedRecord, CrmConnector, CrmContact, CrmContactHit, CrmId, CrmRecordLink, CrmTask, CrmTaskList, SavedContact } from '../types.ts';

export const TEXT_NO_OWNER = markText('{provider}: kein Benutzer mit Ihrer Mail-Adresse gefunden – Aufgaben lassen sich nicht zuordnen.');

type Row = Record<string, unknown>;
type Props = Record<string, string>;

const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '');
const rows = (value: unknown): Row[] => (Array.isArray(value) ? (value as Row[]).filter((row) => typeof row === 'object' && row !== null) : []);
const props = (row: Row | undefined): Row => ((row?.properties ?? {}) as Row);
const enc = encodeURIComponent;
const CONTACT_PROPERTIES = ['firstname', 'lastname', 'email', 'phone', 'mobilephone', 'company', 'jobtitle', 'hs_linkedin_url'];

/** A name split at its last blank; one word is the first name alone. */
function nameParts(name: string): { firstName?: string; lastName?: string } {
  const trimmed = name.trim();
  const at = trimmed.lastIndexOf(' ');
  if (trimmed === '') return {};
  return at < 0 ? { firstName: trimmed } : { firstName: trimmed.slice(0, at), lastName: trimmed.slice(at + 1) };
}

const person = (address: { name?: string; address?: string }) => ({ email: address.address ?? '', ...nameParts(address.name ?? '') });

export class HubSpotConnector implements CrmConnector {
  readonly label = 'HubSpot';
  readonly kind = 'hubspot';
  private readonly token: string;
  private details: Promise<Row> | null = null;
  /** undefined: not looked up; null: none found for the user's addresses. */
  private owner: string | null | undefined;

  constructor(
    token: string,
    private readonly fetcher: ConnectorFetch,
  ) {
    this.token = token.trim();
    if (this.token === '') throw new Error('HubSpot: kein Token');
  }

  private async call(path: string, options: CrmFetchOptions = {}): Promise<Row> {
    const answer = await crmFetch(this.fetcher, this.label, endpoint('hubspotApi') + path, { ...options, headers: { ...(options.headers ?? {}), Authorization: 'Bearer ' + this.token } });
    return (answer ?? {}) as Row;
  }

  private account(): Promise<Row> {
    this.details ??= this.call('/account-info/v3/details').catch((err: unknown) => {
      this.details = null;
      throw err;
    });
    return this.details;
  }

  private async link(type: '0-1' | '0-3', id: string): Promise<string> {
    const details = await this.account().catch(() => null);
    if (!details || !text(details.portalId)) return '';
    const ui = text(details.uiDomain);
    return `${ui ? 'https://' + ui : endpoint('hubspotApp')}/contacts/${enc(text(details.portalId))}/record/${type}/${enc(id)}`;
  }

  async whoAmI(): Promise<string> {
    const details = await this.account();
    await this.call('/crm/v3/objects/contacts?limit=1');
    return '#' + text(details.portalId);
  }

  private async contactByAddress(email: string, properties: string[]): Promise<Row | null> {
    const answer = await this.call('/crm/v3/objects/contacts/search', {
      method: 'POST',
      body: { filterGroups: [{ filters: [{ propertyName: 'email', operator: 'EQ', value: email }] }], properties, limit: 1 },
    });
    const [hit] = rows(answer.results);
    return hit && text(hit.id) ? hit : null;
  }

  private async openDeals(contactId: string): Promise<CrmRecordLink[]> {
    const associated = await this.call(`/crm/v4/objects/contacts/${enc(contactId)}/associations/deals?limit=20`);
    const inputs = rows(associated.results).map((row) => ({ id: text(row.toObjectId) })).filter((input) => input.id !== '');
    if (inputs.length === 0) return [];
    const deals = await this.call('/crm/v3/objects/deals/batch/read', { method: 'POST', body: { inputs, properties: ['dealname', 'hs_is_closed'] } });
    const open = rows(deals.results).filter((deal) => text(props(deal).hs_is_closed) !== 'true').slice(0, 5);
    return Promise.all(open.map(async (deal) => ({ id: text(deal.id), name: text(props(deal).dealname) || text(deal.id), url: await this.link('0-3', text(deal.id)) })));
  }

  async findContact(email: string): Promise<CrmContact | null> {
    const address = email.trim();
    if (address === '') return null;
    const hit = await this.contactByAddress(address, CONTACT_PROPERTIES);
    if (!hit) return null;
    const id = text(hit.id);
    const p = props(hit);
    const [openLeads, url] = await Promise.all([this.openDeals(id).catch(() => []), this.link('0-1', id)]);
    const name = [text(p.firstname), text(p.lastname)].filter(Boolean).join(' ') || text(p.email) || address;
    const contact: CrmContact = { partnerId: id, name, email: text(p.email) || address, url, openLeads };
    const company = text(p.company);
    if (company && company !== name) contact.companyName = company;
    const phone = text(p.phone) || text(p.mobilephone);
    if (phone) contact.phone = phone;
    if (text(p.jobtitle)) contact.jobTitle = text(p.jobtitle);
    if (text(p.hs_linkedin_url)) contact.linkedinUrl = text(p.hs_linkedin_url);
    return contact;
  }

  async searchContacts(query: string, limit = 8): Promise<CrmContactHit[]> {
    const q = query.trim();
    if (q.length < 2) return [];
    const answer = await this.call('/crm/v3/objects/contacts/search', { method: 'POST', body: { query: q, properties: ['firstname', 'lastname', 'email', 'company'], limit } });
    return rows(answer.results)
      .filter((row) => text(props(row).email) !== '')
      .map((row) => {
        const p = props(row);
        return { name: [text(p.firstname), text(p.lastname)].filter(Boolean).join(' ') || text(p.email), email: text(p.email), companyName: text(p.company) || null };
      });
  }

  async logEmail(partnerId: CrmId, message: MailMessage, body?: MailBody): Promise<{ duplicate: boolean }> {
    const content = mailAsCrmText(message, body);
    const headers = { from: person(message.from ?? {}), to: (message.to ?? []).map(person), cc: (message.cc ?? []).map(person), bcc: [] };
    const time = new Date(message.receivedAt);
    const created = await this.call('/crm/v3/objects/emails', {
      method: 'POST',
      body: {
        properties: {
          hs_timestamp: Number.isNaN(time.getTime()) ? new Date().toISOString() : time.toISOString(),
          hs_email_direction: message.folderId?.endsWith(':sent') ? 'EMAIL' : 'INCOMING_EMAIL',
          hs_email_status: 'SENT',
          hs_email_subject: message.subject ?? '',
          hs_email_html: content.html,
          hs_email_text: content.text,
          hs_email_headers: JSON.stringify(headers),
        },
      },
    });
    await this.call(`/crm/v4/objects/emails/${enc(text(created.id))}/associations/default/contacts/${enc(text(partnerId))}`, { method: 'PUT' });
    return { duplicate: false };
  }

  async createLead(partnerId: CrmId, message: MailMessage, body?: MailBody): Promise<CreatedRecord> {
    const pipelines = rows((await this.call('/crm/v3/pipelines/deals')).results);
    const byOrder = (a: Row, b: Row) => Number(a.displayOrder ?? 0) - Number(b.displayOrder ?? 0);
    const pipeline = pipelines.find((p) => text(p.id) === 'default') ?? [...pipelines].sort(byOrder)[0];
    const stage = [...rows(pipeline?.stages)].sort(byOrder)[0];
    const properties: Props = { dealname: mailSubject(message), description: mailAsCrmText(message, body).text.slice(0, 5000) };
    if (pipeline) properties.pipeline = text(pipeline.id);
    if (stage) properties.dealstage = text(stage.id);
    const deal = await this.call('/crm/v3/objects/deals', { method: 'POST', body: { properties } });
    const id = text(deal.id);
    await this.call(`/crm/v4/objects/deals/${enc(id)}/associations/default/contacts/${enc(text(partnerId))}`, { method: 'PUT' });
    return { id, url: await this.link('0-3', id) };
  }

  private async ownerId(ownAddresses: readonly string[]): Promise<string | null> {
    if (this.owner !== undefined) return this.owner;
    const addresses = ownAddresses.map((a) => a.trim()).filter(Boolean);
    for (const address of addresses) {
      const found = rows((await this.call(`/crm/v3/owners?email=${enc(address)}&limit=1`)).results);
      const owner = found.find((o) => text(o.email).toLowerCase() === address.toLowerCase()) ?? found[0];
      if (owner && text(owner.id)) return (this.owner = text(owner.id));
    }
    if (addresses.length > 0) this.owner = null;
    return null;
  }

  async dueTasks(days = 7, ownAddresses: readonly string[] = []): Promise<CrmTaskList> {
    const owner = await this.ownerId(ownAddresses);
    if (!owner) throw serviceError(TEXT_NO_OWNER, { provider: this.label });
    const answer = await this.call('/crm/v3/objects/tasks/search', {
      method: 'POST',
      body: {
        filterGroups: [
          {
            filters: [
              { propertyName: 'hubspot_owner_id', operator: 'EQ', value: owner },
              { propertyName: 'hs_task_status', operator: 'NEQ', value: 'COMPLETED' },
              { propertyName: 'hs_timestamp', operator: 'LTE', value: String(crmDayEnd(crmDay(days))) },
            ],
          },
        ],
        sorts: [{ propertyName: 'hs_timestamp', direction: 'ASCENDING' }],
        properties: ['hs_task_subject', 'hs_task_body', 'hs_timestamp', 'hs_task_type', 'hs_task_status'],
        limit: 100,
      },
    });
    const tasks: CrmTask[] = [];
    for (const row of rows(answer.results)) {
      const p = props(row);
      const stamp = text(p.hs_timestamp);
      const ms = /^\d+$/.test(stamp) ? Number(stamp) : Date.parse(stamp);
      if (!Number.isFinite(ms) || text(p.hs_task_status) === 'COMPLETED') continue;
      const task: CrmTask = { id: text(row.id), subject: text(p.hs_task_subject) || 'Task', due_on: crmDay(0, new Date(ms)), note: crmNoteText(text(p.hs_task_body)) };
      if (text(p.hs_task_type)) task.kind = text(p.hs_task_type);
      tasks.push(task);
    }
    return dueTaskSummary(tasks);
  }

  async completeTask(taskId: CrmId): Promise<void> {
    await this.call(`/crm/v3/objects/tasks/${enc(text(taskId))}`, { method: 'PATCH', body: { properties: { hs_task_status: 'COMPLETED' } } });
  }

  async saveContact(input: ContactDraft): Promise<SavedContact> {
    const draft = normalizeContactDraft(input);
    const email = draft.emails[0];
    const existing = email ? await this.contactByAddress(email, ['email', 'company']) : null;
    const properties = dropEmpty({
      firstname: draft.firstName,
      lastname: draft.lastName,
      email,
      phone: draft.phone,
      mobilephone: draft.mobile,
      company: existing && text(props(existing).company) ? undefined : draft.company,
      jobtitle: draft.jobTitle,
      address: draft.street,
      zip: draft.postalCode,
      city: draft.city,
      country: draft.country,
      website: draft.website,
      hs_linkedin_url: draft.linkedinUrl,
    }) as Props;
    const write = (fields: Props) =>
      existing
        ? this.call(`/crm/v3/objects/contacts/${enc(text(existing.id))}`, { method: 'PATCH', body: { properties: fields } })
        : this.call('/crm/v3/objects/contacts', { method: 'POST', body: { properties: fields } });
    let saved: Row;
    try {
      saved = await write(properties);
    } catch (err) {
      // Portals without the LinkedIn property refuse the whole write: once more without it.
      if ((err as { status?: number }).status !== 400 || properties.hs_linkedin_url === undefined) throw err;
      const rest = { ...properties };
      delete rest.hs_linkedin_url;
      saved = await write(rest);
    }
    const id = text(saved.id) || text(existing?.id);
    return { id, created: !existing, url: await this.link('0-1', id) };
  }
}

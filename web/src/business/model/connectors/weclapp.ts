/**
 * weclapp, an ERP with a CRM: customers and, behind them, contacts by
 * address; filed mails as comments; opportunities, which weclapp keeps for
 * customers only; the user's open tasks through API v2; saved contacts with
 * their prime address. Filter values travel URI-encoded, and the "ilike"
 * search escapes "%" and "_", so a search text matches itself only. The
 * tenant is checked when the connector is built: an unusable one fails
 * there and the system is left out.
 */
import { endpoint } from '../../../core/endpoints.ts';
import { markText, withText } from '../../../core/errors.ts';
import type { MailBody, MailMessage } from '../../../store/types.ts';
import { crmFetch, serviceError, type CrmFetchOptions } from '../crmFetch.ts';
import {
  contactNameParts,
  countryCode,
  crmDay,
  crmDayEnd,
  crmNoteText,
  dropEmpty,
  dueTaskSummary,
  escapeLike,
  mailAsCrmText,
  mailHeaderHtml,
  mailSubject,
  normalizeContactDraft,
} from '../helpers.ts';
import type { ConnectorFetch, ContactDraft, CreatedRecord, CrmConnector, CrmContact, CrmContactHit, CrmId, CrmTask, CrmTaskList, SavedContact } from '../types.ts';

export const TEXT_WECLAPP_TENANT = markText('Bitte den weclapp-Mandanten angeben, z. B. „firma“ für firma.weclapp.com.');
export const TEXT_CUSTOMERS_ONLY = markText('Verkaufschancen lassen sich in weclapp nur für Kunden anlegen.');

type Row = Record<string, unknown>;

const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '');
const rows = (value: unknown): Row[] => (Array.isArray(value) ? (value as Row[]).filter((row) => typeof row === 'object' && row !== null) : []);
const enc = encodeURIComponent;
const OPEN_TASK_STATES = ['NOT_STARTED', 'IN_PROGRESS', 'WAITING_ON_OTHERS'];

/** The tenant name of what the user typed ("https://Firma.weclapp.com/webapp" → "firma"), or null. */
export function weclappTenant(input: string): string | null {
  const tenant = input
    .trim()
    .toLowerCase()
    .replace(/^[a-z]+:\/\//, '')
    .replace(/[/?#].*$/, '')
    .replace(/\.weclapp\.com$/, '');
  return /^[a-z0-9-]+$/.test(tenant) ? tenant : null;
}

function personName(row: Row): string {
  return [text(row.firstName), text(row.lastName)].filter(Boolean).join(' ');
}

function displayName(row: Row, fallback: string): string {
  if (text(row.partyType) === 'ORGANIZATION') return text(row.company) || personName(row) || fallback;
  return personName(row) || text(row.company) || fallback;
}

/** The entity and own id of a partner id: "contact:<id>" is a contact, anything else a customer. */
function partner(id: CrmId): { entity: 'customer' | 'contact'; id: string } {
  const value = String(id);
  const at = value.indexOf(':');
  return { entity: value.startsWith('contact:') ? 'contact' : 'customer', id: at >= 0 ? value.slice(at + 1) : value };
}

export class WeclappConnector implements CrmConnector {
  readonly label = 'weclapp';
  readonly kind = 'weclapp';
  private readonly tenant: string;
  private readonly token: string;

  constructor(
    tenant: string,
    token: string,
    private readonly fetcher: ConnectorFetch,
  ) {
    const name = weclappTenant(tenant);
    if (!name) throw withText(new Error(), TEXT_WECLAPP_TENANT);
    this.tenant = name;
    this.token = token.trim();
    if (this.token === '') throw new Error('weclapp: kein API-Token');
  }

  private app(): string {
    return endpoint('weclapp').replace('{tenant}', this.tenant) + '/webapp';
  }

  private async call(version: 1 | 2, path: string, options: CrmFetchOptions = {}): Promise<Row> {
    const answer = await crmFetch(this.fetcher, this.label, `${this.app()}/api/v${version}${path}`, { ...options, headers: { ...(options.headers ?? {}), AuthenticationToken: this.token } });
    return (answer ?? {}) as Row;
  }

  private async list(version: 1 | 2, path: string): Promise<Row[]> {
    return rows((await this.call(version, path)).result);
  }

  async whoAmI(): Promise<string> {
    const host = `${this.tenant}.weclapp.com`;
    try {
      const answer = await this.call(1, '/user/currentUser');
      const user = (typeof answer.result === 'object' && answer.result !== null ? answer.result : answer) as Row;
      return [personName(user) || text(user.email), host].filter(Boolean).join(' · ');
    } catch {
      await this.call(1, '/customer?pageSize=1');
      return host;
    }
  }

  private async byAddress(address: string): Promise<{ entity: 'customer' | 'contact'; row: Row } | null> {
    const filter = `email-eq=${enc(address)}&pageSize=1`;
    const [customers, contacts] = await Promise.all([this.list(1, `/customer?${filter}`), this.list(1, `/contact?${filter}`).catch(() => [])]);
    if (customers[0]) return { entity: 'customer', row: customers[0] };
    if (contacts[0]) return { entity: 'contact', row: contacts[0] };
    return null;
  }

  async findContact(email: string): Promise<CrmContact | null> {
    const address = email.trim();
    if (address === '') return null;
    const found = await this.byAddress(address);
    if (!found) return null;
    const { entity, row } = found;
    const id = text(row.id);
    const url = this.app() + '/';
    const openLeads =
      entity === 'customer'
        ? await this.list(1, `/opportunity?customerId-eq=${enc(id)}&pageSize=5`).then(
            (list) => list.map((o) => ({ id: text(o.id), name: text(o.name) || text(o.opportunityNumber) || text(o.id), url })),
            () => [],
          )
        : [];
    const name = displayName(row, address);
    const contact: CrmContact = { partnerId: `${entity}:${id}`, name, email: text(row.email) || address, url, openLeads };
    if (text(row.company) && text(row.company) !== name) contact.companyName = text(row.company);
    const phone = text(row.phone) || text(row.mobilePhone1);
    if (phone) contact.phone = phone;
    return contact;
  }

  async searchContacts(query: string, limit = 8): Promise<CrmContactHit[]> {
    const q = query.trim();
    if (q.length < 2) return [];
    const pattern = enc(`%${escapeLike(q)}%`);
    const lists = await Promise.all(['company', 'lastName', 'email'].map((field) => this.list(1, `/customer?${field}-ilike=${pattern}&pageSize=${limit}`).catch(() => [])));
    const seen = new Set<string>();
    const hits: CrmContactHit[] = [];
    for (const row of lists.flat()) {
      const email = text(row.email);
      if (email === '' || seen.has(text(row.id))) continue;
      seen.add(text(row.id));
      hits.push({ name: personName(row) || text(row.company) || email, email, companyName: text(row.company) || null });
    }
    return hits.slice(0, limit);
  }

  async logEmail(partnerId: CrmId, message: MailMessage, body?: MailBody): Promise<{ duplicate: boolean }> {
    const { entity, id } = partner(partnerId);
    const content = mailAsCrmText(message, body);
    await this.call(1, '/comment', { method: 'POST', body: { entityName: entity, entityId: id, htmlComment: mailHeaderHtml(message) + content.html, comment: content.text.slice(0, 10000) } });
    return { duplicate: false };
  }

  async createLead(partnerId: CrmId, message: MailMessage, body?: MailBody): Promise<CreatedRecord> {
    const { entity, id } = partner(partnerId);
    if (entity !== 'customer') throw serviceError(TEXT_CUSTOMERS_ONLY, {});
    const created = await this.call(1, '/opportunity', { method: 'POST', body: { name: mailSubject(message), customerId: id, description: mailAsCrmText(message, body).text.slice(0, 5000) } });
    return { id: text(created.id), url: this.app() + '/' };
  }

  async dueTasks(days = 7): Promise<CrmTaskList> {
    const me = await this.call(2, '/user/currentUser');
    const userId = text((me.result as Row | undefined)?.id);
    if (!userId) return dueTaskSummary([]);
    const until = crmDayEnd(crmDay(days));
    const list = await this.list(2, `/task?taskStatus-in=${enc(JSON.stringify(OPEN_TASK_STATES))}&assignees.userId-eq=${enc(userId)}&dateTo-le=${until}&sort=dateTo&pageSize=100`);
    const tasks: CrmTask[] = list
      .filter((task) => {
        const due = Number(task.dateTo);
        const status = text(task.taskStatus);
        return Number.isFinite(due) && task.dateTo !== null && due <= until && status !== 'COMPLETED' && status !== 'DEFERRED' && rows(task.assignees).some((a) => text(a.userId) === userId);
      })
      .map((task) => ({ id: text(task.id), subject: text(task.subject) || text(task.identifier) || 'Aufgabe', due_on: crmDay(0, new Date(Number(task.dateTo))), note: crmNoteText(text(task.description)), url: this.app() + '/' }));
    return dueTaskSummary(tasks);
  }

  async completeTask(taskId: CrmId): Promise<void> {
    await this.call(2, `/task/id/${enc(String(taskId))}?ignoreMissingProperties=true`, { method: 'PUT', body: { taskStatus: 'COMPLETED' } });
  }

  async saveContact(input: ContactDraft): Promise<SavedContact> {
    const draft = normalizeContactDraft(input);
    const found = draft.emails[0] ? await this.byAddress(draft.emails[0]) : null;
    const country = countryCode(draft.country);
    const address = dropEmpty({ street1: draft.street, zipcode: draft.postalCode, city: draft.city, countryCode: country });
    const extra = dropEmpty({ phone: draft.phone, mobilePhone1: draft.mobile, website: draft.website });
    if (!found) {
      const names = contactNameParts(draft);
      const created = await this.call(1, '/contact', {
        method: 'POST',
        body: {
          partyType: 'PERSON',
          ...dropEmpty({ firstName: names.firstName, lastName: names.lastName, email: draft.emails[0], company: draft.company }),
          ...extra,
          ...(Object.keys(address).length > 0 ? { addresses: [{ ...address, primeAddress: true }] } : {}),
        },
      });
      return { id: `contact:${text(created.id)}`, created: true, url: this.app() + '/' };
    }
    const { entity, row } = found;
    const id = text(row.id);
    const stored = await this.call(1, `/${entity}/id/${enc(id)}`);
    const addresses = rows(stored.addresses).map((entry) => ({ ...entry }));
    if (draft.street || draft.postalCode || draft.city) {
      const prime = addresses.find((entry) => entry.primeAddress === true) ?? addresses[0];
      if (!prime) addresses.push({ ...address, primeAddress: true });
      else if (['street1', 'street2', 'zipcode', 'city'].some((field) => text(prime[field]) !== '')) {
        // A stored address is replaced only by a street, or by a postal code with its city.
        if (draft.street || (draft.postalCode && draft.city)) {
          Object.assign(prime, { street1: draft.street ?? null, zipcode: draft.postalCode ?? null, city: draft.city ?? null, street2: null, state: null });
          if (country) prime.countryCode = country;
        }
      } else Object.assign(prime, address);
    }
    const person = text(stored.partyType) !== 'ORGANIZATION';
    const names = person ? dropEmpty({ firstName: draft.firstName, lastName: draft.lastName, company: text(stored.company) ? undefined : draft.company }) : {};
    await this.call(1, `/${entity}/id/${enc(id)}`, { method: 'PUT', body: { ...stored, ...extra, ...names, addresses } });
    return { id: `${entity}:${id}`, created: false, url: this.app() + '/' };
  }
}

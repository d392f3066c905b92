/**
 * Pipedrive, a CRM: persons by exact address with their company, mail count
 * and open deals; filed mails as notes on the person (a mail whose
 * Message-ID already stands in one of the person's last 100 notes is a
 * duplicate); deals from a mail; the user's open activities; contacts saved
 * with addresses and numbers merged into the stored ones. Every value in an
 * address goes through encodeURIComponent, so a search text with "&" or "#"
 * stays one value. The company's subdomain for record links is learnt from
 * the user record on the first request that reads it.
 */
import { contactDisplayName } from '../../../contacts/model/contact.ts';
import { endpoint } from '../../../core/endpoints.ts';
import type { MailBody, MailMessage } from '../../../store/types.ts';
import { crmFetch, type CrmFetchOptions } from '../crmFetch.ts';
import { crmDay, crmNoteText, dueTaskSummary, escapeHtml, mailAsCrmText, mailHeaderHtml, mailSubject, normalizeContactDraft } from '../helpers.ts';
import type {
  ConnectorFetch,
  ContactDraft,
  CreatedRecord,
  CrmConnector,
  CrmContact,
  CrmContactHit,
  CrmId,
  CrmRecordLink,
  CrmTask,
  CrmTaskList,
  SavedContact,
} from '../types.ts';

type Row = Record<string, unknown>;
interface Entry {
  value: string;
  primary?: boolean;
  label?: string;
}

const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '');
const rows = (value: unknown): Row[] => (Array.isArray(value) ? (value as Row[]).filter((row) => typeof row === 'object' && row !== null) : []);
const enc = encodeURIComponent;

/** A number or address as compared: only digits, "+", "@", letters and dots, in lower case. */
const comparable = (value: string) => value.replace(/[^\p{L}\d+@.]/gu, '').toLowerCase();

function entries(value: unknown): Entry[] {
  return rows(value)
    .map((row) => ({ value: text(row.value), ...(typeof row.primary === 'boolean' ? { primary: row.primary } : {}), ...(row.label ? { label: text(row.label) } : {}) }))
    .filter((entry) => entry.value !== '');
}

/** The stored entries with the new values that are not there yet; whether any was added. */
function merged(stored: Entry[], added: { value: string; label: string }[]): { list: Entry[]; changed: boolean } {
  const list = [...stored];
  let changed = false;
  for (const { value, label } of added) {
    if (list.some((entry) => comparable(entry.value) === comparable(value))) continue;
    list.push({ value, primary: list.length === 0, label });
    changed = true;
  }
  return { list, changed };
}

export class PipedriveConnector implements CrmConnector {
  readonly label = 'Pipedrive';
  readonly kind = 'pipedrive';
  private readonly token: string;
  private domain: string | null = null;
  private me: Promise<Row> | null = null;

  constructor(
    token: string,
    private readonly fetcher: ConnectorFetch,
  ) {
    this.token = token.trim();
    if (this.token === '') throw new Error('Pipedrive: kein API-Token');
  }

  private async call(path: string, options: CrmFetchOptions = {}): Promise<Row & { data?: unknown }> {
    const answer = await crmFetch(this.fetcher, this.label, endpoint('pipedriveApi') + path, { ...options, headers: { ...(options.headers ?? {}), 'x-api-token': this.token } });
    return (answer ?? {}) as Row;
  }

  private async data(path: string, options?: CrmFetchOptions): Promise<Row> {
    const data = (await this.call(path, options)).data;
    return typeof data === 'object' && data !== null && !Array.isArray(data) ? (data as Row) : {};
  }

  /** The user record, read once; the company's subdomain comes with it. A failure is asked again next time. */
  private user(): Promise<Row> {
    this.me ??= this.data('/v1/users/me').then(
      (user) => {
        this.domain = text(user.company_domain) || 'app';
        return user;
      },
      (err: unknown) => {
        this.me = null;
        throw err;
      },
    );
    return this.me;
  }

  private async app(): Promise<string> {
    if (this.domain === null) await this.user().catch(() => undefined);
    return `https://${this.domain ?? 'app'}.pipedrive.com`;
  }

  async whoAmI(): Promise<string> {
    this.me = null;
    const user = await this.user();
    return [text(user.name) || text(user.email), text(user.company_name)].filter(Boolean).join(' · ');
  }

  private async searchPersons(term: string, fields: string, exact: boolean, limit: number): Promise<Row[]> {
    const answer = await this.call(`/api/v2/persons/search?term=${enc(term)}&fields=${fields}${exact ? '&exact_match=true' : ''}&limit=${limit}`);
    return rows((answer.data as Row | undefined)?.items).map((entry) => (entry.item ?? {}) as Row);
  }

  private async personByAddress(email: string): Promise<Row | null> {
    const [hit] = await this.searchPersons(email, 'email', true, 1);
    return hit && text(hit.id) ? hit : null;
  }

  async findContact(email: string): Promise<CrmContact | null> {
    const address = email.trim();
    if (address === '') return null;
    const hit = await this.personByAddress(address);
    if (!hit) return null;
    const id = text(hit.id);
    const [person, app] = await Promise.all([this.data(`/api/v2/persons/${enc(id)}?include_fields=email_messages_count`), this.app()]);
    const orgId = text(person.org_id);
    const [company, openLeads] = await Promise.all([
      orgId ? this.data(`/api/v2/organizations/${enc(orgId)}`).then((org) => text(org.name), () => '') : Promise.resolve(''),
      this.call(`/api/v2/deals?person_id=${enc(id)}&status=open&limit=5`).then(
        (answer) => rows(answer.data).map((deal): CrmRecordLink => ({ id: Number(deal.id), name: text(deal.title), url: `${app}/deal/${enc(text(deal.id))}` })),
        () => [],
      ),
    ]);
    const phones = entries(person.phones);
    const phone = (phones.find((entry) => entry.primary) ?? phones[0])?.value;
    const stored = entries(person.emails).find((entry) => entry.value.toLowerCase() === address.toLowerCase())?.value;
    const name = text(person.name) || text(hit.name) || address;
    const contact: CrmContact = { partnerId: Number(id), name, email: stored ?? address, url: `${app}/person/${enc(id)}`, openLeads };
    if (company && company !== name) contact.companyName = company;
    if (phone) contact.phone = phone;
    if (text(person.job_title)) contact.jobTitle = text(person.job_title);
    if (typeof person.email_messages_count === 'number') contact.emailCount = person.email_messages_count;
    return contact;
  }

  async searchContacts(query: string, limit = 8): Promise<CrmContactHit[]> {
    const q = query.trim();
    if (q.length < 2) return [];
    const items = await this.searchPersons(q, 'name,email', false, limit);
    return items
      .filter((item) => Array.isArray(item.emails) && item.emails.some((e) => text(e) !== ''))
      .map((item) => ({
        name: text(item.name) || text((item.emails as unknown[]).find((e) => text(e) !== '')),
        email: text((item.emails as unknown[]).find((e) => text(e) !== '')),
        companyName: text((item.organization as Row | null)?.name) || null,
      }));
  }

  private async alreadyFiled(personId: string, messageId: string): Promise<boolean> {
    try {
      const answer = await this.call(`/v1/notes?person_id=${enc(personId)}&limit=100&sort=${enc('add_time DESC')}`);
      const escaped = escapeHtml(messageId);
      return rows(answer.data).some((note) => text(note.content).includes(messageId) || text(note.content).includes(escaped));
    } catch {
      // the check is best effort: the mail is filed
      return false;
    }
  }

  async logEmail(partnerId: CrmId, message: MailMessage, body?: MailBody): Promise<{ duplicate: boolean }> {
    const id = text(partnerId);
    if (message.internetMessageId && (await this.alreadyFiled(id, message.internetMessageId))) return { duplicate: true };
    await this.call('/v1/notes', { method: 'POST', body: { person_id: Number(id), content: mailHeaderHtml(message) + mailAsCrmText(message, body).html } });
    return { duplicate: false };
  }

  async createLead(partnerId: CrmId, message: MailMessage, body?: MailBody): Promise<CreatedRecord> {
    const deal = await this.data('/api/v2/deals', { method: 'POST', body: { title: mailSubject(message), person_id: Number(text(partnerId)) } });
    const dealId = text(deal.id);
    await this.call('/v1/notes', { method: 'POST', body: { deal_id: Number(dealId), content: mailHeaderHtml(message) + mailAsCrmText(message, body).html } }).catch(() => undefined);
    return { id: Number(dealId), url: `${await this.app()}/deal/${enc(dealId)}` };
  }

  async dueTasks(days = 7): Promise<CrmTaskList> {
    const user = await this.user();
    const app = await this.app();
    const until = crmDay(days);
    const answer = await this.call(`/api/v2/activities?owner_id=${enc(text(user.id))}&done=false&sort_by=due_date&sort_direction=asc&limit=200`);
    const tasks: CrmTask[] = rows(answer.data)
      .filter((activity) => activity.done !== true && text(activity.due_date) !== '' && text(activity.due_date) <= until)
      .map((activity) => {
        const [kind, target] = text(activity.deal_id) ? ['deal', activity.deal_id] : text(activity.person_id) ? ['person', activity.person_id] : text(activity.org_id) ? ['organization', activity.org_id] : ['', ''];
        const task: CrmTask = {
          id: text(activity.id),
          subject: text(activity.subject) || text(activity.type) || 'Activity',
          due_on: text(activity.due_date).slice(0, 10),
          note: crmNoteText(text(activity.note)),
          url: kind ? `${app}/${kind}/${enc(text(target))}` : app + '/',
        };
        if (text(activity.type)) task.kind = text(activity.type);
        return task;
      });
    return dueTaskSummary(tasks);
  }

  async completeTask(taskId: CrmId): Promise<void> {
    await this.call(`/api/v2/activities/${enc(text(taskId))}`, { method: 'PATCH', body: { done: true } });
  }

  private async organization(person: Row | null, draft: ContactDraft): Promise<number | null> {
    if ((person && text(person.org_id)) || !draft.company) return null;
    const found = await this.call(`/api/v2/organizations/search?term=${enc(draft.company)}&fields=name&exact_match=true&limit=5`);
    const items = rows((found.data as Row | undefined)?.items).map((entry) => (entry.item ?? {}) as Row);
    const same = items.find((item) => text(item.name).toLowerCase() === draft.company!.toLowerCase()) ?? items[0];
    if (same && text(same.id)) return Number(same.id);
    const place = [draft.street, [draft.postalCode, draft.city].filter(Boolean).join(' '), draft.country].filter(Boolean).join(', ');
    const org: Row = { name: draft.company };
    if (place) org.address = { value: place, route: draft.street, postal_code: draft.postalCode, locality: draft.city, country: draft.country };
    if (draft.website) org.website = draft.website;
    return Number((await this.data('/api/v2/organizations', { method: 'POST', body: org })).id);
  }

  async saveContact(input: ContactDraft): Promise<SavedContact> {
    const draft = normalizeContactDraft(input);
    const hit = draft.emails[0] ? await this.personByAddress(draft.emails[0]) : null;
    const person = hit ? await this.data(`/api/v2/persons/${enc(text(hit.id))}`) : null;
    const orgId = await this.organization(person, draft);
    const emails = merged(entries(person?.emails), draft.emails.map((value) => ({ value, label: 'work' })));
    const phones = merged(entries(person?.phones), [
      ...(draft.phone ? [{ value: draft.phone, label: 'work' }] : []),
      ...(draft.mobile ? [{ value: draft.mobile, label: 'mobile' }] : []),
    ]);
    const update: Row = {};
    const name = [draft.firstName, draft.lastName].filter(Boolean).join(' ');
    if (name) update.name = name;
    else if (!person) update.name = contactDisplayName(draft);
    if (emails.changed) update.emails = emails.list;
    if (phones.changed) update.phones = phones.list;
    if (orgId !== null) update.org_id = orgId;
    if (draft.jobTitle) update.job_title = draft.jobTitle;
    const write = (fields: Row) =>
      person ? this.data(`/api/v2/persons/${enc(text(person.id))}`, { method: 'PATCH', body: fields }) : this.data('/api/v2/persons', { method: 'POST', body: fields });
    let saved: Row;
    try {
      saved = await write(update);
    } catch (err) {
      // Accounts without the job title field refuse the whole write: once more without it.
      if (update.job_title === undefined) throw err;
      const rest = { ...update };
      delete rest.job_title;
      saved = Object.keys(rest).length === 0 && person ? person : await write(rest);
    }
    const id = text(saved.id) || text(person?.id);
    return { id: Number(id), created: !person, url: `${await this.app()}/person/${enc(id)}` };
  }
}

/**
 * Zoho CRM (API v8), a CRM: the contact or lead of an address with the
 * contact's open deals, the contact search, mails filed as notes (a second
 * filing of one mail is recognised by its Message-ID), deals made from a
 * mail, the user's due tasks, and contacts saved with their account. A
 * partner id names its module ("Contacts:<id>", "Leads:<id>"), since a lead
 * allows filing but no deal. The organisation, the own user and the first
 * open deal stage are asked once per connector; the access token and its
 * one refresh after a refused cached token belong to `zohoFetch`.
 */
import { contactDisplayName } from '../../../contacts/model/contact.ts';
import { markText } from '../../../core/errors.ts';
import type { MailBody, MailMessage } from '../../../store/types.ts';
import { serviceError } from '../crmFetch.ts';
import { crmDay, crmNoteText, dropEmpty, dueTaskSummary, formatCurrency, mailAsCrmText, normalizeContactDraft } from '../helpers.ts';
import type {
  ConnectorFetch, ContactDraft, CreatedRecord, CrmConnector, CrmContact, CrmContactHit, CrmId, CrmRecordLink, CrmTask, CrmTaskList, SavedContact,
} from '../types.ts';
import { zohoApiRoot, zohoAppRoot, zohoFetch, type ZohoConfig } from './zohoAuth.ts';
import { isAddressLike, isSentMail, sharedLookup, zohoMailNote } from './zohoShared.ts';

export const TEXT_CRM_NO_ORGANIZATION = markText('Zoho CRM liefert keine Organisation – ist Zoho CRM für dieses Konto eingerichtet?');
export const TEXT_CRM_NO_USER = markText('Zoho CRM nennt den angemeldeten Nutzer nicht');
export const TEXT_CRM_NOT_TAKEN = markText('Zoho CRM hat die Änderung nicht übernommen');
export const TEXT_CRM_WRITE = markText('Zoho CRM: {details}');
export const TEXT_CRM_LEAD = markText('Der Absender ist in Zoho CRM ein Lead – Deals entstehen dort beim Umwandeln des Leads in einen Kontakt');

type Row = Record<string, unknown>;
type Module = 'Contacts' | 'Leads';
const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '');
const rows = (value: unknown): Row[] => (Array.isArray(value) ? (value as Row[]).filter((row) => typeof row === 'object' && row !== null) : []);
const lookupName = (value: unknown): string => (typeof value === 'object' && value !== null ? text((value as Row).name) : '');
const lookupId = (value: unknown): string => (typeof value === 'object' && value !== null ? text((value as Row).id) : '');
const cut = (value: string, max: number) => (value.length > max ? value.slice(0, max) : value);

const CLOSED_STAGE = /closed|won|lost|abgeschlossen|gewonnen|verloren/i;
const PERSON_FIELDS: Record<Module, string> = {
  Contacts: 'Full_Name,First_Name,Last_Name,Email,Secondary_Email,Phone,Mobile,Title,Account_Name',
  Leads: 'Full_Name,First_Name,Last_Name,Email,Secondary_Email,Phone,Mobile,Company,Designation',
};
const PERSON = ['First_Name', 'Last_Name', 'Salutation', 'Phone', 'Mobile', 'Title'] as const;
const MAILING = ['Mailing_Street', 'Mailing_Zip', 'Mailing_City', 'Mailing_Country'] as const;
const SALUTATIONS: Record<string, string> = { herr: 'Mr.', mr: 'Mr.', frau: 'Mrs.', mrs: 'Mrs.', ms: 'Ms.', dr: 'Dr.', prof: 'Prof.' };

/** The salutation Zoho's picklist knows for the draft's ("Herr", "Dr." …), or none. */
function salutation(value: string | undefined): string | undefined {
  return SALUTATIONS[(value ?? '').trim().replace(/\.$/, '').toLowerCase()];
}

/** Module and record id of a partner id; a bare id is a contact. */
function partner(id: CrmId): { module: Module; id: string } {
  const match = /^(Contacts|Leads):(.+)$/.exec(String(id));
  return match ? { module: match[1] as Module, id: match[2]! } : { module: 'Contacts', id: String(id) };
}

/** A criteria value with Zoho's special characters escaped. */
const criteriaValue = (value: string) => value.replace(/[\\(),]/g, (c) => '\\' + c);

export interface ZohoCrmOrganization {
  id: string;
  name: string;
  domain: string;
}

export class ZohoCrmConnector implements CrmConnector {
  readonly label = 'Zoho CRM';
  readonly kind = 'zohocrm';

  constructor(
    private readonly config: ZohoConfig,
    private readonly fetcher: ConnectorFetch,
  ) {}

  private async request(path: string, params: Record<string, string> = {}, method = 'GET', body?: unknown): Promise<Row> {
    const qs = new URLSearchParams(params).toString();
    const url = `${zohoApiRoot(this.config.dc)}/crm/v8${path}${qs ? '?' + qs : ''}`;
    const answer = await zohoFetch(this.fetcher, this.config, 'Zoho CRM', url, { method, ...(body !== undefined ? { body } : {}) });
    return (answer ?? {}) as Row;
  }

  /** A write of one record; its id, or the error Zoho gave for the record. */
  private async write(method: 'POST' | 'PUT', path: string, record: Row): Promise<string> {
    const answer = await this.request(path, {}, method, { data: [record] });
    const entry = rows(answer.data)[0];
    if (!entry) throw serviceError(TEXT_CRM_NOT_TAKEN, {});
    const status = text(entry.status);
    const details = (typeof entry.details === 'object' && entry.details !== null ? entry.details : {}) as Row;
    if (status !== '' && status !== 'success') {
      const said = [text(entry.message), text(details.api_name)].filter(Boolean).join(' – ') || text(entry.code);
      throw said ? serviceError(TEXT_CRM_WRITE, { details: said }) : serviceError(TEXT_CRM_NOT_TAKEN, {});
    }
    return text(details.id);
  }

  private async search(module: string, by: Record<string, string>, fields: string, perPage = 10): Promise<Row[]> {
    return rows((await this.request(`/${module}/search`, { ...by, fields, per_page: String(perPage) })).data);
  }

  readonly organization = sharedLookup(async (): Promise<ZohoCrmOrganization> => {
    const org = rows((await this.request('/org')).org)[0];
    if (!org) throw serviceError(TEXT_CRM_NO_ORGANIZATION, {});
    const id = text(org.id);
    return { id, name: text(org.company_name) || id, domain: text(org.domain_name) };
  });

  private readonly ownUser = sharedLookup(async () => {
    const id = text(rows((await this.request('/users', { type: 'CurrentUser' })).users)[0]?.id);
    if (!id) throw serviceError(TEXT_CRM_NO_USER, {});
    return id;
  });

  private firstStageAsked: Promise<string> | undefined;

  /** The first open stage of the deal pipeline (a deal needs one); "Qualification" when none can be read. */
  private firstStage(): Promise<string> {
    this.firstStageAsked ??= this.request('/settings/fields', { module: 'Deals' }).then(
      (answer) => {
        const stage = rows(answer.fields).find((field) => field.api_name === 'Stage');
        for (const option of rows(stage?.pick_list_values)) {
          const value = text(option.actual_value) || text(option.display_value);
          if (value !== '' && value !== '-None-' && !CLOSED_STAGE.test(value)) return value;
        }
        return 'Qualification';
      },
      () => 'Qualification',
    );
    return this.firstStageAsked;
  }

  private async link(module: string, id: string): Promise<string> {
    const domain = this.config.orgDomain ?? (await this.organization().catch(() => null))?.domain ?? '';
    return `${zohoAppRoot(this.config.dc, 'crm')}/crm/${domain ? domain + '/' : ''}tab/${module}/${id}`;
  }

  async whoAmI(): Promise<string> {
    return (await this.organization()).name;
  }

  private async person(module: Module, address: string): Promise<Row | null> {
    const wanted = address.trim().toLowerCase();
    const hits = await this.search(module, { email: wanted }, PERSON_FIELDS[module]);
    return hits.find((row) => text(row.Email).toLowerCase() === wanted) ?? hits.find((row) => text(row.Secondary_Email).toLowerCase() === wanted) ?? null;
  }

  private async openDeals(contactId: string): Promise<CrmRecordLink[]> {
    try {
      const answer = await this.request(`/Contacts/${contactId}/Deals`, { fields: 'Deal_Name,Stage,Amount,Currency,Closing_Date', per_page: '50' });
      const open = rows(answer.data).filter((row) => !CLOSED_STAGE.test(text(row.Stage))).slice(0, 10);
      return Promise.all(
        open.map(async (row) => {
          const id = text(row.id);
          const stage = text(row.Stage);
          return {
            id,
            name: stage ? `${text(row.Deal_Name)} · ${stage}` : text(row.Deal_Name),
            url: await this.link('Deals', id),
            ...(typeof row.Amount === 'number' ? { amount: formatCurrency(row.Amount, text(row.Currency) || 'EUR') } : {}),
          };
        }),
      );
    } catch {
      return [];
    }
  }

  async findContact(email: string): Promise<CrmContact | null> {
    const address = email.trim();
    if (address.length < 3) return null;
    const contact = await this.person('Contacts', address);
    const row = contact ?? (await this.person('Leads', address));
    if (!row) return null;
    const module: Module = contact ? 'Contacts' : 'Leads';
    const id = text(row.id);
    const name = text(row.Full_Name) || [text(row.First_Name), text(row.Last_Name)].filter(Boolean).join(' ') || address;
    const company = contact ? lookupName(row.Account_Name) : text(row.Company);
    const phone = text(row.Phone) || text(row.Mobile);
    const jobTitle = contact ? text(row.Title) : text(row.Designation);
    return {
      partnerId: `${module}:${id}`,
      name,
      email: address,
      ...(company && company !== name ? { companyName: company } : {}),
      ...(phone ? { phone } : {}),
      ...(jobTitle ? { jobTitle } : {}),
      url: await this.link(module, id),
      openLeads: contact ? await this.openDeals(id) : [],
      ...(contact ? {} : { actions: { log: true, lead: false, linkedin: false } }),
    };
  }

  async searchContacts(query: string, limit = 8): Promise<CrmContactHit[]> {
    const q = query.trim();
    if (q.length < 2) return [];
    const perPage = Math.min(50, Math.max(1, limit));
    const hits = await this.search('Contacts', isAddressLike(q) ? { email: q } : { word: q }, PERSON_FIELDS.Contacts, perPage);
    return Promise.all(
      hits
        .filter((row) => text(row.Email) !== '')
        .map(async (row) => {
          const email = text(row.Email);
          return {
            name: text(row.Full_Name) || [text(row.First_Name), text(row.Last_Name)].filter(Boolean).join(' ') || email,
            email,
            companyName: lookupName(row.Account_Name) || null,
            phone: text(row.Phone) || text(row.Mobile) || null,
            jobTitle: text(row.Title) || null,
            url: await this.link('Contacts', text(row.id)),
          };
        }),
    );
  }

  async logEmail(partnerId: CrmId, message: MailMessage, body?: MailBody): Promise<{ duplicate: boolean }> {
    const target = partner(partnerId);
    const messageId = (message.internetMessageId ?? '').replace(/^<|>$/g, '');
    if (messageId !== '') {
      const notes = await this.request(`/${target.module}/${target.id}/Notes`, { fields: 'Note_Title,Note_Content', per_page: '200' });
      if (rows(notes.data).some((note) => text(note.Note_Content).includes(messageId))) return { duplicate: true };
    }
    const title = message.subject?.trim() || (isSentMail(message) ? 'Gesendete E-Mail' : 'Empfangene E-Mail');
    await this.write('POST', '/Notes', {
      Note_Title: cut(title, 120),
      Note_Content: zohoMailNote(message, body, 10_000),
      Parent_Id: { module: { api_name: target.module }, id: target.id },
    });
    return { duplicate: false };
  }

  async createLead(partnerId: CrmId, message: MailMessage, body?: MailBody): Promise<CreatedRecord> {
    const target = partner(partnerId);
    if (target.module === 'Leads') throw serviceError(TEXT_CRM_LEAD, {});
    const contact = rows((await this.request(`/Contacts/${target.id}`, { fields: 'Full_Name,Account_Name' })).data)[0] ?? {};
    const account = lookupId(contact.Account_Name);
    const plain = mailAsCrmText(message, body).text.trim();
    const name = message.subject?.trim() || `E-Mail von ${message.from?.name?.trim() || message.from?.address || ''}`;
    const id = await this.write('POST', '/Deals', {
      Deal_Name: cut(name, 120),
      Stage: await this.firstStage(),
      Closing_Date: crmDay(30),
      Contact_Name: { id: target.id },
      ...(account ? { Account_Name: { id: account } } : {}),
      ...(plain ? { Description: plain.length > 2000 ? plain.slice(0, 1999) + '…' : plain } : {}),
    });
    return { id, url: await this.link('Deals', id) };
  }

  async dueTasks(days = 7): Promise<CrmTaskList> {
    const user = await this.ownUser();
    const until = crmDay(days);
    const found = await this.search(
      'Tasks',
      { criteria: `((Owner:equals:${user})and(Status:not_equal:Completed)and(Due_Date:less_equal:${until}))` },
      'Subject,Due_Date,Status,Priority,Description,Owner,What_Id,Who_Id',
      200,
    );
    const kept = found.filter((row) => {
      const due = text(row.Due_Date).slice(0, 10);
      const owner = lookupId(row.Owner);
      return due !== '' && due <= until && text(row.Status) !== 'Completed' && (owner === '' || owner === user);
    });
    const tasks: CrmTask[] = await Promise.all(
      kept.map(async (row) => {
        const id = text(row.id);
        const related = [lookupName(row.Who_Id), lookupName(row.What_Id)].filter(Boolean).join(' · ');
        const kind = text(row.Priority);
        return {
          id,
          subject: text(row.Subject) || 'Aufgabe',
          due_on: text(row.Due_Date).slice(0, 10),
          ...(kind ? { kind } : {}),
          note: crmNoteText(text(row.Description)),
          ...(related ? { related } : {}),
          url: await this.link('Tasks', id),
        };
      }),
    );
    return dueTaskSummary(tasks);
  }

  async completeTask(taskId: CrmId, feedback?: string): Promise<void> {
    const id = String(taskId);
    await this.write('PUT', `/Tasks/${id}`, { Status: 'Completed' });
    const note = (feedback ?? '').trim();
    if (note !== '') await this.write('POST', '/Notes', { Note_Title: 'Erledigt', Note_Content: note, Parent_Id: { module: { api_name: 'Tasks' }, id } });
  }

  /** The account of a company name: the one of that name, else a new one. */
  private async account(draft: ContactDraft): Promise<string> {
    const company = draft.company!;
    const hits = await this.search('Accounts', { criteria: `(Account_Name:equals:${criteriaValue(company)})` }, 'Account_Name', 10);
    const same = hits.find((row) => text(row.Account_Name).toLowerCase() === company.trim().toLowerCase());
    if (same) return text(same.id);
    return this.write(
      'POST',
      '/Accounts',
      dropEmpty({ Account_Name: company, Website: draft.website, Billing_Street: draft.street, Billing_Code: draft.postalCode, Billing_City: draft.city, Billing_Country: draft.country }),
    );
  }

  async saveContact(input: ContactDraft): Promise<SavedContact> {
    const draft = normalizeContactDraft(input);
    const address = draft.emails[0];
    const person = dropEmpty({
      First_Name: draft.firstName, Last_Name: draft.lastName, Salutation: salutation(draft.salutation), Phone: draft.phone, Mobile: draft.mobile, Title: draft.jobTitle,
    }) as Record<string, string>;
    const mailing = dropEmpty({ Mailing_Street: draft.street, Mailing_Zip: draft.postalCode, Mailing_City: draft.city, Mailing_Country: draft.country }) as Record<string, string>;
    const existing = address ? await this.person('Contacts', address) : null;

    if (!existing) {
      const accountId = draft.company ? await this.account(draft) : '';
      if (!person.Last_Name) {
        person.Last_Name = draft.firstName || draft.company || address?.split('@')[0] || contactDisplayName(draft);
        delete person.First_Name;
      }
      const id = await this.write('POST', '/Contacts', { ...person, ...(address ? { Email: address } : {}), ...(accountId ? { Account_Name: { id: accountId } } : {}), ...mailing });
      return { id, created: true, url: await this.link('Contacts', id) };
    }

    const id = text(existing.id);
    const fields = [...PERSON, 'Account_Name', ...MAILING].join(',');
    const record = rows((await this.request(`/Contacts/${id}`, { fields })).data)[0] ?? {};
    const changes: Row = {};
    for (const [field, value] of Object.entries(person)) if (text(record[field]) !== value) changes[field] = value;
    if (!lookupId(record.Account_Name) && draft.company) changes.Account_Name = { id: await this.account(draft) };
    const stored = MAILING.filter((field) => text(record[field]) !== '');
    if (stored.length === 0) Object.assign(changes, mailing);
    else if ((draft.street || (draft.postalCode && draft.city)) && MAILING.some((field) => (mailing[field] ?? '') !== text(record[field]))) {
      Object.assign(changes, {
        Mailing_Street: draft.street ?? null,
        Mailing_Zip: draft.postalCode ?? null,
        Mailing_City: draft.city ?? null,
        Mailing_Country: draft.country ?? (text(record.Mailing_Country) || null),
      });
    }
    if (Object.keys(changes).length > 0) await this.write('PUT', `/Contacts/${id}`, changes);
    return { id, created: false, url: await this.link('Contacts', id) };
  }
}

/**
 * corvida, a CRM: contacts through its caller-id search, open deals from a
 * contact's timeline, filed mails and notes as activities, deals from a
 * mail, the due list, and saved contacts with their phones (at most 10).
 * Beyond the common abilities it serves the corvida pane: the deal stages,
 * the open deals (up to three pages by cursor), moving a deal on (with its
 * version as If-Match when the deal carries one, so a board that is out of
 * date cannot move a deal back), the open tickets and the people search.
 * Every create carries an Idempotency-Key "qvl-<kind>-<hash>-<length>"
 * whose hash is the first 16 hex digits of the SHA-256 of the request's
 * source text, so a retried create is refused with 409 (a duplicate) while
 * two different mails never share a key. A contact is changed with its
 * version as If-Match, so a change made meanwhile is not overwritten.
 */
import { endpoint } from '../../../core/endpoints.ts';
import type { MailBody, MailMessage } from '../../../store/types.ts';
import { markText } from '../../../core/errors.ts';
import { crmFetch, serviceError, type CrmFetchOptions } from '../crmFetch.ts';
import { dropEmpty, mailAsCrmText, mailSubject, normalizeContactDraft } from '../helpers.ts';
import type { ConnectorFetch, ContactDraft, CreatedRecord, CrmConnector, CrmContact, CrmContactHit, CrmId, CrmNote, CrmRecordLink, CrmTask, CrmTaskList, SavedContact } from '../types.ts';

type Row = Record<string, unknown>;

const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : typeof value === 'number' ? String(value) : '');
const rows = (value: unknown): Row[] => (Array.isArray(value) ? (value as Row[]).filter((row) => typeof row === 'object' && row !== null) : []);
const enc = encodeURIComponent;
const MAX_PHONES = 10;

export const TEXT_DEAL_EXISTS = markText('Zu dieser Mail gibt es in corvida schon einen Deal.');
export const TEXT_DEAL_CHANGED = markText('Die Verkaufschance wurde inzwischen in corvida geändert – bitte neu laden.');

/** A deal as corvida gives it; fields not named here pass through. */
export interface CorvidaDeal {
  id: string;
  title: string;
  stage: string;
  /** In cents. */
  value_amount?: number;
  value_currency?: string;
  next_action_at?: string;
  status: string;
  version?: number | string;
  url: string;
  [field: string]: unknown;
}

export interface CorvidaTicket {
  id: string;
  subject: string;
  number?: string;
  impact?: string;
  opened_at?: string;
  closed_at?: string | null;
  url: string;
  [field: string]: unknown;
}

export interface CorvidaPerson {
  id: string;
  name: string;
  given_name?: string;
  family_name?: string;
  email?: string;
  phones: string[];
  position?: string;
  organization?: { name?: string } | null;
  deeplink?: string;
  url: string;
  [field: string]: unknown;
}

/** Where a deal goes: won, lost, a stage by name, or (none) the next stage. */
export type DealTarget = 'won' | 'lost' | string;

const DEAL_PAGES = 3;

/** The idempotency key of a create: kind, the first 16 hex digits of the source text's SHA-256, and its length. */
export async function idempotencyKey(kind: string, source: string): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(source)));
  const hex = Array.from(digest.slice(0, 8), (byte) => byte.toString(16).padStart(2, '0')).join('');
  return `qvl-${kind}-${hex}-${source.length}`;
}

/** A number as compared: digits and "+" only, then without "+", "00", or with "49" for a leading "0". */
export function phoneKey(number: string): string {
  const kept = number.replace(/[^\d+]/g, '');
  if (kept.startsWith('+')) return kept.slice(1);
  if (kept.startsWith('00')) return kept.slice(2);
  if (kept.startsWith('0')) return '49' + kept.slice(1);
  return kept;
}

const phoneOf = (value: unknown): string => (typeof value === 'object' && value !== null ? text((value as Row).number) : text(value));

export class CorvidaConnector implements CrmConnector {
  readonly label = 'corvida';
  readonly kind = 'corvida';
  private readonly key: string;

  constructor(
    key: string,
    private readonly fetcher: ConnectorFetch,
  ) {
    this.key = key.trim();
    if (this.key === '') throw new Error('corvida: kein Zugangsschlüssel');
  }

  private base(): string {
    return endpoint('corvida').replace(/\/+$/, '');
  }

  private link(letter: 'k' | 'd' | 'v', id: string): string {
    return `${this.base()}/app/buero#${letter}=${enc(id)}`;
  }

  private async call(path: string, options: CrmFetchOptions = {}): Promise<Row> {
    const answer = await crmFetch(this.fetcher, this.label, this.base() + path, {
      ...options,
      headers: { Authorization: 'Bearer ' + this.key, 'X-Brennik-Purpose': 'mail-client', ...(options.headers ?? {}) },
    });
    return (answer ?? {}) as Row;
  }

  /** A create with its idempotency key; null when the service has already done it (409). */
  private async create(path: string, body: Row, kind: string, source: string): Promise<Row | null> {
    try {
      return await this.call(path, { method: 'POST', body, headers: { 'Idempotency-Key': await idempotencyKey(kind, source) } });
    } catch (err) {
      if ((err as { status?: number }).status === 409) return null;
      throw err;
    }
  }

  private mailSource(kind: string, extra: string, message: MailMessage): string {
    return `${kind}:${extra}:${message.internetMessageId || message.id}`;
  }

  async whoAmI(): Promise<string> {
    const answer = await this.call('/v1/caller-id');
    return text((answer.tenant as Row | undefined)?.name) || 'corvida';
  }

  private async hits(query: string, limit: number): Promise<Row[]> {
    const answer = await this.call(`/v1/caller-id/search?q=${enc(query)}&limit=${limit}`);
    return rows(answer.hits ?? answer.results ?? answer.data);
  }

  private async exact(address: string): Promise<Row | null> {
    const lower = address.toLowerCase();
    return (await this.hits(lower, 10)).find((hit) => text(hit.email).toLowerCase() === lower) ?? null;
  }

  private async contactDeals(contactId: string): Promise<CrmRecordLink[]> {
    const timeline = await this.call(`/v1/contacts/${enc(contactId)}/timeline`);
    const seen = new Set<string>();
    const deals: CrmRecordLink[] = [];
    for (const entry of [...rows(timeline.upcoming), ...rows(timeline.past)]) {
      const ref = (entry.ref ?? {}) as Row;
      const id = text(ref.id);
      if (text(ref.type) !== 'deal' || id === '' || seen.has(id)) continue;
      seen.add(id);
      deals.push({ id, name: text(entry.title), url: this.link('d', id) });
      if (deals.length >= 5) break;
    }
    return deals;
  }

  private contactUrl(hit: Row): string {
    return text(hit.deeplink) || this.link('k', text(hit.id));
  }

  async findContact(email: string): Promise<CrmContact | null> {
    const address = email.trim();
    if (address === '') return null;
    const hit = await this.exact(address);
    if (!hit) return null;
    const id = text(hit.id);
    const openLeads = await this.contactDeals(id).catch(() => []);
    const name = text(hit.name) || [text(hit.given_name), text(hit.family_name)].filter(Boolean).join(' ') || address;
    const contact: CrmContact = { partnerId: id, name, email: text(hit.email) || address, url: this.contactUrl(hit), openLeads };
    const company = text((hit.organization as Row | null)?.name);
    if (company && company !== name) contact.companyName = company;
    const phone = phoneOf(rows(hit.phones)[0] ?? (Array.isArray(hit.phones) ? hit.phones[0] : ''));
    if (phone) contact.phone = phone;
    if (text(hit.position)) contact.jobTitle = text(hit.position);
    return contact;
  }

  async searchContacts(query: string, limit = 8): Promise<CrmContactHit[]> {
    const q = query.trim();
    if (q.length < 2) return [];
    return (await this.hits(q, Math.min(limit, 25)))
      .filter((hit) => text(hit.email) !== '')
      .map((hit) => ({
        name: text(hit.name) || [text(hit.given_name), text(hit.family_name)].filter(Boolean).join(' ') || text(hit.email),
        email: text(hit.email),
        companyName: text((hit.organization as Row | null)?.name) || null,
        url: this.contactUrl(hit),
      }));
  }

  async logEmail(partnerId: CrmId, message: MailMessage, body?: MailBody): Promise<{ duplicate: boolean }> {
    const id = text(partnerId);
    const request = {
      type: 'email',
      occurred_at: message.receivedAt,
      contact_id: id,
      direction: message.folderId?.endsWith(':sent') ? 'outbound' : 'inbound',
      summary: `${message.subject ?? ''}\n\n${mailAsCrmText(message, body).text}`.slice(0, 8000),
    };
    const created = await this.create('/v1/activities', request, 'mail', this.mailSource('mail', id, message));
    return { duplicate: created === null };
  }

  async logNote(partnerId: CrmId, note: CrmNote): Promise<void> {
    const request = { type: 'meeting', occurred_at: note.at, contact_id: text(partnerId), summary: `${note.subject}\n\n${note.text}`.slice(0, 8000) };
    // A repeated note (409) is already there: nothing to do.
    await this.create('/v1/activities', request, 'note', 'note:' + JSON.stringify(request));
  }

  async createLead(partnerId: CrmId, message: MailMessage): Promise<CreatedRecord> {
    const created = await this.create('/v1/deals', { title: mailSubject(message), status: 'open' }, 'deal', this.mailSource('deal', '', message));
    if (!created) throw serviceError(TEXT_DEAL_EXISTS, {}, 409);
    const dealId = text(created.id);
    await this.call(`/v1/deals/${enc(dealId)}/contacts/${enc(text(partnerId))}`, { method: 'PUT', body: { role: 'entscheidet' } }).catch(() => undefined);
    return { id: dealId, url: this.link('d', dealId) };
  }

  async dueTasks(days = 7): Promise<CrmTaskList> {
    let answer: Row;
    try {
      answer = await this.call(`/v1/tasks/due?days=${days}&mine=true`);
    } catch (err) {
      // Keys without a user of their own refuse "mine": all due tasks then.
      if ((err as { status?: number }).status !== 422) throw err;
      answer = await this.call(`/v1/tasks/due?days=${days}`);
    }
    const data = rows(answer.tasks ?? answer.data).map((task): CrmTask => {
      const related = text(task.contact_name) || text(task.organization_name) || text(task.deal_title);
      const url = text(task.deal_id) ? this.link('d', text(task.deal_id)) : text(task.contact_id) ? this.link('k', text(task.contact_id)) : undefined;
      return {
        ...task,
        id: text(task.id),
        subject: text(task.subject) || text(task.title),
        due_on: text(task.due_on).slice(0, 10),
        note: text(task.note) || null,
        ...(related ? { related } : {}),
        ...(url ? { url } : {}),
      };
    });
    return { summary: text(answer.summary), data };
  }

  /** The stage names in the service's order. */
  async dealStages(): Promise<string[]> {
    const answer = await this.call('/v1/deals/stages');
    const stages = Array.isArray(answer.stages) ? (answer.stages as unknown[]) : [];
    return stages.map((stage) => (typeof stage === 'object' && stage !== null ? text((stage as Row).name) : text(stage))).filter((name) => name !== '');
  }

  /** The open deals, at most three pages of 100. */
  async openDeals(): Promise<CorvidaDeal[]> {
    const found: CorvidaDeal[] = [];
    let cursor = '';
    for (let page = 0; page < DEAL_PAGES; page++) {
      const answer = await this.call('/v1/deals?limit=100' + (cursor ? '&cursor=' + enc(cursor) : ''));
      for (const deal of rows(answer.deals ?? answer.data)) {
        if (text(deal.status) !== 'open') continue;
        const id = text(deal.id);
        found.push({ ...deal, id, title: text(deal.title), stage: text(deal.stage), status: 'open', url: this.link('d', id) });
      }
      cursor = text(answer.next_cursor);
      if (cursor === '') break;
    }
    return found;
  }

  /**
   * Moves a deal to a stage, to won or lost (with a reason), or without a
   * target to its next stage. A deal read with its version is moved only
   * while corvida still holds that version.
   */
  async advanceDeal(dealId: CrmId, to?: DealTarget, reason?: string, version?: number | string): Promise<void> {
    const body: Row = to ? { to, ...(reason ? { reason } : {}) } : {};
    const stamp = version === undefined ? '' : text(version);
    try {
      await this.call(`/v1/deals/${enc(text(dealId))}/advance`, { method: 'POST', body, ...(stamp ? { headers: { 'If-Match': `W/"v${stamp}"` } } : {}) });
    } catch (err) {
      if ((err as { status?: number }).status === 412) throw serviceError(TEXT_DEAL_CHANGED, {}, 412);
      throw err;
    }
  }

  /** The tickets not yet closed, the newest first. */
  async openTickets(): Promise<CorvidaTicket[]> {
    const answer = await this.call('/v1/tickets?limit=200');
    return rows(answer.tickets ?? answer.data)
      .filter((ticket) => !ticket.closed_at)
      .map((ticket): CorvidaTicket => {
        const id = text(ticket.id);
        return { ...ticket, id, subject: text(ticket.subject), url: this.link('v', id) };
      })
      .sort((a, b) => text(b.opened_at).localeCompare(text(a.opened_at)));
  }

  /** People by name, company or address (at most 25). */
  async findPeople(query: string): Promise<CorvidaPerson[]> {
    const q = query.trim();
    if (q.length < 2) return [];
    return (await this.hits(q, 25)).map((hit): CorvidaPerson => ({
      ...hit,
      id: text(hit.id),
      name: text(hit.name),
      phones: (Array.isArray(hit.phones) ? (hit.phones as unknown[]) : []).map(phoneOf).filter((number) => number !== ''),
      url: this.contactUrl(hit),
    }));
  }

  async completeTask(taskId: CrmId, feedback?: string): Promise<void> {
    await this.call(`/v1/tasks/${enc(text(taskId))}/complete`, { method: 'POST', body: feedback ? { note: feedback } : {} });
  }

  private async organization(name: string): Promise<string | null> {
    try {
      const found = rows((await this.call(`/v1/search?q=${enc(name)}&limit=10`)).results).find((r) => text(r.type) === 'organization' && text(r.title).toLowerCase() === name.toLowerCase());
      if (found) return text(found.id);
      const body = { name };
      const created = await this.create('/v1/organizations', body, 'org', 'org:' + JSON.stringify(body));
      return created ? text(created.id) : null;
    } catch {
      return null;
    }
  }

  async saveContact(input: ContactDraft): Promise<SavedContact> {
    const draft = normalizeContactDraft(input);
    const hit = draft.emails[0] ? await this.exact(draft.emails[0]) : null;
    const stored = hit ? await this.call(`/v1/contacts/${enc(text(hit.id))}`) : null;
    const orgId = draft.company && !text(stored?.organization_id) ? await this.organization(draft.company) : null;
    const fields = dropEmpty({
      salutation: draft.salutation,
      given_name: draft.firstName,
      family_name: draft.lastName,
      email: draft.emails[0],
      position: draft.jobTitle,
      organization_id: orgId ?? undefined,
    }) as Row;
    const phones = [...(draft.phone ? [{ number: draft.phone, type: 'work' }] : []), ...(draft.mobile ? [{ number: draft.mobile, type: 'mobile' }] : [])];
    if (!hit || !stored) {
      if (!fields.family_name) {
        fields.family_name = text(fields.given_name) || draft.company || draft.emails[0] || '?';
        delete fields.given_name;
      }
      const body = { ...fields, ...(phones.length > 0 ? { phones } : {}) };
      const created = await this.create('/v1/contacts', body, 'contact', 'contact:' + JSON.stringify(body));
      const id = text(created?.id);
      return { id, created: true, url: text(created?.deeplink) || text(created?.link) || this.link('k', id) };
    }
    const id = text(hit.id);
    if (Object.keys(fields).length > 0) {
      await this.call(`/v1/contacts/${enc(id)}`, { method: 'PATCH', body: fields, headers: { 'If-Match': `W/"v${text(stored.version)}"` } });
    }
    if (phones.length > 0) {
      const existing: Row[] = rows((await this.call(`/v1/contacts/${enc(id)}/phones`)).phones).map((p) => ({ ...p, type: text(p.type) || 'work' }));
      const known = new Set(existing.map((p) => phoneKey(text(p.number))));
      const added = phones.filter((p) => !known.has(phoneKey(p.number)));
      if (added.length > 0) {
        const all = [...existing, ...added].slice(0, Math.max(existing.length, MAX_PHONES));
        if (all.length > existing.length) await this.call(`/v1/contacts/${enc(id)}/phones`, { method: 'PUT', body: { phones: all } });
      }
    }
    return { id, created: false, url: this.contactUrl(hit) };
  }
}

/**
 * `GraphContacts`: the server address book of a Microsoft 365 account over
 * Graph (contact folders with their child folders, contacts, photos). Its
 * own small request path: throttling and server failures are retried after
 * the Retry-After (at most 30 s, at most three times), every listing
 * follows "@odata.nextLink", and, as in the mail back-end, the token goes
 * only to the Graph origin.
 */
import { TransientError, markText, withText } from '../../core/errors.ts';
import { abortableSleep } from './batch.ts';
import { graphRoot, providerError } from './connector.ts';
import { contactHits, type Contact, type ContactFields, type ContactHit, type ContactSource } from '../contactModel.ts';

export type { Contact, ContactHit, ContactSource } from '../contactModel.ts';

export const TEXT_CONTACTS_THROTTLED = markText('Microsoft drosselt gerade die Anfragen – der Abgleich wird gleich automatisch wiederholt.');
export const TEXT_NETWORK = markText('Netzwerkfehler: {details}');
const MAX_RETRIES = 3;
const MAX_WAIT_MS = 30_000;

export const CONTACT_FIELDS = [
  'id', 'title', 'givenName', 'surname', 'displayName', 'companyName', 'jobTitle', 'emailAddresses', 'businessPhones',
  'homePhones', 'mobilePhone', 'businessAddress', 'homeAddress', 'businessHomePage', 'birthday', 'personalNotes',
  'createdDateTime', 'lastModifiedDateTime',
].join(',');

interface GraphAddress {
  street?: string;
  city?: string;
  postalCode?: string;
  countryOrRegion?: string;
}

export interface GraphContact {
  id: string;
  title?: string;
  givenName?: string;
  surname?: string;
  displayName?: string;
  companyName?: string;
  jobTitle?: string;
  emailAddresses?: { address?: string; name?: string }[];
  businessPhones?: string[];
  homePhones?: string[];
  mobilePhone?: string;
  businessAddress?: GraphAddress;
  homeAddress?: GraphAddress;
  businessHomePage?: string;
  birthday?: string;
  personalNotes?: string;
  createdDateTime?: string;
  lastModifiedDateTime?: string;
}

export function mapGraphContact(c: GraphContact, folderId: string, now = new Date().toISOString()): Contact {
  const address = c.businessAddress?.street || c.businessAddress?.city ? c.businessAddress : c.homeAddress;
  const firstName = (c.givenName ?? '').trim();
  let lastName = (c.surname ?? '').trim();
  if (!firstName && !lastName && c.displayName && !c.companyName) lastName = c.displayName.trim();
  const contact: Contact = {
    id: 'ms:' + c.id,
    firstName,
    lastName,
    emails: (c.emailAddresses ?? []).map((e) => (e.address ?? '').trim().toLowerCase()).filter((e) => e !== ''),
    createdAt: c.createdDateTime ?? now,
    updatedAt: c.lastModifiedDateTime ?? now,
    source: { provider: 'microsoft', folderId, remoteId: c.id },
  };
  const optional: [keyof Contact, string | undefined][] = [
    ['salutation', c.title],
    ['company', c.companyName],
    ['jobTitle', c.jobTitle],
    ['phone', c.businessPhones?.[0] ?? c.homePhones?.[0]],
    ['mobile', c.mobilePhone],
    ['street', address?.street],
    ['postalCode', address?.postalCode],
    ['city', address?.city],
    ['country', address?.countryOrRegion],
    ['website', c.businessHomePage],
    ['birthday', c.birthday?.slice(0, 10)],
    ['notes', c.personalNotes],
  ];
  for (const [key, value] of optional) if (value) (contact as unknown as Record<string, string>)[key] = value;
  return contact;
}

export function graphContactBody(contact: ContactFields): Record<string, unknown> {
  const display = [contact.firstName, contact.lastName].filter((p) => p).join(' ') || contact.company || contact.emails[0] || '';
  const or = (value: string | undefined) => value || null;
  return {
    title: or(contact.salutation),
    givenName: or(contact.firstName),
    surname: or(contact.lastName),
    companyName: or(contact.company),
    jobTitle: or(contact.jobTitle),
    mobilePhone: or(contact.mobile),
    businessHomePage: or(contact.website),
    personalNotes: or(contact.notes),
    displayName: display,
    emailAddresses: contact.emails.map((address) => ({ address, name: display || address })),
    businessPhones: contact.phone ? [contact.phone] : [],
    businessAddress: { street: or(contact.street), city: or(contact.city), postalCode: or(contact.postalCode), countryOrRegion: or(contact.country) },
    birthday: contact.birthday ? contact.birthday + 'T12:00:00Z' : null,
  };
}

type FetchFn = (url: string, init?: RequestInit) => Promise<Response>;
type Sleep = (ms: number) => Promise<void>;

export class GraphContacts {
  readonly kind = 'graph';
  readonly provider = 'microsoft' as const;
  private readonly fetchFn: FetchFn;

  constructor(
    readonly token: () => Promise<string>,
    fetchFn?: FetchFn,
    private readonly sleep: Sleep = (ms) => abortableSleep(ms),
  ) {
    this.fetchFn = fetchFn ?? ((url, init) => fetch(url, init));
  }

  private url(path: string): string {
    if (!/^http/i.test(path)) return graphRoot() + path;
    if (new URL(path).origin !== new URL(graphRoot()).origin) throw providerError(0, 'foreign link', false);
    return path;
  }

  private async once<T>(method: string, path: string, body?: unknown): Promise<T | undefined> {
    let answer: Response;
    try {
      const init: RequestInit = { method, headers: { Authorization: 'Bearer ' + (await this.token()), 'Content-Type': 'application/json' } };
      if (body !== undefined) init.body = JSON.stringify(body);
      answer = await this.fetchFn(this.url(path), init);
    } catch (err) {
      if (err instanceof TransientError) throw err;
      throw withText(new TransientError(TEXT_NETWORK), TEXT_NETWORK, { details: err instanceof Error ? err.message : String(err) });
    }
    const { status } = answer;
    if (status === 429 || status >= 500) {
      const header = Number(answer.headers.get('retry-after'));
      const retry = Number.isFinite(header) && header > 0 ? header * 1000 : status === 429 || status === 503 ? 5000 : undefined;
      throw withText(new TransientError(TEXT_CONTACTS_THROTTLED, retry), TEXT_CONTACTS_THROTTLED);
    }
    const text = await answer.text().catch(() => '');
    if (!answer.ok) throw providerError(status, text.slice(0, 300), false);
    if (status === 204 || text.trim() === '') return undefined;
    return JSON.parse(text) as T;
  }

  /** One request, retried after a throttling answer's wait (at most 30 s, three times). */
  async request<T>(method: string, path: string, body?: unknown): Promise<T | undefined> {
    for (let attempt = 0; ; attempt++) {
      try {
        return await this.once<T>(method, path, body);
      } catch (err) {
        const retry = err instanceof TransientError ? err.retryAfterMs : undefined;
        if (retry === undefined || attempt >= MAX_RETRIES) throw err;
        await this.sleep(Math.min(retry, MAX_WAIT_MS));
      }
    }
  }

  async all<T>(path: string): Promise<T[]> {
    const found: T[] = [];
    let next: string | undefined = path;
    while (next) {
      const page: { value?: T[]; '@odata.nextLink'?: string } | undefined = await this.request('GET', next);
      found.push(...(page?.value ?? []));
      next = page?.['@odata.nextLink'];
    }
    return found;
  }

  async listFolders(defaultName = 'Kontakte'): Promise<{ id: string; name: string; parentId?: string }[]> {
    const folders: { id: string; name: string; parentId?: string }[] = [{ id: 'default', name: defaultName }];
    const queue = (await this.all<{ id: string; displayName?: string }>('/me/contactFolders?$top=100')).map((f) => ({ id: f.id, name: f.displayName ?? '' }));
    folders.push(...queue);
    for (let i = 0; i < queue.length; i++) {
      const parent = queue[i]!;
      let children: { id: string; displayName?: string }[] = [];
      try {
        children = await this.all('/me/contactFolders/' + encodeURIComponent(parent.id) + '/childFolders?$top=100');
      } catch {
        children = [];
      }
      for (const child of children) {
        const entry = { id: child.id, name: child.displayName ?? '', parentId: parent.id };
        queue.push(entry);
        folders.push(entry);
      }
    }
    return folders;
  }

  private folderPath(folderId: string): string {
    return folderId === 'default' ? '/me/contacts' : '/me/contactFolders/' + encodeURIComponent(folderId) + '/contacts';
  }

  async listContacts(folderId: string): Promise<Contact[]> {
    const list = await this.all<GraphContact>(this.folderPath(folderId) + '?$top=500&$select=' + CONTACT_FIELDS);
    return list.map((c) => mapGraphContact(c, folderId));
  }

  async create(folderId: string, contact: ContactFields): Promise<Contact> {
    const created = await this.request<GraphContact>('POST', this.folderPath(folderId), graphContactBody(contact));
    return mapGraphContact(created!, folderId);
  }

  async update(source: ContactSource, contact: ContactFields): Promise<Contact> {
    const updated = await this.request<GraphContact>('PATCH', '/me/contacts/' + encodeURIComponent(source.remoteId), graphContactBody(contact));
    return mapGraphContact(updated!, source.folderId);
  }

  async remove(source: ContactSource): Promise<void> {
    await this.request('DELETE', '/me/contacts/' + encodeURIComponent(source.remoteId));
  }

  async getPhoto(source: ContactSource): Promise<Blob | null> {
    const answer = await this.fetchFn(this.url('/me/contacts/' + encodeURIComponent(source.remoteId) + '/photo/$value'), {
      headers: { Authorization: 'Bearer ' + (await this.token()) },
    });
    if (answer.status === 404) return null;
    if (!answer.ok) throw providerError(answer.status, '', false);
    return answer.blob();
  }

  async setPhoto(source: ContactSource, image: Blob): Promise<void> {
    const answer = await this.fetchFn(this.url('/me/contacts/' + encodeURIComponent(source.remoteId) + '/photo/$value'), {
      method: 'PUT',
      headers: { Authorization: 'Bearer ' + (await this.token()), 'Content-Type': image.type || 'image/jpeg' },
      body: await image.arrayBuffer(),
    });
    if (!answer.ok) throw providerError(answer.status, (await answer.text().catch(() => '')).slice(0, 200), false);
  }

  /** Hits of the default address book whose name or address contains the text. */
  async search(text: string): Promise<ContactHit[]> {
    return text.trim() ? contactHits(await this.listContacts('default'), text) : [];
  }
}

/** The addresses of contacts whose name or address contains the text (any case). */

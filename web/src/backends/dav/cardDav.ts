/**
 * The address book over a CardDAV server: the address books of the home,
 * their vCards through addressbook-query, and create, change and delete of
 * vCard resources guarded by their ETags.
 *
 * A change is written into the card the server holds: only the properties
 * of the fields that were edited are replaced, so a photo, further numbers,
 * addresses and properties this program does not read stay on the card.
 */
import { foldLine, readContentLines } from '../../calendar/model/icsCodec.ts';
import type { Contact, ContactFields, ContactFolder, ContactSource } from '../../contacts/model/contact.ts';
import type { RemoteContacts } from '../../contacts/model/contactStore.ts';
import { buildVCard, parseVCard } from '../../contacts/model/vcard.ts';
import { markText, withText } from '../../core/errors.ts';
import { DavClient, DavStatusError, hasElement, unescapeXml, type DavFetch } from './davClient.ts';

const TEXT_CONTACT_CHANGED = markText('Der Kontakt wurde inzwischen woanders geändert – bitte neu laden.');
const TEXT_DAV_BOOK_PHOTO = markText('Fotos für diese Kontakte bitte beim Anbieter ändern.');
const TEXT_BOOK = markText('Kontakte');

function randomName(): string {
  let out = '';
  for (let i = 0; i < 8; i++) out += Math.floor(Math.random() * 36).toString(36);
  return Date.now().toString(36) + '-' + out;
}

function unfold(text: string): string[] {
  return text
    .replace(/\r?\n[ \t]/g, '')
    .split(/\r?\n|\r/)
    .filter((line) => line.trim() !== '');
}

const nameOf = (line: string) => (readContentLines(line)[0]?.name ?? '').toUpperCase();
const valueOf = (line: string) => (readContentLines(line)[0]?.value ?? '').trim().replace(/^tel:/i, '');

type Field = keyof ContactFields;

/** Which stored lines a field owns: all of a property, or the one line that carried the old value. */
const FIELD_LINES: { fields: Field[]; props: string[]; firstOnly?: boolean; only?: (line: string, old: ContactFields) => boolean }[] = [
  { fields: ['firstName', 'lastName', 'salutation'], props: ['N', 'FN'] },
  { fields: ['company'], props: ['ORG'] },
  { fields: ['jobTitle'], props: ['TITLE'] },
  { fields: ['birthday'], props: ['BDAY'] },
  { fields: ['notes'], props: ['NOTE'] },
  { fields: ['street', 'city', 'postalCode', 'country'], props: ['ADR'], firstOnly: true },
  { fields: ['website'], props: ['URL'], only: (line, old) => valueOf(line) === (old.website ?? '') },
  { fields: ['phone'], props: ['TEL'], only: (line, old) => valueOf(line) === (old.phone ?? '') },
  { fields: ['mobile'], props: ['TEL'], only: (line, old) => valueOf(line) === (old.mobile ?? '') },
];

function same(a: unknown, b: unknown): boolean {
  return JSON.stringify(a ?? '') === JSON.stringify(b ?? '');
}

/** The fetched card with the edited fields written from `fields`; everything else as stored. */
function mergeVCard(stored: string, uid: string, fields: ContactFields): string {
  const old = parseVCard(stored);
  let lines = unfold(stored);
  const fresh = unfold(buildVCard(uid, fields));
  const end = () => Math.max(0, lines.findIndex((line) => line.trim().toUpperCase() === 'END:VCARD'));
  const insert = (added: string[]) => {
    const at = end();
    lines = [...lines.slice(0, at), ...added, ...lines.slice(at)];
  };
  for (const group of FIELD_LINES) {
    if (group.fields.every((field) => same(old[field], fields[field]))) continue;
    const field = group.fields[0]!;
    const firstAdr = lines.findIndex((line) => nameOf(line) === 'ADR');
    const owned = (line: string, index: number) => {
      if (!group.props.includes(nameOf(line))) return false;
      if (group.firstOnly) return index === firstAdr;
      return !group.only || (!!old[field] && group.only(line, old));
    };
    lines = lines.filter((line, index) => !owned(line, index));
    // The new lines of this field: for numbers the one line of that kind.
    const wanted = fresh.filter((line) => {
      if (!group.props.includes(nameOf(line))) return false;
      if (field === 'phone') return /WORK/i.test(line) && valueOf(line) === (fields.phone ?? '');
      if (field === 'mobile') return /CELL/i.test(line) && valueOf(line) === (fields.mobile ?? '');
      return true;
    });
    insert(wanted);
  }
  if (!same(old.emails, fields.emails)) {
    const storedEmails = new Map(lines.filter((line) => nameOf(line) === 'EMAIL').map((line) => [valueOf(line).toLowerCase(), line]));
    lines = lines.filter((line) => nameOf(line) !== 'EMAIL');
    insert(fresh.filter((line) => nameOf(line) === 'EMAIL').map((line) => storedEmails.get(valueOf(line).toLowerCase()) ?? line));
  }
  lines = lines.filter((line) => nameOf(line) !== 'REV');
  insert(fresh.filter((line) => nameOf(line) === 'REV'));
  return lines.map(foldLine).join('\r\n') + '\r\n';
}

export class CardDavContacts implements RemoteContacts {
  readonly kind = 'dav';
  readonly provider = 'carddav' as const;
  readonly client: DavClient;
  private readonly etags = new Map<string, string>();

  constructor(
    readonly home: string,
    user: string,
    password: string,
    fetcher: DavFetch,
  ) {
    this.client = new DavClient(user, password, fetcher, [home]);
  }

  async listFolders(): Promise<ContactFolder[]> {
    const found = await this.client.propfind(this.home, '1', ['d:resourcetype', 'd:displayname']);
    const out: ContactFolder[] = [];
    for (const entry of found) {
      if (!hasElement(entry.props.resourcetype, 'addressbook')) continue;
      const name = unescapeXml(entry.props.displayname ?? '').trim() || entry.href.replace(/\/+$/, '').split('/').pop() || TEXT_BOOK;
      try {
        out.push({ id: this.client.resolve(this.home, entry.href), name });
      } catch {
        // An address book on another host is not followed.
      }
    }
    return out;
  }

  private contactOf(url: string, folderId: string, fields: ContactFields): Contact {
    const now = new Date().toISOString();
    return { ...fields, id: 'carddav:' + url, source: { provider: 'carddav', folderId, remoteId: url }, createdAt: now, updatedAt: now } as Contact;
  }

  async listContacts(folderId: string): Promise<Contact[]> {
    const body =
      '<?xml version="1.0" encoding="utf-8"?><card:addressbook-query xmlns:d="DAV:" xmlns:card="urn:ietf:params:xml:ns:carddav">' +
      '<d:prop><d:getetag/><card:address-data/></d:prop></card:addressbook-query>';
    const found = await this.client.report(folderId, body, '1');
    const out: Contact[] = [];
    for (const entry of found) {
      const data = entry.props['address-data'];
      if (!data) continue;
      let url: string;
      try {
        url = this.client.resolve(folderId, entry.href);
      } catch {
        continue;
      }
      const { uid: _uid, ...fields } = parseVCard(unescapeXml(data));
      const etag = unescapeXml(entry.props.getetag ?? '').trim();
      if (etag !== '') this.etags.set(url, etag);
      out.push(this.contactOf(url, folderId, fields));
    }
    return out;
  }

  private remember(url: string, answer: Response): void {
    const etag = answer.headers.get('etag');
    if (etag) this.etags.set(url, etag);
    else this.etags.delete(url);
  }

  async create(folderId: string, fields: ContactFields): Promise<Contact> {
    const name = randomName();
    const url = folderId.replace(/\/*$/, '/') + name + '.vcf';
    const answer = await this.client.request(url, 'PUT', buildVCard(name, fields), {
      'Content-Type': 'text/vcard; charset=utf-8',
      'If-None-Match': '*',
    });
    if (!answer.ok) throw new DavStatusError(answer.status, 'CardDAV');
    this.remember(url, answer);
    return this.contactOf(url, folderId, fields);
  }

  async update(source: ContactSource, fields: ContactFields): Promise<Contact> {
    const url = source.remoteId;
    const got = await this.client.request(url, 'GET');
    const stored = got.ok ? await got.text() : '';
    const fileName = decodeURIComponent(url.replace(/\/+$/, '').split('/').pop() ?? '').replace(/\.vcf$/i, '');
    const uid = (stored !== '' && parseVCard(stored).uid) || fileName;
    const etag = (got.ok && got.headers.get('etag')) || this.etags.get(url);
    const card = stored !== '' && /BEGIN:VCARD/i.test(stored) ? mergeVCard(stored, uid, fields) : buildVCard(uid, fields);
    const headers: Record<string, string> = { 'Content-Type': 'text/vcard; charset=utf-8' };
    if (etag) headers['If-Match'] = etag;
    const answer = await this.client.request(url, 'PUT', card, headers);
    if (answer.status === 412) throw withText(new Error(), TEXT_CONTACT_CHANGED);
    if (!answer.ok) throw new DavStatusError(answer.status, 'CardDAV');
    this.remember(url, answer);
    return this.contactOf(url, source.folderId, fields);
  }

  getPhoto(): Promise<Blob | null> {
    return Promise.resolve(null);
  }

  setPhoto(): Promise<void> {
    return Promise.reject(withText(new Error(), TEXT_DAV_BOOK_PHOTO));
  }

  async remove(source: ContactSource): Promise<void> {
    const etag = this.etags.get(source.remoteId);
    const answer = await this.client.request(source.remoteId, 'DELETE', undefined, etag ? { 'If-Match': etag } : {});
    if (!answer.ok && answer.status !== 404) throw new DavStatusError(answer.status, 'CardDAV');
    this.etags.delete(source.remoteId);
  }
}

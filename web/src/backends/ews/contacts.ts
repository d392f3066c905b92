/**
 * `EwsContacts`: the server address book of an Exchange account (contact
 * folders, contacts in pages of 500, create, update, remove) and the
 * company directory search behind the compose and calendar address
 * fields. The directory is asked through FindPeople; a server that refuses
 * it is asked through ResolveNames from then on, for the connection's life.
 */
import { NotFoundError, markText, withText } from '../../core/errors.ts';
import { contactHits, type Contact, type ContactFields, type ContactSource } from '../contactModel.ts';
import { deleteItems } from './changes.ts';
import { firstItem, getItems, isError } from './items.ts';
import { EwsError, extendedTagRef, extendedValue, fieldRef, folderRef, isEwsSchemaProblem, itemRef, readId, readMailbox, type EwsService } from './service.ts';
import { xmlChild, xmlChildren, xmlEscape, xmlText, type XmlElement } from './xml.ts';

export const TEXT_CONTACT_NOT_FOUND = markText('Kontakt nicht gefunden');

export interface ExchangeContactSource {
  provider: 'exchange';
  folderId: string;
  remoteId: string;
}

/** A directory or address-book hit. */
export interface ContactHit {
  name: string;
  address: string;
}

export type ExchangeContact = Omit<Contact, 'source'> & { source?: ExchangeContactSource };

const PROP_SALUTATION = 0x3a45;
const PAGE = 500;
const MAX_PAGES = 100;

const CONTACT_SHAPE =
  '<m:ItemShape><t:BaseShape>IdOnly</t:BaseShape><t:BodyType>Text</t:BodyType><t:AdditionalProperties>' +
  [
    'item:Body',
    'contacts:GivenName',
    'contacts:Surname',
    'contacts:DisplayName',
    'contacts:CompanyName',
    'contacts:JobTitle',
    'contacts:EmailAddresses',
    'contacts:PhoneNumbers',
    'contacts:PhysicalAddresses',
    'contacts:BusinessHomePage',
    'contacts:Birthday',
    'item:DateTimeCreated',
    'item:LastModifiedTime',
  ]
    .map(fieldRef)
    .join('') +
  extendedTagRef(PROP_SALUTATION, 'String') +
  '</t:AdditionalProperties></m:ItemShape>';

function entry(item: XmlElement, list: string, key: string): XmlElement | undefined {
  return xmlChildren(xmlChild(item, list), 'Entry').find((e) => e.attrs.Key === key);
}

export function mapContact(item: XmlElement, folderId: string, now = new Date().toISOString()): ExchangeContact | undefined {
  const remoteId = readId(item)?.id;
  if (!remoteId) return undefined;
  const text = (name: string) => xmlChild(item, name)?.text.trim() ?? '';
  const emails = ['EmailAddress1', 'EmailAddress2', 'EmailAddress3']
    .map((key) => (entry(item, 'EmailAddresses', key)?.text ?? '').replace(/^smtp:/i, '').trim().toLowerCase())
    .filter((address) => address.includes('@'));
  const firstName = text('GivenName');
  let lastName = text('Surname');
  if (!firstName && !lastName && !text('CompanyName')) lastName = text('DisplayName');
  const contact: ExchangeContact = {
    id: 'ews:' + remoteId,
    firstName,
    lastName,
    emails,
    createdAt: xmlChild(item, 'DateTimeCreated')?.text || now,
    updatedAt: xmlChild(item, 'LastModifiedTime')?.text || now,
    source: { provider: 'exchange', folderId, remoteId },
  };
  const business = entry(item, 'PhysicalAddresses', 'Business');
  const address = business && business.children.some((c) => c.text.trim() !== '') ? business : entry(item, 'PhysicalAddresses', 'Home');
  const phone = entry(item, 'PhoneNumbers', 'BusinessPhone')?.text.trim() || entry(item, 'PhoneNumbers', 'HomePhone')?.text.trim();
  const optional: [keyof ExchangeContact, string | undefined][] = [
    ['salutation', extendedValue(item, PROP_SALUTATION)?.trim()],
    ['company', text('CompanyName')],
    ['jobTitle', text('JobTitle')],
    ['phone', phone],
    ['mobile', entry(item, 'PhoneNumbers', 'MobilePhone')?.text.trim()],
    ['street', xmlText(address, 'Street')?.trim()],
    ['postalCode', xmlText(address, 'PostalCode')?.trim()],
    ['city', xmlText(address, 'City')?.trim()],
    ['country', xmlText(address, 'CountryOrRegion')?.trim()],
    ['website', text('BusinessHomePage')],
    ['birthday', text('Birthday').slice(0, 10)],
    ['notes', xmlChild(item, 'Body')?.text],
  ];
  for (const [key, value] of optional) if (value) (contact as unknown as Record<string, string>)[key] = value;
  return contact;
}

function fileAs(contact: ContactFields): string {
  return [contact.lastName, contact.firstName].filter((p) => p).join(', ') || contact.company || contact.emails[0] || '';
}

function displayName(contact: ContactFields): string {
  return [contact.firstName, contact.lastName].filter((p) => p).join(' ') || contact.company || contact.emails[0] || '';
}

const optionalTag = (name: string, value: string | undefined) => (value ? `<t:${name}>${xmlEscape(value)}</t:${name}>` : '');

function contactXml(contact: ContactFields): string {
  const emails = contact.emails.slice(0, 3);
  const address = [['Street', contact.street], ['City', contact.city], ['CountryOrRegion', contact.country], ['PostalCode', contact.postalCode]] as const;
  const hasAddress = address.some(([, v]) => v);
  const phones = [['BusinessPhone', contact.phone], ['MobilePhone', contact.mobile]] as const;
  return (
    '<t:Contact>' +
    (contact.notes ? `<t:Body BodyType="Text">${xmlEscape(contact.notes)}</t:Body>` : '') +
    (contact.salutation ? '<t:ExtendedProperty>' + extendedTagRef(PROP_SALUTATION, 'String') + `<t:Value>${xmlEscape(contact.salutation)}</t:Value></t:ExtendedProperty>` : '') +
    `<t:FileAs>${xmlEscape(fileAs(contact))}</t:FileAs>` +
    `<t:DisplayName>${xmlEscape(displayName(contact))}</t:DisplayName>` +
    optionalTag('GivenName', contact.firstName) +
    optionalTag('CompanyName', contact.company) +
    (emails.length > 0 ? '<t:EmailAddresses>' + emails.map((e, i) => `<t:Entry Key="EmailAddress${i + 1}">${xmlEscape(e)}</t:Entry>`).join('') + '</t:EmailAddresses>' : '') +
    (hasAddress ? '<t:PhysicalAddresses><t:Entry Key="Business">' + address.map(([k, v]) => optionalTag(k, v)).join('') + '</t:Entry></t:PhysicalAddresses>' : '') +
    (phones.some(([, v]) => v) ? '<t:PhoneNumbers>' + phones.map(([k, v]) => (v ? `<t:Entry Key="${k}">${xmlEscape(v)}</t:Entry>` : '')).join('') + '</t:PhoneNumbers>' : '') +
    (contact.birthday ? `<t:Birthday>${xmlEscape(contact.birthday.slice(0, 10))}T12:00:00Z</t:Birthday>` : '') +
    optionalTag('BusinessHomePage', contact.website) +
    optionalTag('JobTitle', contact.jobTitle) +
    optionalTag('Surname', contact.lastName) +
    '</t:Contact>'
  );
}

/** Set or delete one field of a contact. */
function fieldChange(uri: string, value: string | undefined, inner: (v: string) => string): string {
  if (!value) return '<t:DeleteItemField>' + uri + '</t:DeleteItemField>';
  return '<t:SetItemField>' + uri + '<t:Contact>' + inner(value) + '</t:Contact></t:SetItemField>';
}

function contactUpdates(contact: ContactFields): string {
  const updates: string[] = [];
  const plain = (name: string, path: string, value: string | undefined) =>
    updates.push(fieldChange(fieldRef(path), value, (v) => `<t:${name}>${xmlEscape(v)}</t:${name}>`));
  plain('GivenName', 'contacts:GivenName', contact.firstName);
  plain('Surname', 'contacts:Surname', contact.lastName);
  updates.push(fieldChange(fieldRef('contacts:DisplayName'), displayName(contact) || ' ', (v) => `<t:DisplayName>${xmlEscape(v.trim())}</t:DisplayName>`));
  updates.push(fieldChange(fieldRef('contacts:FileAs'), fileAs(contact) || ' ', (v) => `<t:FileAs>${xmlEscape(v.trim())}</t:FileAs>`));
  plain('CompanyName', 'contacts:CompanyName', contact.company);
  plain('JobTitle', 'contacts:JobTitle', contact.jobTitle);
  plain('BusinessHomePage', 'contacts:BusinessHomePage', contact.website);
  updates.push(fieldChange(fieldRef('contacts:Birthday'), contact.birthday, (v) => `<t:Birthday>${xmlEscape(v.slice(0, 10))}T12:00:00Z</t:Birthday>`));
  updates.push(fieldChange(fieldRef('item:Body'), contact.notes, (v) => `<t:Body BodyType="Text">${xmlEscape(v)}</t:Body>`));
  const salutationUri = extendedTagRef(PROP_SALUTATION, 'String');
  updates.push(fieldChange(salutationUri, contact.salutation, (v) => '<t:ExtendedProperty>' + salutationUri + `<t:Value>${xmlEscape(v)}</t:Value></t:ExtendedProperty>`));
  const indexed = (path: string, key: string) => `<t:IndexedFieldURI FieldURI="${path}" FieldIndex="${key}"/>`;
  [1, 2, 3].forEach((n) => {
    const key = 'EmailAddress' + n;
    updates.push(fieldChange(indexed('contacts:EmailAddress', key), contact.emails[n - 1], (v) => `<t:EmailAddresses><t:Entry Key="${key}">${xmlEscape(v)}</t:Entry></t:EmailAddresses>`));
  });
  for (const [key, value] of [['BusinessPhone', contact.phone], ['MobilePhone', contact.mobile]] as const) {
    updates.push(fieldChange(indexed('contacts:PhoneNumber', key), value, (v) => `<t:PhoneNumbers><t:Entry Key="${key}">${xmlEscape(v)}</t:Entry></t:PhoneNumbers>`));
  }
  for (const [part, value] of [['Street', contact.street], ['City', contact.city], ['PostalCode', contact.postalCode], ['CountryOrRegion', contact.country]] as const) {
    updates.push(
      fieldChange(indexed('contacts:PhysicalAddress:' + part, 'Business'), value, (v) => `<t:PhysicalAddresses><t:Entry Key="Business"><t:${part}>${xmlEscape(v)}</t:${part}></t:Entry></t:PhysicalAddresses>`),
    );
  }
  return updates.join('');
}

export class EwsContacts {
  readonly kind = 'ews';
  readonly provider = 'exchange' as const;
  /** Set once the directory refused FindPeople; never reset. */
  noFindPeople = false;

  constructor(
    readonly service: EwsService,
    readonly options: { mailbox?: string } = {},
  ) {}

  private folder(folderId: string): string {
    return !folderId || folderId === 'default' ? folderRef('@contacts', this.options.mailbox) : folderRef(folderId);
  }

  async listFolders(defaultName = 'Kontakte'): Promise<{ id: string; name: string; parentId?: string }[]> {
    const list: { id: string; name: string; parentId?: string }[] = [{ id: 'default', name: defaultName }];
    try {
      const body =
        '<m:FindFolder Traversal="Deep"><m:FolderShape><t:BaseShape>IdOnly</t:BaseShape><t:AdditionalProperties>' +
        fieldRef('folder:DisplayName') + fieldRef('folder:FolderClass') + fieldRef('folder:ParentFolderId') +
        '</t:AdditionalProperties></m:FolderShape><m:ParentFolderIds>' + this.folder('default') + '</m:ParentFolderIds></m:FindFolder>';
      const [message] = await this.service.callOk('FindFolder', body);
      const found = (xmlChild(xmlChild(message, 'RootFolder'), 'Folders')?.children ?? []).filter((f) => {
        const folderClass = xmlText(f, 'FolderClass');
        return folderClass === undefined || folderClass.startsWith('IPF.Contact');
      });
      const ids = new Set(found.map((f) => readId(f, 'FolderId')?.id));
      for (const folder of found) {
        const id = readId(folder, 'FolderId')?.id;
        if (!id) continue;
        const entry: { id: string; name: string; parentId?: string } = { id, name: xmlText(folder, 'DisplayName') ?? '' };
        const parent = readId(folder, 'ParentFolderId')?.id;
        if (parent && ids.has(parent)) entry.parentId = parent;
        list.push(entry);
      }
    } catch (err) {
      if (!isEwsSchemaProblem(err) && !(err instanceof EwsError)) throw err;
    }
    return list;
  }

  async listContacts(folderId: string): Promise<ExchangeContact[]> {
    const ids: string[] = [];
    for (let page = 0; page < MAX_PAGES; page++) {
      const body =
        '<m:FindItem Traversal="Shallow"><m:ItemShape><t:BaseShape>IdOnly</t:BaseShape><t:AdditionalProperties>' + fieldRef('item:ItemClass') + '</t:AdditionalProperties></m:ItemShape>' +
        `<m:IndexedPageItemView MaxEntriesReturned="${PAGE}" Offset="${ids.length}" BasePoint="Beginning"/>` +
        '<m:ParentFolderIds>' + this.folder(folderId) + '</m:ParentFolderIds></m:FindItem>';
      const [message] = await this.service.callOk('FindItem', body);
      const root = xmlChild(message, 'RootFolder');
      const items = xmlChild(root, 'Items')?.children ?? [];
      ids.push(...items.filter((i) => i.name === 'Contact').flatMap((i) => readId(i)?.id ?? []));
      if (items.length === 0 || root?.attrs.IncludesLastItemInRange !== 'false') break;
    }
    return this.read(ids, folderId);
  }

  private read(ids: string[], folderId: string): Promise<ExchangeContact[]> {
    return getItems(this.service, CONTACT_SHAPE, ids, (item) => mapContact(item, folderId));
  }

  async getOne(itemId: string, folderId: string): Promise<ExchangeContact> {
    const [contact] = await this.read([itemId], folderId);
    if (!contact) throw withText(new NotFoundError(TEXT_CONTACT_NOT_FOUND), TEXT_CONTACT_NOT_FOUND);
    return contact;
  }

  async create(folderId: string, contact: ContactFields): Promise<ExchangeContact> {
    const body = '<m:CreateItem><m:SavedItemFolderId>' + this.folder(folderId) + '</m:SavedItemFolderId><m:Items>' + contactXml(contact) + '</m:Items></m:CreateItem>';
    const [message] = await this.service.callOk('CreateItem', body);
    const id = readId(firstItem(message))?.id;
    if (!id) throw new EwsError('ErrorEmptyResponse', 'CreateItem');
    return this.getOne(id, folderId);
  }

  async update(source: ContactSource, contact: ContactFields): Promise<ExchangeContact> {
    const body =
      '<m:UpdateItem ConflictResolution="AlwaysOverwrite"><m:ItemChanges><t:ItemChange>' + itemRef(source.remoteId) +
      '<t:Updates>' + contactUpdates(contact) + '</t:Updates></t:ItemChange></m:ItemChanges></m:UpdateItem>';
    await this.service.callOk('UpdateItem', body);
    return this.getOne(source.remoteId, source.folderId);
  }

  async remove(source: ContactSource): Promise<void> {
    await deleteItems(this, [source.remoteId], 'MoveToDeletedItems');
  }

  async getPhoto(): Promise<null> {
    return null;
  }

  async setPhoto(): Promise<void> {}

  /** Contacts of the default folder whose name or address holds the text. */
  async search(text: string): Promise<ContactHit[]> {
    return text.trim() ? contactHits(await this.listContacts('default'), text) : [];
  }

  async searchDirectory(query: string, limit = 10): Promise<{ name: string; address: string; company?: string }[]> {
    const text = query.trim();
    if (text.length < 2) return [];
    let found: { name: string; address: string; company?: string }[] | undefined;
    if (!this.noFindPeople) {
      try {
        found = await this.findPeople(text, limit);
      } catch (err) {
        if (!isEwsSchemaProblem(err) && !(err instanceof EwsError)) throw err;
      }
      if (!found) this.noFindPeople = true;
    }
    found ??= await this.resolveNames(text);
    const seen = new Set<string>();
    return found
      .filter((hit) => {
        const key = hit.address.toLowerCase();
        if (!hit.address.includes('@') || seen.has(key)) return false;
        seen.add(key);
        return true;
      })
      .slice(0, limit);
  }

  /** The FindPeople hits, or undefined when the server refused the request. */
  private async findPeople(text: string, limit: number): Promise<{ name: string; address: string; company?: string }[] | undefined> {
    const body =
      '<m:FindPeople><m:PersonaShape><t:BaseShape>IdOnly</t:BaseShape><t:AdditionalProperties>' +
      fieldRef('persona:DisplayName') + fieldRef('persona:EmailAddress') + fieldRef('persona:CompanyName') +
      '</t:AdditionalProperties></m:PersonaShape>' +
      `<m:IndexedPageItemView BasePoint="Beginning" MaxEntriesReturned="${limit}" Offset="0"/>` +
      '<m:ParentFolderId>' + folderRef('@directory') + '</m:ParentFolderId>' +
      `<m:QueryString>${xmlEscape(text)}</m:QueryString></m:FindPeople>`;
    const { response } = await this.service.call('FindPeople', body);
    if (response.attrs.ResponseClass === 'Error' || xmlChild(response, 'ResponseClass')?.text === 'Error') return undefined;
    return xmlChildren(xmlChild(response, 'People'), 'Persona').map((persona) => {
      const hit: { name: string; address: string; company?: string } = {
        name: xmlText(persona, 'DisplayName') ?? '',
        address: xmlText(persona, 'EmailAddress', 'EmailAddress')?.trim() ?? '',
      };
      const company = xmlText(persona, 'CompanyName')?.trim();
      if (company) hit.company = company;
      return hit;
    });
  }

  private async resolveNames(text: string): Promise<{ name: string; address: string; company?: string }[]> {
    const { messages } = await this.service.call(
      'ResolveNames',
      `<m:ResolveNames ReturnFullContactData="true" SearchScope="ActiveDirectoryContacts"><m:UnresolvedEntry>${xmlEscape(text)}</m:UnresolvedEntry></m:ResolveNames>`,
    );
    const message = messages[0];
    if (!message || isError(message)) return [];
    return xmlChildren(xmlChild(message, 'ResolutionSet'), 'Resolution').flatMap((resolution) => {
      const box = readMailbox(xmlChild(resolution, 'Mailbox'));
      if (!box || !box.address.includes('@')) return [];
      const contact = xmlChild(resolution, 'Contact');
      const hit: { name: string; address: string; company?: string } = { name: xmlText(contact, 'DisplayName') || box.name, address: box.address };
      const company = xmlText(contact, 'CompanyName')?.trim();
      if (company) hit.company = company;
      return [hit];
    });
  }
}

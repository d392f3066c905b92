/**
 * The contact record shared by the local contacts table, every server
 * address book, the vCard and CSV readers and the CRM "save contact" calls,
 * with the functions every one of them uses: display name, search folding,
 * validation, normalisation, a contact from a mail address, and the address
 * suggestions of the composer. Pure functions only, so that back-ends,
 * importers and views share them without pulling in a store or a view.
 */
import { markText } from '../../core/errors.ts';
import { t } from '../../core/i18n.ts';

export type ContactProvider = 'microsoft' | 'exchange' | 'carddav';

export interface ContactSource {
  provider: ContactProvider;
  /** The address book; "default" is the main Microsoft or Exchange book. */
  folderId: string;
  /** The server's id, or the address of the vCard resource. */
  remoteId: string;
}

/** The optional text fields of a contact, in the order of the table. */
export const CONTACT_TEXT_FIELDS = [
  'salutation', 'company', 'jobTitle', 'phone', 'mobile', 'street', 'postalCode', 'city', 'country', 'website', 'linkedinUrl', 'birthday', 'notes',
] as const;

export type ContactTextField = (typeof CONTACT_TEXT_FIELDS)[number];

/** What a contact holds besides its identity: names, addresses and the optional texts. */
export type ContactFields = { firstName: string; lastName: string; emails: string[] } & { [K in ContactTextField]?: string };

export interface Contact extends ContactFields {
  id: string;
  /** Data URL of a JPEG, PNG, GIF or WebP image, at most 700,000 characters. */
  photo?: string;
  /** Where a synced contact lives; absent for contacts kept only on this device. */
  source?: ContactSource;
  createdAt: string;
  updatedAt: string;
}

export interface ContactFolder {
  id: string;
  name: string;
  parentId?: string;
}

export const MAX_PHOTO_CHARS = 700_000;

export const TEXT_NO_NAME = markText('(ohne Namen)');
export const TEXT_NEED_SOMETHING = markText('Bitte mindestens einen Namen, eine Firma oder eine E-Mail-Adresse eintragen.');
export const TEXT_BAD_ADDRESS = markText('Ungültige E-Mail-Adresse: {address}');

export function emptyContact(): ContactFields {
  return { firstName: '', lastName: '', emails: [] };
}

export function contactDisplayName(contact: Pick<ContactFields, 'firstName' | 'lastName' | 'company' | 'emails'>): string {
  const name = [contact.firstName, contact.lastName].map((part) => part.trim()).filter((part) => part !== '').join(' ');
  return name || contact.company?.trim() || contact.emails[0] || t(TEXT_NO_NAME);
}

/** Lower case by German rules, canonical decomposition, combining marks removed. */
export function foldText(text: string): string {
  return text.toLocaleLowerCase('de').normalize('NFD').replace(/\p{M}/gu, '');
}

const digits = (text: string | undefined) => (text ?? '').replace(/[^\d+]/g, '');

export function contactMatches(contact: ContactFields, query: string): boolean {
  const terms = foldText(query).split(/\s+/).filter((term) => term !== '');
  if (terms.length === 0) return true;
  const haystack = foldText(
    [contact.firstName, contact.lastName, contact.company, contact.jobTitle, contact.city, ...contact.emails, contact.phone, contact.mobile, digits(contact.phone), digits(contact.mobile)]
      .filter((part) => part)
      .join(' '),
  );
  return terms.every((term) => haystack.includes(term));
}

const ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function isMailAddress(text: string): boolean {
  return ADDRESS.test(text);
}

export function validateContact(contact: ContactFields): { text: string; vars?: Record<string, string> } | undefined {
  const blank = (value: string | undefined) => (value ?? '').trim() === '';
  const emails = contact.emails.map((e) => e.trim()).filter((e) => e !== '');
  if (blank(contact.firstName) && blank(contact.lastName) && blank(contact.company) && emails.length === 0) return { text: TEXT_NEED_SOMETHING };
  const bad = emails.find((address) => !isMailAddress(address));
  return bad === undefined ? undefined : { text: TEXT_BAD_ADDRESS, vars: { address: bad } };
}

/** The validation as a translated message, or undefined for a valid contact. */
export function contactError(contact: ContactFields): string | undefined {
  const problem = validateContact(contact);
  return problem && t(problem.text, problem.vars);
}

/** Trimmed names, lower-case distinct addresses and only the non-empty optional texts (photo, id, source and times left to the caller). */
export function normalizeContact(contact: ContactFields): ContactFields {
  const emails: string[] = [];
  for (const raw of contact.emails) {
    const address = raw.trim().toLowerCase();
    if (address !== '' && !emails.includes(address)) emails.push(address);
  }
  const out: ContactFields = { firstName: contact.firstName.trim(), lastName: contact.lastName.trim(), emails };
  for (const field of CONTACT_TEXT_FIELDS) {
    const value = contact[field]?.trim();
    if (value) out[field] = value;
  }
  return out;
}

/** First and last name from a display name: "Last, First", else the last word is the last name. */
export function splitPersonName(name: string): { firstName: string; lastName: string } {
  const comma = name.indexOf(',');
  if (comma >= 0) return { firstName: name.slice(comma + 1).trim(), lastName: name.slice(0, comma).trim() };
  const words = name.trim().split(/\s+/).filter((w) => w !== '');
  if (words.length === 0) return { firstName: '', lastName: '' };
  return { firstName: words.slice(0, -1).join(' '), lastName: words[words.length - 1]! };
}

export function contactFromAddress(person: { name?: string; address: string }): ContactFields {
  const address = person.address.trim().toLowerCase();
  const name = (person.name ?? '').trim();
  const names = name && name.toLowerCase() !== address ? splitPersonName(name) : { firstName: '', lastName: '' };
  return { ...names, emails: address ? [address] : [] };
}

/** The suggestion folding: German umlauts spelt out first, then the search folding. */
function foldSuggest(text: string): string {
  return foldText(text.toLocaleLowerCase('de').replace(/ä/g, 'ae').replace(/ö/g, 'oe').replace(/ü/g, 'ue').replace(/ß/g, 'ss'));
}

const collator = new Intl.Collator('de');

export function suggestAddresses(
  contacts: readonly ContactFields[],
  knownAddresses: readonly { name?: string; address: string }[],
  query: string,
  max = 8,
): { name: string; address: string }[] {
  const needle = foldSuggest(query.trim());
  if (!needle) return [];
  const seen = new Set<string>();
  const hits: { name: string; address: string; score: number }[] = [];
  const consider = (name: string, rawAddress: string, base: number) => {
    const address = rawAddress.trim().toLowerCase();
    if (!address || seen.has(address)) return;
    const foldedName = foldSuggest(name);
    const foldedAddress = foldSuggest(address);
    const starts = foldedName.split(/\s+/).some((w) => w.startsWith(needle)) || foldedAddress.split(/[.\-_@+]/).some((p) => p.startsWith(needle));
    if (!starts && !foldedName.includes(needle) && !foldedAddress.includes(needle)) return;
    seen.add(address);
    hits.push({ name: name || address, address, score: base + (starts ? 10 : 0) });
  };
  for (const contact of contacts) {
    const name = [contact.firstName, contact.lastName].filter((p) => p.trim()).join(' ') || contact.company || contact.emails[0] || '';
    for (const address of contact.emails) consider(name, address, 5);
  }
  for (const known of knownAddresses) consider(known.name ?? '', known.address, 0);
  hits.sort((a, b) => b.score - a.score || collator.compare(a.name, b.name));
  return hits.slice(0, max).map(({ name, address }) => ({ name, address }));
}

/** A stored row read back as a contact; undefined for a row that is not one. */
export function contactFromRow(row: Record<string, unknown>): Contact | undefined {
  if (typeof row.id !== 'string') return undefined;
  const text = (value: unknown) => (typeof value === 'string' ? value : '');
  const contact: Contact = {
    id: row.id,
    firstName: text(row.firstName),
    lastName: text(row.lastName),
    emails: Array.isArray(row.emails) ? row.emails.filter((e): e is string => typeof e === 'string') : [],
    createdAt: text(row.createdAt),
    updatedAt: text(row.updatedAt),
  };
  for (const field of CONTACT_TEXT_FIELDS) if (typeof row[field] === 'string' && row[field] !== '') contact[field] = row[field];
  if (typeof row.photo === 'string' && row.photo !== '') contact.photo = row.photo;
  const source = row.source as Partial<ContactSource> | undefined;
  if (source && typeof source.provider === 'string' && typeof source.folderId === 'string' && typeof source.remoteId === 'string') {
    contact.source = { provider: source.provider, folderId: source.folderId, remoteId: source.remoteId };
  }
  return contact;
}

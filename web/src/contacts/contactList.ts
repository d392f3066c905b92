/**
 * The contacts view's list logic, kept apart from the rendering so that it
 * can be checked on its own: the stored choices (book, layout, sort, name
 * mode), the book filter, the sort key and the shown name, the letter
 * groups, and the links of a contact (WhatsApp, LinkedIn, website), each of
 * which the view opens only through the program's link handling.
 */
import { contactDisplayName, type Contact, type ContactFields } from './model/contact.ts';

export type ContactLayout = 'list' | 'cards' | 'phone';
export type ContactSort = 'last' | 'first' | 'company';
export type NameMode = 'first' | 'last';

export const BOOK_KEY = 'tarvik-mail.contact-book';
const CHOICE_PREFIX = 'tarvik-mail.contacts.';

export const PAGE_ROWS = 300;

function stored<T extends string>(key: string, allowed: readonly T[], fallback: T): T {
  try {
    const value = localStorage.getItem(key);
    return allowed.includes(value as T) ? (value as T) : fallback;
  } catch {
    return fallback;
  }
}

export function storeChoice(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // A full storage only forgets the choice.
  }
}

export function storedChoices(): { book: string; layout: ContactLayout; sort: ContactSort; names: NameMode } {
  let book = 'all';
  try {
    book = localStorage.getItem(BOOK_KEY) || 'all';
  } catch {
    // default
  }
  return {
    book,
    layout: stored(CHOICE_PREFIX + 'view', ['list', 'cards', 'phone'], 'list'),
    sort: stored(CHOICE_PREFIX + 'sort', ['last', 'first', 'company'], 'last'),
    names: stored(CHOICE_PREFIX + 'name', ['first', 'last'], 'first'),
  };
}

export const choiceKey = (name: 'view' | 'sort' | 'name') => CHOICE_PREFIX + name;

export function inBook(contact: Contact, book: string): boolean {
  if (book === 'all') return true;
  if (book === 'local') return !contact.source;
  return contact.source?.folderId === book;
}

export function sortKey(contact: ContactFields, sort: ContactSort): string {
  const address = contact.emails[0] ?? '';
  if (sort === 'company') return contact.company || contact.lastName || contact.firstName || address;
  if (sort === 'first') return contact.firstName || contact.lastName || contact.company || address;
  return contact.lastName || contact.firstName || contact.company || address;
}

export function shownName(contact: ContactFields, names: NameMode): string {
  if (names === 'last' && contact.lastName) return contact.firstName ? `${contact.lastName}, ${contact.firstName}` : contact.lastName;
  return contactDisplayName(contact);
}

export function sortContacts(contacts: readonly Contact[], sort: ContactSort, locale = 'de'): Contact[] {
  const collator = new Intl.Collator(locale, { sensitivity: 'base' });
  return contacts
    .map((contact) => ({ contact, key: sortKey(contact, sort), name: contactDisplayName(contact) }))
    .sort((a, b) => collator.compare(a.key, b.key) || collator.compare(a.name, b.name))
    .map((entry) => entry.contact);
}

/** The group letter of a sort key: its first letter without accents, upper case; "#" for anything else. */
export function groupLetter(key: string): string {
  const first = [...key.normalize('NFD').replace(/\p{M}/gu, '')][0] ?? '';
  return /\p{L}/u.test(first) ? first.toLocaleUpperCase('de') : '#';
}

/** Digits and "+" of a number, for telephone links. */
export function dialDigits(number: string): string {
  return number.replace(/[^\d+]/g, '');
}

/** The WhatsApp chat link of a mobile number, or undefined when the number gives none. */
export function whatsappLink(mobile: string | undefined): string | undefined {
  let digits = dialDigits(mobile ?? '');
  if (digits.startsWith('+')) digits = digits.slice(1);
  else if (digits.startsWith('00')) digits = digits.slice(2);
  else if (/^0[1-9]/.test(digits)) digits = '49' + digits.slice(1);
  else return undefined;
  if (digits.includes('+')) return undefined;
  if (digits.startsWith('49') && !/^491[567]/.test(digits)) return undefined;
  if (digits.length < 8 || digits.length > 15) return undefined;
  return 'https://wa.me/' + digits;
}

const LINKEDIN = /^(?:https?:\/\/)?(?:(?:www|[a-z]{2,3})\.)?linkedin\.com\/(in|company)\/([^/?#\s]+)\/?(?:[?#]\S*)?$/i;

/** A LinkedIn profile or company address as stored (secure scheme, www host, kind in lower case), or undefined. */
export function normalizeLinkedIn(entry: string): string | undefined {
  const match = LINKEDIN.exec(entry.trim());
  return match ? `https://www.linkedin.com/${match[1]!.toLowerCase()}/${match[2]}` : undefined;
}

/** A website as opened: with the secure web scheme when none is given. */
export function websiteLink(website: string): string {
  return /^[a-z][a-z0-9+.-]*:/i.test(website) ? website : 'https://' + website;
}

/** Teams deep links for chat and call with the address. */
export function teamsLinks(address: string): { chat: string; call: string } {
  const users = encodeURIComponent(address);
  return { chat: `https://teams.microsoft.com/l/chat/0/0?users=${users}`, call: `https://teams.microsoft.com/l/call/0/0?users=${users}` };
}

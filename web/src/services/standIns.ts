/**
 * Stand-ins for the calendar and address-book back-ends that
 * the services wiring chooses. They list nothing and reach no server; what
 * they were given stays readable, so the wiring's choices can be checked.
 * The calendar and contacts features replace them.
 *
 * The Exchange and Graph calendars and address books are not re-exported
 * here: the per-kind builders import them, so only the account that needs
 * them loads them.
 */
import { getSecret } from '../core/secrets.ts';
import type { CalendarEvent } from '../calendar/model/types.ts';
import { markText } from '../core/errors.ts';
import { t } from '../core/i18n.ts';
import type { Contact, ContactFolder } from '../contacts/model/contact.ts';
import type { CalendarBackend, RemoteContacts } from './contracts.ts';

const TEXT_DAV_BOOK_PHOTO = markText('Fotos für diese Kontakte bitte beim Anbieter ändern.');

abstract class EmptyCalendar implements CalendarBackend {
  abstract readonly kind: string;
  constructor(readonly ownerId: string) {}
  listEvents(_fromIso: string, _toIso: string, _calendarId?: string): Promise<CalendarEvent[]> {
    return Promise.resolve([]);
  }
}

// The device calendar's code loads on its first use, not with the services.
export { LazyLocalCalendar as LocalCalendar } from '../calendar/model/lazyLocalCalendar.ts';
export { OdooCalendar } from '../calendar/model/odooCalendar.ts';

export class DavCalendar extends EmptyCalendar {
  readonly kind = 'dav';
  constructor(
    ownerId: string,
    readonly owner: { name: string; address: string },
    readonly personAddresses: () => string[],
  ) {
    super(ownerId);
  }
}

/**
 * The CardDAV address book until its client exists: it lists no folder, so
 * a sync changes nothing and new contacts stay on the device; writes refuse.
 */
export class DavContacts implements RemoteContacts {
  readonly kind = 'dav';
  readonly provider = 'carddav' as const;
  listFolders(): Promise<ContactFolder[]> {
    return Promise.resolve([]);
  }
  listContacts(): Promise<Contact[]> {
    return Promise.resolve([]);
  }
  // Unreached while no folder is listed: no contact carries this book as its source.
  private refuse(): Promise<never> {
    return Promise.reject(new Error('CardDAV'));
  }
  create(): Promise<Contact> {
    return this.refuse();
  }
  update(): Promise<Contact> {
    return this.refuse();
  }
  getPhoto(): Promise<Blob | null> {
    return Promise.resolve(null);
  }
  setPhoto(): Promise<void> {
    return Promise.reject(new Error(t(TEXT_DAV_BOOK_PHOTO)));
  }
  remove(): Promise<void> {
    return this.refuse();
  }
}

/** The stored CalDAV/CardDAV account (secret "dav-account", JSON). */
export interface DavAccount {
  provider: string;
  system?: string;
  calendarHome?: string;
  addressbookHome?: string;
}

/** The stored CalDAV/CardDAV account, or null when none is stored or it is unreadable. */
export function readDavAccount(): DavAccount | null {
  const text = getSecret('dav-account');
  if (text === '') return null;
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
    const record = value as Record<string, unknown>;
    if (typeof record.provider !== 'string') return null;
    const account: DavAccount = { provider: record.provider };
    if (typeof record.system === 'string' && record.system !== '') account.system = record.system;
    if (typeof record.calendarHome === 'string' && record.calendarHome !== '') account.calendarHome = record.calendarHome;
    if (typeof record.addressbookHome === 'string' && record.addressbookHome !== '') {
      account.addressbookHome = record.addressbookHome;
    }
    return account;
  } catch {
    return null;
  }
}

/** The name shown for the stored CalDAV account: its server guide's name, else the provider's. */
export function davDisplayName(account: DavAccount): string {
  return account.system ?? account.provider;
}

/** The CalDAV calendar of the stored account, or null without one or without a calendar home. */
export function davCalendar(
  ownerId: string,
  owner: { name: string; address: string },
  personAddresses: () => string[],
): DavCalendar | null {
  const account = readDavAccount();
  if (!account?.calendarHome) return null;
  return new DavCalendar(ownerId, owner, personAddresses);
}

/** The CardDAV address book of the stored account, or null without one or without an address-book home. */
export function davContacts(): DavContacts | null {
  const account = readDavAccount();
  if (!account?.addressbookHome) return null;
  return new DavContacts();
}

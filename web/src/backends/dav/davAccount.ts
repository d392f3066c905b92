/**
 * The one CalDAV/CardDAV account of this device: its record in the secrets
 * store ("dav-account", JSON, because it holds the password), the provider
 * presets, the connect procedure that finds the calendar and address-book
 * homes from a bare server address, and the factories that build the
 * calendar and the address book from the stored account.
 *
 * Company groupware goes through the guides of davGuides.ts: the guide's
 * DAV paths are tried in turn, and what the server can do beyond events is
 * checked at once and stored with the account.
 *
 * A connect stores nothing until both homes were looked for and counted,
 * so a failed attempt leaves the account that was stored before.
 */
import { markText, withText } from '../../core/errors.ts';
import { getSecret, setSecret } from '../../core/secrets.ts';
import type { Person } from '../../calendar/model/types.ts';
import { CalDavCalendar, type DavFeatures } from './calDav.ts';
import { CardDavContacts } from './cardDav.ts';
import { DavAuthError, DavClient } from './davClient.ts';
import { davFetch } from './davFetch.ts';
import { davServerGuide, GUIDE_EXAMPLE_HOST, guideCandidates, normalizeServerHost } from './davGuides.ts';

export const DAV_EVENT = 'quorvel:dav';
const SECRET = 'dav-account';

const TEXT_WRONG_APP_PASSWORD = markText(
  'Benutzername oder App-Passwort stimmen nicht. Bitte ein neues App-Passwort erstellen und hier einfügen.',
);
const TEXT_WRONG_PASSWORD = markText(
  'Benutzername oder Passwort stimmen nicht. Bei iCloud und Nextcloud bitte ein App-Passwort verwenden.',
);
const TEXT_NOTHING_FOUND = markText(
  'Unter dieser Adresse wurden weder Kalender noch Kontakte gefunden. Bitte die Server-Adresse prüfen.',
);
const TEXT_UNKNOWN_SYSTEM = markText('Unbekanntes System.');
const TEXT_NEED_HOST = markText('Bitte die Adresse Ihres Servers angeben, z. B. {example}.');
const TEXT_WRONG_SYNC_ID = markText(
  'Kennung oder Passwort stimmen nicht. Infomaniak verlangt die Synchronisations-Kennung (z. B. AB12345), bei Zwei-Faktor-Anmeldung ein App-Passwort.',
);
const TEXT_WRONG_LOGIN = markText('Benutzername oder Passwort stimmen nicht.');

export interface DavAccount {
  provider: string;
  system?: string;
  user: string;
  password: string;
  calendarHome?: string;
  addressbookHome?: string;
  features?: DavFeatures;
  checkedAt?: number;
}

export interface DavProvider {
  id: string;
  name: string;
  /** The user enters the server address. */
  needsServer: boolean;
  caldav?: string;
  carddav?: string;
  /** Calendar only: the provider offers no address book. */
  calendarOnly?: boolean;
  userLabel: string;
  passwordLabel: string;
  help?: string;
  helpUrl?: string;
}

/** The sign-in presets; the fixed endpoints are the addresses the providers publish. */
export const DAV_PROVIDERS: readonly DavProvider[] = [
  {
    id: 'nextcloud',
    name: 'Nextcloud',
    needsServer: true,
    userLabel: markText('Benutzername'),
    passwordLabel: markText('App-Passwort'),
    help: markText('App-Passwort anlegen: Nextcloud › Persönliche Einstellungen › Sicherheit › „Neues App-Passwort erstellen“.'),
  },
  {
    id: 'icloud',
    name: 'iCloud (Apple)',
    needsServer: false,
    caldav: 'https://caldav.icloud.com',
    carddav: 'https://contacts.icloud.com',
    userLabel: markText('Apple-ID (E-Mail-Adresse)'),
    passwordLabel: markText('App-spezifisches Passwort'),
    help: markText('Apple verlangt für Kalender und Kontakte ein App-spezifisches Passwort: Apple-ID › Anmeldung und Sicherheit › „App-spezifische Passwörter“.'),
    helpUrl: 'https://account.apple.com/account/manage',
  },
  {
    id: 'mailbox',
    name: 'mailbox.org',
    needsServer: false,
    caldav: 'https://dav.mailbox.org',
    carddav: 'https://dav.mailbox.org',
    userLabel: markText('E-Mail-Adresse'),
    passwordLabel: markText('Passwort'),
  },
  {
    id: 'posteo',
    name: 'Posteo',
    needsServer: false,
    caldav: 'https://posteo.de:8443',
    carddav: 'https://posteo.de:8843',
    userLabel: markText('E-Mail-Adresse'),
    passwordLabel: markText('Passwort'),
  },
  {
    id: 'yahoo',
    name: 'Yahoo',
    needsServer: false,
    caldav: 'https://caldav.calendar.yahoo.com',
    calendarOnly: true,
    userLabel: markText('Yahoo-Adresse (E-Mail-Adresse)'),
    passwordLabel: markText('App-Passwort'),
    help: markText(
      'Yahoo verlangt ein App-Passwort: Yahoo-Konto › Kontosicherheit › „App-Passwort erstellen“. Yahoo bietet nur den Kalender zum Verbinden an, keine Kontakte.',
    ),
    helpUrl: 'https://help.yahoo.com/kb/SLN15241.html',
  },
  {
    id: 'zoho',
    name: 'Zoho',
    needsServer: false,
    userLabel: markText('Zoho-Adresse (vollständige E-Mail-Adresse)'),
    passwordLabel: markText('App-Passwort (bei Zwei-Faktor-Anmeldung) oder Passwort'),
    help: markText(
      'Mit Zwei-Faktor-Anmeldung verlangt Zoho ein App-Passwort: Zoho-Konto › Sicherheit › App-Passwörter. Das Rechenzentrum steht in der Adresse, unter der Sie Zoho Mail öffnen (z. B. mail.zoho.eu für Europa).',
    ),
  },
  {
    id: 'groupware',
    name: 'Firmen-Groupware',
    needsServer: true,
    userLabel: markText('Benutzername oder E-Mail-Adresse'),
    passwordLabel: markText('Passwort'),
  },
  {
    id: 'other',
    name: 'IONOS & andere (CalDAV/CardDAV)',
    needsServer: true,
    userLabel: markText('Benutzername oder E-Mail-Adresse'),
    passwordLabel: markText('Passwort'),
    help: markText(
      'Die Server-Adresse steht in den Einstellungen Ihres Postfachs (oft unter „Synchronisation“ oder „CalDAV/CardDAV“) – die Adresse genügt, den Rest findet die App selbst.',
    ),
  },
];

export interface ZohoRegion {
  id: string;
  label: string;
  domain: string;
}

/** Zoho's data centres; each has its own calendar, contacts and account hosts. */
export const ZOHO_REGIONS: readonly ZohoRegion[] = [
  { id: 'com', label: markText('USA und weltweit (zoho.com)'), domain: 'zoho.com' },
  { id: 'eu', label: markText('Europa (zoho.eu)'), domain: 'zoho.eu' },
  { id: 'in', label: markText('Indien (zoho.in)'), domain: 'zoho.in' },
  { id: 'au', label: markText('Australien (zoho.com.au)'), domain: 'zoho.com.au' },
  { id: 'jp', label: markText('Japan (zoho.jp)'), domain: 'zoho.jp' },
  { id: 'ca', label: markText('Kanada (zohocloud.ca)'), domain: 'zohocloud.ca' },
  { id: 'sa', label: markText('Saudi-Arabien (zoho.sa)'), domain: 'zoho.sa' },
  { id: 'cn', label: markText('China (zoho.com.cn)'), domain: 'zoho.com.cn' },
];

/** The Zoho region of an address's domain; anything unknown is the worldwide one. */
export function guessZohoRegion(user: string): string {
  const domain = user.trim().toLowerCase().split('@').pop() ?? '';
  if (domain === 'zohocloud.ca') return 'ca';
  const found = ZOHO_REGIONS.find((region) => region.id !== 'com' && region.id !== 'ca' && (domain === region.domain || domain === region.domain.replace('zoho.', 'zohomail.')));
  return found?.id ?? 'com';
}

/** The CalDAV and CardDAV endpoints of a provider's region, or null. */
export function regionEndpoints(provider: string, region: string): { caldav: string; carddav: string } | null {
  const found = provider === 'zoho' ? ZOHO_REGIONS.find((entry) => entry.id === region) : undefined;
  return found ? { caldav: 'https://calendar.' + found.domain, carddav: 'https://contacts.' + found.domain } : null;
}

/** Where to create an app password: the region's page, else the provider's help link. */
export function davHelpUrl(provider: string, region?: string): string | undefined {
  const found = provider === 'zoho' ? ZOHO_REGIONS.find((entry) => entry.id === region) : undefined;
  return found ? `https://accounts.${found.domain}/home#security/app_password` : davProvider(provider)?.helpUrl;
}

/** The provider whose fixed endpoints found DAV addresses begin with, else "other". */
export function providerFromDavUrl(dav: { caldav?: string; carddav?: string }): string {
  const urls = [dav.caldav, dav.carddav].filter((url): url is string => !!url).map((url) => url.trim().toLowerCase());
  for (const id of ['mailbox', 'posteo', 'yahoo']) {
    const preset = davProvider(id)!;
    const starts = [preset.caldav, preset.carddav].filter((url): url is string => !!url).map((url) => url.replace(/\/+$/, ''));
    if (urls.some((url) => starts.some((start) => url === start || url.startsWith(start + '/')))) return id;
  }
  const zoho = ZOHO_REGIONS.flatMap((region) => ['calendar.' + region.domain, 'contacts.' + region.domain]);
  if (urls.some((url) => zoho.some((host) => url.startsWith('https://' + host + '/') || url === 'https://' + host))) return 'zoho';
  return 'other';
}

function davProvider(id: string): DavProvider | undefined {
  return DAV_PROVIDERS.find((entry) => entry.id === id);
}

/** The stored account, or null when none is stored or it is unreadable. */
export function davAccount(): DavAccount | null {
  const text = getSecret(SECRET);
  if (text === '') return null;
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
    const record = value as Record<string, unknown>;
    if (typeof record.provider !== 'string') return null;
    const text_ = (key: string) => (typeof record[key] === 'string' && record[key] !== '' ? (record[key] as string) : undefined);
    const account: DavAccount = { provider: record.provider, user: text_('user') ?? '', password: text_('password') ?? '' };
    for (const key of ['system', 'calendarHome', 'addressbookHome'] as const) {
      const value_ = text_(key);
      if (value_ !== undefined) account[key] = value_;
    }
    if (typeof record.features === 'object' && record.features !== null) account.features = record.features as DavFeatures;
    if (typeof record.checkedAt === 'number') account.checkedAt = record.checkedAt;
    return account;
  } catch {
    return null;
  }
}

async function storeDavAccount(account: DavAccount): Promise<void> {
  await setSecret(SECRET, JSON.stringify(account));
  window.dispatchEvent(new Event(DAV_EVENT));
}

export async function forgetDavAccount(): Promise<void> {
  await setSecret(SECRET, '');
  window.dispatchEvent(new Event(DAV_EVENT));
}

/** The name shown for the account: its guide's name when it has a system, else the provider's. */
export function davAccountLabel(account: Pick<DavAccount, 'provider' | 'system'>): string {
  const guide = account.system ? davServerGuide(account.system) : undefined;
  return guide?.name ?? davProvider(account.provider)?.name ?? account.provider;
}

function normalizeServer(server: string): string {
  const trimmed = server.trim().replace(/\/+$/, '');
  if (trimmed === '') return '';
  return /^[a-z][a-z0-9+.-]*:\/\//i.test(trimmed) ? trimmed : 'https://' + trimmed;
}

/** The CalDAV and CardDAV addresses for a provider and what the user entered. */
function davEndpoints(provider: string, server: string, discovered: { caldav?: string; carddav?: string } = {}): { caldav: string; carddav: string } {
  const preset = davProvider(provider);
  const base = normalizeServer(server);
  const fallback = provider === 'nextcloud' && base !== '' ? base + '/remote.php/dav' : base;
  const caldav = discovered.caldav || discovered.carddav || preset?.caldav || fallback;
  const carddav = preset?.calendarOnly ? '' : discovered.carddav || discovered.caldav || preset?.carddav || fallback;
  return { caldav, carddav };
}

function meOf(user: string): Person {
  return { name: user, address: user.includes('@') ? user : '' };
}

/** Finds both homes, counts what they hold and stores the account; failures leave the stored one. */
export async function connectDavAccount(
  provider: string,
  user: string,
  password: string,
  server = '',
  discovered?: { caldav?: string; carddav?: string },
): Promise<{ calendars: number; addressbooks: number }> {
  const { caldav, carddav } = davEndpoints(provider, server, discovered);
  const name = user.trim();
  const client = new DavClient(name, password, davFetch);
  let calendarHome: string | null;
  let addressbookHome: string | null = null;
  try {
    calendarHome = caldav !== '' ? await client.discoverHome(caldav, 'caldav') : null;
    if (carddav !== '') addressbookHome = await client.discoverHome(carddav, 'carddav');
  } catch (err) {
    if (err instanceof DavAuthError) throw withText(new Error(), davHelpUrl(provider, ZOHO_REGIONS[0]!.id) ? TEXT_WRONG_APP_PASSWORD : TEXT_WRONG_PASSWORD);
    throw err;
  }
  if (!calendarHome && !addressbookHome) throw withText(new Error(), TEXT_NOTHING_FOUND);
  const calendars = calendarHome ? (await new CalDavCalendar('dav', calendarHome, name, password, meOf(name), davFetch).listCalendars()).length : 0;
  const addressbooks = addressbookHome ? (await new CardDavContacts(addressbookHome, name, password, davFetch).listFolders()).length : 0;
  const account: DavAccount = { provider, user: name, password };
  if (calendarHome) account.calendarHome = calendarHome;
  if (addressbookHome) account.addressbookHome = addressbookHome;
  await storeDavAccount(account);
  return { calendars, addressbooks };
}

/** The login of the Nextcloud file storage, whose calendar and contacts can be taken over in one step, or null. */
export function nextcloudDavLogin(): { server: string; user: string; password: string } | null {
  try {
    const value: unknown = JSON.parse(getSecret('nextcloud-account') || 'null');
    if (typeof value !== 'object' || value === null) return null;
    const { baseUrl, user, appPassword } = value as Record<string, unknown>;
    if (typeof baseUrl !== 'string' || typeof user !== 'string' || typeof appPassword !== 'string' || baseUrl === '' || user === '') return null;
    return { server: baseUrl, user, password: appPassword };
  } catch {
    return null;
  }
}

/** The CalDAV calendar of the stored account, or null without a calendar home. */
export function davCalendar(accountId: string, me: Person, personAddresses: () => string[]): CalDavCalendar | null {
  const account = davAccount();
  if (!account?.calendarHome) return null;
  const calendar = new CalDavCalendar(accountId, account.calendarHome, account.user, account.password, me, davFetch, account.features);
  calendar.personAddresses = personAddresses;
  return calendar;
}

/** Checks which optional abilities the stored account's server has and stores them with the time. */
export async function refreshDavFeatures(me: Person): Promise<DavFeatures | null> {
  const account = davAccount();
  if (!account?.calendarHome) return null;
  const features = await new CalDavCalendar('dav', account.calendarHome, account.user, account.password, me, davFetch).detectFeatures();
  await storeDavAccount({ ...account, features, checkedAt: Date.now() });
  return features;
}

/** The CardDAV address book of the stored account, or null without an address-book home. */
export function davContacts(): CardDavContacts | null {
  const account = davAccount();
  if (!account?.addressbookHome) return null;
  return new CardDavContacts(account.addressbookHome, account.user, account.password, davFetch);
}

/** The first home a list of candidates leads to; a refused login ends the search. */
async function firstHome(client: DavClient, candidates: string[], kind: 'caldav' | 'carddav'): Promise<string | null> {
  for (const candidate of candidates) {
    try {
      const home = await client.discoverHome(candidate, kind);
      if (home) return home;
    } catch (err) {
      if (err instanceof DavAuthError) throw err;
    }
  }
  return null;
}

/** Connects a company groupware server through its guide; checks and stores what it offers. */
export async function connectGroupwareDav(systemId: string, server: string, user: string, password: string): Promise<{ calendars: number; addressbooks: number }> {
  const guide = davServerGuide(systemId);
  if (!guide) throw withText(new Error(), TEXT_UNKNOWN_SYSTEM);
  const host = normalizeServerHost(server);
  if (host === '' && !guide.fixed) throw withText(new Error(), TEXT_NEED_HOST, { example: GUIDE_EXAMPLE_HOST });
  const name = user.trim();
  const client = new DavClient(name, password, davFetch);
  let calendarHome: string | null;
  let addressbookHome: string | null;
  try {
    calendarHome = await firstHome(client, guideCandidates(guide, host, name, 'caldav'), 'caldav');
    addressbookHome = await firstHome(client, guideCandidates(guide, host, name, 'carddav'), 'carddav');
  } catch (err) {
    if (err instanceof DavAuthError) throw withText(new Error(), guide.userHint ? TEXT_WRONG_SYNC_ID : TEXT_WRONG_LOGIN);
    throw err;
  }
  if (!calendarHome && !addressbookHome) throw withText(new Error(), TEXT_NOTHING_FOUND);
  const calendar = calendarHome ? new CalDavCalendar('dav', calendarHome, name, password, meOf(name), davFetch) : null;
  const calendars = calendar ? (await calendar.listCalendars()).length : 0;
  const addressbooks = addressbookHome ? (await new CardDavContacts(addressbookHome, name, password, davFetch).listFolders()).length : 0;
  const account: DavAccount = { provider: guide.id === 'nextcloud' ? 'nextcloud' : 'groupware', system: guide.id, user: name, password };
  if (calendarHome) account.calendarHome = calendarHome;
  if (addressbookHome) account.addressbookHome = addressbookHome;
  const features = await calendar?.detectFeatures().catch(() => null);
  if (features) {
    account.features = features;
    account.checkedAt = Date.now();
  }
  await storeDavAccount(account);
  return { calendars, addressbooks };
}

/**
 * The per-account `services` object: built once per page load for the
 * account the boot decided on. It only wires constructors together (the
 * database, one mail back-end per mailbox, the sync engine over all of them,
 * the calendar and address book, CRM and meeting services) and talks to no
 * server; the database is created here but opened by the boot.
 *
 * Settings read here take effect at the next build, that is after a reload.
 * Missing or malformed settings never make the build fail: unreadable lists
 * count as empty, an unknown calendar target as none.
 */
import {
  AppConfig,
  getSetting,
  setSetting,
} from '../core/prefs.ts';
import {
  ewsCredentials,
  ewsExtraCredentials,
  imapCredentials,
  imapExtraCredentials,
  listEwsExtra,
  listImapExtra,
  type EwsAccountRecord,
  type ImapAccountRecord,
} from '../core/accounts.ts';
import { t } from '../core/i18n.ts';
import { isVipSender } from '../core/senderImportance.ts';
import { DemoConnector, DemoTeamConnector } from '../backends/demo/DemoConnector.ts';
import type { ConnectorMap, MailConnector } from '../store/connector.ts';
import { MailDatabase, mailDatabaseName } from '../store/db.ts';
import { MailEngine, type EngineOptions } from '../store/engine.ts';
import { localMutedThreadStore } from '../store/muted.ts';
import { localSnoozeStore } from '../store/snoozes.ts';
import type { MailAccount, MailMessage, MutedThreadStore, SnoozeStore } from '../store/types.ts';
import type {
  AccountChoice,
  CalendarBackend,
  CombinedCrm,
  CrmConnector,
  GoogleAccount,
  MicrosoftAccount,
  RemoteContacts,
  ReplyPresenceApi,
  Services,
} from './contracts.ts';
import {
  ArchiveConnector,
  ARCHIVE_ACCOUNT_ID,
  EwsConnector,
  ewsServiceFor,
  GmailConnector,
  GraphConnector,
} from './mailBackends.ts';
import { gmailFetch } from '../backends/gmail/connector.ts';
import { ImapConnector } from '../backends/imap/connector.ts';
import { mailTransportFor } from '../backends/imap/transports.ts';
import {
  createCrm,
  davCalendar,
  davContacts,
  davDisplayName,
  EwsCalendar,
  EwsContacts,
  GraphCalendar,
  GraphContacts,
  LocalCalendar,
  meetingProviders,
  OdooCalendar,
  OdooModuleConnector,
  odooConnector,
  readDavAccount,
  type OdooConnector,
} from './neighbours.ts';
import {
  CONTACT_SCOPES,
  getAccessToken,
  getCalendarAccountToken,
  getExtraToken,
  gmailToken,
  gmailTokenFor,
  googleSharedAccounts,
  microsoftConfigured,
  readCalendarAccount,
  SHARED_MAILBOX_SCOPES,
} from './signIn.ts';

export const LOCAL_CALENDAR_LABEL = 'Auf diesem Gerät';
export const GOOGLE_LOCAL_CALENDAR_LABEL = 'Auf diesem Gerät (Google Kalender folgt)';
export const DIRECTORY_SOURCE = 'Firmenverzeichnis';

// --- settings ------------------------------------------------------------------------

function addressList(name: string): string[] {
  try {
    const value: unknown = JSON.parse(getSetting(name));
    if (!Array.isArray(value)) return [];
    return value.filter((entry): entry is string => typeof entry === 'string' && entry.includes('@'));
  } catch {
    return [];
  }
}

/** The shared mailboxes the user added (setting "shared-mailboxes"). */
export function sharedMailboxSetting(): string[] {
  return addressList('shared-mailboxes');
}

/** The addresses whose calendars the user follows (setting "person-calendars"). */
export function personCalendars(): string[] {
  return addressList('person-calendars');
}

/** Stores the followed calendars trimmed, lower-cased and without repeats. */
export function setPersonCalendars(addresses: readonly string[]): void {
  const clean = [...new Set(addresses.map((entry) => entry.trim().toLowerCase()).filter((entry) => entry !== ''))];
  setSetting('person-calendars', JSON.stringify(clean));
}

export type CalendarTarget = 'account' | 'odoo' | 'dav' | 'local' | '';

/** The user's calendar choice; anything unknown is no choice. */
export function calendarTarget(): CalendarTarget {
  const value = getSetting('calendar-target');
  if (value === 'microsoft') return 'account';
  if (value === 'account' || value === 'odoo' || value === 'dav' || value === 'local') return value;
  return '';
}

// --- small stores handed to the engine ---------------------------------------------

/** Snoozed mail (local storage "quorvel.snoozes", synced between devices). */
export const snoozeStore: SnoozeStore = localSnoozeStore();
/** Muted conversations (local storage "quorvel.muted-threads", synced between devices). */
export const mutedThreadStore: MutedThreadStore = localMutedThreadStore();

/** Whether an address is on the user's list of important senders (the reader's ★). */
export function isVip(address: string): boolean {
  return isVipSender(address);
}

function engineOptions(crm: CombinedCrm | CrmConnector | null): EngineOptions {
  const options: EngineOptions = {
    isOnline: () => globalThis.navigator?.onLine !== false,
    snoozes: snoozeStore,
    mutedThreads: mutedThreadStore,
    isVip,
  };
  const find = crm?.findContact;
  if (crm && find) options.contacts = { findContact: (address) => find.call(crm, address) };
  return options;
}

// --- connector map ------------------------------------------------------------------

function lower(text: string): string {
  return text.toLowerCase();
}

function addMailbox(map: ConnectorMap, shared: MailAccount[], connector: MailConnector): void {
  if (map.has(connector.account.id)) return;
  map.set(connector.account.id, connector);
  shared.push(connector.account);
}

/** Adds the extra IMAP accounts, then the extra Exchange accounts, skipping addresses already there. */
export function attachAccountConnectors(map: ConnectorMap, shared: MailAccount[], mainAddress: string): void {
  const taken = (address: string) =>
    lower(address) === lower(mainAddress) || shared.some((account) => lower(account.address) === lower(address));
  for (const record of listImapExtra()) {
    if (typeof record.email !== 'string' || !record.email.includes('@') || taken(record.email)) continue;
    const account: MailAccount = {
      id: 'imap-' + lower(record.email),
      kind: 'imap',
      displayName: record.name || record.email,
      address: record.email,
    };
    addMailbox(
      map,
      shared,
      new ImapConnector(account, AppConfig.gatewayUrl, imapExtraCredentials(record), undefined, mailTransportFor(record.email)),
    );
  }
  for (const record of listEwsExtra()) {
    if (!record.email.includes('@') || taken(record.email)) continue;
    const account: MailAccount = {
      id: 'ews-' + lower(record.email),
      kind: 'ews',
      displayName: record.name || record.email,
      address: record.email,
    };
    addMailbox(map, shared, new EwsConnector(account, ewsServiceFor(record, ewsExtraCredentials(record))));
  }
}

/** The same map with the local archive added; the archive never joins the shared accounts. */
export function withArchive(db: MailDatabase, map: ConnectorMap): ConnectorMap {
  map.set(ARCHIVE_ACCOUNT_ID, new ArchiveConnector(db));
  return map;
}

type ReplyPresenceConnector = MailConnector & {
  getReplyPresence?(message: MailMessage): Promise<unknown>;
  setReplyPresence?(message: MailMessage, raw: unknown): Promise<void>;
};

/** Reply presence of the mailboxes whose back-end can store it (and categories). */
export function replyPresenceFor(map: ConnectorMap): (accountId: string) => ReplyPresenceApi | null {
  return (accountId) => {
    const connector = map.get(accountId) as ReplyPresenceConnector | undefined;
    const get = connector?.getReplyPresence;
    const set = connector?.setReplyPresence;
    if (!connector || !get || !set || !connector.setCategories) return null;
    return {
      getReplyPresence: (message) => get.call(connector, message),
      setReplyPresence: (message, raw) => set.call(connector, message, raw),
    };
  };
}

// --- calendar and address book --------------------------------------------------------

export interface CalendarOwner {
  id: string;
  name: string;
  address: string;
}

export interface AccountCalendar {
  calendar: CalendarBackend;
  label: string;
}

type Candidate = 'odoo' | 'account' | 'dav' | 'local';

/** The calendar for a target: the named one when it exists, else the first existing in the default order. */
export function chooseCalendar(
  target: CalendarTarget,
  owner: CalendarOwner,
  odoo: OdooConnector | null,
  accountCalendar: AccountCalendar | null,
  localLabel = LOCAL_CALENDAR_LABEL,
): { calendar: CalendarBackend; calendarLabel: string } {
  const candidate = (name: Candidate): AccountCalendar | null => {
    switch (name) {
      case 'odoo':
        return odoo ? { calendar: new OdooCalendar(odoo), label: t('Odoo-Kalender') } : null;
      case 'account':
        return accountCalendar;
      case 'dav': {
        const calendar = davCalendar(owner.id, { name: owner.name, address: owner.address }, personCalendars);
        const account = calendar ? readDavAccount() : null;
        return calendar && account ? { calendar, label: davDisplayName(account) } : null;
      }
      case 'local': {
        const local = new LocalCalendar(owner.id);
        local.personAddresses = personCalendars;
        return { calendar: local, label: t(localLabel) };
      }
    }
  };
  const order: Candidate[] =
    odoo instanceof OdooModuleConnector ? ['odoo', 'account', 'dav', 'local'] : ['account', 'odoo', 'dav', 'local'];
  const wanted = target !== '' ? candidate(target) : null;
  const found = wanted ?? order.map(candidate).find((entry) => entry !== null) ?? null;
  // "local" always exists, so `found` is never null here.
  const chosen = found ?? { calendar: new LocalCalendar(owner.id), label: t(localLabel) };
  return { calendar: chosen.calendar, calendarLabel: chosen.label };
}

/** The separate Microsoft calendar account, when Microsoft is configured and one is stored. */
export function msCalendarAccount(): { address: string; name?: string } | null {
  if (!microsoftConfigured()) return null;
  const stored = readCalendarAccount();
  if (!stored) return null;
  return stored.name !== undefined ? { address: stored.username, name: stored.name } : { address: stored.username };
}

/** Calendar and address book of an IMAP or Google account. */
export function calendarAndContacts(
  main: MailAccount,
  odoo: OdooConnector | null,
  localLabel: string,
): { calendar: CalendarBackend; calendarLabel: string; remoteContacts?: RemoteContacts } {
  const separate = msCalendarAccount();
  let accountCalendar: AccountCalendar | null = null;
  let microsoftContacts: RemoteContacts | null = null;
  if (separate) {
    accountCalendar = {
      calendar: new GraphCalendar(main.id, getCalendarAccountToken),
      label: t('Microsoft 365 ({address})', { address: separate.address }),
    };
    microsoftContacts = new GraphContacts(getCalendarAccountToken);
  }
  const chosen = chooseCalendar(
    calendarTarget(),
    { id: main.id, name: main.displayName, address: main.address },
    odoo,
    accountCalendar,
    localLabel,
  );
  const dav = davContacts();
  const microsoftChosen = accountCalendar !== null && chosen.calendar === accountCalendar.calendar;
  const remoteContacts = microsoftChosen ? (microsoftContacts ?? dav) : (dav ?? microsoftContacts);
  return remoteContacts ? { ...chosen, remoteContacts } : chosen;
}

/** The calendar choices the settings offer for an account kind. */
export function calendarChoices(kind: string): { id: CalendarTarget; label: string }[] {
  const choices: { id: CalendarTarget; label: string }[] = [];
  if (kind === 'graph') choices.push({ id: 'account', label: t('Microsoft-365-Kalender') });
  else if (kind === 'ews') choices.push({ id: 'account', label: t('Exchange-Kalender') });
  else {
    const separate = msCalendarAccount();
    if (separate) choices.push({ id: 'account', label: t('Microsoft 365 ({address})', { address: separate.address }) });
  }
  if (odooConnector()) choices.push({ id: 'odoo', label: t('Odoo-Kalender (Webex-Link mit Beitreten-Knopf in Odoo)') });
  const dav = readDavAccount();
  if (dav) choices.push({ id: 'dav', label: t('{name} (CalDAV)', { name: davDisplayName(dav) }) });
  choices.push({ id: 'local', label: t('Nur auf diesem Gerät') });
  return choices;
}

// --- the build --------------------------------------------------------------------------

function serverHost(url: string): string {
  try {
    return new URL(url).hostname || url;
  } catch {
    return url;
  }
}

interface Frame {
  db: MailDatabase;
  map: ConnectorMap;
  shared: MailAccount[];
  engine: MailEngine;
}

/** The frame every kind shares: database, connector map with the own further mailboxes and extra accounts, engine. */
function frame(
  main: MailAccount,
  backend: MailConnector,
  ownMailboxes: readonly MailConnector[],
  crm: CombinedCrm | CrmConnector | null,
): Frame {
  const db = new MailDatabase(mailDatabaseName(main.id));
  const map: ConnectorMap = new Map([[main.id, backend]]);
  const shared: MailAccount[] = [];
  for (const connector of ownMailboxes) addMailbox(map, shared, connector);
  attachAccountConnectors(map, shared, main.address);
  const engine = new MailEngine(db, withArchive(db, map), engineOptions(crm));
  return { db, map, shared, engine };
}

function buildMicrosoft(account: MicrosoftAccount, crm: CombinedCrm | CrmConnector | null, odoo: OdooConnector | null, target: CalendarTarget): Services {
  const main: MailAccount = {
    id: account.homeAccountId,
    kind: 'graph',
    displayName: account.name || account.username,
    address: account.username,
  };
  const sharedToken = () => getExtraToken(SHARED_MAILBOX_SCOPES);
  const own = sharedMailboxSetting().map(
    (address) =>
      new GraphConnector(
        { id: 'shared-' + lower(address), kind: 'graph', displayName: address, address },
        sharedToken,
        undefined,
        address,
      ),
  );
  const { db, map, shared, engine } = frame(main, new GraphConnector(main, getAccessToken), own, crm);
  const graphCalendar = new GraphCalendar(main.id, getAccessToken);
  graphCalendar.personAddresses = personCalendars;
  graphCalendar.sharedToken = () => getExtraToken(['Calendars.ReadWrite.Shared']);
  const { calendar, calendarLabel } = chooseCalendar(
    target,
    { id: main.id, name: main.displayName, address: main.address },
    odoo,
    { calendar: graphCalendar, label: 'Microsoft 365' },
  );
  return {
    account: main,
    db,
    engine,
    sharedAccounts: shared,
    calendar,
    calendarLabel,
    remoteContacts: new GraphContacts(() => getExtraToken(CONTACT_SCOPES)),
    crm,
    meetings: meetingProviders(false, true),
    mailConnector: (id) => map.get(id),
    replyPresence: replyPresenceFor(map),
  };
}

function buildExchange(record: EwsAccountRecord, crm: CombinedCrm | CrmConnector | null, odoo: OdooConnector | null, target: CalendarTarget): Services {
  const main: MailAccount = {
    id: 'ews-' + lower(record.email),
    kind: 'ews',
    displayName: record.name || record.email,
    address: record.email,
  };
  const service = ewsServiceFor(record, ewsCredentials);
  const own = sharedMailboxSetting()
    .filter((address) => lower(address) !== lower(record.email))
    .map(
      (address) =>
        new EwsConnector({ id: 'ews-shared-' + lower(address), kind: 'ews', displayName: address, address }, service, {
          mailbox: address,
        }),
    );
  const { db, shared, engine } = frame(main, new EwsConnector(main, service), own, crm);
  const ewsCalendar = new EwsCalendar(main.id, service, { address: main.address });
  ewsCalendar.personAddresses = personCalendars;
  const { calendar, calendarLabel } = chooseCalendar(
    target,
    { id: main.id, name: main.displayName, address: main.address },
    odoo,
    { calendar: ewsCalendar, label: t('Exchange ({server})', { server: serverHost(record.url) }) },
  );
  const contacts = new EwsContacts(service);
  return {
    account: main,
    db,
    engine,
    sharedAccounts: shared,
    calendar,
    calendarLabel,
    remoteContacts: contacts,
    directory: async (text) =>
      (await contacts.searchDirectory(text)).map((hit) => ({ name: hit.name, address: hit.address, source: DIRECTORY_SOURCE })),
    crm,
    meetings: meetingProviders(false, false),
  };
}

/** The services of a kind whose server offers mail only: calendar and contacts come from the local or Odoo side. */
function mailOnlyServices(
  main: MailAccount,
  { db, map, shared, engine }: Frame,
  crm: CombinedCrm | CrmConnector | null,
  odoo: OdooConnector | null,
  localLabel: string,
): Services {
  return {
    account: main,
    db,
    engine,
    sharedAccounts: shared,
    ...calendarAndContacts(main, odoo, localLabel),
    crm,
    meetings: meetingProviders(false, false),
    mailConnector: (id) => map.get(id),
  };
}

function buildImap(record: ImapAccountRecord, crm: CombinedCrm | CrmConnector | null, odoo: OdooConnector | null): Services {
  const main: MailAccount = {
    id: 'imap-' + lower(record.email),
    kind: 'imap',
    displayName: record.name || record.email,
    address: record.email,
  };
  const backend = new ImapConnector(main, AppConfig.gatewayUrl, imapCredentials, undefined, mailTransportFor(record.email));
  return mailOnlyServices(main, frame(main, backend, [], crm), crm, odoo, LOCAL_CALENDAR_LABEL);
}

function buildGoogle(account: GoogleAccount, crm: CombinedCrm | CrmConnector | null, odoo: OdooConnector | null): Services {
  const main: MailAccount = { id: 'google-' + account.id, kind: 'gmail', displayName: account.name, address: account.email };
  const own = googleExtras(account).map(
    (extra) =>
      new GmailConnector(
        { id: 'google-' + extra.id, kind: 'gmail', displayName: extra.name, address: extra.email },
        (options) => gmailTokenFor(extra.email, options),
        gmailFetch(),
      ),
  );
  return mailOnlyServices(main, frame(main, new GmailConnector(main, gmailToken, gmailFetch()), own, crm), crm, odoo, GOOGLE_LOCAL_CALENDAR_LABEL);
}

/** The extra Google accounts other than the main one (by id and by address). */
function googleExtras(main: GoogleAccount): GoogleAccount[] {
  return googleSharedAccounts().filter((extra) => extra.id !== main.id && lower(extra.email) !== lower(main.email));
}

/** The demo mailbox's calendar: Odoo when a connector is configured, else the seeded local calendar. */
export function demoCalendar(odoo: OdooConnector | null, seedDate = new Date()): { calendar: CalendarBackend; calendarLabel: string } {
  if (odoo) return { calendar: new OdooCalendar(odoo), calendarLabel: t('Odoo-Kalender ({host})', { host: odoo.host }) };
  const local = new LocalCalendar('demo', seedDate);
  local.personAddresses = personCalendars;
  return { calendar: local, calendarLabel: t('Odoo-Kalender (Demo)') };
}

function buildDemo(crm: CombinedCrm | CrmConnector | null, odoo: OdooConnector | null): Services {
  const demo = new DemoConnector();
  const main = demo.account;
  // Every window of the demo sees the same team mailbox, as colleagues would.
  const team = new DemoTeamConnector({ store: globalThis.localStorage });
  const { db, map, shared, engine } = frame(main, demo, [team], crm);
  return {
    account: main,
    db,
    engine,
    sharedAccounts: shared,
    ...demoCalendar(odoo),
    crm,
    meetings: meetingProviders(true, false),
    mailConnector: (id) => map.get(id),
    replyPresence: replyPresenceFor(map),
  };
}

/** The services of the account the boot decided on. */
export function buildServices(choice: AccountChoice): Services {
  const odoo = odooConnector();
  const crm = createCrm();
  const target = calendarTarget();
  switch (choice.kind) {
    case 'microsoft':
      return buildMicrosoft(choice.account, crm, odoo, target);
    case 'ews':
      return buildExchange(choice.account, crm, odoo, target);
    case 'imap':
      return buildImap(choice.account, crm, odoo);
    case 'google':
      return buildGoogle(choice.account, crm, odoo);
    case 'demo':
      return buildDemo(crm, odoo);
  }
}


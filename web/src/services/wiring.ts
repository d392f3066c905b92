/**
 * What every account kind's services share: the database, the connector map
 * with the own further mailboxes, the extra accounts and the local archive,
 * the engine, and the choice of calendar and address book.
 *
 * It holds no mail back-end itself. The connectors of extra accounts and the
 * Microsoft calendar account's address book are imported only when the
 * settings name one, so an account loads nothing it does not use.
 */
import { AppConfig } from '../core/prefs.ts';
import { ewsExtraCredentials, imapExtraCredentials, listEwsExtra, listImapExtra } from '../core/accounts.ts';
import { t } from '../core/i18n.ts';
import { serversMayBeTried } from '../core/reachability.ts';
import { ArchiveConnector, ARCHIVE_ACCOUNT_ID } from '../backends/archive/archive.ts';
import type { ConnectorMap, MailConnector } from '../store/connector.ts';
import { MailDatabase, mailDatabaseName } from '../store/db.ts';
import { MailEngine, type EngineOptions } from '../store/engine.ts';
import type { MailAccount, MailMessage } from '../store/types.ts';
import type {
  CalendarBackend,
  CrmConnector,
  RemoteContacts,
  ReplyPresenceApi,
  Services,
} from './contracts.ts';
import { LocalCalendar, OdooCalendar } from './standIns.ts';
import { davAccount, davAccountLabel, davCalendar, davContacts } from '../backends/dav/davAccount.ts';
import { meetingProviders } from './meetings.ts';
import { OdooModuleConnector } from '../business/model/odooModule.ts';
import { createOdooConnector, type AnyOdooConnector } from '../business/model/createCrm.ts';
import {
  calendarTarget,
  isVip,
  LOCAL_CALENDAR_LABEL,
  mutedThreadStore,
  personCalendars,
  snoozeStore,
  type CalendarTarget,
} from './serviceSettings.ts';
import { microsoftConfigured, readCalendarAccount } from './signInState.ts';

/** What the boot reads once for every kind: the CRM, the Odoo connector and the calendar choice. */
export interface BuildContext {
  crm: CrmConnector | null;
  odoo: AnyOdooConnector | null;
  target: CalendarTarget;
}

function engineOptions(crm: CrmConnector | null): EngineOptions {
  const options: EngineOptions = {
    // Online means the account's servers answer, not that the machine has a default route.
    isOnline: serversMayBeTried,
    snoozes: snoozeStore,
    mutedThreads: mutedThreadStore,
    isVip,
  };
  const find = crm?.findContact;
  if (crm && find) options.contacts = { findContact: (address) => find.call(crm, address) };
  return options;
}

// --- connector map ------------------------------------------------------------------

export function lower(text: string): string {
  return text.toLowerCase();
}

function addMailbox(map: ConnectorMap, shared: MailAccount[], connector: MailConnector): void {
  if (map.has(connector.account.id)) return;
  map.set(connector.account.id, connector);
  shared.push(connector.account);
}

/** Adds the extra IMAP accounts, then the extra Exchange accounts, skipping addresses already there. */
export async function attachAccountConnectors(map: ConnectorMap, shared: MailAccount[], mainAddress: string): Promise<void> {
  const taken = (address: string) =>
    lower(address) === lower(mainAddress) || shared.some((account) => lower(account.address) === lower(address));
  const imapExtra = listImapExtra().filter((record) => typeof record.email === 'string' && record.email.includes('@'));
  if (imapExtra.length > 0) {
    const [{ ImapConnector }, { mailTransportFor }] = await Promise.all([
      import('../backends/imap/connector.ts'),
      import('../backends/imap/transports.ts'),
    ]);
    for (const record of imapExtra) {
      if (taken(record.email)) continue;
      const account: MailAccount = {
        id: 'imap-' + lower(record.email),
        kind: 'imap',
        displayName: record.name || record.email,
        address: record.email,
      };
      const credentials = imapExtraCredentials(record);
      addMailbox(map, shared, new ImapConnector(account, AppConfig.gatewayUrl, credentials, undefined, mailTransportFor(record.email)));
    }
  }
  const ewsExtra = listEwsExtra().filter((record) => record.email.includes('@'));
  if (ewsExtra.length > 0) {
    const [{ EwsConnector }, { ewsServiceFor }] = await Promise.all([
      import('../backends/ews/connector.ts'),
      import('../backends/ews/service.ts'),
    ]);
    for (const record of ewsExtra) {
      if (taken(record.email)) continue;
      const account: MailAccount = {
        id: 'ews-' + lower(record.email),
        kind: 'ews',
        displayName: record.name || record.email,
        address: record.email,
      };
      addMailbox(map, shared, new EwsConnector(account, ewsServiceFor(record, ewsExtraCredentials(record))));
    }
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

export interface Frame {
  db: MailDatabase;
  map: ConnectorMap;
  shared: MailAccount[];
  engine: MailEngine;
}

/** The frame every kind shares: database, connector map with the own further mailboxes and extra accounts, engine. */
export async function frame(
  main: MailAccount,
  backend: MailConnector,
  ownMailboxes: readonly MailConnector[],
  crm: CrmConnector | null,
): Promise<Frame> {
  const db = new MailDatabase(mailDatabaseName(main.id));
  const map: ConnectorMap = new Map([[main.id, backend]]);
  const shared: MailAccount[] = [];
  for (const connector of ownMailboxes) addMailbox(map, shared, connector);
  await attachAccountConnectors(map, shared, main.address);
  const engine = new MailEngine(db, withArchive(db, map), engineOptions(crm));
  return { db, map, shared, engine };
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
  odoo: AnyOdooConnector | null,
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
        const account = calendar ? davAccount() : null;
        return calendar && account ? { calendar, label: davAccountLabel(account) } : null;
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

/** Calendar and address book of an IMAP or Google account; the Graph address book loads only for a calendar account. */
export async function calendarAndContacts(
  main: MailAccount,
  odoo: AnyOdooConnector | null,
  localLabel: string,
): Promise<{ calendar: CalendarBackend; calendarLabel: string; remoteContacts?: RemoteContacts }> {
  const separate = msCalendarAccount();
  let accountCalendar: AccountCalendar | null = null;
  let microsoftContacts: RemoteContacts | null = null;
  if (separate) {
    const [{ GraphContacts }, { getCalendarAccountToken }, { GraphCalendar }] = await Promise.all([
      import('../backends/graph/contacts.ts'),
      import('./signIn.ts'),
      import('../backends/graph/calendar.ts'),
    ]);
    accountCalendar = {
      calendar: new GraphCalendar(main.id, getCalendarAccountToken, separate.address),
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
  if (createOdooConnector()) choices.push({ id: 'odoo', label: t('Odoo-Kalender (Webex-Link mit Beitreten-Knopf in Odoo)') });
  const dav = davAccount();
  if (dav) choices.push({ id: 'dav', label: t('{name} (CalDAV)', { name: davAccountLabel(dav) }) });
  choices.push({ id: 'local', label: t('Nur auf diesem Gerät') });
  return choices;
}

/** The services of a kind whose server offers mail only: calendar and contacts come from the local or Odoo side. */
export async function mailOnlyServices(
  main: MailAccount,
  { db, map, shared, engine }: Frame,
  { crm, odoo }: BuildContext,
  localLabel: string,
): Promise<Services> {
  return {
    account: main,
    db,
    engine,
    sharedAccounts: shared,
    ...(await calendarAndContacts(main, odoo, localLabel)),
    crm,
    meetings: meetingProviders(false, false),
    mailConnector: (id) => map.get(id),
  };
}

/**
 * The types of the per-account `services` object and of the neighbouring
 * back-ends it bundles. The address book's interface is the contacts
 * model's; the meeting back-ends' here hold only the members the wiring
 * needs, and every implementation is
 * told apart by its `kind`. The CRM's interface is the business feature's.
 */
import type { EwsAccountRecord, ImapAccountRecord } from '../core/accounts.ts';
import type { MailConnector } from '../store/connector.ts';
import type { MailDatabase } from '../store/db.ts';
import type { MailEngine } from '../store/engine.ts';
import type { MailAccount, MailMessage } from '../store/types.ts';
import type { CrmConnector } from '../business/model/types.ts';

export type { CrmConnector } from '../business/model/types.ts';

export type { MailAccount } from '../store/types.ts';

export type { CalendarBackend } from '../calendar/model/types.ts';
import type { CalendarBackend } from '../calendar/model/types.ts';

export type { RemoteContacts } from '../contacts/model/contactStore.ts';
import type { RemoteContacts } from '../contacts/model/contactStore.ts';

export type { MeetingProvider } from '../calendar/model/meetingProviders.ts';
import type { MeetingProvider } from '../calendar/model/meetingProviders.ts';

export interface DirectoryHit {
  name: string;
  address: string;
  source: string;
}

export interface ReplyPresenceApi {
  getReplyPresence(message: MailMessage): Promise<unknown>;
  setReplyPresence(message: MailMessage, raw: unknown): Promise<void>;
}

/** The object every signed-in view works on. */
export interface Services {
  account: MailAccount;
  db: MailDatabase;
  engine: MailEngine;
  sharedAccounts: MailAccount[];
  calendar: CalendarBackend;
  calendarLabel: string;
  remoteContacts?: RemoteContacts;
  directory?: (text: string) => Promise<DirectoryHit[]>;
  /** Every configured CRM, ERP and accounting system merged (`CombinedCrm`), the single one itself, or null. */
  crm: CrmConnector | null;
  meetings: MeetingProvider[];
  mailConnector?: (accountId: string) => MailConnector | undefined;
  replyPresence?: (accountId: string) => ReplyPresenceApi | null;
}

/** The signed-in Microsoft account as the sign-in library reports it. */
export interface MicrosoftAccount {
  homeAccountId: string;
  username: string;
  name?: string;
}

/** A Google account as stored after the sign-in. */
export interface GoogleAccount {
  id: string;
  email: string;
  name: string;
}

/** The account the boot decided on. "demo" is the built-in demo mailbox. */
export type AccountChoice =
  | { kind: 'microsoft'; account: MicrosoftAccount }
  | { kind: 'google'; account: GoogleAccount }
  | { kind: 'imap'; account: ImapAccountRecord }
  | { kind: 'ews'; account: EwsAccountRecord }
  | { kind: 'demo' };

/**
 * The accounts half of the import wizard: which imported accounts are
 * already mailboxes here and which sign-in each of the others needs, the
 * IMAP and SMTP settings an imported account gets (its own, else what
 * discovery finds, else the usual host names), adding and removing such an
 * account as a further mailbox, and the resume record that remembers which
 * accounts were taken over across reloads.
 */
import { listImapExtra, removeImapExtra, saveImapExtra, type ImapAccountRecord, type ServerSettings } from '../../core/accounts.ts';
import { AppConfig, getSetting, setSetting } from '../../core/prefs.ts';
import { discoverMailSettings } from '../../backends/imap/discovery.ts';
import { mailTransportFor, verifyImapAccount } from '../../backends/imap/transports.ts';
import { googleSharedAccounts } from '../../services/signInState.ts';
import { sharedMailboxSetting } from '../../services/serviceSettings.ts';
import type { Services } from '../../services/contracts.ts';
import type { ImportedAccount, ImportSourceId } from '../sources/result.ts';

export type PlanStatus = 'exists' | 'password' | 'app-password' | 'google' | 'microsoft-shared' | 'microsoft-main' | 'unsupported';

export interface PlanEntry {
  account: ImportedAccount;
  status: PlanStatus;
  viaImap?: boolean;
}

interface Mailbox { kind: string; address: string; main?: boolean }

const lower = (s: string) => s.trim().toLowerCase();

/** The mailboxes this program already has: main, shared, extra IMAP, extra Gmail and shared Microsoft mailboxes. */
export function existingMailboxes(services: Pick<Services, 'account' | 'sharedAccounts'>): Mailbox[] {
  return [
    { kind: services.account.kind, address: services.account.address, main: true },
    ...services.sharedAccounts.map((a) => ({ kind: a.kind, address: a.address })),
    ...listImapExtra().map((r) => ({ kind: 'imap', address: r.email })),
    ...googleSharedAccounts().map((g) => ({ kind: 'gmail', address: g.email })),
    ...sharedMailboxSetting().map((address) => ({ kind: 'graph', address })),
  ];
}

export const accountAddresses = (account: ImportedAccount) =>
  [account.email, ...account.identities.map((i) => i.email)].map(lower).filter((a) => a !== '');

export function planImportedAccounts(services: Pick<Services, 'account' | 'sharedAccounts'>, accounts: readonly ImportedAccount[]): PlanEntry[] {
  const boxes = existingMailboxes(services);
  const known = new Set(boxes.map((b) => lower(b.address)));
  const main = boxes.find((b) => b.main) ?? boxes[0];
  const sorted = [...accounts].sort((a, b) => Number(b.isDefault) - Number(a.isDefault));
  return sorted.map((account): PlanEntry => {
    if (account.kind === 'other') return { account, status: 'unsupported' };
    if (accountAddresses(account).some((a) => known.has(a))) return { account, status: 'exists' };
    if (account.kind === 'exchange') return { account, status: main?.kind === 'graph' ? 'microsoft-shared' : 'microsoft-main' };
    if (account.kind === 'google') return { account, status: main?.kind === 'gmail' ? 'google' : 'app-password' };
    if (account.kind === 'pop3') return { account, status: 'password', viaImap: true };
    return { account, status: account.auth === 'password' ? 'password' : 'app-password' };
  });
}

export interface AccountServerSettings {
  imap: ServerSettings;
  smtp: ServerSettings;
  discovered?: boolean;
}

const domainOf = (address: string) => address.split('@')[1] ?? '';

/** IMAP and SMTP of an imported account; `discover` is the mail-server discovery (failures count as no result). */
export async function accountServerSettings(
  account: ImportedAccount,
  discover: (email: string) => Promise<{ imap?: ServerSettings; smtp?: ServerSettings }> = discoverServers,
): Promise<AccountServerSettings> {
  const pop = account.kind === 'pop3';
  let found: { imap?: ServerSettings; smtp?: ServerSettings } | undefined;
  if (pop || !account.incoming || !account.outgoing) found = await discover(account.email).catch(() => undefined);
  const incomingHost = account.incoming?.host || 'mail.' + domainOf(account.email);
  let imap: ServerSettings;
  if (account.incoming && !pop) imap = { host: account.incoming.host, port: account.incoming.port, secure: account.incoming.secure };
  else if (found?.imap) imap = { ...found.imap };
  else imap = { host: incomingHost.replace(/^(pop3|pop|mail)\./i, 'imap.'), port: 993, secure: true };
  let smtp: ServerSettings;
  if (account.outgoing) smtp = { host: account.outgoing.host, port: account.outgoing.port, secure: account.outgoing.secure };
  else if (found?.smtp) smtp = { ...found.smtp };
  else smtp = { host: incomingHost.replace(/^(imap|pop3|pop)\./i, 'smtp.'), port: 587, secure: false };
  return { imap, smtp, ...(found?.imap || found?.smtp ? { discovered: true } : {}) };
}

async function discoverServers(email: string): Promise<{ imap?: ServerSettings; smtp?: ServerSettings }> {
  const found = await discoverMailSettings(email);
  // A guess from the domain alone knows less than the imported host names.
  return found.source === 'guess' ? {} : { imap: found.imap, smtp: found.smtp };
}

export function imapAccountRecord(account: ImportedAccount, settings: AccountServerSettings): ImapAccountRecord {
  return {
    user: account.incoming?.user || account.email,
    email: account.email,
    name: account.identities[0]?.name || account.label || account.email,
    imap: settings.imap,
    smtp: settings.smtp,
  };
}

/** Checks the logins with the password, then keeps the account as a further mailbox. */
export async function addImportedImapAccount(record: ImapAccountRecord, password: string, remember: boolean): Promise<void> {
  await verifyImapAccount(AppConfig.gatewayUrl, { ...record, pass: password }, undefined, mailTransportFor(record.email));
  if ((await saveImapExtra(record, password, remember)) === false) throw new Error('Das Passwort ließ sich auf diesem Gerät nicht verschlüsselt ablegen.');
}

export async function removeImportedImapAccount(email: string): Promise<void> {
  await removeImapExtra(email);
}

/** Adds an address to the shared Microsoft mailboxes unless it is there (ignoring case). */
export function addSharedMicrosoftMailbox(email: string): void {
  let list: unknown;
  try {
    list = JSON.parse(getSetting('shared-mailboxes') || '[]');
  } catch {
    list = [];
  }
  const entries = Array.isArray(list) ? list.filter((e): e is string => typeof e === 'string') : [];
  if (entries.some((e) => lower(e) === lower(email))) return;
  setSetting('shared-mailboxes', JSON.stringify([...entries, email]));
}

export function removeSharedMicrosoftMailbox(email: string): void {
  setSetting('shared-mailboxes', JSON.stringify(sharedMailboxSetting().filter((e) => lower(e) !== lower(email))));
}

// --- resume record ---------------------------------------------------------------------

export const RESUME_KEY = 'tarvik-mail.account-import';

export interface ResumeRecord {
  source: ImportSourceId;
  product: string;
  accounts: ImportedAccount[];
  done: Record<string, 'added' | 'skipped'>;
  savedAt: string;
}

export function loadResume(): ResumeRecord | null {
  try {
    const value = JSON.parse(localStorage.getItem(RESUME_KEY) ?? 'null') as Partial<ResumeRecord> | null;
    if (!value || !Array.isArray(value.accounts) || typeof value.done !== 'object' || value.done === null || Array.isArray(value.done)) return null;
    return value as ResumeRecord;
  } catch {
    return null;
  }
}

export function saveResume(record: ResumeRecord): void {
  try {
    localStorage.setItem(RESUME_KEY, JSON.stringify({ ...record, savedAt: new Date().toISOString() }));
  } catch {
    // A full storage only costs the remembered state.
  }
}

export function clearResume(): void {
  localStorage.removeItem(RESUME_KEY);
}

/** The record for a fresh reading: the old done map when source and product are the same. */
export function resumeFor(source: ImportSourceId, product: string, accounts: ImportedAccount[], previous: ResumeRecord | null): ResumeRecord {
  const done = previous && previous.source === source && previous.product === product ? previous.done : {};
  return { source, product, accounts, done, savedAt: new Date().toISOString() };
}

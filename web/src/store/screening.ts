/**
 * Sender screening, junk and phishing reports. The pure half decides per
 * message whether its sender is blocked, allowed or still to be screened;
 * the message list uses the same functions for its "Neue Absender" group.
 * The engine half (`Screening`, driven by the engine through a small host)
 * stores the user's decisions under the meta key "senderDecisions", moves a
 * blocked sender's inbox mail to junk after every full sync, asks the CRM
 * about unknown senders once per address and engine, and sends phishing
 * reports with the original attached.
 *
 * Trust by company domain needs a sender that passed its authentication:
 * a forged "kollege@firma.de" must not skip the screening, so a message
 * whose stored body shows an SPF, DKIM or DMARC failure is not trusted for
 * its domain alone.
 */
import type { UndoHandle } from './connector.ts';
import type { MailDatabase } from './db.ts';
import type { ComposedMail, ContactLookup, MailAddress, MailBody, MailFolder, MailMessage, SendOptions } from './types.ts';
import { bytesToBase64 } from '../core/base64.ts';

export interface SenderDecision {
  address: string;
  status: 'accepted' | 'blocked';
  source: 'user' | 'crm';
  decidedAt: string;
}

export interface ScreeningContext {
  ownAddresses: readonly string[];
  knownRecipients: ReadonlySet<string>;
  decisions: ReadonlyMap<string, SenderDecision>;
  since?: string;
  /** Ids of messages whose stored body shows an authentication failure. */
  authFailures?: ReadonlySet<string>;
}

export type ScreeningVerdict = 'blocked' | 'allowed' | 'screen';

/** Public mail providers: sharing one of these domains with an own address proves nothing. */
export const FREE_MAIL_DOMAINS: ReadonlySet<string> = new Set([
  'gmail.com',
  'googlemail.com',
  'outlook.com',
  'outlook.de',
  'hotmail.com',
  'hotmail.de',
  'live.com',
  'live.de',
  'yahoo.com',
  'yahoo.de',
  'icloud.com',
  'me.com',
  'gmx.de',
  'gmx.net',
  'web.de',
  't-online.de',
  'aol.com',
  'posteo.de',
  'mailbox.org',
]);

export function normalizeAddress(address: string | undefined | null): string {
  return typeof address === 'string' ? address.trim().toLowerCase() : '';
}

/** The text after the first "@", empty without one. */
export function domainOf(address: string): string {
  const at = address.indexOf('@');
  return at < 0 ? '' : address.slice(at + 1);
}

const FAILED = /^(?:fail|softfail|permerror)$/i;

/** Whether a body's authentication summary says the sender could be forged. */
export function authFailureHint(body: MailBody | null | undefined): boolean {
  const auth = body?.auth;
  if (!auth || typeof auth !== 'object') return false;
  return Object.values(auth as Record<string, unknown>).some((value) => typeof value === 'string' && FAILED.test(value.trim()));
}

export function isTrustedSender(address: string, context: ScreeningContext, options: { authFailed?: boolean } = {}): boolean {
  const a = normalizeAddress(address);
  if (a === '') return true;
  const own = context.ownAddresses.map(normalizeAddress);
  if (own.includes(a)) return true;
  const domain = domainOf(a);
  if (
    options.authFailed !== true &&
    domain !== '' &&
    !FREE_MAIL_DOMAINS.has(domain) &&
    own.some((o) => domainOf(o) === domain)
  ) {
    return true;
  }
  if (context.knownRecipients.has(a)) return true;
  return context.decisions.get(a)?.status === 'accepted';
}

export function screenSender(message: MailMessage, context: ScreeningContext): ScreeningVerdict {
  const address = normalizeAddress(message.from?.address);
  if (context.decisions.get(address)?.status === 'blocked') return 'blocked';
  if (context.since !== undefined && message.receivedAt < context.since) return 'allowed';
  const authFailed = context.authFailures?.has(message.id) === true;
  return isTrustedSender(address, context, { authFailed }) ? 'allowed' : 'screen';
}

export interface ScreenedSender {
  address: string;
  name: string;
  messages: MailMessage[];
}

/** Held mails by sender, newest first, groups in the order of their newest mail. */
export function groupScreenedSenders(messages: readonly MailMessage[]): ScreenedSender[] {
  const sorted = [...messages].sort((a, b) => (a.receivedAt < b.receivedAt ? 1 : a.receivedAt > b.receivedAt ? -1 : 0));
  const groups = new Map<string, ScreenedSender>();
  for (const message of sorted) {
    const address = normalizeAddress(message.from?.address);
    let group = groups.get(address);
    if (!group) {
      group = { address, name: message.from?.name || message.from?.address || '', messages: [] };
      groups.set(address, group);
    }
    group.messages.push(message);
  }
  return [...groups.values()];
}

/** The To and Cc addresses of the messages, trimmed and lower case, empty ones dropped. */
export function recipientAddresses(messages: readonly MailMessage[]): string[] {
  const out: string[] = [];
  for (const message of messages) {
    for (const person of [...(message.to ?? []), ...(message.cc ?? [])]) {
      const address = normalizeAddress(person?.address);
      if (address !== '') out.push(address);
    }
  }
  return out;
}

/** The stored decision map, entries of a wrong shape dropped. */
export function readDecisions(value: unknown): Map<string, SenderDecision> {
  const out = new Map<string, SenderDecision>();
  if (!value || typeof value !== 'object' || Array.isArray(value)) return out;
  for (const [key, entry] of Object.entries(value as Record<string, unknown>)) {
    if (!entry || typeof entry !== 'object') continue;
    const e = entry as Partial<SenderDecision>;
    if (e.status !== 'accepted' && e.status !== 'blocked') continue;
    const address = normalizeAddress(typeof e.address === 'string' ? e.address : key);
    if (address === '') continue;
    out.set(address, {
      address,
      status: e.status,
      source: e.source === 'crm' ? 'crm' : 'user',
      decidedAt: typeof e.decidedAt === 'string' ? e.decidedAt : '',
    });
  }
  return out;
}

// --- the engine half ---------------------------------------------------------------

/** What the screening needs of the engine. */
export interface ScreeningHost {
  db: MailDatabase;
  accountIds(): string[];
  ownAddress(accountId: string): string;
  isOnline(): boolean;
  nowIso(): string;
  contacts: ContactLookup | undefined;
  folderWithRole(accountId: string, role: 'inbox' | 'junk' | 'trash'): Promise<MailFolder | undefined>;
  current(message: MailMessage): Promise<MailMessage>;
  move(message: MailMessage, destination: MailFolder): Promise<UndoHandle>;
  delete(message: MailMessage): Promise<UndoHandle | undefined>;
  getRawMessage(message: MailMessage): Promise<Uint8Array | undefined>;
  send(accountId: string, mail: ComposedMail, options: SendOptions): Promise<UndoHandle>;
}

export interface PhishingReport {
  to: string;
  subject: string;
  body: string;
}

const NOOP: UndoHandle = { undo: async () => undefined };

function undoAll(handles: readonly UndoHandle[]): () => Promise<void> {
  return async () => {
    for (const handle of [...handles].reverse()) await handle.undo();
  };
}

export class Screening {
  /** Addresses the CRM did not know, asked once per engine. */
  private readonly crmMisses = new Set<string>();

  constructor(private readonly host: ScreeningHost) {}

  async knownRecipients(): Promise<Set<string>> {
    const db = this.host.db;
    const stored = await db.getMeta<unknown>('knownRecipients');
    if (Array.isArray(stored)) return new Set(stored.filter((a): a is string => typeof a === 'string').map(normalizeAddress));
    const set = new Set<string>();
    for (const folder of await db.getFolders()) {
      if (folder.role !== 'sent') continue;
      for (const address of recipientAddresses(await db.listMessages(folder.id))) set.add(address);
    }
    await db.setMeta('knownRecipients', [...set]);
    return set;
  }

  async senderDecisions(): Promise<Map<string, SenderDecision>> {
    return readDecisions(await this.host.db.getMeta<unknown>('senderDecisions'));
  }

  private async storeDecisions(decisions: ReadonlyMap<string, SenderDecision>): Promise<void> {
    await this.host.db.setMeta('senderDecisions', Object.fromEntries(decisions));
  }

  async screeningContext(): Promise<ScreeningContext> {
    const db = this.host.db;
    let since = await db.getMeta<unknown>('screeningSince');
    if (typeof since !== 'string') {
      since = this.host.nowIso();
      await db.setMeta('screeningSince', since);
    }
    const ownAddresses = this.host
      .accountIds()
      .map((id) => normalizeAddress(this.host.ownAddress(id)))
      .filter((a) => a !== '');
    return {
      ownAddresses,
      knownRecipients: await this.knownRecipients(),
      decisions: await this.senderDecisions(),
      since: since as string,
    };
  }

  async inboxMessages(): Promise<MailMessage[]> {
    const out: MailMessage[] = [];
    for (const accountId of this.host.accountIds()) {
      const inbox = await this.host.folderWithRole(accountId, 'inbox');
      if (inbox) out.push(...(await this.host.db.listMessages(inbox.id)));
    }
    return out;
  }

  /** Ids of the messages whose stored body shows an authentication failure. */
  private async authFailures(messages: readonly MailMessage[]): Promise<Set<string>> {
    const bodies = await this.host.db.bodies.bulkGet(messages.map((m) => m.id));
    const out = new Set<string>();
    bodies.forEach((body, index) => {
      if (authFailureHint(body)) out.add(messages[index]!.id);
    });
    return out;
  }

  /** Moves a message to junk, else to trash; nothing with neither or when it is there already. */
  async moveToJunk(message: MailMessage): Promise<UndoHandle> {
    const row = await this.host.current(message);
    const target =
      (await this.host.folderWithRole(row.accountId, 'junk')) ?? (await this.host.folderWithRole(row.accountId, 'trash'));
    if (!target || row.folderId === target.id) return NOOP;
    return this.host.move(row, target);
  }

  /** After every full sync: blocked senders' inbox mail to junk, unknown senders to the CRM. */
  async applySenderRules(): Promise<void> {
    const context = await this.screeningContext();
    const working = new Map(context.decisions);
    const messages = await this.inboxMessages();
    const withAuth: ScreeningContext = { ...context, decisions: working, authFailures: await this.authFailures(messages) };
    let accepted = false;
    for (const message of messages) {
      const verdict = screenSender(message, withAuth);
      if (verdict === 'blocked') {
        await this.moveToJunk(message);
        continue;
      }
      if (verdict !== 'screen') continue;
      const contacts = this.host.contacts;
      const address = normalizeAddress(message.from?.address);
      if (!contacts || !this.host.isOnline() || this.crmMisses.has(address) || working.has(address)) continue;
      let found: unknown;
      try {
        found = await contacts.findContact(address);
      } catch {
        continue; // asked again next time
      }
      if (found) {
        working.set(address, { address, status: 'accepted', source: 'crm', decidedAt: this.host.nowIso() });
        accepted = true;
      } else {
        this.crmMisses.add(address);
      }
    }
    if (accepted) await this.storeDecisions(working);
  }

  async setSenderStatus(addresses: readonly string[], status: 'accepted' | 'blocked'): Promise<UndoHandle> {
    const list = [...new Set(addresses.map(normalizeAddress).filter((a) => a !== ''))];
    if (list.length === 0) return NOOP;
    const decisions = await this.senderDecisions();
    const former = new Map(list.map((a) => [a, decisions.get(a)] as const));
    const decidedAt = this.host.nowIso();
    for (const address of list) decisions.set(address, { address, status, source: 'user', decidedAt });
    await this.storeDecisions(decisions);
    const moves: UndoHandle[] = [];
    if (status === 'blocked') {
      const wanted = new Set(list);
      for (const message of await this.inboxMessages()) {
        if (wanted.has(normalizeAddress(message.from?.address))) moves.push(await this.moveToJunk(message));
      }
    }
    return {
      undo: async () => {
        const now = await this.senderDecisions();
        for (const [address, entry] of former) {
          if (entry) now.set(address, entry);
          else now.delete(address);
        }
        await this.storeDecisions(now);
        await undoAll(moves)();
      },
    };
  }

  async markJunk(message: MailMessage): Promise<UndoHandle> {
    const decision = await this.setSenderStatus([message.from?.address ?? ''], 'blocked');
    const move = await this.moveToJunk(message);
    return {
      undo: async () => {
        await move.undo();
        await decision.undo();
      },
    };
  }

  async markNotJunk(message: MailMessage): Promise<UndoHandle> {
    const decision = await this.setSenderStatus([message.from?.address ?? ''], 'accepted');
    const row = await this.host.current(message);
    const inbox = await this.host.folderWithRole(row.accountId, 'inbox');
    const move = inbox && inbox.id !== row.folderId ? await this.host.move(row, inbox) : NOOP;
    return {
      undo: async () => {
        await move.undo();
        await decision.undo();
      },
    };
  }

  async reportPhishing(message: MailMessage, report?: PhishingReport): Promise<UndoHandle> {
    if (report) {
      const attachments: { name: string; contentType: string; contentBase64: string }[] = [];
      try {
        const raw = await this.host.getRawMessage(message);
        if (raw) attachments.push({ name: 'gemeldete-mail.eml', contentType: 'message/rfc822', contentBase64: bytesToBase64(raw) });
      } catch {
        // the report goes out without the original
      }
      const to: MailAddress = { name: report.to, address: report.to };
      const mail: ComposedMail = { to: [to], cc: [], bcc: [], subject: report.subject, body: report.body };
      if (attachments.length > 0) mail.attachments = attachments;
      await this.host.send(message.accountId, mail, { undoSeconds: 0 });
    }
    const decision = await this.setSenderStatus([message.from?.address ?? ''], 'blocked');
    const removal = (await this.host.delete(message)) ?? NOOP;
    return {
      undo: async () => {
        await removal.undo();
        await decision.undo();
      },
    };
  }
}

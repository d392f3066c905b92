/**
 * The engine half of sender screening: the user's decisions under the meta
 * key "senderDecisions", a blocked sender's inbox mail moved to junk after
 * every full sync, the CRM asked about unknown senders once per address and
 * engine, junk marks and phishing reports sent with the original attached.
 * Driven by the engine through a small host and loaded on first use; the
 * pure rules the message list shares live in screening.ts.
 */
import { bytesToBase64 } from '../core/base64.ts';
import type { UndoHandle } from './connector.ts';
import type { MailDatabase } from './db.ts';
import {
  authFailureHint,
  normalizeAddress,
  readDecisions,
  recipientAddresses,
  screenSender,
  type PhishingReport,
  type ScreeningContext,
  type SenderDecision,
} from './screening.ts';
import type { ComposedMail, ContactLookup, MailAddress, MailFolder, MailMessage, SendOptions } from './types.ts';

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

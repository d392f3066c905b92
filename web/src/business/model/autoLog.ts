/**
 * Filing sent mail in the CRM without a click: after the engine reports a
 * mail as really sent, every external To and Cc recipient (never Bcc, never
 * an own address or a colleague at an own domain) that the CRM knows gets
 * the mail filed once. The ledger ("quorvel.crm-autolog", the last 500
 * "<entry>|<partner>" keys) survives restarts, so a repeated report of the
 * same send files nothing twice. A failure at one recipient is listed and
 * the others still get their mail; nothing is retried later.
 */
import { FREE_MAIL_DOMAINS } from '../../store/screening.ts';
import type { MailAddress, MailBody, MailMessage } from '../../store/types.ts';
import type { SentEvent } from '../../store/engine.ts';
import type { CrmConnector } from './types.ts';

export const AUTOLOG_LEDGER_KEY = 'quorvel.crm-autolog';
const LEDGER_SIZE = 500;

/** The domain the made-up Message-ID of a logged sent mail carries. */
export const PRODUCT_MAIL_DOMAIN = 'mail.quorvel.app';

export interface AutoLogResult {
  logged: number;
  duplicates: number;
  sources: string[];
  errors: { address: string; error: unknown }[];
}

export interface AutoLogLedger {
  has(key: string): boolean;
  add(key: string): void;
}

function readLedger(storage: Storage | undefined): string[] {
  try {
    const value: unknown = JSON.parse(storage?.getItem(AUTOLOG_LEDGER_KEY) ?? '[]');
    return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
  } catch {
    return [];
  }
}

/** The ledger in local storage; storage failures are ignored. */
export function crmAutoLogLedger(storage: Storage | undefined = globalThis.localStorage): AutoLogLedger {
  return {
    has: (key) => readLedger(storage).includes(key),
    add: (key) => {
      const list = readLedger(storage).filter((item) => item !== key);
      list.push(key);
      try {
        storage?.setItem(AUTOLOG_LEDGER_KEY, JSON.stringify(list.slice(-LEDGER_SIZE)));
      } catch {
        // not remembered; the engine reports an entry once per send anyway
      }
    },
  };
}

const ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

function domainOf(address: string): string {
  return address.slice(address.lastIndexOf('@') + 1);
}

/** The To and Cc addresses (lower case) that count as external. */
export function crmAutoLogRecipients(
  draft: { to?: readonly MailAddress[]; cc?: readonly MailAddress[] },
  { ownAddresses = [], internalDomains = [] }: { ownAddresses?: readonly string[]; internalDomains?: readonly string[] },
): string[] {
  const own = new Set(ownAddresses.map((a) => a.trim().toLowerCase()).filter(Boolean));
  const internal = new Set(
    [...[...own].map(domainOf), ...internalDomains.map((d) => d.trim().toLowerCase().replace(/^@/, ''))].filter((d) => d !== '' && !FREE_MAIL_DOMAINS.has(d)),
  );
  const out: string[] = [];
  for (const entry of [...(draft.to ?? []), ...(draft.cc ?? [])]) {
    const address = String(entry?.address ?? '').trim().toLowerCase();
    if (!ADDRESS.test(address) || own.has(address) || internal.has(domainOf(address)) || out.includes(address)) continue;
    out.push(address);
  }
  return out;
}

function plainOf(draft: Record<string, unknown>): string {
  if (typeof draft.body === 'string') return draft.body;
  if (typeof draft.bodyHtml === 'string') return draft.bodyHtml.replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ').trim();
  return '';
}

/** The sent mail as the message row and body the connectors file. */
export function sentMailAsMessage(entry: SentEvent, sender: MailAddress): { message: MailMessage; body: MailBody } {
  const draft = entry.draft as Record<string, unknown> & SentEvent['draft'];
  const id = `${entry.accountId}:sent-${entry.entryId}`;
  const inReplyTo = typeof draft.inReplyTo === 'string' && draft.inReplyTo !== '' ? draft.inReplyTo : '';
  const message: MailMessage = {
    id,
    accountId: entry.accountId,
    remoteId: `sent-${entry.entryId}`,
    folderId: `${entry.accountId}:sent`,
    conversationId: inReplyTo || id,
    subject: draft.subject ?? '',
    from: sender,
    to: [...(draft.to ?? [])],
    cc: [...(draft.cc ?? [])],
    receivedAt: entry.sentAt,
    internetMessageId: `<sent-${entry.entryId}@${PRODUCT_MAIL_DOMAIN}>`,
    preview: plainOf(draft).slice(0, 200),
    isRead: true,
    isFlagged: false,
    hasAttachments: Array.isArray(draft.attachments) && draft.attachments.length > 0,
  };
  const html = typeof draft.bodyHtml === 'string' && draft.bodyHtml !== '' ? draft.bodyHtml : '';
  const body: MailBody = html
    ? { messageId: id, contentType: 'html', content: html }
    : { messageId: id, contentType: 'text', content: typeof draft.body === 'string' ? draft.body : '' };
  return { message, body };
}

/** Files one sent mail at each external recipient that the CRM knows. */
export async function autoLogSentMail(
  crm: CrmConnector,
  entry: SentEvent,
  sender: MailAddress,
  ledger: AutoLogLedger,
  { ownAddresses = [] }: { ownAddresses?: readonly string[] } = {},
): Promise<AutoLogResult> {
  const result: AutoLogResult = { logged: 0, duplicates: 0, sources: [], errors: [] };
  if (!crm.logEmail) return result;
  const recipients = crmAutoLogRecipients(entry.draft, { ownAddresses: [...ownAddresses, sender.address] });
  if (recipients.length === 0) return result;
  const { message, body } = sentMailAsMessage(entry, sender);
  const handled = new Set<string>();
  for (const address of recipients) {
    try {
      const contact = await crm.findContact?.(address);
      if (!contact || contact.actions?.log === false) continue;
      const key = `${entry.entryId}|${contact.partnerId}`;
      if (handled.has(key)) continue;
      handled.add(key);
      if (ledger.has(key)) {
        result.duplicates += 1;
        continue;
      }
      const answer = await crm.logEmail(contact.partnerId, message, body);
      ledger.add(key);
      if (answer.duplicate) {
        result.duplicates += 1;
      } else {
        result.logged += 1;
        const source = contact.source ?? crm.label;
        if (!result.sources.includes(source)) result.sources.push(source);
      }
    } catch (error) {
      result.errors.push({ address, error });
    }
  }
  return result;
}

/** Device-independent keys of messages and the small text keys the store compares by. */
import { LOCAL_FIELDS, type MailMessage, type PendingReplyReminder } from './types.ts';

/** A Message-ID for comparing: trimmed, one "<" and one ">" removed, lower case. */
export function messageIdKey(messageId: string): string {
  let text = messageId.trim();
  if (text.startsWith('<')) text = text.slice(1);
  if (text.endsWith('>')) text = text.slice(0, -1);
  return text.toLowerCase();
}

/** Whether two rows name the same mail by their Message-IDs; false when either has none. */
export function sameInternetMessage(a: Pick<MailMessage, 'internetMessageId'>, b: Pick<MailMessage, 'internetMessageId'>): boolean {
  if (!a.internetMessageId || !b.internetMessageId) return false;
  return messageIdKey(a.internetMessageId) === messageIdKey(b.internetMessageId);
}

/**
 * Whether two rows are known to be different mails: both carry a Message-ID
 * and they differ. Rows without one give no evidence either way.
 */
export function differentInternetMessage(
  a: Pick<MailMessage, 'internetMessageId'>,
  b: Pick<MailMessage, 'internetMessageId'>,
): boolean {
  if (!a.internetMessageId || !b.internetMessageId) return false;
  return messageIdKey(a.internetMessageId) !== messageIdKey(b.internetMessageId);
}

/** "mid:<Message-ID>" when the message has one, else "rid:<accountId>:<remoteId>". */
export function snoozeKey(message: Pick<MailMessage, 'internetMessageId' | 'accountId' | 'remoteId'>): string {
  if (message.internetMessageId && message.internetMessageId.trim() !== '') {
    return 'mid:' + messageIdKey(message.internetMessageId);
  }
  return 'rid:' + message.accountId + ':' + message.remoteId;
}

/** A subject for matching a sent mail to its reply reminder. */
export function replySubjectKey(subject: string): string {
  const key = subject.trim().replace(/\s+/g, ' ').toLowerCase();
  return key === '' ? '(kein betreff)' : key;
}

const REMINDER_SLACK_MS = 120_000;

/** Whether a newly synced sent mail is the one a pending reply reminder waits for. */
export function matchesPendingReplyReminder(message: MailMessage, reminder: PendingReplyReminder): boolean {
  if (message.accountId !== reminder.accountId) return false;
  if (replySubjectKey(message.subject) !== replySubjectKey(reminder.subject)) return false;
  const received = Date.parse(message.receivedAt);
  const queued = Date.parse(reminder.queuedAt);
  if (!(received >= queued - REMINDER_SLACK_MS)) return false;
  if (reminder.recipients.length === 0) return true;
  const addresses = new Set([...message.to, ...message.cc].map((p) => p.address.trim().toLowerCase()));
  return reminder.recipients.some((r) => addresses.has(r));
}

/** The device-only fields a row has set. */
export function localFieldsOf(row: MailMessage): Partial<MailMessage> {
  const fields: Record<string, unknown> = {};
  for (const field of LOCAL_FIELDS) {
    if (row[field] !== undefined) fields[field] = row[field];
  }
  return fields as Partial<MailMessage>;
}

/**
 * Device-only fields of rows that are about to be dropped and read again
 * under new ids (a move whose new id is unknown, a folder whose ids
 * changed), keyed by Message-ID. Rows without a Message-ID or without such
 * fields are left out.
 */
export function localFieldsByMessageId(rows: readonly MailMessage[]): Map<string, Partial<MailMessage>> {
  const kept = new Map<string, Partial<MailMessage>>();
  for (const row of rows) {
    if (!row.internetMessageId) continue;
    const fields = localFieldsOf(row);
    if (Object.keys(fields).length > 0) kept.set(messageIdKey(row.internetMessageId), fields);
  }
  return kept;
}

/** The row with the given device-only fields where it has none of its own; undefined when nothing changes. */
export function withLocalFields(row: MailMessage, fields: Partial<MailMessage>): MailMessage | undefined {
  const next: Record<string, unknown> = { ...row };
  let changed = false;
  for (const [field, value] of Object.entries(fields)) {
    if (next[field] === undefined && value !== undefined) {
      next[field] = value;
      changed = true;
    }
  }
  return changed ? (next as unknown as MailMessage) : undefined;
}

/**
 * The re-read rows that get device-only fields back: each row with a kept
 * Message-ID takes the kept fields it does not have itself. Only changed rows
 * are answered.
 */
export function restoreLocalFields(
  rows: readonly MailMessage[],
  kept: ReadonlyMap<string, Partial<MailMessage>>,
): MailMessage[] {
  const changed: MailMessage[] = [];
  for (const row of rows) {
    if (!row.internetMessageId) continue;
    const fields = kept.get(messageIdKey(row.internetMessageId));
    const next = fields && withLocalFields(row, fields);
    if (next) changed.push(next);
  }
  return changed;
}

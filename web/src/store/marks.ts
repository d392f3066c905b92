/**
 * The device-only marks on a message row: snoozes (also recorded in the
 * synced snooze map and applied from it), reply reminders and their
 * clearing by a reply, plain reminders with a note, the private note and
 * pins. None of them reaches the mail server. Here the checks the views
 * share; the engine's half that changes them is markChanges.ts.
 */
import type { MailMessage } from './types.ts';

export const SNOOZE_APPLIED_META = 'snoozeMapApplied';
/** Meta key: up to when ended snoozes have made their mails unread (ISO time). */
export const SNOOZE_WOKEN_META = 'snoozeWokenUntil';
export const PENDING_REPLY_REMINDERS_META = 'pendingReplyReminders';

export type TimeInput = string | Date | number;

/** Whether the conversation holds a later mail from another sender than this message's. */
export function hasLaterReply(message: MailMessage, conversation: readonly MailMessage[]): boolean {
  const sender = message.from.address.trim().toLowerCase();
  return conversation.some(
    (other) =>
      other.id !== message.id &&
      other.from.address.trim().toLowerCase() !== sender &&
      other.receivedAt > message.receivedAt,
  );
}

function dueAt(iso: string | undefined, now: number): boolean {
  if (iso === undefined) return false;
  const at = Date.parse(iso);
  return Number.isFinite(at) && at <= now;
}

/** A reminder whose time has come. */
export function reminderDue(message: Pick<MailMessage, 'reminderAt'>, now: number): boolean {
  return dueAt(message.reminderAt, now);
}

export function replyReminderDue(message: Pick<MailMessage, 'replyReminderAt'>, now: number): boolean {
  return dueAt(message.replyReminderAt, now);
}


/**
 * Follow-up nudges: mails the user sent 3 to 21 days ago that got no
 * answer, at most three, newest first. Dismissed conversations are kept in
 * "quorvel.nudges-dismissed" (the last 500), so a nudge waved away never
 * returns.
 *
 * The reply check asks the store per candidate and stops after twelve, so
 * a large sent folder costs a bounded number of lookups.
 */
import type { MailMessage } from '../../store/types.ts';

export interface Nudge {
  message: MailMessage;
  days: number;
}

export const NUDGES_DISMISSED_KEY = 'quorvel.nudges-dismissed';
const DISMISSED_LIMIT = 500;
const EXAMINED = 12;
const SHOWN = 3;
const DAY_MS = 86_400_000;

export function readDismissedNudges(): string[] {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(NUDGES_DISMISSED_KEY) ?? '[]');
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
  } catch {
    return [];
  }
}

export function dismissNudge(conversationId: string): void {
  const next = [...readDismissedNudges().filter((id) => id !== conversationId), conversationId].slice(-DISMISSED_LIMIT);
  try {
    localStorage.setItem(NUDGES_DISMISSED_KEY, JSON.stringify(next));
  } catch {
    // shown again after a reload
  }
}

export interface NudgeContext {
  /** Own and shared addresses, lower case. */
  own: ReadonlySet<string>;
  dismissed: ReadonlySet<string>;
  now: number;
  /** Whether the conversation holds a message from someone else after this one. */
  answered(message: MailMessage): Promise<boolean>;
}

/** Nudges from the newest sent messages (the caller reads at most 150). */
export async function findNudges(sent: readonly MailMessage[], context: NudgeContext): Promise<Nudge[]> {
  const newest = new Map<string, { message: MailMessage; at: number }>();
  for (const message of sent) {
    const at = Date.parse(message.receivedAt);
    if (Number.isNaN(at)) continue;
    if (!context.own.has(message.from.address.toLowerCase())) continue;
    if (message.reminderAt || message.replyReminderAt) continue;
    if (context.dismissed.has(message.conversationId)) continue;
    const days = Math.floor((context.now - at) / DAY_MS);
    if (days < 3 || days > 21) continue;
    const seen = newest.get(message.conversationId);
    if (!seen || seen.at < at) newest.set(message.conversationId, { message, at });
  }
  const candidates = [...newest.values()].sort((a, b) => b.at - a.at).slice(0, EXAMINED);
  const out: Nudge[] = [];
  for (const { message, at } of candidates) {
    if (out.length >= SHOWN) break;
    if (await context.answered(message)) continue;
    out.push({ message, days: Math.floor((context.now - at) / DAY_MS) });
  }
  return out;
}

/** The reply test over the stored rows of one conversation. */
export function answeredIn(conversation: readonly MailMessage[], message: MailMessage, own: ReadonlySet<string>): boolean {
  const at = Date.parse(message.receivedAt);
  return conversation.some((m) => m.id !== message.id && Date.parse(m.receivedAt) > at && !own.has(m.from.address.toLowerCase()));
}

/**
 * Chat messages to send again once Microsoft has released what their send
 * failed for (the OneDrive sharing of a Teams chat file). The consent step
 * ends in a reload of the page, so the items are remembered in the
 * session's state and the live coordinator sends them again when it starts
 * on the next page, once the outbox has loaded them. Taken once per start:
 * in the page that asked, a retry before the consent is given would only
 * fail again.
 */
import { readSessionState, writeSessionState } from '../core/sessionState.ts';
import type { ChatOutbox } from './outbox.ts';

const RESEND_KEY = 'chat-consent-retry';

function remembered(): string[] {
  const stored = readSessionState<unknown>(RESEND_KEY);
  return Array.isArray(stored) ? stored.filter((id): id is string => typeof id === 'string') : [];
}

/** Sends the outbox item again after the next start of the coordinator. */
export function resendAfterConsent(localId: string): void {
  writeSessionState(RESEND_KEY, [...remembered().filter((id) => id !== localId), localId]);
}

/** The consent was not asked for after all (it failed to start): nothing to send again. */
export function dropResend(localId: string): void {
  writeSessionState(RESEND_KEY, remembered().filter((id) => id !== localId));
}

/** Sends every remembered item that is still failed in the loaded outbox again, and forgets the list. */
export async function resendRemembered(outbox: Pick<ChatOutbox, 'list' | 'retry'>): Promise<void> {
  const ids = remembered();
  if (ids.length === 0) return;
  writeSessionState(RESEND_KEY, []);
  for (const id of ids) {
    if (outbox.list.some((item) => item.localId === id && item.state === 'failed')) await outbox.retry(id);
  }
}

/**
 * The folder listing and the first INBOX delta that a sign-in asks for next
 * to its account check, kept for the new account's first sync. The check,
 * the listing and the newest mail need the server's round trips one after
 * the other otherwise; run side by side, the first sync finds its folders
 * and its first page of mail already read. (The native side holds two
 * sessions per account: the delta takes the check's session as soon as the
 * check's IMAP login is done, while the listing runs on the other.)
 *
 * An answer is only ever handed out after the check succeeded (the form
 * drops both when the check fails), only once, only to the same login on the
 * same server, and only while it is fresh: an older one would show the
 * mailbox as it was, and the sync reads it again instead. The INBOX delta is
 * one without a token, so it only serves a first sync without one.
 */
import type { ImapCredentials } from '../../core/accounts.ts';

/** How long a listing waits for its account's first sync. */
export const FIRST_LISTING_MS = 60_000;

/** The folder the first delta reads: the one name every IMAP server knows. */
export const FIRST_DELTA_PATH = 'INBOX';

interface Waiting {
  at: number;
  answer: Promise<unknown>;
}

type Kind = 'listing' | 'inbox';

const waiting = new Map<string, Waiting>();

function keyOf(credentials: ImapCredentials, kind: Kind): string {
  return JSON.stringify([kind, credentials.user, credentials.imap.host, credentials.imap.port]);
}

function keep(credentials: ImapCredentials, kind: Kind, ask: (() => Promise<unknown>) | undefined, now: number): void {
  if (!ask) return;
  const answer = ask();
  answer.catch(() => undefined);
  waiting.set(keyOf(credentials, kind), { at: now, answer });
}

function take(credentials: ImapCredentials, kind: Kind, now: number): Promise<unknown> | undefined {
  const key = keyOf(credentials, kind);
  const found = waiting.get(key);
  waiting.delete(key);
  if (!found || now - found.at > FIRST_LISTING_MS) return undefined;
  return found.answer;
}

/**
 * Starts the listing and, with `inbox`, the first INBOX delta (no token);
 * a failed one is simply not used.
 */
export function startFirstListing(
  credentials: ImapCredentials,
  list: () => Promise<unknown>,
  now = Date.now(),
  inbox?: () => Promise<unknown>,
): void {
  keep(credentials, 'listing', list, now);
  keep(credentials, 'inbox', inbox, now);
}

/** Forgets both answers (the check failed or the sign-in was given up). */
export function dropFirstListing(credentials: ImapCredentials): void {
  waiting.delete(keyOf(credentials, 'listing'));
  waiting.delete(keyOf(credentials, 'inbox'));
}

/** The waiting listing of this login, once; undefined when there is none or it is stale. */
export function takeFirstListing(credentials: ImapCredentials, now = Date.now()): Promise<unknown> | undefined {
  return take(credentials, 'listing', now);
}

/** The waiting first INBOX delta of this login, once; undefined when there is none or it is stale. */
export function takeFirstInboxDelta(credentials: ImapCredentials, now = Date.now()): Promise<unknown> | undefined {
  return take(credentials, 'inbox', now);
}

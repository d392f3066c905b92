/**
 * The folder listing that a sign-in asks for next to its account check, kept
 * for the new account's first sync. The check and the listing need the
 * server's round trips one after the other otherwise; run side by side, the
 * first sync finds its folders already read.
 *
 * The listing is only ever handed out after the check succeeded (the form
 * drops it when the check fails), only once, only to the same login on the
 * same server, and only while it is fresh: an older one would show folders
 * as they were, and the sync reads them again instead.
 */
import type { ImapCredentials } from '../../core/accounts.ts';

/** How long a listing waits for its account's first sync. */
export const FIRST_LISTING_MS = 60_000;

interface Waiting {
  at: number;
  answer: Promise<unknown>;
}

const waiting = new Map<string, Waiting>();

function keyOf(credentials: ImapCredentials): string {
  return JSON.stringify([credentials.user, credentials.imap.host, credentials.imap.port]);
}

/** Starts the listing; a failed one is simply not used. */
export function startFirstListing(credentials: ImapCredentials, list: () => Promise<unknown>, now = Date.now()): void {
  const answer = list();
  answer.catch(() => undefined);
  waiting.set(keyOf(credentials), { at: now, answer });
}

/** Forgets the listing (the check failed or the sign-in was given up). */
export function dropFirstListing(credentials: ImapCredentials): void {
  waiting.delete(keyOf(credentials));
}

/** The waiting listing of this login, once; undefined when there is none or it is stale. */
export function takeFirstListing(credentials: ImapCredentials, now = Date.now()): Promise<unknown> | undefined {
  const key = keyOf(credentials);
  const found = waiting.get(key);
  waiting.delete(key);
  if (!found || now - found.at > FIRST_LISTING_MS) return undefined;
  return found.answer;
}

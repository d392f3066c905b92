/**
 * Whether a contact's address has a Webex account, for the contact's
 * „Erreichbar über“: one lookup per address at a time (a second asker
 * waits for the running one), its answer kept in local storage
 * "tarvik-mail.webex-reach" and trusted for 60 s, so paging through
 * contacts does not ask Webex again and again, yet a presence shown is
 * never older than a minute. A failed lookup is not kept.
 */
import type { ChatPerson } from '../chat/types.ts';

const KEY = 'tarvik-mail.webex-reach';
const KEEP_MS = 60_000;

/** What is kept of a found person. */
export interface ReachPerson {
  displayName: string;
  status?: string;
  lastActivity?: string;
}

interface Kept {
  at: number;
  person: ReachPerson | null;
}

function readKept(): Record<string, Kept> {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(KEY) ?? '{}');
    return value && typeof value === 'object' ? (value as Record<string, Kept>) : {};
  } catch {
    return {};
  }
}

function keep(address: string, entry: Kept): void {
  const fresh = Object.fromEntries(Object.entries(readKept()).filter(([, kept]) => typeof kept?.at === 'number' && entry.at - kept.at < KEEP_MS));
  fresh[address] = entry;
  try {
    localStorage.setItem(KEY, JSON.stringify(fresh));
  } catch {
    // A full storage only costs a later lookup.
  }
}

const running = new Map<string, Promise<ReachPerson | null>>();

/** The Webex person of an address, or null when Webex knows none. */
export function webexReach(address: string, find: (address: string) => Promise<ChatPerson | null>, now: () => number = Date.now): Promise<ReachPerson | null> {
  const key = address.trim().toLowerCase();
  const kept = readKept()[key];
  if (kept && typeof kept.at === 'number' && now() - kept.at < KEEP_MS && kept.at <= now()) return Promise.resolve(kept.person);
  let job = running.get(key);
  if (!job) {
    job = find(address.trim())
      .then((found) => {
        const person: ReachPerson | null = found ? { displayName: found.displayName, ...(found.status ? { status: found.status } : {}), ...(found.lastActivity ? { lastActivity: found.lastActivity } : {}) } : null;
        keep(key, { at: now(), person });
        return person;
      })
      .finally(() => running.delete(key));
    running.set(key, job);
  }
  return job;
}

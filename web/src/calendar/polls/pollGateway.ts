/**
 * The six poll routes of the gateway and their records. Every route is a
 * POST of JSON to "<gateway>/v1/<route>"; a status outside 200-299 rejects
 * with the answer's error text (the gateway's own German words), else with
 * "Server-Fehler {status}". The public poll page loads this module alone,
 * so it imports nothing but the core.
 */
import { gatewayRoutes, type RouteFetch } from '../../core/gatewayRoutes.ts';
import { t } from '../../core/i18n.ts';

/** A poll id as the gateway gives it: 24 lower-case hexadecimal characters. */
export const POLL_ID = /^[0-9a-f]{24}$/;

export type PollAnswer = 'yes' | 'maybe' | 'no';

export interface PollOption {
  /** "o" and the option's position from 0. */
  id: string;
  /** UTC instants to the second with "Z". */
  start: string;
  end: string;
}

export interface PollPageOption extends PollOption {
  yes: number;
  maybe: number;
}

/** What the public page gets: counts only, no names. */
export interface PollPageData {
  title: string;
  organizer: string;
  location: string;
  note: string;
  timeZone: string;
  options: PollPageOption[];
  voters: number;
  chosen: PollOption | null;
}

export interface PollVote {
  id: string;
  name: string;
  email: string;
  answers: Record<string, PollAnswer>;
  consent: boolean;
  /** The trap field: people leave it empty. */
  website: string;
}

export interface PollVoteRecord {
  name: string;
  email: string;
  answers: Record<string, string>;
  at: string;
}

export interface PollResultsData {
  title: string;
  options: PollOption[];
  votes: PollVoteRecord[];
  chosen: PollOption | null;
}

export interface PollCreateBody {
  ownerKey: string;
  poll: { title: string; organizer: string; location: string; note: string; timeZone: string; options: { start: string; end: string }[] };
}

export class PollCallError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = 'PollCallError';
  }
}

export type PollFetch = RouteFetch;

const routes = gatewayRoutes('polls', (message, status) => new PollCallError(message, status));
const pollCall = <T>(route: string, body: unknown) => routes.call<T>(route, body);

/**
 * Tests put the fake gateway in front.
 * @internal test seam
 */
export function setPollFetch(replacement?: PollFetch): void {
  routes.setFetch(replacement);
}

export async function pollCreate(body: PollCreateBody): Promise<string> {
  const { id } = await pollCall<{ id?: unknown }>('pollcreate', body);
  // Only an id of the promised form may go into links and the stored list.
  if (typeof id !== 'string' || !POLL_ID.test(id)) throw new PollCallError(t('Der Server hat keine gültige Umfrage angelegt.'), 502);
  return id;
}

export const loadPollPage = (id: string) => pollCall<PollPageData>('pollpage', { id });
export const votePoll = (vote: PollVote) => pollCall<{ ok: true }>('pollvote', vote);
export const pollResultsCall = (id: string, ownerKey: string) => pollCall<PollResultsData>('pollresults', { id, ownerKey });
export const pollCloseCall = (id: string, ownerKey: string, optionId: string) => pollCall<{ ok: true }>('pollclose', { id, ownerKey, optionId });
export const pollDeleteCall = (id: string, ownerKey: string) => pollCall<{ ok: true }>('polldelete', { id, ownerKey });

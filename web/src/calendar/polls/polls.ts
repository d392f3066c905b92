/**
 * The organizer's meeting polls on this device: the list "quorvel.polls"
 * (newest first, an unreadable list counts as empty, "quorvel:polls" after
 * each change) and the calls that create, read, close and delete a poll at
 * the gateway. The owner key proves ownership to the gateway and opens the
 * voters' names and addresses, so it never goes into the list: it lives in
 * the secrets store under the poll's id and travels only sealed; `pollList`
 * puts it back into each record it hands out.
 */
import { useEffect, useState } from 'react';
import { WEB_APP } from '../../core/gateway.ts';
import { t } from '../../core/i18n.ts';
import { getSecret, setSecret } from '../../core/secrets.ts';
import type { Person } from '../model/types.ts';
import { deviceZone } from '../eventForm.ts';
import { pollCloseCall, pollCreate, pollDeleteCall, pollResultsCall, type PollOption, type PollResultsData } from './pollGateway.ts';

export const POLLS_KEY = 'quorvel.polls';
export const POLLS_EVENT = 'quorvel:polls';
const OWNER_SECRET_PREFIX = 'poll-owner-';

export interface MeetingPoll {
  id: string;
  ownerKey: string;
  title: string;
  attendees: Person[];
  location: string;
  body: string;
  meetingId?: string;
  createdAt: string;
  chosen?: string;
}

type StoredPoll = Omit<MeetingPoll, 'ownerKey'>;

export const TEXT_POLL_KEY_NOT_STORED = 'Der Schlüssel der Umfrage ließ sich nicht sicher speichern – die Umfrage wurde nicht angelegt. Bitte erneut versuchen.';

function isPerson(value: unknown): value is Person {
  const person = value as Person;
  return !!person && typeof person === 'object' && typeof person.address === 'string' && typeof person.name === 'string';
}

function readStored(): StoredPoll[] {
  let list: unknown;
  try {
    list = JSON.parse(localStorage.getItem(POLLS_KEY) ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return list.filter(
    (entry): entry is StoredPoll =>
      !!entry && typeof entry === 'object' && typeof entry.id === 'string' && typeof entry.title === 'string' && Array.isArray(entry.attendees) && entry.attendees.every(isPerson),
  );
}

function writeStored(list: readonly StoredPoll[]): void {
  try {
    localStorage.setItem(POLLS_KEY, JSON.stringify(list));
  } catch {
    // storage full or blocked: the list stays as it was
  }
  globalThis.dispatchEvent?.(new Event(POLLS_EVENT));
}

export function pollList(): MeetingPoll[] {
  return readStored().map((poll) => ({
    ...poll,
    location: typeof poll.location === 'string' ? poll.location : '',
    body: typeof poll.body === 'string' ? poll.body : '',
    ownerKey: getSecret(OWNER_SECRET_PREFIX + poll.id),
  }));
}

/** The polls, read again on every change. */
export function usePolls(): MeetingPoll[] {
  const [polls, setPolls] = useState(pollList);
  useEffect(() => {
    const reread = () => setPolls(pollList());
    window.addEventListener(POLLS_EVENT, reread);
    window.addEventListener('storage', reread);
    return () => {
      window.removeEventListener(POLLS_EVENT, reread);
      window.removeEventListener('storage', reread);
    };
  }, []);
  return polls;
}

/** Where the invited people vote: the web application's public address + "/umfrage/" + id. */
export function pollLink(id: string): string {
  return WEB_APP.replace(/\/+$/, '') + '/umfrage/' + id;
}

function ownerKey(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(24));
  return [...bytes].map((byte) => byte.toString(16).padStart(2, '0')).join('');
}

export interface NewPoll {
  title: string;
  organizer: string;
  location: string;
  note: string;
  options: { start: string; end: string }[];
  attendees: Person[];
  body: string;
  meetingId?: string;
}

export async function createPoll(input: NewPoll, now: () => Date = () => new Date()): Promise<MeetingPoll> {
  const key = ownerKey();
  const id = await pollCreate({
    ownerKey: key,
    poll: { title: input.title, organizer: input.organizer, location: input.location, note: input.note, timeZone: deviceZone(), options: input.options },
  });
  // A poll whose key is lost after the next reload could never be closed
  // or deleted again: take it back instead of sending its link.
  if (!(await setSecret(OWNER_SECRET_PREFIX + id, key))) {
    await pollDeleteCall(id, key).catch(() => undefined);
    await setSecret(OWNER_SECRET_PREFIX + id, '');
    throw new Error(t(TEXT_POLL_KEY_NOT_STORED));
  }
  const record: StoredPoll = {
    id,
    title: input.title,
    attendees: input.attendees.map((person) => ({ name: person.name, address: person.address })),
    location: input.location,
    body: input.body,
    ...(input.meetingId ? { meetingId: input.meetingId } : {}),
    createdAt: now().toISOString(),
  };
  writeStored([record, ...readStored().filter((poll) => poll.id !== id)]);
  return { ...record, ownerKey: key };
}

export function pollResults(poll: MeetingPoll): Promise<PollResultsData> {
  return pollResultsCall(poll.id, poll.ownerKey);
}

export async function closePoll(poll: MeetingPoll, optionId: string): Promise<void> {
  await pollCloseCall(poll.id, poll.ownerKey, optionId);
  writeStored(readStored().map((entry) => (entry.id === poll.id ? { ...entry, chosen: optionId } : entry)));
}

/** Deletes the poll at the gateway (a failure, e.g. offline, is ignored) and here. */
export async function deletePoll(poll: MeetingPoll): Promise<void> {
  await pollDeleteCall(poll.id, poll.ownerKey).catch(() => undefined);
  writeStored(readStored().filter((entry) => entry.id !== poll.id));
  await setSecret(OWNER_SECRET_PREFIX + poll.id, '');
}

const ANSWER_POINTS: Record<string, number> = { yes: 2, maybe: 1 };

/** An option's score: 2 for each yes, 1 for each maybe. */
export function pollScore(votes: PollResultsData['votes'], optionId: string): number {
  return votes.reduce((sum, vote) => sum + (ANSWER_POINTS[vote.answers[optionId] ?? ''] ?? 0), 0);
}

/** The ids of the best options: the highest score above 0, none once the poll is closed. */
export function bestOptions(results: Pick<PollResultsData, 'options' | 'votes'>, closed: boolean): Set<string> {
  if (closed) return new Set();
  const scores = results.options.map((option: PollOption) => ({ id: option.id, score: pollScore(results.votes, option.id) }));
  const top = Math.max(0, ...scores.map((entry) => entry.score));
  return new Set(top > 0 ? scores.filter((entry) => entry.score === top).map((entry) => entry.id) : []);
}

/**
 * Reply presence in shared mailboxes: while someone answers a mail, the mail
 * carries a marker category ("✍ " and the name) and a small presence list
 * stored by the back-end, so colleagues see who is replying and are asked
 * before they send a second answer. Everything here is pure (times come in
 * as arguments); the session and the views sit on top.
 *
 * The stored list is {v: 1, entries: [{name, address, at, sentAt?}]}, at most
 * the last 20 entries. Reading is forgiving (a bare list is accepted, broken
 * entries are dropped); a list of a newer version reads as empty.
 */
import { policySwitch } from '../core/companyPolicy.ts';
import { getPref } from '../core/prefs.ts';

export const PRESENCE_VERSION = 1;
export const MAX_PRESENCE_ENTRIES = 20;
export const LIVE_MS = 180_000;
export const UNSENT_KEEP_MS = 600_000;
export const SENT_KEEP_MS = 1_800_000;
export const REWRITE_MS = 60_000;
export const MARKER = '✍';

export interface PresenceEntry {
  name: string;
  address: string;
  at: string;
  sentAt?: string;
}

export interface TeamIdentity {
  name: string;
  addresses: readonly string[];
}

export type PresenceState = 'replying' | 'sent' | null;

/** Commas and semicolons read as blanks, blanks collapsed, trimmed. */
export function cleanTeamName(name: string): string {
  return String(name ?? '').replace(/[,;]/g, ' ').replace(/\s+/g, ' ').trim();
}

function key(text: string): string {
  return cleanTeamName(text).toLowerCase();
}

// --- marker categories ------------------------------------------------------------

export function markerName(category: string): string | null {
  const text = cleanTeamName(category);
  if (!text.startsWith(MARKER)) return null;
  const rest = text.slice(MARKER.length).trim();
  return rest ? rest : null;
}

export function presenceMarkerNames(categories: readonly string[] | undefined): string[] {
  return (categories ?? []).flatMap((category) => {
    const name = markerName(category);
    return name ? [name] : [];
  });
}

export function withPresenceMarker(categories: readonly string[] | undefined, name: string, add: boolean): string[] {
  const wanted = key(name);
  const rest = (categories ?? []).filter((category) => {
    const marker = markerName(category);
    return marker === null || key(marker) !== wanted;
  });
  return add && wanted ? [...rest, MARKER + ' ' + cleanTeamName(name)] : rest;
}

// --- the stored list --------------------------------------------------------------

function validTime(value: unknown): string | undefined {
  return typeof value === 'string' && !Number.isNaN(Date.parse(value)) ? value : undefined;
}

export function parseReplyPresence(raw: unknown): PresenceEntry[] {
  let value = raw;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return [];
    }
  }
  let list: unknown[] = [];
  if (Array.isArray(value)) list = value;
  else if (typeof value === 'object' && value !== null) {
    const object = value as { v?: unknown; entries?: unknown };
    if (object.v !== PRESENCE_VERSION || !Array.isArray(object.entries)) return [];
    list = object.entries;
  }
  const entries: PresenceEntry[] = [];
  for (const item of list) {
    if (typeof item !== 'object' || item === null) continue;
    const entry = item as Record<string, unknown>;
    const name = typeof entry.name === 'string' ? entry.name.trim().slice(0, 100) : '';
    const address = typeof entry.address === 'string' ? entry.address.trim().slice(0, 200) : '';
    const at = validTime(entry.at);
    if ((!name && !address) || !at) continue;
    const sentAt = validTime(entry.sentAt);
    entries.push({ name, address, at, ...(sentAt ? { sentAt } : {}) });
  }
  return entries.slice(-MAX_PRESENCE_ENTRIES);
}

export function serializeReplyPresence(entries: readonly PresenceEntry[]): string {
  return JSON.stringify({ v: PRESENCE_VERSION, entries: entries.slice(-MAX_PRESENCE_ENTRIES) });
}

// --- time rules -------------------------------------------------------------------

function ms(iso: string): number {
  return Date.parse(iso);
}

export function isLive(entry: PresenceEntry, now: number): boolean {
  return !entry.sentAt && Math.abs(now - ms(entry.at)) <= LIVE_MS;
}

export function prunePresence(entries: readonly PresenceEntry[], now: number): PresenceEntry[] {
  return entries.filter((entry) =>
    entry.sentAt ? now - ms(entry.sentAt) <= SENT_KEEP_MS : now - ms(entry.at) <= UNSENT_KEEP_MS,
  );
}

export function isMine(entry: Pick<PresenceEntry, 'name' | 'address'>, me: TeamIdentity): boolean {
  const address = entry.address.trim().toLowerCase();
  if (address) return me.addresses.some((own) => own.trim().toLowerCase() === address);
  const name = key(entry.name);
  return name !== '' && name === key(me.name);
}

export function withMyPresence(
  entries: readonly PresenceEntry[],
  me: TeamIdentity,
  state: PresenceState,
  now: number,
): PresenceEntry[] {
  const rest = prunePresence(entries, now).filter((entry) => !isMine(entry, me));
  if (!state) return rest;
  const at = new Date(now).toISOString();
  const mine: PresenceEntry = { name: cleanTeamName(me.name), address: me.addresses[0] ?? '', at };
  if (state === 'sent') mine.sentAt = at;
  return [...rest, mine].slice(-MAX_PRESENCE_ENTRIES);
}

/** Other people's live entries, one per person. */
export function liveRepliers(entries: readonly PresenceEntry[], me: TeamIdentity, now: number): PresenceEntry[] {
  const seen = new Set<string>();
  const result: PresenceEntry[] = [];
  for (const entry of entries) {
    if (!isLive(entry, now) || isMine(entry, me)) continue;
    const id = entry.address.trim().toLowerCase() || key(entry.name);
    if (seen.has(id)) continue;
    seen.add(id);
    result.push(entry);
  }
  return result;
}

function markerIsMine(name: string, me: TeamIdentity): boolean {
  const wanted = key(name);
  return wanted === key(me.name) || me.addresses.some((own) => own.trim().toLowerCase() === wanted);
}

function matchesEntry(name: string, entry: PresenceEntry): boolean {
  const wanted = key(name);
  return wanted === key(entry.name) || (entry.address !== '' && wanted === entry.address.trim().toLowerCase());
}

/** The names shown as "antwortet gerade": markers not mine; with a known list only live ones. */
export function othersReplying(
  categories: readonly string[] | undefined,
  entries: readonly PresenceEntry[] | undefined,
  me: TeamIdentity,
  now: number,
): string[] {
  const markers = presenceMarkerNames(categories).filter((name) => !markerIsMine(name, me));
  if (!entries) return markers;
  const live = liveRepliers(entries, me, now);
  return markers.filter((name) => live.some((entry) => matchesEntry(name, entry)));
}

/** Markers whose list entries are all sent or older than the unsent limit. */
export function staleMarkers(
  categories: readonly string[] | undefined,
  entries: readonly PresenceEntry[],
  now: number,
): string[] {
  return presenceMarkerNames(categories).filter((name) => {
    const matching = entries.filter((entry) => matchesEntry(name, entry));
    return matching.length > 0 && matching.every((entry) => !!entry.sentAt || now - ms(entry.at) > UNSENT_KEEP_MS);
  });
}

// --- the send check ----------------------------------------------------------------

export type ReplyCollision = { kind: 'replying'; name: string } | { kind: 'replied'; name: string | null; minutes: number };

export interface CollisionInput {
  entries: readonly PresenceEntry[];
  me: TeamIdentity;
  now: number;
  receivedAt: string;
  openedAt: number;
  lastVerb?: { verb: string; at: string };
  /** Times of sent-folder messages of the conversation (same account). */
  sentInConversation: readonly string[];
}

function displayOf(entry: PresenceEntry): string {
  return entry.name || entry.address;
}

export function replyCollision(input: CollisionInput): ReplyCollision | null {
  const { entries, me, now } = input;
  const live = liveRepliers(entries, me, now)[0];
  if (live) return { kind: 'replying', name: displayOf(live) };
  const received = ms(input.receivedAt) || 0;
  const sent = entries
    .filter((entry) => entry.sentAt && !isMine(entry, me) && ms(entry.sentAt) > received)
    .sort((a, b) => ms(b.sentAt!) - ms(a.sentAt!))[0];
  const minutesSince = (at: number) => Math.max(0, Math.floor((now - at) / 60_000));
  if (sent) return { kind: 'replied', name: displayOf(sent), minutes: minutesSince(ms(sent.sentAt!)) };
  const since = Math.max(received, input.openedAt);
  const verbAt = input.lastVerb ? ms(input.lastVerb.at) : NaN;
  if (input.lastVerb && input.lastVerb.verb !== 'forward' && verbAt > since) {
    return { kind: 'replied', name: null, minutes: minutesSince(verbAt) };
  }
  const newest = input.sentInConversation.map(ms).filter((at) => at > since).sort((a, b) => b - a)[0];
  if (newest !== undefined) return { kind: 'replied', name: null, minutes: minutesSince(newest) };
  return null;
}

export function collisionQuestion(collision: ReplyCollision): { text: string; params: Record<string, unknown> } {
  if (collision.kind === 'replying') return { text: '{name} antwortet gerade – trotzdem senden?', params: { name: collision.name } };
  const name = collision.name;
  if (collision.minutes < 1) {
    return name
      ? { text: '{name} hat gerade eben geantwortet – trotzdem senden?', params: { name } }
      : { text: 'Jemand aus dem Team hat gerade eben geantwortet – trotzdem senden?', params: {} };
  }
  return name
    ? { text: '{name} hat vor {n} Min. geantwortet – trotzdem senden?', params: { name, n: collision.minutes } }
    : { text: 'Jemand aus dem Team hat vor {n} Min. geantwortet – trotzdem senden?', params: { n: collision.minutes } };
}

/** Fired when the user switches the collision hints, so every presence display follows at once. */
export const COLLISION_HINTS_EVENT = 'quorvel:collision-hints';

export function collisionHintsEnabled(): boolean {
  return policySwitch('collisionHints') && getPref('collisionHints') !== 'off';
}

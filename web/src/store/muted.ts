/**
 * Muted conversations ("quorvel.muted-threads"): a synced map from a
 * conversation key to {muted, at, …}. New inbox arrivals of a muted
 * conversation are marked read and archived unless they are from a VIP,
 * newly address the user in To, or mention the user.
 *
 * A conversation is keyed by the back-end's conversation id ("c:"), or by
 * the message id without one ("m:"). Where that id is only a Message-ID
 * (or missing), replies of other servers may carry another one, so the
 * entry also remembers the normalised subject ("s:" key in `fallback`) and
 * the other participants (`with`); a later mail matches it by subject when
 * it shares a participant. An explicit unmute under the conversation key
 * always beats such a subject match.
 *
 * Pure functions over the map, the local-storage `MutedThreadStore`, and
 * `MutedThreads`, the engine's half, driven through a small host.
 */
import { stripReplyPrefixes } from '../core/errors.ts';
import {
  parseJsonObject,
  storageOr,
  readStorage,
  realTimers,
  registerSyncedMerge,
  syncOnceDebouncer,
  writeStorage,
  type TimerFunctions,
} from '../core/syncedKeys.ts';
import { recordValue } from '../core/valueCounters.ts';
import type { UndoHandle } from './connector.ts';
import type { MailDatabase } from './db.ts';
import type { MailFolder, MailMessage, MutedThreadStore } from './types.ts';

export const MUTED_KEY = 'quorvel.muted-threads';
export const MUTED_EVENT = 'quorvel:muted-threads';
export const MUTED_PRUNE_DAYS = 30;
export const MUTED_MAX = 2000;
const MAX_SUBJECT = 300;
const MAX_WITH = 50;
const DAY_MS = 86_400_000;

export interface MutedEntry {
  muted: boolean;
  at: string;
  subject?: string;
  inTo?: boolean;
  fallback?: string;
  with?: string[];
}

export type MutedMap = Record<string, MutedEntry>;

export interface MuteContext {
  own: string[];
  ownNames?: string[];
  isVip?: (address: string) => boolean;
}

const MESSAGE_ID_FORM = /^<[^<>\s]+@[^<>\s]+>$/;

function lower(text: string | undefined | null): string {
  return typeof text === 'string' ? text.trim().toLowerCase() : '';
}

function conversationIdOf(message: Pick<MailMessage, 'conversationId'>): string {
  return typeof message.conversationId === 'string' ? message.conversationId.trim() : '';
}

export function mutedThreadKey(message: Pick<MailMessage, 'accountId' | 'conversationId' | 'id'>): string {
  const conversation = conversationIdOf(message);
  if (conversation === '') return 'm:' + message.id;
  return 'c:' + message.accountId + ':' + (MESSAGE_ID_FORM.test(conversation) ? conversation.toLowerCase() : conversation);
}

export function mutedSubjectKey(message: Pick<MailMessage, 'accountId' | 'conversationId' | 'subject'>): string | undefined {
  const conversation = conversationIdOf(message);
  if (conversation !== '' && !MESSAGE_ID_FORM.test(conversation)) return undefined;
  const subject = stripReplyPrefixes(message.subject ?? '')
    .replace(/\s+/g, ' ')
    .trim()
    .toLowerCase();
  return subject === '' ? undefined : 's:' + message.accountId + ':' + subject;
}

export function mutedParticipants(messages: readonly MailMessage[], own: readonly string[]): string[] {
  const mine = new Set(own.map(lower));
  const out = new Set<string>();
  for (const message of messages) {
    for (const person of [message.from, ...(message.to ?? []), ...(message.cc ?? [])]) {
      const address = lower(person?.address);
      if (address !== '' && !mine.has(address)) out.add(address);
    }
  }
  return [...out].sort();
}

function readEntry(raw: unknown): MutedEntry | undefined {
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return undefined;
  const e = raw as Record<string, unknown>;
  if (typeof e.muted !== 'boolean' || typeof e.at !== 'string' || Number.isNaN(Date.parse(e.at))) return undefined;
  const entry: MutedEntry = { muted: e.muted, at: e.at };
  if (typeof e.subject === 'string') entry.subject = e.subject.slice(0, MAX_SUBJECT);
  if (typeof e.inTo === 'boolean') entry.inTo = e.inTo;
  if (typeof e.fallback === 'string') entry.fallback = e.fallback;
  if (Array.isArray(e.with)) entry.with = e.with.filter((a): a is string => typeof a === 'string').slice(0, MAX_WITH);
  return entry;
}

/** The map in a text (or an already parsed value); anything unreadable is dropped. */
export function readMutedMap(input: string | null | undefined | Record<string, unknown>): MutedMap {
  const value = typeof input === 'object' && input !== null ? (Array.isArray(input) ? undefined : input) : parseJsonObject(input);
  const map: MutedMap = {};
  if (!value) return map;
  for (const [key, raw] of Object.entries(value)) {
    const entry = readEntry(raw);
    if (entry) map[key] = entry;
  }
  return map;
}

export function serializeMutedMap(map: MutedMap): string {
  const sorted: MutedMap = {};
  for (const key of Object.keys(map).sort()) sorted[key] = map[key]!;
  return JSON.stringify(sorted);
}

export function mergeMutedMaps(first: MutedMap, second: MutedMap): MutedMap {
  const merged: MutedMap = { ...first };
  for (const [key, entry] of Object.entries(second)) {
    const present = merged[key];
    if (!present || entry.at > present.at || (entry.at === present.at && entry.muted && !present.muted)) merged[key] = entry;
  }
  return merged;
}

/** The merge the settings sync applies to "quorvel.muted-threads". */
export function mergeMutedText(localText: string | null, incomingText: string): string {
  return serializeMutedMap(mergeMutedMaps(readMutedMap(localText), readMutedMap(incomingText)));
}

registerSyncedMerge(MUTED_KEY, mergeMutedText);

export function pruneMutedMap(map: MutedMap, now: number, days = MUTED_PRUNE_DAYS, max = MUTED_MAX): MutedMap {
  const cutoff = now - days * DAY_MS;
  let kept = Object.entries(map).filter(([, entry]) => entry.muted || Date.parse(entry.at) >= cutoff);
  if (kept.length > max) kept = [...kept].sort((a, b) => (a[1].at < b[1].at ? 1 : a[1].at > b[1].at ? -1 : 0)).slice(0, max);
  return Object.fromEntries(kept);
}

function hasOwnInTo(message: MailMessage, own: ReadonlySet<string>): boolean {
  return (message.to ?? []).some((person) => own.has(lower(person?.address)));
}

export function muteEntry(
  map: MutedMap,
  input: { message: MailMessage; members: readonly MailMessage[]; own: readonly string[] },
  now: string,
): MutedMap {
  const own = new Set(input.own.map(lower));
  const { message, members } = input;
  const entry: MutedEntry = {
    muted: true,
    at: now,
    subject: stripReplyPrefixes(message.subject ?? '').trim().slice(0, MAX_SUBJECT),
    inTo: [message, ...members].some((m) => hasOwnInTo(m, own)),
  };
  const fallback = mutedSubjectKey(message);
  if (fallback !== undefined) {
    entry.fallback = fallback;
    entry.with = mutedParticipants([message, ...members], input.own).slice(0, MAX_WITH);
  }
  return { ...map, [mutedThreadKey(message)]: entry };
}

export function unmuteEntry(map: MutedMap, key: string, now: string): MutedMap {
  const entry = map[key];
  if (!entry) return map;
  return { ...map, [key]: { ...entry, muted: false, at: now } };
}

export function findMutedEntry(
  map: MutedMap,
  message: MailMessage,
  own: readonly string[],
): { key: string; entry: MutedEntry } | undefined {
  const key = mutedThreadKey(message);
  const direct = map[key];
  if (direct) return direct.muted ? { key, entry: direct } : undefined;
  const subjectKey = mutedSubjectKey(message);
  if (subjectKey === undefined) return undefined;
  let participants: Set<string> | undefined;
  for (const [candidate, entry] of Object.entries(map)) {
    if (!entry.muted || entry.fallback !== subjectKey) continue;
    if (!entry.with || entry.with.length === 0) return { key: candidate, entry };
    participants ??= new Set(mutedParticipants([message], own));
    if (entry.with.some((address) => participants!.has(address))) return { key: candidate, entry };
  }
  return undefined;
}

export function isMutedIn(map: MutedMap, message: MailMessage, own: readonly string[]): boolean {
  return findMutedEntry(map, message, own) !== undefined;
}

const WORD_CHAR = /[\p{L}\p{N}]/u;

/** The own names a mention may use: each display name and its first word. */
function mentionNames(names: readonly string[] | undefined): string[] {
  const out = new Set<string>();
  for (const raw of names ?? []) {
    const name = typeof raw === 'string' ? raw.replace(/\s+/g, ' ').trim() : '';
    if (name.length < 2 || name.includes('@')) continue;
    out.add(name.toLowerCase());
    const first = name.split(' ')[0]!;
    if (first.length >= 2) out.add(first.toLowerCase());
  }
  return [...out];
}

/**
 * Whether the text mentions the user: an own address, or "@" and an own
 * name not followed by a letter or digit. Names are compared as plain text
 * (a name like "C++ Team" is no pattern).
 */
export function mentionsMe(text: string, context: MuteContext): boolean {
  const haystack = (text ?? '').toLowerCase();
  if (context.own.some((address) => lower(address) !== '' && haystack.includes(lower(address)))) return true;
  for (const name of mentionNames(context.ownNames)) {
    const needle = '@' + name;
    for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) {
      const next = haystack.slice(at + needle.length).match(/^./su)?.[0];
      if (next === undefined || !WORD_CHAR.test(next)) return true;
    }
  }
  return false;
}

export function mutedBreakthrough(message: MailMessage, entry: MutedEntry, context: MuteContext): 'vip' | 'to' | 'mention' | null {
  const sender = lower(message.from?.address);
  if (sender !== '' && context.isVip?.(sender)) return 'vip';
  if (entry.inTo !== true && hasOwnInTo(message, new Set(context.own.map(lower)))) return 'to';
  if (mentionsMe((message.subject ?? '') + '\n' + (message.preview ?? ''), context)) return 'mention';
  return null;
}

export function mutedArrivalsToArchive(
  messages: readonly MailMessage[],
  map: MutedMap,
  contextFor: (message: MailMessage) => MuteContext,
): MailMessage[] {
  if (!Object.values(map).some((entry) => entry.muted)) return [];
  return messages.filter((message) => {
    const context = contextFor(message);
    const found = findMutedEntry(map, message, context.own);
    if (!found) return false;
    if (!(Date.parse(message.receivedAt) > Date.parse(found.entry.at))) return false;
    const own = new Set(context.own.map(lower));
    if (own.has(lower(message.from?.address))) return false;
    return mutedBreakthrough(message, found.entry, context) === null;
  });
}

/** The muted conversations for the settings list, newest first. */
export function mutedThreadList(map: MutedMap): { key: string; subject: string; at: string }[] {
  return Object.entries(map)
    .filter(([, entry]) => entry.muted)
    .map(([key, entry]) => ({ key, subject: entry.subject ?? '', at: entry.at }))
    .sort((a, b) => (a.at < b.at ? 1 : a.at > b.at ? -1 : 0));
}

// --- local storage ----------------------------------------------------------------

export interface MutedStoreOptions {
  storage?: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  timers?: TimerFunctions;
  syncOnce?: () => void;
  recordValue?: (kind: string, n: number) => void;
  /** Fired at once after every save (default: the window event "quorvel:muted-threads"). */
  changed?: () => void;
}

function fireChanged(): void {
  try {
    globalThis.dispatchEvent?.(new Event(MUTED_EVENT));
  } catch {
    // no window: nothing listens
  }
}

export function localMutedThreadStore(options: MutedStoreOptions = {}): MutedThreadStore {
  const storage = () => storageOr(options.storage);
  const requestSync = syncOnceDebouncer(options.timers ?? realTimers, options.syncOnce);
  const count = options.recordValue ?? recordValue;
  const changed = options.changed ?? fireChanged;
  return {
    load: () => readMutedMap(readStorage(MUTED_KEY, storage())),
    save(input) {
      const map = readMutedMap(input);
      const stored = readMutedMap(readStorage(MUTED_KEY, storage()));
      let fresh = 0;
      for (const [key, entry] of Object.entries(map)) if (entry.muted && stored[key]?.muted !== true) fresh += 1;
      if (fresh > 0) count('muted', fresh);
      writeStorage(MUTED_KEY, Object.keys(map).length === 0 ? null : serializeMutedMap(map), storage());
      changed();
      requestSync();
    },
  };
}

// --- the engine half ----------------------------------------------------------------

export interface MutedHost {
  db: MailDatabase;
  store: MutedThreadStore | undefined;
  now(): number;
  nowIso(): string;
  muteContext(accountId: string): MuteContext;
  folderWithRole(accountId: string, role: 'inbox'): Promise<MailFolder | undefined>;
  current(message: MailMessage): Promise<MailMessage>;
  archive(message: MailMessage): Promise<UndoHandle | undefined>;
  setRead(message: MailMessage, isRead: boolean): Promise<void>;
}

const NOOP: UndoHandle = { undo: async () => undefined };

export class MutedThreads {
  constructor(private readonly host: MutedHost) {}

  private load(): MutedMap {
    try {
      return readMutedMap(this.host.store?.load() ?? {});
    } catch {
      return {};
    }
  }

  private save(map: MutedMap): void {
    try {
      this.host.store?.save(map);
    } catch {
      // storage failures keep the old map
    }
  }

  private snoozedAhead(message: MailMessage): boolean {
    return typeof message.snoozedUntil === 'string' && Date.parse(message.snoozedUntil) > this.host.now();
  }

  isMuted(message: MailMessage): boolean {
    if (!this.host.store) return false;
    return isMutedIn(this.load(), message, this.host.muteContext(message.accountId).own);
  }

  unmuteThread(key: string): void {
    if (!this.host.store) return;
    this.save(pruneMutedMap(unmuteEntry(this.load(), key, this.host.nowIso()), this.host.now()));
  }

  async muteConversation(message: MailMessage, mute: boolean): Promise<UndoHandle> {
    if (!this.host.store) return NOOP;
    const former = this.load();
    let working = pruneMutedMap(former, this.host.now());
    const now = this.host.nowIso();
    const own = this.host.muteContext(message.accountId).own;
    const archives: UndoHandle[] = [];
    let key: string;
    if (mute) {
      const inbox = await this.host.folderWithRole(message.accountId, 'inbox');
      const folderIds = [...new Set([message.folderId, ...(inbox ? [inbox.id] : [])])];
      const read: MailMessage[] = [];
      for (const id of folderIds) read.push(...(await this.host.db.listMessages(id)));
      const probe = muteEntry({}, { message, members: [], own }, now);
      const members = read.filter((m) => m.id !== message.id && findMutedEntry(probe, m, own) !== undefined);
      key = mutedThreadKey(message);
      working = muteEntry(working, { message, members, own }, now);
      this.save(working);
      if (inbox) {
        for (const m of [message, ...members]) {
          const row = await this.host.current(m);
          if (row.folderId !== inbox.id || this.snoozedAhead(row)) continue;
          const handle = await this.host.archive(row);
          if (handle) archives.push(handle);
        }
      }
    } else {
      const found = findMutedEntry(former, message, own);
      if (!found) return NOOP;
      key = found.key;
      this.save(unmuteEntry(working, key, now));
    }
    return {
      undo: async () => {
        for (const handle of [...archives].reverse()) await handle.undo();
        const map = this.load();
        const at = this.host.nowIso();
        const before = former[key];
        if (before) map[key] = { ...before, at };
        else if (map[key]) map[key] = { ...map[key]!, muted: false, at };
        this.save(map);
      },
    };
  }

  /** New inbox arrivals of muted conversations: marked read, then archived. */
  async applyMutedArrivals(folder: MailFolder, written: readonly MailMessage[], previous: readonly (MailMessage | undefined)[]): Promise<void> {
    if (!this.host.store) return;
    const arrivals = written.filter((row, index) => previous[index] === undefined && row.folderId === folder.id);
    if (arrivals.length === 0) return;
    const contexts = new Map<string, MuteContext>();
    const contextFor = (m: MailMessage) => {
      let context = contexts.get(m.accountId);
      if (!context) contexts.set(m.accountId, (context = this.host.muteContext(m.accountId)));
      return context;
    };
    for (const message of mutedArrivalsToArchive(arrivals, this.load(), contextFor)) {
      if (this.snoozedAhead(message)) continue;
      const row = await this.host.current(message);
      if (!row.isRead) await this.host.setRead(row, true);
      await this.host.archive(await this.host.current(row));
    }
  }
}

/**
 * Team notes: short notes the people of a shared mailbox hang on a message
 * for each other. The back-end stores one JSON text per message; everything
 * here is pure so the engine's read-merge-write rounds and the tests share
 * one model.
 *
 * The stored text is {v: 1, notes: [...]} plus any members a later version
 * may add; those members, and list entries this version cannot read as
 * notes, are carried through every rewrite unchanged. A text written by a
 * newer version or not readable at all is never written over.
 */
import { markText, withText } from '../core/errors.ts';

export const TEAM_NOTES_VERSION = 1;
export const MAX_TEAM_NOTE_CHARS = 2000;
export const MAX_TEAM_NOTES = 30;
/** The stored text counted as two bytes per character. */
export const MAX_TEAM_NOTES_BYTES = 30_000;

export interface TeamNoteAuthor {
  name: string;
  address: string;
}

export interface TeamNote {
  id: string;
  text: string;
  at: string;
  author: TeamNoteAuthor;
  [member: string]: unknown;
}

export type TeamNotesStatus = 'empty' | 'ok' | 'newer' | 'unreadable';

export interface TeamNotesRead {
  status: TeamNotesStatus;
  notes: TeamNote[];
  /** List entries that are not valid notes, written back after the notes. */
  keep: unknown[];
  /** The stored object's other members. */
  extra: Record<string, unknown>;
}

export interface TeamMe {
  name: string;
  addresses: readonly string[];
}

export type TeamNoteErrorCode =
  | 'empty'
  | 'tooLong'
  | 'tooMany'
  | 'full'
  | 'notOwn'
  | 'offline'
  | 'conflict'
  | 'unsupported'
  | 'newer'
  | 'unreadable';

export const TEAM_NOTE_TEXTS: Readonly<Record<TeamNoteErrorCode, string>> = {
  empty: markText('Die Notiz ist leer.'),
  tooLong: markText('Die Notiz ist zu lang (höchstens {max} Zeichen).'),
  tooMany: markText('An dieser Mail sind schon zu viele Teamnotizen – bitte alte eigene Notizen löschen.'),
  full: markText(
    'Der Platz für Teamnotizen an dieser Mail ist voll – bitte alte eigene Notizen löschen oder die Notiz kürzen.',
  ),
  notOwn: markText('Nur eigene Teamnotizen lassen sich löschen.'),
  offline: markText('Teamnotizen brauchen eine Verbindung – bitte später erneut versuchen.'),
  conflict: markText('Die Teamnotizen wurden gerade gleichzeitig geändert – bitte erneut versuchen.'),
  unsupported: markText('Teamnotizen gibt es nur in geteilten Microsoft-365-Postfächern.'),
  newer: markText(
    'Die Teamnotizen dieser Mail wurden mit einer neueren Version gespeichert – bitte Quorvel.app aktualisieren.',
  ),
  unreadable: markText(
    'Die gespeicherten Teamnotizen dieser Mail sind nicht lesbar – zum Schutz vor Datenverlust wird nichts geändert.',
  ),
};

export class TeamNoteError extends Error {
  readonly code: TeamNoteErrorCode;
  declare text?: string;
  constructor(code: TeamNoteErrorCode) {
    super(code);
    this.name = 'TeamNoteError';
    this.code = code;
    withText(this, TEAM_NOTE_TEXTS[code], code === 'tooLong' ? { max: MAX_TEAM_NOTE_CHARS } : undefined);
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function textOf(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** A stored entry as a note, or null when it is none. */
export function validateTeamNote(entry: unknown): TeamNote | null {
  if (!isObject(entry)) return null;
  const { id, text, at } = entry;
  if (typeof id !== 'string' || id === '') return null;
  if (typeof text !== 'string' || text.trim() === '') return null;
  if (typeof at !== 'string' || Number.isNaN(Date.parse(at))) return null;
  const author = isObject(entry.author) ? entry.author : {};
  return { ...entry, id, text, at, author: { ...author, name: textOf(author.name), address: textOf(author.address) } };
}

function byTimeThenId(a: TeamNote, b: TeamNote): number {
  const ta = Date.parse(a.at);
  const tb = Date.parse(b.at);
  if (ta !== tb) return ta - tb;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

export function sortTeamNotes(notes: readonly TeamNote[]): TeamNote[] {
  return [...notes].sort(byTimeThenId);
}

export function readTeamNotes(text: string | null | undefined): TeamNotesRead {
  const none: TeamNotesRead = { status: 'empty', notes: [], keep: [], extra: {} };
  if (text === null || text === undefined || text === '') return none;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { ...none, status: 'unreadable' };
  }
  let status: TeamNotesStatus = 'unreadable';
  let entries: unknown[] = [];
  const extra: Record<string, unknown> = {};
  if (Array.isArray(parsed)) {
    status = 'ok';
    entries = parsed;
  } else if (isObject(parsed)) {
    for (const [key, value] of Object.entries(parsed)) if (key !== 'v' && key !== 'notes') extra[key] = value;
    const list = Array.isArray(parsed.notes) ? parsed.notes : [];
    if (typeof parsed.v === 'number' && parsed.v > TEAM_NOTES_VERSION) {
      status = 'newer';
      entries = list;
    } else if (parsed.v === TEAM_NOTES_VERSION && Array.isArray(parsed.notes)) {
      status = 'ok';
      entries = list;
    }
  } else {
    return { ...none, status: 'unreadable' };
  }
  const notes: TeamNote[] = [];
  const keep: unknown[] = [];
  const ids = new Set<string>();
  for (const entry of entries) {
    const note = validateTeamNote(entry);
    if (!note) keep.push(entry);
    else if (!ids.has(note.id)) {
      ids.add(note.id);
      notes.push(note);
    }
  }
  return { status, notes: sortTeamNotes(notes), keep, extra };
}

export function serializeTeamNotes(notes: readonly TeamNote[], read?: Pick<TeamNotesRead, 'extra' | 'keep'>): string {
  return JSON.stringify({ ...(read?.extra ?? {}), v: TEAM_NOTES_VERSION, notes: [...notes, ...(read?.keep ?? [])] });
}

export function normalizeTeamNoteText(text: string): string {
  const result = String(text)
    .replace(/\r\n?/g, '\n')
    .replace(/[ \t]+$/gm, '')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
  if (result === '') throw new TeamNoteError('empty');
  if (result.length > MAX_TEAM_NOTE_CHARS) throw new TeamNoteError('tooLong');
  return result;
}

export function addTeamNoteTo(
  notes: readonly TeamNote[],
  note: TeamNote,
  read?: Pick<TeamNotesRead, 'extra' | 'keep'>,
): TeamNote[] {
  if (notes.some((existing) => existing.id === note.id)) return sortTeamNotes(notes);
  if (notes.length >= MAX_TEAM_NOTES) throw new TeamNoteError('tooMany');
  const next = sortTeamNotes([...notes, { ...note, text: normalizeTeamNoteText(note.text) }]);
  if (serializeTeamNotes(next, read).length * 2 > MAX_TEAM_NOTES_BYTES) throw new TeamNoteError('full');
  return next;
}

function clean(text: string): string {
  return text.trim().toLowerCase();
}

export function isOwnTeamNote(note: TeamNote, me: TeamMe): boolean {
  const address = clean(note.author.address);
  if (address) return me.addresses.some((own) => clean(own) === address);
  const name = clean(note.author.name);
  return name !== '' && name === clean(me.name);
}

export function removeTeamNoteFrom(notes: readonly TeamNote[], id: string, me: TeamMe): TeamNote[] {
  const note = notes.find((existing) => existing.id === id);
  if (!note) return sortTeamNotes(notes);
  if (!isOwnTeamNote(note, me)) throw new TeamNoteError('notOwn');
  return sortTeamNotes(notes.filter((existing) => existing.id !== id));
}

/** The current notes without removed ids, plus every seen note a concurrent writer dropped. */
export function mergeTeamNotes(
  current: readonly TeamNote[],
  seen: Iterable<TeamNote>,
  removed: ReadonlySet<string> = new Set(),
): TeamNote[] {
  const result = current.filter((note) => !removed.has(note.id));
  const present = new Set(result.map((note) => note.id));
  for (const note of seen) {
    if (removed.has(note.id) || present.has(note.id)) continue;
    present.add(note.id);
    result.push(note);
  }
  return sortTeamNotes(result);
}

export function assertTeamNotesWritable(read: TeamNotesRead): void {
  if (read.status === 'newer') throw new TeamNoteError('newer');
  if (read.status === 'unreadable') throw new TeamNoteError('unreadable');
}

/** A back-end's answer as a read: a stored text or an already read value. */
export function asTeamNotesRead(value: unknown): TeamNotesRead {
  if (value === null || value === undefined || typeof value === 'string') return readTeamNotes(value as string);
  if (isObject(value) && typeof value.status === 'string' && Array.isArray(value.notes)) {
    return {
      status: value.status as TeamNotesStatus,
      notes: value.notes as TeamNote[],
      keep: Array.isArray(value.keep) ? value.keep : [],
      extra: isObject(value.extra) ? value.extra : {},
    };
  }
  return { status: 'unreadable', notes: [], keep: [], extra: {} };
}

export interface TeamNotesBackend {
  getTeamNotes(): Promise<TeamNotesRead>;
  setTeamNotes(notes: TeamNote[], read: TeamNotesRead): Promise<void>;
}

export type TeamNotesChange =
  | { kind: 'add'; note: TeamNote }
  | { kind: 'remove'; id: string; me: TeamMe };

const ROUNDS = 3;

/**
 * One change as read-merge-write rounds: every note seen in any read of the
 * change survives, the removed one is not brought back, and the result is
 * accepted only when a fresh read shows it.
 */
export async function changeTeamNotes(
  backend: TeamNotesBackend,
  change: TeamNotesChange,
  remember: (read: TeamNotesRead) => void,
): Promise<TeamNote[]> {
  const seen = new Map<string, TeamNote>();
  const removed = new Set<string>(change.kind === 'remove' ? [change.id] : []);
  const read = async () => {
    const result = await backend.getTeamNotes();
    remember(result);
    assertTeamNotesWritable(result);
    for (const note of result.notes) if (!seen.has(note.id) && !removed.has(note.id)) seen.set(note.id, note);
    return result;
  };
  const done = (notes: readonly TeamNote[]) => {
    const ids = new Set(notes.map((note) => note.id));
    const target = change.kind === 'add' ? ids.has(change.note.id) : !ids.has(change.id);
    return target && [...seen.keys()].every((id) => ids.has(id));
  };
  for (let round = 0; round < ROUNDS; round++) {
    const current = await read();
    if (done(current.notes)) return current.notes;
    const next =
      change.kind === 'add'
        ? addTeamNoteTo(mergeTeamNotes(current.notes, seen.values(), removed), change.note, current)
        : removeTeamNoteFrom(mergeTeamNotes(current.notes, seen.values()), change.id, change.me);
    await backend.setTeamNotes(next, current);
    const after = await read();
    if (done(after.notes)) return after.notes;
  }
  throw new TeamNoteError('conflict');
}

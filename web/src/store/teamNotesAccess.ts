/**
 * Team notes of a message as the reader sees them: read through the
 * message's connector, the last notes read kept per message so that offline
 * (or on a passing failure) the reader still shows them, marked stale; added
 * and removed online only, through the conflict-safe change of teamNotes.ts.
 * Apart from the engine because it keeps its own memory of what was read.
 */
import { TransientError } from '../core/errors.ts';
import type { MailConnector } from './connector.ts';
import {
  asTeamNotesRead,
  changeTeamNotes,
  normalizeTeamNoteText,
  TeamNoteError,
  type TeamMe,
  type TeamNote,
  type TeamNoteAuthor,
  type TeamNotesChange,
  type TeamNotesRead,
} from './teamNotes.ts';
import type { MailMessage } from './types.ts';

/** What the reader shows of a message's team notes. */
export interface TeamNotesView {
  notes: TeamNote[];
  /** The stored text was written by a newer version or cannot be read. */
  problem?: 'newer' | 'unreadable';
  /** Offline: the last notes read since the program started. */
  stale: boolean;
}

export interface TeamNotesHost {
  connector(accountId: string): MailConnector;
  isOnline(): boolean;
  nowIso(): string;
  newId(): string;
}

export class TeamNotesAccess {
  private readonly seen = new Map<string, Omit<TeamNotesView, 'stale'>>();

  constructor(private readonly host: TeamNotesHost) {}

  /** The message's team notes; offline (or on a passing failure) the last ones read, marked stale. */
  async get(message: MailMessage): Promise<TeamNotesView> {
    const connector = this.host.connector(message.accountId);
    if (!connector.getTeamNotes) return { notes: [], stale: false };
    const remembered = (): TeamNotesView => {
      const seen = this.seen.get(message.id);
      return seen ? { ...seen, stale: true } : { notes: [], stale: true };
    };
    if (!this.host.isOnline()) return remembered();
    try {
      const read = asTeamNotesRead(await connector.getTeamNotes(message));
      return { ...this.remember(message.id, read), stale: false };
    } catch (error) {
      if (error instanceof TransientError) return remembered();
      throw error;
    }
  }

  private remember(messageId: string, read: TeamNotesRead): Omit<TeamNotesView, 'stale'> {
    const seen = read.status === 'newer' || read.status === 'unreadable'
      ? { notes: read.notes, problem: read.status }
      : { notes: read.notes };
    this.seen.set(messageId, seen);
    return seen;
  }

  async add(message: MailMessage, text: string, author: TeamNoteAuthor): Promise<TeamNote[]> {
    const note: TeamNote = {
      id: this.host.newId(),
      author: { name: String(author.name ?? '').trim(), address: String(author.address ?? '').trim() },
      text: normalizeTeamNoteText(text),
      at: this.host.nowIso(),
    };
    return this.change(message, { kind: 'add', note });
  }

  remove(message: MailMessage, id: string, me: TeamMe): Promise<TeamNote[]> {
    return this.change(message, { kind: 'remove', id, me });
  }

  private async change(message: MailMessage, change: TeamNotesChange): Promise<TeamNote[]> {
    const connector = this.host.connector(message.accountId);
    const { getTeamNotes, setTeamNotes } = connector;
    if (!getTeamNotes || !setTeamNotes) throw new TeamNoteError('unsupported');
    if (!this.host.isOnline()) throw new TeamNoteError('offline');
    const backend = {
      getTeamNotes: async () => asTeamNotesRead(await getTeamNotes.call(connector, message)),
      setTeamNotes: (notes: TeamNote[], read: TeamNotesRead) => setTeamNotes.call(connector, message, notes, read),
    };
    return changeTeamNotes(backend, change, (read) => this.remember(message.id, read));
  }
}

/**
 * The engine's half of the device-only marks (marks.ts): snoozes, reply
 * reminders, plain reminders, the private note and pins. A snoozed mail
 * keeps its read state (and the server its \\Seen) while it is away; it
 * comes back unread when the snooze ends. The engine owns one
 * `Marks`, loaded on first use, and hands its methods out; every change is
 * written to the row at once and answers an undo handle that re-reads the
 * row and restores only the fields it changed (a row that vanished
 * meanwhile is left alone).
 */
import type { UndoHandle } from './connector.ts';
import type { MailDatabase } from './db.ts';
import { snoozeKey } from './keys.ts';
import { hasLaterReply, PENDING_REPLY_REMINDERS_META, SNOOZE_APPLIED_META, SNOOZE_WOKEN_META, type TimeInput } from './marks.ts';
import { applySnoozeMap, nextSnoozeWake, pruneSnoozes, serializeSnoozeMap, setSnoozeEntry, snoozeMapHash } from './snoozes.ts';
import { isoFromMs, normalizeIso } from './time.ts';
import type { MailMessage, PendingReplyReminder, SnoozeEntry, SnoozeMap, SnoozeStore } from './types.ts';

export interface MarksHost {
  db: MailDatabase;
  now(): number;
  snoozes: SnoozeStore | undefined;
  setRead(message: MailMessage, isRead: boolean): Promise<void>;
}

type Fields = Partial<Record<'snoozedUntil' | 'replyReminderAt' | 'reminderAt' | 'reminderNote' | 'privateNote' | 'privateNoteAt', string | undefined>>;

function timeOrUndefined(value: TimeInput | null | undefined): string | undefined {
  if (value === null || value === undefined) return undefined;
  return normalizeIso(value);
}

export class Marks {
  /** The hash of the snooze map last applied to the stored rows (meta "snoozeMapApplied"). */
  snoozesApplied: string | undefined;
  private appliedLoaded = false;

  constructor(private readonly host: MarksHost) {}

  private get db(): MailDatabase {
    return this.host.db;
  }

  private nowIso(): string {
    return isoFromMs(this.host.now()) ?? new Date().toISOString();
  }

  private async row(message: MailMessage): Promise<MailMessage | undefined> {
    return this.db.getMessage(message.id);
  }

  /** Writes the fields (undefined removes one) onto the stored row; false when the row is gone. */
  private async write(id: string, fields: Fields): Promise<boolean> {
    return (await this.db.messages.update(id, fields)) > 0;
  }

  /** An undo that puts the named fields of the row back as they were. */
  private restorer(id: string, before: Fields): UndoHandle {
    return {
      undo: async () => {
        await this.write(id, before);
      },
    };
  }

  private loadMap(): SnoozeMap {
    try {
      return this.host.snoozes?.load() ?? {};
    } catch {
      return {};
    }
  }

  private saveMap(map: SnoozeMap): void {
    try {
      this.host.snoozes?.save(map);
    } catch {
      // the row carries the change on this device
    }
  }

  private async appliedHash(): Promise<string | undefined> {
    if (!this.appliedLoaded) {
      const stored = await this.db.getMeta<string>(SNOOZE_APPLIED_META);
      if (this.snoozesApplied === undefined && typeof stored === 'string') this.snoozesApplied = stored;
      this.appliedLoaded = true;
    }
    return this.snoozesApplied;
  }

  /**
   * Records one change in the map. When the map was already applied to the
   * rows, the new map counts as applied too: the change is on the row.
   */
  private async writeSnoozeEntry(key: string, until: string | null): Promise<void> {
    if (!this.host.snoozes) return;
    const map = this.loadMap();
    const applied = (await this.appliedHash()) === snoozeMapHash(map);
    const next = setSnoozeEntry(map, key, until, this.host.now());
    this.saveMap(next);
    if (applied) this.snoozesApplied = snoozeMapHash(next);
  }

  async snooze(message: MailMessage, until: TimeInput | null): Promise<UndoHandle> {
    const row = (await this.row(message)) ?? message;
    const formerUntil = row.snoozedUntil;
    const iso = timeOrUndefined(until);
    await this.write(row.id, { snoozedUntil: iso });
    const key = snoozeKey(row);
    const formerEntry: SnoozeEntry | undefined = this.loadMap()[key];
    await this.writeSnoozeEntry(key, iso ?? null);
    return {
      undo: async () => {
        if (await this.row(row)) await this.write(row.id, { snoozedUntil: formerUntil });
        await this.writeSnoozeEntry(key, formerEntry ? formerEntry.until : (formerUntil ?? null));
      },
    };
  }

  /** Applies the synced map to every stored row; answers the next wake-up time or null. */
  async applySyncedSnoozes(): Promise<string | null> {
    if (!this.host.snoozes) return null;
    const now = this.host.now();
    const loaded = this.loadMap();
    const map = pruneSnoozes(loaded, now);
    if (serializeSnoozeMap(map) !== serializeSnoozeMap(loaded)) this.saveMap(map);
    const hash = snoozeMapHash(map);
    const applied = await this.appliedHash();
    if (hash !== applied) {
      if (Object.keys(map).length > 0) {
        const changed: MailMessage[] = [];
        for (const folder of await this.db.getFolders()) {
          changed.push(...applySnoozeMap(await this.db.listMessages(folder.id), map));
        }
        if (changed.length > 0) await this.db.upsertMessages(changed);
      }
      this.snoozesApplied = hash;
      await this.db.setMeta(SNOOZE_APPLIED_META, hash);
    }
    await this.wakeSnoozed(isoFromMs(now) ?? this.nowIso());
    return nextSnoozeWake(map, now);
  }

  /**
   * Mails whose snooze ended since the last look come back unread (here and
   * on the server). The first look only notes the time: snoozes that ended
   * before it are left as they are.
   */
  private async wakeSnoozed(nowIso: string): Promise<void> {
    const since = await this.db.getMeta<string>(SNOOZE_WOKEN_META);
    await this.db.setMeta(SNOOZE_WOKEN_META, nowIso);
    if (typeof since !== 'string' || since >= nowIso) return;
    const woken = await this.db.messages.where('snoozedUntil').between(since, nowIso, false, true).toArray();
    for (const row of woken) {
      if (!row.isRead) continue;
      try {
        await this.host.setRead(row, false);
      } catch (err) {
        console.warn('Eine zurückgestellte Mail ließ sich nicht als ungelesen markieren', err);
      }
    }
  }

  async setReplyReminder(message: MailMessage, at: TimeInput | null): Promise<UndoHandle> {
    const row = (await this.row(message)) ?? message;
    const before: Fields = { replyReminderAt: row.replyReminderAt };
    await this.write(row.id, { replyReminderAt: timeOrUndefined(at) });
    return this.restorer(row.id, before);
  }

  async setReminder(message: MailMessage, at: TimeInput | null, note?: string): Promise<UndoHandle> {
    const row = (await this.row(message)) ?? message;
    const before: Fields = { reminderAt: row.reminderAt, reminderNote: row.reminderNote };
    const iso = timeOrUndefined(at);
    const trimmed = typeof note === 'string' ? note.trim() : '';
    await this.write(row.id, { reminderAt: iso, reminderNote: iso !== undefined && trimmed !== '' ? trimmed : undefined });
    return this.restorer(row.id, before);
  }

  async setPrivateNote(message: MailMessage, text: string, at?: TimeInput): Promise<UndoHandle> {
    const row = (await this.row(message)) ?? message;
    const before: Fields = { privateNote: row.privateNote, privateNoteAt: row.privateNoteAt };
    const trimmed = typeof text === 'string' ? text.trim() : '';
    const when = (at !== undefined ? normalizeIso(at) : undefined) ?? this.nowIso();
    await this.write(row.id, trimmed === '' ? { privateNote: undefined, privateNoteAt: undefined } : { privateNote: trimmed, privateNoteAt: when });
    return this.restorer(row.id, before);
  }

  async setPinned(message: MailMessage, pinned: boolean): Promise<void> {
    await this.db.messages.update(message.id, { isPinned: pinned ? true : undefined });
  }

  /** Clears the reply reminders whose conversation got a reply; answers how many. */
  async resolveReplyReminders(): Promise<number> {
    let cleared = 0;
    for (const message of await this.db.listReplyReminders()) {
      if (message.replyReminderAt === undefined) continue;
      const conversation = message.conversationId ? await this.db.listConversation(message.conversationId) : [];
      if (!hasLaterReply(message, conversation)) continue;
      await this.write(message.id, { replyReminderAt: undefined });
      cleared += 1;
    }
    return cleared;
  }

  async pendingReplyReminders(): Promise<PendingReplyReminder[]> {
    const list = await this.db.getMeta<PendingReplyReminder[]>(PENDING_REPLY_REMINDERS_META);
    return Array.isArray(list) ? list : [];
  }
}

/**
 * Clearing advertising out of the inbox: "Alle archivieren" for one sender,
 * and the daily auto-archive of old read advertising. Both move mail one by
 * one through the engine and hand back the undo handles in order, so the
 * caller can offer one undo for all of them.
 *
 * An auto-archive run that fails part-way still reports the mails it
 * already archived: the user gets the toast and its undo for those instead
 * of silently moved mail.
 */
import { recordValue } from '../core/valueCounters.ts';
import type { UndoHandle } from '../store/connector.ts';
import type { MailMessage } from '../store/types.ts';
import { ADVERTISING, CONFIDENT, type MailClass } from './classify.ts';

export const AUTOARCHIVE_KEY = 'quorvel.ad-autoarchive';
export const AUTOARCHIVE_RUN_KEY = 'quorvel.ad-autoarchive-run';
export const AUTOARCHIVE_MAX = 300;
export const AUTOARCHIVE_AGE_MS = 30 * 86_400_000;

export interface CleanupEngine {
  inboxMessages(): Promise<MailMessage[]>;
  archive(message: MailMessage): Promise<UndoHandle | undefined>;
}

function lower(text: string | undefined | null): string {
  return typeof text === 'string' ? text.trim().toLowerCase() : '';
}

/** Archives every inbox mail from the address that is neither pinned nor flagged. */
export async function archiveAllFrom(engine: CleanupEngine, address: string, count: (kind: string, n: number) => void = recordValue): Promise<UndoHandle[]> {
  const wanted = lower(address);
  const handles: UndoHandle[] = [];
  if (wanted === '') return handles;
  for (const message of await engine.inboxMessages()) {
    if (lower(message.from?.address) !== wanted || message.isPinned === true || message.isFlagged) continue;
    const handle = await engine.archive(message);
    if (handle) handles.push(handle);
  }
  if (handles.length > 0) count('adsCleaned', handles.length);
  return handles;
}

/** Read, unflagged, unpinned, without reminder, older than 30 days, advertising decided by the user or confidently. */
export function autoArchiveCandidates(messages: readonly MailMessage[], classify: (m: MailMessage) => MailClass, now: number): MailMessage[] {
  const out: MailMessage[] = [];
  for (const m of messages) {
    if (out.length >= AUTOARCHIVE_MAX) break;
    if (!m.isRead || m.isFlagged || m.isPinned === true || m.reminderAt || m.replyReminderAt) continue;
    const at = Date.parse(m.receivedAt);
    if (!Number.isFinite(at) || now - at <= AUTOARCHIVE_AGE_MS) continue;
    const result = classify(m);
    if (!ADVERTISING.has(result.cls) || !(result.byUser === true || result.confidence >= CONFIDENT)) continue;
    out.push(m);
  }
  return out;
}

/** Whether a run is due today (switch on, not run yet today); `today` is YYYY-MM-DD. */
export function autoArchiveDue(storage: Pick<Storage, 'getItem'>, today: string): boolean {
  try {
    return storage.getItem(AUTOARCHIVE_KEY) === 'on' && storage.getItem(AUTOARCHIVE_RUN_KEY) !== today;
  } catch {
    return false;
  }
}

/** One run: archives the candidates one by one; a failure ends it with what was done so far. */
export async function runAutoArchive(
  engine: CleanupEngine,
  classify: (m: MailMessage) => MailClass,
  now: number,
  count: (kind: string, n: number) => void = recordValue,
): Promise<UndoHandle[]> {
  const handles: UndoHandle[] = [];
  try {
    for (const message of autoArchiveCandidates(await engine.inboxMessages(), classify, now)) {
      const handle = await engine.archive(message);
      if (handle) handles.push(handle);
    }
  } catch (err) {
    console.error('Automatisches Archivieren abgebrochen', err);
  }
  if (handles.length > 0) count('adsCleaned', handles.length);
  return handles;
}

/** The toast text of a run that archived n mails. */
export function autoArchiveText(n: number): string {
  return `${n} gelesene Werbemails (älter als 30 Tage) archiviert`;
}

/** One undo for many handles, in reverse order. */
export function undoAllHandles(handles: readonly UndoHandle[]): () => Promise<void> {
  return async () => {
    for (const handle of [...handles].reverse()) await handle.undo();
  };
}

/**
 * The row work of a folder delta that needs no engine state: how an upserted
 * message merges with the stored row of the same id (device-only fields,
 * class signals, newer verb marks, pending reply reminders, synced snoozes),
 * the known recipients taken from sent mail, and the server's reply and
 * forward marks of an inbox. The engine's delta transaction calls these; they
 * live apart so that the transaction itself stays readable.
 */
import { scopedId } from '../core/errors.ts';
import { mergeClassSignals } from './classSignals.ts';
import type { MailConnector } from './connector.ts';
import type { MailDatabase } from './db.ts';
import { VERBS_INTERVAL } from './folderSchedule.ts';
import { differentInternetMessage, matchesPendingReplyReminder, snoozeKey } from './keys.ts';
import { normalizeIso } from './time.ts';
import { LOCAL_FIELDS, type MailFolder, type MailMessage, type MailVerb, type PendingReplyReminder, type SnoozeMap } from './types.ts';

type Writable = Record<string, unknown>;

/** The row to write for an upserted message, given the stored row of the same id. */
export function mergeRow(
  message: MailMessage,
  stored: MailMessage | undefined,
  pendingReminders: PendingReplyReminder[] | undefined,
  snoozeMap: SnoozeMap | undefined,
): MailMessage {
  const row = { ...message } as MailMessage & Writable;
  // A stored row of the same id that carries another Message-ID is a
  // different mail (the folder was renumbered): nothing of it carries over.
  const same = stored !== undefined && !differentInternetMessage(stored, message);
  if (same) {
    for (const field of LOCAL_FIELDS) {
      if (stored[field] !== undefined) (row as Writable)[field] = stored[field];
    }
    if (stored.classSignals) {
      const merged = mergeClassSignals(stored.classSignals, message.classSignals);
      if (merged) row.classSignals = merged;
      else delete row.classSignals;
    }
    if (stored.lastVerbAt && (!message.lastVerbAt || message.lastVerbAt < stored.lastVerbAt)) {
      if (stored.lastVerb) row.lastVerb = stored.lastVerb;
      else delete row.lastVerb;
      row.lastVerbAt = stored.lastVerbAt;
    }
  } else if (pendingReminders) {
    const index = pendingReminders.findIndex((reminder) => matchesPendingReplyReminder(row, reminder));
    if (index >= 0) {
      const remindAt = normalizeIso(pendingReminders[index]!.remindAt);
      if (remindAt) row.replyReminderAt = remindAt;
      pendingReminders.splice(index, 1);
    }
  }
  const snooze = snoozeMap?.[snoozeKey(row)];
  if (snooze) {
    const until = snooze.until === null ? undefined : normalizeIso(snooze.until);
    if (until) row.snoozedUntil = until;
    else if (snooze.until === null) delete row.snoozedUntil;
  }
  return row;
}

/** Adds the recipients of sent rows to the known recipients of sender screening. */
export async function addKnownRecipients(db: MailDatabase, rows: MailMessage[]): Promise<void> {
  const known = (await db.getMeta<string[]>('knownRecipients')) ?? [];
  const set = new Set(known);
  for (const row of rows) {
    for (const person of [...row.to, ...row.cc]) {
      const address = person.address.trim().toLowerCase();
      if (address !== '') set.add(address);
    }
  }
  if (set.size !== known.length) await db.setMeta('knownRecipients', [...set]);
}

/**
 * Reply and forward marks from the server, at most every 5 min per inbox
 * (`fetchedAt` holds the last read per folder); failures are ignored.
 */
export async function readVerbs(
db: MailDatabase,
folder: MailFolder,
connector: MailConnector,
fetchedAt: Map<string, number>,
now: number,
): Promise<void> {
const last = fetchedAt.get(folder.id);
  if (last !== undefined && now - last < VERBS_INTERVAL) return;
  fetchedAt.set(folder.id, now);
  try {
    const verbs = await connector.listVerbs!(folder);
    const ids = verbs.map((verb) => scopedId(folder.accountId, verb.remoteId));
    const rows = await db.getMessages(ids);
    const changes = new Map<string, { lastVerb: MailVerb; lastVerbAt: string; before?: string }>();
    verbs.forEach((verb, index) => {
      const at = normalizeIso(verb.at);
      const row = rows[index];
      if (!at || !row) return;
      const seen = changes.get(row.id)?.lastVerbAt ?? row.lastVerbAt;
      if (!seen || seen < at) changes.set(row.id, { lastVerb: verb.verb, lastVerbAt: at });
    });
    if (changes.size > 0) {
      await db.messages.bulkUpdate(
        [...changes].map(([key, change]) => ({ key, changes: { lastVerb: change.lastVerb, lastVerbAt: change.lastVerbAt } })),
      );
    }
  } catch {
    // verbs are a nicety; the next interval tries again
  }
}
